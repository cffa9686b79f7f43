#pragma once
// The database of a data folder as a program opens it: the file, the keyword store on it,
// and the writer lock that keeps a second Qarvelo program (the window or qarvelo-cli) from
// collecting into the same file meanwhile. Both programs open the store through this class.
//
// The writer lock is a lock file beside the database (TWriterLock), held by the writing process
// until it ends or lets the store go; a lock file nobody holds (empty, not a lock record, or
// left by a process that died) is taken over, and a pipe or folder under its name refused. Reading
// needs no lock: the busy wait of every connection covers another program's short writes.
#include <QString>

#include <memory>

class TWriterLock;
class TDataManager;
class TKeysUnit;

class TDataStore
{
public:
    enum class TMode
    {
        Read,  // the file is read and never changed; no lock is taken
        Write, // the writer lock first, then the file, which must be writable
    };

    TDataStore();
    // Frees the keyword store and the database (an export worker reading keeps the
    // connection until it is done), then releases the lock.
    ~TDataStore();
    TDataStore(const TDataStore &) = delete;
    TDataStore &operator=(const TDataStore &) = delete;

    // Opens Data/Data.dll and loads the keywords. Throws TSQLiteError
    // naming the file and the cause: locked by another Qarvelo program (with its process) or
    // another program, a read-only folder or file, not a Qarvelo database, a system error.
    void Open(TMode mode);
    // The window's start: as the writer when it can be; otherwise (another Qarvelo program
    // writes, or the file is read-only) for reading, with the reason in ReadOnlyWhy(): the
    // file is then opened read-only (an interrupted write is rolled back first, under
    // SQLite's locks). Throws only what keeps it from reading.
    void OpenWriterOrReader();
    // For the window's store opened to read because another program wrote: takes the writer
    // lock now and opens the file again to write (Keys() and Data() stay the same objects).
    // Nothing to do for the writer. Throws as Open(Write) does (a read-only file stays
    // read-only until the program starts again); the store stays readable.
    void BecomeWriter();

    // Puts backup n (1: the newest of Backups::List()) in the database's place, under the
    // writer lock (refused while the window or a run holds it); the store must not be open.
    // The file there before (and its journal) is kept aside, renamed with the time, never
    // overwritten. The backup is checked first. Returns where the old file was kept (empty
    // when there was none). Throws TSQLiteError: locked, no such backup, a damaged backup,
    // a failed copy (the old file is then back in its place).
    QString Restore(int n);
    // For a store open to read: whether it reads whole (Schema::CheckSound without the
    // observations). Empty when it does, else the cause ("damaged (...)").
    QString Damage() const;
    // The window's start found the file damaged (so opened it to read): the cause.
    QString DamageWhy() const { return m_damageWhy; }

    bool IsWriter() const { return m_lock != nullptr && !m_readOnlyFile; }
    QString ReadOnlyWhy() const { return m_readOnlyWhy; } // the error that made it a reader
    // Set when taking the writer lock took over a stale lock file (also written to the log).
    QString LockNote() const { return m_lockNote; }
    TKeysUnit *Keys() const { return m_keys.get(); }
    TDataManager *Data() const { return m_data.get(); }
    const std::shared_ptr<TDataManager> &SharedData() const { return m_data; }
    // The database file, native separators.
    static QString FileName();

private:
    void TakeLock(); // throws
    void OpenFile(bool write);
    static void NoteMigration(const TDataManager &data);
    void Close();

    std::unique_ptr<TWriterLock> m_lock;
    QString m_lockNote;
    std::shared_ptr<TDataManager> m_data;
    std::unique_ptr<TKeysUnit> m_keys;
    QString m_readOnlyWhy;
    QString m_damageWhy;
    bool m_readOnlyFile = false; // opened read-only: SQLite would refuse every write
};
