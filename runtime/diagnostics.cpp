#include "diagnostics.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QLoggingCategory>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace Diagnostics {

bool VerboseRequested()
{
    return qgetenv("QARVELO_VERBOSE") == "1";
}

bool BrowserRefusedAsRoot()
{
    if (::geteuid() != 0)
        return false;
    if (qgetenv("QTWEBENGINE_DISABLE_SANDBOX") == "1")
        return false;
    return !qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").split(' ').contains("--no-sandbox");
}

void Prepare(bool verbose)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (verbose)
        return;
    // Nothing of Qarvelo's own logs through Qt: every category is a diagnostic. Rules from
    // QT_LOGGING_RULES are applied after these, so a user can still turn some back on.
    QLoggingCategory::setFilterRules(u"*=false"_s);
    // Chromium logs to stderr itself, from every browser process; fatal errors only. The
    // user's own flags come later on the command line and win.
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QByteArray("--log-level=3 ") + flags);
}

} // namespace Diagnostics
