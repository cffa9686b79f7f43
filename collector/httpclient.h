#pragma once
// The collector's HTTP client: one session reused for all of a collector's requests so that
// connections and cookies carry over from one request to the next, reaching only the hosts
// it is given.
#include "httpsession.h"
#include "ratehosts.h"

#include <QByteArray>
#include <QString>

#include <optional>

class THttpClient
{
public:
    // A dead or stalled server must not hold a collector forever.
    static constexpr long ConnectTimeoutSec = 15;
    static constexpr long TotalTimeoutSec = 60;
    static constexpr long MaxRedirects = 15;
    static constexpr const char *UserAgent =
        "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/38.0.2125.122 Safari/537.36 SE 2.X MetaSr 1.0";
    static constexpr const char *Accept =
        "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

    // From now on requests and redirects reach only these hosts, and the cookies given to
    // Get() belong to them. Without it: any host, and the cookies to the first one alone.
    void SetAllowedHosts(const TRateHosts &hosts);

    // GET url, following redirects (each hop checked against the allowed hosts); cookies
    // ("a=1; b=2") go into the session's cookie store beside what earlier responses set, so
    // each request carries only the cookies of its own host. Returns the body of the final
    // response; throws THostRefused for a host not allowed, THttpError on failure or a
    // status of 400 and above. finalUrl, when given, receives the address the redirects
    // ended on.
    QByteArray Get(const QString &url, const QString &cookies, QString *finalUrl = nullptr);

private:
    void AddCookies(const QString &cookies, const QUrl &first);

    THttpSession m_session;
    std::optional<TRateHosts> m_hosts;
};
