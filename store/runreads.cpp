// What the window reads of a keyword's runs beside the list and the charts: the runs the
// list keeps and compares, its change columns, a keyword's standing after a start, the runs
// series and one shop's history.
#include "runstore.h"

#include "datamanager.h"
#include "listquery.h"
#include "runstoredetail.h"

#include <QMutexLocker>

using namespace Qt::StringLiterals;
using namespace RunStoreDetail;

namespace TRunStore {

TListRuns ListRuns(TDataManager &db, qint32 tid)
{
    const auto held = db.Hold();
    TListRuns out;
    if (!HaveTables(db))
        return out;
    const QList<TRunInfo> runs = ReadRuns(db, u"TID = ?"_s, {tid});
    const TComparison c = DefaultComparison(db, tid);
    qint32 ref = c.to;
    if (ref == 0) // the last complete run
        for (const TRunInfo &r : runs)
            if (r.Complete)
                ref = r.RunNo;
    if (ref == 0)
        return out;
    qint64 refId = 0, fromId = 0;
    for (const TRunInfo &r : runs) {
        if (r.RunNo >= ref)
            out.current << r.ID;
        if (r.RunNo == ref)
            refId = r.ID;
        if (r.RunNo == c.from)
            fromId = r.ID;
    }
    // A run under way after the reference (or cut off by a kill: not judged yet) is what the
    // market looks like now, as far as it went; a stopped run is suspect and compares nothing.
    if (runs.last().RunNo > ref && !runs.last().Complete && !runs.last().Health) {
        out.cur = runs.last().ID;
        out.base = refId;
    } else if (c.to != 0) {
        out.cur = refId;
        out.base = fromId;
    }
    return out;
}

QHash<QString, TListChange> ListChanges(TDataManager &db, qint32 tid, const QStringList &titles)
{
    QHash<QString, TListChange> out;
    if (titles.isEmpty())
        return out;
    std::unique_ptr<TSQLiteTable> t;
    QList<TRunInfo> runs;
    {
        const auto held = db.Hold();
        const TListRuns lr = ListRuns(db, tid);
        if (lr.current.isEmpty())
            return out;
        runs = ReadRuns(db, u"TID = ?"_s, {tid});
        QStringList current;
        for (qint64 id : lr.current)
            current << QString::number(id);
        QStringList marks;
        QVariantList params{lr.cur, lr.base, tid};
        for (const QString &title : titles) {
            marks << u"?"_s;
            params << title;
        }
        // The last run that saw a shop only for a shop no current run saw (a look-up per
        // run; -1: none did), 0 for the others.
        t = Query(db, u"select i.title, b.InfoID is not null, b.totalsold, b.position, a.InfoID is "
                  "not null, a.totalsold, a.position, case when not exists (select 1 from "
                  "tbl_observations o where o.RunID in (%1) and o.InfoID = i.ID) then "
                  "ifnull((select max(r.RunNo) from tbl_runs r where r.TID = ?3 and exists "
                  "(select 1 from tbl_observations o where o.RunID = r.ID and o.InfoID = i.ID)), "
                  "-1) else 0 end from "
                  "tbl_infos i left join tbl_observations b on b.RunID = ?1 and b.InfoID = i.ID "
                  "left join tbl_observations a on a.RunID = ?2 and a.InfoID = i.ID where i.TID "
                  "= ?3 and i.title in (%2)"_s.arg(current.join(u','), marks.join(u',')),
                  params);
    }
    for (; !t->Eof(); t->Next()) {
        TListChange c;
        if (const qint64 last = t->FieldAsInteger(7); last != 0) {
            c.lastSeen = qint32(qMax<qint64>(last, 0));
            for (const TRunInfo &r : std::as_const(runs))
                if (r.Complete && r.RunNo > c.lastSeen) {
                    c.goneSince = r.RunNo;
                    break;
                }
            if (c.goneSince == 0) // cannot be: the current runs begin with a complete one
                c.goneSince = c.lastSeen + 1;
        } else if (t->FieldAsInteger(1) == 0) {
            continue; // the run shown did not see it (yet), or there is none
        } else {
            c.isNew = t->FieldAsInteger(4) == 0;
            if (!c.isNew) {
                c.soldDelta = qint32(t->FieldAsInteger(2) - t->FieldAsInteger(5));
                c.placeDelta = qint32(t->FieldAsInteger(6) - t->FieldAsInteger(3));
            }
        }
        out.insert(t->FieldAsString(0), c);
    }
    return out;
}

qint64 CurrentShops(TDataManager &db, qint32 tid)
{
    const auto held = db.Hold();
    TListQuery q;
    q.currentOnly = true;
    const TListRuns runs = ListRuns(db, tid);
    if (runs.current.isEmpty())
        return -1;
    const TListSql sql = ListSql(tid, q, runs);
    return sql.countSql.isEmpty()
               ? Scalar(db, u"select count(*) from tbl_infos where "_s + sql.where, sql.params)
               : Scalar(db, sql.countSql);
}

TKeyStanding Standing(TDataManager &db, qint32 tid)
{
    const auto held = db.Hold();
    TKeyStanding s;
    const QList<TRunInfo> runs = ReadRuns(db, u"TID = ?"_s, {tid});
    if (runs.isEmpty())
        return s;
    const TRunInfo &last = runs.last();
    if (last.Complete) {
        s.state = TKeyStanding::Done;
        s.when = last.Ended.isValid() ? last.Ended : last.Started;
    } else {
        s.state = TKeyStanding::Unfinished;
        s.page = qMax(1, ResumePage(db, tid));
    }
    return s;
}

QList<TRunPoint> Series(TDataManager &db, qint32 tid)
{
    const auto held = db.Hold();
    QList<TRunPoint> points;
    qint32 prevHealthy = 0;
    for (const TRunInfo &r : ReadRuns(db, u"TID = ?"_s, {tid})) {
        TRunPoint p;
        p.RunNo = r.RunNo;
        p.Shops = r.Shops;
        p.NewShops = r.NewShops;
        // A suspect run's missing shops are not the market's.
        if (Healthy(r)) {
            if (prevHealthy != 0)
                p.Gone = GoneCount(db, tid, prevHealthy, r.RunNo);
            prevHealthy = r.RunNo;
        }
        points << p;
    }
    return points;
}

QList<THistoryPoint> History(TDataManager &db, qint32 tid, const QString &title)
{
    const auto held = db.Hold();
    QList<THistoryPoint> points;
    if (!HaveTables(db))
        return points;
    const auto t =
        Query(db, u"select r.RunNo, r.Started, o.position, o.totalsold from tbl_runs r join "
              "tbl_observations o on o.RunID = r.ID and o.InfoID = (select ID from tbl_infos where "
              "TID = ?1 and title = ?2 order by ID limit 1) where r.TID = ?1 order by r.RunNo"_s,
              {tid, title});
    for (; !t->Eof(); t->Next()) {
        THistoryPoint p;
        p.RunNo = qint32(t->FieldAsInteger(0));
        p.Started = TimeOf(t->FieldAsString(1));
        p.position = qint32(t->FieldAsInteger(2));
        p.totalsold = qint32(t->FieldAsInteger(3));
        points << p;
    }
    return points;
}

QList<qint32> MissedRuns(TDataManager &db, qint32 tid, const QString &title)
{
    const auto held = db.Hold();
    QList<qint32> runs;
    if (!HaveTables(db))
        return runs;
    bool seen = false;
    for (auto t = Query(db, u"select r.RunNo, exists (select 1 from tbl_observations o where o.RunID "
                        "= r.ID and o.InfoID = (select ID from tbl_infos where TID = ?1 and "
                        "title = ?2 order by ID limit 1)) from tbl_runs r where r.TID = ?1 order "
                        "by r.RunNo"_s,
                        {tid, title});
         !t->Eof(); t->Next()) {
        const bool here = t->FieldAsInteger(1) != 0;
        if (seen && !here)
            runs << qint32(t->FieldAsInteger(0));
        seen = seen || here;
    }
    return runs;
}

} // namespace TRunStore
