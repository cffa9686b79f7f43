#pragma once
// What a start may find at the database's writer lock (Data/Data.dll.lock), made for real:
// a lock record of a process that has ended, and a pipe under the name that nobody may open.
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// The number of a process that has ended; 0 when none could be run.
inline qint64 EndedProcess()
{
    QProcess p;
    p.start(QStringLiteral("true"), {});
    if (!p.waitForStarted(10000))
        return 0;
    const qint64 pid = p.processId();
    return p.waitForFinished(10000) ? pid : 0;
}

// The lock record a qarvelo-cli of this host writes, for the process pid (as text).
inline QByteArray LockRecord(const QByteArray &pid)
{
    return pid + "\nqarvelo-cli\n" + QSysInfo::machineHostName().toUtf8() + '\n';
}

// Empty when nobody has the pipe at path open for reading (a write end opened without
// blocking then fails with ENXIO), else what was found.
inline QString PipeReaderFound(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return QStringLiteral("the pipe is open for reading");
    }
    return errno == ENXIO ? QString() : QString::fromLocal8Bit(std::strerror(errno));
}
