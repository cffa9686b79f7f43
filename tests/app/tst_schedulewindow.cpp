// The window runs the schedules, under Xvfb with the real browser and the site simulator,
// its scheduler's clock moved ahead through the test clock: a due keyword refreshes while
// the window sits in the tray, and two due keywords run one after the other. The person is
// called in through a stand-in notification service on a D-Bus of the test's own: once at a
// wall, and at the end of scheduled runs with what changed; a wall left unpassed ends the
// scheduled runs waiting there and holds the schedule until a person passes it.
#include "alertstore.h"
#include "browserprofile.h"
#include "datamanager.h"
#include "datastore.h"
#include "fakenotifications.h"
#include "fmkeys.h"
#include "fmtbmain.h"
#include "gethtmldata.h"
#include "keychangespane.h"
#include "keyschedule.h"
#include "keysunit.h"
#include "mainwindowtest.h"
#include "resultlist.h"
#include "runstore.h"
#include "schedulenotices.h"
#include "schedulestore.h"
#include "traykeeper.h"
#include "uisettings.h"
#include "wallpasstest.h"
#include "webhook.h"
#include "windowschedule.h"

#include <QComboBox>
#include <QRegularExpression>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>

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

// The scheduler's clock, hours (and minutes) ahead of the system's.
void ClockAhead(int hours, int minutes = 0)
{
    qputenv("QARVELO_TEST_CLOCK_OFFSET", QByteArray::number(hours * 3600 + minutes * 60 + 60));
}

// The session bus of the whole test program: Qt reads its address once.
TPrivateBus *g_bus = nullptr;

// The notifications whose title starts with title, in the order sent.
QList<TNotifyCall> CallsTitled(const TFakeNotifications &fake, const QString &title)
{
    QList<TNotifyCall> out;
    for (const TNotifyCall &c : fake.calls)
        if (c.summary.startsWith(title))
            out << c;
    return out;
}

void Shot(QWidget *w, const QString &name)
{
    if (const QString dir = qEnvironmentVariable("QARVELO_SCREENSHOT_DIR"); !dir.isEmpty())
        QVERIFY(w->grab().save(dir + u'/' + name));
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
        m_sim.applySettings();
        m_fake = std::make_unique<TFakeNotifications>(QString::fromUtf8(g_bus->Address()));
        QVERIFY(m_fake->Register());
    }
    void cleanup()
    {
        qunsetenv("QARVELO_TEST_CLOCK_OFFSET");
        QVERIFY(CloseTest());
        m_fake.reset();
        ClosePassWindows();
        ReleaseBrowserProfile(); // no pass cookie of one test helps the next
    }
    void cleanupTestCase() { EndRun(); }

    void dueKeywordRefreshesInTheTray();
    void twoDueKeywordsRunOneAfterTheOther();
    void panelSetsTheSchedule();
    void wallCallsThePersonInOnce();
    void endNoticeNamesTheChanges();
    void unpassedWallEndsScheduledRunsAndHolds();
    void withoutServiceTheTrayBalloonTells();

private:
    std::unique_ptr<TFakeNotifications> m_fake;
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
        Shot(d, u"schedule-dialog.png"_s);
        d->accept();
    });
    Shot(w.get(), u"schedule-panel.png"_s); // the panel's row: its schedule and next time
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

// The walls: a scheduled run meets the simulator's slider verification (on the host names of
// one cookie domain, as tst_walls has them).
void TstScheduleWindow::wallCallsThePersonInOnce()
{
    SiteSim walled;
    QVERIFY2(walled.start({u"--slider-from"_s, u"2"_s}), qPrintable(walled.error()));
    walled.applyKitSettings();
    UiSettings::SetValue(u"schedule/parallel"_s, 2);
    const QStringList keys = {u"墙前甲"_s, u"墙前乙"_s};
    ScheduleKeys(keys);
    ClockAhead(1);
    auto w = NewMainWindow();
    w->close(); // in the tray
    QTRY_VERIFY_WITH_TIMEOUT(w->FindKeyFrameByName(keys[0]) &&
                                 w->FindKeyFrameByName(keys[0])->ShowsWallNeed() &&
                                 w->FindKeyFrameByName(keys[1])->ShowsWallNeed(),
                             kRunMs);
    // Both wait at the one wall: the person is called once, naming the first.
    QTRY_COMPARE(m_fake->calls.size(), 1);
    QTest::qWait(200); // a second call would be on its way by now
    QCOMPARE(m_fake->calls.size(), 1);
    const TNotifyCall call = m_fake->calls.first();
    QCOMPARE(call.app, u"Qarvelo"_s);
    QCOMPARE(call.summary, u"定时采集在验证页等待"_s);
    QVERIFY2(call.body.startsWith(keys[0] + u"：") || call.body.startsWith(keys[1] + u"："),
             qPrintable(call.body));
    QVERIFY(call.actions.contains(u"pass"_s) && call.actions.contains(u"default"_s));
    QCOMPARE(call.timeout, 0); // stays until the person comes

    // The pass window was opened with the wall; hidden, its action brings it back.
    QTRY_COMPARE_WITH_TIMEOUT(VisibleTopLevel<TfmWallPass>().size(), 1, kRunMs);
    QPointer<TfmWallPass> pass = VisibleTopLevel<TfmWallPass>().first();
    pass->hide();
    m_fake->Invoke(call.id, u"pass"_s);
    QTRY_VERIFY(pass && pass->isVisible());

    QVERIFY(PressSlider());
    for (const QString &k : keys)
        QVERIFY(WaitKeywordEnded(*w, k, kRunMs));
    QTRY_VERIFY(m_fake->closed.contains(call.id)); // passed: the call goes
    // One notification tells both ends, a line each (a second run's end updates it in place).
    QTRY_COMPARE_WITH_TIMEOUT(CallsTitled(*m_fake, u"定时采集结束：2个关键词"_s).size() > 0, true,
                              3 * TScheduleNotices::GatherMs + 5000);
    const QList<TNotifyCall> ends = CallsTitled(*m_fake, u"定时采集结束"_s);
    for (qsizetype i = 1; i < ends.size(); ++i)
        QCOMPARE(ends.at(i).replaces, ends.first().id);
    const QStringList lines = ends.last().body.split(u'\n');
    QCOMPARE(lines.size(), 2);
    for (const QString &k : keys) {
        const qint32 tid = w->Keys()->GetKey(k)->ID;
        const QList<TRunInfo> runs = TRunStore::Runs(w->Keys()->Db(), tid);
        QCOMPARE(runs.size(), 1);
        QVERIFY(runs.first().Complete);
        QVERIFY(lines.contains(u"%1：首次完整采集，%2家店铺"_s.arg(k).arg(runs.first().Shops)));
    }
    m_sim.applySettings();
}

void TstScheduleWindow::endNoticeNamesTheChanges()
{
    const QString key = u"定时行情"_s;
    m_sim.control(u"/sim/drift"_s, {{u"q"_s, key}, {u"gen"_s, u"0"_s}});
    ScheduleKeys({key});
    ClockAhead(1);
    auto w = NewMainWindow();
    w->close();
    QTRY_COMPARE_WITH_TIMEOUT(CallsTitled(*m_fake, u"定时采集结束"_s).size(), 1, kRunMs);
    const TNotifyCall first = CallsTitled(*m_fake, u"定时采集结束"_s).first();
    m_fake->CloseIt(first.id); // the person closed it

    // The market moves; the next hour's run tells what changed.
    m_sim.control(u"/sim/drift"_s, {{u"q"_s, key}, {u"gen"_s, u"1"_s}});
    ClockAhead(2);
    w->Schedules()->Check();
    QTRY_COMPARE_WITH_TIMEOUT(CallsTitled(*m_fake, u"定时采集结束"_s).size(), 2, kRunMs);
    const TNotifyCall end = CallsTitled(*m_fake, u"定时采集结束"_s).last();
    QCOMPARE(end.replaces, 0u); // a new one: the first was closed
    TDataManager &db = w->Keys()->Db();
    const qint32 tid = w->Keys()->GetKey(key)->ID;
    const TRunStore::TComparison c = TRunStore::DefaultComparison(db, tid);
    QCOMPARE(c.to, 2);
    const TRunChanges ch = TRunStore::Changes(db, tid, c.from, c.to);
    QVERIFY(!ch.added.empty() || !ch.gone.empty() || !ch.changed.empty());
    const QStringList lines = end.body.split(u'\n');
    QCOMPARE(lines.first(), u"%1：新增 %2 · 消失 %3 · 变化 %4"_s.arg(key)
                                .arg(ch.added.size())
                                .arg(ch.gone.size())
                                .arg(ch.changed.size()));
    // The run's alerts follow, three at most.
    QList<TAlert> alerts;
    for (const TAlert &a : TAlertStore::Alerts(db))
        if (a.tid == tid && a.runNo == 2)
            alerts << a;
    const QStringList alertLines = lines.filter(QRegularExpression(u"^提醒："_s));
    QCOMPARE(alertLines.size(), qMin<qsizetype>(alerts.size(), 3));
    for (const QString &l : alertLines)
        QVERIFY2(
            std::any_of(alerts.cbegin(), alerts.cend(),
                        [&](const TAlert &a) { return l == u"提醒："_s + Webhook::AlertLine(a); }),
            qPrintable(l));

    // Its click shows the window on the keyword's 变化 tab, comparing what it counted.
    m_fake->Invoke(end.id, u"default"_s);
    QTRY_VERIFY(w->isVisible());
    TResultList *list = w->ResultList();
    QCOMPARE(list->tabs->currentWidget(), list->changes);
    QCOMPARE(list->changes->KeyId(), tid);
    QCOMPARE(list->changes->cmbfrom->currentData().toInt(), c.from);
    QCOMPARE(list->changes->cmbto->currentData().toInt(), c.to);
    QTRY_COMPARE(list->changes->model->rowCount(),
                 int(ch.added.size() + ch.gone.size() + ch.changed.size()));
    Shot(w.get(), u"schedule-changes.png"_s);
}

void TstScheduleWindow::unpassedWallEndsScheduledRunsAndHolds()
{
    SiteSim walled;
    QVERIFY2(walled.start({u"--slider-from"_s, u"1"_s}), qPrintable(walled.error()));
    walled.applyKitSettings();
    UiSettings::SetValue(u"schedule/wallTimeoutMinutes"_s, 30);
    const QString a = u"超时甲"_s, b = u"超时乙"_s, manual = u"超时手动"_s;
    ScheduleKeys({a, b});
    ClockAhead(1);
    auto w = NewMainWindow();
    QStringList started;
    connect(w->Schedules(), &TWindowSchedule::Started, this,
            [&](const QString &k) { started << k; });
    QTRY_VERIFY_WITH_TIMEOUT(w->FindKeyFrameByName(a)->ShowsWallNeed(), kRunMs);
    QCOMPARE(started, QStringList{a});
    QCOMPARE(w->Schedules()->Queued(), QStringList{b});
    started.clear();
    // A person's run waits at the same wall.
    Tfmkeys *m = StartKeyword(*w, manual);
    QVERIFY(m);
    QTRY_VERIFY_WITH_TIMEOUT(m->ShowsWallNeed(), kRunMs);
    QTRY_COMPARE(m_fake->calls.size(), 1);
    const TNotifyCall call = m_fake->calls.first();

    // Short of the time-out nothing ends.
    ClockAhead(1, 29);
    w->Schedules()->Check();
    QVERIFY(w->FindKeyFrameByName(a)->IsCollecting());
    // Past it: the scheduled run ends at the wall, the person's run waits on, nothing starts.
    ClockAhead(1, 31);
    w->Schedules()->Check();
    QVERIFY(WaitKeywordEnded(*w, a, kRunMs));
    const QList<TRunInfo> runs = TRunStore::Runs(w->Keys()->Db(), w->Keys()->GetKey(a)->ID);
    QCOMPARE(runs.size(), 1);
    QVERIFY(runs.first().End.has_value());
    QCOMPARE(RunEndName(*runs.first().End), RunEndName(TRunEnd::Wall));
    QVERIFY(w->Schedules()->IsHeld());
    QVERIFY(w->Schedules()->Queued().isEmpty());
    QVERIFY(m->IsCollecting());
    QTRY_COMPARE_WITH_TIMEOUT(CallsTitled(*m_fake, u"定时采集结束"_s).size(), 1,
                              TScheduleNotices::GatherMs + 5000);
    QCOMPARE(CallsTitled(*m_fake, u"定时采集结束"_s).first().body,
             a + u"：停在验证页，未采完，下次定时再试"_s);
    // The call says so in place: no new notification for the same wall.
    const QList<TNotifyCall> stopped = CallsTitled(*m_fake, u"定时采集已在验证页停止"_s);
    QCOMPARE(stopped.size(), 1);
    QCOMPARE(stopped.first().replaces, call.id);
    // Held: the next minutes start nothing.
    w->Schedules()->Check();
    QVERIFY(started.isEmpty());
    const Tfmkeys *fb = w->FindKeyFrameByName(b);
    QVERIFY(!fb || !fb->IsCollecting());

    // A person passes the wall: the person's run goes on, the schedule starts what is due
    // (b; a's time is not due again yet).
    QVERIFY(PressSlider());
    QTRY_COMPARE_WITH_TIMEOUT(started, QStringList{b}, kRunMs);
    QVERIFY(!w->Schedules()->IsHeld());
    QVERIFY(WaitKeywordEnded(*w, manual, kRunMs));
    QVERIFY(WaitKeywordEnded(*w, b, kRunMs));
    QCOMPARE(started, QStringList{b});
    m_sim.applySettings();
}

void TstScheduleWindow::withoutServiceTheTrayBalloonTells()
{
    m_fake->Unregister();
    const QString key = u"托盘气泡"_s;
    ScheduleKeys({key});
    ClockAhead(1);
    auto w = NewMainWindow();
    QList<std::pair<QString, QString>> balloons;
    connect(w->TrayKeeper(), &TTrayKeeper::BalloonShown, this,
            [&](const QString &t, const QString &x) {
                balloons.append({t, x});
            });
    w->close();
    balloons.clear(); // the close's own balloon
    QVERIFY(WaitKeywordEnded(*w, key, kRunMs));
    const qint32 tid = w->Keys()->GetKey(key)->ID;
    const TRunInfo run = TRunStore::Runs(w->Keys()->Db(), tid).first();
    QTRY_COMPARE_WITH_TIMEOUT(balloons.size(), 1, TScheduleNotices::GatherMs + 5000);
    QCOMPARE(balloons.first().first, u"定时采集结束"_s);
    QCOMPARE(balloons.first().second, u"%1：首次完整采集，%2家店铺"_s.arg(key).arg(run.Shops));
    QVERIFY(m_fake->calls.isEmpty());
    // A click on the balloon does what the notification's click does.
    Q_EMIT w->TrayIcon1->messageClicked();
    QTRY_VERIFY(w->isVisible());
    QCOMPARE(w->ResultList()->tabs->currentWidget(), w->ResultList()->changes);
    QCOMPARE(w->ResultList()->changes->KeyId(), tid);
}

int main(int argc, char *argv[])
{
    // Before the application: Qt reads the session bus's address once.
    TPrivateBus bus;
    if (!bus.Start()) {
        std::fprintf(stderr, "dbus-daemon did not start\n");
        return 1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    g_bus = &bus;
    return ExecWindowTest<TstScheduleWindow>(argc, argv);
}
#include "tst_schedulewindow.moc"
