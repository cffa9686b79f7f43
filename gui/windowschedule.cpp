#include "windowschedule.h"

#include "datamanager.h"
#include "keyschedule.h"
#include "global.h"
#include "uisettings.h"

#include <QDateTime>
#include <QHash>
#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace {

constexpr int kMinuteMs = 60 * 1000;
constexpr qint64 kJumpMs = 30 * 1000; // more than a tick's lateness: the clock jumped

qint64 WallMinusMono(const QElapsedTimer &mono)
{
    return Schedule::Clock().toMSecsSinceEpoch() - mono.elapsed();
}

} // namespace

TWindowSchedule::TWindowSchedule(THost host, QObject *parent)
    : QObject(parent), m_host(std::move(host))
{
    m_mono.start();
    m_wallAtMono = WallMinusMono(m_mono);
    m_minute.setInterval(kMinuteMs);
    m_minute.setTimerType(Qt::VeryCoarseTimer); // a second late is fine; fewer wake-ups
    connect(&m_minute, &QTimer::timeout, this, &TWindowSchedule::Tick);
    m_minute.start();
    QTimer::singleShot(0, this, &TWindowSchedule::Check);
}

int TWindowSchedule::Parallel()
{
    return qMax(1, UiSettings::Value(u"schedule/parallel"_s, 1).toInt());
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
    m_wallAtMono = now;
    Check();
}

void TWindowSchedule::Check()
{
    TDataManager *dm = m_host.data();
    if (!dm || !m_host.writer())
        return;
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
        const bool queued = std::any_of(m_queue.cbegin(), m_queue.cend(),
                                        [&](const TScheduledKey &q) { return q.TID == k.TID; });
        if (!queued && !m_mine.contains(k.KeyName) && !m_host.running(k.KeyName))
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
            row->Show(it->Rule, Schedule::NextAfter(it->Rule, it->SetAt, now, zone));
    }
}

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

void TWindowSchedule::RunEnded() { Pump(); }

void TWindowSchedule::Pump()
{
    m_mine.removeIf([this](const QString &k) { return !m_host.running(k); });
    while (!m_queue.isEmpty() && m_mine.size() < Parallel()) {
        const TScheduledKey k = m_queue.takeFirst();
        if (m_host.running(k.KeyName))
            continue; // started by a person meanwhile: that run counts
        TDataManager *dm = m_host.data();
        if (!dm || !m_host.writer())
            return;
        try {
            TScheduleStore::Started(*dm, k.TID, Schedule::Clock());
        } catch (const TSQLiteError &) {
            m_queue.prepend(k);
            return;
        }
        m_host.refresh(k.KeyName);
        if (m_host.running(k.KeyName)) {
            m_mine << k.KeyName;
            Q_EMIT Started(k.KeyName);
        }
    }
}
