#include "appicon.h"
#include "browserprofile.h"
#include "diagnostics.h"
#include "fmtbmain.h"
#include "fmtbweb.h"
#include "global.h"
#include "msgbox.h"
#include "qarveloversion.h"
#include "qttranslation.h"
#include "singleinstance.h"
#include "traystart.h"

#include <QApplication>
#include <QEvent>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

const char kHelp[] =
    "Usage: qarvelo [--tray | --help | --version]\n"
    "\n"
    "Starts the Qarvelo window, or brings the one already running to the front.\n"
    "\n"
    "  --tray      start hidden in the system tray (where the desktop has none: minimised)\n"
    "  --help      this text\n"
    "  --version   the version: qarvelo " QARVELO_VERSION "\n"
    "\n"
    "Qt's own options (for example -platform offscreen) are taken too. QARVELO_VERBOSE=1 lets\n"
    "the embedded browser's and Qt's diagnostics through to stderr. qarvelo-cli does the\n"
    "same work without windows: qarvelo-cli --help.\n";

// With QARVELO_REPORT_SHOWN set, prints one line once the window is first on screen, for
// the start-up benchmark, which times the real program from its process start.
class TShownReporter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        auto *w = qobject_cast<QWindow *>(o);
        if (e->type() == QEvent::Expose && w && w->isExposed()) {
            o->removeEventFilter(this);
            // Once the exposed window has been painted.
            QTimer::singleShot(0, this, [] {
                std::fputs("qarvelo: window shown\n", stdout);
                std::fflush(stdout);
            });
        }
        return false;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    // Answered before the application object, which would need a display.
    bool tray = false;
    for (int i = 1; i < argc; ++i) {
        tray = tray || std::strcmp(argv[i], "--tray") == 0;
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("qarvelo " QARVELO_VERSION "\n", stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
    }
    Diagnostics::Prepare(Diagnostics::VerboseRequested());
    QApplication app(argc, argv);
    UseMessageBoxes();
    LoadQtTranslations(app);
    // The window closes to the tray; only "退出" ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(AppIcon());
    // Ties the windows to the menu entry on desktops that match them by it.
    QGuiApplication::setDesktopFileName(u"invalid.qarvelo.Qarvelo"_s);

    TSingleInstance instance(QCoreApplication::applicationFilePath());
    if (instance.Claim() != TSingleInstance::Running)
        return 0; // the running instance shows itself; the database stays untouched

    // The window starts its hidden browser at once; as root only with the user's word.
    if (Diagnostics::BrowserRefusedAsRoot()) {
        std::fputs("qarvelo: running as root, the embedded browser would run the site's pages "
                   "without its sandbox; run as an ordinary user, or set "
                   "QTWEBENGINE_DISABLE_SANDBOX=1 to allow it.\n",
                   stderr);
        ShowMsg(u"以 root 身份运行时，内置浏览器只能不带沙箱运行网站的页面。请以普通用户运行，"
                "或设置环境变量 QTWEBENGINE_DISABLE_SANDBOX=1 后再启动。"_s,
                u"提示"_s, MSG_ERROR);
        return 1;
    }

    int rc = 0;
    {
        auto *fmtbmain = new Tfmtbmain;
        QString error;
        if (!fmtbmain->FormCreate(&error)) {
            ShowMsg(error, u"提示"_s, MSG_ERROR);
            delete fmtbmain;
            ReleaseBrowserProfile();
            return 1;
        }
        QObject::connect(&instance, &TSingleInstance::ShowRequested, fmtbmain,
                         &Tfmtbmain::ShowMainForm);
        if (!tray)
            fmtbmain->show();
        else if (const QString why =
                     TrayStart::Start(fmtbmain, QSystemTrayIcon::isSystemTrayAvailable());
                 !why.isEmpty())
            std::fprintf(stderr, "qarvelo: %s\n", qPrintable(why));
        if (qEnvironmentVariableIsSet("QARVELO_REPORT_SHOWN"))
            fmtbmain->windowHandle()->installEventFilter(new TShownReporter(fmtbmain));
        rc = QApplication::exec();
        delete fmtbmain; // releases waiting collectors, closes the store
    }
    FreeTbLogins();
    ReleaseBrowserProfile();
    // Collectors, probes or the update still running end with the process; static
    // destructors must not run under them.
    if (Tfmtbmain::WorkersLeftRunning()) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(rc);
    }
    return rc;
}
