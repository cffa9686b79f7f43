// The schedule rule: its text form, and when a scheduled keyword is due, in real time zones
// with and without daylight saving.
#include "schedulerule.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// "2026-12-16 09:00" is a local time in zone (its first occurrence); a text with "T" is
// ISO 8601 with its offset, for a moment a local time cannot name alone.
QDateTime At(const QString &text, const QTimeZone &zone)
{
    // An invalid QDateTime stands for "never ran" in the lastRun column.
    if (text.isEmpty())
        return {};
    // The offset in the text fixes the moment, so zone plays no part. This is how the rows tell
    // the two 02:30s of one night apart: +02:00 is the first, +01:00 the second.
    if (text.contains(u'T'))
        return QDateTime::fromString(text, Qt::ISODate);
    const QDateTime local = QDateTime::fromString(text, u"yyyy-MM-dd HH:mm"_s);
    // The parsed value serves just as a carrier of date and clock time; its own time zone, that of
    // the machine, is dropped. LocalMoment then decides what the clock time means in zone,
    // including times that are skipped or occur twice.
    return Schedule::LocalMoment(local.date(), local.time(), zone);
}

} // namespace

// Drives the Schedule functions with fixed texts for the zone, the rule and every moment, so that
// neither the machine's clock nor its time zone matters. ParseRule is checked in both directions
// first, since due() relies on it to build the rule for each row.
class TstScheduleRule : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void ruleText_data();
    void ruleText();
    void malformed_data();
    void malformed();
    void due_data();
    void due();
};

// Each text is already in the form RuleText writes, so parsing and writing must return it
// unchanged. The rows cover the ends of the clock, 00:00 and 23:59.
void TstScheduleRule::ruleText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addRow("daily") << u"daily 09:00"_s;
    QTest::addRow("daily midnight") << u"daily 00:00"_s;
    QTest::addRow("weekly") << u"weekly mon 09:00"_s;
    QTest::addRow("weekly sunday") << u"weekly sun 23:59"_s;
    QTest::addRow("every") << u"every 6h"_s;
}

void TstScheduleRule::ruleText()
{
    QFETCH(QString, text);
    const auto rule = Schedule::ParseRule(text);
    // The dereference below needs a value, and QVERIFY leaves the function when there is none.
    QVERIFY(rule);
    QCOMPARE(Schedule::RuleText(*rule), text);
}

// The reason usually has to quote the faulty part, so that a user can find it. Where a whole part
// is missing or the kind is unknown, there is nothing to quote, and the word "schedule" is looked
// for.
void TstScheduleRule::malformed_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("why"); // a word the reason must hold
    QTest::addRow("hour 24") << u"daily 24:00"_s << u"24:00"_s;
    QTest::addRow("minute 60") << u"daily 09:60"_s << u"09:60"_s;
    QTest::addRow("no minutes") << u"daily 9"_s << u"HH:MM"_s;
    QTest::addRow("day") << u"weekly funday 09:00"_s << u"funday"_s;
    QTest::addRow("weekly without day") << u"weekly 09:00"_s << u"schedule"_s;
    QTest::addRow("zero hours") << u"every 0h"_s << u"0h"_s;
    QTest::addRow("no unit") << u"every 6"_s << u"6"_s;
    QTest::addRow("negative") << u"every -1h"_s << u"-1h"_s;
    // The hours have an upper limit as well as the lower one that "0h" shows.
    QTest::addRow("too many hours") << u"every 99999h"_s << u"99999h"_s;
    QTest::addRow("unknown kind") << u"hourly 1"_s << u"schedule"_s;
}

void TstScheduleRule::malformed()
{
    QFETCH(QString, text);
    QFETCH(QString, why);
    QString reason;
    // The second argument is optional, as ruleText leaves it out; with it a failed parse fills in
    // the reason.
    QVERIFY(!Schedule::ParseRule(text, &reason));
    QVERIFY2(reason.contains(why), qPrintable(reason));
}

// A rule is due when one of its times lies after both setAt and lastRun and not after now. The
// next column holds the first time after now, or after a setAt or lastRun that lies ahead of now.
void TstScheduleRule::due_data()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("setAt");
    QTest::addColumn<QString>("lastRun"); // empty: never ran
    QTest::addColumn<QString>("now");
    QTest::addColumn<bool>("due");
    QTest::addColumn<QString>("next"); // when it is due next

    // Shanghai has no daylight saving, so in these rows clock time and elapsed time run together.
    const QString sh = u"Asia/Shanghai"_s;
    // 2026-12-16 is a Wednesday.
    QTest::addRow("daily: before the time") << sh << u"daily 09:00"_s << u"2026-12-15 10:00"_s
                                            << QString() << u"2026-12-16 08:59"_s << false
                                            << u"2026-12-16 09:00"_s;
    // The time itself counts: at 09:00 sharp the rule is due, and the next time is already
    // tomorrow's.
    QTest::addRow("daily: the time itself") << sh << u"daily 09:00"_s << u"2026-12-15 10:00"_s
                                            << QString() << u"2026-12-16 09:00"_s << true
                                            << u"2026-12-17 09:00"_s;
    QTest::addRow("daily: run after the time") << sh << u"daily 09:00"_s << u"2026-12-15 10:00"_s
                                               << u"2026-12-16 09:01"_s << u"2026-12-16 12:00"_s
                                               << false << u"2026-12-17 09:00"_s;
    // The run of the 15th covers the 15th alone; 09:00 on the 16th lies after it and before now.
    QTest::addRow("daily: run before the time") << sh << u"daily 09:00"_s
                                                << u"2026-12-10 10:00"_s << u"2026-12-15 09:01"_s
                                                << u"2026-12-16 12:00"_s << true
                                                << u"2026-12-17 09:00"_s;
    // A run at exactly 09:00 has used up that time, so the times that count lie strictly after the
    // last run.
    QTest::addRow("daily: run at the time") << sh << u"daily 09:00"_s << u"2026-12-10 10:00"_s
                                            << u"2026-12-16 09:00"_s << u"2026-12-16 12:00"_s
                                            << false << u"2026-12-17 09:00"_s;
    QTest::addRow("daily: set after the time") << sh << u"daily 09:00"_s << u"2026-12-16 09:30"_s
                                               << QString() << u"2026-12-16 12:00"_s << false
                                               << u"2026-12-17 09:00"_s;
    // The same strict comparison holds for the moment of setting: a rule set at 09:00 starts with
    // the next day.
    QTest::addRow("daily: set at the time") << sh << u"daily 09:00"_s << u"2026-12-16 09:00"_s
                                            << QString() << u"2026-12-16 12:00"_s << false
                                            << u"2026-12-17 09:00"_s;
    // Fifteen times have passed, 09:00 on the 2nd to the 16th, yet the answer is a plain yes. One
    // run at 10:00 then settles them all, as the next row shows.
    QTest::addRow("daily: two weeks missed, one run")
        << sh << u"daily 09:00"_s << u"2026-11-01 08:00"_s << u"2026-12-01 09:02"_s
        << u"2026-12-16 10:00"_s << true << u"2026-12-17 09:00"_s;
    QTest::addRow("daily: after that one run") << sh << u"daily 09:00"_s << u"2026-11-01 08:00"_s
                                               << u"2026-12-16 10:00"_s << u"2026-12-16 10:05"_s
                                               << false << u"2026-12-17 09:00"_s;
    // The 7th and the 14th are Mondays. One minute before midnight on Sunday the 13th nothing has
    // come up since the run on the 7th.
    QTest::addRow("weekly: earlier in the week") << sh << u"weekly mon 09:00"_s
                                                 << u"2026-12-01 08:00"_s << u"2026-12-07 09:30"_s
                                                 << u"2026-12-13 23:59"_s << false
                                                 << u"2026-12-14 09:00"_s;
    QTest::addRow("weekly: the day") << sh << u"weekly mon 09:00"_s << u"2026-12-01 08:00"_s
                                     << u"2026-12-07 09:30"_s << u"2026-12-14 09:00"_s << true
                                     << u"2026-12-21 09:00"_s;
    // The 16th is itself a Wednesday, but 18:00 is still ahead. The rule is due for the Wednesdays
    // missed up to the 9th, and the next time falls on the same day.
    QTest::addRow("weekly: missed weeks") << sh << u"weekly wed 18:00"_s << u"2026-10-01 08:00"_s
                                          << u"2026-10-07 18:10"_s << u"2026-12-16 17:00"_s
                                          << true << u"2026-12-16 18:00"_s;
    // Periods are counted from setAt: 03:20 plus 6 hours is 09:20, so there is no run straight
    // after setting.
    QTest::addRow("every: first period") << sh << u"every 6h"_s << u"2026-12-16 03:20"_s
                                         << QString() << u"2026-12-16 09:19"_s << false
                                         << u"2026-12-16 09:20"_s;
    QTest::addRow("every: period ends") << sh << u"every 6h"_s << u"2026-12-16 03:20"_s
                                        << QString() << u"2026-12-16 09:20"_s << true
                                        << u"2026-12-16 15:20"_s;
    // The run came at 09:25, five minutes late, and the next time is still 15:20. Late runs
    // therefore do not push the later ones back.
    QTest::addRow("every: ran this period") << sh << u"every 6h"_s << u"2026-12-16 03:20"_s
                                            << u"2026-12-16 09:25"_s << u"2026-12-16 15:19"_s
                                            << false << u"2026-12-16 15:20"_s;
    // Set at 00:30, so the times fall on every half hour whatever the minute of the last run. At
    // 10:00 the time of 09:30 is open, and 10:30 comes next.
    QTest::addRow("every: periods missed") << sh << u"every 1h"_s << u"2026-12-01 00:30"_s
                                           << u"2026-12-01 01:31"_s << u"2026-12-16 10:00"_s
                                           << true << u"2026-12-16 10:30"_s;
    // The clock set back: a start or set time after now keeps the rule's times before it
    // from counting, so the next time is the first one after it, not the first after now.
    QTest::addRow("clock back: last run ahead")
        << sh << u"daily 09:00"_s << u"2026-12-01 08:00"_s << u"2026-12-18 09:00"_s
        << u"2026-12-16 10:00"_s << false << u"2026-12-19 09:00"_s;
    QTest::addRow("clock back: last run ahead between times")
        << sh << u"daily 09:00"_s << u"2026-12-01 08:00"_s << u"2026-12-18 10:00"_s
        << u"2026-12-16 10:00"_s << false << u"2026-12-19 09:00"_s;
    QTest::addRow("clock back: set ahead")
        << sh << u"daily 09:00"_s << u"2026-12-18 08:00"_s << QString() << u"2026-12-16 10:00"_s
        << false << u"2026-12-18 09:00"_s;
    QTest::addRow("clock back: every set ahead")
        << sh << u"every 2h"_s << u"2026-12-18 08:00"_s << QString() << u"2026-12-16 10:00"_s
        << false << u"2026-12-18 10:00"_s;
    // The times go on from setAt, 08:00, 09:00 and 10:00. The run at 09:10 has used 09:00, so
    // 10:00 is next, a full year ahead of now.
    QTest::addRow("clock back a year: every 1h")
        << sh << u"every 1h"_s << u"2027-12-16 08:00"_s << u"2027-12-16 09:10"_s
        << u"2026-12-16 10:00"_s << false << u"2027-12-16 10:00"_s;
    QTest::addRow("clock back: weekly, last run ahead")
        << sh << u"weekly mon 09:00"_s << u"2026-12-01 08:00"_s << u"2026-12-21 09:30"_s
        << u"2026-12-16 10:00"_s << false << u"2026-12-28 09:00"_s;
    // With both ahead of now the later one decides: 00:30 on the 17th plus 6 hours is 06:30,
    // although the last run was earlier.
    QTest::addRow("clock back: last run ahead, set later still")
        << sh << u"every 6h"_s << u"2026-12-17 00:30"_s << u"2026-12-16 23:00"_s
        << u"2026-12-16 10:00"_s << false << u"2026-12-17 06:30"_s;

    // Daylight saving: Berlin skips 02:00-03:00 on 2026-03-29 and has 02:00-03:00 twice on
    // 2026-10-25; New York skips 02:00-03:00 on 2026-03-08 and has 01:00-02:00 twice on
    // 2026-11-01.
    const QString be = u"Europe/Berlin"_s;
    // 02:30 does not exist this night. It moves to the first moment after the gap, 03:00+02:00,
    // one real minute after this row's now, and not to 03:30.
    QTest::addRow("gap: before it") << be << u"daily 02:30"_s << u"2026-03-01 08:00"_s
                                    << u"2026-03-28 02:31"_s << u"2026-03-29T01:59:00+01:00"_s
                                    << false << u"2026-03-29T03:00:00+02:00"_s;
    // The shift holds for this one night; the next time is back at 02:30.
    QTest::addRow("gap: first minute after") << be << u"daily 02:30"_s << u"2026-03-01 08:00"_s
                                             << u"2026-03-28 02:31"_s
                                             << u"2026-03-29T03:00:00+02:00"_s << true
                                             << u"2026-03-30 02:30"_s;
    QTest::addRow("overlap: first occurrence") << be << u"daily 02:30"_s << u"2026-10-01 08:00"_s
                                               << u"2026-10-24 02:31"_s
                                               << u"2026-10-25T02:30:00+02:00"_s << true
                                               << u"2026-10-26 02:30"_s;
    // 02:45+01:00 is 74 minutes after the run at 02:31+02:00, and the clock has passed 02:30 a
    // second time. The night still has one due time, the first occurrence.
    QTest::addRow("overlap: not again at the second")
        << be << u"daily 02:30"_s << u"2026-10-01 08:00"_s << u"2026-10-25T02:31:00+02:00"_s
        << u"2026-10-25T02:45:00+01:00"_s << false << u"2026-10-26 02:30"_s;
    // The weekly rule follows the same choice: 02:15+02:00, the first occurrence, has passed at
    // 02:20+02:00.
    QTest::addRow("overlap: weekly") << be << u"weekly sun 02:15"_s << u"2026-10-01 08:00"_s
                                     << u"2026-10-18 02:20"_s << u"2026-10-25T02:20:00+02:00"_s
                                     << true << u"2026-11-01 02:15"_s;
    const QString ny = u"America/New_York"_s;
    QTest::addRow("new york gap") << ny << u"daily 02:15"_s << u"2026-03-01 08:00"_s
                                  << u"2026-03-07 02:16"_s << u"2026-03-08T03:00:00-04:00"_s
                                  << true << u"2026-03-09 02:15"_s;
    QTest::addRow("new york overlap") << ny << u"daily 01:30"_s << u"2026-10-01 08:00"_s
                                      << u"2026-11-01T01:31:00-04:00"_s
                                      << u"2026-11-01T01:40:00-05:00"_s << false
                                      << u"2026-11-02 01:30"_s;
    // Every N hours is elapsed time: across the change the local hour moves.
    QTest::addRow("new york every across gap") << ny << u"every 24h"_s << u"2026-03-07 12:00"_s
                                               << QString() << u"2026-03-08T12:30:00-04:00"_s
                                               << false << u"2026-03-08T13:00:00-04:00"_s;
    // Here the clock falls behind: 12:00-04:00 plus 24 hours is 11:00-05:00, which is exactly now.
    QTest::addRow("new york every across overlap")
        << ny << u"every 24h"_s << u"2026-10-31 12:00"_s << QString()
        << u"2026-11-01T11:00:00-05:00"_s << true << u"2026-11-02T11:00:00-05:00"_s;
}

void TstScheduleRule::due()
{
    QFETCH(QString, zone);
    QFETCH(QString, rule);
    QFETCH(QString, setAt);
    QFETCH(QString, lastRun);
    QFETCH(QString, now);
    QFETCH(bool, due);
    QFETCH(QString, next);
    const QTimeZone tz(zone.toLatin1());
    // Fails when the system's time zone data does not know the name; the times below would then
    // mean nothing.
    QVERIFY(tz.isValid());
    const auto r = Schedule::ParseRule(rule);
    QVERIFY(r);
    const QDateTime at = At(now, tz);
    QVERIFY(at.isValid());
    // IsDue and NextDue take the same arguments, and no state is kept between the calls, so each
    // row stands alone.
    QCOMPARE(Schedule::IsDue(*r, At(setAt, tz), At(lastRun, tz), at, tz), due);
    const QDateTime nextDue = Schedule::NextDue(*r, At(setAt, tz), At(lastRun, tz), at, tz);
    // QDateTime compares moments, not clock texts, so an expected value with an offset matches one
    // given in the zone.
    QCOMPARE(nextDue, At(next, tz));
    // The time shown is the one the rule acts on: not yet due a second before it, due at it
    // (when due now, the run it is due for has to happen first).
    if (!due) {
        // addSecs moves by real seconds, so the check also holds right at a clock change. This
        // ties the two functions together: a change to the times of one has to be made in the
        // other.
        QVERIFY(!Schedule::IsDue(*r, At(setAt, tz), At(lastRun, tz), nextDue.addSecs(-1), tz));
        QVERIFY(Schedule::IsDue(*r, At(setAt, tz), At(lastRun, tz), nextDue, tz));
    }
}

QTEST_GUILESS_MAIN(TstScheduleRule)
#include "tst_schedulerule.moc"
