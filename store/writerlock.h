#pragma once
// The lock file that names a data folder's writer: one line each for its process, its program
// file and its host (the layout QLockFile writes), and the owner's flock() on the file for as
// long as it holds it.
//
// The file appears complete or not at all: the record is written under a temporary name and
// linked into place, so a full disk or a crash while taking the lock leaves no lock file. A lock
// file nobody holds (empty, not a lock record, or its process has ended) is stale and is taken
// over, with a note. Anything at the path that is not a regular file (a pipe, a folder, a
// device, a symbolic link) is refused and never opened in a way that could block.
#include <QString>

class TWriterLock
{
public:
    explicit TWriterLock(const QString &path);
    ~TWriterLock(); // releases
    TWriterLock(const TWriterLock &) = delete;
    TWriterLock &operator=(const TWriterLock &) = delete;

    enum class TResult
    {
        Taken,
        Held,   // a live process holds it: OwnerPid(), OwnerProgram()
        Failed, // Error(), ErrorNumber()
    };
    TResult TryLock();
    void Unlock();
    bool IsLocked() const { return m_fd >= 0; }

    qint64 OwnerPid() const { return m_ownerPid; }
    QString OwnerProgram() const { return m_ownerProgram; }
    QString Error() const { return m_error; }
    int ErrorNumber() const { return m_errno; } // the system's errno; 0 for our own refusals
    // Set when TryLock took over a stale lock file: what was there.
    QString Note() const { return m_note; }

private:
    enum class TExisting
    {
        Stale,
        Held,
        Gone, // the file went meanwhile: try again
        Refused,
    };
    TExisting Inspect(int *staleFd);
    bool WriteRecord(int fd);
    TResult Fail(const QString &what, int err);

    QString m_path;
    int m_fd = -1;
    qint64 m_ownerPid = 0;
    QString m_ownerProgram;
    QString m_error;
    int m_errno = 0;
    QString m_note;
};
