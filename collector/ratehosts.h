#pragma once
// Which hosts a shop's rating page may be read from. The request carries the user's login
// cookies, so it goes only to the marketplace's own hosts, whatever address a listing names.
#include <QString>
#include <QStringList>
#include <QUrl>

class TRateHosts
{
public:
    // entries: host names, each allowing itself and its subdomains; a port is ignored.
    explicit TRateHosts(const QStringList &entries);
    // QARVELO_RATE_HOSTS (";"- or ","-separated), else the search host's domain.
    static TRateHosts FromSettings();
    // The domain a search host stands for: a name of three or more labels without its
    // first one ("s.taobao.com" -> "taobao.com"); an IP address or a shorter name itself.
    static QString DomainOf(const QString &host);

    bool Allows(const QUrl &url) const; // http or https, on a listed host
    const QStringList &Entries() const { return m_entries; }

private:
    QStringList m_entries; // lower case, no port, no leading or trailing dot
};

// An IPv4 or IPv6 address rather than a name.
bool IsIpAddress(const QString &host);

// The address a rating page is read from: the listing's address (scheme-relative, or with
// a scheme the parser put there) with the result page's scheme. Empty when it has no host.
QUrl RateFetchUrl(const QString &userRateUrl, const QString &resultPageUrl);
