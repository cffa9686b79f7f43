/*
 * Reads and writes schedule rules as text and works out when they fall due. IsDue compares the
 * latest time from LatestAtOrBefore with the set time and the last run; NextDue builds on IsDue
 * and NextAfter. Daily and weekly times go through LocalMoment, which caches what ResolveLocal
 * finds for a local date and time, while Every rules just count milliseconds from setAt. The
 * caches are per thread, so no locking is needed.
 */
#include "schedulerule.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// In the order of QDate::dayOfWeek, so index + 1 is the day number.
const char *const kDays[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
constexpr qint64 kHourMs = 3600 * 1000;
constexpr int kMaxHours = 8760; // a year: beyond it a rule is a typing error

// Both parts are padded to two digits: 545 gives "09:05".
QString ClockText(int minute)
{
    return u"%1:%2"_s.arg(minute / 60, 2, 10, QChar(u'0')).arg(minute % 60, 2, 10, QChar(u'0'));
}

QTime TimeOf(int minute) { return QTime(minute / 60, minute % 60); }

QDateTime Earlier(const QDateTime &a, const QDateTime &b) { return a <= b ? a : b; }

} // namespace

namespace Schedule {

QString RuleText(const TScheduleRule &rule)
{
    switch (rule.kind) {
    case TScheduleRule::Daily:
        return u"daily "_s + ClockText(rule.minute);
    case TScheduleRule::Weekly:
        // The bound keeps the table index valid even for a rule whose day is out of range.
        return u"weekly %1 %2"_s.arg(QLatin1StringView(kDays[qBound(1, rule.day, 7) - 1]),
                                     ClockText(rule.minute));
    case TScheduleRule::Every:
        return u"every %1h"_s.arg(rule.hours);
    }
    return {};
}

// The hour may have one digit: "9:05" gives 9 * 60 + 5 = 545, which RuleText writes back as
// "09:05".
int ParseClock(const QString &text)
{
    static const QRegularExpression re(u"^([0-9]{1,2}):([0-9]{2})$"_s);
    const auto m = re.match(text);
    if (!m.hasMatch())
        return -1;
    const int h = m.captured(1).toInt();
    const int min = m.captured(2).toInt();
    return h < 24 && min < 60 ? h * 60 + min : -1;
}

int ParseDay(const QString &text)
{
    for (int i = 0; i < 7; ++i)
        if (text.compare(QLatin1StringView(kDays[i]), Qt::CaseInsensitive) == 0)
            return i + 1;
    return 0;
}

// The words daily, weekly and every must be lower case, while day names may be in any case. Extra
// spaces are ignored. On failure *why gets a sentence for the user; on success it is left
// untouched.
std::optional<TScheduleRule> ParseRule(const QString &text, QString *why)
{
    const auto fail = [&](const QString &reason) -> std::optional<TScheduleRule> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    const QStringList w = text.split(u' ', Qt::SkipEmptyParts);
    TScheduleRule r;
    if (w.size() == 2 && w[0] == u"daily"_s) {
        r.kind = TScheduleRule::Daily;
        r.minute = ParseClock(w[1]);
        if (r.minute < 0)
            return fail(u"the time \"%1\" is not HH:MM (00:00 to 23:59)."_s.arg(w[1]));
        return r;
    }
    if (w.size() == 3 && w[0] == u"weekly"_s) {
        r.kind = TScheduleRule::Weekly;
        r.day = ParseDay(w[1]);
        if (r.day == 0)
            return fail(u"the day \"%1\" is not one of mon, tue, wed, thu, fri, sat, sun."_s.arg(
                w[1]));
        r.minute = ParseClock(w[2]);
        if (r.minute < 0)
            return fail(u"the time \"%1\" is not HH:MM (00:00 to 23:59)."_s.arg(w[2]));
        return r;
    }
    if (w.size() == 2 && w[0] == u"every"_s) {
        // Five digits always fit an int, so a number that is too large reaches the range check
        // instead of failing to convert.
        static const QRegularExpression re(u"^([0-9]{1,5})h$"_s);
        const auto m = re.match(w[1]);
        const int n = m.hasMatch() ? m.captured(1).toInt() : 0;
        if (n < 1 || n > kMaxHours)
            return fail(u"\"%1\" is not a number of hours from 1h to %2h."_s.arg(w[1]).arg(
                kMaxHours));
        r.kind = TScheduleRule::Every;
        r.hours = n;
        return r;
    }
    return fail(u"\"%1\" is not a schedule (daily HH:MM, weekly DAY HH:MM, every Nh)."_s.arg(
        text));
}

// Zone look-ups are slow, and a check of many keywords asks the same few again and again:
// the last answers are kept (per thread, so the functions stay free of shared state).
struct TMomentKey
{
    qint64 day;
    // LocalMoment fills this with milliseconds since midnight, at most 86,399,999, which fits an
    // int.
    int minute;
    QByteArray zone;
    bool operator==(const TMomentKey &) const = default;
};
size_t qHash(const TMomentKey &k, size_t seed = 0) { return qHashMulti(seed, k.day, k.minute, k.zone); }

QDateTime ResolveLocal(QDate date, QTime time, const QTimeZone &zone);

// The zone is part of the key, since the same date and time name different moments in different
// zones.
QDateTime LocalMoment(QDate date, QTime time, const QTimeZone &zone)
{
    thread_local QHash<TMomentKey, QDateTime> cache;
    const TMomentKey key{date.toJulianDay(), time.msecsSinceStartOfDay(), zone.id()};
    if (const auto it = cache.constFind(key); it != cache.cend())
        return *it;
    // Bounds the memory: a full cache is dropped whole and fills again from the next look-ups.
    if (cache.size() > 4096)
        cache.clear();
    const QDateTime m = ResolveLocal(date, time, zone);
    cache.insert(key, m);
    return m;
}

// The date in zone at now; the last answer kept, as the same now is asked for every keyword.
QDate LocalDate(const QDateTime &now, const QTimeZone &zone)
{
    thread_local std::pair<QDateTime, QByteArray> askedFor;
    thread_local QDate answer;
    if (askedFor.first != now || askedFor.second != zone.id()) {
        answer = now.toTimeZone(zone).date();
        askedFor = {now, zone.id()};
    }
    return answer;
}

// Reads the local time as if it were UTC, then subtracts each offset that may apply. A candidate
// counts only if the zone really has that offset at that moment. Where clocks go back from +2h to
// +1h at 01:00 UTC, 02:30 fits both 00:30 and 01:30 UTC, and the earlier wins.
QDateTime ResolveLocal(QDate date, QTime time, const QTimeZone &zone)
{
    const qint64 wall = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
    // The offsets a day either side cover any one change between them.
    const int offs[] = {
        zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(wall - 86400, Qt::UTC)),
        zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(wall + 86400, Qt::UTC))};
    std::optional<qint64> first;
    for (const int off : offs) {
        const qint64 u = wall - off;
        if (zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(u, Qt::UTC)) == off &&
            (!first || u < *first))
            first = u; // of two occurrences, the earlier
    }
    // With a fixed offset: comparing moments in a zone would look the zone up again each time.
    const auto fixed = [&](qint64 u) {
        return QDateTime::fromSecsSinceEpoch(
            u, Qt::OffsetFromUTC, zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(u, Qt::UTC)));
    };
    if (first)
        return fixed(*first);
    // Skipped: the change itself, the first minute after the gap.
    const qint64 before = wall - std::max(offs[0], offs[1]);
    const auto t = zone.nextTransition(QDateTime::fromSecsSinceEpoch(before, Qt::UTC));
    if (t.atUtc.isValid())
        return fixed(t.atUtc.toSecsSinceEpoch());
    // Reached when the zone reports no later transition; the offset of the day before is used.
    return fixed(wall - offs[0]);
}

QDateTime LatestAtOrBefore(const TScheduleRule &rule, const QDateTime &setAt,
                           const QDateTime &now, const QTimeZone &zone)
{
    if (rule.kind == TScheduleRule::Every) {
        const qint64 period = qint64(rule.hours) * kHourMs;
        const qint64 since = setAt.msecsTo(now);
        if (period <= 0 || since < 0)
            return {};
        // The integer division drops the unfinished period: every 6h, 20 hours after setAt, gives
        // setAt + 18h. Within the first period the result is setAt itself, which IsDue does not
        // count.
        return setAt.addMSecs(since / period * period);
    }
    const QDate today = LocalDate(now, zone);
    int back = 0;
    if (rule.kind == TScheduleRule::Weekly)
        back = (today.dayOfWeek() - rule.day + 7) % 7;
    const int step = rule.kind == TScheduleRule::Weekly ? 7 : 1;
    // The first candidate may fall today but later than now; the next step then takes the day or
    // week before.
    for (int i = 0; i < 3; ++i, back += step) {
        const QDateTime m = LocalMoment(today.addDays(-back), TimeOf(rule.minute), zone);
        if (m <= now)
            return m;
    }
    return {};
}

QDateTime NextAfter(const TScheduleRule &rule, const QDateTime &setAt, const QDateTime &now,
                    const QTimeZone &zone)
{
    if (rule.kind == TScheduleRule::Every) {
        const qint64 period = qint64(rule.hours) * kHourMs;
        // Keeps the elapsed time from being negative. With setAt later than now, the count starts
        // at now.
        const QDateTime base = Earlier(setAt, now);
        // The + 1 makes the result strictly later than now: every 6h, exactly 12 hours after the
        // base, gives 18h. The period is a divisor here, so hours must be at least 1, as ParseRule
        // ensures.
        return base.addMSecs((base.msecsTo(now) / period + 1) * period);
    }
    const QDate today = LocalDate(now, zone);
    int ahead = 0;
    if (rule.kind == TScheduleRule::Weekly)
        ahead = (rule.day - today.dayOfWeek() + 7) % 7;
    const int step = rule.kind == TScheduleRule::Weekly ? 7 : 1;
    for (int i = 0; i < 3; ++i, ahead += step) {
        const QDateTime m = LocalMoment(today.addDays(ahead), TimeOf(rule.minute), zone);
        if (m > now)
            return m;
    }
    return {};
}

// Only the latest time is looked at, so several missed times make the keyword due once, and one
// run settles them all.
bool IsDue(const TScheduleRule &rule, const QDateTime &setAt, const QDateTime &lastRun,
           const QDateTime &now, const QTimeZone &zone)
{
    const QDateTime set = Earlier(setAt, now);
    const QDateTime latest = LatestAtOrBefore(rule, set, now, zone);
    // A time that had passed when the rule was set does not count: daily 09:00 set at 10:00 is
    // first due the next day.
    if (!latest.isValid() || latest <= set)
        return false;
    return !lastRun.isValid() || latest > Earlier(lastRun, now);
}

QDateTime NextDue(const TScheduleRule &rule, const QDateTime &setAt, const QDateTime &lastRun,
                  const QDateTime &now, const QTimeZone &zone)
{
    if (IsDue(rule, setAt, lastRun, now, zone))
        return NextAfter(rule, setAt, now, zone);
    // Not due: no time of the rule lies between the later of setAt and lastRun and now, so
    // the first one after all three is the first at which IsDue holds.
    QDateTime from = now;
    // For an Every rule this also makes NextAfter count from setAt instead of from the earlier
    // now.
    if (setAt > from)
        from = setAt;
    if (lastRun.isValid() && lastRun > from)
        from = lastRun;
    // With daily 09:00, now 08:00 and a last run stamped 10:00 the same day, the search starts at
    // 10:00 and gives 09:00 tomorrow.
    return NextAfter(rule, setAt, from, zone);
}

QDateTime Clock()
{
    // Stays false when the variable is unset or not a number, and the clock is then not moved.
    bool ok = false;
    const qint64 offset = qEnvironmentVariableIntValue("QARVELO_TEST_CLOCK_OFFSET", &ok);
    QDateTime now = QDateTime::currentDateTime();
    if (ok)
        now = now.addSecs(offset);
    // A fixed offset: the rule compares it with many moments, a local time looks it up each time.
    return now.toOffsetFromUtc(now.offsetFromUtc());
}

} // namespace Schedule
