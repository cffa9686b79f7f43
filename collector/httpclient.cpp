#include "httpclient.h"

#include <curl/curl.h>

#include <mutex>
#include <string>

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
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, MaxRedirects);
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

QByteArray THttpClient::Get(const QString &url, const QString &cookies, QString *finalUrl)
{
    CURL *h = d->handle.get();
    if (!h)
        throw THttpError("cannot create an HTTP handle");
    QByteArray body;
    const QByteArray u = url.toUtf8();
    const QByteArray c = cookies.toUtf8();
    d->error[0] = 0;
    curl_easy_setopt(h, CURLOPT_URL, u.constData());
    // CURLOPT_COOKIE merges with the engine's cookies into one header (a custom "Cookie"
    // header would make a second one).
    curl_easy_setopt(h, CURLOPT_COOKIE, c.isEmpty() ? nullptr : c.constData());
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
    if (status >= 400)
        throw THttpError("HTTP status " + std::to_string(status));
    if (finalUrl) {
        const char *effective = nullptr;
        curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
        *finalUrl = effective ? QString::fromUtf8(effective) : url;
    }
    return body;
}
