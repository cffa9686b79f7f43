// Where the program writes: beside the programs in a portable copy, in the running user's
// own data folder in an installed one (known by the package's mark), whoever runs it.
//
// Each case runs this program again as the user of the case, so that "a user" is a real
// user without rights to the program folder (nobody, when the tests run as root).
#include "datapath.h"
#include "global.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>

#include <pwd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const char PrintArg[] = "--print-data-path";

QStringList FilesUnder(const QString &dir)
{
    QStringList out = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    out.sort();
    return out;
}

} // namespace

class TstDataPath : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void dataFolder_data();
    void dataFolder();
};

void TstDataPath::dataFolder_data()
{
    QTest::addColumn<bool>("writable"); // the program folder, for its owner
    QTest::addColumn<bool>("marked");   // the package's mark beside the programs
    QTest::addColumn<bool>("asRoot");   // else as a user who does not own the program folder
    QTest::addColumn<bool>("inUserFolder");
    QTest::addRow("portable, writable") << true << false << false << false;
    QTest::addRow("portable, read-only") << false << false << false << false;
    QTest::addRow("portable, run by root") << true << false << true << false;
    QTest::addRow("installed, run by a user") << false << true << false << true;
    // Root may write to the program folder, and still keeps its data in its own folder.
    QTest::addRow("installed, run by root") << false << true << true << true;
}

void TstDataPath::dataFolder()
{
    QFETCH(bool, writable);
    QFETCH(bool, marked);
    QFETCH(bool, asRoot);
    QFETCH(bool, inUserFolder);
    const bool root = geteuid() == 0;
    if (asRoot && !root)
        QSKIP("needs root");

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(QFile::setPermissions(tmp.path(), QFile::Permissions(0x7755)));
    // A user other than root runs as nobody, in a home of its own.
    uid_t uid = geteuid();
    gid_t gid = getegid();
    const bool other = root && !asRoot;
    if (other) {
        const passwd *pw = getpwnam("nobody");
        QVERIFY(pw);
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
    const QString home = tmp.path() + u"/home"_s;
    QVERIFY(QDir().mkpath(home));
    QVERIFY(::chown(QFile::encodeName(home).constData(), uid, gid) == 0);
    const QString xdg = home + u"/xdg-data"_s;

    // The program folder belongs to root when the tests run as root, as a package's does.
    const QString program = tmp.path() + u"/program"_s;
    QVERIFY(QDir().mkpath(program));
    if (marked) {
        QFile mark(program + u"/"_s + QString::fromUtf16(InstalledMarkName));
        QVERIFY(mark.open(QIODevice::WriteOnly));
    }
    if (writable && other)
        QVERIFY(::chown(QFile::encodeName(program).constData(), uid, gid) == 0);
    QVERIFY(QFile::setPermissions(program, writable ? QFile::Permissions(0x7755)
                                                    : QFile::Permissions(0x5555)));
    const QStringList before = FilesUnder(program);

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QARVELO_APP_DIR"_s, program);
    env.insert(u"HOME"_s, home);
    env.insert(u"XDG_DATA_HOME"_s, xdg);
    p.setProcessEnvironment(env);
    const QString self = QCoreApplication::applicationFilePath();
    if (other)
        p.start(u"setpriv"_s, {u"--reuid=%1"_s.arg(uid), u"--regid=%1"_s.arg(gid),
                               u"--clear-groups"_s, u"--"_s, self, QString::fromLatin1(PrintArg)});
    else
        p.start(self, {QString::fromLatin1(PrintArg)});
    QVERIFY(p.waitForFinished(60000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    const QString dataPath = QString::fromUtf8(p.readAllStandardOutput()).trimmed();

    const QString user = xdg + u"/Qarvelo/"_s;
    QCOMPARE(dataPath, inUserFolder ? user : program + u"/"_s);
    // Nothing was written beside the programs: the package's files are all there is.
    QCOMPARE(FilesUnder(program), before);
    if (!inUserFolder) {
        QVERIFY(!QFileInfo::exists(user)); // a portable copy leaves the user's folder alone
        return;
    }
    // Created for its user alone.
    const QFileInfo folder(user);
    QVERIFY(folder.isDir());
    QCOMPARE(folder.ownerId(), uid);
    QCOMPARE(int(folder.permissions() & QFile::Permissions(0x0077)), 0);
}

int main(int argc, char *argv[])
{
    if (argc == 2 && std::strcmp(argv[1], PrintArg) == 0) {
        // One case's run: the data folder as the program finds it, created when it is due.
        QCoreApplication app(argc, argv);
        std::puts(GetDataPath().toUtf8().constData());
        return 0;
    }
    QCoreApplication app(argc, argv);
    TstDataPath t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_datapath.moc"
