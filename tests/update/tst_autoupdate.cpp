// The automatic update against the simulated update service: from the winning probe to the
// hand-off to a stand-in updater that records being started.
#include "autoupdate.h"
#include "des.h"
#include "frmuppro.h"
#include "global.h"
#include "qarveloversion.h"
#include "settings.h"
#include "updatesink.h"
#include "updatestarter.h"
#include "updatetestutil.h"

#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

// Handed to the program through QARVELO_UPDATE_KEY and used again in update() to decrypt what it
// sent, so both uses must keep the same value.
const QString kKey = u"T3st#Key"_s;

// The main window's side of the reports, counting the dialogs it opens and closes.
class RecordingProgress : public TUpdateProgress
{
public:
    QList<int> kinds;
    int opened = 0;
    int closed = 0;
    bool barFollowed = true; // every progress report reached the open dialog's bar

    // Looks at the dialog before and after the base class handles the report, so only a change
    // counts: a begin while a dialog is open adds nothing to opened. Mismatches are latched in
    // barFollowed for the test to check at its end.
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

class TstAutoUpdate : public QObject
{
    Q_OBJECT
private:
    TestSigningKey m_key;
    SiteSim m_sim;
    // Numbers the simulated hosts "a1", "a2" and so on. The simulator lives as long as the class,
    // so a name used twice would mix the request counts of two tests.
    int m_names = 0;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_key.make(), qPrintable(m_key.error));
        qputenv("QARVELO_UPDATE_KEY", kKey.toLatin1());
        qputenv("QARVELO_UPDATE_PUBKEY", m_key.publicKey());
        // The simulator reads both from its environment.
        qputenv("QARVELO_SITESIM_SIGN_KEY", QFile::encodeName(m_key.privateKey()));
        // Comes after the variables above, because a child process receives its environment when
        // it is launched.
        QVERIFY2(m_sim.start(), qPrintable(m_sim.error()));
        bWriteLog = true; // refusals are said there
    }

    // The columns hang together: kept is true exactly in the rows with two requests, since the
    // second request goes out only after the program package was accepted. A reply that is refused
    // or unusable by itself costs no download; a package that fails once fetched counts as one.
    // refusal is a piece of the log text, not the whole line.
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
        QTest::addColumn<QString>("refusal"); // in the log; empty: nothing refused is said

        const QStringList none;
        const QStringList unpacked{u"updater/readme.txt"_s, u"upd.dat"_s};
        // The first two names lie inside the folder. Expecting them absent as well shows that one
        // bad entry stops the whole archive, not just that entry.
        const QStringList escapes{u"ok.txt"_s, u"upd.dat"_s, u"../escape.txt"_s,
                                  u"/qarvelo-abs-escape.txt"_s, u"evil-link"_s};
        QTest::addRow("code 0") << u"prog=none"_s << true << true << false << 1 << 0 << none << none
                                << QString();
        QTest::addRow("signed package")
            << u"prog=good"_s << true << true << true << 2 << 1 << none << unpacked << QString();
        QTest::addRow("empty crc")
            << u"prog=nocrc"_s << true << true << true << 2 << 1 << none << none << QString();
        QTest::addRow("wrong crc") << u"prog=badcrc"_s << true << true << false << 1 << 1 << none
                                   << none << u"wrong CRC"_s;
        QTest::addRow("no signature") << u"prog=unsigned"_s << true << true << false << 1 << 1
                                      << none << none << u"no signature"_s;
        QTest::addRow("wrong signature") << u"prog=badsig"_s << true << true << false << 1 << 1
                                         << none << none << u"signature does not hold"_s;
        QTest::addRow("unreadable signature") << u"prog=junksig"_s << true << true << false << 1
                                              << 1 << none << none << u"signature does not hold"_s;
        QTest::addRow("no public key") << u"prog=good"_s << false << true << false << 1 << 1 << none
                                       << none << u"no public key"_s;
        // The one row where a program package is downloaded and not kept without the log calling
        // it refused.
        QTest::addRow("8192 bytes")
            << u"prog=small"_s << true << true << false << 1 << 1 << none << none << QString();
        QTest::addRow("reply not hex")
            << u"prog=nothex"_s << true << true << false << 1 << 0 << none << none << QString();
        QTest::addRow("reply not JSON")
            << u"prog=notjson"_s << true << true << false << 1 << 0 << none << none << QString();
        QTest::addRow("code as text")
            << u"prog=codestr"_s << true << true << false << 1 << 0 << none << none << QString();
        QTest::addRow("updater unpacked") << u"prog=good,upd=good"_s << true << true << true << 2
                                          << 2 << unpacked << none << QString();
        QTest::addRow("updater unsigned")
            << u"prog=good,upd=unsigned"_s << true << true << true << 2 << 2 << none << unpacked
            << u"updater package 9.0.0 refused: no signature"_s;
        QTest::addRow("updater with ..") << u"prog=good,upd=dotdot"_s << true << true << true << 2
                                         << 2 << none << escapes << u"entry outside the folder"_s;
        QTest::addRow("updater absolute") << u"prog=good,upd=abs"_s << true << true << true << 2
                                          << 2 << none << escapes << u"entry outside the folder"_s;
        QTest::addRow("updater link") << u"prog=good,upd=link"_s << true << true << true << 2 << 2
                                      << none << escapes << u"entry is a link"_s;
        QTest::addRow("no updater program")
            << u"prog=good"_s << true << false << true << 2 << 1 << none << none << QString();
        // Forward only: the version the reply names is bound by the signature.
        const QString notNewer = u"not newer than the running version"_s;
        QTest::addRow("older version signed") << u"prog=good,ver=0.9.0"_s << true << true << false
                                              << 1 << 0 << none << none << notNewer;
        // Built from the program's own version, so the row stays right when that version changes.
        QTest::addRow("same version replayed")
            << u"prog=good,ver="_s + QStringLiteral(QARVELO_VERSION) << true << true << false << 1
            << 0 << none << none << notNewer;
        // Here the named version passes the comparison, so the package is fetched and only the
        // signature check turns it down: one download, where the two rows above have none.
        QTest::addRow("old package named newer")
            << u"prog=relabel"_s << true << true << false << 1 << 1 << none << none
            << u"signature does not hold"_s;
        QTest::addRow("updater's package as the program's")
            << u"prog=otherprog"_s << true << true << false << 1 << 1 << none << none
            << u"signature does not hold"_s;
        // The second reply is refused on its version alone, hence two requests but one download,
        // and the program package stays kept.
        QTest::addRow("updater not newer")
            << u"prog=good,upd=good,uver=0"_s << true << true << true << 2 << 1 << none << unpacked
            << u"not newer than the updater's version 0"_s;
        // Bounded: sizes named and kept to, archives that expand too far refused.
        QTest::addRow("no size named") << u"prog=nosize"_s << true << true << false << 1 << 0
                                       << none << none << u"names no size"_s;
        // The number is 200 × 1024 × 1024. The announced size is enough to refuse, so no download
        // starts.
        QTest::addRow("announced past the cap") << u"prog=huge"_s << true << true << false << 1 << 0
                                                << none << none << u"more than 209715200"_s;
        QTest::addRow("sent past its size") << u"prog=long"_s << true << true << false << 1 << 1
                                            << none << none << u"ran past the"_s;
        QTest::addRow("zip bomb") << u"prog=good,upd=bomb"_s << true << true << true << 2 << 2
                                  << none << QStringList{u"bomb.bin"_s}
                                  << u"expands more than 100:1"_s;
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
        QFETCH(QString, refusal);
        // Clearing the variable leaves no public key only if none is built in. The check comes
        // before any environment change, so skipping needs no cleanup.
        if (!pubkey && !Settings::ReleasePubKey().isEmpty())
            QSKIP("this build has a release key built in");

        TempAppDir app;
        QVERIFY(app.isValid());
        const QString dir = app.path();
        // Downloads go to the temporary folder, never beside the programs; none stays.
        QTemporaryDir tmp;
        const QByteArray oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        // A guard is needed because a failing QVERIFY or QCOMPARE returns at once. It is declared
        // after tmp and so puts the variable back before that folder is deleted.
        const auto restoreTmp = qScopeGuard([&] { qputenv("TMPDIR", oldTmp); });
        if (updater)
            QVERIFY(WriteStandInUpdater(dir));
        if (!pubkey)
            qunsetenv("QARVELO_UPDATE_PUBKEY");
        const auto restoreKey =
            qScopeGuard([&] { qputenv("QARVELO_UPDATE_PUBKEY", m_key.publicKey()); });

        const QString name = u"a%1"_s.arg(++m_names);
        RecordingProgress sink;
        TUpdateStarter starter(&sink);
        // Connected before the probes start, so that an early end cannot be missed.
        QSignalSpy ended(&starter, &TUpdateStarter::updateEnded);
        // probe=ok lets the host win the race, so each row describes only what follows it.
        starter.StartHostProbes({HostBase(m_sim, name, u"probe=ok,"_s + flags)});
        QVERIFY(ended.wait(60000));
        QVERIFY(!starter.MainHost.isEmpty());
        const bool handoff = kept; // a kept program package is always handed over
        // The argument tells of the hand-over, not of a started program: it is true in the row
        // without an updater too.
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
        // Plain texts in the order of sending. The size check above keeps texts.at(i) in range, as
        // requests is at most 2 in the table.
        const QStringList texts{u"3|1.1"_s, u"4|0"_s};
        for (int i = 0; i < asked.size(); ++i) {
            const QString query = asked.at(i).value("query"_L1).toString();
            QVERIFY(query.startsWith(u"Rp="_s));
            const QString rp = query.mid(3);
            // One 8-byte block written as hex gives 16 digits. As everything after "Rp=" is
            // measured, this also rules out a second parameter.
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
        // Each dialog stood for one package download; nothing more was fetched.
        QCOMPARE(RequestsTo(m_sim, name, u".zip"_s).size(), downloads);
        QCOMPARE(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), {});
        const QString log = ReadAll(dir + u"logs.txt"_s);
        if (refusal.isEmpty())
            QVERIFY2(!log.contains(u"refused"_s), qPrintable(log));
        else
            QVERIFY2(log.contains(refusal), qPrintable(log));

        for (const QString &f : present)
            QVERIFY2(QFile::exists(dir + f), qPrintable(f));
        for (const QString &f : absent) {
            // A leading slash is taken as an absolute path; "../escape.txt" is looked up beside
            // the application folder.
            const QString path = f.startsWith(u'/') ? f : dir + f;
            // exists() follows links and is false for a dangling one, so the link itself has to be
            // asked about separately.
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
        // Has the name of a file the good updater package unpacks, so an archive written in part
        // would show as changed content.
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

    // Drives the sink directly, without a service. Closing by hand happens outside UpdateEvent, so
    // closed does not count it: after the whole sequence opened is 2 and closed is 1.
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
        // kinds is read on the sending thread right after the call returns. A size of 1 shows the
        // report was already handled; one merely queued could still leave it at 0.
        std::unique_ptr<QThread> t(QThread::create(
            [&] { served = SendUpdateEvent(gate, UPDATE_BEGIN, 5) && sink->kinds.size() == 1; }));
        t->start();
        // Polling keeps this thread's event loop running, which the report needs to be served. A
        // plain wait() here would leave both threads waiting for each other.
        QTRY_VERIFY_WITH_TIMEOUT(t->isFinished(), 10000);
        QVERIFY(served);
        delete sink;
        bool dropped = false;
        // reset() destroys the first thread object, which is allowed only because it has finished.
        t.reset(QThread::create([&] { dropped = !SendUpdateEvent(gate, UPDATE_END, 0); }));
        t->start();
        // wait() runs no event loop, so passing shows that the sender no longer depends on this
        // thread.
        QVERIFY(t->wait(10000));
        QVERIFY(dropped);
    }
};

// The dialogs are widgets and need the application object this macro creates.
QTEST_MAIN(TstAutoUpdate)
#include "tst_autoupdate.moc"
