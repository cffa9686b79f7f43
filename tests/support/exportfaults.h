#pragma once
// Real faults for export tests: a small tmpfs (a full disk, or a read-only one), a device
// node of our own behind a link, and a look at what a process holds open. Mounting needs
// root; each helper says why when it cannot.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// A tmpfs mounted on a folder for as long as the object lives.
class TmpfsMount
{
public:
    // size as mount takes it ("64k"); the folder is created.
    TmpfsMount(const QString &dir, const QString &size) : m_dir(dir)
    {
        if (geteuid() != 0) {
            m_error = QStringLiteral("needs root to mount a tmpfs");
            return;
        }
        QDir().mkpath(dir);
        m_mounted = Run({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                         QStringLiteral("size=") + size, QStringLiteral("qarvelo-test"), dir});
    }
    ~TmpfsMount()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_dir});
    }
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

    bool ok() const { return m_mounted; }
    QString error() const { return m_error; }
    bool makeReadOnly() { return Run({QStringLiteral("-o"), QStringLiteral("remount,ro"), m_dir}); }
    // More (or less) room, keeping what is on it.
    bool resize(const QString &size)
    {
        return Run({QStringLiteral("-o"), QStringLiteral("remount,size=") + size, m_dir});
    }

private:
    bool Run(const QStringList &args)
    {
        QProcess p;
        p.start(QStringLiteral("mount"), args);
        if (!p.waitForFinished(20000) || p.exitCode() != 0) {
            m_error =
                QStringLiteral("mount failed: ") + QString::fromLocal8Bit(p.readAllStandardError());
            return false;
        }
        return true;
    }
    QString m_dir;
    QString m_error;
    bool m_mounted = false;
};

// Writes path until its file system is full: true when the disk said so.
inline bool FillUp(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, 'x');
    while (f.write(block) == block.size()) {
    }
    return f.error() == QFileDevice::WriteError || f.error() == QFileDevice::ResourceError;
}

// A character device like /dev/full (1, 7) at path: a test never puts the system's own at risk.
inline bool MakeFullDevice(const QString &path, QString *why)
{
    if (geteuid() != 0) {
        *why = QStringLiteral("needs root to create a device node");
        return false;
    }
    if (mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
        *why = QStringLiteral("mknod: ") + QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    return true;
}

inline bool IsCharDevice(const QString &path)
{
    struct stat st
    {
    };
    return lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

// Every name in a folder, hidden ones too, sorted.
inline QStringList FolderNames(const QString &dir)
{
    QStringList names = QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    return names;
}

// Whether process pid has a file open inside folder dir (the export being written).
inline bool HoldsFileIn(qint64 pid, const QString &dir)
{
    const QString prefix = QFileInfo(dir).canonicalFilePath() + QLatin1Char('/');
    QDirIterator it(QStringLiteral("/proc/%1/fd").arg(pid), QDir::System | QDir::Files);
    while (it.hasNext()) {
        if (QFileInfo(it.next()).symLinkTarget().startsWith(prefix))
            return true;
    }
    return false;
}

inline QByteArray FileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
