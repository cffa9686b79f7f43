#include "datastore.h"

#include "datamanager.h"
#include "datapath.h"
#include "global.h"
#include "keysunit.h"
#include "writerlock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>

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
        throw TSQLiteError(Holder(*lock), QString(), SQLITE_BUSY, FileName());
    case TWriterLock::TResult::Failed:
        break;
    }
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
    Close();
    auto data = std::make_shared<TDataManager>(DatabaseFileName, write ? TDataManager::TOpen::Write
                                                                       : TDataManager::TOpen::Read);
    NoteMigration(*data);
    m_keys = std::make_unique<TKeysUnit>(data);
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
        m_lock.reset();
        throw;
    }
}

void TDataStore::OpenWriterOrReader()
{
    m_readOnlyWhy.clear();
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
        if ((e.code() & 0xff) != SQLITE_READONLY)
            throw;
        m_lock.reset();
        m_readOnlyWhy = e.message();
        m_readOnlyFile = true;
        OpenFile(false);
    }
}

void TDataStore::BecomeWriter()
{
    if (IsWriter())
        return;
    if (m_readOnlyFile)
        throw TSQLiteError(m_readOnlyWhy, QString(), SQLITE_READONLY, FileName());
    TakeLock();
    try {
        m_data->ReopenToWrite();
    } catch (...) {
        m_lock.reset();
        throw;
    }
    NoteMigration(*m_data);
    m_readOnlyWhy.clear();
}
