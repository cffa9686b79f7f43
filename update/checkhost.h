#pragma once
// One probe of a candidate update-service host: asks "api/SoftApi/Login" and checks for
// the answer "\"OK\"". Runs on its own thread; frees itself once its end has been handled.
#include "updatehttp.h"

#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <memory>

class TCheckHost : public QThread
{
    Q_OBJECT
public:
    // host: base address ending in "/"; waittime: milliseconds to wait before asking.
    TCheckHost(const QString &host, int waittime);
    ~TCheckHost() override;

    std::unique_ptr<TUpdateHttp> idhttp;
    QString strHost;     // host + "api/SoftApi/Login"
    bool Conned = false; // the host gave the expected answer; read after the end only
    QString GetMainHost; // the host as given
    qint32 iwaitTime = 0;

    // Limits of the request; a probe that runs past one has failed.
    int iConnectTimeoutMs = 10000;
    int iTotalTimeoutMs = 30000;

    // Asks the probe to stop: a waiting probe ends at once without asking its host; a
    // request under way is finished; the caller no longer listens for its end.
    void Stop();

    // Whether the text is the expected answer once white space and control characters are
    // removed from both ends.
    static bool IsExpectedAnswer(const QByteArray &body);

protected:
    void run() override; // the probe's body

private:
    QMutex m_mutex;
    QWaitCondition m_wake;
    bool m_stop = false;
};
