#pragma once
// The HTTP client of the probes and the update thread: one libcurl easy handle per object,
// cookies kept within it, redirects followed (http and https only).
#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <curl/curl.h>

#include <functional>
#include <memory>

struct TCurlDeleter
{
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
using TCurlHandle = std::unique_ptr<CURL, TCurlDeleter>;

class TUpdateHttp
{
public:
    TUpdateHttp();
    TUpdateHttp(const TUpdateHttp &) = delete;
    TUpdateHttp &operator=(const TUpdateHttp &) = delete;

    // 0 leaves a limit unset. A transfer that runs past a limit fails.
    void SetTimeouts(int connectMs, int totalMs);

    // Reports of a download: Begin once with the announced size (0 when unknown) before
    // the first piece of the body, or at the end when the body is empty; Received after
    // every piece with the bytes so far.
    struct Progress
    {
        std::function<void(qint64 total)> Begin;
        std::function<void(qint64 received)> Received;
    };

    // GET url into body. True only for a complete answer with a 2xx status of at most
    // maxBytes (a longer one is cut off and fails).
    bool Get(const QString &url, QByteArray &body, const Progress *progress = nullptr,
             qint64 maxBytes = kMaxReplyBytes);
    // The same into an open file, never more than maxBytes (announced or received);
    // received, when given, gets the bytes written.
    bool GetToFile(const QString &url, QIODevice &out, qint64 maxBytes,
                   const Progress *progress = nullptr, qint64 *received = nullptr);

    static constexpr qint64 kMaxReplyBytes = 1 << 20; // replies that are not packages

private:
    struct Sink;
    bool Perform(const QString &url, Sink &sink, const Progress *progress, qint64 maxBytes);

    TCurlHandle m_curl;
    int m_connectMs = 0;
    int m_totalMs = 0;
};
