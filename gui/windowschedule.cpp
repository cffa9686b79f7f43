/*
 * Runs the schedules as a small pipeline. A check reads the stored schedules and puts due keywords
 * in m_queue; Pump() moves them to m_mine as slots allow, recording each start; RunEnded() takes
 * them out and lets Pump() run again. m_wallSince times an unpassed wall, and m_held shuts the
 * pipeline from the timeout until OnWallPassed(). Until Attach() is called there is no wall to
 * watch and notices are skipped.
 */
#include "windowschedule.h"

#include "clockwatch.h"
#include "datamanager.h"
#include "desktopnotifier.h"
#include "global.h"
#include "keyschedule.h"
#include "schedulenotices.h"
#include "traykeeper.h"
#include "uisettings.h"
#include "wallguard.h"

#include <QDBusConnection>
#include <QDateTime>
#include <QHash>
#include <QTimeZone>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

constexpr int kMinuteMs = 60 * 1000;
constexpr qint64 kJumpMs = 30 * 1000; // more than a tick's lateness: the clock jumped

// Stays the same while both clocks run, however late a tick is, and shifts by the size of a jump:
// 61 s between ticks adds 61 s to both and changes nothing, while setting the clock 5 minutes
// ahead raises it by 300000, past kJumpMs.
qint64 WallMinusMono(const QElapsedTimer &mono)
{
    return Schedule::Clock().toMSecsSinceEpoch() - mono.elapsed();
}

} // namespace

TWindowSchedule::TWindowSchedule(THost host, QObject *parent)
    : QObject(parent), m_host(std::move(host)),
      m_clock(new TClockWatch(QDBusConnection::systemBus(), this))
{
    m_mono.start();
    // Needs m_mono running, so it comes after start(); the first Tick() compares with it.
    m_wallAtMono = WallMinusMono(m_mono);
    m_minute.setInterval(kMinuteMs);
    m_minute.setTimerType(Qt::VeryCoarseTimer); // a second late is fine; fewer wake-ups
    connect(&m_minute, &QTimer::timeout, this, &TWindowSchedule::Tick);
    m_minute.start();
    connect(m_clock, &TClockWatch::Jumped, this, &TWindowSchedule::Jumped);
    // From the event loop, so that the owner can connect to Checked and Started first.
    QTimer::singleShot(0, this, &TWindowSchedule::Check);
}

TWindowSchedule::~TWindowSchedule() = default;

// To be called once: a second call would connect the wall's signals twice and create a second
// notifier.
void TWindowSchedule::Attach(TWallGuard *wall, TTrayKeeper *tray)
{
    m_wall = wall;
    connect(wall, &TWallGuard::NeedShown, this, &TWindowSchedule::OnWall);
    connect(wall, &TWallGuard::Passed, this, &TWindowSchedule::OnWallPassed);
    m_notifier = new TDesktopNotifier(
        [tray](const QString &title, const QString &text) { tray->Notice(title, text); },
        [] { return QDBusConnection::sessionBus(); }, this);
    connect(tray, &TTrayKeeper::NoticeClicked, m_notifier, &TDesktopNotifier::BalloonClicked);
    m_notices = new TScheduleNotices(m_notifier, this);
    connect(m_notices, &TScheduleNotices::ChangesRequested, this,
            &TWindowSchedule::ChangesRequested);
    connect(m_notices, &TScheduleNotices::PassRequested, this, [this] {
        m_wall->OpenPassWindow();
        if (QWidget *w = m_wall->PassWindow()) {
            w->show();
            w->raise();
            w->activateWindow();
        }
    });
}

// 0, a negative number or text that is no number (toInt() gives 0) counts as 1.
int TWindowSchedule::Parallel()
{
    return qMax(1, UiSettings::Value(u"schedule/parallel"_s, 1).toInt());
}

int TWindowSchedule::WallTimeoutMinutes()
{
    return qMax(1, UiSettings::Value(u"schedule/wallTimeoutMinutes"_s, 120).toInt());
}

bool TWindowSchedule::IsScheduledRun(qint32 tid) const
{
    return std::any_of(m_mine.cbegin(), m_mine.cend(),
                       [tid](const TScheduledKey &k) { return k.TID == tid; });
}

// Only the first alert's tid is looked at, so the list must belong to one run. False leaves the
// alerts to the caller.
bool TWindowSchedule::TakesAlerts(const QList<TAlert> &alerts)
{
    if (!m_notices || alerts.isEmpty() || !IsScheduledRun(alerts.first().tid))
        return false;
    m_notices->Alerts(alerts);
    return true;
}

QStringList TWindowSchedule::Queued() const
{
    QStringList keys;
    for (const TScheduledKey &k : m_queue)
        keys << k.KeyName;
    return keys;
}

void TWindowSchedule::Tick()
{
    // A jump (or a sleep, during which the monotonic clock stands) is checked at once,
    // and the next minute is counted from now.
    const qint64 now = WallMinusMono(m_mono);
    if (qAbs(now - m_wallAtMono) > kJumpMs)
        m_minute.start();
    // Taken anew at each tick, so that slow drift between the clocks does not add up to a jump.
    m_wallAtMono = now;
    Check();
}

void TWindowSchedule::Jumped()
{
    // Told at once (the clock set, a resume): the next minute counts from now.
    m_minute.start();
    // Otherwise the next Tick() would see the same jump again.
    m_wallAtMono = WallMinusMono(m_mono);
    Check();
}

void TWindowSchedule::Check()
{
    // Comes first, since it may set m_held, which is tested below; it runs even with no store
    // open.
    CheckWall();
    TDataManager *dm = m_host.data();
    if (!dm || !m_host.writer())
        return;
    if (m_held) {
        Q_EMIT Checked();
        return; // until a person passes a wall
    }
    QList<TScheduledKey> keys;
    try {
        keys = TScheduleStore::All(*dm);
    } catch (const TSQLiteError &) {
        return; // locked for a moment: the next minute reads again
    }
    const QDateTime now = Schedule::Clock();
    const QTimeZone zone = QTimeZone::systemTimeZone();
    for (const TScheduledKey &k : std::as_const(keys)) {
        if (!Schedule::IsDue(k.Rule, k.SetAt, k.LastStart, now, zone))
            continue;
        // A queued keyword stays due, as its start is recorded only in Pump(); without this test
        // each minute would queue it again.
        const bool queued = std::any_of(m_queue.cbegin(), m_queue.cend(),
                                        [&](const TScheduledKey &q) { return q.TID == k.TID; });
        if (!queued && !IsScheduledRun(k.TID) && !m_host.running(k.KeyName))
            m_queue << k;
    }
    Pump();
    Q_EMIT Checked();
}

void TWindowSchedule::ShowOn(const QList<std::pair<TKeyScheduleRow *, qint32>> &rows)
{
    TDataManager *dm = m_host.data();
    if (!dm)
        return;
    QHash<qint32, TScheduledKey> keys;
    try {
        for (const TScheduledKey &k : TScheduleStore::All(*dm))
            keys.insert(k.TID, k);
    } catch (const TSQLiteError &) {
        return; // the rows keep what they showed
    }
    const QDateTime now = Schedule::Clock();
    const QTimeZone zone = QTimeZone::systemTimeZone();
    for (const auto &[row, tid] : rows) {
        const auto it = keys.constFind(tid);
        if (it == keys.cend())
            row->Show(std::nullopt, {});
        else
            row->Show(it->Rule, Schedule::NextDue(it->Rule, it->SetAt, it->LastStart, now, zone));
    }
}

// The dialog starts from the rule the row shows and its answer is compared with that, so row must
// be up to date.
void TWindowSchedule::Edit(QWidget *parent, TKeyScheduleRow *row, qint32 tid, const QString &key)
{
    TDataManager *dm = m_host.data();
    if (!dm)
        return;
    if (!m_host.writer()) {
        ShowMsg(u"另一个 Qarvelo 程序正在写入数据库，本窗口不能修改定时。"_s, u"定时重新采集"_s,
                MSG_INFO);
        return;
    }
    TScheduleDialog d(key, row->Rule(), parent);
    if (d.exec() != QDialog::Accepted)
        return;
    const std::optional<TScheduleRule> rule = d.Rule();
    if (rule == row->Rule())
        return; // unchanged: the moment it was set stays
    try {
        if (rule)
            TScheduleStore::Set(*dm, tid, *rule, Schedule::Clock());
        else
            TScheduleStore::Remove(*dm, tid);
    } catch (const TSQLiteError &e) {
        ShowMsg(u"定时未能保存：%1"_s.arg(e.message()), u"定时重新采集"_s, MSG_ERROR);
        return;
    }
    ShowOn({{row, tid}});
}

void TWindowSchedule::RunEnded(const TSessionSummary &s)
{
    // Asked before the removal below, after which the answer would be no.
    const bool mine = IsScheduledRun(s.keyId);
    m_mine.removeIf([&s](const TScheduledKey &k) { return k.TID == s.keyId; });
    if (mine && m_notices) {
        TRunReport report;
        if (TDataManager *dm = m_host.data())
            report = ReportOf(*dm, s);
        else
            report = TRunReport{s.keyId, s.keyword, s.why, s.wall};
        m_notices->RunEnded(report);
    }
    QTimer::singleShot(0, this, &TWindowSchedule::Pump); // once the panel is free again
}

void TWindowSchedule::OnWall(qint32 keyId, TPageKind kind)
{
    const auto it = std::find_if(m_mine.cbegin(), m_mine.cend(),
                                 [keyId](const TScheduledKey &k) { return k.TID == keyId; });
    if (it == m_mine.cend())
        return; // a person's run: the person is there
    // Only the first scheduled run starts the wait; later ones at the same wall do not prolong it.
    if (!m_wallSince.isValid())
        m_wallSince = Schedule::Clock();
    if (m_notices)
        m_notices->WallReached(it->KeyName, kind, WallTimeoutMinutes());
}

void TWindowSchedule::OnWallPassed()
{
    m_wallSince = QDateTime();
    if (m_notices)
        m_notices->WallPassed();
    // The queue was emptied when the hold began, so the schedules are read again at once to find
    // what is due.
    if (std::exchange(m_held, false))
        Check();
}

void TWindowSchedule::CheckWall()
{
    if (!m_wallSince.isValid())
        return;
    const QDateTime now = Schedule::Clock();
    if (m_wallSince > now)
        m_wallSince = now; // the clock was set back
    // With 120 minutes and a wall met at 10:00:00, a check at 11:59:59 counts 7199 s and goes on
    // waiting; one at 12:00:00 counts 7200 and ends the wait.
    if (m_wallSince.secsTo(now) < qint64(WallTimeoutMinutes()) * 60)
        return;
    // Nobody came: the scheduled runs at the wall end there, and no other asks the site
    // (or calls the person again) while it stands.
    m_wallSince = QDateTime();
    // Set before the runs are stopped, so that the Pump() following their end starts nothing.
    m_held = true;
    // The dropped keywords have no start recorded, so a later check can find them due.
    m_queue.clear();
    for (const TScheduledKey &k : std::as_const(m_mine))
        if (m_wall && m_wall->IsWaiting(k.TID) && m_host.stop)
            m_host.stop(k.KeyName);
    if (m_notices)
        m_notices->WallTimedOut();
}

void TWindowSchedule::Pump()
{
    if (m_held)
        return;
    while (!m_queue.isEmpty() && m_mine.size() < Parallel()) {
        const TScheduledKey k = m_queue.takeFirst();
        if (m_host.running(k.KeyName))
            continue; // started by a person meanwhile: that run counts
        TDataManager *dm = m_host.data();
        if (!dm || !m_host.writer())
            return;
        try {
            // Recorded before the run starts: if the store cannot be written, nothing is started
            // and the keyword goes back to the front for the next Pump().
            TScheduleStore::Started(*dm, k.TID, Schedule::Clock());
        } catch (const TSQLiteError &) {
            m_queue.prepend(k);
            return;
        }
        m_host.refresh(k.KeyName);
        // refresh() returns nothing, so this tells whether the run began; only then does it take a
        // slot.
        if (m_host.running(k.KeyName)) {
            m_mine << k;
            Q_EMIT Started(k.KeyName);
        }
    }
}
