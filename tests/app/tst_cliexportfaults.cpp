// qarvelo-cli export against real faults, in every format: a missing folder, a folder under
// the chosen name, a read-only file system, a full disk (a small tmpfs), a link to a device,
// a disk whose sync fails (a preloaded shim), and the program killed while it writes. Each
// ends at once with exit 1 and a message naming the file and the cause; an earlier export
// under the name stays byte for byte, and nothing is left beside it.
#include "clirun.h"
#include "exportfaults.h"
#include "exportfixture.h"
#include "testdb.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

using namespace CliRun;

constexpr int kRecords = 2000;
const QString Key = u"连衣裙"_s;

// Runs the export with its error output on a pipe that is already full: the program's first
// report line blocks it in the middle of the export, with its file open and nothing renamed,
// until it is killed there. Returns an empty text when it was killed while holding a file
// in folder, otherwise what went wrong.
QString KillDuringExport(const QStringList &args, const QString &folder, const QString &fifo)
{
    if (mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0)
        return u"mkfifo failed"_s;
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK);
    if (fd < 0)
        return u"cannot open the pipe"_s;
    const QByteArray block(4096, 'x');
    while (::write(fd, block.constData(), block.size()) > 0) {
    }
    while (::write(fd, block.constData(), 1) > 0) {
    }
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(fifo);
    p.start(CliPath(), args);
    QString result;
    if (!p.waitForStarted(10000)) {
        result = u"did not start"_s;
    } else {
        const QDeadlineTimer deadline(60000);
        while (!HoldsFileIn(p.processId(), folder) && p.state() == QProcess::Running &&
               !deadline.hasExpired())
            p.waitForFinished(5);
        if (p.state() != QProcess::Running)
            result = u"ended before it was killed"_s;
        else if (!HoldsFileIn(p.processId(), folder))
            result = u"never opened a file in the folder"_s;
        ::kill(pid_t(p.processId()), SIGKILL);
        p.waitForFinished(30000);
    }
    ::close(fd);
    return result;
}

} // namespace

class TstCliExportFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void faults_data();
    void faults();
    void linkToAFileIsFollowed_data();
    void linkToAFileIsFollowed();

private:
    std::unique_ptr<TempAppDir> m_app;
    QTemporaryDir m_work;
    QHash<QString, QByteArray> m_old;  // an earlier export (one field) per extension
    QHash<QString, qint64> m_fullSize; // the size of a whole export per extension
};

void TstCliExportFaults::initTestCase()
{
    QVERIFY2(QFile::exists(CliPath()), qPrintable(CliPath()));
    m_app = std::make_unique<TempAppDir>();
    TestDb() = std::make_shared<TDataManager>(u"Data.dll"_s);
    {
        TKeysUnit keys(TestDb());
        keys.AddKey(Key, false);
        const qint32 tid = keys.GetKey(Key)->ID;
        for (int i = 0; i < kRecords; ++i) {
            TTbInfo s = MakeShop(i);
            s.TID = tid;
            keys.AddKeyItem(s);
        }
    }
    TestDb().reset();
    TestDb().reset();

    for (const QString &ext : {u"xls"_s, u"xlsx"_s, u"csv"_s}) {
        const QString old = m_work.filePath(u"old."_s + ext);
        CliResult r = RunCli({u"export"_s, u"--fields"_s, u"1"_s, u"--"_s, Key, old});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        m_old[ext] = FileBytes(old);
        const QString whole = m_work.filePath(u"whole."_s + ext);
        r = RunCli({u"export"_s, u"--"_s, Key, whole});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        m_fullSize[ext] = QFileInfo(whole).size();
        QVERIFY(!m_old[ext].isEmpty());
    }
}

void TstCliExportFaults::faults_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("cause"); // in the message, after the file's name
    for (const QString &ext : {u"xls"_s, u"xlsx"_s, u"csv"_s}) {
        const QByteArray e = ext.toLatin1();
        QTest::addRow("%s, missing folder", e.constData())
            << ext << u"missing"_s << u"No such file or directory"_s;
        QTest::addRow("%s, a folder", e.constData()) << ext << u"folder"_s << u"Is a directory"_s;
        QTest::addRow("%s, read-only file system", e.constData())
            << ext << u"readonly"_s << u"Read-only file system"_s;
        QTest::addRow("%s, full disk", e.constData())
            << ext << u"full"_s << u"No space left on device"_s;
        QTest::addRow("%s, link to a device", e.constData())
            << ext << u"device"_s << u"which is not a regular file"_s;
        QTest::addRow("%s, sync fails", e.constData())
            << ext << u"sync"_s << u"Input/output error"_s;
        QTest::addRow("%s, kill -9", e.constData()) << ext << u"kill"_s << QString();
    }
}

void TstCliExportFaults::faults()
{
    QFETCH(QString, ext);
    QFETCH(QString, fault);
    QFETCH(QString, cause);
    QTemporaryDir dir;
    QString folder = dir.path();
    QString target = folder + u"/out."_s + ext;
    std::unique_ptr<TmpfsMount> mount;
    bool old = true; // an earlier export is under the name
    QString device;

    if (fault == u"missing"_s) {
        folder = dir.filePath(u"no/such"_s);
        target = folder + u"/out."_s + ext;
        old = false;
    } else if (fault == u"folder"_s) {
        QVERIFY(QDir().mkdir(target));
        old = false;
    } else if (fault == u"readonly"_s || fault == u"full"_s) {
        folder = dir.filePath(u"mnt"_s);
        target = folder + u"/out."_s + ext;
        const QString size = fault == u"full"_s ? u"64k"_s : u"1m"_s;
        // A whole export must not fit, or the row would pass for the wrong reason.
        if (fault == u"full"_s)
            QVERIFY2(m_fullSize[ext] > 64 * 1024, qPrintable(QString::number(m_fullSize[ext])));
        mount = std::make_unique<TmpfsMount>(folder, size);
        if (!mount->ok())
            QSKIP(qPrintable(mount->error()));
    } else if (fault == u"device"_s) {
        device = dir.filePath(u"full-device"_s);
        QString why;
        if (!MakeFullDevice(device, &why))
            QSKIP(qPrintable(why));
        QVERIFY(QFile::link(device, target));
        old = false;
    }
    if (old) {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(m_old[ext]), m_old[ext].size());
    }
    if (fault == u"readonly"_s)
        QVERIFY2(mount->makeReadOnly(), qPrintable(mount->error()));
    QProcessEnvironment env = CliEnv(0);
    if (fault == u"sync"_s) {
        // Every write goes through; only the syncs of files in the folder fail.
        env.insert(u"LD_PRELOAD"_s, QStringLiteral(FAILSYNC_PATH));
        env.insert(u"QARVELO_FAIL_SYNC_PATH"_s, folder + u'/');
        const QString asan = env.value(u"ASAN_OPTIONS"_s);
        env.insert(u"ASAN_OPTIONS"_s,
                   (asan.isEmpty() ? asan : asan + u':') + u"verify_asan_link_order=0"_s);
    }
    const QStringList before = FolderNames(folder);

    const QStringList args{u"export"_s, u"--"_s, Key, target};
    if (fault == u"kill"_s) {
        QTemporaryDir pipeDir; // not in the folder under watch
        const QString why = KillDuringExport(args, folder, pipeDir.filePath(u"stderr"_s));
        QVERIFY2(why.isEmpty(), qPrintable(why));
    } else {
        const CliResult r = RunCli(args, env);
        QCOMPARE(r.code, 1);
        const QString expected =
            u"qarvelo-cli: the export failed: "_s + QDir::toNativeSeparators(target) + u": "_s;
        QVERIFY2(r.err.contains(expected), qPrintable(r.err));
        QVERIFY2(r.err.contains(cause), qPrintable(r.err));
        QVERIFY2(!r.err.contains(u"Unknown error"_s), qPrintable(r.err));
    }

    // What was there stays as it was, and nothing is added beside it.
    if (old)
        QVERIFY(FileBytes(target) == m_old[ext]);
    if (fault == u"folder"_s) {
        QVERIFY(QFileInfo(target).isDir());
        QCOMPARE(FolderNames(target), QStringList{});
    }
    if (fault == u"device"_s) {
        QVERIFY(IsCharDevice(device));
        QCOMPARE(QFileInfo(target).symLinkTarget(), device);
    }
    if (fault != u"missing"_s)
        QCOMPARE(FolderNames(folder), before);
    else
        QVERIFY(!QFileInfo::exists(dir.filePath(u"no"_s)));
}

void TstCliExportFaults::linkToAFileIsFollowed_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QByteArray>("starts");
    QTest::addRow("xls") << u"xls"_s << QByteArray::fromHex("09080800");
    QTest::addRow("xlsx") << u"xlsx"_s << QByteArray("PK\x03\x04");
    QTest::addRow("csv") << u"csv"_s << QByteArray("\xEF\xBB\xBF");
}

// A link under the chosen name stays a link: the file it leads to takes the export, written
// beside that file.
void TstCliExportFaults::linkToAFileIsFollowed()
{
    QFETCH(QString, ext);
    QFETCH(QByteArray, starts);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(u"real"_s));
    const QString real = dir.filePath(u"real/report."_s + ext);
    {
        QFile f(real);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(m_old[ext]);
    }
    const QString link = dir.filePath(u"out."_s + ext);
    QVERIFY(QFile::link(u"real/report."_s + ext, link)); // relative, as links often are
    const CliResult r = RunCli({u"export"_s, u"--"_s, Key, link});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), real);
    const QByteArray now = FileBytes(real);
    QVERIFY(now.startsWith(starts));
    QVERIFY(now != m_old[ext]);
    QCOMPARE(FolderNames(dir.filePath(u"real"_s)), QStringList{u"report."_s + ext});
}

QTEST_GUILESS_MAIN(TstCliExportFaults)
#include "tst_cliexportfaults.moc"
