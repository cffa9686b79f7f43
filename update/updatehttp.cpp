/*
 * Turns each call into one request for the shared session, with the stored time limits, and
 * reduces the outcome to true or false. Get and GetToFile differ only in where the answer goes.
 * SetTimeouts affects the requests made after it.
 */
#include "updatehttp.h"

void TUpdateHttp::SetTimeouts(int connectMs, int totalMs)
{
    m_connectMs = connectMs;
    m_totalMs = totalMs;
}

bool TUpdateHttp::Get(const QString &url, QByteArray &body, const Progress *progress,
                      qint64 maxBytes)
{
    THttpReply reply;
    const bool ok = Perform(url, nullptr, progress, maxBytes, reply);
    // Emptied on failure, so the caller's earlier content is not mistaken for an answer.
    body = ok ? std::move(reply.body) : QByteArray();
    return ok;
}

bool TUpdateHttp::GetToFile(const QString &url, QIODevice &out, qint64 maxBytes,
                            const Progress *progress, qint64 *received)
{
    THttpReply reply;
    const bool ok = Perform(url, &out, progress, maxBytes, reply);
    if (received)
        *received = reply.received;
    return ok;
}

bool TUpdateHttp::Perform(const QString &url, QIODevice *out, const Progress *progress,
                          qint64 maxBytes, THttpReply &reply)
{
    THttpRequest r;
    r.url = QUrl(url);
    r.connectTimeoutMs = m_connectMs;
    r.totalTimeoutMs = m_totalMs;
    r.maxRedirects = kMaxRedirects;
    r.okFrom = 200;
    r.okTo = 299;
    r.maxBytes = maxBytes;
    // Null for Get, which takes the body from the reply instead.
    r.out = out;
    r.progress = progress;
    try {
        reply = m_session.Perform(r);
        return true;
    } catch (const THttpError &) {
        // Every failure is the same "no" to the probes and the update: the host is passed
        // over, the package refused.
        return false;
    }
}
