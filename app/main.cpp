#include "browserprofile.h"
#include "fmtbmain.h"
#include "fmtbweb.h"
#include "global.h"
#include "singleinstance.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // The window closes to the tray; only "退出" ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    TSingleInstance instance(QCoreApplication::applicationFilePath());
    if (instance.Claim() != TSingleInstance::Running)
        return 0; // the running instance shows itself; the database stays untouched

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
        fmtbmain->show();
        rc = QApplication::exec();
        delete fmtbmain; // releases waiting collectors, closes the store
    }
    FreeTbLogins();
    ReleaseBrowserProfile();
    // Collectors still running end with the process; static destructors must not run
    // under them.
    if (Tfmtbmain::LiveCollectors() > 0) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(rc);
    }
    return rc;
}
