// The window runs the schedules, under Xvfb with the real browser and the site simulator,
// its scheduler's clock moved ahead through the test clock: a due keyword refreshes while
// the window sits in the tray, and two due keywords run one after the other.
#include "datamanager.h"
#include "datastore.h"
#include "fmkeys.h"
#include "fmtbmain.h"
#include "gethtmldata.h"
#include "keysunit.h"
#include "mainwindowtest.h"
#include "runstore.h"
#include "schedulestore.h"
#include "windowschedule.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

constexpr int kRunMs = 180000;

// Stores the keywords, each with an every-hour schedule set now, as a closed program would.
void ScheduleKeys(const QStringList &keys)
{
    TDataStore store;
    store.Open(TDataStore::TMode::Write);
    for (const QString &k : keys) {
        store.Keys()->AddKey(k, false);
        TScheduleStore::Set(*store.Data(), store.Keys()->GetKey(k)->ID,
                            *Schedule::ParseRule(u"every 1h"_s), Schedule::Clock());
    }
}

// The scheduler's clock, hours ahead of the system's.
void ClockAhead(int hours)
{
    qputenv("QARVELO_TEST_CLOCK_OFFSET", QByteArray::number(hours * 3600 + 60));
}

} // namespace

class TstScheduleWindow : public QObject, WindowTestState
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY2(StartSite(), qPrintable(m_sim.error())); }
    void init()
    {
        qunsetenv("QARVELO_TEST_CLOCK_OFFSET");
        OpenTest();
    }
    void cleanup()
    {
        qunsetenv("QARVELO_TEST_CLOCK_OFFSET");
        QVERIFY(CloseTest());
    }
    void cleanupTestCase() { EndRun(); }

    void dueKeywordRefreshesInTheTray();
    void twoDueKeywordsRunOneAfterTheOther();
};

void TstScheduleWindow::dueKeywordRefreshesInTheTray()
{
    const QString key = u"托盘定时"_s;
    ScheduleKeys({key});
    auto w = NewMainWindow();
    // Checked at the start: not due yet, nothing started.
    QVERIFY(w->Schedules());
    QTest::qWait(0);
    QVERIFY(w->Schedules()->Queued().isEmpty());
    QVERIFY(!w->FindKeyFrameByName(key) || !w->FindKeyFrameByName(key)->WorkObj);

    w->close(); // to the tray
    QVERIFY(!w->isVisible());
    ClockAhead(1);
    w->Schedules()->Check(); // the minute's check
    Tfmkeys *f = w->FindKeyFrameByName(key);
    QVERIFY(f && f->WorkObj);
    QVERIFY(WaitKeywordEnded(*w, key, kRunMs));
    QVERIFY(!w->isVisible());
    const qint32 tid = w->Keys()->GetKey(key)->ID;
    const QList<TRunInfo> runs = TRunStore::Runs(tid);
    QCOMPARE(runs.size(), 1);
    QVERIFY(runs.first().Complete);

    // Done for this hour: the next check starts nothing.
    w->Schedules()->Check();
    QVERIFY(!f->WorkObj);
    // The next hour: a refresh, a second run.
    ClockAhead(2);
    w->Schedules()->Check();
    QVERIFY(f->WorkObj);
    QVERIFY(WaitKeywordEnded(*w, key, kRunMs));
    QCOMPARE(TRunStore::Runs(tid).size(), 2);
    QVERIFY(TRunStore::Runs(tid).last().Refresh);
}

void TstScheduleWindow::twoDueKeywordsRunOneAfterTheOther()
{
    const QStringList keys = {u"定时甲"_s, u"定时乙"_s};
    ScheduleKeys(keys);
    ClockAhead(1);
    auto w = NewMainWindow();
    QStringList started;
    int runningAtStart = 0; // other keywords running when one was started
    connect(w->Schedules(), &TWindowSchedule::Started, this, [&](const QString &key) {
        started << key;
        for (Tfmkeys *f : w->KeyFrames())
            if (f->KeyName() != key && f->WorkObj)
                ++runningAtStart;
    });
    // Due at the start: the first runs, the second waits for it.
    QVERIFY(QTest::qWaitFor([&] { return started.size() == 1; }, 10000));
    QCOMPARE(w->Schedules()->Queued(), QStringList{keys[1]});
    QVERIFY(QTest::qWaitFor([&] { return started.size() == 2; }, kRunMs));
    QCOMPARE(started, keys);
    QCOMPARE(runningAtStart, 0);
    QVERIFY(WaitKeywordEnded(*w, keys[1], kRunMs));
    for (const QString &k : keys)
        QCOMPARE(TRunStore::Runs(w->Keys()->GetKey(k)->ID).size(), 1);
}

WINDOW_TEST_MAIN(TstScheduleWindow)
#include "tst_schedulewindow.moc"
