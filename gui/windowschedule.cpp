#include "windowschedule.h"

#include "datamanager.h"
#include "uisettings.h"

#include <QDateTime>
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
    if (!dm)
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
        if (!dm)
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
