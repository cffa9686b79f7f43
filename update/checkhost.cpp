/*
 * Waits for the given time unless Stop() wakes it, then asks the host once and sets Conned if the
 * trimmed answer is "OK" in its quotes.
 */
#include "checkhost.h"

#include <QDeadlineTimer>

using namespace Qt::StringLiterals;

TCheckHost::TCheckHost(const QString &host, int waittime)
    : idhttp(std::make_unique<TUpdateHttp>()), strHost(host + u"api/SoftApi/Login"_s),
      GetMainHost(host), iwaitTime(waittime)
{
}

TCheckHost::~TCheckHost() = default;

void TCheckHost::Stop()
{
    QMutexLocker lock(&m_mutex);
    m_stop = true;
    m_wake.wakeAll();
}

bool TCheckHost::IsExpectedAnswer(const QByteArray &body)
{
    qsizetype b = 0, e = body.size();
    // Cast to unsigned, as bytes from 0x80 up would be negative where char is signed and be
    // trimmed as well.
    while (b < e && static_cast<unsigned char>(body.at(b)) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(body.at(e - 1)) <= ' ')
        --e;
    return QByteArrayView(body).sliced(b, e - b) == "\"OK\"";
}

void TCheckHost::run()
{
    {
        QMutexLocker lock(&m_mutex);
        if (iwaitTime > 0) {
            // A fixed deadline, so an early wake-up does not lengthen the wait.
            QDeadlineTimer deadline(iwaitTime);
            while (!m_stop && !deadline.hasExpired())
                m_wake.wait(&m_mutex, deadline);
        }
        if (m_stop)
            return;
    }
    // The mutex is free again here, so Stop() does not block while the request runs.
    idhttp->SetTimeouts(iConnectTimeoutMs, iTotalTimeoutMs);
    QByteArray body;
    if (idhttp->Get(strHost, body) && IsExpectedAnswer(body))
        Conned = true;
}
