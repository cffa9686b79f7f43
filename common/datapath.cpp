#include "datapath.h"

#include "global.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>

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
    // Created owner-only from the start: it holds the browser profile with the login.
    if (!QFileInfo::exists(dir))
        MakeFolder(dir, 0700);
    return IncludeBackslash(dir);
}

bool MakeFolder(const QString &path, unsigned mode)
{
    // QDir::mkpath makes every folder 0777 less the umask: with umask 000, open to all.
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QFileInfo(clean).isDir())
        return true;
    const QString parent = QFileInfo(clean).absolutePath();
    if (parent != clean && !QFileInfo(parent).isDir() && !MakeFolder(parent, 0700))
        return false;
    if (::mkdir(QFile::encodeName(clean).constData(), mode_t(mode)) == 0)
        return true;
    return QFileInfo(clean).isDir(); // made meanwhile by another program
}

bool MakeDataFolder(const QString &path)
{
    return MakeFolder(path, IsInstalledCopy() ? 0700 : 0775);
}

QString DatabasePath()
{
    return QDir::toNativeSeparators(GetDataPath() + QStringLiteral("Data/") + DatabaseFileName);
}
