#pragma once
// A keyword's schedule and when it is due. Pure: "now" and the time zone are parameters, so
// the rule is tested at any moment in any zone; Clock() is the one place that reads the
// system clock for it.
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>

struct TScheduleRule
{
    enum Kind
    {
        Daily,  // every day at minute
        Weekly, // every week on day at minute
        Every,  // every hours hours of elapsed time from the moment it was set
    };
    Kind kind = Daily;
    int minute = 0; // Daily, Weekly: minutes after local midnight, 0..1439
    int day = 1;    // Weekly: 1 Monday .. 7 Sunday
    int hours = 0;  // Every: 1 or more
    bool operator==(const TScheduleRule &) const = default;
};

namespace Schedule {

// "daily 09:00", "weekly mon 09:00", "every 6h": how the rule is stored and listed.
QString RuleText(const TScheduleRule &rule);
// RuleText's form back; none (with *why set when given) for anything else.
std::optional<TScheduleRule> ParseRule(const QString &text, QString *why = nullptr);
// "HH:MM" into minutes after midnight; -1 when malformed.
int ParseClock(const QString &text);
// "mon".."sun" into 1..7; 0 when unknown.
int ParseDay(const QString &text);

// The latest time the rule names at or before now (invalid when none: an Every rule before
// its first period ends). setAt: when the schedule was set. Daily and weekly times are local
// times in zone: one a daylight-saving change skips is the first minute after the gap, one
// that occurs twice counts at its first occurrence.
QDateTime LatestAtOrBefore(const TScheduleRule &rule, const QDateTime &setAt,
                           const QDateTime &now, const QTimeZone &zone);
// The first time the rule names after now.
QDateTime NextAfter(const TScheduleRule &rule, const QDateTime &setAt, const QDateTime &now,
                    const QTimeZone &zone);
// The time the keyword falls due next, as IsDue judges it: the first time the rule names
// after now, after setAt and after lastRun, since a start or set time later than now (the
// clock was set back) keeps the times before it from counting. Already due: the time after
// now, the one after the run it is due for.
QDateTime NextDue(const TScheduleRule &rule, const QDateTime &setAt, const QDateTime &lastRun,
                  const QDateTime &now, const QTimeZone &zone);
// Due: the latest time at or before now is later than both the last run's start (invalid:
// never ran) and setAt. A time later than now (the clock was set back) counts as now.
bool IsDue(const TScheduleRule &rule, const QDateTime &setAt, const QDateTime &lastRun,
           const QDateTime &now, const QTimeZone &zone);

// The moment local time date/time names in zone, resolved as LatestAtOrBefore says.
QDateTime LocalMoment(QDate date, QTime time, const QTimeZone &zone);

// The scheduler's clock: the system's, moved by QARVELO_TEST_CLOCK_OFFSET seconds when the
// environment sets it (tests drive schedules with it; nothing else should set it).
QDateTime Clock();

} // namespace Schedule
