// The automatic update against the simulated update service: from the winning probe to the
// hand-off to a stand-in updater that records being started.
#include "des.h"
#include "frmuppro.h"
#include "global.h"
#include "updatesink.h"
#include "updatestarter.h"
#include "updatetestutil.h"

#include <QFile>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

const QString kKey = u"T3st#Key"_s;

// The main window's side of the reports, counting the dialogs it opens and closes.
class RecordingProgress : public TUpdateProgress
{
public:
    QList<int> kinds;
    int opened = 0;
    int closed = 0;
    bool barFollowed = true; // every progress report reached the open dialog's bar

    void UpdateEvent(int kind, qint64 value) override
    {
        const bool had = fmuppro() != nullptr;
        TUpdateProgress::UpdateEvent(kind, value);
        const bool has = fmuppro() != nullptr;
        opened += !had && has;
        closed += had && !has;
        if (kind == UPDATE_BEGIN &&
            (!has || !fmuppro()->isVisible() || fmuppro()->windowTitle() != u"版本升级"_s))
            barFollowed = false;
        if (kind == UPDATE_PROGRESS && (!has || fmuppro()->ProgressBar1->value() != int(value)))
            barFollowed = false;
        kinds << kind;
    }
};

} // namespace

class TestAutoUpdate : public QObject
{
    Q_OBJECT
private:
    TestSigningKey m_key;
    SiteSim m_sim;
    int m_names = 0;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_key.make(), qPrintable(m_key.error));
        qputenv("QARVELO_UPDATE_KEY", kKey.toLatin1());
        qputenv("QARVELO_UPDATE_PUBKEY", m_key.publicKey());
        // The simulator reads both from its environment.
        qputenv("QARVELO_SITESIM_SIGN_KEY", QFile::encodeName(m_key.privateKey()));
        QVERIFY2(m_sim.start(), qPrintable(m_sim.error()));
    }

    void update_data()
    {
        QTest::addColumn<QString>("flags");
        QTest::addColumn<bool>("pubkey");
        QTest::addColumn<bool>("updater");  // a stand-in "update.exe" is in the folder
        QTest::addColumn<bool>("kept");     // "update.zip" kept
        QTest::addColumn<int>("requests");  // update requests sent
        QTest::addColumn<int>("downloads"); // package downloads, each with one dialog
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");

        const QStringList none;
        const QStringList unpacked{u"updater/readme.txt"_s, u"upd.dat"_s};
        const QStringList escapes{u"ok.txt"_s, u"upd.dat"_s, u"../escape.txt"_s,
                                  u"/qarvelo-abs-escape.txt"_s, u"evil-link"_s};
        QTest::addRow("code 0") << u"prog=none"_s << true << true << false << 1 << 0 << none
                                << none;
        QTest::addRow("signed package")
            << u"prog=good"_s << true << true << true << 2 << 1 << none << unpacked;
        QTest::addRow("empty crc")
            << u"prog=nocrc"_s << true << true << true << 2 << 1 << none << none;
        QTest::addRow("wrong crc")
            << u"prog=badcrc"_s << true << true << false << 1 << 1 << none << none;
        QTest::addRow("no signature")
            << u"prog=unsigned"_s << true << true << false << 1 << 1 << none << none;
        QTest::addRow("wrong signature")
            << u"prog=badsig"_s << true << true << false << 1 << 1 << none << none;
        QTest::addRow("unreadable signature")
            << u"prog=junksig"_s << true << true << false << 1 << 1 << none << none;
        QTest::addRow("no public key")
            << u"prog=good"_s << false << true << false << 1 << 1 << none << none;
        QTest::addRow("8192 bytes")
            << u"prog=small"_s << true << true << false << 1 << 1 << none << none;
        QTest::addRow("reply not hex")
            << u"prog=nothex"_s << true << true << false << 1 << 0 << none << none;
        QTest::addRow("reply not JSON")
            << u"prog=notjson"_s << true << true << false << 1 << 0 << none << none;
        QTest::addRow("code as text")
            << u"prog=codestr"_s << true << true << false << 1 << 0 << none << none;
        QTest::addRow("updater unpacked")
            << u"prog=good,upd=good"_s << true << true << true << 2 << 2 << unpacked << none;
        QTest::addRow("updater unsigned")
            << u"prog=good,upd=unsigned"_s << true << true << true << 2 << 2 << none << unpacked;
        QTest::addRow("updater with ..")
            << u"prog=good,upd=dotdot"_s << true << true << true << 2 << 2 << none << escapes;
        QTest::addRow("updater absolute")
            << u"prog=good,upd=abs"_s << true << true << true << 2 << 2 << none << escapes;
        QTest::addRow("updater link")
            << u"prog=good,upd=link"_s << true << true << true << 2 << 2 << none << escapes;
        QTest::addRow("no updater program")
            << u"prog=good"_s << true << false << true << 2 << 1 << none << none;
    }
    void update()
    {
        QFETCH(QString, flags);
        QFETCH(bool, pubkey);
        QFETCH(bool, updater);
        QFETCH(bool, kept);
        QFETCH(int, requests);
        QFETCH(int, downloads);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);

        TempAppDir app;
        QVERIFY(app.isValid());
        const QString dir = app.path();
        if (updater)
            QVERIFY(WriteStandInUpdater(dir));
        if (!pubkey)
            qunsetenv("QARVELO_UPDATE_PUBKEY");
        const auto restoreKey =
            qScopeGuard([&] { qputenv("QARVELO_UPDATE_PUBKEY", m_key.publicKey()); });

        const QString name = u"a%1"_s.arg(++m_names);
        RecordingProgress sink;
        TUpdateStarter starter(&sink);
        QSignalSpy ended(&starter, &TUpdateStarter::updateEnded);
        starter.StartHostProbes({HostBase(m_sim, name, u"probe=ok,"_s + flags)});
        QVERIFY(ended.wait(60000));
        QVERIFY(!starter.MainHost.isEmpty());
        const bool handoff = kept; // a kept program package is always handed over
        QCOMPARE(ended.first().first().toBool(), handoff);

        QCOMPARE(QFile::exists(dir + u"update.zip"_s), kept);
        QVERIFY(!QFile::exists(dir + u"up.zip"_s));
        if (handoff)
            QCOMPARE(ReadAll(dir + u"upinfo.up"_s), GetExeName() + u"\r\n"_s);
        else
            QVERIFY(!QFile::exists(dir + u"upinfo.up"_s));
        if (handoff && updater) {
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir + u"started.log"_s), 20000);
            QCOMPARE(ReadAll(dir + u"started.log"_s), u"started\n"_s);
        } else {
            QVERIFY(!QFile::exists(dir + u"started.log"_s));
        }

        // Each request parameter is one cipher block under the update key.
        const auto asked = RequestsTo(m_sim, name, u"api/SoftApi/UpDate"_s);
        QCOMPARE(asked.size(), requests);
        const QStringList texts{u"3|1.1"_s, u"4|0"_s};
        for (int i = 0; i < asked.size(); ++i) {
            const QString query = asked.at(i).value("query"_L1).toString();
            QVERIFY(query.startsWith(u"Rp="_s));
            const QString rp = query.mid(3);
            QCOMPARE(rp.size(), 16);
            QCOMPARE(rp, rp.toUpper());
            QCOMPARE(DesDecryptHex(rp, kKey), texts.at(i));
        }

        QCOMPARE(sink.opened, downloads);
        QCOMPARE(sink.closed, downloads);
        QCOMPARE(sink.kinds.count(UPDATE_BEGIN), downloads);
        QCOMPARE(sink.kinds.count(UPDATE_END), downloads);
        if (downloads > 0) {
            QCOMPARE(sink.kinds.first(), int(UPDATE_BEGIN));
            QCOMPARE(sink.kinds.last(), int(UPDATE_END));
            QVERIFY(sink.kinds.count(UPDATE_PROGRESS) >= downloads);
        }
        QVERIFY(sink.barFollowed);
        QVERIFY(!sink.fmuppro());

        for (const QString &f : present)
            QVERIFY2(QFile::exists(dir + f), qPrintable(f));
        for (const QString &f : absent) {
            const QString path = f.startsWith(u'/') ? f : dir + f;
            QVERIFY2(!QFileInfo::exists(path) && !QFileInfo(path).isSymLink(), qPrintable(f));
        }
    }

    // A failed updater package leaves the folder as it was: the whole archive is refused
    // before anything is written, files of the same name included.
    void refusedUpdaterTouchesNothing()
    {
        TempAppDir app;
        const QString dir = app.path();
        QVERIFY(WriteStandInUpdater(dir));
        QFile old(dir + u"upd.dat"_s);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        RecordingProgress sink;
        TUpdateStarter starter(&sink);
        QSignalSpy ended(&starter, &TUpdateStarter::updateEnded);
        starter.StartHostProbes(
            {HostBase(m_sim, u"a%1"_s.arg(++m_names), u"prog=good,upd=dotdot"_s)});
        QVERIFY(ended.wait(60000));
        QCOMPARE(ReadAll(dir + u"upd.dat"_s), u"old"_s);
        // The program package is still handed over.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir + u"started.log"_s), 20000);
    }

    void userClosesTheDialog()
    {
        RecordingProgress sink;
        sink.UpdateEvent(UPDATE_BEGIN, 100);
        QVERIFY(sink.fmuppro());
        QCOMPARE(sink.fmuppro()->ProgressBar1->maximum(), 100);
        sink.fmuppro()->close(); // as the user would
        QVERIFY(!sink.fmuppro());
        sink.UpdateEvent(UPDATE_PROGRESS, 50); // finds no dialog
        sink.UpdateEvent(UPDATE_END, 0);
        QVERIFY(!sink.fmuppro());
        sink.UpdateEvent(UPDATE_BEGIN, 10); // a later download opens a new one
        QVERIFY(sink.fmuppro());
        QCOMPARE(sink.opened, 2);
        sink.UpdateEvent(UPDATE_END, 0);
    }

    // Reports from another thread are served on the receiver's thread while the sender
    // waits; once the receiver is gone they are dropped and the sender goes on.
    void reportsBlockUntilServedAndSurviveTheReceiver()
    {
        auto *sink = new RecordingProgress;
        const auto gate = sink->Gate();
        bool served = false;
        std::unique_ptr<QThread> t(QThread::create(
            [&] { served = SendUpdateEvent(gate, UPDATE_BEGIN, 5) && sink->kinds.size() == 1; }));
        t->start();
        QTRY_VERIFY_WITH_TIMEOUT(t->isFinished(), 10000);
        QVERIFY(served);
        delete sink;
        bool dropped = false;
        t.reset(QThread::create([&] { dropped = !SendUpdateEvent(gate, UPDATE_END, 0); }));
        t->start();
        QVERIFY(t->wait(10000));
        QVERIFY(dropped);
    }
};

QTEST_MAIN(TestAutoUpdate)
#include "tst_autoupdate.moc"
