// The writer lock of a data folder against what a crash, a full disk or a stray file leaves
// under its name: a lock file nobody holds keeps no writer out, nothing at the name makes a
// start wait, and a start that fails leaves no lock file. Real files in a temporary program
// folder; the full disk is a small tmpfs (root only).
#include "datamanager.h"
#include "datastore.h"
#include "exportfaults.h"
#include "followstore.h"
#include "keysunit.h"
#include "lockfaults.h"
#include "rawdb.h"
#include "schedulestore.h"
#include "schema.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

class TstDataStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void staleLockIsTakenOver_data();
    void staleLockIsTakenOver();
    void liveOwnerKeepsTheLock();
    void strayFileAtTheLockIsRefused_data();
    void strayFileAtTheLockIsRefused();
    void fullDiskLeavesNothingBehind();
    void readerThatBecomesTheWriterGetsTheAddedTables();

private:
    QString DataDir() const { return m_app->path() + u"Data"_s; }
    QString LockPath() const { return DataDir() + u"/Data.dll.lock"_s; }

    std::unique_ptr<TempAppDir> m_app;
};

void TstDataStore::init()
{
    m_app = std::make_unique<TempAppDir>();
    QVERIFY(m_app->isValid());
    QVERIFY(QDir().mkpath(DataDir()));
}

void TstDataStore::cleanup()
{
    m_app.reset();
}

void TstDataStore::staleLockIsTakenOver_data()
{
    QTest::addColumn<QByteArray>("content"); // "PID" stands for a process that has ended
    QTest::addColumn<QString>("note");
    QTest::addRow("empty (a start that failed)") << QByteArray() << u"was empty"_s;
    QTest::addRow("not a lock record") << QByteArray("\x01\xff garbage") << u"no lock record"_s;
    QTest::addRow("owner has ended") << LockRecord("PID") << u"which has ended"_s;
}

void TstDataStore::staleLockIsTakenOver()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, note);
    const qint64 ended = EndedProcess();
    QVERIFY(ended > 0);
    content.replace("PID", QByteArray::number(ended));
    QVERIFY(WriteFile(LockPath(), content));

    {
        TDataStore store;
        store.Open(TDataStore::TMode::Write);
        QVERIFY(store.IsWriter());
        QVERIFY2(store.LockNote().contains(note), qPrintable(store.LockNote()));
        QVERIFY2(store.LockNote().contains(LockPath()), qPrintable(store.LockNote()));
        // The file now names this process, and a second writer is kept out by it.
        QFile f(LockPath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readLine().trimmed(), QByteArray::number(QCoreApplication::applicationPid()));
        TDataStore second;
        try {
            second.Open(TDataStore::TMode::Write);
            QFAIL("a second writer got the lock");
        } catch (const TSQLiteError &e) {
            QVERIFY(e.IsLock());
            QVERIFY2(
                e.message().contains(u"(process %1)"_s.arg(QCoreApplication::applicationPid())),
                qPrintable(e.message()));
        }
    }
    // Let go: nothing is left beside the database.
    QCOMPARE(QDir(DataDir()).entryList(QDir::Files | QDir::System | QDir::Hidden),
             QStringList{u"Data.dll"_s});
}

// A lock as QLockFile takes it (the way earlier builds did) is held while its owner lives.
void TstDataStore::liveOwnerKeepsTheLock()
{
    QLockFile owner(LockPath());
    QVERIFY(owner.tryLock(0));
    TDataStore store;
    try {
        store.Open(TDataStore::TMode::Write);
        QFAIL("took a lock its owner holds");
    } catch (const TSQLiteError &e) {
        QVERIFY(e.IsLock());
        QVERIFY2(e.message().contains(u"(process %1)"_s.arg(QCoreApplication::applicationPid())),
                 qPrintable(e.message()));
    }
    QVERIFY(QFile::exists(LockPath()));
    owner.unlock();
    store.Open(TDataStore::TMode::Write);
    QVERIFY(store.IsWriter());
    QVERIFY(store.LockNote().isEmpty());
}

void TstDataStore::strayFileAtTheLockIsRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("said");
    QTest::addRow("pipe") << u"fifo"_s << u"is a pipe"_s;
    QTest::addRow("folder") << u"folder"_s << u"is a folder"_s;
    QTest::addRow("link to a pipe") << u"link"_s << u"is a symbolic link"_s;
}

void TstDataStore::strayFileAtTheLockIsRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, said);
    QTemporaryDir elsewhere;
    QString fifo;
    if (kind == u"folder"_s) {
        QVERIFY(QDir().mkdir(LockPath()));
    } else {
        fifo = kind == u"fifo"_s ? LockPath() : elsewhere.filePath(u"pipe"_s);
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        if (kind == u"link"_s)
            QVERIFY(QFile::link(fifo, LockPath()));
    }

    // A hang fails on the test's own time-out.
    TDataStore cli;
    try {
        cli.Open(TDataStore::TMode::Write);
        QFAIL("a writer started with a stray file at the lock");
    } catch (const TSQLiteError &e) {
        QVERIFY(!e.IsLock());
        QVERIFY2(e.message().contains(said), qPrintable(e.message()));
        QVERIFY2(e.message().contains(LockPath()), qPrintable(e.message()));
    }
    // The window reads instead, and says why.
    TDataStore window;
    window.OpenWriterOrReader();
    QVERIFY(!window.IsWriter());
    QVERIFY(window.Keys() != nullptr);
    QVERIFY2(window.ReadOnlyWhy().contains(said), qPrintable(window.ReadOnlyWhy()));

    if (!fifo.isEmpty()) {
        // Nobody ever opened the pipe to read it.
        const QString reader = PipeReaderFound(fifo);
        QVERIFY2(reader.isEmpty(), qPrintable(reader));
    }
    // What was there stays.
    QFileInfo fi(LockPath());
    QVERIFY(kind == u"folder"_s ? fi.isDir() : kind == u"link"_s ? fi.isSymLink() : !fi.isFile());
}

// A full disk at the first start: the lock file and the database cannot be made, the error
// says so (not "read-only"), and nothing half made is left for the next start to stumble on.
// An older build's file, opened to read while that build held the lock, then written once
// the lock is free: the writer's open adds the schedules' and followed shops' tables and keys
// the records the older build stored.
void TstDataStore::readerThatBecomesTheWriterGetsTheAddedTables()
{
    {
        RawDb old(DataDir() + u"/Data.dll"_s);
        QCOMPARE(old.exec("CREATE TABLE tbl_keys (ID INTEGER PRIMARY KEY, KeyName TEXT, datacount "
                          "INTEGER, SearchPage INTEGER, bHzc INTEGER)"),
                 SQLITE_DONE);
        QCOMPARE(old.exec(Schema::RecordTableSql().toUtf8().constData()), SQLITE_DONE);
        QCOMPARE(old.exec("insert into tbl_keys (KeyName, datacount, SearchPage, bHzc) values "
                          "('k', 1, 2, 0)"),
                 SQLITE_DONE);
        QCOMPARE(old.exec("insert into tbl_infos (TID, title, shopUrl) values "
                          "(1, 'shop', '//shop1.taobao.com')"),
                 SQLITE_DONE);
    }
    QLockFile older(LockPath());
    QVERIFY(older.tryLock(0));
    TDataStore store;
    store.OpenWriterOrReader();
    QVERIFY(!store.IsWriter());
    QVERIFY(TScheduleStore::All(*store.Data()).isEmpty());
    QVERIFY(!TFollowStore::HaveTables(*store.Data()));
    older.unlock();

    store.BecomeWriter();
    QVERIFY(store.IsWriter());
    QVERIFY2(store.Data()->MigrationError().isEmpty(), qPrintable(store.Data()->MigrationError()));
    TScheduleStore::Set(*store.Data(), 1, *Schedule::ParseRule(u"daily 09:00"_s),
                        QDateTime::currentDateTime());
    QCOMPARE(TScheduleStore::Of(*store.Data(), 1).TID, 1);
    const TFollowStore::TFollowResult followed = TFollowStore::Follow(*store.Data(), 1, u"shop"_s);
    QCOMPARE(followed.status, TFollowStore::TFollowResult::Done);
    QCOMPARE(followed.shop.key, u"shop1.taobao.com"_s);
    QCOMPARE(TFollowStore::Followed(*store.Data()).size(), 1);
    // The older build's tables are as it wrote them.
    QCOMPARE(RawDb(DataDir() + u"/Data.dll"_s)
                 .scalar("select sql from sqlite_master where name = 'tbl_keys'"),
             QByteArray("CREATE TABLE tbl_keys (ID INTEGER PRIMARY KEY, KeyName TEXT, datacount "
                        "INTEGER, SearchPage INTEGER, bHzc INTEGER)"));
}

void TstDataStore::fullDiskLeavesNothingBehind()
{
    TmpfsMount mount(DataDir(), u"1m"_s);
    if (!mount.ok())
        QSKIP(qPrintable(mount.error()));
    QVERIFY(FillUp(DataDir() + u"/filler"_s));

    for (const auto mode : {TDataStore::TMode::Write, TDataStore::TMode::Read}) {
        TDataStore store;
        try {
            store.Open(mode);
            QFAIL("opened on a full disk");
        } catch (const TSQLiteError &e) {
            QVERIFY2(e.message().contains(u"No space left on device"_s), qPrintable(e.message()));
            QVERIFY2(!e.message().contains(u"read-only"_s), qPrintable(e.message()));
        }
        QCOMPARE(QDir(DataDir()).entryList(QDir::Files | QDir::System | QDir::Hidden),
                 QStringList{u"filler"_s});
    }
    // Room again: the next start is an ordinary first start.
    QVERIFY(QFile::remove(DataDir() + u"/filler"_s));
    TDataStore store;
    store.Open(TDataStore::TMode::Write);
    QVERIFY(store.IsWriter());
    QVERIFY(store.LockNote().isEmpty());
}

QTEST_GUILESS_MAIN(TstDataStore)
#include "tst_datastore.moc"
