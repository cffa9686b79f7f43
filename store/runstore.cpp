#include "runstore.h"

#include "datamanager.h"
#include "keysunit.h"
#include "runstoredetail.h"
#include "schema.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace RunStoreDetail {

std::unique_ptr<TSQLiteTable> Query(TDataManager &db, const QString &sql, const QVariantList &params)
{
    return db.Query(sql, params);
}

qint64 Scalar(TDataManager &db, const QString &sql, const QVariantList &params)
{
    return db.Scalar(sql, params);
}

QDateTime TimeOf(const QString &text)
{
    return text.isEmpty() ? QDateTime() : QDateTime::fromString(text, Qt::ISODate);
}

std::optional<TRunEnd> EndOf(const QString &text)
{
    for (TRunEnd e : {TRunEnd::Results, TRunEnd::Stopped, TRunEnd::Wall, TRunEnd::Error})
        if (text == RunEndName(e))
            return e;
    return std::nullopt;
}

// A file opened only to read, from a build without runs, has not got the tables yet: it has
// no runs until a collection opens it to write.
bool HaveTables(TDataManager &db)
{
    return Schema::HaveRunTables(db);
}

std::optional<TRunHealth> HealthOf(const QString &text)
{
    if (text == u"ok"_s)
        return TRunHealth::Ok;
    if (text == u"suspect"_s)
        return TRunHealth::Suspect;
    return std::nullopt;
}

QList<TRunReason> ReasonsOf(const QString &text)
{
    QList<TRunReason> out;
    for (const QJsonValue &v : QJsonDocument::fromJson(text.toUtf8()).array()) {
        const QJsonObject o = v.toObject();
        out << TRunReason{o.value(u"code"_s).toString(), o.value(u"field"_s).toString(),
                          o.value(u"text"_s).toString()};
    }
    return out;
}

// Healthy: judged ok or marked so; a run not judged (a file that could not be written since
// it was made by a build without verdicts) is taken as it is.
bool Healthy(const TRunInfo &r)
{
    return r.Complete && r.Health != TRunHealth::Suspect;
}

QList<TRunInfo> ReadRuns(TDataManager &db, const QString &where, const QVariantList &params)
{
    QList<TRunInfo> runs;
    if (!HaveTables(db))
        return runs;
    const QString health = Schema::HaveHealthColumns(db) ? u"Health, Reasons, MarkedOk, RatesAsked, RatesUnread"_s
                                        : u"null, null, 0, 0, 0"_s;
    const auto t = Query(db, u"select ID, TID, RunNo, Started, Ended, EndKind, Pages, Shops, NewShops, "
                         "Complete, Refresh, Adopted, "_s +
                             health + u" from tbl_runs where "_s + where + u" order by RunNo"_s,
                         params);
    for (; !t->Eof(); t->Next()) {
        TRunInfo r;
        r.ID = t->FieldAsInteger(0);
        r.TID = qint32(t->FieldAsInteger(1));
        r.RunNo = qint32(t->FieldAsInteger(2));
        r.Started = TimeOf(t->FieldAsString(3));
        r.Ended = TimeOf(t->FieldAsString(4));
        r.End = EndOf(t->FieldAsString(5));
        r.Pages = qint32(t->FieldAsInteger(6));
        r.Shops = qint32(t->FieldAsInteger(7));
        r.NewShops = qint32(t->FieldAsInteger(8));
        r.Complete = t->FieldAsInteger(9) != 0;
        r.Refresh = t->FieldAsInteger(10) != 0;
        r.Adopted = t->FieldAsInteger(11) != 0;
        r.Health = HealthOf(t->FieldAsString(12));
        r.Reasons = ReasonsOf(t->FieldAsString(13));
        r.MarkedOk = t->FieldAsInteger(14) != 0;
        r.RatesAsked = qint32(t->FieldAsInteger(15));
        r.RatesUnread = qint32(t->FieldAsInteger(16));
        runs << r;
    }
    return runs;
}

void DeleteRunsOf(TDataManager &db, const QString &where, const QVariantList &params)
{
    Query(db, u"delete from tbl_observations where RunID in (select ID from tbl_runs where "_s + where +
              u')',
          params);
    Query(db, u"delete from tbl_runs where "_s + where, params);
}

TObsValues ValuesAt(const TSQLiteTable &t, int first)
{
    TObsValues v;
    v.position = qint32(t.FieldAsInteger(first));
    v.totalsold = qint32(t.FieldAsInteger(first + 1));
    v.procnt = qint32(t.FieldAsInteger(first + 2));
    v.goodratePercent = t.FieldAsString(first + 3);
    v.shopRank = t.FieldAsString(first + 4);
    v.mas = t.FieldAsString(first + 5);
    v.sas = t.FieldAsString(first + 6);
    v.cas = t.FieldAsString(first + 7);
    return v;
}

unsigned Differences(const TObsValues &a, const TObsValues &b)
{
    unsigned d = 0;
    if (a.position != b.position)
        d |= TShopChange::Position;
    if (a.totalsold != b.totalsold)
        d |= TShopChange::Totalsold;
    if (a.procnt != b.procnt)
        d |= TShopChange::Procnt;
    if (a.goodratePercent != b.goodratePercent)
        d |= TShopChange::Goodrate;
    if (a.shopRank != b.shopRank)
        d |= TShopChange::Rank;
    if (a.mas != b.mas)
        d |= TShopChange::Mas;
    if (a.sas != b.sas)
        d |= TShopChange::Sas;
    if (a.cas != b.cas)
        d |= TShopChange::Cas;
    return d;
}

qint64 RunIdOf(TDataManager &db, qint32 tid, qint32 runNo)
{
    return Scalar(db, u"select ID from tbl_runs where TID = ? and RunNo = ?"_s, {tid, runNo});
}

} // namespace RunStoreDetail

using namespace RunStoreDetail;

QString RunEndName(TRunEnd end)
{
    switch (end) {
    case TRunEnd::Results:
        return u"results"_s;
    case TRunEnd::Stopped:
        return u"stopped"_s;
    case TRunEnd::Wall:
        return u"wall"_s;
    case TRunEnd::Error:
        break;
    }
    return u"error"_s;
}

namespace TRunStore {

QString TimeText(const QDateTime &t)
{
    const int off = t.offsetFromUtc();
    const int m = qAbs(off) / 60;
    return t.toString(u"yyyy-MM-ddTHH:mm:ss"_s) + (off < 0 ? u'-' : u'+') +
           u"%1:%2"_s.arg(m / 60, 2, 10, QChar(u'0')).arg(m % 60, 2, 10, QChar(u'0'));
}

TRunInfo BeginRun(TDataManager &db, qint32 tid, bool refresh)
{
    const auto held = db.Hold();
    TRunInfo r;
    bool goesOn = false;
    const QDateTime now = QDateTime::currentDateTime();
    // A run reads and judges the observations the writer's open did not check.
    Schema::CheckSound(db, true);
    db.Transaction([&] {
        if (Schema::NeedsAdopting(db, tid)) {
            Schema::Adopt(db, tid);
            JudgeUnjudged(db, u"TID = ?"_s, {tid});
        }
        const QList<TRunInfo> runs = ReadRuns(db, u"TID = ?"_s, {tid});
        // A complete run is closed: what the market shows now is a new run's.
        if (!runs.isEmpty() && !refresh && !runs.last().Complete) {
            r = runs.last();
            goesOn = true;
            // Under way again: no verdict until it ends.
            Query(db, u"update tbl_runs set Health = null, Reasons = null where ID = ?"_s, {r.ID});
            r.Health.reset();
            r.Reasons.clear();
            return;
        }
        // A refresh of a keyword never collected is its plain first run.
        r.Refresh = !runs.isEmpty();
        r.RunNo = runs.isEmpty() ? 1 : runs.last().RunNo + 1;
        Query(db, u"insert into tbl_runs (TID, RunNo, Started, Refresh) values (?, ?, ?, ?)"_s,
              {tid, r.RunNo, TimeText(now), r.Refresh ? 1 : 0});
        r.ID = db.LastInsertId();
        // With the run, or a kill between the two would read on from the old run's page.
        Query(db, u"update tbl_keys set SearchPage = 1 where ID = ?"_s, {tid});
    });
    if (goesOn)
        return r;
    r.TID = tid;
    r.Opened = true;
    r.Started = QDateTime::fromString(TimeText(now), Qt::ISODate);
    return r;
}

qint32 ResumePage(TDataManager &db, qint32 tid)
{
    const auto held = db.Hold();
    return qint32(Scalar(db, u"select SearchPage from tbl_keys where ID = ?"_s, {tid}));
}

void EndRun(TDataManager &db, qint64 runId, TRunEnd end)
{
    const auto held = db.Hold();
    db.Transaction([&] {
        Query(db, u"update tbl_runs set Ended = ?, EndKind = case when Complete = 1 then 'results' "
              "else ? end, Complete = max(Complete, ?) where ID = ?"_s,
              {TimeText(QDateTime::currentDateTime()), RunEndName(end),
               end == TRunEnd::Results ? 1 : 0, runId});
        const QList<TRunInfo> r = ReadRuns(db, u"ID = ?"_s, {runId});
        if (!r.isEmpty())
            StoreVerdict(db, r.first());
    });
}

void PageStored(TDataManager &db, qint32 tid, qint64 runId, qint32 page)
{
    const auto held = db.Hold();
    db.Transaction([&] {
        Query(db, u"update tbl_keys set SearchPage = ? where ID = ?"_s, {page, tid});
        if (runId != 0)
            Query(db, u"update tbl_runs set Pages = Pages + 1 where ID = ?"_s, {runId});
    });
}

void StoreShop(TKeysUnit &keys, TTbInfo &tb, qint64 runId, bool refresh, bool reviews)
{
    TDataManager &db = keys.Db();
    tb.badd = false;
    tb.bfirst = false;
    tb.seenAt = 0;
    // The record, its keyword's count and the observation reach the file together.
    try {
        db.Transaction([&] {
            const qint64 infoId = TKeysUnit::StoreRecordIn(db, tb);
            // The market as last seen; review counts are read for new shops only, so the
            // stored ones stay.
            if (!tb.badd && refresh)
                TKeysUnit::UpdateRecordIn(db, infoId, tb);
            if (runId == 0)
                return;
            // The counts of this run's read, when it read them: a new shop of a keyword that
            // asks for them (Tmall shops never have them read). Counts it could not read are
            // observed as none, and counted against the run.
            const bool asked = tb.badd && !tb.isTmall && reviews;
            const bool read = asked && !tb.rateUnread;
            QVariantList params{runId, infoId, tb.position};
            for (int i : Schema::ObservedFields()) {
                const TRecordField &f = RecordFields[size_t(i)];
                if (i >= FirstReviewCountField)
                    params << (read ? QVariant(tb.*f.Int) : QVariant());
                else if (f.Kind == TFieldKind::Integer)
                    params << tb.*f.Int;
                else
                    params << tb.*f.Text;
            }
            // A shop the run saw before keeps its first observation; only a new one comes
            // back. A run deleted meanwhile (its keyword cleared while collecting) takes none.
            params << runId;
            static const QString insert =
                u"insert or ignore into tbl_observations (RunID, InfoID, position, %1) select "
                "?, ?, ?%2 where exists (select 1 from tbl_runs where ID = ?) returning 1"_s.arg(
                    Schema::ObservedColumns().join(u", "_s),
                    u", ?"_s.repeated(Schema::ObservedColumns().size()));
            tb.bfirst = db.Query(insert, params)->Count() > 0;
            if (!tb.bfirst)
                tb.seenAt = qint32(db.Scalar(u"select position from tbl_observations where "
                                             "RunID = ? and InfoID = ?"_s,
                                             {runId, infoId}));
            if (tb.bfirst || tb.badd)
                db.Exec(u"update tbl_runs set Shops = Shops + ?, NewShops = NewShops + ?, "
                        "RatesAsked = RatesAsked + ?, RatesUnread = RatesUnread + ? where ID = ?"_s,
                        {tb.bfirst ? 1 : 0, tb.badd ? 1 : 0, asked ? 1 : 0,
                         asked && !read ? 1 : 0, runId});
        });
    } catch (...) {
        tb.badd = false; // nothing was stored
        tb.bfirst = false;
        throw;
    }
    if (tb.badd)
        keys.RecordCommitted(tb.TID);
}

QList<TRunInfo> Runs(TDataManager &db, qint32 tid)
{
    const auto held = db.Hold();
    return ReadRuns(db, u"TID = ?"_s, {tid});
}

std::optional<TRunInfo> Run(TDataManager &db, qint32 tid, qint32 runNo)
{
    const auto held = db.Hold();
    const QList<TRunInfo> r = ReadRuns(db, u"TID = ? and RunNo = ?"_s, {tid, runNo});
    if (r.isEmpty())
        return std::nullopt;
    return r.first();
}

QList<qint32> CompleteRuns(TDataManager &db, qint32 tid)
{
    const auto held = db.Hold();
    QList<qint32> runs;
    if (!HaveTables(db))
        return runs;
    for (auto t = Query(db, u"select RunNo from tbl_runs where TID = ? and Complete = 1 order by "
                        "RunNo"_s,
                        {tid});
         !t->Eof(); t->Next())
        runs << qint32(t->FieldAsInteger(0));
    return runs;
}

TComparison DefaultComparison(TDataManager &db, qint32 tid)
{
    const auto held = db.Hold();
    TComparison c;
    const QList<TRunInfo> runs = ReadRuns(db, u"TID = ?"_s, {tid});
    QList<qint32> healthy;
    for (const TRunInfo &r : runs)
        if (Healthy(r))
            healthy << r.RunNo;
    if (healthy.size() >= 2) {
        c.from = healthy.at(healthy.size() - 2);
        c.to = healthy.last();
    }
    const qint32 newest = healthy.isEmpty() ? 0 : healthy.last();
    for (const TRunInfo &r : runs) {
        if (r.RunNo <= newest || r.Health != TRunHealth::Suspect)
            continue;
        TSkippedRun s;
        s.RunNo = r.RunNo;
        for (const TRunReason &why : r.Reasons)
            s.Reasons << why.Text;
        s.Details = r.Reasons;
        c.skipped << s;
    }
    return c;
}

namespace {

// The later run's shops with their earlier observation (none: new), then the earlier run's
// shops the later one did not see (gone); ?1 the earlier run, ?2 the later. Unchanged ones
// stay in SQL.
const QString &ChangesSql()
{
    static const QString sql = [] {
        const auto side = [](const char *run) {
            QStringList l{u"%1.position"_s.arg(QLatin1StringView(run))};
            for (const QString &c : Schema::PageColumns())
                l << u"%1.%2"_s.arg(QLatin1StringView(run), c);
            return l.join(u", "_s);
        };
        QStringList differs{u"a.position is not b.position"_s};
        for (const QString &c : Schema::PageColumns())
            differs << u"a.%1 is not b.%1"_s.arg(c);
        return u"select i.title, b.InfoID, a.InfoID is not null, %1, 1, %2 from tbl_observations "
               "b join tbl_infos i on i.ID = b.InfoID left join tbl_observations a on a.RunID = "
               "?1 and a.InfoID = b.InfoID where b.RunID = ?2 and (a.InfoID is null or %3) union "
               "all select i.title, a.InfoID, 1, %1, 0%4 from tbl_observations a join tbl_infos "
               "i on i.ID = a.InfoID where a.RunID = ?1 and not exists (select 1 from "
               "tbl_observations b where b.RunID = ?2 and b.InfoID = a.InfoID)"_s.arg(
                   side("a"), side("b"), differs.join(u" or "_s),
                   u", null"_s.repeated(Schema::PageColumns().size() + 1));
    }();
    return sql;
}

} // namespace

TRunChanges Changes(TDataManager &db, qint32 tid, qint32 fromRun, qint32 toRun)
{
    TRunChanges c;
    c.from = fromRun;
    c.to = toRun;
    std::unique_ptr<TSQLiteTable> t;
    {
        const auto held = db.Hold();
        const qint64 a = RunIdOf(db, tid, fromRun), b = RunIdOf(db, tid, toRun);
        t = Query(db, ChangesSql(), {a, b});
    }
    // Each side: the place, then the page's figures; the later side is marked by a flag.
    const int after = 4 + int(Schema::PageColumns().size());
    for (; !t->Eof(); t->Next()) {
        TShopChange s;
        s.title = t->FieldAsString(0);
        s.infoId = t->FieldAsInteger(1);
        if (t->FieldAsInteger(2) != 0)
            s.before = ValuesAt(*t, 3);
        if (t->FieldAsInteger(after) != 0)
            s.after = ValuesAt(*t, after + 1);
        if (!s.before) {
            c.added.push_back(std::move(s));
        } else if (!s.after) {
            c.gone.push_back(std::move(s));
        } else {
            // SQL tells NULL from empty text (records stored before runs were kept); the
            // values read here do not.
            s.changed = Differences(*s.before, *s.after);
            if (s.changed != 0)
                c.changed.push_back(std::move(s));
        }
    }
    // Stable on the record's ID where places tie (a place is each shop's first in its run).
    const auto by = [](std::optional<TObsValues> TShopChange::*side) {
        return [side](const TShopChange &x, const TShopChange &y) {
            const qint32 px = (x.*side) ? (x.*side)->position : 0;
            const qint32 py = (y.*side) ? (y.*side)->position : 0;
            return px != py ? px < py : x.infoId < y.infoId;
        };
    };
    std::sort(c.added.begin(), c.added.end(), by(&TShopChange::after));
    std::sort(c.changed.begin(), c.changed.end(), by(&TShopChange::after));
    std::sort(c.gone.begin(), c.gone.end(), by(&TShopChange::before));
    return c;
}

qint32 GoneCount(TDataManager &db, qint32 tid, qint32 fromRun, qint32 toRun)
{
    const auto held = db.Hold();
    return qint32(Scalar(db, u"select count(*) from tbl_observations a where a.RunID = ?1 and not "
                         "exists (select 1 from tbl_observations b where b.RunID = ?2 and "
                         "b.InfoID = a.InfoID)"_s,
                         {RunIdOf(db, tid, fromRun), RunIdOf(db, tid, toRun)}));
}

void DeleteRuns(TDataManager &db, qint32 tid)
{
    const auto held = db.Hold();
    DeleteRunsOf(db, u"TID = ?"_s, {tid});
}

} // namespace TRunStore
