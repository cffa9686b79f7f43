// What the programs write to the terminal and to scripts: the built qarvelo-cli and
// qarvelo, run as a user's shell, a terminal or a scheduled job would run them, against the
// site simulator, with a real database in a temporary program folder.
#include "clirun.h"
#include "testsupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace CliRun;

namespace {

QString Program(const QString &name)
{
    return BuiltProgram(name);
}

// A user's environment: without the logging rules and browser flags the test setup adds.
QProcessEnvironment UserEnv()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"QT_LOGGING_RULES"_s);
    env.remove(u"QTWEBENGINE_CHROMIUM_FLAGS"_s);
    env.remove(u"QARVELO_VERBOSE"_s);
    env.insert(u"QARVELO_PACE_PERCENT"_s, u"0"_s);
    return env;
}

using Run = RunResult;

// Runs a program to its end as a user would, within kRunMs; with ptyColumns above 0 its
// stderr is a terminal that wide. watch is called with the output so far on every turn.
Run Launch(const QString &program, const QStringList &args,
           const QProcessEnvironment &env = UserEnv(), int ptyColumns = 0,
           const std::function<void(QProcess &, const Run &)> &watch = {})
{
    RunOptions o;
    o.env = env;
    o.timeoutMs = kRunMs;
    o.ptyColumns = ptyColumns;
    o.watch = watch;
    return RunProgram(program, args, o);
}

// The lines qarvelo-cli itself writes on stderr during a collection.
bool OwnLine(const QString &line, const QString &key)
{
    static const QRegularExpression page(
        u"^page \\d+: \\d+ new, \\d+ known( \\(the page could not be loaded\\))?$"_s);
    return page.match(line).hasMatch() || line.startsWith(u"qarvelo-cli: "_s) ||
           QRegularExpression(u"^"_s + QRegularExpression::escape(key) +
                              u": \\d+ pages read, \\d+ new, \\d+ known; \\d+ records stored"
                              "(; \\d+ shops without review counts \\(rating page not "
                              "readable\\))?; resume page \\d+; .+$"_s)
               .match(line)
               .hasMatch();
}

// What a terminal shows after receiving text: carriage returns, erase-to-end-of-line and
// line feeds applied.
QStringList Screen(const QString &text)
{
    QStringList lines;
    QString cur;
    qsizetype col = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (QStringView(text).mid(i).startsWith(u"\x1b[K")) {
            cur.truncate(col);
            i += 2;
        } else if (text[i] == u'\r') {
            col = 0;
        } else if (text[i] == u'\n') {
            lines << cur;
            cur.clear();
            col = 0;
        } else {
            if (col < cur.size())
                cur[col] = text[i];
            else
                cur += text[i];
            ++col;
        }
    }
    if (!cur.isEmpty())
        lines << cur;
    return lines;
}

// Terminal cells of text: the test's keywords hold ASCII and CJK only.
int Cells(const QString &text)
{
    int n = 0;
    for (const QChar c : text)
        n += c.unicode() >= 0x1100 ? 2 : 1;
    return n;
}

// "page N: A new, B known" lines, in order.
QList<std::array<int, 3>> PageLines(const QStringList &lines)
{
    static const QRegularExpression re(u"^page (\\d+): (\\d+) new, (\\d+) known$"_s);
    QList<std::array<int, 3>> out;
    for (const QString &line : lines)
        if (const auto m = re.match(line); m.hasMatch())
            out << std::array<int, 3>{m.captured(1).toInt(), m.captured(2).toInt(),
                                      m.captured(3).toInt()};
    return out;
}

// The one JSON object a run printed on stdout.
QJsonObject OneObject(const QString &out)
{
    QJsonParseError e{};
    const QJsonDocument doc = QJsonDocument::fromJson(out.toUtf8(), &e);
    if (e.error != QJsonParseError::NoError || !doc.isObject() || out.trimmed().contains(u'\n'))
        return {};
    return doc.object();
}

// The fenced block that follows the first line of the README containing marker.
QString ReadmeBlock(const QString &readme, const QString &marker)
{
    const qsizetype at = readme.indexOf(marker);
    if (at < 0)
        return {};
    const qsizetype open = readme.indexOf(u"\n```"_s, at);
    const qsizetype body = readme.indexOf(u'\n', open + 1) + 1;
    const qsizetype close = readme.indexOf(u"\n```"_s, body - 1);
    if (open < 0 || body <= 0 || close < 0)
        return {};
    return readme.mid(body, close - body + 1);
}

bool WriteFile(const QString &path, const QString &text, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0)
        return false;
    f.close();
    return !executable || f.setPermissions(f.permissions() | QFile::ExeOwner);
}

} // namespace

class TstCliOutput : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void onlyOwnLinesOnStderr_data();
    void onlyOwnLinesOnStderr();
    void progressLineOnATerminal_data();
    void progressLineOnATerminal();
    void jsonSummaryAgreesWithTheDatabase_data();
    void jsonSummaryAgreesWithTheDatabase();
    void listJsonAgreesWithTheDatabase();
    void quietLeavesTheSummaryAlone_data();
    void quietLeavesTheSummaryAlone();
    void scheduledRunFromTheReadme();

private:
    SiteSim m_sim;
    std::unique_ptr<TempAppDir> m_app;
};

void TstCliOutput::initTestCase()
{
    QVERIFY2(QFile::exists(Program(u"qarvelo-cli"_s)), qPrintable(Program(u"qarvelo-cli"_s)));
    QVERIFY2(m_sim.start(), qPrintable(m_sim.error()));
    m_sim.applySettings();
}

void TstCliOutput::init()
{
    m_app = std::make_unique<TempAppDir>();
    QVERIFY(m_app->isValid());
}

void TstCliOutput::cleanup()
{
    m_app.reset();
}

void TstCliOutput::onlyOwnLinesOnStderr_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("verbose");
    QTest::addRow("qarvelo-cli") << u"qarvelo-cli"_s << QStringList{} << false;
    // Before the command: it applies to every command.
    QTest::addRow("qarvelo-cli --verbose")
        << u"qarvelo-cli"_s << QStringList{u"--verbose"_s} << true;
    QTest::addRow("qarvelo") << u"qarvelo"_s << QStringList{} << false;
    QTest::addRow("qarvelo, QARVELO_VERBOSE=1") << u"qarvelo"_s << QStringList{} << true;
}

// The browser reports its start-up on stderr, and Qt warns there (no runtime folder, no
// OpenGL off-screen); none of it is the program's own.
void TstCliOutput::onlyOwnLinesOnStderr()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(bool, verbose);
    const QString key = u"少量店铺"_s;
    QProcessEnvironment env = UserEnv();
    Run r;
    if (program == u"qarvelo-cli"_s) {
        r = RunCli(args + QStringList{u"collect"_s, key}, env);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(Db(*m_app).Key(key).records, qint64(5));
    } else {
        if (verbose)
            env.insert(u"QARVELO_VERBOSE"_s, u"1"_s);
        // The window sends its hidden browser to the home page at start: once the site has
        // seen that request, the browser has started and said all it says at start.
        const qsizetype before = m_sim.requests().size();
        const auto homeRequested = [&] {
            const QList<QJsonObject> reqs = m_sim.requests();
            for (qsizetype i = before; i < reqs.size(); ++i)
                if (reqs[i].value(u"path"_s).toString() == u"/"_s)
                    return true;
            return false;
        };
        bool stopped = false;
        r = Launch(Program(program), args, env, 0, [&](QProcess &p, const Run &) {
            if (!stopped && homeRequested()) {
                ::kill(pid_t(p.processId()), SIGTERM);
                stopped = true;
            }
        });
        QVERIFY2(stopped, qPrintable(r.err));
    }
    QStringList foreign;
    for (const QString &line : r.err.split(u'\n', Qt::SkipEmptyParts))
        if (program != u"qarvelo-cli"_s || !OwnLine(line, key))
            foreign << line;
    if (verbose)
        QVERIFY2(!foreign.isEmpty(), qPrintable(r.err));
    else
        QVERIFY2(foreign.isEmpty(), qPrintable(foreign.join(u'\n')));
}

void TstCliOutput::progressLineOnATerminal_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("shops");
    QTest::addColumn<QStringList>("waits"); // texts the live line must have shown
    QTest::addRow("three pages") << QStringList{u"女装"_s} << 120 << 53
                                 << QStringList{u"waiting for the page to load"_s,
                                                u"pausing between pages"_s};
    QTest::addRow("rating pages") << QStringList{u"少量店铺"_s, u"--reviews"_s} << 120 << 5
                                  << QStringList{u"waiting for the page to load"_s,
                                                 u"reading rating pages"_s};
    // Narrower than the line: cut, never wrapped (a wrapped line is not redrawn in place).
    QTest::addRow("narrow terminal") << QStringList{u"女装"_s} << 32 << 53 << QStringList{};
}

void TstCliOutput::progressLineOnATerminal()
{
    QFETCH(QStringList, args);
    QFETCH(int, columns);
    QFETCH(int, shops);
    QFETCH(QStringList, waits);
    const QString key = args.first();
    QProcessEnvironment env = UserEnv();
    env.insert(u"TERM"_s, u"xterm"_s);
    const Run r = Launch(Program(u"qarvelo-cli"_s), QStringList{u"collect"_s} + args, env, columns);
    QVERIFY2(r.code == 0, qPrintable(r.err));

    // Every drawing of the live line: from a carriage return to the erase at its end.
    static const QRegularExpression drawn(u"\\r([^\\r\\n]+)\\x1b\\[K"_s);
    QStringList draws;
    for (auto it = drawn.globalMatch(r.err); it.hasNext();)
        draws << it.next().captured(1);
    QVERIFY2(!draws.isEmpty(), qPrintable(r.err));
    for (const QString &d : std::as_const(draws)) {
        QVERIFY2(Cells(d) < columns, qPrintable(d));
        QVERIFY2(d.startsWith(key.left(2)), qPrintable(d));
    }
    QVERIFY2(draws.first().startsWith(key + u": page 1, 0 new, 0 known"_s),
             qPrintable(draws.first()));
    for (const QString &w : std::as_const(waits))
        QVERIFY2(draws.filter(w).size() > 0, qPrintable(w + u"\n"_s + draws.join(u'\n')));

    // What stays on the screen: the page lines and the summary, nothing of the live line.
    const QStringList screen = Screen(r.err);
    QVERIFY(screen.size() >= 2);
    QVERIFY2(screen.last().startsWith(key + u": "_s) && screen.last().endsWith(u"end of results"_s),
             qPrintable(screen.join(u'\n')));
    const auto pages = PageLines(screen);
    QCOMPARE(pages.size(), screen.size() - 1);
    int added = 0;
    for (int i = 0; i < pages.size(); ++i) {
        QCOMPARE(pages[i][0], i + 1);
        added += pages[i][1];
    }
    QCOMPARE(added, shops);
    const KeyRow row = Db(*m_app).Key(key);
    QCOMPARE(row.records, qint64(shops));
    QCOMPARE(row.page, qint64(pages.size() + 1));
}

void TstCliOutput::jsonSummaryAgreesWithTheDatabase_data()
{
    QTest::addColumn<int>("pace");
    QTest::addColumn<int>("sig"); // sent once the first page line is out; 0 for none
    QTest::addColumn<QString>("ended");
    QTest::addColumn<int>("status");
    QTest::addRow("end of results") << 0 << 0 << u"end_of_results"_s << 0;
    // At the real pace the stop falls into the wait after a page.
    QTest::addRow("stopped by SIGTERM")
        << 100 << int(SIGTERM) << u"stopped"_s << 128 + int(SIGTERM);
}

void TstCliOutput::jsonSummaryAgreesWithTheDatabase()
{
    QFETCH(int, pace);
    QFETCH(int, sig);
    QFETCH(QString, ended);
    QFETCH(int, status);
    const QString key = u"女装"_s;
    QProcessEnvironment env = UserEnv();
    env.insert(u"QARVELO_PACE_PERCENT"_s, QString::number(pace));
    bool sent = false;
    const Run r = Launch(Program(u"qarvelo-cli"_s), {u"collect"_s, key, u"--json"_s}, env, 0,
                         [&](QProcess &p, const Run &sofar) {
                             if (sig && !sent && sofar.err.contains(u"page 1:"_s)) {
                                 ::kill(pid_t(p.processId()), sig);
                                 sent = true;
                             }
                         });
    QCOMPARE(r.code, status);

    const QJsonObject o = OneObject(r.out);
    QVERIFY2(!o.isEmpty(), qPrintable(r.out));
    const KeyRow row = Db(*m_app).Key(key);
    const auto pages = PageLines(r.err.split(u'\n'));
    int added = 0, known = 0;
    for (const auto &p : pages) {
        added += p[1];
        known += p[2];
    }
    QCOMPARE(o.value(u"id"_s).toInteger(), row.id);
    QCOMPARE(o.value(u"keyword"_s).toString(), key);
    QCOMPARE(o.value(u"stored"_s).toInteger(), row.records);
    QCOMPARE(o.value(u"resume_page"_s).toInteger(), row.page);
    QCOMPARE(o.value(u"pages_read"_s).toInteger(), qint64(pages.size()));
    QCOMPARE(o.value(u"new"_s).toInteger(), qint64(added));
    QCOMPARE(o.value(u"known"_s).toInteger(), qint64(known));
    QCOMPARE(o.value(u"new"_s).toInteger(), row.records); // a fresh keyword: all were new
    QCOMPARE(o.value(u"ended"_s).toString(), ended);
    QCOMPARE(o.value(u"exit_status"_s).toInteger(), qint64(status));
    QCOMPARE(o.value(u"rate_unread"_s).toInteger(), qint64(0)); // no review counts asked for
    // A fresh keyword's first run: nothing before it to have gone from.
    QCOMPARE(o.value(u"run"_s).toInteger(), qint64(1));
    QVERIFY(o.value(u"gone"_s).isNull());
    // Judged when it ended: complete and first, or stopped.
    QCOMPARE(o.value(u"health"_s).toString(), status == 0 ? u"ok"_s : u"suspect"_s);
    QCOMPARE(o.size(), qsizetype(13));
    // The summary went to stdout only.
    QVERIFY2(!r.err.contains(u"records stored"_s), qPrintable(r.err));
}

void TstCliOutput::listJsonAgreesWithTheDatabase()
{
    const auto listed = [] {
        const Run r = RunCli({u"list"_s, u"--json"_s}, UserEnv());
        QJsonParseError e{};
        const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8(), &e);
        return r.code == 0 && e.error == QJsonParseError::NoError && doc.isArray()
                   ? std::optional<QJsonArray>(doc.array())
                   : std::nullopt;
    };
    const auto same = [](const QJsonArray &a, const QList<KeyRow> &rows) {
        if (a.size() != rows.size())
            return false;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const QJsonObject o = a.at(i).toObject();
            if (o.size() != 5 || o.value(u"id"_s).toInteger() != rows[i].id ||
                o.value(u"keyword"_s).toString() != rows[i].name ||
                o.value(u"records"_s).toInteger() != rows[i].records ||
                o.value(u"resume_page"_s).toInteger() != rows[i].page ||
                !o.value(u"reviews"_s).isBool() ||
                o.value(u"reviews"_s).toBool() != rows[i].reviews)
                return false;
        }
        return true;
    };

    auto a = listed();
    QVERIFY(a);
    QVERIFY(a->isEmpty());

    QCOMPARE(RunCli({u"collect"_s, u"小店铺"_s, u"--reviews"_s}, UserEnv()).code, 0);
    QCOMPARE(RunCli({u"collect"_s, u"少量店铺"_s}, UserEnv()).code, 0);
    a = listed();
    QVERIFY(a);
    const QList<KeyRow> rows = Db(*m_app).Keys();
    QCOMPARE(rows.size(), qsizetype(2));
    QVERIFY(rows[0].reviews && !rows[1].reviews);
    QVERIFY(same(*a, rows));
}

void TstCliOutput::quietLeavesTheSummaryAlone_data()
{
    QTest::addColumn<bool>("json");
    QTest::addColumn<QString>("key");
    // The keyword is printed as it is, "%2" included.
    QTest::addRow("summary line") << false << u"50%2 off"_s;
    QTest::addRow("JSON summary") << true << u"女装"_s;
}

void TstCliOutput::quietLeavesTheSummaryAlone()
{
    QFETCH(bool, json);
    QFETCH(QString, key);
    QStringList args{u"collect"_s, key, u"--quiet"_s};
    if (json)
        args << u"--json"_s;
    const Run r = RunCli(args, UserEnv());
    QCOMPARE(r.code, 0);
    const qint64 records = Db(*m_app).Key(key).records;
    QVERIFY(records > 0);
    if (json) {
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        QCOMPARE(OneObject(r.out).value(u"stored"_s).toInteger(), records);
    } else {
        QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
        const QStringList lines = r.err.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), qsizetype(1));
        QVERIFY2(lines[0].startsWith(key + u": "_s) && OwnLine(lines[0], key) &&
                     lines[0].contains(u" %1 records stored"_s.arg(records)),
                 qPrintable(lines[0]));
    }
}

// The README's nightly script, its systemd units and its cron line, as a user copies them.
void TstCliOutput::scheduledRunFromTheReadme()
{
    QFile f(SourceDir() + u"/README.md"_s);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString readme = QString::fromUtf8(f.readAll());
    const QString script = ReadmeBlock(readme, u"`~/.local/bin/qarvelo-nightly`"_s);
    const QString service =
        ReadmeBlock(readme, u"`~/.config/systemd/user/qarvelo-nightly.service`"_s);
    const QString timer = ReadmeBlock(readme, u"`~/.config/systemd/user/qarvelo-nightly.timer`"_s);
    const QStringList cron = ReadmeBlock(readme, u"(`crontab -e`)"_s)
                                 .split(u'\n', Qt::SkipEmptyParts)
                                 .filter(QRegularExpression(u"^[^#=]+$"_s));
    QVERIFY(script.startsWith(u"#!/bin/sh\n"_s));
    QVERIFY(service.contains(u"ExecStart=%h/.local/bin/qarvelo-nightly"_s));
    QVERIFY(timer.contains(u"OnCalendar="_s));
    QCOMPARE(cron.size(), qsizetype(1));

    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString h = home.path();
    QVERIFY(WriteFile(h + u"/.local/bin/qarvelo-nightly"_s, script, true));
    QVERIFY(WriteFile(h + u"/.config/qarvelo/keywords"_s, u"少量店铺\n小店铺\n"_s));

    // The cron line: five time fields, then the command, which cron gives to /bin/sh with
    // little more than HOME and PATH.
    QStringList fields = cron.first().split(u' ', Qt::SkipEmptyParts);
    QVERIFY(fields.size() > 5);
    static const QRegularExpression timeField(u"^[0-9*/,-]+$"_s);
    for (int i = 0; i < 5; ++i)
        QVERIFY2(timeField.match(fields[i]).hasMatch(), qPrintable(cron.first()));
    const QString command = fields.mid(5).join(u' ');
    QProcessEnvironment env;
    env.insert(u"HOME"_s, h);
    env.insert(u"LOGNAME"_s, qEnvironmentVariable("USER", u"root"_s));
    env.insert(u"SHELL"_s, u"/bin/sh"_s);
    env.insert(u"PATH"_s, QDir::cleanPath(Program(QString())) + u":/usr/bin:/bin"_s);
    const QProcessEnvironment test = QProcessEnvironment::systemEnvironment();
    for (const QString &name : test.keys())
        // The test run's own settings: the site, the sandbox, and a sanitizer build's
        // options (which name the checks the browser's own library needs off).
        if (name.startsWith(u"QARVELO_"_s) || name == u"QTWEBENGINE_DISABLE_SANDBOX"_s ||
            name.endsWith(u"SAN_OPTIONS"_s))
            env.insert(name, test.value(name));
    env.insert(u"QARVELO_PACE_PERCENT"_s, u"0"_s);
    const Run r = Launch(u"/bin/sh"_s, {u"-c"_s, command}, env);
    QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
    // Cron mails whatever the job prints: nothing when all went well.
    QVERIFY2(r.out.isEmpty() && r.err.isEmpty(), qPrintable(r.out + r.err));

    const QStringList days =
        QDir(h + u"/qarvelo-exports"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(days.size(), qsizetype(1));
    const QString day = h + u"/qarvelo-exports/"_s + days.first();
    QFile summaries(day + u"/summary.jsonl"_s);
    QVERIFY(summaries.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = summaries.readAll().trimmed().split('\n');
    QCOMPARE(lines.size(), qsizetype(2));
    for (const QByteArray &line : lines) {
        const QJsonObject o = OneObject(QString::fromUtf8(line));
        const QString key = o.value(u"keyword"_s).toString();
        QCOMPARE(o.value(u"exit_status"_s).toInteger(), qint64(0));
        QCOMPARE(o.value(u"stored"_s).toInteger(), Db(*m_app).Key(key).records);
        QVERIFY2(QFileInfo(day + u"/"_s + key + u".xls"_s).size() > 0, qPrintable(key));
    }

    // The units as systemd reads them (its own check resolves %h and the script's path).
    const QString analyze = QStandardPaths::findExecutable(u"systemd-analyze"_s);
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not installed; the units were not checked");
    const QString units = h + u"/.config/systemd/user/"_s;
    QVERIFY(WriteFile(units + u"qarvelo-nightly.service"_s, service));
    QVERIFY(WriteFile(units + u"qarvelo-nightly.timer"_s, timer));
    QTemporaryDir runtime; // the user manager's runtime folder, which a session would have
    QVERIFY(runtime.isValid());
    QProcess sa;
    QProcessEnvironment saEnv = QProcessEnvironment::systemEnvironment();
    saEnv.insert(u"HOME"_s, h);
    saEnv.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    sa.setProcessEnvironment(saEnv);
    sa.start(analyze, {u"verify"_s, u"--user"_s, units + u"qarvelo-nightly.timer"_s,
                       units + u"qarvelo-nightly.service"_s});
    QVERIFY(sa.waitForFinished(60000));
    const QByteArray said = sa.readAllStandardError().trimmed();
    QVERIFY2(sa.exitCode() == 0 && said.isEmpty(), said.constData());
    const QString calendar =
        QRegularExpression(u"OnCalendar=(.+)"_s).match(timer).captured(1).trimmed();
    sa.start(analyze, {u"calendar"_s, calendar});
    QVERIFY(sa.waitForFinished(60000));
    QCOMPARE(sa.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TstCliOutput)
#include "tst_clioutput.moc"
