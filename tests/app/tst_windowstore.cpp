// The main window when its database cannot be written: another program's lock, a read-only
// data folder, qarvelo-cli collecting into the same folder. Real window and browser, a real
// file, the simulator; the window says what the database did and claims nothing else.
#include "backups.h"
#include "browserprofile.h"
#include "clirun.h"
#include "datastore.h"
#include "fmkeys.h"
#include "fmtbmain.h"
#include "global.h"
#include "keysunit.h"
#include "mainwindowtest.h"
#include "msgbox.h"
#include "rawdb.h"
#include "testsupport.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QToolButton>

#include <unistd.h>

#include <memory>

using namespace Qt::StringLiterals;
using namespace CliRun;

namespace {

constexpr int kCollectMs = 90000;
const QString kKey = u"小店铺"_s; // 3 shops

} // namespace

class TstWindowStore : public QObject, private WindowTestState
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void refusedWritesSayWhy_data();
    void refusedWritesSayWhy();
    void windowAndCliRespectEachOther();
    void foreignDatabaseIsLeftAlone();
    void damagedDatabaseOffersItsBackup_data();
    void damagedDatabaseOffersItsBackup();

private:
    QString DataDir() const { return m_dir->path() + u"Data"_s; }

    bool m_mounted = false;
};

void TstWindowStore::initTestCase()
{
    QVERIFY2(StartSite(), qPrintable(m_sim.error()));
}

void TstWindowStore::init()
{
    OpenTest();
}

void TstWindowStore::cleanup()
{
    if (m_mounted) {
        QProcess::execute(u"umount"_s, {u"-l"_s, DataDir()});
        m_mounted = false;
    }
    QVERIFY(CloseTest());
}

void TstWindowStore::cleanupTestCase()
{
    EndRun();
}

void TstWindowStore::refusedWritesSayWhy_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("cause");
    for (const char *what : {"btnclear", "btndel", "btnstart"}) {
        QTest::addRow("%s under a lock", what)
            << QString::fromLatin1(what) << u"lock"_s << u"locked by another program"_s;
        QTest::addRow("%s on a read-only folder", what)
            << QString::fromLatin1(what) << u"readonly"_s << u"Read-only file system"_s;
    }
}

// Clear, delete and start on a database that refuses the write: the window says why, the
// panel keeps what the database keeps and shows no run that did not begin.
void TstWindowStore::refusedWritesSayWhy()
{
    QFETCH(QString, button);
    QFETCH(QString, fault);
    QFETCH(QString, cause);
    if (fault == u"readonly"_s && ::geteuid() != 0)
        QSKIP("a read-only mount needs root");
    {
        auto w = NewMainWindow();
        StartKeyword(*w, kKey);
        QVERIFY(WaitKeywordEnded(*w, kKey, kCollectMs));
        QCOMPARE(StoredCount(*w, kKey), 3);
    }
    std::unique_ptr<RawDb> holder;
    if (fault == u"readonly"_s) {
        QCOMPARE(QProcess::execute(u"mount"_s, {u"--bind"_s, DataDir(), DataDir()}), 0);
        m_mounted = true;
        QCOMPARE(QProcess::execute(u"mount"_s, {u"-o"_s, u"remount,bind,ro"_s, DataDir()}), 0);
    }
    auto w = NewMainWindow();
    QVERIFY(w->Keys());
    if (fault == u"readonly"_s) {
        // Said at the start: the window reads, and collects nothing.
        QVERIFY2(m_boxes->texts().join(u'\n').contains(u"read-only"_s),
                 qPrintable(m_boxes->texts().join(u'\n')));
    } else {
        holder = std::make_unique<RawDb>(m_dir->path() + u"Data/Data.dll"_s);
        QCOMPARE(holder->exec("BEGIN EXCLUSIVE"), SQLITE_DONE);
    }
    Tfmkeys *f = w->FindKeyFrameByName(kKey);
    QVERIFY(f);
    f->lblkeysClick();
    const QString countBefore = f->lblcount->text();
    m_boxes->clear();
    auto *b = f->findChild<QToolButton *>(button);
    QVERIFY(b);
    QTest::mouseClick(b, Qt::LeftButton);
    holder.reset();

    const QString said = m_boxes->texts().join(u'\n');
    QVERIFY2(said.contains(cause), qPrintable(said));
    QVERIFY2(said.contains(QDir::toNativeSeparators(m_dir->path() + u"Data/Data.dll"_s)),
             qPrintable(said));
    QVERIFY2(!said.contains(u"删除成功"_s), qPrintable(said));
    // The panel keeps what the database keeps.
    QCoreApplication::processEvents();
    QVERIFY(w->FindKeyFrameByName(kKey));
    QCOMPARE(f->lblcount->text(), countBefore);
    QCOMPARE(StoredCount(*w, kKey), 3);
    QVERIFY(!f->Session());
    QCOMPARE(Tfmtbmain::LiveCollectors(), 0);
    QVERIFY(f->btnstart->isVisibleTo(f));
    QVERIFY(!f->btnstop->isVisibleTo(f));
}

// Whichever starts second while the other collects says so and does not collect into the
// same database.
void TstWindowStore::windowAndCliRespectEachOther()
{
    // qarvelo-cli first, at the real pace so that it is still collecting meanwhile.
    const qsizetype logged = m_sim.requests().size();
    QProcess cli;
    cli.setProcessEnvironment(CliEnv(100));
    cli.start(CliPath(), {u"collect"_s, u"女装"_s, u"--no-window"_s});
    QVERIFY(cli.waitForStarted(10000));
    const auto stopCli = qScopeGuard([&cli] {
        if (cli.state() != QProcess::NotRunning) {
            cli.kill();
            cli.waitForFinished(10000);
        }
    });
    // Collecting once the site has served it a result page.
    const auto searched = [this, logged] {
        for (const QJsonObject &r : m_sim.requests().mid(logged))
            if (r.value(u"path"_s).toString() == u"/search"_s)
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(searched(), 60000);
    {
        auto w = NewMainWindow();
        QVERIFY(w->Keys()); // it opens to read
        QVERIFY2(m_boxes->texts().join(u'\n').contains(u"locked by another qarvelo-cli run"_s),
                 qPrintable(m_boxes->texts().join(u'\n')));
        m_boxes->clear();
        StartKeyword(*w, kKey);
        const QString said = m_boxes->texts().join(u'\n');
        QVERIFY2(said.contains(u"locked by another qarvelo-cli run"_s), qPrintable(said));
        QVERIFY(!w->Keys()->GetKey(kKey));
        QCOMPARE(Tfmtbmain::LiveCollectors(), 0);
    }
    cli.terminate(); // stops at its next check point
    QVERIFY(cli.waitForFinished(60000));

    // The window first: qarvelo-cli refuses, naming it.
    auto w = NewMainWindow();
    m_boxes->clear();
    const CliResult r = RunCli({u"collect"_s, kKey});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(u"locked by the qarvelo window program (process %1)"_s.arg(
                 QCoreApplication::applicationPid())),
             qPrintable(r.err));
    QVERIFY(!w->Keys()->GetKey(kKey));
    // The window itself collects.
    StartKeyword(*w, kKey);
    QVERIFY(WaitKeywordEnded(*w, kKey, kCollectMs));
    QCOMPARE(StoredCount(*w, kKey), 3);
}

// Another program's SQLite file where the database belongs: the window does not start on it
// and does not change it.
void TstWindowStore::foreignDatabaseIsLeftAlone()
{
    const QString path = m_dir->path() + u"Data/Data.dll"_s;
    QVERIFY(QDir().mkpath(DataDir()));
    {
        RawDb foreign(path);
        QCOMPARE(foreign.exec("create table notes (id integer primary key, text TEXT)"),
                 SQLITE_DONE);
    }
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    {
        Tfmtbmain w;
        QString error;
        QVERIFY(!w.FormCreate(&error));
        QVERIFY2(error.contains(u"not a Qarvelo database"_s), qPrintable(error));
        QVERIFY2(error.contains(QDir::toNativeSeparators(path)), qPrintable(error));
    }
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
}

void TstWindowStore::damagedDatabaseOffersItsBackup_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("从备份恢复") << int(ID_OK);
    QTest::newRow("只读打开") << int(ID_CANCEL);
}

// A page of tbl_keys damaged the way that read as no keywords (its cell count zeroed): the
// window's start changes nothing, says so, and restores the backup only when asked.
void TstWindowStore::damagedDatabaseOffersItsBackup()
{
    QFETCH(int, answer);
    const QString path = m_dir->path() + u"Data/Data.dll"_s;
    {
        TDataStore store;
        store.Open(TDataStore::TMode::Write);
        store.Keys()->AddKey(u"甲"_s, false);
        store.Keys()->AddKey(u"乙"_s, false);
        QVERIFY(!Backups::Make(*store.Data()).isEmpty());
        store.Keys()->AddKey(u"丙"_s, false); // after the backup
    }
    qint64 root = 0, pageSize = 0;
    {
        RawDb db(path);
        pageSize = db.scalar("pragma page_size").toLongLong();
        root = db.scalar("select rootpage from sqlite_master where name = 'tbl_keys'").toLongLong();
    }
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.seek((root - 1) * pageSize + (root == 1 ? 100 : 0) + 3));
    QCOMPARE(f.write(QByteArray(4, '\0')), 4);
    QVERIFY(f.seek(0));
    const QByteArray damaged = f.readAll();
    f.close();

    m_boxes->queueAnswer(answer);
    {
        Tfmtbmain w;
        QString error;
        QVERIFY2(w.FormCreate(&error), qPrintable(error));
        QCOMPARE(m_boxes->boxes().size(), 1);
        const auto &box = m_boxes->boxes().first();
        QCOMPARE(box.kind, int(MSG_QUESTION_RESTORE));
        QVERIFY2(box.text.contains(u"已损坏"_s) && box.text.contains(u"没有做任何更改"_s),
                 qPrintable(box.text));
        QStringList names;
        for (const TKeyInfo *k : std::as_const(w.Keys()->SLKeys))
            names << k->KeyName;
        names.sort();
        if (answer == ID_OK)
            QCOMPARE(names, (QStringList{u"乙"_s, u"甲"_s}));
        else
            QVERIFY(names.isEmpty()); // what the damaged page reads as, and never acted on
    }
    const QStringList kept = QDir(DataDir()).entryList({u"Data.dll.before-restore-*"_s});
    QFile now(path);
    QVERIFY(now.open(QIODevice::ReadOnly));
    if (answer == ID_OK) {
        QCOMPARE(kept.size(), 1);
        QFile aside(DataDir() + u'/' + kept.first());
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), damaged);
    } else {
        QVERIFY(kept.isEmpty());
        QCOMPARE(now.readAll(), damaged);
    }
}

WINDOW_TEST_MAIN(TstWindowStore)

#include "tst_windowstore.moc"
