#include "httpclient.h"

#include <QStringList>
#include <QUrl>

#include <curl/curl.h>

#include <mutex>
#include <optional>
#include <string>

using namespace Qt::StringLiterals;

namespace {

void GlobalInit()
{
    // curl_global_init is not thread-safe on every build; run it exactly once.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter
{
    void operator()(CURL *h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter
{
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};

size_t WriteBody(char *data, size_t size, size_t count, void *user)
{
    static_cast<QByteArray *>(user)->append(data, qsizetype(size * count));
    return size * count;
}

} // namespace

struct THttpClient::Impl
{
    std::unique_ptr<CURL, CurlDeleter> handle;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    char error[CURL_ERROR_SIZE] = {};
    std::optional<TRateHosts> hosts;

    bool Allowed(const QUrl &url) const { return !hosts || hosts->Allows(url); }

    // The cookie text into the store, scoped to the allowed hosts (or the first host):
    // curl then sends each cookie only where its domain matches, redirects included.
    void AddCookies(const QString &cookies, const QUrl &first)
    {
        struct Scope
        {
            QString domain;
            bool subdomains;
        };
        QList<Scope> scopes;
        if (hosts) {
            for (const QString &e : hosts->Entries())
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
                const QByteArray line = ((s.subdomains ? u"."_s : QString()) + s.domain + u"\t"_s +
                                         (s.subdomains ? u"TRUE"_s : u"FALSE"_s) +
                                         u"\t/\tFALSE\t0\t"_s + name + u"\t"_s + value)
                                            .toUtf8();
                curl_easy_setopt(handle.get(), CURLOPT_COOKIELIST, line.constData());
            }
        }
    }
};

THttpClient::THttpClient() : d(std::make_unique<Impl>())
{
    GlobalInit();
    d->handle.reset(curl_easy_init());
    CURL *h = d->handle.get();
    if (!h)
        return; // Get() reports it
    d->headers.reset(curl_slist_append(nullptr, (std::string("Accept: ") + Accept).c_str()));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, d->error);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, ""); // cookie engine on, nothing read from disk
    // Redirects are followed here, one hop at a time, so that each one is checked first.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Addresses come from the site: never let them (or a redirect) reach another protocol.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_USERAGENT, UserAgent);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, d->headers.get());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSec);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, TotalTimeoutSec);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteBody);
}

THttpClient::~THttpClient() = default;

void THttpClient::SetAllowedHosts(const TRateHosts &hosts)
{
    d->hosts = hosts;
}

QByteArray THttpClient::Get(const QString &url, const QString &cookies, QString *finalUrl)
{
    CURL *h = d->handle.get();
    if (!h)
        throw THttpError("cannot create an HTTP handle");
    QUrl current(url);
    if (!d->Allowed(current))
        throw THostRefused(current.host());
    d->AddCookies(cookies, current);
    QByteArray body;
    for (long hop = 0;; ++hop) {
        body.clear();
        const QByteArray u = current.toEncoded();
        d->error[0] = 0;
        curl_easy_setopt(h, CURLOPT_URL, u.constData());
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        const CURLcode rc = curl_easy_perform(h);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
        if (rc != CURLE_OK) {
            std::string msg = d->error[0] ? d->error : curl_easy_strerror(rc);
            throw THttpError("request failed: " + msg);
        }
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        const char *location = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        if (status >= 300 && status < 400 && location) {
            if (hop >= MaxRedirects)
                throw THttpError("too many redirects");
            const QUrl next(QString::fromUtf8(location));
            if (next.scheme() != "http"_L1 && next.scheme() != "https"_L1)
                throw THttpError("redirect to another protocol");
            if (!d->Allowed(next))
                throw THostRefused(next.host());
            current = next;
            continue;
        }
        if (status >= 400)
            throw THttpError("HTTP status " + std::to_string(status));
        break;
    }
    if (finalUrl)
        *finalUrl = QString::fromUtf8(current.toEncoded());
    return body;
}
