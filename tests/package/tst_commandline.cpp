// What the two programs show a shell: --version and --help without a display, and the bash
// completion of qarvelo-cli driven the way bash drives it, on a real database.
#include "datamanager.h"
#include "keysunit.h"
#include "qarveloversion.h"
#include "testdb.h"
#include "testsupport.h"

#include <QDir>
#include <QLockFile>
#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Runs the built programs as child processes and compares their exit code and output. RunProgram
// starts a program and gathers the result in a Run, and Headless takes the display variables out
// of its environment. Complete uses RunProgram too, but starts bash, which loads the completion
// script, sets the variables bash would set and prints the replies. The keywords it offers come
// from the database that initTestCase fills, so that has to run first, as Qt Test sees to.
QString Program(const QString &name)
{
    // The build folder is a string literal joined on at compile time, so the programs tested are
    // those of the build tree, not installed ones.
    return QStringLiteral(QARVELO_BUILD_DIR "/app/") + name;
}

struct Run
{
    // Stays at -1 when the program ran out of time, could not start or crashed, so a check for 0
    // fails in those cases too.
    int code = -1;
    QString out;
    QString err;
};

Run RunProgram(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Run r;
    // A program that could not be started also ends up here, with the same text. The second wait
    // lets the killed process end before the QProcess is destroyed.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        r.err = u"did not end"_s;
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// No display of any kind: the answer must not need one.
QProcessEnvironment Headless()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes as well: a value such as offscreen, set by whoever runs the tests,
    // would hide that a program wants a display.
    for (const QString &v : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s})
        env.remove(v);
    return env;
}

// Keywords stored for completion, one with a space and one with a quote; two with control
// characters, which list prints escaped and completion cannot offer.
const QStringList kKeywords{u"连衣裙"_s, u"连衣 裙"_s,  u"半身裙"_s,
                            u"it's"_s,   u"连衣\t裙"_s, u"连衣\x1b[31m裙"_s};

} // namespace

class TstCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void version_data();
    void version();
    void windowHelpListsItsOptions();
    void completion_data();
    void completion();
    void completionReadsBesideACollection();

private:
    // COMPREPLY of the completion function for these words, the last one being completed.
    QStringList Complete(const QStringList &words, QString *err = nullptr) const;

    TempAppDir m_app;
};

void TstCommandLine::initTestCase()
{
    QVERIFY(m_app.isValid());
    TestDb() = std::make_shared<TDataManager>(u"Data.dll"_s);
    {
        // The block ends the TKeysUnit before the database is let go below, so it does not outlive
        // it.
        TKeysUnit keys(TestDb());
        for (const QString &k : kKeywords)
            QVERIFY(keys.AddKey(k, false) > 0);
    }
    TestDb().reset();
    TestDb().reset();
}

void TstCommandLine::version_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addRow("qarvelo") << u"qarvelo"_s << QStringList{u"--version"_s};
    QTest::addRow("qarvelo-cli") << u"qarvelo-cli"_s << QStringList{u"--version"_s};
    // An option ahead of --version must add nothing to the output, which is compared whole.
    QTest::addRow("qarvelo-cli, --verbose first")
        << u"qarvelo-cli"_s << QStringList{u"--verbose"_s, u"--version"_s};
}

void TstCommandLine::version()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    const Run r = RunProgram(Program(program), args, Headless());
    QVERIFY2(r.code == 0, qPrintable(r.err));
    // The version the caption and the package carry.
    QCOMPARE(r.out, program + u' ' + QLatin1StringView(QARVELO_VERSION) + u'\n');
    // Even a warning fails the test, such as one about a display that is not there.
    QCOMPARE(r.err, QString());
}

void TstCommandLine::windowHelpListsItsOptions()
{
    const Run r = RunProgram(Program(u"qarvelo"_s), {u"--help"_s}, Headless());
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY2(r.out.startsWith(u"Usage: qarvelo "_s), qPrintable(r.out));
    for (const QString &o : {u"--help"_s, u"--version"_s})
        QVERIFY2(r.out.contains(o), qPrintable(o));
    QVERIFY(!r.out.contains(u"--demo"_s)); // the run script's, not the program's
    QCOMPARE(r.err, QString());
}

QStringList TstCommandLine::Complete(const QStringList &words, QString *err) const
{
    // With bash -c the first argument after the script becomes $0, here the word driver, so the
    // completion script is $1 and the word index $2. After the shift the rest is the command line
    // itself. The cursor is put at its end, and exit code 9 tells that the script could not be
    // loaded.
    static const char driver[] = R"(
script=$1 cword=$2
shift 2
source "$script" || exit 9
COMP_WORDS=("$@")
COMP_CWORD=$cword
COMP_LINE="${COMP_WORDS[*]}"
COMP_POINT=${#COMP_LINE}
_qarvelo_cli
printf '%s\n' "${COMPREPLY[@]}"
)";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Makes bash treat the Chinese words as UTF-8 characters whatever the locale of the machine.
    env.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    // The program is word 0, so the index of the last word equals the size of the list. For export
    // --f it is 2.
    QStringList args{u"-c"_s, QString::fromLatin1(driver), u"driver"_s,
                     SourceDir() + u"/packaging/completion/qarvelo-cli"_s,
                     QString::number(words.size())};
    args << Program(u"qarvelo-cli"_s) << words;
    const Run r = RunProgram(u"bash"_s, args, env);
    if (err)
        *err = r.err;
    // The failure is returned as if it were a reply, so the comparison in the test fails and
    // prints the reason.
    if (r.code != 0)
        return {u"exit %1: %2"_s.arg(r.code).arg(r.err)};
    // With no replies printf still writes one empty line, and skipping empty parts turns that into
    // an empty list. Sorting goes by character code, so the expected lists must be in that order:
    // a quoted keyword comes before a Chinese one.
    QStringList reply = r.out.split(u'\n', Qt::SkipEmptyParts);
    reply.sort();
    return reply;
}

void TstCommandLine::completion_data()
{
    QTest::addColumn<QStringList>("words"); // after the program; the last is being completed
    QTest::addColumn<QStringList>("reply");
    QTest::addRow("commands") << QStringList{u"c"_s} << QStringList{u"clear"_s, u"collect"_s};
    QTest::addRow("options before the command")
        << QStringList{u"--v"_s} << QStringList{u"--verbose"_s, u"--version"_s};
    QTest::addRow("an option of export")
        << QStringList{u"export"_s, u"--f"_s} << QStringList{u"--fields"_s, u"--filter"_s};
    QTest::addRow("options of list")
        << QStringList{u"list"_s, u"-"_s} << QStringList{u"--json"_s, u"--verbose"_s};
    // The last part, 2, is both a position already listed and the start of 20 to 28, so the latter
    // alone are offered. Each reply repeats the 1,2, in front because it replaces the whole word.
    QTest::addRow("field positions not yet listed")
        << QStringList{u"export"_s, u"--fields"_s, u"1,2,2"_s}
        << QStringList{u"1,2,20"_s, u"1,2,21"_s, u"1,2,22"_s, u"1,2,23"_s, u"1,2,24"_s,
                       u"1,2,25"_s, u"1,2,26"_s, u"1,2,27"_s, u"1,2,28"_s};
    QTest::addRow("sort position")
        << QStringList{u"export"_s, u"--sort"_s, u"28"_s} << QStringList{u"28"_s, u"28:desc"_s};
    // A keyword with a space comes quoted, so that it stays one argument; those with a tab
    // or an escape are left out.
    QTest::addRow("Chinese keywords, one with a space")
        << QStringList{u"collect"_s, u"连衣"_s} << QStringList{u"'连衣 裙'"_s, u"连衣裙"_s};
    // The word arrives as typed, backslash included, and has to be unescaped before it can match
    // the keyword with the space.
    QTest::addRow("the space typed escaped")
        << QStringList{u"delete"_s, u"连衣\\ "_s} << QStringList{u"'连衣 裙'"_s};
    // Inside an open quote bash inserts the text as it is and closes the quote itself.
    QTest::addRow("inside an open quote")
        << QStringList{u"export"_s, u"'连衣"_s} << QStringList{u"连衣 裙"_s, u"连衣裙"_s};
    // A quote cannot stand inside single quotes, so the reply closes them, adds an escaped quote
    // and opens them again.
    QTest::addRow("a quote in a keyword")
        << QStringList{u"clear"_s, u"it"_s} << QStringList{u"'it'\\''s'"_s};
    QTest::addRow("keyword after an option and --verbose")
        << QStringList{u"--verbose"_s, u"export"_s, u"--tmall-only"_s, u"半"_s}
        << QStringList{u"半身裙"_s};
    // The empty last word stands for a cursor after a space. The keyword's place is taken, so
    // nothing is offered.
    QTest::addRow("no second keyword")
        << QStringList{u"collect"_s, u"半身裙"_s, u""_s} << QStringList{};
    QTest::addRow("options of schedule")
        << QStringList{u"schedule"_s, u"--"_s}
        << QStringList{u"--"_s, u"--daily"_s, u"--every"_s, u"--json"_s, u"--off"_s,
                       u"--verbose"_s, u"--weekly"_s};
    QTest::addRow("collect --due") << QStringList{u"collect"_s, u"--d"_s} << QStringList{u"--due"_s};
    QTest::addRow("the day of --weekly")
        << QStringList{u"schedule"_s, u"半身裙"_s, u"--weekly"_s, u"t"_s}
        << QStringList{u"thu"_s, u"tue"_s};
    // --weekly takes two words, a day and a time. The word after mon is still its value, though it
    // looks like the start of a keyword.
    QTest::addRow("no keyword for the time of --weekly")
        << QStringList{u"schedule"_s, u"--weekly"_s, u"mon"_s, u"半"_s} << QStringList{};
    QTest::addRow("keyword after a schedule's value")
        << QStringList{u"schedule"_s, u"--every"_s, u"6h"_s, u"半"_s} << QStringList{u"半身裙"_s};
    QTest::addRow("after -- a keyword, not an option")
        << QStringList{u"delete"_s, u"--"_s, u"半"_s} << QStringList{u"半身裙"_s};
    QTest::addRow("followed shops' commands")
        << QStringList{u"fol"_s} << QStringList{u"follow"_s, u"followed"_s};
    QTest::addRow("the keyword of follow")
        << QStringList{u"follow"_s, u"半"_s} << QStringList{u"半身裙"_s};
    QTest::addRow("webhook kinds")
        << QStringList{u"alerts"_s, u"--settings"_s, u"--webhook-kind"_s, u""_s}
        << QStringList{u"dingtalk"_s, u"feishu"_s, u"generic"_s, u"wecom"_s};
    QTest::addRow("backup and restore")
        << QStringList{u"restore"_s, u"-"_s} << QStringList{u"--list"_s, u"--verbose"_s};
    // The date belongs to --since. Were it taken for the command, the options of alerts would no
    // longer be offered.
    QTest::addRow("an option's value is no command word")
        << QStringList{u"alerts"_s, u"--since"_s, u"2026-12-01"_s, u"--u"_s}
        << QStringList{u"--unread"_s};
}

void TstCommandLine::completion()
{
    QFETCH(QStringList, words);
    QFETCH(QStringList, reply);
    QCOMPARE(Complete(words), reply);
}

// A collection holds the writer's lock for hours: the keywords come all the same, without
// touching that lock and without a browser profile appearing.
void TstCommandLine::completionReadsBesideACollection()
{
    // The test takes the lock itself and so plays the part of the running collection.
    QLockFile collecting(m_app.path() + u"Data/qarvelo-cli.lock"_s);
    QVERIFY(collecting.tryLock(0));
    QString err;
    // Four of the six stored keywords: the ones with a tab or an escape character are left out
    // here too.
    QCOMPARE(Complete({u"collect"_s, u""_s}, &err),
             QStringList({u"'it'\\''s'"_s, u"'连衣 裙'"_s, u"半身裙"_s, u"连衣裙"_s}));
    QCOMPARE(err, QString());
    qint64 pid = 0;
    QString host, app;
    QVERIFY(collecting.getLockInfo(&pid, &host, &app));
    // The lock file still names this process, so the completion neither removed the lock nor took
    // it over.
    QCOMPARE(pid, QCoreApplication::applicationPid());
    QVERIFY(!QFileInfo::exists(m_app.path() + u"browser"_s));
}

// Gives the tests a QCoreApplication without a window system, so they run where there is no
// display, like the programs they start.
QTEST_GUILESS_MAIN(TstCommandLine)
#include "tst_commandline.moc"
