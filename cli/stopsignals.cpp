#include "stopsignals.h"

#include <QSocketNotifier>

#ifdef Q_OS_WIN
#include <QMetaObject>
#include <QPointer>

#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN

namespace {

TStopSignals *g_instance = nullptr;

// Runs on a thread the system starts for the event; the main thread takes it from there.
BOOL WINAPI ConsoleHandler(DWORD type)
{
    int sig = 0;
    switch (type) {
    case CTRL_C_EVENT:
        sig = TStopSignals::Interrupt;
        break;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        sig = TStopSignals::Terminate;
        break;
    default:
        return FALSE;
    }
    if (TStopSignals *s = g_instance)
        QMetaObject::invokeMethod(
            s, [s, sig] { Q_EMIT s->StopRequested(sig); }, Qt::QueuedConnection);
    return TRUE;
}

} // namespace

TStopSignals::TStopSignals(QObject *parent) : QObject(parent)
{
    g_instance = this;
    SetConsoleCtrlHandler(ConsoleHandler, TRUE);
}

TStopSignals::~TStopSignals()
{
    SetConsoleCtrlHandler(ConsoleHandler, FALSE);
    g_instance = nullptr;
}

void TStopSignals::OnReadable() {}

#else

namespace {

// A handler may only do async-signal-safe things: it writes the signal number into a pipe
// whose other end the main thread's event loop watches.
int g_pipe[2] = {-1, -1};
struct sigaction g_oldInt, g_oldTerm;

void OnSignal(int sig)
{
    const int saved = errno;
    const char c = char(sig);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &c, 1);
    errno = saved;
}

} // namespace

TStopSignals::TStopSignals(QObject *parent) : QObject(parent)
{
    if (::pipe(g_pipe) != 0)
        return; // no pipe: the default handling stays
    for (int fd : g_pipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC); // the browser's helper processes must not get it
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TStopSignals::OnReadable);
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &g_oldInt);
    ::sigaction(SIGTERM, &sa, &g_oldTerm);
}

TStopSignals::~TStopSignals()
{
    if (m_notifier) {
        ::sigaction(SIGINT, &g_oldInt, nullptr);
        ::sigaction(SIGTERM, &g_oldTerm, nullptr);
        delete m_notifier;
        m_notifier = nullptr;
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
    }
}

void TStopSignals::OnReadable()
{
    char buf[16];
    ssize_t n;
    while ((n = ::read(g_pipe[0], buf, sizeof buf)) > 0)
        for (ssize_t i = 0; i < n; ++i)
            Q_EMIT StopRequested(buf[i] == SIGINT ? Interrupt : Terminate);
}

#endif
