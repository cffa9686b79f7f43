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
class TKeyScheduleRow;
class QWidget;

class TWindowSchedule : public QObject
{
    Q_OBJECT
public:
    struct THost
    {
        std::function<TDataManager *()> data;           // the store; null: none open
        std::function<bool()> writer;                   // the window may write the store
        std::function<bool(const QString &)> running;   // the keyword collects or is paused
        std::function<void(const QString &)> refresh;   // starts the keyword as a refresh
    };
    explicit TWindowSchedule(THost host, QObject *parent = nullptr);

    // Reads the schedules, queues what is due and not queued or running, starts what may run.
    void Check();
    // A run ended: the next queued keyword may start.
    void RunEnded();

    QStringList Queued() const;

    // Shows each keyword's schedule (by ID) on its panel's row.
    void ShowOn(const QList<std::pair<TKeyScheduleRow *, qint32>> &rows);
    // The dialog of the keyword's schedule, on parent; what it sets is stored at once and
    // shown on row.
    void Edit(QWidget *parent, TKeyScheduleRow *row, qint32 tid, const QString &key);
    // How many scheduled runs at once: qarvelo.ini schedule/parallel, at least 1.
    static int Parallel();

Q_SIGNALS:
    // A scheduled run of the keyword was started.
    void Started(const QString &key);
    // A check read the schedules: the panels' next times may have moved.
    void Checked();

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
