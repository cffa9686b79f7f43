// qarvelo-cli when the database cannot take what it collects: a full disk, a file or folder
// the user may not write, another program's lock. Real faults on a real file, the built
// program against the site simulator. Whatever the fault, the run stops before its next
// request to the site and says why, the counter matches the rows, the file stays sound, and
// once the fault is gone the next run ends with every shop the site lists.
// Also what a start finds left behind: a stale or stray lock file, a journal of a write cut
// off, a disk full before the database was ever made.
#include "clirun.h"
#include "exportfaults.h"
#include "lockfaults.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QUrlQuery>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace CliRun;

namespace {

const QString kKey = u"锁定"_s; // 79 shops: four result pages

bool IsRoot()
{
    return ::geteuid() == 0;
}

// A second program holding the database: "hold" takes an exclusive lock once the simulator
// has served the search page at offset `after` and keeps it until killed; "pulse" takes it
// for 10 ms in every 50 ms.
// skip: lines already in the log, requests of earlier runs that must not count.
QStringList LockerArgs(const QString &mode, const QString &db, const QString &log, int after,
                       int skip)
{
    static const char *const script = R"(
import json, os, sqlite3, sys, time
mode, db, log, after, skip = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
con = sqlite3.connect(db, timeout=30, isolation_level=None)
if mode == "hold":
    want = "s=%d" % after
    while True:
        if os.path.exists(log):
            with open(log, encoding="utf-8") as f:
                lines = [l for i, l in enumerate(f) if i >= skip and l.strip()]
                if any(json.loads(l).get("path") == "/search" and
                       want in json.loads(l).get("query", "").split("&") for l in lines):
                    break
        time.sleep(0.005)
    con.execute("BEGIN EXCLUSIVE")
    print("locked", flush=True)
    while True:
        time.sleep(1)
while True:
    con.execute("BEGIN EXCLUSIVE")
    time.sleep(0.010)
    con.execute("COMMIT")
    time.sleep(0.040)
)";
    return {u"-c"_s,
            QString::fromUtf8(script),
            mode,
            db,
            log,
            QString::number(after),
            QString::number(skip)};
}

struct Check
{
    qint64 counter = 0;
    qint64 rows = 0;
    qint64 page = 0;
    QByteArray integrity;
};

// No such keyword: nothing stored, page 0.
Check Inspect(const QString &db, const QString &key)
{
    const KeyRow k = Db(db).Key(key);
    Check c;
    if (k.id == 0)
        return c;
    c.counter = k.counter;
    c.page = k.page;
    c.rows = k.records;
    c.integrity = RawDb(db).scalar("pragma integrity_check");
    return c;
}

// The offsets of the result pages the simulator served, in order, and how many requests
// it logged in all.
QList<int> SearchOffsets(const SiteSim &sim, int *all = nullptr)
{
    QList<int> offsets;
    const QList<QJsonObject> reqs = sim.requests();
    if (all)
        *all = int(reqs.size());
    for (const QJsonObject &r : reqs) {
        if (r.value(u"path"_s).toString() != u"/search"_s)
            continue;
        const QUrlQuery q(r.value(u"query"_s).toString());
        offsets << q.queryItemValue(u"s"_s).toInt();
    }
    return offsets;
}

QString AsNobody()
{
    return u"setpriv"_s;
}

QStringList NobodyArgs(const QStringList &args)
{
    return QStringList{u"--reuid=nobody"_s, u"--regid=nogroup"_s, u"--clear-groups"_s, CliPath()} +
           args;
}

// A writer killed in the middle of a large change leaves its journal hot: its change deletes
// every record and adds a table big enough that pages reach the file before the kill.
bool CrashMidWrite(const QString &db)
{
    static const char *const script = R"py(
import os, sqlite3, sys
con = sqlite3.connect(sys.argv[1], isolation_level=None)
con.execute("pragma cache_size=2")
con.execute("begin")
con.execute("delete from tbl_infos")
con.execute("create table pad (b blob)")
con.execute("insert into pad select randomblob(4000) from (with recursive c(i) as "
            "(select 1 union all select i + 1 from c where i < 500) select i from c)")
os.kill(os.getpid(), 9)
)py";
    QProcess py;
    py.start(u"python3"_s, {u"-c"_s, QString::fromUtf8(script), db});
    return py.waitForFinished(60000) && py.exitStatus() == QProcess::CrashExit;
}

qint64 JournalSize(const QString &db)
{
    return QFileInfo(db + u"-journal"_s).size();
}

} // namespace

class TstStoreFaults : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void collectStopsAtAWriteFault_data();
    void collectStopsAtAWriteFault();
    void clearAndDeleteSayWhatTheDatabaseDid_data();
    void clearAndDeleteSayWhatTheDatabaseDid();
    void readingCommandsLeaveAForeignFileAlone();
    void lockFileLeftBehind_data();
    void lockFileLeftBehind();
    void readersAfterAnInterruptedWrite_data();
    void readersAfterAnInterruptedWrite();
    void fullDiskAtFirstOpen_data();
    void fullDiskAtFirstOpen();

private:
    QString DbPath() const { return m_app->path() + u"Data/Data.dll"_s; }
    QString DataDir() const { return m_app->path() + u"Data"_s; }
    // The program folder readable by an unprivileged user, the data folder writable by it.
    void OpenUpForNobody(bool dataFolderWritable);

    SiteSim m_sim;
    std::unique_ptr<TempAppDir> m_app;
    std::unique_ptr<TmpfsMount> m_mount;
    std::unique_ptr<QProcess> m_locker;
};

void TstStoreFaults::initTestCase()
{
    QVERIFY2(m_sim.start(), qPrintable(m_sim.error()));
    m_sim.applySettings();
}

void TstStoreFaults::init()
{
    m_app = std::make_unique<TempAppDir>();
    QVERIFY(m_app->isValid());
    QVERIFY(QDir().mkpath(DataDir()));
}

void TstStoreFaults::cleanup()
{
    if (m_locker) {
        m_locker->kill();
        m_locker->waitForFinished();
        m_locker.reset();
    }
    m_mount.reset();
    m_app.reset();
}

void TstStoreFaults::OpenUpForNobody(bool dataFolderWritable)
{
    // The program folder stays the data folder only while its user may write it.
    const QFileDevice::Permissions rx = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                        QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                        QFileDevice::ExeOther;
    const QFileDevice::Permissions rwx = rx | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    QVERIFY(QFile::setPermissions(m_app->path(), rwx));
    QVERIFY(QFile::setPermissions(DataDir(), dataFolderWritable ? rwx : rx));
}

void TstStoreFaults::collectStopsAtAWriteFault_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("cause");
    QTest::addRow("full disk") << u"full"_s << 1 << u"No space left on device"_s;
    QTest::addRow("file the user cannot write") << u"readonly-file"_s << 1 << u"read-only"_s;
    QTest::addRow("folder the user cannot write") << u"readonly-folder"_s << 1 << u"read-only"_s;
    QTest::addRow("lock past the busy wait") << u"hold"_s << 1 << u"locked by another program"_s;
    QTest::addRow("lock 10 ms in every 50 ms") << u"pulse"_s << 0 << QString();
}

void TstStoreFaults::collectStopsAtAWriteFault()
{
    QFETCH(QString, fault);
    QFETCH(int, exitCode);
    QFETCH(QString, cause);
    const bool nobody = fault.startsWith(u"readonly"_s);
    if ((fault == u"full"_s || nobody) && !IsRoot())
        QSKIP("mounting a small file system and running as another user need root");

    QString program;
    QStringList args{u"collect"_s, kKey};
    if (fault == u"full"_s) {
        // Room for the empty database (with the schedules', followed shops' and alerts'
        // tables) and a page or two of records, not for four pages.
        m_mount = std::make_unique<TmpfsMount>(DataDir(), u"140k"_s);
        QVERIFY2(m_mount->ok(), qPrintable(m_mount->error()));
    } else if (nobody) {
        // A database made by another user: the keyword and its first shops are in it.
        const CliResult first = RunCli({u"collect"_s, u"小店铺"_s});
        QVERIFY2(first.code == 0, qPrintable(first.err));
        OpenUpForNobody(fault == u"readonly-file"_s);
        program = AsNobody();
        args = NobodyArgs(args);
    } else {
        // The file exists before the other program opens it.
        const CliResult first = RunCli({u"list"_s});
        QVERIFY2(first.code == 0, qPrintable(first.err));
        QFile log(m_sim.logPath());
        const int logLines = log.open(QIODevice::ReadOnly) ? int(log.readAll().count('\n')) : 0;
        m_locker = std::make_unique<QProcess>();
        m_locker->start(u"python3"_s, LockerArgs(fault, DbPath(), m_sim.logPath(), 20, logLines));
        QVERIFY(m_locker->waitForStarted());
    }

    int requestsBefore = 0;
    const QList<int> offsetsBefore = SearchOffsets(m_sim, &requestsBefore);
    const CliResult r = RunCli(args, CliEnv(0), program);
    QVERIFY2(r.code == exitCode, qPrintable(u"exit %1: %2"_s.arg(r.code).arg(r.err)));
    if (exitCode != 0) {
        QVERIFY2(r.err.contains(cause), qPrintable(r.err));
        QVERIFY2(r.err.contains(QDir::toNativeSeparators(DbPath())), qPrintable(r.err));
    }
    if (m_locker) {
        m_locker->kill();
        m_locker->waitForFinished();
        m_locker.reset();
    }

    int requestsAfter = 0;
    const QList<int> offsets = SearchOffsets(m_sim, &requestsAfter).mid(offsetsBefore.size());
    const QString key = nobody ? u"小店铺"_s : kKey;
    if (nobody) {
        // Refused before it began: not one request.
        QCOMPARE(requestsAfter, requestsBefore);
    } else if (exitCode != 0) {
        // The summary still says what was stored, and the last request to the site was the
        // page it could not store, which the next run reads again.
        QVERIFY2(r.err.contains(u"records stored"_s), qPrintable(r.err));
        const Check c = Inspect(DbPath(), kKey);
        QVERIFY(!offsets.isEmpty());
        QCOMPARE(offsets.last(), int(c.page - 1) * 20);
    }
    if (!nobody) {
        const Check c = Inspect(DbPath(), key);
        QCOMPARE(c.counter, c.rows);
        QCOMPARE(c.integrity, QByteArray("ok"));
        if (exitCode != 0)
            QVERIFY(c.rows < 79);
    }

    // The fault removed, a new run ends with every shop the site lists.
    if (m_mount)
        QVERIFY2(m_mount->resize(u"20m"_s), qPrintable(m_mount->error()));
    if (exitCode != 0) {
        const CliResult again = RunCli({u"collect"_s, kKey});
        QVERIFY2(again.code == 0, qPrintable(again.err));
    }
    const Check c = Inspect(DbPath(), kKey);
    QCOMPARE(c.integrity, QByteArray("ok"));
    const KeyRow k = Db(*m_app).Key(kKey);
    const QStringList titles = Db(*m_app).Titles(k.id);
    QCOMPARE(titles, SimTitles(kKey));
    QCOMPARE(k.counter, qint64(titles.size()));
}

void TstStoreFaults::clearAndDeleteSayWhatTheDatabaseDid_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("cause");
    for (const QString &command : {u"clear"_s, u"delete"_s}) {
        QTest::addRow("%s under a lock", qPrintable(command))
            << command << u"lock"_s << u"locked by another program"_s;
        QTest::addRow("%s on a read-only file", qPrintable(command))
            << command << u"readonly-file"_s << u"read-only"_s;
        QTest::addRow("%s when it can", qPrintable(command)) << command << QString() << QString();
    }
}

void TstStoreFaults::clearAndDeleteSayWhatTheDatabaseDid()
{
    QFETCH(QString, command);
    QFETCH(QString, fault);
    QFETCH(QString, cause);
    if (fault == u"readonly-file"_s && !IsRoot())
        QSKIP("running as another user needs root");
    const QString key = u"小店铺"_s;
    const CliResult first = RunCli({u"collect"_s, key});
    QVERIFY2(first.code == 0, qPrintable(first.err));

    QString program;
    QStringList args{command, key};
    std::unique_ptr<RawDb> holder;
    if (fault == u"lock"_s) {
        holder = std::make_unique<RawDb>(DbPath());
        QCOMPARE(holder->exec("BEGIN EXCLUSIVE"), SQLITE_DONE);
    } else if (fault == u"readonly-file"_s) {
        OpenUpForNobody(true);
        program = AsNobody();
        args = NobodyArgs(args);
    }
    const CliResult r = RunCli(args, CliEnv(0), program);
    holder.reset();

    const QList<KeyRow> keys = Db(*m_app).Keys();
    if (fault.isEmpty()) {
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.err.contains(u"3 records deleted"_s) ||
                     r.err.contains(u"keyword and 3 records deleted"_s),
                 qPrintable(r.err));
        QCOMPARE(keys.size(), command == u"delete"_s ? 0 : 1);
        if (command == u"clear"_s)
            QCOMPARE(keys[0].records, 0);
    } else {
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(cause), qPrintable(r.err));
        QVERIFY2(r.err.contains(u"nothing was changed"_s), qPrintable(r.err));
        QVERIFY2(!r.err.contains(u"deleted"_s), qPrintable(r.err));
        QCOMPARE(keys.size(), 1);
        QCOMPARE(keys[0].records, 3);
        // list still shows it, as the database holds it.
        const CliResult list = RunCli({u"list"_s});
        QVERIFY2(list.code == 0 && list.out.contains(key + u"\t3"_s), qPrintable(list.out));
    }
    QCOMPARE(RawDb(DbPath()).scalar("pragma integrity_check"), QByteArray("ok"));
}

// list and export read; a file that is another program's database stays as it is.
void TstStoreFaults::readingCommandsLeaveAForeignFileAlone()
{
    {
        RawDb foreign(DbPath());
        QCOMPARE(foreign.exec("create table notes (id integer primary key, text TEXT)"),
                 SQLITE_DONE);
        QCOMPARE(foreign.exec("insert into notes (text) values ('mine')"), SQLITE_DONE);
    }
    QFile f(DbPath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    for (const QStringList &args :
         {QStringList{u"list"_s}, QStringList{u"export"_s, u"x"_s, m_app->path() + u"x.csv"_s},
          QStringList{u"collect"_s, u"x"_s}}) {
        const CliResult r = RunCli(args);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(u"not a Qarvelo database"_s), qPrintable(r.err));
    }
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    f.close();

    // An empty file is a new database: it gets the tables, as it always has.
    QVERIFY(QFile::remove(DbPath()));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    const CliResult r = RunCli({u"list"_s});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(RawDb(DbPath()).scalar("select count(*) from sqlite_master where name in "
                                    "('tbl_keys', 'tbl_infos')"),
             QByteArray("2"));
}

void TstStoreFaults::lockFileLeftBehind_data()
{
    QTest::addColumn<QString>("left"); // what is at Data/Data.dll.lock
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::addRow("empty lock file") << u"empty"_s << 0 << u"was empty"_s;
    QTest::addRow("owner has ended") << u"ended"_s << 0 << u"which has ended"_s;
    QTest::addRow("a pipe") << u"fifo"_s << 1 << u"is a pipe, not a lock file"_s;
}

void TstStoreFaults::lockFileLeftBehind()
{
    QFETCH(QString, left);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    const QString lock = DbPath() + u".lock"_s;
    if (left == u"fifo"_s) {
        QCOMPARE(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
    } else {
        QByteArray record;
        if (left == u"ended"_s) {
            // A qarvelo-cli killed with its lock: the file names it, nobody holds it.
            const qint64 gone = EndedProcess();
            QVERIFY(gone > 0);
            record = LockRecord(QByteArray::number(gone));
        }
        QFile f(lock);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(record), record.size());
    }

    // A hang would fail on RunCli's time-out.
    const CliResult r = RunCli({u"collect"_s, u"小店铺"_s});
    QVERIFY2(r.code == exitCode, qPrintable(u"exit %1: %2"_s.arg(r.code).arg(r.err)));
    QVERIFY2(r.err.contains(said), qPrintable(r.err));
    QVERIFY2(r.err.contains(QDir::toNativeSeparators(lock)), qPrintable(r.err));
    if (exitCode == 0) {
        QCOMPARE(Db(*m_app).Key(u"小店铺"_s).records, 3);
        QVERIFY(!QFileInfo::exists(lock)); // released at the end
        return;
    }
    // Nobody opened the pipe to read it, and it is still there.
    const QString reader = PipeReaderFound(lock);
    QVERIFY2(reader.isEmpty(), qPrintable(reader));
    struct stat st = {};
    QVERIFY(::lstat(QFile::encodeName(lock).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
}

void TstStoreFaults::readersAfterAnInterruptedWrite_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("mayWrite"); // the reader may write the data folder
    for (const QString &command : {u"list"_s, u"export"_s}) {
        QTest::addRow("%s, may write the folder", qPrintable(command)) << command << true;
        QTest::addRow("%s, may not", qPrintable(command)) << command << false;
    }
}

// A reader that may write rolls the cut-off write back and reads what was committed; one
// that may not says what it takes, never "read-only".
void TstStoreFaults::readersAfterAnInterruptedWrite()
{
    QFETCH(QString, command);
    QFETCH(bool, mayWrite);
    if (!mayWrite && !IsRoot())
        QSKIP("running as another user needs root");
    const QString key = u"小店铺"_s;
    const CliResult first = RunCli({u"collect"_s, key});
    QVERIFY2(first.code == 0, qPrintable(first.err));
    QVERIFY(CrashMidWrite(DbPath()));
    QVERIFY(JournalSize(DbPath()) > 0);

    const QString out = m_app->path() + u"out.csv"_s;
    QStringList args =
        command == u"list"_s ? QStringList{u"list"_s} : QStringList{u"export"_s, u"--"_s, key, out};
    QString program;
    if (!mayWrite) {
        OpenUpForNobody(false);
        program = AsNobody();
        args = NobodyArgs(args);
    }
    const CliResult r = RunCli(args, CliEnv(0), program);
    if (mayWrite) {
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(JournalSize(DbPath()), 0);
    } else {
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(u"interrupted write; open Qarvelo or run collect to repair"_s),
                 qPrintable(r.err));
        QVERIFY2(!r.err.contains(u"read-only"_s), qPrintable(r.err));
        QVERIFY(JournalSize(DbPath()) > 0);
        QVERIFY(!QFileInfo::exists(out));
        // A run that may write repairs it.
        const CliResult repair = RunCli({u"list"_s});
        QVERIFY2(repair.code == 0, qPrintable(repair.err));
    }
    // What was committed, and nothing of the cut-off write.
    const CliResult list = RunCli({u"list"_s});
    QVERIFY2(list.out.contains(key + u"\t3"_s), qPrintable(list.out));
    RawDb raw(DbPath());
    QCOMPARE(raw.scalar("pragma integrity_check"), QByteArray("ok"));
    QCOMPARE(raw.scalar("select count(*) from sqlite_master where name = 'pad'"), QByteArray("0"));
}

void TstStoreFaults::fullDiskAtFirstOpen_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addRow("list") << QStringList{u"list"_s};
    QTest::addRow("collect") << QStringList{u"collect"_s, u"小店铺"_s};
}

// No room for the database that a first start makes: the message says the disk is full, and
// no empty lock or database file is left to stand in the next start's way.
void TstStoreFaults::fullDiskAtFirstOpen()
{
    QFETCH(QStringList, args);
    if (!IsRoot())
        QSKIP("mounting a small file system needs root");
    m_mount = std::make_unique<TmpfsMount>(DataDir(), u"2m"_s);
    QVERIFY2(m_mount->ok(), qPrintable(m_mount->error()));
    QVERIFY(FillUp(DataDir() + u"/filler"_s));
    const CliResult r = RunCli(args);
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(u"No space left on device"_s), qPrintable(r.err));
    QVERIFY2(!r.err.contains(u"read-only"_s), qPrintable(r.err));
    QCOMPARE(QDir(DataDir()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{u"filler"_s});

    QVERIFY(QFile::remove(DataDir() + u"/filler"_s));
    const CliResult again = RunCli(args);
    QVERIFY2(again.code == 0, qPrintable(again.err));
}

QTEST_GUILESS_MAIN(TstStoreFaults)
#include "tst_storefaults.moc"
