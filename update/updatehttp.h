#pragma once
// The HTTP client of the probes and the update thread: one session per object, cookies kept
// within it, redirects followed (http and https only). Its callers ask yes or no: the
// session's errors end here.
#include "httpsession.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

class TUpdateHttp
{
public:
    // 0 leaves a limit unset. A transfer that runs past a limit fails.
    void SetTimeouts(int connectMs, int totalMs);

    using Progress = THttpProgress;

    // GET url into body. True only for a complete answer with a 2xx status of at most
    // maxBytes (a longer one is cut off and fails).
    bool Get(const QString &url, QByteArray &body, const Progress *progress = nullptr,
             qint64 maxBytes = kMaxReplyBytes);
    // The same into an open file, never more than maxBytes (announced or received);
    // received, when given, gets the bytes written by a complete answer.
    bool GetToFile(const QString &url, QIODevice &out, qint64 maxBytes,
                   const Progress *progress = nullptr, qint64 *received = nullptr);

    static constexpr qint64 kMaxReplyBytes = 1 << 20; // replies that are not packages
    static constexpr int kMaxRedirects = 10;

private:
    bool Perform(const QString &url, QIODevice *out, const Progress *progress, qint64 maxBytes,
                 THttpReply &reply);

    THttpSession m_session;
    int m_connectMs = 0;
    int m_totalMs = 0;
};
