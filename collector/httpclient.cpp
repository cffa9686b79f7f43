#include "httpclient.h"

#include <QStringList>
#include <QUrl>

using namespace Qt::StringLiterals;

void THttpClient::SetAllowedHosts(const TRateHosts &hosts)
{
    m_hosts = hosts;
}

// The cookie text into the store, scoped to the allowed hosts (or the first host): libcurl
// then sends each cookie only where its domain matches, redirects included.
void THttpClient::AddCookies(const QString &cookies, const QUrl &first)
{
    struct Scope
    {
        QString domain;
        bool subdomains;
    };
    QList<Scope> scopes;
    if (m_hosts) {
        for (const QString &e : m_hosts->Entries())
            scopes.push_back({e, !IsIpAddress(e) && e.contains(QLatin1Char('.'))});
    } else {
        scopes.push_back({first.host().toLower(), false});
    }
    for (const QString &part : cookies.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString name = part.left(eq).trimmed();
        const QString value = part.mid(eq + 1).trimmed();
        // One cookie a line: a control character would split it.
        auto clean = [](const QString &t) {
            for (QChar ch : t)
                if (ch.unicode() < 0x20 || ch.unicode() == 0x7f)
                    return false;
            return true;
        };
        if (name.isEmpty() || !clean(name) || !clean(value))
            continue;
        for (const Scope &s : scopes) {
            // Netscape form: domain, subdomains, path, secure, expiry (0: session).
            m_session.AddCookie(((s.subdomains ? u"."_s : QString()) + s.domain + u"\t"_s +
                                 (s.subdomains ? u"TRUE"_s : u"FALSE"_s) + u"\t/\tFALSE\t0\t"_s +
                                 name + u"\t"_s + value)
                                    .toUtf8());
        }
    }
}

QByteArray THttpClient::Get(const QString &url, const QString &cookies, QString *finalUrl)
{
    THttpRequest r;
    r.url = QUrl(url);
    AddCookies(cookies, r.url);
    r.headers = {QByteArray("User-Agent: ") + UserAgent, QByteArray("Accept: ") + Accept};
    r.connectTimeoutMs = ConnectTimeoutSec * 1000;
    r.totalTimeoutMs = TotalTimeoutSec * 1000;
    r.maxRedirects = MaxRedirects;
    if (m_hosts)
        r.allowHost = [this](const QUrl &u) { return m_hosts->Allows(u); };
    THttpReply reply = m_session.Perform(r);
    if (finalUrl)
        *finalUrl = QString::fromUtf8(reply.url.toEncoded());
    return std::move(reply.body);
}
