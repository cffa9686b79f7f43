#pragma once
// The program's one HTTP client over libcurl. A session is one easy handle, reused for all of
// its requests so that connections and cookies carry over from one request to the next. It
// reaches http and https only, follows redirects itself one hop at a time (each address
// checked before anything is sent to it), caps the body, reports progress and writes the body
// into a buffer or a device. Every failure throws a THttpError that names its kind.
#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class THttpError : public std::runtime_error
{
public:
    enum class TKind
    {
        Connect,     // no connection: refused, the name not found, no route
        Timeout,     // the connect or the total time-out ran out
        Tls,         // the TLS handshake or the certificate failed
        Transfer,    // the connection broke or the answer was not HTTP
        Status,      // the final status is not one the request takes (Status())
        TooLarge,    // the body, announced or received, passed the cap
        HostRefused, // an address or a redirect named a host the request may not reach
        Address,     // not an http or https address, or a redirect to another scheme
        Redirects,   // more redirects than the request follows
        Write,       // the device the body goes to took less than it was given
    };
    THttpError(TKind kind, const std::string &what, long status = 0)
        : std::runtime_error(what), m_kind(kind), m_status(status)
    {
    }
    TKind Kind() const { return m_kind; }
    long Status() const { return m_status; } // the HTTP status, for TKind::Status

private:
    TKind m_kind;
    long m_status;
};

// Nothing was sent to the host.
class THostRefused : public THttpError
{
public:
    explicit THostRefused(const QString &host)
        : THttpError(TKind::HostRefused, "host not allowed: " + host.toStdString()), Host(host)
    {
    }
    QString Host;
};

// Reports of a download: Begin once with the announced size (0 when unknown) before the first
// piece of the final answer's body, or at the end when that body is empty; Received after
// every piece with the bytes so far.
struct THttpProgress
{
    std::function<void(qint64 total)> Begin;
    std::function<void(qint64 received)> Received;
};

struct THttpRequest
{
    QUrl url;
    // A POST of this body when set; else a GET. Redirects of a POST are followed with GET.
    std::optional<QByteArray> post;
    QList<QByteArray> headers; // "Name: value"
    int connectTimeoutMs = 0;  // 0 leaves the limit unset
    int totalTimeoutMs = 0;    // the whole request, its redirects included
    int maxRedirects = 0;      // 0: a redirect is the answer
    // Asked for the first address and each redirect; false throws THostRefused. Empty: any.
    std::function<bool(const QUrl &)> allowHost;
    long okFrom = 100, okTo = 399; // the final statuses taken as an answer
    qint64 maxBytes = -1;          // the body's cap; -1: none
    bool cutAtMax = false;         // past the cap the rest is dropped instead of failing
    QIODevice *out = nullptr;      // the body goes there instead of into the reply
    const THttpProgress *progress = nullptr;
    // The address holds a secret (a robot's token): no error text takes libcurl's error
    // buffer, which can name it.
    bool secretUrl = false;
};

struct THttpReply
{
    long status = 0;
    QByteArray body; // empty when the request had a device
    QUrl url;        // where the redirects ended
    qint64 received = 0;
};

class THttpSession
{
public:
    THttpSession();
    ~THttpSession();
    THttpSession(const THttpSession &) = delete;
    THttpSession &operator=(const THttpSession &) = delete;

    // One cookie into the handle's store, in the Netscape form (domain, subdomains, path,
    // secure, expiry, name, value, tab-separated): libcurl sends it only where its domain
    // matches, redirects included.
    void AddCookie(const QByteArray &netscapeLine);

    THttpReply Perform(const THttpRequest &request);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
