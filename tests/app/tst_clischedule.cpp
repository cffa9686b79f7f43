// Schedules with qarvelo-cli against the site simulator: setting and listing them, collect
// --due refreshing what is due (and nothing else) on a test clock, stopping at a wall with
// the rest still due, and leaving the schedule to a running window.
#include "clirun.h"
#include "singleinstance.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace CliRun;

namespace {

// Two pages of shops in the simulator.
const QString kKey = u"定时"_s;
const QString kOther = u"定时二"_s;

QJsonArray JsonArray(const CliResult &r)
{
    const QJsonDocument d = QJsonDocument::fromJson(r.out.trimmed().toUtf8());
    return d.isArray() ? d.array() : QJsonArray({QJsonValue(u"not an array: "_s + r.out)});
}

// The environment of a run whose scheduler clock reads at.
QProcessEnvironment At(const QDateTime &at)
{
    QProcessEnvironment env = CliEnv(0);
    env.insert(u"QARVELO_TEST_CLOCK_OFFSET"_s,
               QString::number(QDateTime::currentDateTime().secsTo(at)));
    return env;
}

QJsonObject ScheduleOf(const QString &key, const QProcessEnvironment &env)
{
    const CliResult r = RunCli({u"schedule"_s, u"--json"_s}, env);
    for (const QJsonValue v : JsonArray(r))
        if (v[u"keyword"_s].toString() == key)
            return v.toObject();
    return {};
}

} // namespace

class TstCliSchedule : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void dailyScheduleRefreshesOnceWhenDue();
    void ruleForms_data();
    void ruleForms();
    void wallStopsAndTheRestStayDue();
    void runningWindowIsTheScheduler();
    void clockSetBackShowsWhenItIsDue();

private:
    SiteSim m_sim;
    std::unique_ptr<TempAppDir> m_app;
};

void TstCliSchedule::initTestCase()
{
    QVERIFY2(QFile::exists(CliPath()), qPrintable(CliPath()));
    QVERIFY2(m_sim.start(), qPrintable(m_sim.error()));
    m_sim.applySettings();
}

void TstCliSchedule::init()
{
    m_app = std::make_unique<TempAppDir>();
    QVERIFY(m_app->isValid());
}

void TstCliSchedule::cleanup() { m_app.reset(); }

void TstCliSchedule::dailyScheduleRefreshesOnceWhenDue()
{
    CliResult r = RunCli({u"collect"_s, kKey, u"--quiet"_s});
    QVERIFY2(r.code == 0, qPrintable(r.err));

    // The next whole minute but one: at least a minute ahead.
    QDateTime now = QDateTime::currentDateTime();
    const QDateTime due = QDateTime(now.date(), QTime(now.time().hour(), now.time().minute()))
                              .addSecs(120);
    r = RunCli({u"schedule"_s, kKey, u"--daily"_s, due.toString(u"HH:mm"_s)});
    QVERIFY2(r.code == 0, qPrintable(r.err));

    // Before the time: nothing collected, not a request to the site.
    const qsizetype asked = m_sim.requests().size();
    r = RunCli({u"collect"_s, u"--due"_s, u"--json"_s});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(JsonArray(r), QJsonArray());
    QCOMPARE(m_sim.requests().size(), asked);
    QCOMPARE(ScheduleOf(kKey, CliEnv(0))[u"due"_s], QJsonValue(false));

    // Past it: one refresh, a new run.
    const QProcessEnvironment after = At(due.addSecs(30));
    QCOMPARE(ScheduleOf(kKey, after)[u"due"_s], QJsonValue(true));
    r = RunCli({u"collect"_s, u"--due"_s, u"--json"_s, u"--quiet"_s}, after);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const QJsonArray ran = JsonArray(r);
    QCOMPARE(ran.size(), 1);
    QCOMPARE(ran[0][u"keyword"_s].toString(), kKey);
    QCOMPARE(ran[0][u"run"_s].toInt(), 2);
    QCOMPARE(ran[0][u"exit_status"_s].toInt(-1), 0);
    r = RunCli({u"runs"_s, kKey, u"--json"_s});
    const QJsonArray runs = JsonArray(r);
    QCOMPARE(runs.size(), 2);

    // At once again: nothing; the schedule names tomorrow.
    r = RunCli({u"collect"_s, u"--due"_s, u"--json"_s}, At(due.addSecs(40)));
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(JsonArray(r), QJsonArray());
    const QJsonObject s = ScheduleOf(kKey, At(due.addSecs(40)));
    QCOMPARE(s[u"rule"_s].toString(), u"daily "_s + due.toString(u"HH:mm"_s));
    QCOMPARE(s[u"due"_s], QJsonValue(false));
    QCOMPARE(QDateTime::fromString(s[u"next"_s].toString(), Qt::ISODate), due.addDays(1));
    QVERIFY(!s[u"last_run"_s].isNull());

    r = RunCli({u"schedule"_s, kKey, u"--off"_s});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    r = RunCli({u"schedule"_s, u"--json"_s});
    QCOMPARE(JsonArray(r), QJsonArray());
}

void TstCliSchedule::ruleForms_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("rule"); // the keyword's rule after it; empty: no schedule
    QTest::addRow("daily") << QStringList{u"--daily"_s, u"09:00"_s} << 0 << u"daily 09:00"_s;
    QTest::addRow("weekly") << QStringList{u"--weekly"_s, u"fri"_s, u"18:30"_s} << 0
                            << u"weekly fri 18:30"_s;
    QTest::addRow("every") << QStringList{u"--every"_s, u"6h"_s} << 0 << u"every 6h"_s;
    QTest::addRow("bad time") << QStringList{u"--daily"_s, u"9h"_s} << 2 << QString();
    QTest::addRow("bad day") << QStringList{u"--weekly"_s, u"someday"_s, u"09:00"_s} << 2
                             << QString();
    QTest::addRow("weekly without time") << QStringList{u"--weekly"_s, u"mon"_s} << 2 << QString();
    QTest::addRow("every 0h") << QStringList{u"--every"_s, u"0h"_s} << 2 << QString();
    QTest::addRow("two rules") << QStringList{u"--daily"_s, u"09:00"_s, u"--off"_s} << 2
                               << QString();
    QTest::addRow("no rule") << QStringList{} << 2 << QString();
    // --off on a keyword never stored: an error, and nothing added.
    QTest::addRow("off unknown") << QStringList{u"--off"_s} << 1 << QString();
}

void TstCliSchedule::ruleForms()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, rule);
    const CliResult r = RunCli(QStringList{u"schedule"_s, kKey} + args);
    QVERIFY2(r.code == code, qPrintable(r.err));
    if (code != 0)
        QVERIFY2(!r.err.trimmed().isEmpty(), "no reason given");
    // An unknown keyword is added with its schedule, as collect adds one; a refused rule adds
    // nothing.
    const CliResult list = RunCli({u"list"_s, u"--json"_s});
    QCOMPARE(JsonArray(list).size(), rule.isEmpty() ? 0 : 1);
    QCOMPARE(ScheduleOf(kKey, CliEnv(0))[u"rule"_s].toString(), rule);
}

void TstCliSchedule::wallStopsAndTheRestStayDue()
{
    // Every result page behind the slider; no display to pass it on.
    SiteSim walled;
    QVERIFY2(walled.start({u"--slider-from"_s, u"1"_s}), qPrintable(walled.error()));
    walled.applySettings();
    for (const QString &k : {kKey, kOther})
        QCOMPARE(RunCli({u"schedule"_s, k, u"--every"_s, u"1h"_s}).code, 0);
    QProcessEnvironment env = At(QDateTime::currentDateTime().addSecs(3700));
    env.remove(u"DISPLAY"_s);
    env.remove(u"WAYLAND_DISPLAY"_s);
    const CliResult r = RunCli({u"collect"_s, u"--due"_s, u"--json"_s, u"--quiet"_s}, env);
    m_sim.applySettings();
    QVERIFY2(r.code == 3, qPrintable(r.err));
    const QJsonArray ran = JsonArray(r);
    QCOMPARE(ran.size(), 1);
    QCOMPARE(ran[0][u"ended"_s].toString(), u"verification_needed"_s);
    const QString first = ran[0][u"keyword"_s].toString();
    const QString second = first == kKey ? kOther : kKey;
    QCOMPARE(ScheduleOf(first, env)[u"due"_s], QJsonValue(false));
    QCOMPARE(ScheduleOf(second, env)[u"due"_s], QJsonValue(true));
}

void TstCliSchedule::runningWindowIsTheScheduler()
{
    QCOMPARE(RunCli({u"schedule"_s, kKey, u"--every"_s, u"1h"_s}).code, 0);
    const QProcessEnvironment later = At(QDateTime::currentDateTime().addSecs(3700));
    QCOMPARE(ScheduleOf(kKey, later)[u"due"_s], QJsonValue(true));
    // The window's single-instance name for this data folder, answered by this process.
    TSingleInstance window(u"/usr/lib/qarvelo/qarvelo"_s);
    QCOMPARE(window.Claim(), TSingleInstance::Running);
    const qsizetype asked = m_sim.requests().size();
    const CliResult r = RunCli({u"collect"_s, u"--due"_s}, later);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(r.err.trimmed().count(u'\n'), 0);
    QVERIFY2(r.err.contains(u"window"_s), qPrintable(r.err));
    QCOMPARE(m_sim.requests().size(), asked);
    QCOMPARE(ScheduleOf(kKey, later)[u"due"_s], QJsonValue(true));
}

// The schedule was set and its keyword refreshed while the clock read a year ahead; then the
// clock was put right. The rule's times before that run's start do not count, so the next
// time shown is the first one after it (not an hour from now), and it is the time the
// keyword really falls due.
void TstCliSchedule::clockSetBackShowsWhenItIsDue()
{
    const QDateTime ahead = QDateTime::currentDateTime().addYears(1);
    CliResult r = RunCli({u"schedule"_s, kKey, u"--every"_s, u"1h"_s}, At(ahead));
    QVERIFY2(r.code == 0, qPrintable(r.err));
    r = RunCli({u"collect"_s, u"--due"_s, u"--json"_s, u"--quiet"_s}, At(ahead.addSecs(3700)));
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(JsonArray(r).size(), 1);

    const QJsonObject s = ScheduleOf(kKey, CliEnv(0));
    QCOMPARE(s[u"due"_s], QJsonValue(false));
    const QDateTime next = QDateTime::fromString(s[u"next"_s].toString(), Qt::ISODate);
    const QDateTime last = QDateTime::fromString(s[u"last_run"_s].toString(), Qt::ISODate);
    QVERIFY2(last >= ahead.addSecs(3600), qPrintable(s[u"last_run"_s].toString()));
    QVERIFY2(next > last && next <= last.addSecs(3600), qPrintable(s[u"next"_s].toString()));
    QCOMPARE(ScheduleOf(kKey, At(next.addSecs(-60)))[u"due"_s], QJsonValue(false));
    QCOMPARE(ScheduleOf(kKey, At(next.addSecs(30)))[u"due"_s], QJsonValue(true));
}

QTEST_GUILESS_MAIN(TstCliSchedule)
#include "tst_clischedule.moc"
