// qarvelo-cli when the database cannot take what it collects: a full disk, a file or folder
// the user may not write, another program's lock. Real faults on a real file, the built
// program against the site simulator. Whatever the fault, the run stops before its next
// request to the site and says why, the counter matches the rows, the file stays sound, and
// once the fault is gone the next run ends with every shop the site lists.
#include "clirun.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QUrlQuery>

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

// The keyword's ID as text ("0" when it is not stored); names are stored in GB18030.
QByteArray KeyId(const RawDb &raw, const QString &key)
{
    const QList<QByteArray> ids = raw.column("select ID from tbl_keys order by ID");
    const QList<QByteArray> names = raw.column("select KeyName from tbl_keys order by ID");
    for (qsizetype i = 0; i < ids.size(); ++i)
        if (CodePage::FromDb(names.value(i)) == key)
            return ids.at(i);
    return "0";
}

Check Inspect(const QString &db, const QString &key)
{
    RawDb raw(db);
    Check c;
    const QByteArray id = KeyId(raw, key);
    if (id == "0")
        return c; // no such keyword: nothing stored, page 0
    c.counter = raw.scalar(QByteArray("select datacount from tbl_keys where ID=" + id).constData())
                    .toLongLong();
    c.page = raw.scalar(QByteArray("select SearchPage from tbl_keys where ID=" + id).constData())
                 .toLongLong();
    c.rows = raw.scalar(QByteArray("select count(*) from tbl_infos where TID=" + id).constData())
                 .toLongLong();
    c.integrity = raw.scalar("pragma integrity_check");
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

private:
    QString DbPath() const { return m_app->path() + u"Data/Data.dll"_s; }
    QString DataDir() const { return m_app->path() + u"Data"_s; }
    // The program folder readable by an unprivileged user, the data folder writable by it.
    void OpenUpForNobody(bool dataFolderWritable);

    SiteSim m_sim;
    std::unique_ptr<TempAppDir> m_app;
    bool m_mounted = false;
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
    if (m_mounted) {
        QProcess::execute(u"umount"_s, {u"-l"_s, DataDir()});
        m_mounted = false;
    }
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
        // Room for the empty database and a page or two of records, not for four pages.
        QCOMPARE(QProcess::execute(u"mount"_s, {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=104k"_s,
                                                u"tmpfs"_s, DataDir()}),
                 0);
        m_mounted = true;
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
    if (m_mounted)
        QCOMPARE(QProcess::execute(u"mount"_s, {u"-o"_s, u"remount,size=20m"_s, DataDir()}), 0);
    if (exitCode != 0) {
        const CliResult again = RunCli({u"collect"_s, kKey});
        QVERIFY2(again.code == 0, qPrintable(again.err));
    }
    const Check c = Inspect(DbPath(), kKey);
    QCOMPARE(c.integrity, QByteArray("ok"));
    RawDb raw(DbPath());
    const QByteArray id = KeyId(raw, kKey);
    QStringList titles;
    for (const QByteArray &b :
         raw.column(QByteArray("select title from tbl_infos where TID=" + id).constData()))
        titles << CodePage::FromDb(b);
    titles.sort();
    QCOMPARE(titles, SimTitles(kKey));
    QCOMPARE(raw.scalar(QByteArray("select datacount from tbl_keys where ID=" + id).constData())
                 .toLongLong(),
             qint64(titles.size()));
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

QTEST_GUILESS_MAIN(TstStoreFaults)
#include "tst_storefaults.moc"
