// The window runs the schedules, under Xvfb with the real browser and the site simulator,
// its scheduler's clock moved ahead through the test clock: a due keyword refreshes while
// the window sits in the tray, and two due keywords run one after the other.
#include "datamanager.h"
#include "datastore.h"
#include "fmkeys.h"
#include "fmtbmain.h"
#include "gethtmldata.h"
#include "keyschedule.h"
#include "keysunit.h"
#include "mainwindowtest.h"
#include "runstore.h"
#include "schedulestore.h"
#include "windowschedule.h"

#include <QComboBox>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QTimeEdit>
#include <QTimer>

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
    void panelSetsTheSchedule();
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
    QVERIFY(!w->FindKeyFrameByName(key) || !w->FindKeyFrameByName(key)->IsCollecting());

    w->close(); // to the tray
    QVERIFY(!w->isVisible());
    ClockAhead(1);
    w->Schedules()->Check(); // the minute's check
    Tfmkeys *f = w->FindKeyFrameByName(key);
    QVERIFY(f && f->IsCollecting());
    QVERIFY(WaitKeywordEnded(*w, key, kRunMs));
    QVERIFY(!w->isVisible());
    const qint32 tid = w->Keys()->GetKey(key)->ID;
    const QList<TRunInfo> runs = TRunStore::Runs(w->Keys()->Db(), tid);
    QCOMPARE(runs.size(), 1);
    QVERIFY(runs.first().Complete);

    // Done for this hour: the next check starts nothing.
    w->Schedules()->Check();
    QVERIFY(!f->IsCollecting());
    // The next hour: a refresh, a second run.
    ClockAhead(2);
    w->Schedules()->Check();
    QVERIFY(f->IsCollecting());
    QVERIFY(WaitKeywordEnded(*w, key, kRunMs));
    QCOMPARE(TRunStore::Runs(w->Keys()->Db(), tid).size(), 2);
    QVERIFY(TRunStore::Runs(w->Keys()->Db(), tid).last().Refresh);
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
            if (f->KeyName() != key && f->IsCollecting())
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
        QCOMPARE(TRunStore::Runs(w->Keys()->Db(), w->Keys()->GetKey(k)->ID).size(), 1);
}

void TstScheduleWindow::panelSetsTheSchedule()
{
    const QString key = u"面板定时"_s;
    ScheduleKeys({key});
    auto w = NewMainWindow();
    Tfmkeys *f = w->FindKeyFrameByName(key);
    QVERIFY(f);
    QVERIFY2(f->scheduleRow->Text().startsWith(u"每 1 小时 · 下次 "_s),
             qPrintable(f->scheduleRow->Text()));

    // The dialog on the panel: every Friday at 18:30.
    bool seen = false;
    QTimer::singleShot(0, this, [&] {
        auto *d = qobject_cast<TScheduleDialog *>(QApplication::activeModalWidget());
        if (!d)
            return;
        seen = true;
        QCOMPARE(d->kind->currentText(), u"每隔几小时"_s);
        QCOMPARE(d->hours->value(), 1);
        d->kind->setCurrentIndex(2);
        QVERIFY(d->day->isEnabled() && d->time->isEnabled() && !d->hours->isEnabled());
        d->day->setCurrentIndex(4);
        d->time->setTime(QTime(18, 30));
        d->accept();
    });
    QTest::mouseClick(f->scheduleRow->Button(), Qt::LeftButton);
    QVERIFY(seen);
    const QDateTime now = QDateTime::currentDateTime();
    const QDate friday = now.date().addDays((5 - now.date().dayOfWeek() + 7) % 7);
    QDateTime next(friday, QTime(18, 30));
    if (next <= now)
        next = next.addDays(7);
    QCOMPARE(f->scheduleRow->Text(), u"每周五 18:30 · 下次 "_s + next.toString(u"MM-dd HH:mm"_s));
    w.reset();

    // Stored: it reads back after the window.
    TDataStore store;
    store.Open(TDataStore::TMode::Read);
    const TScheduledKey k = TScheduleStore::Of(*store.Data(), store.Keys()->GetKey(key)->ID);
    QCOMPARE(Schedule::RuleText(k.Rule), u"weekly fri 18:30"_s);
}

WINDOW_TEST_MAIN(TstScheduleWindow)
#include "tst_schedulewindow.moc"
