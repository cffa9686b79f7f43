// Followed shops and alerts through qarvelo-cli against the simulator's drifting market:
// three planted shops (one under two keywords) move in known ways; what `followed --json`
// says is compared field by field with the simulator's markets, and the alerts with the
// ones the thresholds imply for the two markets, computed here from the markets themselves.
// A kill table over a run's end: the program killed at each write of the database file
// from the verdict through the webhook's post, its alerts after the next run are still
// those of the two markets, raised once, and posted once (twice only where the kill came
// after the post).
#include "clirun.h"
#include "webhookreceiver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

#include <memory>

#include <csignal>
#include <sys/types.h>

using namespace Qt::StringLiterals;
using namespace CliRun;

namespace {

const QString kA = u"连衣裙"_s;
const QString kB = u"半身裙"_s;
const QString kShared = u"共享好店"_s; // under both keywords
const QString kFirst = u"甲店"_s;      // under kA
const QString kSecond = u"乙店"_s;     // under kB
const QString kKill = u"风衣"_s;       // the kill table's keyword

struct TThresholds
{
    int top = 20, place = 5;
    double sales = 20, goodrate = 0.5;
};

double Rate(QString s)
{
    s.remove(u'%');
    return s.toDouble();
}

// The alerts the rules give for a keyword's two markets (arrays of the shops in listed
// order, as /sim/market answers), as "keyword|shop|rule|before|after".
QSet<QString> Implied(const QString &key, const QJsonArray &older, const QJsonArray &newer,
                      const QStringList &followed, const TThresholds &t, bool seenEarlier)
{
    QHash<QString, QJsonObject> o, n;
    for (const QJsonValue &v : older)
        o.insert(v[u"title"_s].toString(), v.toObject());
    for (const QJsonValue &v : newer)
        n.insert(v[u"title"_s].toString(), v.toObject());
    QSet<QString> out;
    const auto add = [&](const QString &shop, const QString &rule, const QString &before,
                         const QString &after) {
        out.insert(QStringList{key, shop, rule, before, after}.join(u'|'));
    };
    for (auto it = n.cbegin(); it != n.cend(); ++it) {
        const int place = it->value(u"position"_s).toInt();
        const auto was = o.constFind(it.key());
        const int before = was == o.cend() ? 0 : was->value(u"position"_s).toInt();
        if (place <= t.top && (before == 0 || before > t.top))
            add(it.key(), u"top_entry"_s, before ? QString::number(before) : u"null"_s,
                QString::number(place));
    }
    for (const QString &shop : followed) {
        const bool inOld = o.contains(shop), inNew = n.contains(shop);
        if (inOld && inNew) {
            const QJsonObject a = o.value(shop), b = n.value(shop);
            const int p0 = a[u"position"_s].toInt(), p1 = b[u"position"_s].toInt();
            if (std::abs(p1 - p0) >= t.place)
                add(shop, u"place"_s, QString::number(p0), QString::number(p1));
            const int s0 = a[u"totalsold"_s].toInt(), s1 = b[u"totalsold"_s].toInt();
            if (s0 > 0 && std::abs(s1 - s0) * 100.0 >= t.sales * s0)
                add(shop, u"sales"_s, QString::number(s0), QString::number(s1));
            const QString g0 = a[u"goodratePercent"_s].toString(),
                          g1 = b[u"goodratePercent"_s].toString();
            if (Rate(g0) - Rate(g1) >= t.goodrate - 1e-9)
                add(shop, u"goodrate"_s, g0, g1);
            if (a[u"shopRank"_s] != b[u"shopRank"_s])
                add(shop, u"rank"_s, a[u"shopRank"_s].toString(), b[u"shopRank"_s].toString());
        } else if (inOld) {
            add(shop, u"gone"_s, u"null"_s, u"null"_s);
        } else if (inNew && seenEarlier) {
            add(shop, u"back"_s, u"null"_s, u"null"_s);
        }
    }
    return out;
}

QString Value(const QJsonValue &v)
{
    if (v.isNull())
        return u"null"_s;
    return v.isDouble() ? QString::number(v.toInteger()) : v.toString();
}

// qarvelo-cli with input on its standard input (the webhook's address and secret).
CliResult RunWithInput(const QStringList &args, const QByteArray &input)
{
    QProcess p;
    p.setProcessEnvironment(CliEnv(0));
    p.start(CliPath(), args);
    CliResult r;
    r.started = p.waitForStarted();
    p.write(input);
    p.closeWriteChannel();
    r.timedOut = !p.waitForFinished(kRunMs);
    if (r.timedOut) {
        p.kill();
        p.waitForFinished();
    }
    r.code = p.exitStatus() == QProcess::NormalExit && !r.timedOut ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace

class TstCliFollow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void followedAndAlertsFollowTheMarket();
    void settingsUsageErrorsChangeNothing_data();
    void settingsUsageErrorsChangeNothing();
    void killAtTheRunsEnd();

private:
    void Collect(const QString &key);
    void Drift(const QString &key, int gen);
    QJsonArray Market(const QString &key, int gen);
    QJsonArray Json(const QStringList &args);
    QSet<QString> Alerts(qint64 afterId, qint64 *lastId = nullptr);
    QJsonDocument Control(const QString &path,
                          std::initializer_list<std::pair<QString, QString>> query)
    {
        return m_sim.control(path, query);
    }

    SiteSim m_sim;
    std::unique_ptr<TempAppDir> m_app;
};

void TstCliFollow::initTestCase()
{
    QVERIFY2(QFile::exists(CliPath()), qPrintable(CliPath()));
    // Every keyword starts at generation 1: the drifting market's pages from the start.
    QVERIFY2(m_sim.start({u"--drift"_s, u"1"_s}), qPrintable(m_sim.error()));
    m_sim.applySettings();
    m_app = std::make_unique<TempAppDir>();
    QVERIFY(m_app->isValid());
}

void TstCliFollow::Collect(const QString &key)
{
    const CliResult r = RunCli({u"collect"_s, key, u"--no-window"_s, u"--quiet"_s});
    QVERIFY2(r.code == 0, qPrintable(r.err));
}

void TstCliFollow::Drift(const QString &key, int gen)
{
    const QJsonObject o =
        Control(u"/sim/drift"_s, {{u"q"_s, key}, {u"gen"_s, QString::number(gen)}}).object();
    QCOMPARE(o.value(u"gen"_s).toInt(-1), gen);
}

QJsonArray TstCliFollow::Market(const QString &key, int gen)
{
    return Control(u"/sim/market"_s, {{u"q"_s, key}, {u"gen"_s, QString::number(gen)}}).array();
}

QJsonArray TstCliFollow::Json(const QStringList &args)
{
    const CliResult r = RunCli(args);
    if (r.code != 0)
        qWarning("%s", qPrintable(r.err));
    return QJsonDocument::fromJson(r.out.toUtf8()).array();
}

QSet<QString> TstCliFollow::Alerts(qint64 afterId, qint64 *lastId)
{
    QSet<QString> out;
    for (const QJsonValue &v : Json({u"alerts"_s, u"--json"_s})) {
        const qint64 id = v[u"id"_s].toInteger();
        if (lastId)
            *lastId = qMax(*lastId, id);
        if (id > afterId)
            out.insert(QStringList{v[u"keyword"_s].toString(), v[u"shop"_s].toString(),
                                   v[u"rule"_s].toString(), Value(v[u"before"_s]),
                                   Value(v[u"after"_s])}
                           .join(u'|'));
    }
    return out;
}

void TstCliFollow::followedAndAlertsFollowTheMarket()
{
    const auto plant = [&](const QString &key, int index, const QString &title, int sid) {
        QCOMPARE(Control(u"/sim/plant"_s, {{u"q"_s, key},
                                           {u"index"_s, QString::number(index)},
                                           {u"title"_s, title},
                                           {u"sid"_s, QString::number(sid)}})
                     .object()
                     .value(u"title"_s)
                     .toString(),
                 title);
    };
    plant(kA, 2, kShared, 900001);
    plant(kB, 6, kShared, 900001);
    plant(kA, 9, kFirst, 900002);
    plant(kB, 3, kSecond, 900003);
    // Generation 2: the shared shop drops 9 places and sells half as much again under kA,
    // and loses a point of good rate under kB; 甲店 changes rank; 乙店 leaves the results.
    const auto move = [&](const QString &key, const QString &title, const QString &what,
                          const QString &value) {
        QCOMPARE(Control(u"/sim/move"_s,
                         {{u"q"_s, key}, {u"title"_s, title}, {u"gen"_s, u"2"_s}, {what, value}})
                     .object()
                     .value(u"gen"_s)
                     .toInt(),
                 2);
    };
    move(kA, kShared, u"place"_s, u"12"_s);
    move(kA, kShared, u"sold"_s, u"3000"_s);
    move(kB, kShared, u"goodrate"_s, u"90.0%"_s);
    move(kA, kFirst, u"rank"_s, u"14"_s);
    move(kB, kSecond, u"gone"_s, u"1"_s);

    Collect(kA);
    Collect(kB);
    for (const auto &[key, shop] : {std::pair{kA, kShared}, {kA, kFirst}, {kB, kSecond}}) {
        const CliResult r = RunCli({u"follow"_s, key, shop});
        QVERIFY2(r.code == 0, qPrintable(r.err));
    }
    // Unfollow refuses a shop it does not follow, and names none.
    QCOMPARE(RunCli({u"unfollow"_s, u"没有这家店"_s}).code, 1);

    Drift(kA, 2);
    Drift(kB, 2);
    Collect(kA);
    Collect(kB);

    // followed --json against the markets of generations 1 and 2.
    const QHash<QString, QJsonArray> markets[2] = {{{kA, Market(kA, 1)}, {kB, Market(kB, 1)}},
                                                   {{kA, Market(kA, 2)}, {kB, Market(kB, 2)}}};
    const auto find = [](const QJsonArray &m, const QString &title) -> QJsonObject {
        for (const QJsonValue &v : m)
            if (v[u"title"_s].toString() == title)
                return v.toObject();
        return {};
    };
    const QJsonArray followed = Json({u"followed"_s, u"--json"_s});
    QCOMPARE(followed.size(), 3);
    for (const QJsonValue &f : followed) {
        const QString shop = f[u"shop"_s].toString();
        QVERIFY2(f[u"address"_s].toString().endsWith(shop == kShared  ? u"/shop/900001.htm"_s
                                                     : shop == kFirst ? u"/shop/900002.htm"_s
                                                                      : u"/shop/900003.htm"_s),
                 qPrintable(f[u"address"_s].toString()));
        QStringList expectKeys;
        for (const QString &key : {kB, kA}) // by keyword name: 半身裙 before 连衣裙
            if (!find(markets[0][key], shop).isEmpty())
                expectKeys << key;
        const QJsonArray kws = f[u"keywords"_s].toArray();
        QCOMPARE(kws.size(), expectKeys.size());
        for (qsizetype i = 0; i < kws.size(); ++i) {
            const QJsonObject k = kws.at(i).toObject();
            const QString key = expectKeys.at(i);
            QCOMPARE(k[u"keyword"_s].toString(), key);
            const QJsonObject now = find(markets[1][key], shop);
            const QJsonObject before = find(markets[0][key], shop);
            const bool seen = !now.isEmpty();
            const QJsonObject shown = seen ? now : before;
            QCOMPARE(k[u"seen_in_latest_run"_s].toBool(), seen);
            QCOMPARE(k[u"run"_s].toInt(), seen ? 2 : 1);
            QCOMPARE(k[u"position"_s].toInt(), shown[u"position"_s].toInt());
            QCOMPARE(k[u"totalsold"_s].toInt(), shown[u"totalsold"_s].toInt());
            QCOMPARE(k[u"goodratePercent"_s].toString(), shown[u"goodratePercent"_s].toString());
            QCOMPARE(k[u"shopRank"_s].toString(), shown[u"shopRank"_s].toString());
            if (seen) {
                QCOMPARE(k[u"position_change"_s].toInt(),
                         now[u"position"_s].toInt() - before[u"position"_s].toInt());
                QCOMPARE(k[u"totalsold_change"_s].toInt(),
                         now[u"totalsold"_s].toInt() - before[u"totalsold"_s].toInt());
            } else {
                QVERIFY(k[u"position_change"_s].isNull());
            }
        }
    }

    // The alerts of the two refreshes, exactly as the default thresholds imply.
    const QStringList followedA{kShared, kFirst}, followedB{kShared, kSecond};
    QSet<QString> expected = Implied(kA, markets[0][kA], markets[1][kA], followedA, {}, false);
    expected += Implied(kB, markets[0][kB], markets[1][kB], followedB, {}, false);
    qint64 last = 0;
    QSet<QString> raised = Alerts(0, &last);
    QCOMPARE(raised, expected);
    // The planted moves are among them (the rest is the market's own drift).
    const auto has = [&](const QString &prefix) {
        return std::any_of(raised.cbegin(), raised.cend(),
                           [&](const QString &a) { return a.startsWith(prefix); });
    };
    QVERIFY(has(kA + u'|' + kShared + u"|place|"_s));
    QVERIFY(has(kA + u'|' + kShared + u"|sales|"_s));
    QVERIFY(has(kB + u'|' + kShared + u"|goodrate|"_s));
    QVERIFY(has(kA + u'|' + kFirst + u"|rank|"_s));
    QVERIFY(raised.contains(kB + u'|' + kSecond + u"|gone|null|null"_s));
    // Listing marks none read.
    const QJsonArray unread = Json({u"alerts"_s, u"--unread"_s, u"--json"_s});
    QCOMPARE(unread.size(), raised.size());

    // A suspect run (the list ends early) raises none.
    QCOMPARE(Control(u"/sim/break"_s, {{u"q"_s, kA}, {u"mode"_s, u"short"_s}, {u"from"_s, u"3"_s}})
                 .object()
                 .value(u"mode"_s)
                 .toString(),
             u"short"_s);
    Drift(kA, 3);
    Collect(kA);
    QVERIFY(Alerts(last).isEmpty());

    // Lower thresholds: the next healthy run is compared with run 2 (the suspect run 3 left
    // out), and more moves count.
    Control(u"/sim/break"_s, {{u"q"_s, kA}, {u"mode"_s, u"none"_s}});
    const CliResult set = RunCli({u"alerts"_s, u"--settings"_s, u"--place"_s, u"1"_s, u"--sales"_s,
                                  u"1"_s, u"--top"_s, u"10"_s});
    QVERIFY2(set.code == 0, qPrintable(set.err));
    Drift(kA, 4);
    Collect(kA);
    TThresholds low;
    low.top = 10;
    low.place = 1;
    low.sales = 1;
    const QSet<QString> lower = Implied(kA, markets[1][kA], Market(kA, 4), followedA, low, true);
    QCOMPARE(Alerts(last), lower);
    QVERIFY(lower != Implied(kA, markets[1][kA], Market(kA, 4), followedA, {}, true));
}

void TstCliFollow::settingsUsageErrorsChangeNothing_data()
{
    QTest::addColumn<QStringList>("args"); // after "alerts"
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("says");
    const QString set = u"--settings"_s;
    const QStringList hook{u"--webhook-kind"_s, u"generic"_s, u"--webhook-stdin"_s};
    const QByteArray good = "http://127.0.0.1:9/other\n\n";
    // A threshold before the fault: taken at once, it would be stored by the time the
    // fault is found.
    QTest::addRow("bad webhook address")
        << QStringList{set, u"--top"_s, u"3"_s} + hook << QByteArray("ftp://127.0.0.1/hook\n\n")
        << u"http or https"_s;
    QTest::addRow("no webhook address")
        << QStringList{set, u"--top"_s, u"3"_s} + hook << QByteArray() << u"http or https"_s;
    QTest::addRow("top nan") << QStringList{set, u"--top"_s, u"nan"_s} << QByteArray()
                             << u"--top needs a number from 0 to 10000, not \"nan\""_s;
    QTest::addRow("sales nan after top")
        << QStringList{set, u"--top"_s, u"3"_s, u"--sales"_s, u"nan"_s} << QByteArray()
        << u"--sales needs a number from 0 to 100000, not \"nan\""_s;
    QTest::addRow("sales inf") << QStringList{set, u"--place"_s, u"2"_s, u"--sales"_s, u"inf"_s}
                               << QByteArray()
                               << u"--sales needs a number from 0 to 100000, not \"inf\""_s;
    QTest::addRow("goodrate -inf")
        << QStringList{set, u"--top"_s, u"3"_s, u"--goodrate"_s, u"-inf"_s} << QByteArray()
        << u"--goodrate needs a number from 0 to 100, not \"-inf\""_s;
    QTest::addRow("place past its range")
        << QStringList{set, u"--top"_s, u"3"_s, u"--place"_s, u"10001"_s} << QByteArray()
        << u"--place needs a number from 0 to 10000, not \"10001\""_s;
    QTest::addRow("top 1e999") << QStringList{set, u"--top"_s, u"1e999"_s} << QByteArray()
                               << u"--top needs a number from 0 to 10000, not \"1e999\""_s;
    QTest::addRow("sales not a number")
        << QStringList{set, u"--top"_s, u"3"_s, u"--sales"_s, u"lots"_s} << QByteArray()
        << u"not \"lots\""_s;
    QTest::addRow("value missing") << QStringList{set, u"--top"_s, u"3"_s, u"--place"_s}
                                   << QByteArray() << u"--place needs a value"_s;
    QTest::addRow("unknown webhook kind")
        << QStringList{set, u"--top"_s, u"3"_s, u"--webhook-kind"_s, u"pager"_s} << good
        << u"--webhook-kind is one of"_s;
    QTest::addRow("kind without stdin")
        << QStringList{set, u"--top"_s, u"3"_s, u"--webhook-kind"_s, u"generic"_s} << good
        << u"go together"_s;
    QTest::addRow("no webhook and a new one")
        << QStringList{set, u"--top"_s, u"3"_s, u"--no-webhook"_s} + hook << good
        << u"exclude each other"_s;
    QTest::addRow("no webhook and a bad number")
        << QStringList{set, u"--no-webhook"_s, u"--top"_s, u"nan"_s} << QByteArray()
        << u"not \"nan\""_s;
    QTest::addRow("threshold without --settings")
        << QStringList{u"--top"_s, u"3"_s} << QByteArray() << u"alerts --settings"_s;
    QTest::addRow("listing option") << QStringList{set, u"--top"_s, u"3"_s, u"--json"_s}
                                    << QByteArray() << u"no listing option"_s;
    QTest::addRow("address as an argument")
        << QStringList{set, u"--top"_s, u"3"_s, u"--webhook"_s, u"http://127.0.0.1:9/x"_s}
        << QByteArray() << u"standard input"_s;
    QTest::addRow("unknown option") << QStringList{set, u"--top"_s, u"3"_s, u"--fast"_s}
                                    << QByteArray() << u"unknown option \"--fast\""_s;
}

// A usage error of alerts --settings changes nothing: neither the thresholds nor the
// webhook, whatever the arguments before the fault set.
void TstCliFollow::settingsUsageErrorsChangeNothing()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(QString, says);
    TempAppDir app; // its own data folder, given back at the end
    CliResult r = RunWithInput({u"alerts"_s, u"--settings"_s, u"--top"_s, u"7"_s, u"--place"_s,
                                u"4"_s, u"--sales"_s, u"15"_s, u"--goodrate"_s, u"0.3"_s,
                                u"--webhook-kind"_s, u"generic"_s, u"--webhook-stdin"_s},
                               "http://127.0.0.1:9/hook\ns3cret\n");
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const auto shown = [] {
        const CliResult s = RunCli({u"alerts"_s, u"--settings"_s});
        return s.code == 0 ? s.out : u"exit %1: %2"_s.arg(s.code).arg(s.err);
    };
    const auto hookFile = [&] {
        QFile f(app.path() + u"webhook.json"_s);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
    };
    const QString before = shown();
    const QByteArray hookBefore = hookFile();
    QVERIFY2(before.contains(u"top 7;"_s) && before.contains(u"webhook: generic, signed"_s),
             qPrintable(before));
    QVERIFY(hookBefore.contains("127.0.0.1:9/hook"));

    r = RunWithInput(QStringList{u"alerts"_s} + args, input);
    QVERIFY2(r.code == 2, qPrintable(u"exit %1: %2"_s.arg(r.code).arg(r.err)));
    QVERIFY2(r.err.contains(says), qPrintable(r.err));
    QCOMPARE(shown(), before);
    QCOMPARE(hookFile(), hookBefore);
}

void TstCliFollow::killAtTheRunsEnd()
{
    // Many runs of the program under strace (about 40, two to four minutes): a label of its own
    // keeps it out of the sanitizer pass (ctest -LE killsweep).
    if (qEnvironmentVariableIntValue("QARVELO_KILL_SWEEP") != 1)
        QSKIP("the kill sweep runs as tst_clifollow_killsweep");
    const QString strace = QStandardPaths::findExecutable(u"strace"_s);
    QVERIFY2(!strace.isEmpty(), "strace is needed (scripts/deps)");
    m_app.reset(); // a data folder of its own (the old one gives the environment back first)
    m_app = std::make_unique<TempAppDir>();
    QVERIFY(m_app->isValid());
    const QString db = m_app->path() + u"Data/Data.dll"_s;

    // A keyword with two followed shops, collected at generation 1; generation 2 moves them.
    QCOMPARE(Control(u"/sim/plant"_s, {{u"q"_s, kKill}, {u"index"_s, u"2"_s}, {u"title"_s, kShared},
                                       {u"sid"_s, u"900001"_s}})
                 .object()
                 .value(u"title"_s)
                 .toString(),
             kShared);
    QCOMPARE(Control(u"/sim/plant"_s, {{u"q"_s, kKill}, {u"index"_s, u"9"_s}, {u"title"_s, kFirst},
                                       {u"sid"_s, u"900002"_s}})
                 .object()
                 .value(u"title"_s)
                 .toString(),
             kFirst);
    for (const auto &[title, what, value] :
         {std::tuple{kShared, u"place"_s, u"12"_s}, {kShared, u"sold"_s, u"3000"_s},
          {kFirst, u"rank"_s, u"14"_s}})
        QCOMPARE(Control(u"/sim/move"_s,
                         {{u"q"_s, kKill}, {u"title"_s, title}, {u"gen"_s, u"2"_s}, {what, value}})
                     .object()
                     .value(u"gen"_s)
                     .toInt(),
                 2);
    Collect(kKill);
    for (const QString &shop : {kShared, kFirst}) {
        const CliResult r = RunCli({u"follow"_s, kKill, shop});
        QVERIFY2(r.code == 0, qPrintable(r.err));
    }
    // The webhook as the program keeps it: a generic receiver, whose body lists the alerts.
    Receiver rx;
    {
        QFile f(m_app->path() + u"webhook.json"_s);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(QJsonObject{{u"kind"_s, u"generic"_s},
                                          {u"url"_s, rx.url(u"/hook"_s)},
                                          {u"secret"_s, QString()}})
                    .toJson());
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }
    Drift(kKill, 2);
    const QSet<QString> expected =
        Implied(kKill, Market(kKill, 1), Market(kKill, 2), {kShared, kFirst}, {}, false);
    QVERIFY(expected.size() >= 3);
    const QString base = m_app->path() + u"Data/base.dll"_s;
    QVERIFY(QFile::copy(db, base));
    const auto restore = [&] {
        QFile::remove(db);
        QFile::remove(db + u"-journal"_s);
        return QFile::copy(base, db);
    };

    // The database file's and its journal's syncs and unlinks in an unbroken refresh.
    const QStringList traced{u"-f"_s, u"-qq"_s, u"-P"_s, db, u"-P"_s, db + u"-journal"_s,
                             u"-e"_s, u"trace=fsync,fdatasync,unlink,unlinkat"_s};
    const QStringList refresh{CliPath(), u"collect"_s, kKill, u"--refresh"_s, u"--no-window"_s,
                              u"--quiet"_s};
    const CliResult counted =
        RunCli(QStringList{u"-c"_s, u"-U"_s, u"calls,name"_s} + traced + refresh, CliEnv(0), strace);
    QVERIFY2(counted.code == 0, qPrintable(counted.err));
    // strace counts each system call apart (when=K is the K-th call of that name).
    QHash<QString, int> calls;
    for (const QString &line : counted.err.split(u'\n')) {
        const QStringList f = line.simplified().split(u' ');
        if (f.size() == 2 && QStringList{u"fsync"_s, u"fdatasync"_s, u"unlink"_s, u"unlinkat"_s}
                                 .contains(f[1]))
            calls[f[1]] += f[0].toInt();
    }
    QCOMPARE(rx.requests.size(), 1);
    // The run's end and the post are at the end of the refresh: its last page's commit, the
    // end's (verdict, identities, alerts, outbox), the post, the outbox's. Each commit syncs
    // the journal and the file and unlinks the journal: the last few of each cover them.
    QList<std::pair<QString, int>> kills;
    for (auto it = calls.cbegin(); it != calls.cend(); ++it) {
        const int last = it.key().startsWith(u"unlink"_s) ? 6 : 12;
        for (int k = qMax(1, it.value() - last + 1); k <= it.value(); ++k)
            kills.append({it.key(), k});
    }
    QVERIFY2(calls.value(u"fdatasync"_s) + calls.value(u"fsync"_s) > 8, qPrintable(counted.err));
    // strace's injection counts each thread's calls apart, and the outbox is marked delivered
    // on the poster's own thread, so no count reaches past the post: the last kill is made by
    // the receiver as the post arrives, before it answers (posted, never recorded).
    kills.append({u"post"_s, 0});
    qInfo("%d kills at the last syncs and unlinks of the database file and its journal",
          int(kills.size()));

    bool killedBeforeEnd = false, killedBeforePost = false, killedAfterPost = false;
    for (const auto &[call, k] : std::as_const(kills)) {
        QVERIFY(restore());
        const QString at = u"%1 %2"_s.arg(call).arg(k);
        const qsizetype before = rx.requests.size();
        CliResult killed;
        if (call == u"post"_s) {
            qint64 pid = 0;
            rx.onRequest = [&pid] {
                if (pid > 0)
                    ::kill(pid_t(pid), SIGKILL);
            };
            RunOptions o;
            o.env = CliEnv(0);
            o.timeoutMs = kRunMs;
            o.watch = [&pid](QProcess &p, const RunResult &) { pid = p.processId(); };
            killed = RunProgram(CliPath(), refresh.mid(1), o);
            rx.onRequest = {};
        } else {
            killed = RunCli(QStringList{u"-o"_s, u"/dev/null"_s} + traced +
                                QStringList{u"-e"_s,
                                            u"inject=%1:signal=KILL:when=%2"_s.arg(call).arg(k)} +
                                refresh,
                            CliEnv(0), strace);
        }
        // A refresh may sync a little less than the counted one (the site's pages come in at
        // their own pace): a kill it never reached leaves an unbroken run, checked the same.
        const bool reached = killed.code != 0;
        if (!reached)
            qInfo("%s was never reached", qPrintable(at));
        const bool posted = rx.requests.size() > before;

        // The next run: run 2 goes on where it was killed, or (it had ended) a run 3 of the
        // same market, which raises nothing.
        Collect(kKill);
        const QJsonArray runs = Json({u"runs"_s, kKill, u"--json"_s});
        QVERIFY2(runs.size() == 2 || runs.size() == 3, qPrintable(at));
        QVERIFY2(runs[1][u"end"_s].toString() == u"results"_s, qPrintable(at));
        const bool ended = runs.size() == 3;
        QVERIFY2(ended || !posted, qPrintable(at)); // nothing is posted before the end commits
        if (reached)
            (ended ? (posted ? killedAfterPost : killedBeforePost) : killedBeforeEnd) = true;
        // Raised once each.
        const QJsonArray list = Json({u"alerts"_s, u"--json"_s});
        QSet<QString> raised;
        for (const QJsonValue &v : list)
            raised.insert(QStringList{v[u"keyword"_s].toString(), v[u"shop"_s].toString(),
                                      v[u"rule"_s].toString(), Value(v[u"before"_s]),
                                      Value(v[u"after"_s])}
                              .join(u'|'));
        QVERIFY2(raised == expected, qPrintable(at));
        QVERIFY2(list.size() == expected.size(), qPrintable(at));
        // Posted at least once; twice only when the kill came after the post.
        QHash<QString, int> posts;
        for (qsizetype i = before; i < rx.requests.size(); ++i)
            for (const QJsonValue &v :
                 QJsonDocument::fromJson(rx.requests[i].body).object()[u"alerts"_s].toArray())
                ++posts[QStringList{v[u"keyword"_s].toString(), v[u"shop"_s].toString(),
                                    v[u"rule"_s].toString(), Value(v[u"before"_s]),
                                    Value(v[u"after"_s])}
                            .join(u'|')];
        for (const QString &a : expected) {
            const int n = posts.value(a);
            QVERIFY2(n >= 1 && n <= (posted ? 2 : 1),
                     qPrintable(u"%1: %2 posted %3 times"_s.arg(at, a).arg(n)));
        }
        QVERIFY2(posts.size() == expected.size(), qPrintable(at));
    }
    // The sweep spans the end: kills before it commits and at the post. (The end's commit is
    // followed by the post with no write between, so a kill there is one of these.)
    QVERIFY(killedBeforeEnd);
    QVERIFY(killedAfterPost);
    Q_UNUSED(killedBeforePost);
}

QTEST_GUILESS_MAIN(TstCliFollow)
#include "tst_clifollow.moc"
