// The service host probe and the race of the three probes, against the site simulator.
#include "checkhost.h"
#include "updatestarter.h"
#include "updatetestutil.h"

#include "datapath.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Sets the pace for one test and puts the test default (no pauses) back.
class PaceGuard
{
public:
    // At 1000 the third probe's wait becomes 20 s, which makes it 2 s at 100 and none at 0. The
    // destructor writes 0, not the earlier value, so guards must not be nested.
    explicit PaceGuard(int percent)
    {
        qputenv("QARVELO_PACE_PERCENT", QByteArray::number(percent));
    }
    ~PaceGuard() { qputenv("QARVELO_PACE_PERCENT", "0"); }
};

// A freed probe leaves a null entry in the list. An empty list passes too, so this alone does not
// show that any probe ran.
bool AllFreed(const TUpdateStarter &s)
{
    for (const auto &p : s.SLTH)
        if (p)
            return false;
    return true;
}

} // namespace

class TstCheckHost : public QObject
{
    Q_OBJECT
private:
    SiteSim m_sim;
    int m_names = 0;
    // Fresh names keep the request counts of one test free of another's, since all tests share one
    // simulator.
    QString NewName() { return u"p%1"_s.arg(++m_names); }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_sim.start(), qPrintable(m_sim.error())); }

    // Blanks before the answer and a line break after it are tolerated, while the quotes and the
    // capitals are required. The empty flags of the last row stand for a host on a closed port.
    void answer_data()
    {
        QTest::addColumn<QString>("flags");
        QTest::addColumn<bool>("conned");
        QTest::addRow("expected answer") << u"probe=ok"_s << true;
        QTest::addRow("followed by a line break") << u"probe=nl"_s << true;
        QTest::addRow("preceded by blanks") << u"probe=blank"_s << true;
        QTest::addRow("OK without quotes") << u"probe=plain"_s << false;
        QTest::addRow("lower case") << u"probe=lower"_s << false;
        QTest::addRow("error status") << u"probe=err"_s << false;
        QTest::addRow("host refuses") << QString() << false;
    }
    void answer()
    {
        QFETCH(QString, flags);
        QFETCH(bool, conned);
        const QString host = flags.isEmpty() ? ClosedPortBase() : HostBase(m_sim, NewName(), flags);
        TCheckHost probe(host, 0);
        QCOMPARE(probe.strHost, host + u"api/SoftApi/Login"_s);
        probe.start();
        QVERIFY(probe.wait(30000));
        QCOMPARE(probe.Conned, conned);
    }

    void silentHostTimesOut()
    {
        const QString name = NewName();
        TCheckHost probe(HostBase(m_sim, name, u"probe=hold"_s), 0);
        // Set before start(), as the probe thread works with it from then on. The held answer is
        // let go only after the verdict, so only the timeout can have ended the probe.
        probe.iTotalTimeoutMs = 300;
        probe.start();
        QVERIFY(probe.wait(30000));
        QVERIFY(!probe.Conned);
        QVERIFY(ReleaseHold(m_sim, name));
    }

    void stopEndsAWaitingProbeWithoutAsking()
    {
        const QString name = NewName();
        TCheckHost probe(HostBase(m_sim, name, u"probe=ok"_s), 600000);
        probe.start();
        // Stop() has to break off the long wait: the thread must be gone within 30 seconds, and
        // the empty request list shows it did not ask on its way out.
        probe.Stop();
        QVERIFY(probe.wait(30000));
        QVERIFY(!probe.Conned);
        QCOMPARE(RequestsTo(m_sim, name, u"api/SoftApi/Login"_s).size(), 0);
    }

    // Host 1 refuses; host 2 would answer (it is held until the race is over) and host 3
    // would too after its wait: the refusal decides, and no update check runs.
    void firstToEndDecidesEvenWhenItFailed()
    {
        PaceGuard pace(1000); // the third waits 20 s unless it is stopped
        const QString h2 = NewName(), h3 = NewName();
        TUpdateStarter starter(nullptr);
        QSignalSpy decided(&starter, &TUpdateStarter::raceDecided);
        QSignalSpy ended(&starter, &TUpdateStarter::updateEnded);
        starter.StartHostProbes({ClosedPortBase(), HostBase(m_sim, h2, u"probe=hold"_s),
                                 HostBase(m_sim, h3, u"probe=ok"_s)});
        QCOMPARE(starter.SLTH.size(), 3);
        QVERIFY(decided.wait(30000));
        // An empty host is how the signal reports a lost race.
        QCOMPARE(decided.first().first().toString(), QString());
        QVERIFY(starter.MainHost.isEmpty());

        // Only now may the second host answer. Its good reply comes after the decision and must
        // change nothing, so the counts are checked once every probe is freed.
        QVERIFY(ReleaseHold(m_sim, h2));
        QTRY_VERIFY_WITH_TIMEOUT(AllFreed(starter), 30000);
        QCOMPARE(decided.size(), 1);
        QCOMPARE(ended.size(), 0);
        QCOMPARE(RequestsTo(m_sim, h3, u"api/SoftApi/Login"_s).size(), 0);
        QCOMPARE(RequestsTo(m_sim, h2, u"UpDate"_s).size(), 0);
        QCOMPARE(RequestsTo(m_sim, h3, u"UpDate"_s).size(), 0);
    }

    // No PaceGuard here: without pauses the third host is asked at once, and as the first two stay
    // held, it is the first probe to end.
    void twoSilentHostsThenTheThirdAnswers()
    {
        const QString h1 = NewName(), h2 = NewName(), h3 = NewName();
        const QString base3 = HostBase(m_sim, h3, u"probe=ok"_s);
        TUpdateStarter starter(nullptr);
        QSignalSpy decided(&starter, &TUpdateStarter::raceDecided);
        QSignalSpy ended(&starter, &TUpdateStarter::updateEnded);
        starter.StartHostProbes(
            {HostBase(m_sim, h1, u"probe=hold"_s), HostBase(m_sim, h2, u"probe=hold"_s), base3});
        QVERIFY(decided.wait(30000));
        QCOMPARE(decided.first().first().toString(), base3);
        QCOMPARE(starter.MainHost, base3);
        QVERIFY(ended.wait(30000));
        QCOMPARE(ended.first().first().toBool(), false); // the host offers nothing

        // The update's paths are appended to the host as given, with its closing "/".
        const auto asked = RequestsTo(m_sim, h3, u"UpDate"_s);
        QCOMPARE(asked.size(), 1);
        // The logged path starts at the server root, so the simulator's base is put in front
        // before comparing. A doubled or lost slash at the join would show here.
        QCOMPARE(m_sim.base() + asked.first().value("path"_L1).toString(),
                 base3 + u"api/SoftApi/UpDate"_s);

        QVERIFY(ReleaseHold(m_sim, h1));
        QVERIFY(ReleaseHold(m_sim, h2));
        QTRY_VERIFY_WITH_TIMEOUT(AllFreed(starter), 30000);
        // Two late endings have arrived by now, and neither may announce a second decision or a
        // second update.
        QCOMPARE(decided.size(), 1);
        QCOMPARE(ended.size(), 1);
        QCOMPARE(RequestsTo(m_sim, h1, u"UpDate"_s).size(), 0);
        QCOMPARE(RequestsTo(m_sim, h2, u"UpDate"_s).size(), 0);
    }

    void firstAnswersAndTheThirdNeverAsks()
    {
        // The long pause keeps the third probe waiting while the first one wins, so it can be
        // stopped before it asks.
        PaceGuard pace(1000);
        const QString h1 = NewName(), h2 = NewName(), h3 = NewName();
        const QString base1 = HostBase(m_sim, h1, u"probe=ok"_s);
        TUpdateStarter starter(nullptr);
        QSignalSpy decided(&starter, &TUpdateStarter::raceDecided);
        QSignalSpy ended(&starter, &TUpdateStarter::updateEnded);
        starter.StartHostProbes(
            {base1, HostBase(m_sim, h2, u"probe=hold"_s), HostBase(m_sim, h3, u"probe=ok"_s)});
        QVERIFY(decided.wait(30000));
        QCOMPARE(decided.first().first().toString(), base1);
        QVERIFY(ended.wait(30000));
        QVERIFY(ReleaseHold(m_sim, h2));
        QTRY_VERIFY_WITH_TIMEOUT(AllFreed(starter), 30000);
        QCOMPARE(RequestsTo(m_sim, h3, u"api/SoftApi/Login"_s).size(), 0);
        QCOMPARE(RequestsTo(m_sim, h1, u"UpDate"_s).size(), 1);
        QCOMPARE(ended.size(), 1);
    }

    void noHostsNoProbes()
    {
        qunsetenv("QARVELO_UPDATE_HOSTS");
        TUpdateStarter starter(nullptr);
        // Without arguments the hosts come from QARVELO_UPDATE_HOSTS; with that cleared the list
        // stays empty.
        starter.StartHostProbes();
        QVERIFY(starter.SLTH.isEmpty());
    }

    // The package manager updates an installed copy (the package's mark beside the
    // programs): with a host configured, only a portable copy probes it.
    void onlyAPortableCopyProbes_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addRow("portable copy") << false;
        QTest::addRow("installed copy") << true;
    }
    void onlyAPortableCopyProbes()
    {
        QFETCH(bool, installed);
        QTemporaryDir tmp;
        const QString program = tmp.path();
        if (installed) {
            QFile mark(program + u"/"_s + QString::fromUtf16(InstalledMarkName));
            QVERIFY(mark.open(QIODevice::WriteOnly));
        }
        qputenv("QARVELO_APP_DIR", QFile::encodeName(program));
        qputenv("XDG_DATA_HOME", QFile::encodeName(tmp.path() + u"/xdg-data"_s));
        const QString name = NewName();
        qputenv("QARVELO_UPDATE_HOSTS", HostBase(m_sim, name, u"probe=ok"_s).toUtf8());
        // Undoes the settings even when a check fails and returns early, so later tests do not see
        // them.
        const auto restore = qScopeGuard([] {
            qunsetenv("QARVELO_APP_DIR");
            qunsetenv("XDG_DATA_HOME");
            qunsetenv("QARVELO_UPDATE_HOSTS");
        });

        TUpdateStarter starter(nullptr);
        QSignalSpy ended(&starter, &TUpdateStarter::updateEnded);
        starter.StartHostProbes();
        QCOMPARE(starter.SLTH.size(), installed ? 0 : 1);
        if (!installed) {
            QVERIFY(ended.wait(30000)); // the host offers nothing
            QTRY_VERIFY_WITH_TIMEOUT(AllFreed(starter), 30000);
        }
        // For the installed copy no probe exists at this point, so no request can still be under
        // way and the count needs no waiting.
        QCOMPARE(RequestsTo(m_sim, name, u"api/SoftApi/Login"_s).size(), installed ? 0 : 1);
    }
};

// No sink or window is created here, so an application object without a GUI is enough to run the
// event loop.
QTEST_GUILESS_MAIN(TstCheckHost)
#include "tst_checkhost.moc"
