/*
 * Answers whether stderr can redraw a line and how wide it is, through the console API on Windows
 * and the tty elsewhere. On Windows the first question may also change the console's mode.
 */
#include "cliterminal.h"

#include <QByteArray>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace CliTerminal {

bool StderrIsTerminal()
{
#ifdef Q_OS_WIN
    const HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails when stderr is redirected to a file or pipe.
    if (h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode))
        return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
           SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
#else
    // A dumb terminal (an editor's shell buffer) cannot erase a line.
    return isatty(STDERR_FILENO) == 1 && qgetenv("TERM") != "dumb";
#endif
}

int StderrColumns()
{
#ifdef Q_OS_WIN
    CONSOLE_SCREEN_BUFFER_INFO info;
    // Both edges are inclusive: 0 to 79 makes 80.
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
#else
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
#endif
    return 80;
}

} // namespace CliTerminal
