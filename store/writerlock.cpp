#include "writerlock.h"

#include "systemtext.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSysInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

struct TRecord
{
    bool valid = false; // three lines, the first a process number
    qint64 pid = 0;
    QString program;
    QString host;
};

// A regular file opened non-blocking: reading ends at once, whatever it holds.
TRecord ReadRecord(int fd)
{
    char buf[1024];
    const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    TRecord r;
    if (n <= 0)
        return r;
    const QList<QByteArray> lines = QByteArray(buf, n).split('\n');
    if (lines.size() < 3)
        return r;
    bool ok = false;
    r.pid = lines.at(0).toLongLong(&ok);
    r.valid = ok && r.pid > 0;
    r.program = QString::fromUtf8(lines.at(1));
    r.host = QString::fromUtf8(lines.at(2));
    return r;
}

bool ProcessRuns(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

} // namespace

TWriterLock::TWriterLock(const QString &path) : m_path(path) {}

TWriterLock::~TWriterLock()
{
    Unlock();
}

TWriterLock::TResult TWriterLock::Fail(const QString &what, int err)
{
    m_error = what;
    m_errno = err;
    return TResult::Failed;
}

bool TWriterLock::WriteRecord(int fd)
{
    const QByteArray record =
        QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
        QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + '\n' +
        QSysInfo::machineHostName().toUtf8() + '\n';
    qsizetype done = 0;
    while (done < record.size()) {
        const ssize_t n = ::write(fd, record.constData() + done, size_t(record.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

TWriterLock::TExisting TWriterLock::Inspect(int *staleFd)
{
    const QByteArray path = QFile::encodeName(m_path);
    // Non-blocking and not through a link: a pipe put there must not hold us.
    const int fd =
        ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT)
            return TExisting::Gone;
        if (err == ELOOP)
            Fail(u"%1 is a symbolic link, not a lock file; remove it and start again"_s.arg(m_path),
                 0);
        else
            Fail(
                u"the lock file %1 cannot be read (%2); remove it if no Qarvelo program runs"_s.arg(
                    m_path, SystemErrorText(err)),
                err);
        return TExisting::Refused;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Fail(u"%1 is %2, not a lock file; remove it and start again"_s.arg(m_path,
                                                                           FileKindText(st.st_mode)),
             0);
        ::close(fd);
        return TExisting::Refused;
    }
    const TRecord rec = ReadRecord(fd);
    bool held;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        held = false; // a live owner keeps its flock
    } else if (errno == EWOULDBLOCK) {
        held = true;
    } else {
        // No flock here (some network file systems): the record's process decides, where
        // this host can see it.
        const bool here = rec.host.isEmpty() || rec.host == QSysInfo::machineHostName();
        held = rec.valid && (!here || ProcessRuns(rec.pid));
    }
    if (held) {
        m_ownerPid = rec.valid ? rec.pid : 0;
        m_ownerProgram = rec.program;
        ::close(fd);
        return TExisting::Held;
    }
    // Still the file under the name? Another start may have replaced it meanwhile.
    struct stat now = {};
    if (::stat(path.constData(), &now) != 0 || !SameFile(now, st)) {
        ::close(fd);
        return TExisting::Gone;
    }
    if (st.st_size == 0)
        m_note =
            u"the lock file %1 was empty (a start that failed left it); taken over"_s.arg(m_path);
    else if (!rec.valid)
        m_note = u"the lock file %1 held no lock record; taken over"_s.arg(m_path);
    else
        m_note = u"the lock file %1 was left by process %2 (%3), which has ended; taken over"_s
                     .arg(m_path)
                     .arg(rec.pid)
                     .arg(rec.program);
    *staleFd = fd;
    return TExisting::Stale;
}

TWriterLock::TResult TWriterLock::TryLock()
{
    if (m_fd >= 0)
        return TResult::Taken;
    m_error.clear();
    m_errno = 0;
    m_note.clear();
    m_ownerPid = 0;
    m_ownerProgram.clear();
    const QByteArray path = QFile::encodeName(m_path);
    // Stale files replaced by another start meanwhile send us round again; a few rounds do.
    for (int round = 0; round < 8; ++round) {
        struct stat st = {};
        if (::lstat(path.constData(), &st) == 0 && !S_ISREG(st.st_mode))
            return Fail(u"%1 is %2, not a lock file; remove it and start again"_s.arg(
                            m_path, FileKindText(st.st_mode)),
                        0);
        // The record is complete before it has the lock's name.
        const QByteArray temp = path + ".new-" +
                                QByteArray::number(QCoreApplication::applicationPid()) + '-' +
                                QByteArray::number(round);
        ::unlink(temp.constData()); // left by a process of the same number that was killed
        int fd =
            ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            const int err = errno;
            return Fail(SystemErrorText(err), err);
        }
        ::flock(fd, LOCK_EX | LOCK_NB); // a new file: nobody else has it
        if (!WriteRecord(fd)) {
            const int err = errno;
            ::close(fd);
            ::unlink(temp.constData());
            return Fail(SystemErrorText(err), err);
        }
        const auto dropTemp = [&] {
            ::close(fd);
            ::unlink(temp.constData());
        };
        if (::link(temp.constData(), path.constData()) == 0) {
            ::unlink(temp.constData());
            m_fd = fd;
            return TResult::Taken;
        }
        const int err = errno;
        if (err != EEXIST && err != EPERM && err != EOPNOTSUPP && err != ENOSYS) {
            dropTemp();
            return Fail(SystemErrorText(err), err);
        }
        if (err != EEXIST) {
            // No hard links on this file system (FAT on a stick): created in place, the
            // record written at once and removed again if it cannot be.
            dropTemp();
            fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0644);
            if (fd >= 0) {
                ::flock(fd, LOCK_EX | LOCK_NB);
                if (!WriteRecord(fd)) {
                    const int werr = errno;
                    ::close(fd);
                    ::unlink(path.constData());
                    return Fail(SystemErrorText(werr), werr);
                }
                m_fd = fd;
                return TResult::Taken;
            }
            const int cerr = errno;
            if (cerr != EEXIST)
                return Fail(SystemErrorText(cerr), cerr);
            fd = -1;
        }
        int staleFd = -1;
        switch (Inspect(&staleFd)) {
        case TExisting::Held:
            if (fd >= 0)
                dropTemp();
            return TResult::Held;
        case TExisting::Refused:
            if (fd >= 0)
                dropTemp();
            return TResult::Failed;
        case TExisting::Gone:
            if (fd >= 0)
                dropTemp();
            continue;
        case TExisting::Stale:
            break;
        }
        // We hold the stale file's flock, so no other start takes it over at the same time.
        if (fd < 0) {
            ::unlink(path.constData());
            ::close(staleFd);
            continue;
        }
        if (::rename(temp.constData(), path.constData()) == 0) {
            ::close(staleFd);
            m_fd = fd;
            return TResult::Taken;
        }
        const int rerr = errno;
        ::close(staleFd);
        dropTemp();
        m_note.clear();
        return Fail(SystemErrorText(rerr), rerr);
    }
    return Fail(u"the lock file %1 kept changing; start again"_s.arg(m_path), EAGAIN);
}

void TWriterLock::Unlock()
{
    if (m_fd < 0)
        return;
    // Only our own file goes: a name taken over meanwhile belongs to another start.
    struct stat mine = {};
    struct stat named = {};
    const QByteArray path = QFile::encodeName(m_path);
    if (::fstat(m_fd, &mine) == 0 && ::stat(path.constData(), &named) == 0 && SameFile(mine, named))
        ::unlink(path.constData());
    ::close(m_fd);
    m_fd = -1;
}
