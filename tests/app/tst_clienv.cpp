// qarvelo-cli started in a user's environment: folders it makes under a umask of 000, and root
// without the word that lets the embedded browser run unsandboxed. The built program, real
// folders.
#include "clirun.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace CliRun;

namespace {

mode_t ModeOf(const QString &path)
{
    struct stat st = {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 07777;
    return st.st_mode & 07777;
}

// Everything under root that anyone may write, with its mode.
QStringList WorldWritable(const QString &root)
{
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (ModeOf(path) & S_IWOTH)
            found << u"%1 (%2)"_s.arg(path).arg(ModeOf(path), 4, 8, QChar(u'0'));
    }
    return found;
}

// A display number no X server here holds: no lock file and no socket under /tmp.
QString FreeDisplay()
{
    for (int n = 180; n < 400; ++n)
        if (!QFileInfo::exists(u"/tmp/.X%1-lock"_s.arg(n)) &&
            !QFileInfo::exists(u"/tmp/.X11-unix/X%1"_s.arg(n)))
            return u":%1"_s.arg(n);
    return {};
}

// Runs qarvelo-cli with the umask set to 000 first.
CliResult RunUnderUmask000(const QStringList &args, const QProcessEnvironment &env)
{
    return RunCli(QStringList{u"-c"_s, u"umask 000; exec \"$0\" \"$@\""_s, CliPath()} + args, env,
                  u"sh"_s);
}

} // namespace

class TstCliEnv : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void foldersUnderUmask000_data();
    void foldersUnderUmask000();
    void rootWithoutTheSandboxWord_data();
    void rootWithoutTheSandboxWord();
    void loginWithoutADisplay_data();
    void loginWithoutADisplay();
};

void TstCliEnv::foldersUnderUmask000_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addRow("portable copy") << false;
    QTest::addRow("installed copy, no ~/.local yet") << true;
}

void TstCliEnv::foldersUnderUmask000()
{
    QFETCH(bool, installed);
    TempAppDir app;
    QTemporaryDir home;
    QProcessEnvironment env = CliEnv(0);
    QString dataDir = app.path() + u"Data"_s;
    if (installed) {
        QFile mark(app.path() + u"qarvelo.installed"_s);
        QVERIFY(mark.open(QIODevice::WriteOnly));
        env.insert(u"HOME"_s, home.path());
        env.remove(u"XDG_DATA_HOME"_s);
        dataDir = home.path() + u"/.local/share/Qarvelo/Data"_s;
    }
    // A reading and a writing command: the database, its lock and the log's folder.
    for (const QStringList &args : {QStringList{u"list"_s}, QStringList{u"clear"_s, u"x"_s}}) {
        const CliResult r = RunUnderUmask000(args, env);
        QVERIFY2(r.started && !r.timedOut, qPrintable(r.err));
    }
    QVERIFY2(QFileInfo::exists(dataDir + u"/Data.dll"_s), qPrintable(dataDir));
    if (installed) {
        // The user's own: the data folder and the folders made above it.
        for (const QString &made : {u"/.local"_s, u"/.local/share"_s, u"/.local/share/Qarvelo"_s,
                                    u"/.local/share/Qarvelo/Data"_s})
            QCOMPARE(ModeOf(home.path() + made), mode_t(0700));
    } else {
        QCOMPARE(ModeOf(dataDir), mode_t(0775));
    }
    const QStringList open = WorldWritable(installed ? home.path() : app.path());
    QVERIFY2(open.isEmpty(), qPrintable(open.join(u", "_s)));
}

void TstCliEnv::rootWithoutTheSandboxWord_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addRow("collect") << QStringList{u"collect"_s, u"女装"_s};
    QTest::addRow("login") << QStringList{u"login"_s};
}

// As root the browser would run the site's pages without its sandbox: collect and login say
// so in one line and change nothing. (With the variable set, as every other test here runs,
// they go on.)
void TstCliEnv::rootWithoutTheSandboxWord()
{
    QFETCH(QStringList, args);
    if (::geteuid() != 0)
        QSKIP("needs root");
    TempAppDir app;
    QProcessEnvironment env = CliEnv(0);
    env.remove(u"QTWEBENGINE_DISABLE_SANDBOX"_s);
    env.remove(u"QTWEBENGINE_CHROMIUM_FLAGS"_s);
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s); // no display needed to be refused
    const CliResult r = RunCli(args, env);
    QCOMPARE(r.code, 1);
    const QStringList lines = r.err.trimmed().split(u'\n');
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(u"qarvelo-cli: running as root"_s), qPrintable(r.err));
    QVERIFY2(lines[0].contains(u"QTWEBENGINE_DISABLE_SANDBOX=1"_s), qPrintable(r.err));
    QVERIFY(!QFileInfo::exists(app.path() + u"Data/Data.dll"_s));
    QVERIFY(!QFileInfo::exists(app.path() + u"browser"_s));
}

void TstCliEnv::loginWithoutADisplay_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("display");  // empty: none named (nor WAYLAND_DISPLAY)
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM; empty: unset
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("says"); // on stderr (stdout for --help)
    const QString dead = FreeDisplay();
    const QStringList login{u"login"_s};
    QTest::addRow("no display") << login << QString() << QString() << 1
                                << u"neither DISPLAY nor WAYLAND_DISPLAY is set"_s;
    QTest::addRow("display nobody serves")
        << login << dead << QString() << 1 << u"the display %1 could not be opened"_s.arg(dead);
    QTest::addRow("xcb asked for, display nobody serves")
        << login << dead << u"xcb"_s << 1 << u"the display %1 could not be opened"_s.arg(dead);
    QTest::addRow("off-screen platform")
        << login << QString() << u"offscreen"_s << 1 << u"QT_QPA_PLATFORM is offscreen"_s;
    // The arguments are checked before the display: a usage error says so either way.
    QTest::addRow("unknown option, no display")
        << QStringList{u"login"_s, u"--bogus"_s} << QString() << QString() << 2
        << u"unknown option \"--bogus\" for login"_s;
    QTest::addRow("unknown option, display nobody serves")
        << QStringList{u"login"_s, u"--bogus"_s} << dead << QString() << 2
        << u"unknown option \"--bogus\" for login"_s;
    QTest::addRow("argument, no display") << QStringList{u"login"_s, u"now"_s} << QString()
                                          << QString() << 2 << u"usage: qarvelo-cli login"_s;
    QTest::addRow("help, no display") << QStringList{u"login"_s, u"--help"_s} << QString()
                                      << QString() << 0 << u"Usage: qarvelo-cli"_s;
}

// Without a display to show it on, login says why in one line and changes nothing; Qt
// would otherwise end the program with an abort when it cannot reach the window system.
void TstCliEnv::loginWithoutADisplay()
{
    QFETCH(QStringList, args);
    QFETCH(QString, display);
    QFETCH(QString, platform);
    QFETCH(int, code);
    QFETCH(QString, says);
    TempAppDir app;
    QProcessEnvironment env = CliEnv(0);
    env.remove(u"WAYLAND_DISPLAY"_s);
    env.remove(u"DISPLAY"_s);
    env.remove(u"QT_QPA_PLATFORM"_s);
    if (!display.isEmpty())
        env.insert(u"DISPLAY"_s, display);
    if (!platform.isEmpty())
        env.insert(u"QT_QPA_PLATFORM"_s, platform);
    const CliResult r = RunCli(args, env);
    QVERIFY2(r.code == code, qPrintable(u"exit %1: %2"_s.arg(r.code).arg(r.err)));
    if (code == 0) {
        QVERIFY2(r.out.startsWith(says), qPrintable(r.out));
        return;
    }
    const QStringList lines = r.err.trimmed().split(u'\n');
    QVERIFY2(lines[0].startsWith(u"qarvelo-cli: "_s) && lines[0].contains(says), qPrintable(r.err));
    if (code == 1) {
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains(u"needs a display"_s), qPrintable(r.err));
    }
    QVERIFY(!QFileInfo::exists(app.path() + u"Data/Data.dll"_s));
    QVERIFY(!QFileInfo::exists(app.path() + u"browser"_s));
}

QTEST_GUILESS_MAIN(TstCliEnv)
#include "tst_clienv.moc"
