// qarvelo-cli login: the login window on the program's browser profile.
#include "browsercookies.h"
#include "browserprofile.h"
#include "clicommands.h"
#include "clicommon.h"
#include "datapath.h"
#include "diagnostics.h"
#include "fmtbweb.h"
#include "global.h"
#include "termtext.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QNetworkCookie>
#include <QSet>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

using namespace Qt::StringLiterals;

namespace Cli {

namespace {

// True when the browser profile's cookie file holds every (host, name) pair.
bool CookiesOnDisk(const QString &file, const QSet<QPair<QString, QString>> &wanted)
{
    return CookiesInFile(file).contains(wanted);
}

// Why login can show no window here, found before the application object; empty: a display
// is named.
QString g_noDisplay;

// Why the application has no display to show a window on.
QString NoDisplayReason()
{
    if (!g_noDisplay.isEmpty())
        return g_noDisplay;
    const QString asked = qEnvironmentVariable("QT_QPA_PLATFORM").section(u';', 0, 0);
    if (asked == u"offscreen"_s || asked == u"minimal"_s)
        return u"QT_QPA_PLATFORM is "_s + asked;
    const QString display = qEnvironmentVariable(
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? "DISPLAY" : "WAYLAND_DISPLAY");
    if (display.isEmpty())
        return u"no display is named"_s;
    return u"the display %1 could not be opened"_s.arg(TerminalText(display));
}

} // namespace

void PrepareLoginDisplay()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // A window system that cannot be reached ends the program in the application object's
    // constructor (an abort, no word why). So a display that is not named is said here, and
    // one that is named but cannot be opened falls back to no window, which Login() reports.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty()) {
        if (qEnvironmentVariableIsEmpty("DISPLAY") &&
            qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            g_noDisplay = u"neither DISPLAY nor WAYLAND_DISPLAY is set"_s;
            qputenv("QT_QPA_PLATFORM", "offscreen");
        } else if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
        }
    } else if (!platform.split(';').contains("offscreen") &&
               !platform.split(';').contains("minimal")) {
        qputenv("QT_QPA_PLATFORM", platform + ";offscreen");
    }
#endif
}

// Opens the login window on the program's browser profile and waits for it to close. The
// login's cookies stay in that profile, so later collections carry them.
int Login()
{
    if (Diagnostics::BrowserRefusedAsRoot())
        return BrowserRefusal();
    if (QGuiApplication::platformName() == u"offscreen"_s ||
        QGuiApplication::platformName() == u"minimal"_s) {
        Err(u"qarvelo-cli: login needs a display to show the login window: %1."_s.arg(
            NoDisplayReason()));
        return ExitFailed;
    }
    // The browser writes cookies to its file lazily, at the latest when its profile goes
    // away; a program that ends right after that can lose them. Note what the login sets,
    // so the end can wait until it is on disk.
    QSet<QPair<QString, QString>> cookies;
    QObject::connect(BrowserProfile()->cookieStore(), &QWebEngineCookieStore::cookieAdded, qApp,
                     [&](const QNetworkCookie &c) {
                         cookies.insert({c.domain(), QString::fromUtf8(c.name())});
                     });
    bool loggedIn = false;
    QEventLoop loop;
    Tfmtbweb *w = ShowTbLogin(&loop, [&](const QString &) { loggedIn = true; });
    QObject::connect(w, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
    FreeTbLogins();
    ReleaseBrowserProfile();
    if (!loggedIn) {
        Err(u"qarvelo-cli: the login window was closed without a login."_s);
        return ExitFailed;
    }
    const QString file = GetDataPath() + u"browser/storage/Cookies"_s;
    const QDeadlineTimer deadline(10000);
    while (!CookiesOnDisk(file, cookies) && !deadline.hasExpired()) {
        QEventLoop poll;
        QTimer::singleShot(50, &poll, &QEventLoop::quit);
        poll.exec();
    }
    if (!CookiesOnDisk(file, cookies))
        Err(u"qarvelo-cli: the login may not have been saved; run login again if a later "
            "collection is not logged in."_s);
    Err(u"qarvelo-cli: logged in."_s);
    return ExitOk;
}

} // namespace Cli
