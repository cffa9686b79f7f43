/*
 * Opens, closes and restores the database of a data folder and decides whether this process may
 * write to it. A writer takes the lock file first and opens the database second; a reader goes
 * straight to the file. The connection is shared with the keyword store built on it, and the lock
 * pointer together with the read-only flag decides who counts as a writer. Failures travel as
 * TSQLiteError, and the window's start turns some of them into a read-only opening with the reason
 * kept. Restoring works on a closed store and swaps files by renaming.
 */
#include "datastore.h"

#include "backups.h"
#include "datamanager.h"
#include "datapath.h"
#include "global.h"
#include "keysunit.h"
#include "schema.h"
#include "writerlock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>
#include <cstdio>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QString LockPath()
{
    return GetDataPath() + u"Data/"_s + DatabaseFileName + u".lock"_s;
}

// The lock records the program file of the process that took it: qarvelo-cli, or the window.
QString Holder(const TWriterLock &lock)
{
    const QString who = lock.OwnerProgram().startsWith(u"qarvelo-cli"_s)
                            ? u"another qarvelo-cli run"_s
                            : u"the qarvelo window program"_s;
    return u"locked by %1 (process %2)"_s.arg(who).arg(lock.OwnerPid());
}

} // namespace

TDataStore::TDataStore() = default;

TDataStore::~TDataStore()
{
    // The connection is let go before the lock, so the next writer does not get the lock while
    // this store still holds the file open.
    Close();
    m_lock.reset();
}

QString TDataStore::FileName()
{
    return DatabasePath();
}

void TDataStore::Close()
{
    // An export worker may still be reading: it shares the connection, which closes when it
    // is done.
    m_keys.reset();
    m_data.reset();
}

void TDataStore::TakeLock()
{
    // A lock already held is kept along with its note, so Restore and the open calls can ask for
    // it freely.
    if (m_lock)
        return;
    m_lockNote.clear();
    const QString folder = GetDataPath() + u"Data"_s;
    MakeDataFolder(folder);
    auto lock = std::make_unique<TWriterLock>(LockPath());
    switch (lock->TryLock()) {
    case TWriterLock::TResult::Taken:
        m_lockNote = lock->Note();
        m_lock = std::move(lock);
        if (!m_lockNote.isEmpty()) {
            try {
                WriteLog(m_lockNote);
            } catch (const std::exception &) {
                // The note is also the caller's to show; a log that fails stops nothing.
            }
        }
        return;
    case TWriterLock::TResult::Held:
        // The lock object that failed to take the file still tells who holds it. It dies with this
        // throw, and m_lock stays empty.
        throw TSQLiteError(Holder(*lock), QString(), SQLITE_BUSY, FileName());
    case TWriterLock::TResult::Failed:
        break;
    }
    // The system's error number picks the SQLite code, so callers can tell a full disk, a folder
    // without write permission and other failures apart by code().
    const int err = lock->ErrorNumber();
    const QString dir = QDir::toNativeSeparators(folder);
    if (err == ENOSPC || err == EDQUOT)
        throw TSQLiteError(u"%1 (the lock file in %2 cannot be written)"_s.arg(lock->Error(), dir),
                           QString(), SQLITE_FULL, FileName());
    if (err == EACCES || err == EPERM || err == EROFS)
        throw TSQLiteError(u"read-only (the data folder %1: %2)"_s.arg(dir, lock->Error()),
                           QString(), SQLITE_READONLY, FileName());
    // A pipe or folder under the lock's name, or a system error taking it.
    throw TSQLiteError(lock->Error(), QString(), err == 0 ? SQLITE_CANTOPEN : SQLITE_IOERR,
                       FileName());
}

void TDataStore::OpenFile(bool write)
{
    // The old connection goes first, so when opening fails the store is left closed, not on its
    // former file.
    Close();
    auto data = std::make_shared<TDataManager>(DatabaseFileName, write ? TDataManager::TOpen::Write
                                                                       : TDataManager::TOpen::Read);
    NoteMigration(*data);
    m_keys = std::make_unique<TKeysUnit>(data);
    // Set only after the keyword store was built: if that throws, both members stay empty.
    m_data = std::move(data);
}

void TDataStore::NoteMigration(const TDataManager &data)
{
    // The store goes on without what a writer's open adds to an older file (datamanager.h);
    // the log says why it was not made.
    if (data.MigrationError().isEmpty())
        return;
    try {
        WriteLog(u"older file not brought up to date yet: "_s + data.MigrationError());
    } catch (const std::exception &) {
        // A log that fails stops nothing.
    }
}

void TDataStore::Open(TMode mode)
{
    m_readOnlyWhy.clear();
    if (mode == TMode::Read) {
        m_lock.reset();
        OpenFile(false);
        return;
    }
    TakeLock();
    try {
        OpenFile(true);
    } catch (...) {
        // Without an open file the lock would only keep other programs out.
        m_lock.reset();
        throw;
    }
}

void TDataStore::OpenWriterOrReader()
{
    m_readOnlyWhy.clear();
    m_damageWhy.clear();
    try {
        TakeLock();
    } catch (const TSQLiteError &e) {
        // Another Qarvelo program writes, or a read-only folder: read, never write, until
        // BecomeWriter takes the lock.
        m_readOnlyWhy = e.message();
        OpenFile(false);
        return;
    }
    try {
        OpenFile(true);
    } catch (const TSQLiteError &e) {
        const bool damaged = Schema::IsDamage(e.code());
        // The low byte is the primary code of an extended SQLite code: SQLITE_READONLY_ROLLBACK is
        // 776, and 776 & 0xff gives 8, SQLITE_READONLY.
        if ((e.code() & 0xff) != SQLITE_READONLY && !damaged)
            throw;
        // A damaged file is read, never written, until a backup is restored.
        m_lock.reset();
        m_readOnlyWhy = e.message();
        if (damaged)
            m_damageWhy = e.message();
        // Nothing in this class clears the flag, so BecomeWriter refuses for the rest of this
        // object's life.
        m_readOnlyFile = true;
        OpenFile(false);
    }
}

QString TDataStore::Damage() const
{
    // A closed store gives the empty text too, so empty means sound only while a file is open.
    if (!m_data)
        return QString();
    try {
        Schema::CheckSound(*m_data, false);
    } catch (const TSQLiteError &e) {
        if (!Schema::IsDamage(e.code()))
            throw;
        // Gives every cause the same form: a message "x" becomes "damaged (x)", and one that
        // already starts with the word stays as it is.
        return e.message().startsWith(u"damaged"_s) ? e.message()
                                                    : u"damaged (%1)"_s.arg(e.message());
    }
    return QString();
}

QString TDataStore::Restore(int n)
{
    Close();
    const QList<Backups::TBackup> all = Backups::List();
    if (all.isEmpty())
        throw TSQLiteError(u"no backup is kept in %1"_s.arg(Backups::Folder()), QString(),
                           SQLITE_CANTOPEN, FileName());
    if (n < 1 || n > all.size())
        throw TSQLiteError(
            u"there is no backup %1 (%2 kept; see restore --list)"_s.arg(n).arg(all.size()),
            QString(), SQLITE_CANTOPEN, FileName());
    const Backups::TBackup &b = all.at(n - 1);
    // Checked before the lock is taken or a file is moved, so a bad backup leaves everything as it
    // was.
    Backups::CheckFile(b.path);
    const bool hadLock = m_lock != nullptr;
    TakeLock();
    // Every way out, a throw included, gives back a lock taken here; one held before the call
    // stays held.
    const auto release = qScopeGuard([&] {
        if (!hadLock)
            m_lock.reset();
    });
    const QString db = GetDataPath() + u"Data/"_s + DatabaseFileName;
    const QByteArray dbName = QFile::encodeName(db);
    const QString stamp = QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss"_s);
    QString kept;
    // exists() follows links and is false for a dangling one, which still occupies the name, hence
    // the second test.
    if (QFileInfo::exists(db) || QFileInfo(db).isSymLink()) {
        kept = db + u".before-restore-"_s + stamp;
        // With stamp S the names tried are "before-restore-S", "before-restore-S-2",
        // "before-restore-S-3". A leftover journal also rules a name out, as it would be taken for
        // the kept file's own.
        for (int i = 2; QFileInfo::exists(kept) || QFileInfo::exists(kept + u"-journal"_s); ++i)
            kept = db + u".before-restore-%1-%2"_s.arg(stamp).arg(i);
        // link, then unlink: the old file is never overwritten, whatever took the name.
        if (::link(dbName.constData(), QFile::encodeName(kept).constData()) != 0 ||
            ::unlink(dbName.constData()) != 0)
            throw TSQLiteError(u"the file cannot be moved aside: %1"_s.arg(qt_error_string(errno)),
                               QString(), SQLITE_IOERR, FileName());
        // Its journal goes with it: left here, it would be rolled back into the backup.
        const QString journal = db + u"-journal"_s;
        if (QFileInfo::exists(journal))
            ::rename(QFile::encodeName(journal).constData(),
                     QFile::encodeName(kept + u"-journal"_s).constData());
    }
    // The copy is made in the database's folder, so the final rename stays within one file system.
    // A leftover part goes first because QFile::copy does not overwrite.
    const QString part = db + u".restore-part"_s;
    QFile::remove(part);
    // Always throws, so no step after a call to it runs. The journal moves back only once its
    // database has.
    const auto putBack = [&](const QString &why) {
        QFile::remove(part);
        if (!kept.isEmpty() &&
            ::rename(QFile::encodeName(kept).constData(), dbName.constData()) == 0 &&
            QFileInfo::exists(kept + u"-journal"_s))
            ::rename(QFile::encodeName(kept + u"-journal"_s).constData(),
                     QFile::encodeName(db + u"-journal"_s).constData());
        throw TSQLiteError(why, QString(), SQLITE_IOERR, FileName());
    };
    if (!QFile::copy(b.path, part))
        putBack(u"the backup %1 cannot be copied"_s.arg(b.path));
    {
        QFile f(part);
        // The copy must be on disk before it gets the database's name, or a power failure could
        // leave that name on incomplete content.
        if (!f.open(QIODevice::ReadWrite) || ::fsync(f.handle()) != 0)
            putBack(u"the backup's copy cannot be written: %1"_s.arg(f.errorString()));
    }
    // The name changes over in one step, so no one opens a half-copied database. The error text is
    // made before putBack's own file calls can change errno.
    if (::rename(QFile::encodeName(part).constData(), dbName.constData()) != 0)
        putBack(qt_error_string(errno));
    return kept.isEmpty() ? QString() : QDir::toNativeSeparators(kept);
}

void TDataStore::BecomeWriter()
{
    if (IsWriter())
        return;
    if (m_readOnlyFile)
        throw TSQLiteError(m_readOnlyWhy, QString(), SQLITE_READONLY, FileName());
    TakeLock();
    try {
        // Needs an open store. The connection object is reopened in place, so the keyword store
        // and other holders of the pointer stay valid.
        m_data->ReopenToWrite();
    } catch (...) {
        m_lock.reset();
        throw;
    }
    NoteMigration(*m_data);
    m_readOnlyWhy.clear();
}
