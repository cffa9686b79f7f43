#include "browserprofile.h"

#include "datapath.h"

#include <QDir>
#include <QFile>
#include <QWebEngineProfile>

namespace {

QWebEngineProfile *g_profile = nullptr;

// The profile holds the user's site login: only the user may read it.
QString OwnerOnlyDir(const QString &path)
{
    MakeFolder(path, 0700);
    QFile::setPermissions(path,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

} // namespace

QWebEngineProfile *BrowserProfile()
{
    if (g_profile)
        return g_profile;
    const QString root = OwnerOnlyDir(GetDataPath() + QStringLiteral("browser"));
    g_profile = new QWebEngineProfile(QStringLiteral("qarvelo"));
    g_profile->setPersistentStoragePath(root + QStringLiteral("/storage"));
    g_profile->setCachePath(root + QStringLiteral("/cache"));
    // Session cookies too, so a login survives a restart of the program.
    g_profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    return g_profile;
}

void ReleaseBrowserProfile()
{
    delete g_profile;
    g_profile = nullptr;
}
