#include "datapath.h"

#include "global.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef Q_OS_WIN
// Without it QFileInfo reads only the read-only attribute, not the folder's access rights.
extern Q_CORE_EXPORT int qt_ntfs_permission_lookup;
#endif

bool IsInstalledCopy()
{
#ifdef Q_OS_WIN
    ++qt_ntfs_permission_lookup;
    const bool writable = QFileInfo(GetExePath()).isWritable();
    --qt_ntfs_permission_lookup;
#else
    const bool writable = QFileInfo(GetExePath()).isWritable();
#endif
    return !writable;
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
