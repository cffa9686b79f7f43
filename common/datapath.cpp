#include "datapath.h"

#include "global.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

bool IsInstalledCopy()
{
    // A file, not a build setting: the package holds the very binaries a portable copy is
    // made of, and a copy of them elsewhere is portable again.
    return QFileInfo(GetExePath() + QString::fromUtf16(InstalledMarkName)).isFile();
}

QString UserDataPath()
{
    // Not AppDataLocation: that follows the application name, which the window sets to its
    // caption, and the window and qarvelo-cli must find the same folder.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Qarvelo");
}

QString GetDataPath()
{
    if (!IsInstalledCopy())
        return GetExePath();
    const QString dir = UserDataPath();
    if (!QFileInfo::exists(dir)) {
        // Created owner-only from the start: it holds the browser profile with the login.
        QDir().mkpath(QFileInfo(dir).absolutePath());
        QDir().mkdir(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return IncludeBackslash(dir);
}

QString DatabasePath()
{
    return QDir::toNativeSeparators(GetDataPath() + QStringLiteral("Data/") + DatabaseFileName);
}
