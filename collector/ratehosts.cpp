/*
 * Decides which hosts a rating request may reach and builds the address it goes to. Listed hosts
 * and the host under test pass through the same normalisation, so matching is plain equality or a
 * suffix test. The collector calls RateFetchUrl first and then Allows, which also turns down the
 * empty address returned for unusable input.
 */
#include "ratehosts.h"

#include "settings.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// Reduces an entry to a bare lower-case host: "*.Example.com:8080" becomes "example.com" and
// "[::1]:80" becomes "::1". An unclosed bracket gives an empty string, which the constructor
// drops.
QString CleanHost(QString h)
{
    h = h.trimmed().toLower();
    if (h.startsWith(u"*."_s))
        h.remove(0, 1);
    if (h.startsWith(u'[')) { // an IPv6 literal, maybe with a port
        const qsizetype end = h.indexOf(u']');
        return end > 0 ? h.mid(1, end - 1) : QString();
    }
    // Exactly one colon means a port follows; more than one is a bare IPv6 address and must stay
    // whole.
    if (h.count(u':') == 1)
        h.truncate(h.indexOf(u':'));
    while (h.startsWith(u'.'))
        h.remove(0, 1);
    while (h.endsWith(u'.'))
        h.chop(1);
    return h;
}

} // namespace

// Expects a host without its port, since any colon counts as IPv6. The IPv4 pattern checks the
// shape, not that each number is at most 255.
bool IsIpAddress(const QString &host)
{
    static const QRegularExpression v4(u"^[0-9]{1,3}(\\.[0-9]{1,3}){3}$"_s);
    return host.contains(u':') || v4.match(host).hasMatch();
}

TRateHosts::TRateHosts(const QStringList &entries)
{
    for (const QString &e : entries) {
        const QString h = CleanHost(e);
        if (!h.isEmpty() && !m_entries.contains(h))
            m_entries << h;
    }
}

QString TRateHosts::DomainOf(const QString &host)
{
    const QString h = CleanHost(host);
    if (IsIpAddress(h))
        return h;
    const QStringList labels = h.split(u'.');
    // Drops the first label only when three or more exist: "s.example.com" gives "example.com",
    // which stays as it is.
    return labels.size() >= 3 ? labels.mid(1).join(u'.') : h;
}

TRateHosts TRateHosts::FromSettings()
{
    static const QRegularExpression sep(u"[;,\\s]+"_s);
    const QString v = Settings::RateHosts();
    if (!v.trimmed().isEmpty())
        return TRateHosts(v.split(sep, Qt::SkipEmptyParts));
    return TRateHosts({DomainOf(QUrl(Settings::SearchBase()).host())});
}

bool TRateHosts::Allows(const QUrl &url) const
{
    if (!url.isValid() || (url.scheme() != "http"_L1 && url.scheme() != "https"_L1))
        return false;
    const QString host = CleanHost(url.host());
    if (host.isEmpty())
        return false;
    const bool address = IsIpAddress(host);
    // The dot put before the entry keeps the match on whole labels: with "example.com" listed,
    // "a.example.com" passes and "myexample.com" does not.
    for (const QString &e : m_entries) {
        if (host == e)
            return true;
        // Subdomains of a name only: "x.1.0.0.127" is no part of an address.
        if (!address && !IsIpAddress(e) && host.endsWith(u'.' + e))
            return true;
    }
    return false;
}

QUrl RateFetchUrl(const QString &userRateUrl, const QString &resultPageUrl)
{
    QString rest = userRateUrl.trimmed();
    const qsizetype slashes = rest.indexOf(u"//"_s);
    if (slashes < 0)
        return {};
    const QString given = rest.left(slashes);
    // Only the forms the listing and the parser make: "//host/..." or "http(s)://host/...".
    if (!given.isEmpty() && given != "http:"_L1 && given != "https:"_L1)
        return {};
    rest = rest.mid(slashes);
    const QString scheme = QUrl(resultPageUrl).scheme() == "https"_L1 ? u"https:"_s : u"http:"_s;
    const QUrl url(scheme + rest, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    return url;
}
