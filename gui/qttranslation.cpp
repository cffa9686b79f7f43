#include "qttranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

using namespace Qt::StringLiterals;

namespace {

bool Install(QCoreApplication &app, const QString &name)
{
    const QString dirs[] = {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                            QCoreApplication::applicationDirPath() + u"/translations"_s};
    auto *t = new QTranslator(&app);
    for (const QString &dir : dirs) {
        if (t->load(name, dir)) {
            QCoreApplication::installTranslator(t);
            return true;
        }
    }
    delete t;
    return false;
}

} // namespace

bool LoadQtTranslations(QCoreApplication &app)
{
    // The window is Chinese whatever the system's language: so are Qt's parts of it.
    // "qt_zh_CN" pulls in the catalogues of the base modules.
    const bool base = Install(app, u"qt_zh_CN"_s);
    Install(app, u"qtwebengine_zh_CN"_s);
    return base;
}
