#pragma once
// The collector's HTTP client: one libcurl easy handle, reused for all of a collector's
// requests so that connections and cookies carry over from one request to the next.
#include "ratehosts.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <stdexcept>

// A request that failed: no connection, TLS failure, time-out, an HTTP error status.
class THttpError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A request or one of its redirects named a host the client may not reach; nothing was
// sent to it.
class THostRefused : public THttpError
{
public:
    explicit THostRefused(const QString &host)
        : THttpError("host not allowed: " + host.toStdString()), Host(host)
    {
    }
    QString Host;
};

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

    THttpClient();
    ~THttpClient();
    THttpClient(const THttpClient &) = delete;
    THttpClient &operator=(const THttpClient &) = delete;

    // From now on requests and redirects reach only these hosts, and the cookies given to
    // Get() belong to them. Without it: any host, and the cookies to the first one alone.
    void SetAllowedHosts(const TRateHosts &hosts);

    // GET url, following redirects (each hop checked against the allowed hosts); cookies
    // ("a=1; b=2") go into the handle's cookie store beside what earlier responses set, so
    // each request carries only the cookies of its own host. Returns the body of the final
    // response; throws THostRefused for a host not allowed, THttpError on failure or a
    // status of 400 and above. finalUrl, when given, receives the address the redirects
    // ended on.
    QByteArray Get(const QString &url, const QString &cookies, QString *finalUrl = nullptr);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
