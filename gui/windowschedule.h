#pragma once
// The window runs the schedules: it checks them at its start, once a minute and when the
// clock jumped (sleep and resume, a clock set), and starts due keywords as refreshes through
// the window's one way to start a keyword, a few at a time (qarvelo.ini schedule/parallel,
// default 1), the rest queued. A keyword already running is never started again.
#include "schedulestore.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

class TDataManager;

class TWindowSchedule : public QObject
{
    Q_OBJECT
public:
    struct THost
    {
        std::function<TDataManager *()> data;           // the store as a writer; null: cannot write
        std::function<bool(const QString &)> running;   // the keyword collects or is paused
        std::function<void(const QString &)> refresh;   // starts the keyword as a refresh
    };
    explicit TWindowSchedule(THost host, QObject *parent = nullptr);

    // Reads the schedules, queues what is due and not queued or running, starts what may run.
    void Check();
    // A run ended: the next queued keyword may start.
    void RunEnded();

    QStringList Queued() const;
    // How many scheduled runs at once: qarvelo.ini schedule/parallel, at least 1.
    static int Parallel();

Q_SIGNALS:
    // A scheduled run of the keyword was started.
    void Started(const QString &key);

private:
    void Tick();
    void Pump();

    THost m_host;
    QTimer m_minute;
    QElapsedTimer m_mono;
    qint64 m_wallAtMono = 0; // the wall clock minus the monotonic one at the last tick
    QList<TScheduledKey> m_queue;
    QStringList m_mine; // keywords this started whose runs have not ended
};
