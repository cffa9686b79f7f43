// A keyword's collection through TCollectSession and the collect service, with a real
// database file and a page source that serves small saved pages instead of the browser: a
// complete run, a continued one, a refresh, a stop, a pause, a wall and a full disk, each
// with the end it files and the summary it reports.
#include "collectservice.h"
#include "collectsession.h"
#include "datastore.h"
#include "keysunit.h"
#include "pagesource.h"
#include "runstore.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <unistd.h>

#include <functional>
#include <map>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kEndMs = 30000;
const QString kKey = u"连衣裙"_s;

QString ResultPage(const QStringList &titles)
{
    QStringList shops;
    for (const QString &t : titles)
        shops << u"{\"title\":\"%1\",\"nick\":\"n\"}"_s.arg(t);
    return u"<html><script>g_page_config = {\"mods\":{\"shoplist\":{\"data\":{\"shopItems\":["_s +
           shops.join(u',') + u"],\"apiUrl\":\"//s.example/api\"}}}};</script></html>"_s;
}

const QString kVerifyPage = u"<html><div id=\"nc_1_wrapper\">slide</div></html>"_s;

// Two pages of five shops, then empty lists: the results end after the second empty one.
std::map<int, QString> Site()
{
    return {{0, ResultPage({u"a1"_s, u"a2"_s, u"a3"_s, u"a4"_s, u"a5"_s})},
            {20, ResultPage({u"b1"_s, u"b2"_s, u"b3"_s, u"b4"_s, u"b5"_s})}};
}

// Serves result pages by their offset, as the hidden browser would after the page's
// scripts ran; an offset it does not hold is an empty list. A page can be held back until
// the test lets it go.
class TSavedPages final : public TPageSource
{
public:
    std::map<int, QString> pages = Site();
    int holdOffset = -1;
    std::function<void(int offset)> onRequest; // before the page is answered
    QList<int> asked;

    void Load(const QUrl &url, TPageLoaded done) override
    {
        const int offset = QUrlQuery(url).queryItemValue(u"s"_s).toInt();
        asked << offset;
        if (onRequest)
            onRequest(offset);
        const auto it = pages.find(offset);
        const QString html = it == pages.end() ? ResultPage({}) : it->second;
        auto answer = [this, url, html, done] {
            m_doc = url;
            done(html, u"cna=1"_s);
            m_doc.clear();
        };
        if (offset == holdOffset)
            m_held = answer;
        else
            QTimer::singleShot(0, answer);
    }
    QUrl DocumentUrl() const override { return m_doc; }

    bool Holding() const { return bool(m_held); }
    void Release() { QTimer::singleShot(0, std::exchange(m_held, {})); }

private:
    QUrl m_doc;
    std::function<void()> m_held;
};

// A tmpfs for the program folder, full on demand: the database's next write fails as on a
// full disk.
class TFullDisk
{
public:
    explicit TFullDisk(const QString &dir) : m_dir(dir)
    {
        m_mounted = QProcess::execute(u"mount"_s, {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=4m"_s,
                                                   u"tmpfs"_s, dir}) == 0;
    }
    ~TFullDisk()
    {
        if (m_mounted)
            QProcess::execute(u"umount"_s, {u"-l"_s, m_dir});
    }
    bool Mounted() const { return m_mounted; }
    void Fill()
    {
        QFile f(m_dir + u"/filler"_s);
        if (!f.open(QIODevice::WriteOnly))
            return;
        const QByteArray chunk(4096, 'x');
        while (f.write(chunk) == chunk.size() && f.flush()) {
        }
    }
    void Free() { QFile::remove(m_dir + u"/filler"_s); }

private:
    QString m_dir;
    bool m_mounted = false;
};

struct TRunRow
{
    qint32 runNo = 0;
    std::optional<TRunEnd> end;
    bool complete = false;
};

} // namespace

Q_DECLARE_METATYPE(TCollectorEnd)
Q_DECLARE_METATYPE(TSessionEnd)
Q_DECLARE_METATYPE(TRunEnd)

class TstCollectSession : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void runsToTheEnd();
    void stopThenContinueThenRefresh();
    void pauseResumeThenStopWhilePaused();
    void wallEndsTheRun_data();
    void wallEndsTheRun();
    void fullDiskStopsTheRun();
    void endRule_data();
    void endRule();

private:
    // A store, a service and a session on the saved pages, for one test.
    void Open();
    TSessionSummary Collect(bool refresh, const std::function<void(TCollectSession &)> &during = {});
    TRunRow LastRun() const;

    std::unique_ptr<TempAppDir> m_app;
    std::unique_ptr<TDataStore> m_store;
    TSavedPages m_pages;
    std::unique_ptr<TCollectService> m_service;
    TWallGateRef m_gate;
    qint32 m_keyId = 0;
};

void TstCollectSession::init()
{
    m_app = std::make_unique<TempAppDir>();
    QVERIFY(m_app->isValid());
    m_pages = TSavedPages();
    m_gate = std::make_shared<TWallGate>();
}

void TstCollectSession::cleanup()
{
    m_service.reset();
    m_store.reset();
    m_app.reset();
}

void TstCollectSession::Open()
{
    QVERIFY(QDir().mkpath(m_app->path() + u"Data"_s));
    m_store = std::make_unique<TDataStore>();
    m_store->Open(TDataStore::TMode::Write);
    if (!m_store->Keys()->GetKey(kKey))
        QCOMPARE(m_store->Keys()->AddKey(kKey, false), qint8(1));
    m_keyId = m_store->Keys()->GetKey(kKey)->ID;
    m_service = std::make_unique<TCollectService>(&m_pages, m_store->Keys());
}

TSessionSummary TstCollectSession::Collect(bool refresh,
                                           const std::function<void(TCollectSession &)> &during)
{
    TCollectSession session(*m_service, m_gate, CreateRatePageLock());
    QSignalSpy ended(&session, &TCollectSession::Ended);
    const TKeyInfo *ki = m_store->Keys()->GetKey(kKey);
    session.Start({ki->KeyName, ki->ID, ki->SearchPage, false, refresh});
    if (during)
        during(session);
    if (!ended.wait(kEndMs) && ended.isEmpty())
        return {};
    return session.Summary();
}

TRunRow TstCollectSession::LastRun() const
{
    const QList<TRunInfo> runs = TRunStore::Runs(*m_store->Data(), m_keyId);
    if (runs.isEmpty())
        return {};
    return {runs.last().RunNo, runs.last().End, runs.last().Complete};
}

void TstCollectSession::runsToTheEnd()
{
    Open();
    const TSessionSummary s = Collect(false);
    QCOMPARE(s.why, TSessionEnd::Results);
    QCOMPARE(s.runEnd, TRunEnd::Results);
    QVERIFY(s.endWritten);
    QCOMPARE(s.run, 1);
    QVERIFY(!s.continued);
    QCOMPARE(s.firstPage, 1);
    QCOMPARE(s.pages, 4); // two pages of shops, two empty lists
    QCOMPARE(s.added, 10);
    QCOMPARE(s.known, 0);
    QCOMPARE(s.resumePage, 5);
    QVERIFY(!s.storeError);
    QCOMPARE(s.health, std::optional(TRunHealth::Ok));
    QCOMPARE(s.gone, std::nullopt); // no earlier run to compare with
    QCOMPARE(m_pages.asked, (QList<int>{0, 20, 40, 60}));
    const TRunRow run = LastRun();
    QCOMPARE(run.runNo, 1);
    QCOMPARE(run.end, std::optional(TRunEnd::Results));
    QVERIFY(run.complete);
}

// A stop within page 2, the same run continued from there, then a refresh from page 1.
void TstCollectSession::stopThenContinueThenRefresh()
{
    Open();
    m_pages.holdOffset = 20;
    const TSessionSummary stopped = Collect(false, [this](TCollectSession &session) {
        QTRY_VERIFY_WITH_TIMEOUT(m_pages.Holding(), kEndMs);
        session.Stop();
        m_pages.Release();
    });
    QCOMPARE(stopped.why, TSessionEnd::Stopped);
    QCOMPARE(stopped.runEnd, TRunEnd::Stopped);
    QCOMPARE(stopped.pages, 1);
    QCOMPARE(stopped.added, 5); // none of the page it was stopped in
    QCOMPARE(stopped.resumePage, 2);
    QCOMPARE(stopped.health, std::optional(TRunHealth::Suspect)); // ended early
    QCOMPARE(LastRun().end, std::optional(TRunEnd::Stopped));
    QVERIFY(!LastRun().complete);

    m_pages.holdOffset = -1;
    m_pages.asked.clear();
    const TSessionSummary continued = Collect(false);
    QCOMPARE(continued.why, TSessionEnd::Results);
    QVERIFY(continued.continued);
    QCOMPARE(continued.run, 1);
    QCOMPARE(continued.firstPage, 2);
    QCOMPARE(continued.added, 5);
    QCOMPARE(m_pages.asked.first(), 20);
    QCOMPARE(LastRun().runNo, 1);
    QVERIFY(LastRun().complete);

    // A refresh reads from page 1 until a page brings nothing the run had not seen.
    m_pages.asked.clear();
    const TSessionSummary refresh = Collect(true);
    QCOMPARE(refresh.why, TSessionEnd::Results);
    QVERIFY(refresh.refresh);
    QVERIFY(!refresh.continued);
    QCOMPARE(refresh.run, 2);
    QCOMPARE(refresh.firstPage, 1);
    QCOMPARE(refresh.added, 0);
    QCOMPARE(refresh.known, 10);
    QCOMPARE(refresh.gone, std::optional<qint32>(0)); // against the complete first run
    QCOMPARE(m_pages.asked, (QList<int>{0, 20, 40}));
    QCOMPARE(LastRun().runNo, 2);
    QCOMPARE(LastRun().end, std::optional(TRunEnd::Results));
}

// Paused while a page loads: the collector waits at its next check point and asks the site
// nothing more until it is resumed. Paused again and stopped (as quitting does), it ends at
// once; the session stops counting as running when the stop is asked, not when it ends.
void TstCollectSession::pauseResumeThenStopWhilePaused()
{
    Open();
    m_pages.holdOffset = 20;
    TCollectSession session(*m_service, m_gate, CreateRatePageLock());
    QSignalSpy ended(&session, &TCollectSession::Ended);
    const TKeyInfo *ki = m_store->Keys()->GetKey(kKey);
    session.Start({ki->KeyName, ki->ID, ki->SearchPage, false, false});
    QVERIFY(session.IsRunning());
    QVERIFY(!session.IsPaused());
    QTRY_VERIFY_WITH_TIMEOUT(m_pages.Holding(), kEndMs);

    session.Pause();
    QVERIFY(session.IsPaused());
    QVERIFY(session.IsRunning());
    m_pages.Release();
    QTRY_VERIFY_WITH_TIMEOUT(session.Collector()->IsWaitingPaused(), kEndMs);
    QCOMPARE(session.Summary().added, 5); // page 2 waits before its first shop
    QCOMPARE(m_pages.asked, (QList<int>{0, 20}));

    m_pages.holdOffset = 40;
    session.Resume();
    QVERIFY(!session.IsPaused());
    QTRY_VERIFY_WITH_TIMEOUT(m_pages.Holding(), kEndMs);
    QCOMPARE(session.Summary().added, 10);

    session.Pause();
    session.Stop();
    QVERIFY(!session.IsRunning());
    QVERIFY(!session.IsPaused());
    session.Resume(); // nothing to resume once stopped
    QVERIFY(!session.IsPaused());
    m_pages.Release();
    QVERIFY(ended.wait(kEndMs) || !ended.isEmpty());
    QCOMPARE(session.Summary().why, TSessionEnd::Stopped);
    QCOMPARE(session.Summary().runEnd, TRunEnd::Stopped);
    QCOMPARE(m_pages.asked, (QList<int>{0, 20, 40}));
    QCOMPARE(LastRun().end, std::optional(TRunEnd::Stopped));
    QVERIFY(!session.Collector());
}

void TstCollectSession::wallEndsTheRun_data()
{
    QTest::addColumn<bool>("nobodyToPass"); // as qarvelo-cli without a display
    QTest::addRow("stopped by a person while it waits") << false;
    QTest::addRow("no one to pass it") << true;
}

void TstCollectSession::wallEndsTheRun()
{
    QFETCH(bool, nobodyToPass);
    Open();
    m_pages.pages[20] = kVerifyPage;
    const TSessionSummary s = Collect(false, [&](TCollectSession &session) {
        connect(&session, &TCollectSession::WallReached, &session, [&session, nobodyToPass] {
            if (nobodyToPass)
                session.StopAtWall();
            else
                QTimer::singleShot(0, &session, [&session] { session.Stop(); });
        });
    });
    QCOMPARE(s.why, TSessionEnd::Wall);
    QCOMPARE(s.runEnd, TRunEnd::Wall);
    QCOMPARE(s.wall, TPageKind::Verify);
    QCOMPARE(s.pages, 1);
    QCOMPARE(s.resumePage, 2); // the walled page is read again next time
    QCOMPARE(m_pages.asked, (QList<int>{0, 20})); // nothing past the wall
    QCOMPARE(LastRun().end, std::optional(TRunEnd::Wall));
}

void TstCollectSession::fullDiskStopsTheRun()
{
    if (::geteuid() != 0)
        QSKIP("mounting a small tmpfs needs root");
    TFullDisk disk(QDir::cleanPath(m_app->path()));
    QVERIFY(disk.Mounted());
    Open();
    m_pages.onRequest = [&disk](int offset) {
        if (offset == 20)
            disk.Fill();
    };
    const TSessionSummary s = Collect(false);
    QCOMPARE(s.why, TSessionEnd::StoreFailed);
    QCOMPARE(s.runEnd, TRunEnd::Error);
    QVERIFY(s.storeError);
    QVERIFY2(!s.endWritten, "the run's end needs the disk too");
    QCOMPARE(s.added, 5);
    QCOMPARE(m_pages.asked, (QList<int>{0, 20})); // no request after the refused write
    disk.Free();
    // The run stays open from the page not wholly stored: the next collection goes on.
    QCOMPARE(LastRun().end, std::nullopt);
    QCOMPARE(TRunStore::ResumePage(*m_store->Data(), m_keyId), 2);
    m_service.reset();
    m_store.reset();
}

void TstCollectSession::endRule_data()
{
    QTest::addColumn<TCollectorEnd>("end");
    QTest::addColumn<TSessionEnd>("why");
    QTest::addColumn<TRunEnd>("run");
    const auto with = [](std::function<void(TCollectorEnd &)> f) {
        TCollectorEnd e;
        e.terminated = true;
        f(e);
        return e;
    };
    QTest::addRow("stopped") << with([](auto &) {}) << TSessionEnd::Stopped << TRunEnd::Stopped;
    QTest::addRow("end of results")
        << with([](auto &e) { e.reachedEnd = true; }) << TSessionEnd::Results << TRunEnd::Results;
    QTest::addRow("stopped waiting at the wall")
        << with([](auto &e) { e.endedAtWall = true; }) << TSessionEnd::Wall << TRunEnd::Wall;
    QTest::addRow("no one to pass the wall")
        << with([](auto &e) { e.stoppedAtWall = true; }) << TSessionEnd::Wall << TRunEnd::Wall;
    QTest::addRow("refused write beats the end of results")
        << with([](auto &e) {
               e.reachedEnd = true;
               e.storeFailed = true;
           })
        << TSessionEnd::StoreFailed << TRunEnd::Error;
    QTest::addRow("strange pages")
        << with([](auto &e) { e.strangePages = true; }) << TSessionEnd::StrangePages
        << TRunEnd::Error;
    QTest::addRow("page not loaded") << with([](auto &e) { e.pageLoaded = false; })
                                     << TSessionEnd::PageNotLoaded << TRunEnd::Error;
    QTest::addRow("left by an error")
        << with([](auto &e) { e.terminated = false; }) << TSessionEnd::Error << TRunEnd::Error;
}

void TstCollectSession::endRule()
{
    QFETCH(TCollectorEnd, end);
    QFETCH(TSessionEnd, why);
    QFETCH(TRunEnd, run);
    QCOMPARE(SessionEndOf(end), why);
    QCOMPARE(RunEndOf(why), run);
}

QTEST_GUILESS_MAIN(TstCollectSession)
#include "tst_collectsession.moc"
