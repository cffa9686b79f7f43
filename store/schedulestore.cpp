/*
 * Stores one schedule row per keyword in tbl_schedules and reads the rows back joined with the
 * keyword's name and its newest run's start. All and Of both go through Read, which decides what
 * counts as a readable schedule and which start is the last one. Times are written as ISO text
 * with their UTC offset and parsed back to fixed-offset values. Reading and Remove accept a file
 * without the table, while Set and Started need it, as Schema::Migrate makes it.
 */
#include "schedulestore.h"

#include "codepage.h"
#include "datamanager.h"

using namespace Qt::StringLiterals;

namespace {

// LastStart: the scheduler's own note of the scheduled runs it started, on its clock.
QString TimeText(const QDateTime &t) { return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate); }

// "2026-12-16T09:00:00+08:00" (as runs and schedules are written), read with a fixed offset: a
// time without one would be converted again at every comparison. Read by hand, as a check of
// many keywords reads three each; anything else goes to Qt's reader.
QDateTime TimeOf(const char *text, int len)
{
    if (!text || len == 0)
        return {};
    const auto num = [&](int at, int n) {
        int v = 0;
        for (int i = at; i < at + n; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return -1;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    // The length is tested first, so the fixed positions below stay inside the text. A time ending
    // in Z or with fractions of a second has another length and goes to Qt's reader.
    if (len == 25 && text[4] == '-' && text[7] == '-' && text[10] == 'T' && text[13] == ':' &&
        text[16] == ':' && (text[19] == '+' || text[19] == '-') && text[22] == ':') {
        const QDate d(num(0, 4), num(5, 2), num(8, 2));
        const QTime t(num(11, 2), num(14, 2), num(17, 2));
        const int oh = num(20, 2), om = num(23, 2);
        if (d.isValid() && t.isValid() && oh >= 0 && om >= 0) {
            // The sign covers the minutes too: "+08:00" gives 28800 seconds, "-03:30" gives
            // -12600.
            const int off = (text[19] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
            return QDateTime(d, t, Qt::OffsetFromUTC, off);
        }
    }
    const QDateTime t = QDateTime::fromString(QString::fromUtf8(text, len), Qt::ISODate);
    // Qt reads a text without an offset as local time; this fixes the offset in force at that
    // moment and keeps the instant.
    return t.isValid() ? t.toOffsetFromUtc(t.offsetFromUtc()) : t;
}

// A NULL column arrives as a null pointer and becomes an invalid time, which Read takes as no
// start.
QDateTime ColumnTime(sqlite3_stmt *st, int col)
{
    return TimeOf(reinterpret_cast<const char *>(sqlite3_column_text(st, col)),
                  sqlite3_column_bytes(st, col));
}

bool HasTable(TDataManager &dm, const QString &name)
{
    return dm.Query(u"select 1 from sqlite_master where type = 'table' and name = ?"_s, {name})
               ->Count() > 0;
}

QList<TScheduledKey> Read(TDataManager &dm, const QString &where, const QVariantList &params)
{
    QList<TScheduledKey> keys;
    if (!HasTable(dm, u"tbl_schedules"_s))
        return keys;
    // The newest run is the one with the highest RunNo. Without tbl_runs a literal null takes its
    // place, so column 5 exists either way.
    const QString lastRun =
        HasTable(dm, u"tbl_runs"_s)
            ? u"(select r.Started from tbl_runs r where r.TID = s.TID order by r.RunNo desc "
              "limit 1)"_s
            : u"null"_s;
    dm.ForEachRow(u"select s.TID, k.KeyName, s.Rule, s.SetAt, s.LastStart, "_s + lastRun +
                      u" from tbl_schedules s join tbl_keys k on k.ID = s.TID "_s + where +
                      u" order by s.TID"_s,
                  params, [&](sqlite3_stmt *st) {
                      const auto rule = Schedule::ParseRule(QString::fromUtf8(
                          reinterpret_cast<const char *>(sqlite3_column_text(st, 2))));
                      const QDateTime setAt = ColumnTime(st, 3);
                      if (!rule || !setAt.isValid())
                          return true;
                      TScheduledKey k;
                      k.TID = sqlite3_column_int(st, 0);
                      k.KeyName = CodePage::FromDb(
                          reinterpret_cast<const char *>(sqlite3_column_text(st, 1)),
                          sqlite3_column_bytes(st, 1));
                      k.Rule = *rule;
                      k.SetAt = setAt;
                      const QDateTime own = ColumnTime(st, 4);
                      const QDateTime run = ColumnTime(st, 5);
                      // With one start invalid the other is taken, with both invalid the result is
                      // too. Instants are compared, not clock texts: 09:00+08:00 is earlier than
                      // 02:00+00:00.
                      k.LastStart = !own.isValid() ? run : !run.isValid() ? own : std::max(own, run);
                      keys << k;
                      return true;
                  });
    return keys;
}

} // namespace

namespace TScheduleStore {

void Set(TDataManager &dm, qint32 tid, const TScheduleRule &rule, const QDateTime &setAt)
{
    // TID is the primary key, so a second Set replaces the row and clears the noted start;
    // LastStart then comes from the runs alone until Started is called.
    dm.Exec(u"insert or replace into tbl_schedules (TID, Rule, SetAt, LastStart) values "
            "(?, ?, ?, null)"_s,
            {tid, Schedule::RuleText(rule), TimeText(setAt)});
}

bool Remove(TDataManager &dm, qint32 tid)
{
    if (!HasTable(dm, u"tbl_schedules"_s))
        return false;
    bool had = false;
    // The look and the delete share a transaction, so the answer fits what was deleted.
    dm.Transaction([&] {
        had = dm.Query(u"select 1 from tbl_schedules where TID = ?"_s, {tid})->Count() > 0;
        dm.Exec(u"delete from tbl_schedules where TID = ?"_s, {tid});
    });
    return had;
}

void Started(TDataManager &dm, qint32 tid, const QDateTime &start)
{
    // Only updates: a keyword without a schedule gets no row.
    dm.Exec(u"update tbl_schedules set LastStart = ? where TID = ?"_s, {TimeText(start), tid});
}

QList<TScheduledKey> All(TDataManager &dm) { return Read(dm, QString(), {}); }

TScheduledKey Of(TDataManager &dm, qint32 tid)
{
    const QList<TScheduledKey> k = Read(dm, u"where s.TID = ?"_s, {tid});
    // A stored schedule that Read skips also gives TID 0 here.
    return k.isEmpty() ? TScheduledKey() : k.first();
}

} // namespace TScheduleStore
