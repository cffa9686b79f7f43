// Watching a market with qarvelo-cli, end to end: the built program against the site
// simulator's drifting market (real browser, real HTTP, a real database), its runs and the
// changes it finds compared field by field with the changes the simulator made.
#include "clirun.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;
using namespace CliRun;

namespace {

// 66 shops in four pages (the simulator derives the count from the keyword).
const QString kKey = u"行情"_s;

// Text that does not parse gives a null document, whose object() and array() are empty, so broken
// output shows up as a failed comparison in the caller, not as a crash.
QJsonDocument Json(const QString &text)
{
    return QJsonDocument::fromJson(text.trimmed().toUtf8());
}

// A stored record's figures, by title.
struct Figures
{
    // The title is not a member because it is the key of the hash these are kept in. The defaulted
    // comparison covers all four members, so one differing figure is enough to fail a QCOMPARE.
    qint64 totalsold = 0, procnt = 0;
    QString goodrate, rank;
    bool operator==(const Figures &) const = default;
};

// Reads the table directly, not through the program under test, so what was stored is checked
// independently of what the commands print. Two records with the same title would share one entry,
// the later row winning.
QHash<QString, Figures> StoredFigures(const QString &dbPath, qint64 tid)
{
    RawDb db(dbPath);
    QHash<QString, Figures> out;
    SqliteStmt st = db.prepare("select title, totalsold, procnt, goodratePercent, shopRank from "
                               "tbl_infos where TID = ?");
    // Parameters count from 1, while the result columns read below count from 0.
    sqlite3_bind_int64(st.get(), 1, tid);
    // Text columns are in the database's own encoding, so the raw bytes go through
    // CodePage::FromDb before they are compared with titles from the simulator's JSON.
    const auto text = [&](int c) {
        return CodePage::FromDb(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), c)),
                                sqlite3_column_bytes(st.get(), c));
    };
    while (sqlite3_step(st.get()) == SQLITE_ROW)
        out.insert(text(0), Figures{sqlite3_column_int64(st.get(), 1),
                                    sqlite3_column_int64(st.get(), 2), text(3), text(4)});
    return out;
}

} // namespace

// Each test pairs the simulator's generations with the program's runs. init() leaves an empty
// folder and generation 0, so the first Collect() files generation 0 as run 1, and a refresh after
// Drift(1) files generation 1 as run 2. Expected() takes both kinds of number because they are
// offset by one.
class TstCliWatch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void refreshFindsTheSimulatorsChanges();
    void unchangedMarketListsNoChange();
    void stoppedRefreshGoesOnAsOneRun();
    void oldDatabaseRefreshesAgainstItsRecords();
    void clearAndDeleteTakeTheRuns();
    void wrongRunsAndTooFewRuns_data();
    void wrongRunsAndTooFewRuns();

private:
    void Collect(const QStringList &extra = {});
    void Drift(int gen);
    // The simulator's changes from generation a to b, as changes --json prints them between
    // runs from and to.
    QJsonObject Expected(int a, int b, int from, int to);
    QJsonObject Changes(const QStringList &extra = {});
    QJsonArray Runs();
    // The name is appended without a separator, so the folder's path has to end in one.
    QString DbPath() const { return m_app->path() + u"Data/Data.dll"_s; }

    // One simulator serves all tests and keeps its generation between them; the program folder is
    // new for each test.
    SiteSim m_sim;
    std::unique_ptr<TempAppDir> m_app;
};

void TstCliWatch::initTestCase()
{
    QVERIFY2(QFile::exists(CliPath()), qPrintable(CliPath()));
    QVERIFY2(m_sim.start(), qPrintable(m_sim.error()));
    m_sim.applySettings();
}

void TstCliWatch::init()
{
    m_app = std::make_unique<TempAppDir>();
    QVERIFY(m_app->isValid());
    // The previous test may have left the market at a later generation, and every test counts on
    // its first collection seeing generation 0.
    Drift(0);
}

void TstCliWatch::cleanup()
{
    // Dropped here so that the old folder is gone before init() makes the next one; assigning over
    // it would build the new one first.
    m_app.reset();
}

void TstCliWatch::Collect(const QStringList &extra)
{
    const CliResult r = RunCli(QStringList{u"collect"_s, kKey} + extra);
    // A failure is recorded but returns only from this helper; the calling test goes on with its
    // next line.
    QVERIFY2(r.code == 0, qPrintable(r.err));
}

void TstCliWatch::Drift(int gen)
{
    const QJsonObject o =
        m_sim.control(u"/sim/drift"_s, {{u"q"_s, kKey}, {u"gen"_s, QString::number(gen)}})
            .object();
    // The default of -1 keeps a reply without the field from passing as generation 0.
    QCOMPARE(o.value(u"gen"_s).toInt(-1), gen);
}

// a and b are market generations, from and to are run numbers. Expected(0, 1, 1, 2) asks the
// simulator what changed between generations 0 and 1, then labels the answer as runs 1 to 2.
QJsonObject TstCliWatch::Expected(int a, int b, int from, int to)
{
    QJsonObject o =
        m_sim.control(u"/sim/changes"_s, {{u"q"_s, kKey}, {u"from"_s, QString::number(a)}, {u"to"_s, QString::number(b)}})
            .object();
    // Replaces the generation numbers, if the reply holds them under these names, with the run
    // numbers the program prints.
    o.insert(u"from"_s, from);
    o.insert(u"to"_s, to);
    o.insert(u"skipped"_s, QJsonArray()); // every run of these tests is healthy
    return o;
}

// A failing command only warns here; the comparison in the calling test is what fails.
QJsonObject TstCliWatch::Changes(const QStringList &extra)
{
    const CliResult r = RunCli(QStringList{u"changes"_s, kKey, u"--json"_s} + extra);
    if (r.code != 0)
        qWarning("changes: %s", qPrintable(r.err));
    return Json(r.out).object();
}

QJsonArray TstCliWatch::Runs()
{
    const CliResult r = RunCli({u"runs"_s, kKey, u"--json"_s});
    if (r.code != 0)
        qWarning("runs: %s", qPrintable(r.err));
    return Json(r.out).array();
}

// Run 1 sees generation 0, run 2 generation 1 and run 3 generation 2. The page count expected
// further down rounds up at 20 shops a page and adds one: 66 shops would give (66 + 19) / 20 = 4,
// plus 1, so 5 pages.
void TstCliWatch::refreshFindsTheSimulatorsChanges()
{
    Collect();
    Drift(1);
    const CliResult r = RunCli({u"collect"_s, kKey, u"--refresh"_s, u"--json"_s});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const QJsonObject expected = Expected(0, 1, 1, 2);
    const QJsonObject summary = Json(r.out).object();
    QCOMPARE(summary.value(u"run"_s).toInt(), 2);
    QCOMPARE(summary.value(u"ended"_s).toString(), u"end_of_results"_s);
    QCOMPARE(summary.value(u"new"_s).toInt(), expected.value(u"new"_s).toArray().size());
    // With -1 as the default, a null or missing count cannot pass for "none gone".
    QCOMPARE(summary.value(u"gone"_s).toInt(-1), expected.value(u"gone"_s).toArray().size());

    // Field by field, in the same order.
    const QJsonObject found = Changes();
    // Without at least one changed shop the comparisons of that list would prove nothing.
    QVERIFY(!expected.value(u"changed"_s).toArray().isEmpty());
    // Compared part by part first, so that a mismatch is reported for a smaller piece; the whole
    // object after it also covers from, to and skipped.
    for (const QString &part : {u"new"_s, u"gone"_s, u"changed"_s})
        QCOMPARE(found.value(part).toArray(), expected.value(part).toArray());
    QCOMPARE(found, expected);

    // The records carry the market as last seen; every shop of the drifted market is stored.
    const QJsonArray market =
        m_sim.control(u"/sim/market"_s, {{u"q"_s, kKey}, {u"gen"_s, u"1"_s}}).array();
    // The folder began empty and kKey was the first keyword added, hence TID 1.
    const QHash<QString, Figures> stored = StoredFigures(DbPath(), 1);
    // Checked in one direction only: shops that have left the market may still have records, and
    // those are not looked at.
    for (const QJsonValue &v : market) {
        const QJsonObject s = v.toObject();
        const QString title = s.value(u"title"_s).toString();
        // value() returns default figures for a title it lacks, so presence is checked first to
        // tell a missing record from a wrong one.
        QVERIFY2(stored.contains(title), qPrintable(title));
        QCOMPARE(
            stored.value(title),
            (Figures{s.value(u"totalsold"_s).toInteger(), s.value(u"procnt"_s).toInteger(),
                     s.value(u"goodratePercent"_s).toString(), s.value(u"shopRank"_s).toString()}));
    }

    const QJsonArray runs = Runs();
    QCOMPARE(runs.size(), 2);
    const QJsonObject one = runs[0].toObject(), two = runs[1].toObject();
    QCOMPARE(one.value(u"run"_s).toInt(), 1);
    QCOMPARE(one.value(u"end"_s).toString(), u"results"_s);
    QCOMPARE(one.value(u"shops"_s).toInt(), 66);
    QCOMPARE(one.value(u"new"_s).toInt(), 66);
    QCOMPARE(two.value(u"end"_s).toString(), u"results"_s);
    // Taken from the market at generation 1, not 66, since the drift may add and remove shops.
    QCOMPARE(two.value(u"shops"_s).toInt(), market.size());
    QCOMPARE(two.value(u"new"_s).toInt(), expected.value(u"new"_s).toArray().size());
    // Four pages of shops and the repeated last page that brought nothing unseen.
    QCOMPARE(two.value(u"pages"_s).toInt(), (market.size() + 19) / 20 + 1);
    for (const QJsonObject &o : {one, two}) {
        QVERIFY(QDateTime::fromString(o.value(u"started"_s).toString(), Qt::ISODate).isValid());
        // An ISO time without an offset also parses, as local time, so the offset needs a check of
        // its own.
        QVERIFY(
            o.value(u"started"_s).toString().contains(QRegularExpression(u"[+-]\\d\\d:\\d\\d$"_s)));
        QVERIFY(QDateTime::fromString(o.value(u"ended"_s).toString(), Qt::ISODate).isValid());
    }

    // A second drift: the default compares the last two complete runs; --from reaches back.
    Drift(2);
    Collect({u"--refresh"_s});
    QCOMPARE(Changes(), Expected(1, 2, 2, 3));
    QCOMPARE(Changes({u"--from"_s, u"1"_s}), Expected(0, 2, 1, 3));
    // With only --to given, the run before it is the other side: run 1 against run 2, the same
    // answer as before the third run existed.
    QCOMPARE(Changes({u"--to"_s, u"2"_s}), expected);
}

void TstCliWatch::unchangedMarketListsNoChange()
{
    Collect();
    Collect({u"--refresh"_s});
    const QJsonObject c = Changes();
    // The run numbers are checked first because an empty object, as a failed command would give,
    // would pass the emptiness checks below.
    QCOMPARE(c.value(u"from"_s).toInt(), 1);
    QCOMPARE(c.value(u"to"_s).toInt(), 2);
    for (const QString &part : {u"new"_s, u"gone"_s, u"changed"_s, u"skipped"_s})
        QVERIFY2(c.value(part).toArray().isEmpty(), qPrintable(part));
    // Both runs are healthy, with no reason against them.
    for (const QJsonValue &run : Runs()) {
        QCOMPARE(run.toObject().value(u"health"_s).toString(), u"ok"_s);
        QCOMPARE(run.toObject().value(u"reasons"_s).toArray(), QJsonArray());
    }
    // The text form says so too.
    const CliResult r = RunCli({u"changes"_s, kKey});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.contains(u"0 new, 0 gone, 0 changed"_s), qPrintable(r.out));
}

void TstCliWatch::stoppedRefreshGoesOnAsOneRun()
{
    Collect();
    Drift(1);
    // At the real pace the refresh waits 3 s after its first page: the stop falls there.
    RunOptions o;
    o.env = CliEnv(100);
    o.timeoutMs = kRunMs;
    bool stopped = false;
    // Called with the output so far while the program runs. The flag is set only once kill()
    // succeeds, so the signal is sent once, and a failed attempt is repeated at the next call.
    o.watch = [&stopped](QProcess &p, const RunResult &sofar) {
        if (!stopped && sofar.err.contains(u"page 1:"_s))
            stopped = ::kill(pid_t(p.processId()), SIGINT) == 0;
    };
    const RunResult stop = RunProgram(CliPath(), {u"collect"_s, kKey, u"--refresh"_s}, o);
    QVERIFY(stopped);
    // The shell's convention for an end by signal: SIGINT is 2, so 130.
    QCOMPARE(stop.code, 128 + SIGINT);

    QJsonArray runs = Runs();
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs[1].toObject().value(u"end"_s).toString(), u"stopped"_s);
    // Not complete: nothing to compare with yet.
    QCOMPARE(RunCli({u"changes"_s, kKey}).code, 1);
    // Naming the stopped run outright does not help either. It exists, so the code is 1, not the 2
    // given for a run number that is unknown.
    QCOMPARE(RunCli({u"changes"_s, kKey, u"--to"_s, u"2"_s}).code, 1);

    // Started again without --refresh: the same run goes on from where it stopped.
    const CliResult r = RunCli({u"collect"_s, kKey, u"--json"_s});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(Json(r.out).object().value(u"run"_s).toInt(), 2);
    // Page 1 was stored before the stop, so its progress line must not appear again.
    QVERIFY(!r.err.contains(u"page 1:"_s));
    runs = Runs();
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs[1].toObject().value(u"end"_s).toString(), u"results"_s);
    // The interrupted and continued run has to find exactly what an undisturbed refresh would.
    QCOMPARE(Changes(), Expected(0, 1, 1, 2));
}

void TstCliWatch::oldDatabaseRefreshesAgainstItsRecords()
{
    // Today's two tables with a collection's records and no runs: what a build from before
    // runs were kept leaves.
    Collect();
    {
        // The inner block closes this connection before the program opens the same database again.
        RawDb db(DbPath());
        QCOMPARE(db.exec("drop table tbl_observations"), SQLITE_DONE);
        QCOMPARE(db.exec("drop table tbl_runs"), SQLITE_DONE);
    }
    Drift(1);
    Collect({u"--refresh"_s});
    const QJsonArray runs = Runs();
    // The tables were dropped, yet two runs are listed: the refresh first files the existing
    // records as run 1, with no start time, and then itself as run 2.
    QCOMPARE(runs.size(), 2);
    const QJsonObject one = runs[0].toObject();
    QVERIFY(one.value(u"started"_s).isNull());
    QCOMPARE(one.value(u"end"_s).toString(), u"results"_s);
    QCOMPARE(one.value(u"shops"_s).toInt(), 66);
    const CliResult text = RunCli({u"runs"_s, kKey});
    QVERIFY2(text.out.contains(u"time unknown"_s), qPrintable(text.out));
    QCOMPARE(Changes(), Expected(0, 1, 1, 2));
}

void TstCliWatch::clearAndDeleteTakeTheRuns()
{
    Collect();
    Collect({u"--refresh"_s});
    QCOMPARE(RunCli({u"collect"_s, u"demo shop"_s}).code, 0);
    // Counts the runs of TID 1 plus every observation not belonging to a run of TID 2, the demo
    // shop. Observations whose run has vanished are therefore counted too, and a clear that
    // removed only the runs would not reach 0.
    const char *mine = "select (select count(*) from tbl_runs where TID = 1) + (select count(*) "
                       "from tbl_observations where RunID not in (select ID from tbl_runs where "
                       "TID = 2))";
    // Observations that have lost either their shop record or their run.
    const char *orphans = "select count(*) from tbl_observations o where not exists (select 1 "
                          "from tbl_infos i where i.ID = o.InfoID) or not exists (select 1 from "
                          "tbl_runs r where r.ID = o.RunID)";
    RawDb db(DbPath());
    // Shows that the query matches something beforehand, so the "0" after the clear means a
    // removal.
    QVERIFY(db.scalar(mine).toInt() > 66);

    QCOMPARE(RunCli({u"clear"_s, kKey}).code, 0);
    QCOMPARE(db.scalar(mine), "0");
    QCOMPARE(db.scalar(orphans), "0");
    QCOMPARE(Runs().size(), 0);
    // The next collection is run 1 again.
    Collect();
    QCOMPARE(Runs().size(), 1);

    QCOMPARE(RunCli({u"delete"_s, kKey}).code, 0);
    QCOMPARE(RunCli({u"delete"_s, u"demo shop"_s}).code, 0);
    // Both keywords are deleted by now, so whole-table counts apply and nothing may be left under
    // any TID.
    QCOMPARE(db.scalar("select count(*) from tbl_runs"), "0");
    QCOMPARE(db.scalar("select count(*) from tbl_observations"), "0");
}

// Code 1 is a well-formed command that cannot be met by what is stored; code 2 is a command line
// that is refused, which includes a run number that does not exist.
void TstCliWatch::wrongRunsAndTooFewRuns_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");
    QTest::addRow("one complete run") << QStringList{u"changes"_s, kKey} << 1
                                      << u"1 healthy complete"_s;
    QTest::addRow("unknown run") << QStringList{u"changes"_s, kKey, u"--from"_s, u"7"_s} << 2
                                 << u"no run 7"_s;
    QTest::addRow("run not a number")
        << QStringList{u"changes"_s, kKey, u"--to"_s, u"x"_s} << 2 << u"--to needs"_s;
    QTest::addRow("from missing") << QStringList{u"changes"_s, kKey, u"--from"_s} << 2
                                  << u"--from needs"_s;
    QTest::addRow("unknown keyword") << QStringList{u"runs"_s, u"没有"_s} << 1 << u"no keyword"_s;
    QTest::addRow("refresh elsewhere")
        << QStringList{u"list"_s, u"--refresh"_s} << 2 << u"unknown option"_s;
}

void TstCliWatch::wrongRunsAndTooFewRuns()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, said);
    // Gives kKey exactly one complete run: the first row needs that count in its message, and run
    // 7 stays unknown.
    Collect();
    const CliResult r = RunCli(args);
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.contains(said), qPrintable(r.err));
    // The reason goes to stderr alone, so a script reading stdout gets nothing to mistake for a
    // result.
    QVERIFY(r.out.isEmpty());
}

QTEST_MAIN(TstCliWatch)
#include "tst_cliwatch.moc"
