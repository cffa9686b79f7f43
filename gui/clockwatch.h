#pragma once
// Tells at once when the wall clock was set and when the computer woke from sleep, so that
// schedules are looked at then rather than at the next minute: on Linux a timer on the
// real-time clock that the kernel cancels when the clock is set (timerfd,
// TFD_TIMER_CANCEL_ON_SET), and logind's PrepareForSleep(false) on the system bus. Where
// either is missing (another system, no system bus) it tells nothing of that kind; the
// window's minute tick still sees the jump, a minute late.
#include <QDBusConnection>
#include <QObject>

class QSocketNotifier;

class TClockWatch : public QObject
{
    Q_OBJECT
public:
    // system: the system bus, where logind is.
    explicit TClockWatch(QDBusConnection system, QObject *parent = nullptr);
    // Watches fd (taken) as it would its timer: readable means the clock may have been set.
    TClockWatch(int fd, QDBusConnection system, QObject *parent = nullptr);
    ~TClockWatch() override;

    bool WatchesClock() const { return m_fd >= 0; }
    bool WatchesSleep() const { return m_sleep; }

Q_SIGNALS:
    // The clock was set, or the computer woke: the time may have jumped.
    void Jumped();

private Q_SLOTS:
    void OnPrepareForSleep(bool sleeping); // logind's signal, connected by name

private:
    void Watch(int fd, QDBusConnection system);
    void OnClockFd();

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    bool m_sleep = false;
};
