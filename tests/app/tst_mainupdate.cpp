// The main window's start-up race of update hosts and the update it starts, against the
// simulated update service, with a stand-in "update.exe" that records being started.
#include "autoupdate.h"
#include "browserprofile.h"
#include "checkhost.h"
#include "fmtbmain.h"
#include "frmuppro.h"
#include "global.h"
#include "mainwindowtest.h"
#include "testsupport.h"
#include "updatestarter.h"
#include "updatetestutil.h"

#include <QApplication>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kKey = "W1re#Key";

// Counts the update progress dialogs shown and hidden anywhere in the application.
class DialogWatch : public QObject
{
public:
    DialogWatch() { qApp->installEventFilter(this); }
    ~DialogWatch() override { qApp->removeEventFilter(this); }
    int shown = 0;
    int hidden = 0;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (qobject_cast<Tfmuppro *>(o)) {
            shown += e->type() == QEvent::Show;
            hidden += e->type() == QEvent::Hide;
        }
        return false;
    }
};

} // namespace

class TstMainUpdate : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_key.make(), qPrintable(m_key.error));
        qputenv("QARVELO_UPDATE_KEY", kKey);
        qputenv("QARVELO_UPDATE_PUBKEY", m_key.publicKey());
        qputenv("QARVELO_SITESIM_SIGN_KEY", QFile::encodeName(m_key.privateKey()));
        QVERIFY2(m_sim.start(), qPrintable(m_sim.error()));
        m_sim.applySettings();
    }
    void init()
    {
        m_dir = std::make_unique<TempAppDir>();
        QVERIFY(WriteStandInUpdater(m_dir->path()));
    }
    void cleanup()
    {
        qunsetenv("QARVELO_UPDATE_HOSTS");
        m_dir.reset();
    }
    void cleanupTestCase() { ReleaseBrowserProfile(); }

    void startupRunsProbeAndUpdate_data()
    {
        QTest::addColumn<QString>("flags");
        QTest::addColumn<bool>("handoff");
        QTest::addRow("nothing offered") << u"prog=none"_s << false;
        QTest::addRow("signed package") << u"prog=good"_s << true;
        QTest::addRow("wrong signature") << u"prog=badsig"_s << false;
    }
    void startupRunsProbeAndUpdate()
    {
        QFETCH(QString, flags);
        QFETCH(bool, handoff);
        const QString name = NextName();
        // The first host answers at once and wins; the others answer late and go unheard.
        SetHosts({HostBase(m_sim, name, flags), HostBase(m_sim, name + u"b"_s, u"delay=3"_s),
                  HostBase(m_sim, name + u"c"_s, u"delay=3"_s)});
        DialogWatch dialogs;
        auto w = NewMainWindow();
        QVERIFY(w->UpdateStarter());
        QCOMPARE(w->UpdateStarter()->SLTH.size(), 3);
        QSignalSpy ended(w->UpdateStarter(), &TUpdateStarter::updateEnded);
        QVERIFY(ended.wait(60000));
        QCOMPARE(ended.first().first().toBool(), handoff);
        QCOMPARE(w->UpdateStarter()->MainHost, HostBase(m_sim, name, flags));

        const QString dir = m_dir->path();
        const int downloads = flags == u"prog=none"_s ? 0 : 1;
        QCOMPARE(RequestsTo(m_sim, name, u"api/SoftApi/UpDate"_s).size(), handoff ? 2 : 1);
        QCOMPARE(dialogs.shown, downloads);
        QCOMPARE(dialogs.hidden, downloads);
        QVERIFY(!w->UpdateProgress()->fmuppro());
        QCOMPARE(QFile::exists(dir + u"update.zip"_s), handoff);
        if (handoff) {
            QCOMPARE(ReadAll(dir + u"upinfo.up"_s), GetExeName() + u"\r\n"_s);
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir + u"started.log"_s), 20000);
            QCOMPARE(ReadAll(dir + u"started.log"_s), u"started\n"_s); // once
        } else {
            QVERIFY(!QFile::exists(dir + u"upinfo.up"_s));
            QVERIFY(!QFile::exists(dir + u"started.log"_s));
        }
        QVERIFY(RequestsTo(m_sim, name + u"b"_s, u"api/SoftApi/UpDate"_s).isEmpty());
    }

    // The service takes the update request and never answers: the request gives up at its
    // time-out while the window goes on answering, and nothing is handed over.
    void updateReplyNeverComes()
    {
        const QString name = NextName();
        SetHosts({HostBase(m_sim, name, u"prog=hold"_s)});
        const auto release = qScopeGuard([&] { ReleaseHold(m_sim, name); });
        auto w = NewMainWindow();
        QSignalSpy ended(w->UpdateStarter(), &TUpdateStarter::updateEnded);
        QTRY_VERIFY_WITH_TIMEOUT(!RequestsTo(m_sim, name, u"api/SoftApi/UpDate"_s).isEmpty(),
                                 30000);
        bool answered = false;
        QMetaObject::invokeMethod(
            w.get(), [&] { answered = true; }, Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(answered, 5000);
        QVERIFY(ended.isEmpty());
        // The service would answer with a good package after 120 s: the time-out comes first.
        QVERIFY(ended.wait((TAutoUpdate::kRequestTimeoutSec + 60) * 1000));
        QCOMPARE(ended.first().first().toBool(), false);
        QVERIFY(!QFile::exists(m_dir->path() + u"update.zip"_s));
        QVERIFY(RequestsTo(m_sim, name, u".zip"_s).isEmpty());
    }

    void noHostNoProbe()
    {
        auto w = NewMainWindow();
        QVERIFY(w->UpdateStarter()->SLTH.isEmpty());
    }

    // The window goes while a probe still waits for its host and while the update thread
    // runs: neither reaches the freed window, and both end and free themselves.
    void windowGoneWhileProbeWaits()
    {
        const QString name = NextName();
        SetHosts({HostBase(m_sim, name, u"probe=hold"_s)});
        auto w = NewMainWindow();
        QCOMPARE(w->UpdateStarter()->SLTH.size(), 1);
        QPointer<TCheckHost> probe = w->UpdateStarter()->SLTH.first();
        QTRY_VERIFY_WITH_TIMEOUT(!RequestsTo(m_sim, name, u"api/SoftApi/Login"_s).isEmpty(), 20000);
        w.reset();
        QVERIFY(Tfmtbmain::WorkersLeftRunning());
        QVERIFY(probe);
        QVERIFY(ReleaseHold(m_sim, name));
        QTRY_VERIFY_WITH_TIMEOUT(!probe, 40000);
        QVERIFY(RequestsTo(m_sim, name, u"api/SoftApi/UpDate"_s).isEmpty()); // nobody heard it
    }

    void windowGoneWhileUpdating()
    {
        const QString name = NextName();
        SetHosts({HostBase(m_sim, name, u"prog=good"_s)});
        auto w = NewMainWindow();
        QSignalSpy decided(w->UpdateStarter(), &TUpdateStarter::raceDecided);
        QVERIFY(decided.wait(30000));
        QVERIFY(!decided.first().first().toString().isEmpty());
        w.reset(); // the update thread runs on without its receiver
        QVERIFY(Tfmtbmain::WorkersLeftRunning());
        // It keeps its package and asks for the updater, then ends unheard: no hand-off.
        QTRY_COMPARE_WITH_TIMEOUT(RequestsTo(m_sim, name, u"api/SoftApi/UpDate"_s).size(), 2,
                                  30000);
        QVERIFY(QFile::exists(m_dir->path() + u"update.zip"_s));
        for (QWidget *top : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<Tfmuppro *>(top) || !top->isVisible());
        QVERIFY(!QFile::exists(m_dir->path() + u"upinfo.up"_s));
    }

private:
    QString NextName() { return u"w%1"_s.arg(++m_names); }
    static void SetHosts(const QStringList &hosts)
    {
        qputenv("QARVELO_UPDATE_HOSTS", hosts.join(u';').toUtf8());
    }

    TestSigningKey m_key;
    SiteSim m_sim;
    std::unique_ptr<TempAppDir> m_dir;
    int m_names = 0;
};

WINDOW_TEST_MAIN(TstMainUpdate)

#include "tst_mainupdate.moc"
