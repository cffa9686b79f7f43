#include "clockwatch.h"

#include <QSocketNotifier>

#ifdef Q_OS_LINUX
#include <sys/timerfd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

#ifdef Q_OS_LINUX
// Arms the timer far ahead on the real-time clock, to be cancelled when the clock is set.
// On anything but a timerfd (a test's stand-in) it fails and changes nothing.
void Arm(int fd)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    itimerspec its{};
    its.it_value.tv_sec = now.tv_sec + time_t(10) * 365 * 24 * 3600;
    timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &its, nullptr);
}
#endif

int ClockTimer()
{
#ifdef Q_OS_LINUX
    const int fd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd >= 0)
        Arm(fd);
    return fd;
#else
    return -1;
#endif
}

} // namespace

TClockWatch::TClockWatch(QDBusConnection system, QObject *parent) : QObject(parent)
{
    Watch(ClockTimer(), std::move(system));
}

TClockWatch::TClockWatch(int fd, QDBusConnection system, QObject *parent) : QObject(parent)
{
    Watch(fd, std::move(system));
}

TClockWatch::~TClockWatch()
{
    delete m_notifier;
#ifdef Q_OS_LINUX
    if (m_fd >= 0)
        ::close(m_fd);
#endif
}

void TClockWatch::Watch(int fd, QDBusConnection system)
{
    m_fd = fd;
    if (m_fd >= 0) {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &TClockWatch::OnClockFd);
    }
    m_sleep = system.isConnected() &&
              system.connect(u"org.freedesktop.login1"_s, u"/org/freedesktop/login1"_s,
                             u"org.freedesktop.login1.Manager"_s, u"PrepareForSleep"_s, this,
                             SLOT(OnPrepareForSleep(bool)));
}

void TClockWatch::OnClockFd()
{
#ifdef Q_OS_LINUX
    // ECANCELED: the clock was set. An expiry (years ahead) or a stand-in's bytes count the
    // same; only "nothing there" is nothing.
    std::uint64_t buf[8];
    const ssize_t n = ::read(m_fd, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n == 0 || (n < 0 && errno != ECANCELED)) {
        m_notifier->setEnabled(false); // nothing more will come, and no busy loop
        return;
    }
    Arm(m_fd);
    Q_EMIT Jumped();
#endif
}

void TClockWatch::OnPrepareForSleep(bool sleeping)
{
    if (!sleeping)
        Q_EMIT Jumped();
}
