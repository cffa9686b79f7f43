#pragma once
// The window runs the schedules: it checks them at its start, once a minute and when the
// clock jumped (sleep and resume, a clock set), and starts due keywords as refreshes through
// the window's one way to start a keyword, a few at a time (qarvelo.ini schedule/parallel,
// default 1), the rest queued. A keyword already running is never started again.
// A scheduled run that meets the site's wall calls the person in once (TScheduleNotices);
// left unpassed for schedule/wallTimeoutMinutes (default 120), the scheduled runs waiting
// there end at the wall and no scheduled run starts until a person passes a wall. The end of
// every scheduled run is told in a notification of what changed.
#include "collectsession.h"
#include "schedulestore.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

class TClockWatch;
class TDataManager;
class TDesktopNotifier;
class TKeyScheduleRow;
class TScheduleNotices;
class TTrayKeeper;
class TWallGuard;
class QWidget;
struct TAlert;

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
        // Ends the keyword's run where it is, as its stop button does (at the wall: filed as
        // ended there).
        std::function<void(const QString &)> stop;
    };
    explicit TWindowSchedule(THost host, QObject *parent = nullptr);
    ~TWindowSchedule() override;

    // The program's wall (scheduled runs waiting there, its pass window) and the tray (the
    // balloon where the desktop has no notification service with actions).
    void Attach(TWallGuard *wall, TTrayKeeper *tray);

    // Reads the schedules, queues what is due and not queued or running, starts what may run.
    void Check();
    // A run ended (called as its end is shown): told when it was a scheduled one; the next
    // queued keyword may start once its panel is free.
    void RunEnded(const TSessionSummary &s);
    // The keyword's run was started by this scheduler and has not ended.
    bool IsScheduledRun(qint32 tid) const;
    // Alerts of a run: true when it is a scheduled one, whose end notification tells them.
    bool TakesAlerts(const QList<TAlert> &alerts);

    QStringList Queued() const;
    // A wall stood unpassed too long: no scheduled run starts until one is passed.
    bool IsHeld() const { return m_held; }
    TDesktopNotifier *Notifier() const { return m_notifier; }
    TScheduleNotices *Notices() const { return m_notices; }

    // Shows each keyword's schedule (by ID) on its panel's row.
    void ShowOn(const QList<std::pair<TKeyScheduleRow *, qint32>> &rows);
    // The dialog of the keyword's schedule, on parent; what it sets is stored at once and
    // shown on row.
    void Edit(QWidget *parent, TKeyScheduleRow *row, qint32 tid, const QString &key);
    // How many scheduled runs at once: qarvelo.ini schedule/parallel, at least 1.
    static int Parallel();
    // How long scheduled runs wait at an unpassed wall: qarvelo.ini schedule/wallTimeoutMinutes,
    // at least 1.
    static int WallTimeoutMinutes();

Q_SIGNALS:
    // A scheduled run of the keyword was started.
    void Started(const QString &key);
    // A check read the schedules: the panels' next times may have moved.
    void Checked();
    // The notification of ended runs was clicked: the keyword's changes, run from to run to
    // (from 0: the tab's own choice).
    void ChangesRequested(qint32 tid, qint32 from, qint32 to);

private:
    void Tick();
    void Jumped();
    void Pump();
    void OnWall(qint32 keyId, TPageKind kind);
    void OnWallPassed();
    void CheckWall();

    THost m_host;
    QTimer m_minute;
    QElapsedTimer m_mono;
    qint64 m_wallAtMono = 0; // the wall clock minus the monotonic one at the last tick
    QList<TScheduledKey> m_queue;
    QList<TScheduledKey> m_mine; // keywords this started whose runs have not ended
    TClockWatch *m_clock;
    TDesktopNotifier *m_notifier = nullptr; // once attached
    TScheduleNotices *m_notices = nullptr;
    TWallGuard *m_wall = nullptr;
    QDateTime m_wallSince; // the first scheduled run met the standing wall (schedule clock)
    bool m_held = false;
};
