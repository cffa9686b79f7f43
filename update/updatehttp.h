#pragma once
// The HTTP client of the probes and the update thread: one libcurl easy handle per object,
// cookies kept within it, redirects followed (http and https only).
#include <QByteArray>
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

    // GET url into body. True only for a complete answer with a 2xx status.
    bool Get(const QString &url, QByteArray &body, const Progress *progress = nullptr);

private:
    TCurlHandle m_curl;
    int m_connectMs = 0;
    int m_totalMs = 0;
};
