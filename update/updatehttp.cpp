#include "updatehttp.h"

#include <mutex>

namespace {

struct Transfer
{
    CURL *curl = nullptr;
    QByteArray *body = nullptr; // one of body and file
    QIODevice *file = nullptr;
    const TUpdateHttp::Progress *progress = nullptr;
    qint64 limit = 0;
    qint64 received = 0;
    bool begun = false;
};

void BeginOnce(Transfer &t)
{
    if (t.begun)
        return;
    t.begun = true;
    if (t.progress && t.progress->Begin) {
        curl_off_t len = -1;
        curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
        t.progress->Begin(len > 0 ? qint64(len) : 0);
    }
}

size_t WriteBody(char *data, size_t size, size_t count, void *user)
{
    auto &t = *static_cast<Transfer *>(user);
    const size_t n = size * count;
    BeginOnce(t);
    // Past the limit the transfer is cut off: returning less than given fails it.
    if (qint64(n) > t.limit - t.received)
        return 0;
    if (t.file) {
        if (t.file->write(data, qint64(n)) != qint64(n))
            return 0;
    } else {
        t.body->append(data, qsizetype(n));
    }
    t.received += qint64(n);
    if (t.progress && t.progress->Received)
        t.progress->Received(t.received);
    return n;
}

} // namespace

TUpdateHttp::TUpdateHttp()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    m_curl.reset(curl_easy_init());
}

void TUpdateHttp::SetTimeouts(int connectMs, int totalMs)
{
    m_connectMs = connectMs;
    m_totalMs = totalMs;
}

struct TUpdateHttp::Sink
{
    QByteArray *body = nullptr;
    QIODevice *file = nullptr;
    qint64 received = 0;
};

bool TUpdateHttp::Get(const QString &url, QByteArray &body, const Progress *progress,
                      qint64 maxBytes)
{
    body.clear();
    Sink sink{&body, nullptr};
    const bool ok = Perform(url, sink, progress, maxBytes);
    if (!ok)
        body.clear();
    return ok;
}

bool TUpdateHttp::GetToFile(const QString &url, QIODevice &out, qint64 maxBytes,
                            const Progress *progress, qint64 *received)
{
    Sink sink{nullptr, &out};
    const bool ok = Perform(url, sink, progress, maxBytes);
    if (received)
        *received = sink.received;
    return ok;
}

bool TUpdateHttp::Perform(const QString &url, Sink &sink, const Progress *progress, qint64 maxBytes)
{
    CURL *c = m_curl.get();
    if (!c)
        return false;
    const QByteArray u = url.toUtf8();
    Transfer t{c, sink.body, sink.file, progress, maxBytes, 0, false};
    curl_easy_setopt(c, CURLOPT_URL, u.constData());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // The package address comes from the service's reply: never let it reach other schemes.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(m_connectMs));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(m_totalMs));
    // An announced length past the limit fails before the body is read.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    const CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK)
        BeginOnce(t);
    sink.received = t.received;
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return rc == CURLE_OK && status >= 200 && status < 300;
}
