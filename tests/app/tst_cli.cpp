// qarvelo-cli end to end: the built program, run as a user's script would run it, against
// the site simulator, with a real database in a temporary program folder.
#include "clirun.h"
#include "codepage.h"
#include "datastore.h"
#include "rawdb.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTest>

#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

using namespace CliRun;

// "page N: A new, B known" lines of a run, in order.
QList<std::array<int, 3>> PageLines(const QString &err)
{
    // Multiline mode lets ^ match at the start of each line; without it only the very start of the
    // output could match. "page 2: 20 new, 3 known" becomes {2, 20, 3}, and text after "known" is
    // allowed, as the pattern has no end anchor.
    static const QRegularExpression re(u"^page (\\d+): (\\d+) new, (\\d+) known"_s,
                                       QRegularExpression::MultilineOption);
    QList<std::array<int, 3>> lines;
    for (auto it = re.globalMatch(err); it.hasNext();) {
        const auto m = it.next();
        lines << std::array<int, 3>{m.captured(1).toInt(), m.captured(2).toInt(),
                                    m.captured(3).toInt()};
    }
    return lines;
}

} // namespace

// Qt Test runs the private slots as tests: a slot ending in _data fills the table its namesake
// fetches from, and init() and cleanup() go around every row of that table. So each row starts
// with its own empty program folder, while one simulator serves them all.
class TstCli : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void collectStoresTheSimulatorsShopsOnce_data();
    void collectStoresTheSimulatorsShopsOnce();
    void stopSignalLeavesAResumePage_data();
    void stopSignalLeavesAResumePage();
    void listClearAndDeleteAgreeWithTheDatabase();
    void exportWritesTheChosenFields();
    void usageErrors_data();
    void usageErrors();
    void helpAndEndOfOptions();
    void unknownKeyword_data();
    void unknownKeyword();
    void lockedDatabaseChangesNothing_data();
    void lockedDatabaseChangesNothing();
    void loginCarriesIntoReviewCounts();

private:
    // A check that fails in here returns from Collect only: the test is then marked failed, but
    // its caller still runs on to its next line.
    void Collect(const QString &key, const QStringList &extra = {});

    // Started once for the whole class. A test that applies another simulator's settings must put
    // this one's back, or later tests would run with the wrong ones.
    SiteSim m_sim;
    std::unique_ptr<TempAppDir> m_app;
};

// If this fails, Qt Test runs none of the tests, so a program that was not built or a simulator
// that does not start shows up as one clear failure.
void TstCli::initTestCase()
{
    QVERIFY2(QFile::exists(CliPath()), qPrintable(CliPath()));
    QVERIFY2(m_sim.start(), qPrintable(m_sim.error()));
    m_sim.applySettings();
}

void TstCli::init()
{
    m_app = std::make_unique<TempAppDir>();
    QVERIFY(m_app->isValid());
}

void TstCli::cleanup()
{
    // Done here rather than left to init(): the assignment there builds the new folder before it
    // lets go of the old one, so two would exist for a moment.
    m_app.reset();
}

void TstCli::Collect(const QString &key, const QStringList &extra)
{
    const CliResult r = RunCli(QStringList{u"collect"_s, key} + extra);
    QVERIFY2(r.code == 0, qPrintable(r.err));
}

void TstCli::collectStoresTheSimulatorsShopsOnce_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("shops");
    QTest::addRow("chinese keyword") << u"女装"_s << 53;
    QTest::addRow("keyword with a blank") << u"demo shop"_s << 45;
}

void TstCli::collectStoresTheSimulatorsShopsOnce()
{
    QFETCH(QString, key);
    QFETCH(int, shops);
    const QStringList expected = SimTitles(key);
    // Ties the table's number to the simulator's own list. If that list came back empty, comparing
    // it with an empty database would otherwise pass.
    QCOMPARE(expected.size(), shops);

    CliResult r = RunCli({u"collect"_s, key});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    Db db(*m_app);
    const KeyRow row = db.Key(key);
    // Compared as whole lists, so a shop stored twice fails the test just as a missing one does.
    QCOMPARE(db.Titles(row.id), expected);
    QVERIFY(!row.reviews);
    QVERIFY(r.err.contains(u"end of results"_s));
    // One line per page, numbered from 1; the new shops add up to the simulator's.
    const auto first = PageLines(r.err);
    QVERIFY(!first.isEmpty());
    int added = 0;
    for (int i = 0; i < first.size(); ++i) {
        QCOMPARE(first[i][0], i + 1);
        added += first[i][1];
    }
    // A shop reported as new on two pages would push the sum above the simulator's count, even if
    // the database held it once.
    QCOMPARE(added, shops);
    // The stored page is the next one to read, so it is one past the last page reported: four page
    // lines leave 5.
    QCOMPARE(row.page, qint64(first.size() + 1));

    // Again: the complete run is closed, so a new run reads from page 1; only known shops,
    // and its end-of-results rule ends it after the site repeats its last page.
    r = RunCli({u"collect"_s, key});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY(r.err.contains(u"end of results"_s));
    const auto second = PageLines(r.err);
    QVERIFY(!second.isEmpty());
    QCOMPARE(second.first()[0], 1);
    // No shop may be new the second time, and each reported page must still have brought known
    // ones, so a run that read empty pages does not pass.
    for (const auto &line : second) {
        QCOMPARE(line[1], 0);
        QVERIFY(line[2] > 0);
    }
    QCOMPARE(db.Titles(row.id), expected);
}

void TstCli::stopSignalLeavesAResumePage_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("shops");
    QTest::addColumn<int>("pace");
    QTest::addColumn<int>("sig");
    // At the real pace the run waits 3 s after each page: the stop falls into that wait.
    QTest::addRow("SIGINT between pages") << u"女装"_s << 53 << 100 << int(SIGINT);
    QTest::addRow("SIGTERM between pages") << u"女装"_s << 53 << 100 << int(SIGTERM);
    // Without pauses the next page is requested at once and takes 2 s to come: the stop falls
    // into the load, and the page it cuts short must be read again.
    QTest::addRow("SIGINT during a page load") << u"慢页面"_s << 30 << 0 << int(SIGINT);
}

void TstCli::stopSignalLeavesAResumePage()
{
    QFETCH(QString, key);
    QFETCH(int, shops);
    QFETCH(int, pace);
    QFETCH(int, sig);
    // Signalled once the first page is reported.
    bool sent = false;
    RunOptions o;
    o.env = CliEnv(pace);
    o.timeoutMs = kRunMs;
    // Called with the output so far while the program runs. The colon keeps "page 1:" from
    // matching page 10, and sent becomes true only when kill() succeeded, so a failed attempt is
    // made again on the next call.
    o.watch = [&](QProcess &p, const RunResult &sofar) {
        if (!sent && sofar.err.contains(u"page 1:"_s))
            sent = ::kill(pid_t(p.processId()), sig) == 0;
    };
    const RunResult stop = RunProgram(CliPath(), {u"collect"_s, key}, o);
    const QString &err = stop.err;
    QVERIFY(sent);
    QVERIFY(!stop.timedOut);
    // The shell's convention for a program ended by a signal: SIGINT (2) gives 130, SIGTERM (15)
    // gives 143.
    QCOMPARE(stop.code, 128 + sig);
    QVERIFY2(err.contains(u"stopped"_s), qPrintable(err));

    Db db(*m_app);
    const KeyRow stopped = db.Key(key);
    // Both bounds matter: something was stored before the stop, and something was left to do. The
    // simulator gives 20 shops a page, so a stop after page 1 leaves 20 records and resume page 2:
    // (2 - 1) * 20.
    QVERIFY(stopped.records > 0 && stopped.records < shops);
    // Every page before the resume page is stored whole.
    QCOMPARE(stopped.records, qMin<qint64>(shops, (stopped.page - 1) * 20));

    const CliResult r = RunCli({u"collect"_s, key});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const auto lines = PageLines(r.err);
    QVERIFY(!lines.isEmpty());
    // Unlike a complete run, a stopped one is continued: the first page read is the stored one,
    // not page 1. The titles then show that nothing was lost or doubled where the two runs meet.
    QCOMPARE(lines.first()[0], int(stopped.page));
    QCOMPARE(db.Titles(stopped.id), SimTitles(key));
}

void TstCli::listClearAndDeleteAgreeWithTheDatabase()
{
    Collect(u"女装"_s);
    Collect(u"demo shop"_s, {u"--reviews"_s});
    Db db(*m_app);

    // Reads the output of list back into rows: id, name, records, page and "yes" for reviews,
    // separated by tabs. A failed run or a line without exactly five fields gives an empty list,
    // which cannot match a database that has keywords.
    const auto listed = [] {
        const CliResult r = RunCli({u"list"_s});
        QList<KeyRow> rows;
        if (r.code != 0)
            return rows;
        // The output's last line break would otherwise leave an empty piece at the end, which
        // would count as a malformed line.
        for (const QString &line : r.out.split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList f = line.split(u'\t');
            if (f.size() != 5)
                return QList<KeyRow>{};
            rows << KeyRow{f[0].toLongLong(), f[1], f[2].toLongLong(), f[3].toLongLong(),
                           f[4] == u"yes"_s};
        }
        return rows;
    };
    // Position matters too: list has to print the keywords in the order in which Keys() returns
    // them.
    const auto same = [](const QList<KeyRow> &a, const QList<KeyRow> &b) {
        if (a.size() != b.size())
            return false;
        for (int i = 0; i < a.size(); ++i)
            if (a[i].id != b[i].id || a[i].name != b[i].name || a[i].records != b[i].records ||
                a[i].page != b[i].page || a[i].reviews != b[i].reviews)
                return false;
        return true;
    };

    QList<KeyRow> rows = listed();
    // Checked before anything is indexed, since listed() returns an empty list on failure.
    QCOMPARE(rows.size(), 2);
    QVERIFY(same(rows, db.Keys()));
    QCOMPARE(rows[0].records, 53);
    QVERIFY(!rows[0].reviews);
    QCOMPARE(rows[1].records, 45);
    QVERIFY(rows[1].reviews);

    CliResult r = RunCli({u"clear"_s, u"女装"_s});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    rows = listed();
    QVERIFY(same(rows, db.Keys()));
    // Clearing keeps the keyword itself: it is still listed, without records and with its page
    // back at 1.
    QCOMPARE(rows[0].records, 0);
    QCOMPARE(rows[0].page, 1);

    // The keyword is found ignoring letter case, as in the window.
    const qint64 demoId = rows[1].id;
    r = RunCli({u"delete"_s, u"DEMO SHOP"_s});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    rows = listed();
    QVERIFY(same(rows, db.Keys()));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].name, u"女装"_s);
    // Looked up by the id kept from before, since the name is gone by now. It shows that the
    // records went with the keyword and were not left behind without one.
    QVERIFY(db.Titles(demoId).isEmpty());
}

void TstCli::exportWritesTheChosenFields()
{
    Collect(u"女装"_s);
    // Joined without a separator, so path() has to end with one.
    const QString all = m_app->path() + u"all.xls"_s;
    const QString two = m_app->path() + u"two.xls"_s;
    CliResult r = RunCli({u"export"_s, u"女装"_s, all});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    // Field numbers count from 1, so "1,2" picks the shop name and the account name, and the
    // region column must be missing below.
    r = RunCli({u"export"_s, u"女装"_s, two, u"--fields"_s, u"1,2"_s});
    QVERIFY2(r.code == 0, qPrintable(r.err));

    QFile fa(all), ft(two);
    QVERIFY(fa.open(QIODevice::ReadOnly) && ft.open(QIODevice::ReadOnly));
    const QByteArray a = fa.readAll(), t = ft.readAll();
    // The titles are searched for as encoded cell bytes, since the file is read raw and not parsed
    // as a spreadsheet.
    for (const char16_t *title : {u"店铺名称", u"旺旺名", u"地区", u"半年前差评"})
        QVERIFY(a.contains(CodePage::ToCell(QString::fromUtf16(title))));
    QVERIFY(t.contains(CodePage::ToCell(u"店铺名称"_s)));
    QVERIFY(t.contains(CodePage::ToCell(u"旺旺名"_s)));
    QVERIFY(!t.contains(CodePage::ToCell(u"地区"_s)));
    QVERIFY(t.size() < a.size());
}

void TstCli::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addRow("no command") << QStringList{};
    QTest::addRow("unknown command") << QStringList{u"collectt"_s, u"x"_s};
    QTest::addRow("collect without keyword") << QStringList{u"collect"_s};
    QTest::addRow("collect two keywords") << QStringList{u"collect"_s, u"a"_s, u"b"_s};
    QTest::addRow("collect blank keyword") << QStringList{u"collect"_s, u"   "_s};
    QTest::addRow("collect unknown option") << QStringList{u"collect"_s, u"a"_s, u"--fast"_s};
    QTest::addRow("list with argument") << QStringList{u"list"_s, u"a"_s};
    QTest::addRow("export without file") << QStringList{u"export"_s, u"a"_s};
    // The rows for 0 and 29 lie outside the accepted numbers, and between them they pass --fields
    // in both forms: its value as the next word and after an equals sign.
    QTest::addRow("export field 0")
        << QStringList{u"export"_s, u"a"_s, u"f.xls"_s, u"--fields"_s, u"0"_s};
    QTest::addRow("export field 29")
        << QStringList{u"export"_s, u"a"_s, u"f.xls"_s, u"--fields=1,29"_s};
    QTest::addRow("export field not a number")
        << QStringList{u"export"_s, u"a"_s, u"f.xls"_s, u"--fields"_s, u"1,x"_s};
    QTest::addRow("export fields missing")
        << QStringList{u"export"_s, u"a"_s, u"f.xls"_s, u"--fields"_s};
    QTest::addRow("export to another type") << QStringList{u"export"_s, u"a"_s, u"f.txt"_s};
    // The name is an extension's letters without a dot, so it must not be taken for an .xlsx file.
    QTest::addRow("export without extension") << QStringList{u"export"_s, u"a"_s, u"xlsx"_s};
    // An option that collect accepts is still an error on a command that has no use for it.
    QTest::addRow("reviews on clear") << QStringList{u"clear"_s, u"a"_s, u"--reviews"_s};
    QTest::addRow("no-window on export")
        << QStringList{u"export"_s, u"a"_s, u"f.xls"_s, u"--no-window"_s};
    QTest::addRow("delete without keyword") << QStringList{u"delete"_s};
    QTest::addRow("login with argument") << QStringList{u"login"_s, u"now"_s};
    QTest::addRow("verbose alone") << QStringList{u"--verbose"_s};
    QTest::addRow("quiet on list") << QStringList{u"list"_s, u"--quiet"_s};
    QTest::addRow("json on export") << QStringList{u"export"_s, u"a"_s, u"f.xls"_s, u"--json"_s};
}

void TstCli::usageErrors()
{
    QFETCH(QStringList, args);
    const CliResult r = RunCli(args);
    // Exit code 2 is for a command line that makes no sense; a well-formed command that fails, as
    // on an unknown keyword or a locked database, gives 1.
    QCOMPARE(r.code, 2);
    QVERIFY(QString(r.err + r.out).contains(u"qarvelo-cli"_s));
    // Nothing is opened or created on a usage error.
    QVERIFY(!QFile::exists(m_app->path() + u"Data/Data.dll"_s));
}

// --help is an answer, not an error; after "--" a word that looks like an option is a name.
void TstCli::helpAndEndOfOptions()
{
    CliResult r = RunCli({u"--help"_s});
    QCOMPARE(r.code, 0);
    QVERIFY(r.out.startsWith(u"Usage: qarvelo-cli"_s));
    QVERIFY(!QFile::exists(m_app->path() + u"Data/Data.dll"_s));

    r = RunCli({u"collect"_s, u"--"_s, u"--help"_s});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY(!r.out.contains(u"Usage:"_s));
    const KeyRow row = Db(*m_app).Key(u"--help"_s);
    QVERIFY(row.id > 0);
    QCOMPARE(Db(*m_app).Titles(row.id), SimTitles(u"--help"_s));
}

void TstCli::unknownKeyword_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addRow("clear") << QStringList{u"clear"_s, u"没有"_s};
    QTest::addRow("delete") << QStringList{u"delete"_s, u"没有"_s};
    QTest::addRow("export") << QStringList{u"export"_s, u"没有"_s, u"x.xls"_s};
}

void TstCli::unknownKeyword()
{
    QFETCH(QStringList, args);
    // Another keyword is stored first, so that the database exists and the last check can show its
    // 45 records were left alone.
    Collect(u"demo shop"_s);
    const CliResult r = RunCli(args);
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(u"no keyword \"没有\""_s), qPrintable(r.err));
    QCOMPARE(Db(*m_app).Key(u"demo shop"_s).records, 45);
}

void TstCli::lockedDatabaseChangesNothing_data()
{
    // "exclusive" and "immediate" go straight into the SQL begin statement, while "window" selects
    // the TDataStore branch. The window's cause stops before the process number, which differs
    // from run to run.
    QTest::addColumn<QString>("holder");
    QTest::addColumn<QString>("cause");
    QTest::addRow("exclusive lock") << u"exclusive"_s << u"another program"_s;
    QTest::addRow("write transaction") << u"immediate"_s << u"another program"_s;
    QTest::addRow("window running") << u"window"_s << u"the qarvelo window program (process "_s;
}

void TstCli::lockedDatabaseChangesNothing()
{
    QFETCH(QString, holder);
    QFETCH(QString, cause);
    Collect(u"demo shop"_s);
    Db db(*m_app);
    const KeyRow before = db.Key(u"demo shop"_s);
    QCOMPARE(before.records, 45);

    {
        // The holder lives only inside this block, so the comparison after it reads the database
        // once the lock is gone.
        std::unique_ptr<RawDb> raw;
        std::unique_ptr<TDataStore> writer;
        if (holder == u"window"_s) {
            // The writer's lock as the window takes it; a qarvelo-cli holding it is in
            // tst_windowstore (the lock names its holder by its program file).
            writer = std::make_unique<TDataStore>();
            writer->Open(TDataStore::TMode::Write);
        } else {
            raw = std::make_unique<RawDb>(db.Path());
            // A plain begin would take no lock until its first statement; these two take the write
            // lock at once. The statement returns no row, hence SQLITE_DONE.
            QCOMPARE(raw->exec(QByteArray("begin " + holder.toLatin1()).constData()), SQLITE_DONE);
        }
        // A new keyword and a known one are both tried: had the first been added despite the lock,
        // two keywords would be found below instead of one.
        for (const QStringList &args :
             {QStringList{u"collect"_s, u"女装"_s}, QStringList{u"collect"_s, u"demo shop"_s},
              QStringList{u"clear"_s, u"demo shop"_s}, QStringList{u"delete"_s, u"demo shop"_s}}) {
            const CliResult r = RunCli(args);
            QCOMPARE(r.code, 1);
            QVERIFY2(r.err.contains(u"is locked by "_s + cause), qPrintable(r.err));
            QVERIFY2(r.err.contains(u"nothing was changed"_s), qPrintable(r.err));
        }
    }
    const QList<KeyRow> after = db.Keys();
    QCOMPARE(after.size(), 1);
    QCOMPARE(after[0].name, u"demo shop"_s);
    QCOMPARE(after[0].records, before.records);
    QCOMPARE(after[0].page, before.page);
}

// The login window of `login` shares the browser profile with later collections. The
// simulator logs its user in as soon as the login page opens, since this test cannot type
// into another program's window.
void TstCli::loginCarriesIntoReviewCounts()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("the login window needs a display");
    // A simulator of its own, as the automatic login is chosen when it starts and the shared one
    // runs without it.
    SiteSim sim;
    QVERIFY2(sim.start({u"--auto-login"_s, u"cli-user"_s}), qPrintable(sim.error()));
    sim.applySettings();
    // Runs on every way out, also when a failed check returns early, so the shared simulator's
    // settings are back for whatever test follows.
    const auto restore = qScopeGuard([this] { m_sim.applySettings(); });

    QProcessEnvironment onScreen = CliEnv(0);
    // Without this variable Qt picks the platform itself and the login window opens on the real
    // display.
    onScreen.remove(u"QT_QPA_PLATFORM"_s);
    CliResult r = RunCli({u"login"_s}, onScreen);
    QVERIFY2(r.code == 0, qPrintable(r.err));

    const QString key = u"少量店铺"_s;
    r = RunCli({u"collect"_s, key, u"--reviews"_s});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    // A set, so a rating page asked for more than once counts once.
    QSet<QString> ratePages;
    for (const QJsonObject &req : sim.requests()) {
        const QString path = req.value(u"path"_s).toString();
        if (!path.startsWith(u"/rate/"_s))
            continue;
        ratePages.insert(path);
        // Checked on every rating request, which shows that the login made by one process was
        // carried into another.
        const QString cookie = req.value(u"headers"_s).toObject().value(u"Cookie"_s).toString();
        QVERIFY2(cookie.contains(u"sim_login=ok"_s), qPrintable(cookie));
    }
    QCOMPARE(ratePages.size(), 4); // the Tmall shop of the five is never asked

    // The counts the rating pages gave reached the database: good reviews of the last week
    // are never all zero across the four shops.
    Db db(*m_app);
    const KeyRow row = db.Key(key);
    QVERIFY(row.reviews);
    RawDb raw(m_app->path() + u"Data/Data.dll"_s);
    // The temporary QByteArray lives until the whole statement ends, so the pointer from
    // constData() stays valid during the call.
    const QByteArray sum = raw.scalar(
        QByteArray("select sum(weekok+monthok+byearok+yearok) from tbl_infos where isTmall=0 "
                   "and TID=" +
                   QByteArray::number(row.id))
            .constData());
    QVERIFY2(sum.toLongLong() > 0, sum.constData());
}

// Only a QCoreApplication is made, so the test program itself needs no display; windows belong to
// the programs it starts. The moc file is included below because the Q_OBJECT class is defined in
// this source file.
QTEST_GUILESS_MAIN(TstCli)
#include "tst_cli.moc"
