#include "exportfile.h"

#include "systemtext.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// QFileDevice reports a short write (the disk filled up part way) as a success of fewer
// bytes and leaves its error text at "Unknown error". Writing the rest at once makes the
// system say what is wrong: the next call fails with the cause.
class TWholeWriteFile : public QSaveFile
{
public:
    using QSaveFile::QSaveFile;

protected:
    qint64 writeData(const char *data, qint64 len) override
    {
        qint64 done = 0;
        while (done < len) {
            const qint64 n = QSaveFile::writeData(data + done, len - done);
            if (n <= 0) {
                if (n == 0)
                    setErrorString(SystemErrorText(EIO));
                return -1;
            }
            done += n;
        }
        return done;
    }
};

} // namespace

TExportFile::TExportFile(const QString &chosen) : m_chosen(chosen) {}

TExportFile::~TExportFile()
{
    Cancel();
}

QString TExportFile::ErrorFor(const QString &cause) const
{
    return QDir::toNativeSeparators(m_chosen) + u": "_s + cause;
}

bool TExportFile::Fail(const QString &cause)
{
    if (m_error.isEmpty()) // the first cause is the one that counts
        m_error = ErrorFor(cause);
    Cancel();
    return false;
}

bool TExportFile::ResolveTarget(const QString &chosen, QString *target, QString *cause)
{
    QFileInfo fi(QFileInfo(chosen).absoluteFilePath());
    // Replacing a link by a regular file would cut whatever the link tied together; the file
    // it leads to is the one the user means.
    for (int hops = 0; fi.isSymbolicLink(); ++hops) {
        if (hops == 40) {
            *cause = SystemErrorText(ELOOP);
            return false;
        }
        fi.setFile(fi.symLinkTarget());
    }
    const QString end = QDir::toNativeSeparators(fi.absoluteFilePath());
    const bool linked = fi.absoluteFilePath() != QFileInfo(chosen).absoluteFilePath();
    const QString what = linked ? u"links to %1, which "_s.arg(end) : QString();
    if (fi.isDir()) {
        *cause = linked ? what + u"is a folder"_s : SystemErrorText(EISDIR);
        return false;
    }
    if (fi.exists() && !fi.isFile()) {
        // A device, a pipe or a socket: renaming over it would remove it, writing into it
        // is not an export.
        *cause = what + u"is not a regular file (a device, pipe or socket)"_s;
        return false;
    }
    *target = fi.absoluteFilePath();
    return true;
}

bool TExportFile::Open()
{
    QString cause;
    if (!ResolveTarget(m_chosen, &m_target, &cause))
        return Fail(cause);
    const QFileInfo existing(m_target);
    if (existing.exists() && !existing.isWritable()) {
        // QSaveFile refuses such a file in words of its own; the system says why (a read-only
        // file system, no permission). Opening to append changes nothing in the file.
        QFile probe(m_target);
        if (!probe.open(QIODevice::Append | QIODevice::ExistingOnly))
            return Fail(probe.errorString());
    }
    m_file = std::make_unique<TWholeWriteFile>(m_target);
    // The writers gather their own blocks; unbuffered, a failed write is seen where it happens.
    if (!m_file->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return Fail(m_file->errorString());
    return true;
}

bool TExportFile::Write(QByteArrayView data)
{
    if (!m_file)
        return Fail(SystemErrorText(EBADF));
    if (m_file->write(data.data(), data.size()) != data.size())
        return Fail(m_file->errorString());
    return true;
}

bool TExportFile::Commit()
{
    if (!m_file)
        return Fail(SystemErrorText(EBADF));
    // QSaveFile syncs the file before renaming it but does not look at the result: a sync
    // that fails (an I/O error) would still replace the old file with one that may not be
    // on the disk.
    if (!m_file->flush() || ::fdatasync(m_file->handle()) != 0) {
        const QString why = SystemErrorText(errno);
        return Fail(why);
    }
    if (!m_file->commit()) {
        const QString why = m_file->errorString();
        m_file.reset();
        return Fail(why);
    }
    m_file.reset();
    return true;
}

void TExportFile::Cancel()
{
    if (!m_file)
        return;
    m_file->cancelWriting();
    m_file.reset(); // an unnamed file just goes; a named one is removed
}

QIODevice &TExportFile::Device()
{
    Q_ASSERT(m_file); // only between a successful Open() and the end
    return *m_file;
}
