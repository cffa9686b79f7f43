// Runs that can be trusted, end to end with the built qarvelo-cli against the site simulator
// (real browser, real HTTP, a real database): a collection interrupted at any moment resumes
// at the first page not wholly stored and ends holding exactly the shops the site lists; a
// run the site broke is judged suspect and left out of the default comparison.
#include "clirun.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;
using namespace CliRun;

namespace {

// 66 shops in four pages (the simulator derives the count from the keyword).
const QString kKey = u"行情"_s;
// 33 shops in two pages; 34 once drifted one generation.
const QString kTwoPages = u"二页行情"_s;

constexpr int kExitPersonNeeded = 3;

QJsonDocument Json(const QString &text)
{
    return QJsonDocument::fromJson(text.trimmed().toUtf8());
}

} // namespace

class TstCliResume : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void interruptions_data();
    void interruptions();
    void killAtEachSync();
    void healthReasons_data();
    void healthReasons();

private:
    void Drift(const QString &key, int gen);
    // The site's break of the keyword's pages (site_drift.py), from generation from to to.
    void Break(const QString &key, const QString &mode, const QString &field = u"totalsold"_s,
               int from = 0, int to = 1000000, int page = 2);
    QJsonObject Expected(const QString &key, int a, int b, int from, int to);
    QJsonObject Changes(const QString &key, const QStringList &extra = {});
    QJsonArray Runs(const QString &key);
    // Titles of the shops run runNo of the keyword observed, sorted.
    QStringList RunTitles(const QString &key, int runNo);
    QStringList MarketTitles(const QString &key, int gen);
    // The run's shops on pages before the keyword's resume page, and the resume page.
    std::pair<int, int> StoredBeforeResume(const QString &key, int runNo);
    int RatingRequests();
    // Every check a resumed run must pass: its shops are the site's, the keyword's counter
    // is its rows, and (after a refresh) the changes are the simulator's.
    void CheckWhole(const QString &key, int runNo, int gen);
    QString DbPath() const { return m_app->path() + u"Data/Data.dll"_s; }

    SiteSim m_sim;
    std::unique_ptr<TempAppDir> m_app;
};

void TstCliResume::initTestCase()
{
    QVERIFY2(QFile::exists(CliPath()), qPrintable(CliPath()));
    QVERIFY2(m_sim.start(), qPrintable(m_sim.error()));
    m_sim.applySettings();
    // Review counts are read without a login here: a run that reads them all is healthy.
    QVERIFY(m_sim.control(u"/sim/rates_open"_s, {{u"on"_s, u"1"_s}})
                .object()
                .value(u"rates_open"_s)
                .toBool());
}

void TstCliResume::init()
{
    m_app = std::make_unique<TempAppDir>();
    QVERIFY(m_app->isValid());
    for (const QString &k : {kKey, kTwoPages}) {
        Drift(k, 0);
        Break(k, u"none"_s);
    }
}

void TstCliResume::cleanup()
{
    m_app.reset();
}

void TstCliResume::Drift(const QString &key, int gen)
{
    const QJsonObject o =
        m_sim.control(u"/sim/drift"_s, {{u"q"_s, key}, {u"gen"_s, QString::number(gen)}})
            .object();
    QCOMPARE(o.value(u"gen"_s).toInt(-1), gen);
}

void TstCliResume::Break(const QString &key, const QString &mode, const QString &field, int from,
                         int to, int page)
{
    const QJsonObject o = m_sim
                              .control(u"/sim/break"_s, {{u"q"_s, key},
                                                         {u"mode"_s, mode},
                                                         {u"field"_s, field},
                                                         {u"from"_s, QString::number(from)},
                                                         {u"to"_s, QString::number(to)},
                                                         {u"page"_s, QString::number(page)}})
                              .object();
    QCOMPARE(o.value(u"mode"_s).toString(), mode);
}

QJsonObject TstCliResume::Expected(const QString &key, int a, int b, int from, int to)
{
    QJsonObject o = m_sim
                        .control(u"/sim/changes"_s, {{u"q"_s, key},
                                                     {u"from"_s, QString::number(a)},
                                                     {u"to"_s, QString::number(b)}})
                        .object();
    o.insert(u"from"_s, from);
    o.insert(u"to"_s, to);
    o.insert(u"skipped"_s, QJsonArray());
    return o;
}

QJsonObject TstCliResume::Changes(const QString &key, const QStringList &extra)
{
    const CliResult r = RunCli(QStringList{u"changes"_s, key, u"--json"_s} + extra);
    if (r.code != 0)
        qWarning("changes: %s", qPrintable(r.err));
    return Json(r.out).object();
}

QJsonArray TstCliResume::Runs(const QString &key)
{
    const CliResult r = RunCli({u"runs"_s, key, u"--json"_s});
    if (r.code != 0)
        qWarning("runs: %s", qPrintable(r.err));
    return Json(r.out).array();
}

QStringList TstCliResume::RunTitles(const QString &key, int runNo)
{
    RawDb db(DbPath());
    SqliteStmt st = db.prepare("select i.title from tbl_observations o join tbl_runs r on r.ID = "
                               "o.RunID join tbl_keys k on k.ID = r.TID join tbl_infos i on i.ID "
                               "= o.InfoID where k.KeyName = ? and r.RunNo = ?");
    const QByteArray name = CodePage::ToDb(key);
    sqlite3_bind_text(st.get(), 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(st.get(), 2, runNo);
    QStringList out;
    while (sqlite3_step(st.get()) == SQLITE_ROW)
        out << CodePage::FromDb(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0)),
                                sqlite3_column_bytes(st.get(), 0));
    out.sort();
    return out;
}

QStringList TstCliResume::MarketTitles(const QString &key, int gen)
{
    QStringList out;
    for (const QJsonValue &v :
         m_sim.control(u"/sim/market"_s, {{u"q"_s, key}, {u"gen"_s, QString::number(gen)}})
             .array())
        out << v.toObject().value(u"title"_s).toString();
    out.sort();
    return out;
}

std::pair<int, int> TstCliResume::StoredBeforeResume(const QString &key, int runNo)
{
    const KeyRow k = Db(*m_app).Key(key);
    RawDb db(DbPath());
    const QByteArray sql = "select count(*) from tbl_observations o join tbl_runs r on r.ID = "
                           "o.RunID where r.TID = " +
                           QByteArray::number(k.id) + " and r.RunNo = " +
                           QByteArray::number(runNo) + " and o.position <= " +
                           QByteArray::number((k.page - 1) * 20);
    return {db.scalar(sql.constData()).toInt(), int(k.page)};
}

int TstCliResume::RatingRequests()
{
    int n = 0;
    for (const QJsonObject &r : m_sim.requests())
        n += r.value(u"path"_s).toString().startsWith(u"/rate/"_s);
    return n;
}

void TstCliResume::CheckWhole(const QString &key, int runNo, int gen)
{
    const QJsonArray runs = Runs(key);
    QCOMPARE(runs.size(), runNo);
    const QJsonObject run = runs.last().toObject();
    QCOMPARE(run.value(u"end"_s).toString(), u"results"_s);
    QCOMPARE(run.value(u"health"_s).toString(), u"ok"_s);
    QCOMPARE(RunTitles(key, runNo), MarketTitles(key, gen));
    QCOMPARE(run.value(u"shops"_s).toInt(), MarketTitles(key, gen).size());
    const KeyRow k = Db(*m_app).Key(key);
    QCOMPARE(k.counter, k.records);
    if (runNo >= 2)
        QCOMPARE(Changes(key), Expected(key, 0, gen, 1, runNo));
}

void TstCliResume::interruptions_data()
{
    QTest::addColumn<bool>("refresh");
    QTest::addColumn<QString>("how");
    // A stop while page 1's shops have their rating pages read; a collection whose review
    // counts are asked for reads one for every new shop, so the stop falls within a page.
    QTest::addRow("plain, SIGTERM within a page") << false << u"sigterm"_s;
    QTest::addRow("refresh, SIGTERM within a page") << true << u"sigterm"_s;
    // Page 2 answers the verification; without a display the run stops there.
    QTest::addRow("plain, wall without a display") << false << u"wall"_s;
    QTest::addRow("refresh, wall without a display") << true << u"wall"_s;
    // A plain collect after a complete run: a new run that reads the whole market, and the
    // complete run keeps what it saw.
    QTest::addRow("plain collect after a complete run") << true << u"none"_s;
}

void TstCliResume::interruptions()
{
    QFETCH(bool, refresh);
    QFETCH(QString, how);
    int runNo = 1;
    if (refresh) {
        const CliResult first = RunCli({u"collect"_s, kKey, u"--reviews"_s});
        QVERIFY2(first.code == 0, qPrintable(first.err));
        Drift(kKey, 1);
        runNo = 2;
    }
    const int gen = refresh ? 1 : 0;
    const QStringList start = refresh && how != u"none"_s
                                  ? QStringList{u"collect"_s, kKey, u"--refresh"_s}
                                  : QStringList{u"collect"_s, kKey, u"--reviews"_s};

    if (how == u"sigterm"_s) {
        RunOptions o;
        o.env = CliEnv(10); // rating pages 0.2 to 0.5 s apart
        o.timeoutMs = kRunMs;
        const int before = RatingRequests();
        bool sent = false;
        o.watch = [&](QProcess &p, const RunResult &) {
            if (!sent && RatingRequests() >= before + 2)
                sent = ::kill(pid_t(p.processId()), SIGTERM) == 0;
        };
        const RunResult r = RunProgram(CliPath(), start, o);
        QVERIFY(sent);
        QCOMPARE(r.code, 128 + SIGTERM);
    } else if (how == u"wall"_s) {
        Break(kKey, u"wall"_s);
        const CliResult r = RunCli(start + QStringList{u"--no-window"_s});
        QCOMPARE(r.code, kExitPersonNeeded);
        Break(kKey, u"none"_s);
    }

    if (how != u"none"_s) {
        const QJsonObject run = Runs(kKey).last().toObject();
        QCOMPARE(run.value(u"run"_s).toInt(), runNo);
        QCOMPARE(run.value(u"end"_s).toString(), how == u"wall"_s ? u"wall"_s : u"stopped"_s);
        QCOMPARE(run.value(u"health"_s).toString(), u"suspect"_s);
        QCOMPARE(run.value(u"reasons"_s).toArray().first().toObject().value(u"code"_s).toString(),
                 u"ended_early"_s);
        // Every page before the resume page is wholly stored, the resume page is not.
        const auto [stored, page] = StoredBeforeResume(kKey, runNo);
        QCOMPARE(stored, (page - 1) * 20);
        QVERIFY(RunTitles(kKey, runNo).size() < (page - 1) * 20 + 20);
        if (how == u"wall"_s)
            QCOMPARE(page, 2);
    }

    // Collected again, plainly: the run goes on (or, after a complete one, a new one reads
    // the whole market) and ends whole.
    const CliResult again = RunCli({u"collect"_s, kKey, u"--json"_s});
    QVERIFY2(again.code == 0, qPrintable(again.err));
    const QJsonObject sum = Json(again.out).object();
    QCOMPARE(sum.value(u"run"_s).toInt(), runNo);
    QVERIFY2(sum.value(u"health"_s).toString() == u"ok"_s,
             QJsonDocument(Runs(kKey)).toJson().constData());
    if (refresh)
        QCOMPARE(sum.value(u"gone"_s).toInt(-1),
                 Expected(kKey, 0, 1, 1, 2).value(u"gone"_s).toArray().size());
    CheckWhole(kKey, runNo, gen);
    if (refresh)
        QCOMPARE(RunTitles(kKey, 1), MarketTitles(kKey, 0)); // run 1 kept what it saw
}

void TstCliResume::killAtEachSync()
{
    // Many runs of the program under strace: a label of its own keeps it out of the
    // sanitizer pass (ctest -LE killsweep).
    if (qEnvironmentVariableIntValue("QARVELO_KILL_SWEEP") != 1)
        QSKIP("the kill sweep runs as tst_cliresume_killsweep");
    const QString strace = QStandardPaths::findExecutable(u"strace"_s);
    QVERIFY2(!strace.isEmpty(), "strace is needed (scripts/deps)");

    // A two-page keyword collected once, the market drifted: the refresh to kill.
    const CliResult first = RunCli({u"collect"_s, kTwoPages});
    QVERIFY2(first.code == 0, qPrintable(first.err));
    Drift(kTwoPages, 1);
    const QString base = m_app->path() + u"Data/base.dll"_s;
    QVERIFY(QFile::copy(DbPath(), base));
    const auto traced = [&](const QStringList &inject) {
        return RunCli(QStringList{u"-f"_s, u"-qq"_s, u"-o"_s, u"/dev/null"_s,
                                  u"-P"_s, DbPath(), u"-e"_s, u"trace=fsync,fdatasync"_s} +
                          inject + QStringList{CliPath(), u"collect"_s, kTwoPages, u"--refresh"_s},
                      CliEnv(0), strace);
    };
    // Count the syncs of the database file an unbroken refresh makes.
    QProcess count;
    count.start(strace, {u"-f"_s, u"-qq"_s, u"-c"_s, u"-U"_s, u"calls,name"_s, u"-P"_s, DbPath(),
                         u"-e"_s, u"trace=fsync,fdatasync"_s, CliPath(), u"collect"_s, kTwoPages,
                         u"--refresh"_s});
    count.setProcessEnvironment(CliEnv(0));
    QVERIFY(count.waitForFinished(kRunMs));
    int syncs = 0;
    for (const QString &line : QString::fromUtf8(count.readAllStandardError()).split(u'\n')) {
        const QStringList f = line.simplified().split(u' ');
        if (f.size() == 2 && (f[1] == u"fdatasync"_s || f[1] == u"fsync"_s))
            syncs += f[0].toInt();
    }
    QVERIFY2(syncs > 10, qPrintable(QString::number(syncs)));
    qInfo("a kill at each of %d syncs of the database file", syncs);

    for (int k = 1; k <= syncs; ++k) {
        QFile::remove(DbPath());
        QFile::remove(DbPath() + u"-journal"_s);
        QVERIFY(QFile::copy(base, DbPath()));
        const QString at = QString::number(k);
        const CliResult killed = traced({u"-e"_s, u"inject=fsync,fdatasync:signal=KILL:when="_s + at});
        QVERIFY2(killed.code != 0, qPrintable(u"sync %1 was never reached"_s.arg(at)));
        const CliResult resumed = RunCli({u"collect"_s, kTwoPages});
        QVERIFY2(resumed.code == 0, qPrintable(at + u": "_s + resumed.err));
        // Killed before run 2 ended, it goes on as run 2; killed after, the plain collect is
        // a run 3 of an unchanged market.
        const QJsonArray runs = Runs(kTwoPages);
        QVERIFY2(runs.size() == 2 || runs.size() == 3, qPrintable(at));
        const QJsonObject two = runs[1].toObject();
        QVERIFY2(two.value(u"end"_s).toString() == u"results"_s, qPrintable(at));
        QVERIFY2(RunTitles(kTwoPages, 2) == MarketTitles(kTwoPages, 1), qPrintable(at));
        QVERIFY2(two.value(u"shops"_s).toInt() == MarketTitles(kTwoPages, 1).size(),
                 qPrintable(at));
        const KeyRow row = Db(*m_app).Key(kTwoPages);
        QVERIFY2(row.id == 1 && row.counter == row.records, qPrintable(at));
        QVERIFY2(Changes(kTwoPages, {u"--from"_s, u"1"_s, u"--to"_s, u"2"_s}) ==
                     Expected(kTwoPages, 0, 1, 1, 2),
                 qPrintable(at));
    }
}

void TstCliResume::healthReasons_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("reviews");
    QTest::addRow("a field renamed") << u"rename"_s << u"totalsold"_s << u"field_empty"_s << false;
    QTest::addRow("a field emptied") << u"empty"_s << u"goodratePercent"_s << u"field_empty"_s
                                     << false;
    QTest::addRow("a market that ends early") << u"short"_s << QString() << u"few_shops"_s << false;
    QTest::addRow("rating pages failing") << u"rates"_s << QString() << u"reviews_unread"_s << true;
    QTest::addRow("a wall") << u"wall"_s << QString() << u"ended_early"_s << false;
}

void TstCliResume::healthReasons()
{
    QFETCH(QString, mode);
    QFETCH(QString, field);
    QFETCH(QString, code);
    QFETCH(bool, reviews);
    const CliResult first =
        RunCli(reviews ? QStringList{u"collect"_s, kKey, u"--reviews"_s} : QStringList{u"collect"_s, kKey});
    QVERIFY2(first.code == 0, qPrintable(first.err));

    // Generation 1 is broken; generation 2 is not.
    Drift(kKey, 1);
    Break(kKey, mode, field.isEmpty() ? u"totalsold"_s : field, 1, 1);
    const CliResult broken = RunCli({u"collect"_s, kKey, u"--refresh"_s, u"--json"_s, u"--no-window"_s});
    QCOMPARE(broken.code, mode == u"wall"_s ? kExitPersonNeeded : 0);
    QCOMPARE(Json(broken.out).object().value(u"health"_s).toString(), u"suspect"_s);
    QJsonObject two = Runs(kKey)[1].toObject();
    QCOMPARE(two.value(u"health"_s).toString(), u"suspect"_s);
    const QJsonArray reasons = two.value(u"reasons"_s).toArray();
    QCOMPARE(reasons.size(), 1);
    const QJsonObject why = reasons[0].toObject();
    QCOMPARE(why.value(u"code"_s).toString(), code);
    QCOMPARE(why.value(u"field"_s), field.isEmpty() ? QJsonValue() : QJsonValue(field));
    QVERIFY(!why.value(u"text"_s).toString().isEmpty());
    if (mode == u"rename"_s) {
        // The records run 1 saw keep the sales the page no longer gave.
        RawDb db(DbPath());
        QCOMPARE(db.scalar("select count(*) from tbl_infos i where totalsold = 0 and exists "
                           "(select 1 from tbl_observations o join tbl_runs r on r.ID = o.RunID "
                           "where r.RunNo = 1 and o.InfoID = i.ID)"),
                 "0");
    }

    // Not the default: with one healthy run there is nothing to compare, and it says why.
    const CliResult none = RunCli({u"changes"_s, kKey});
    QCOMPARE(none.code, 1);
    QVERIFY2(none.err.contains(u"Run 2 is suspect"_s), qPrintable(none.err));

    // A new run (a run that stopped at the wall would go on with a plain collect).
    Drift(kKey, 2);
    const CliResult healthy = RunCli({u"collect"_s, kKey, u"--refresh"_s, u"--json"_s});
    QVERIFY2(healthy.code == 0, qPrintable(healthy.err));
    const QJsonObject sum = Json(healthy.out).object();
    QCOMPARE(sum.value(u"run"_s).toInt(), 3);
    QCOMPARE(sum.value(u"health"_s).toString(), u"ok"_s);
    // Gone against run 1, the previous healthy one.
    QCOMPARE(sum.value(u"gone"_s).toInt(-1),
             Expected(kKey, 0, 2, 1, 3).value(u"gone"_s).toArray().size());
    // The two healthy runs around it are compared.
    QCOMPARE(Changes(kKey), Expected(kKey, 0, 2, 1, 3));

    // Marked healthy by a person, a complete run is the default's earlier side.
    if (mode != u"wall"_s) {
        const CliResult mark = RunCli({u"runs"_s, kKey, u"--mark"_s, u"2"_s, u"ok"_s});
        QVERIFY2(mark.code == 0, qPrintable(mark.err));
        two = Runs(kKey)[1].toObject();
        QCOMPARE(two.value(u"health"_s).toString(), u"ok"_s);
        QVERIFY(two.value(u"marked"_s).toBool());
        const QJsonObject c = Changes(kKey);
        QCOMPARE(c.value(u"from"_s).toInt(), 2);
        QCOMPARE(c.value(u"to"_s).toInt(), 3);
    } else {
        QCOMPARE(RunCli({u"runs"_s, kKey, u"--mark"_s, u"2"_s, u"ok"_s}).code, 1);
    }
}

QTEST_MAIN(TstCliResume)
#include "tst_cliresume.moc"
