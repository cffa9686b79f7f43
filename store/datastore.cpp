#include "datastore.h"

#include "datamanager.h"
#include "datapath.h"
#include "keysunit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QMutexLocker>

using namespace Qt::StringLiterals;

namespace {

QString LockPath()
{
    return GetDataPath() + u"Data/"_s + DatabaseFileName + u".lock"_s;
}

// The lock records the program file of the process that took it: qarvelo-cli, or the window.
QString Holder(const QLockFile &lock)
{
    qint64 pid = 0;
    QString host, app;
    lock.getLockInfo(&pid, &host, &app);
    const QString who = app.startsWith(u"qarvelo-cli"_s) ? u"another qarvelo-cli run"_s
                                                         : u"the qarvelo window program"_s;
    return u"locked by %1 (process %2)"_s.arg(who).arg(pid);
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
    // An export worker may be querying: it holds StoreLock for its query and finds no
    // database afterwards.
    QMutexLocker lock(&StoreLock);
    m_keys.reset();
    if (objDataManager == m_data.get())
        objDataManager = nullptr;
    m_data.reset();
}

void TDataStore::TakeLock()
{
    if (m_lock)
        return;
    QDir().mkpath(GetDataPath() + u"Data"_s);
    auto lock = std::make_unique<QLockFile>(LockPath());
    lock->setStaleLockTime(0); // only a dead owner makes the lock stale
    if (lock->tryLock(0)) {
        m_lock = std::move(lock);
        return;
    }
    if (lock->error() == QLockFile::LockFailedError)
        throw TSQLiteError(Holder(*lock), QString(), SQLITE_BUSY, FileName());
    // The folder refuses the lock file: say what the system said about writing there.
    QFile probe(LockPath());
    const QString why = probe.open(QIODevice::WriteOnly | QIODevice::Append)
                            ? u"cannot be written"_s
                            : probe.errorString();
    throw TSQLiteError(u"read-only (the data folder %1: %2)"_s.arg(
                           QDir::toNativeSeparators(GetDataPath() + u"Data"_s), why),
                       QString(), SQLITE_READONLY, FileName());
}

void TDataStore::OpenFile(bool write)
{
    Close();
    auto data = std::make_unique<TDataManager>(DatabaseFileName, write ? TDataManager::TOpen::Write
                                                                       : TDataManager::TOpen::Read);
    QMutexLocker lock(&StoreLock);
    objDataManager = data.get();
    try {
        m_keys = std::make_unique<TKeysUnit>();
    } catch (...) {
        objDataManager = nullptr;
        throw;
    }
    m_data = std::move(data);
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
        m_readOnlyWhy = e.message(); // another Qarvelo program writes, or a read-only folder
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
    m_readOnlyWhy.clear();
}
