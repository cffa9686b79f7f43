// qarvelo-cli end to end: the built program, run as a user's script would run it, against
// the site simulator, with a real database in a temporary program folder.
#include "codepage.h"
#include "rawdb.h"
#include "singleinstance.h"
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

constexpr int kRunMs = 120000;

using CliResult = RunResult;

QString CliPath()
{
    return BuiltProgram(u"qarvelo-cli"_s);
}

QProcessEnvironment CliEnv(int pacePercent)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QARVELO_PACE_PERCENT"_s, QString::number(pacePercent));
    return env;
}

CliResult RunCli(const QStringList &args, const QProcessEnvironment &env = CliEnv(0))
{
    RunOptions o;
    o.env = env;
    o.timeoutMs = kRunMs;
    return RunProgram(CliPath(), args, o);
}

// The simulator's shop titles of a keyword, from its own page module.
QStringList SimTitles(const QString &key)
{
    QProcess py;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"PYTHONIOENCODING"_s, u"utf-8"_s);
    py.setProcessEnvironment(env);
    py.start(u"python3"_s,
             {u"-c"_s,
              u"import sys; sys.path.insert(0, sys.argv[1]); import site_search as s\n"
              "k = sys.argv[2]\n"
              "for i in range(s.shop_count(k)): print(s.make_shop(k, i, 'h')['title'])"_s,
              SourceDir() + u"/tools/sitesim"_s, key});
    py.waitForFinished(30000);
    QStringList titles = QString::fromUtf8(py.readAllStandardOutput()).split(u'\n');
    titles.removeAll(QString());
    titles.sort();
    return titles;
}

struct KeyRow
{
    qint64 id = 0;
    QString name;
    qint64 records = 0;
    qint64 page = 0;
    bool reviews = false;
};

// The database as another program sees it.
class Db
{
public:
    explicit Db(const TempAppDir &app) : m_path(app.path() + u"Data/Data.dll"_s) {}

    QList<KeyRow> Keys() const
    {
        RawDb db(m_path);
        QList<KeyRow> rows;
        const QList<QByteArray> ids = db.column("select ID from tbl_keys order by ID");
        for (const QByteArray &id : ids) {
            KeyRow r;
            r.id = id.toLongLong();
            r.name = CodePage::FromDb(
                db.scalar(QByteArray("select KeyName from tbl_keys where ID=" + id).constData()));
            r.records =
                db.scalar(QByteArray("select count(*) from tbl_infos where TID=" + id).constData())
                    .toLongLong();
            r.page =
                db.scalar(QByteArray("select SearchPage from tbl_keys where ID=" + id).constData())
                    .toLongLong();
            r.reviews =
                db.scalar(QByteArray("select bHzc from tbl_keys where ID=" + id).constData()) ==
                "1";
            rows << r;
        }
        return rows;
    }

    KeyRow Key(const QString &name) const
    {
        for (const KeyRow &r : Keys())
            if (r.name == name)
                return r;
        return {};
    }

    QStringList Titles(qint64 id) const
    {
        RawDb db(m_path);
        QStringList titles;
        const QByteArray sql = "select title from tbl_infos where TID=" + QByteArray::number(id);
        for (const QByteArray &b : db.column(sql.constData()))
            titles << CodePage::FromDb(b);
        titles.sort();
        return titles;
    }

    QString Path() const { return m_path; }

private:
    QString m_path;
};

// "page N: A new, B known" lines of a run, in order.
QList<std::array<int, 3>> PageLines(const QString &err)
{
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
    void unknownKeyword_data();
    void unknownKeyword();
    void lockedDatabaseChangesNothing_data();
    void lockedDatabaseChangesNothing();
    void loginCarriesIntoReviewCounts();

private:
    void Collect(const QString &key, const QStringList &extra = {});

    SiteSim m_sim;
    std::unique_ptr<TempAppDir> m_app;
};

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
    QCOMPARE(expected.size(), shops);

    CliResult r = RunCli({u"collect"_s, key});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    Db db(*m_app);
    const KeyRow row = db.Key(key);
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
    QCOMPARE(added, shops);
    QCOMPARE(row.page, qint64(first.size() + 1));

    // Again: only known shops, from the saved page on, and the end-of-results rule ends it.
    r = RunCli({u"collect"_s, key});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY(r.err.contains(u"end of results"_s));
    const auto second = PageLines(r.err);
    QVERIFY(!second.isEmpty());
    QCOMPARE(second.first()[0], int(row.page));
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
    o.watch = [&](QProcess &p, const RunResult &sofar) {
        if (!sent && sofar.err.contains(u"page 1:"_s))
            sent = ::kill(pid_t(p.processId()), sig) == 0;
    };
    const RunResult stop = RunProgram(CliPath(), {u"collect"_s, key}, o);
    const QString &err = stop.err;
    QVERIFY(sent);
    QVERIFY(!stop.timedOut);
    QCOMPARE(stop.code, 128 + sig);
    QVERIFY2(err.contains(u"stopped"_s), qPrintable(err));

    Db db(*m_app);
    const KeyRow stopped = db.Key(key);
    QVERIFY(stopped.records > 0 && stopped.records < shops);
    // Every page before the resume page is stored whole.
    QCOMPARE(stopped.records, qMin<qint64>(shops, (stopped.page - 1) * 20));

    const CliResult r = RunCli({u"collect"_s, key});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const auto lines = PageLines(r.err);
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.first()[0], int(stopped.page));
    QCOMPARE(db.Titles(stopped.id), SimTitles(key));
}

void TstCli::listClearAndDeleteAgreeWithTheDatabase()
{
    Collect(u"女装"_s);
    Collect(u"demo shop"_s, {u"--reviews"_s});
    Db db(*m_app);

    const auto listed = [] {
        const CliResult r = RunCli({u"list"_s});
        QList<KeyRow> rows;
        if (r.code != 0)
            return rows;
        for (const QString &line : r.out.split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList f = line.split(u'\t');
            if (f.size() != 5)
                return QList<KeyRow>{};
            rows << KeyRow{f[0].toLongLong(), f[1], f[2].toLongLong(), f[3].toLongLong(),
                           f[4] == u"yes"_s};
        }
        return rows;
    };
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
    QVERIFY(db.Titles(demoId).isEmpty());
}

void TstCli::exportWritesTheChosenFields()
{
    Collect(u"女装"_s);
    const QString all = m_app->path() + u"all.xls"_s;
    const QString two = m_app->path() + u"two.xls"_s;
    CliResult r = RunCli({u"export"_s, u"女装"_s, all});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    r = RunCli({u"export"_s, u"女装"_s, two, u"--fields"_s, u"1,2"_s});
    QVERIFY2(r.code == 0, qPrintable(r.err));

    QFile fa(all), ft(two);
    QVERIFY(fa.open(QIODevice::ReadOnly) && ft.open(QIODevice::ReadOnly));
    const QByteArray a = fa.readAll(), t = ft.readAll();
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
    QTest::addRow("help") << QStringList{u"--help"_s};
    QTest::addRow("unknown command") << QStringList{u"collectt"_s, u"x"_s};
    QTest::addRow("collect without keyword") << QStringList{u"collect"_s};
    QTest::addRow("collect two keywords") << QStringList{u"collect"_s, u"a"_s, u"b"_s};
    QTest::addRow("collect blank keyword") << QStringList{u"collect"_s, u"   "_s};
    QTest::addRow("collect unknown option") << QStringList{u"collect"_s, u"a"_s, u"--fast"_s};
    QTest::addRow("list with argument") << QStringList{u"list"_s, u"a"_s};
    QTest::addRow("export without file") << QStringList{u"export"_s, u"a"_s};
    QTest::addRow("export field 0")
        << QStringList{u"export"_s, u"a"_s, u"f.xls"_s, u"--fields"_s, u"0"_s};
    QTest::addRow("export field 29")
        << QStringList{u"export"_s, u"a"_s, u"f.xls"_s, u"--fields=1,29"_s};
    QTest::addRow("export field not a number")
        << QStringList{u"export"_s, u"a"_s, u"f.xls"_s, u"--fields"_s, u"1,x"_s};
    QTest::addRow("export fields missing")
        << QStringList{u"export"_s, u"a"_s, u"f.xls"_s, u"--fields"_s};
    QTest::addRow("export to another type") << QStringList{u"export"_s, u"a"_s, u"f.txt"_s};
    QTest::addRow("export without extension") << QStringList{u"export"_s, u"a"_s, u"xlsx"_s};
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
    QCOMPARE(r.code, 2);
    QVERIFY(QString(r.err + r.out).contains(u"qarvelo-cli"_s));
    // Nothing is opened or created on a usage error.
    QVERIFY(!QFile::exists(m_app->path() + u"Data/Data.dll"_s));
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
    Collect(u"demo shop"_s);
    const CliResult r = RunCli(args);
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(u"no keyword \"没有\""_s), qPrintable(r.err));
    QCOMPARE(Db(*m_app).Key(u"demo shop"_s).records, 45);
}

void TstCli::lockedDatabaseChangesNothing_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<QString>("cause");
    QTest::addRow("exclusive lock") << u"exclusive"_s << u"another program"_s;
    QTest::addRow("write transaction") << u"immediate"_s << u"another program"_s;
    QTest::addRow("window running") << u"window"_s << u"the running qarvelo window program"_s;
    QTest::addRow("another cli run") << u"cli"_s << u"another qarvelo-cli run"_s;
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
        std::unique_ptr<RawDb> raw;
        std::unique_ptr<TSingleInstance> window;
        std::unique_ptr<QLockFile> cli;
        if (holder == u"window"_s) {
            window = std::make_unique<TSingleInstance>(u"/somewhere/qarvelo"_s);
            QCOMPARE(window->Claim(), TSingleInstance::Running);
        } else if (holder == u"cli"_s) {
            cli = std::make_unique<QLockFile>(m_app->path() + u"Data/qarvelo-cli.lock"_s);
            QVERIFY(cli->tryLock(0));
        } else {
            raw = std::make_unique<RawDb>(db.Path());
            QCOMPARE(raw->exec(QByteArray("begin " + holder.toLatin1()).constData()), SQLITE_DONE);
        }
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
    SiteSim sim;
    QVERIFY2(sim.start({u"--auto-login"_s, u"cli-user"_s}), qPrintable(sim.error()));
    sim.applySettings();
    const auto restore = qScopeGuard([this] { m_sim.applySettings(); });

    QProcessEnvironment onScreen = CliEnv(0);
    onScreen.remove(u"QT_QPA_PLATFORM"_s);
    CliResult r = RunCli({u"login"_s}, onScreen);
    QVERIFY2(r.code == 0, qPrintable(r.err));

    const QString key = u"少量店铺"_s;
    r = RunCli({u"collect"_s, key, u"--reviews"_s});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QSet<QString> ratePages;
    for (const QJsonObject &req : sim.requests()) {
        const QString path = req.value(u"path"_s).toString();
        if (!path.startsWith(u"/rate/"_s))
            continue;
        ratePages.insert(path);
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
    const QByteArray sum = raw.scalar(
        QByteArray("select sum(weekok+monthok+byearok+yearok) from tbl_infos where isTmall=0 "
                   "and TID=" +
                   QByteArray::number(row.id))
            .constData());
    QVERIFY2(sum.toLongLong() > 0, sum.constData());
}

QTEST_GUILESS_MAIN(TstCli)
#include "tst_cli.moc"
