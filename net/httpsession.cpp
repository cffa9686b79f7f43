/*
 * Performs HTTP requests on one libcurl handle kept for the session's life, so cookies and open
 * connections can carry over from one Perform() to the next. Perform() follows redirects itself:
 * each hop is checked, sent with what is left of the total time, and its body goes through
 * WriteBody(), which keeps its state in a Transfer. Failures leave as THttpError, a refused host
 * as THostRefused. The handle serves one transfer at a time, so two threads must not use a session
 * at once.
 */
#include "httpsession.h"

#include <curl/curl.h>

#include <chrono>
#include <mutex>
#include <string>

using namespace Qt::StringLiterals;
using TKind = THttpError::TKind;

namespace {

struct CurlDeleter
{
    void operator()(CURL *h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter
{
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};

// Sorts curl's codes into the kinds a caller can tell apart; a code not listed, such as that of a
// connection lost halfway, becomes Transfer.
TKind KindOf(CURLcode rc)
{
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return TKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
        return TKind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
        return TKind::Tls;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return TKind::Address;
    case CURLE_FILESIZE_EXCEEDED:
        return TKind::TooLarge;
    case CURLE_TOO_MANY_REDIRECTS:
        return TKind::Redirects;
    default:
        return TKind::Transfer;
    }
}

// One hop's transfer, as the write callback sees it.
struct Transfer
{
    CURL *handle;
    const THttpRequest &request;
    QByteArray &body;
    qint64 received = 0;
    int redirectBody = -1; // unknown until the first piece: whether this answer is a hop
    bool begun = false;
    bool overCap = false;
    bool writeFailed = false;

    // Decided at the first piece and kept, as the headers are complete by then. With maxRedirects
    // 0 no answer counts as a hop, so a 302's body is delivered like any other.
    bool IsRedirectBody()
    {
        if (redirectBody < 0) {
            // CURLINFO_REDIRECT_URL is filled only once the transfer is done: ask for the
            // header itself.
            long status = 0;
            curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
            curl_header *location = nullptr;
            redirectBody =
                request.maxRedirects > 0 && status >= 300 && status < 400 &&
                curl_easy_header(handle, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK &&
                location->value && *location->value;
        }
        return redirectBody == 1;
    }

    // Tells the length once, before the first bytes are handed on; 0 stands for unknown or empty.
    // Perform() calls it again for answers without a body.
    void BeginOnce()
    {
        if (begun)
            return;
        begun = true;
        if (request.progress && request.progress->Begin) {
            curl_off_t length = -1;
            curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            request.progress->Begin(length > 0 ? qint64(length) : 0);
        }
    }
};

size_t WriteBody(char *data, size_t size, size_t count, void *user)
{
    auto &t = *static_cast<Transfer *>(user);
    const size_t n = size * count;
    // A redirect's own body is not the answer.
    if (t.IsRedirectBody())
        return n;
    t.BeginOnce();
    const qint64 cap = t.request.maxBytes;
    qint64 take = qint64(n);
    if (cap >= 0 && take > cap - t.received) {
        if (!t.request.cutAtMax) {
            t.overCap = true;
            return 0; // less than given fails the transfer
        }
        // The rest is dropped while curl is still told n, so the transfer ends normally: with a
        // cap of 1000 and 900 received, a piece of 300 keeps 100, and later pieces keep 0.
        take = qMax<qint64>(0, cap - t.received);
    }
    if (take > 0) {
        if (t.request.out) {
            if (t.request.out->write(data, take) != take) {
                t.writeFailed = true;
                return 0;
            }
        } else {
            t.body.append(data, qsizetype(take));
        }
        t.received += take;
        if (t.request.progress && t.request.progress->Received)
            t.request.progress->Received(t.received);
    }
    return n;
}

bool HttpScheme(const QUrl &url)
{
    return url.scheme() == "http"_L1 || url.scheme() == "https"_L1;
}

} // namespace

struct THttpSession::Impl
{
    std::unique_ptr<CURL, CurlDeleter> handle;
    char error[CURL_ERROR_SIZE] = {};

    THttpError Failure(CURLcode rc, const Transfer &t, const THttpRequest &r) const
    {
        // The flags come before rc, which is then a plain write error that KindOf() would turn
        // into Transfer.
        if (t.overCap)
            return THttpError(TKind::TooLarge,
                              "the answer is larger than " + std::to_string(r.maxBytes) + " bytes");
        if (t.writeFailed)
            return THttpError(TKind::Write, "the body could not be written");
        // The error buffer can name the address; the code's own text never does.
        const std::string text = !r.secretUrl && error[0] ? error : curl_easy_strerror(rc);
        return THttpError(KindOf(rc), text);
    }
};

THttpSession::THttpSession() : d(std::make_unique<Impl>())
{
    // curl_global_init is not thread-safe on every build; run it exactly once.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    d->handle.reset(curl_easy_init());
    CURL *h = d->handle.get();
    if (!h)
        return; // Perform() reports it
    // curl writes into this buffer during each transfer, so it lives in Impl beside the handle.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, d->error);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, ""); // cookie engine on, nothing read from disk
    // Redirects are followed in Perform(), one hop at a time, so that each one is checked.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Addresses come from the site and the update service: never another protocol.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteBody);
}

THttpSession::~THttpSession() = default;

// Goes into the handle's cookie store, from which curl sends it with matching requests of later
// Perform() calls; without a handle nothing happens.
void THttpSession::AddCookie(const QByteArray &netscapeLine)
{
    if (d->handle)
        curl_easy_setopt(d->handle.get(), CURLOPT_COOKIELIST, netscapeLine.constData());
}

THttpReply THttpSession::Perform(const THttpRequest &r)
{
    using Clock = std::chrono::steady_clock;
    CURL *h = d->handle.get();
    if (!h)
        throw THttpError(TKind::Transfer, "cannot create an HTTP handle");
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const QByteArray &line : r.headers) {
        curl_slist *more = curl_slist_append(headers.get(), line.constData());
        if (!more)
            throw THttpError(TKind::Transfer, "out of memory for the request's headers");
        // curl_slist_append returns the same head for a list that has one, so reset() alone would
        // free the list just extended; release() gives it up first.
        headers.release();
        headers.reset(more);
    }
    // One deadline for all hops: of 10000 ms, a first hop of 4000 leaves 6000 for the second.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(r.totalTimeoutMs);
    THttpReply reply;
    QUrl current = r.url;
    for (int hop = 0;; ++hop) {
        if (!HttpScheme(current))
            throw THttpError(TKind::Address,
                             hop ? "redirect to another protocol" : "not an http or https address");
        if (r.allowHost && !r.allowHost(current))
            throw THostRefused(current.host());
        long totalMs = 0;
        if (r.totalTimeoutMs > 0) {
            totalMs =
                long(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                         .count());
            // curl takes 0 as no limit, so a used-up time must end here.
            if (totalMs <= 0)
                throw THttpError(TKind::Timeout, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
        }
        reply.body.clear();
        Transfer t{h, r, reply.body};
        const QByteArray url = current.toEncoded();
        // Emptied so that Failure() cannot report text left by an earlier transfer.
        d->error[0] = 0;
        curl_easy_setopt(h, CURLOPT_URL, url.constData());
        // Only the first hop posts; a followed redirect is asked with GET and no body.
        if (hop == 0 && r.post) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.post->constData());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.post->size()));
        } else {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        }
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(r.connectTimeoutMs));
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, totalMs);
        // An announced length past the cap fails before the body is read.
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                         curl_off_t(r.maxBytes >= 0 && !r.cutAtMax ? r.maxBytes : 0));
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
        const CURLcode rc = curl_easy_perform(h);
        // t and headers end with this call while the handle lives on, so it must not keep pointers
        // to them.
        curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
        if (rc != CURLE_OK)
            throw d->Failure(rc, t, r);
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        const char *location = nullptr;
        // Already absolute, even for a relative Location; the text is curl's own and is copied
        // before the next transfer.
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        if (r.maxRedirects > 0 && status >= 300 && status < 400 && location) {
            // With maxRedirects 3, hops 0 to 2 may redirect; a redirect at hop 3 throws.
            if (hop >= r.maxRedirects)
                throw THttpError(TKind::Redirects, "too many redirects");
            current = QUrl(QString::fromUtf8(location));
            continue;
        }
        // With an empty body WriteBody() never ran, and Begin is still owed to the caller.
        t.BeginOnce();
        // Also judges 3xx answers that were not followed: they are returned only if okFrom to okTo
        // admits them.
        if (status < r.okFrom || status > r.okTo)
            throw THttpError(TKind::Status, "HTTP status " + std::to_string(status), status);
        reply.status = status;
        reply.url = current;
        reply.received = t.received;
        return reply;
    }
}
