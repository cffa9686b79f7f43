#include "clicommon.h"

#include "cliprogress.h"
#include "datamanager.h"
#include "datapath.h"
#include "global.h"
#include "keysunit.h"
#include "singleinstance.h"

#include <QDir>
#include <QMutexLocker>

#include <sqlite3.h>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace Cli {

namespace {

bool IsLockCode(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

void Exec(const QString &sql)
{
    objDataManager->ReSet();
    objDataManager->SqlCmd = sql;
    objDataManager->GetTable();
}

} // namespace

void Err(const QString &text)
{
    if (TCollectProgress *progress = TCollectProgress::Drawing()) {
        progress->WriteLine(text);
        return;
    }
    std::fputs((text + u'\n').toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

void Out(const QString &text)
{
    std::fputs((text + u'\n').toLocal8Bit().constData(), stdout);
}

int UsageError(const QString &why)
{
    Err(u"qarvelo-cli: "_s + why);
    Err(u"Run \"qarvelo-cli --help\" for the commands."_s);
    return ExitUsage;
}

int Locked(const QString &cause)
{
    Err(u"qarvelo-cli: the database %1 is locked by %2. The store does not wait for a lock; "
        "nothing was changed. Run again when it is free."_s.arg(DatabasePath(), cause));
    return ExitFailed;
}

int StoreError(const TSQLiteError &e)
{
    if (IsLockCode(e.code()))
        return Locked(u"another program (%1)"_s.arg(e.message()));
    Err(u"qarvelo-cli: "_s + e.message());
    return ExitFailed;
}

int UnknownKeyword(const QString &key)
{
    Err(u"qarvelo-cli: no keyword \"%1\" is stored (see \"qarvelo-cli list\")."_s.arg(key));
    return ExitFailed;
}

TStoreSession::TStoreSession() = default;

TStoreSession::~TStoreSession()
{
    keys.reset();
    delete objDataManager;
    objDataManager = nullptr;
}

bool TStoreSession::Open()
{
    try {
        objDataManager = new TDataManager(DatabaseFileName);
        keys = std::make_unique<TKeysUnit>();
        return true;
    } catch (const TSQLiteError &e) {
        m_error = StoreError(e);
    }
    return false;
}

TKeyInfo *TStoreSession::Find(const QString &key) const
{
    for (TKeyInfo *k : std::as_const(keys->SLKeys))
        if (k->KeyName == key)
            return k;
    return keys->GetKey(key);
}

int TStoreSession::Write(const std::function<void()> &change)
{
    QMutexLocker lock(&StoreLock);
    try {
        Exec(u"begin immediate"_s);
    } catch (const TSQLiteError &e) {
        return StoreError(e);
    }
    try {
        change();
        Exec(u"commit"_s);
        return ExitOk;
    } catch (const TSQLiteError &e) {
        objDataManager->ExecSql(u"rollback"_s);
        return StoreError(e);
    }
}

QHash<qint32, qint64> TStoreSession::RecordCounts()
{
    QMutexLocker lock(&StoreLock);
    QHash<qint32, qint64> counts;
    objDataManager->ReSet();
    objDataManager->SqlCmd = u"select TID, count(*) from tbl_infos group by TID"_s;
    for (auto t = objDataManager->GetTable(); !t->Eof(); t->Next())
        counts.insert(qint32(t->FieldAsInteger(0)), t->FieldAsInteger(1));
    return counts;
}

void TStoreSession::Row(qint32 id, qint64 &records, qint64 &page)
{
    records = RecordCounts().value(id);
    QMutexLocker lock(&StoreLock);
    objDataManager->ReSet();
    objDataManager->SqlCmd = u"select SearchPage from tbl_keys where ID=?"_s;
    objDataManager->SqlParams = {id};
    auto t = objDataManager->GetTable();
    page = t->Eof() ? 0 : t->FieldAsInteger(0);
}

TWriterGuard::TWriterGuard() : m_lock(GetDataPath() + u"Data/qarvelo-cli.lock"_s)
{
    m_lock.setStaleLockTime(0); // only a dead owner makes the lock stale
}

int TWriterGuard::Acquire()
{
    if (TSingleInstance::Answers())
        return Locked(u"the running qarvelo window program of this data folder (quit it "
                      "from its tray menu, \"退出\")"_s);
    QDir().mkpath(GetDataPath() + u"Data"_s);
    if (!m_lock.tryLock(0)) {
        qint64 pid = 0;
        QString host, app;
        m_lock.getLockInfo(&pid, &host, &app);
        return Locked(u"another qarvelo-cli run (process %1)"_s.arg(pid));
    }
    return ExitOk;
}

} // namespace Cli
