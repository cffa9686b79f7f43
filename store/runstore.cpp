#include "runstore.h"

#include "datamanager.h"
#include "keysunit.h"
#include "runstoredetail.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace RunStoreDetail {

// Declared types in capitals: the reader takes a column's kind from them.
const char *const kCreateRuns =
    "CREATE TABLE tbl_runs (ID INTEGER PRIMARY KEY, TID INTEGER NOT NULL, RunNo INTEGER NOT "
    "NULL, Started TEXT, Ended TEXT, EndKind TEXT, Pages INTEGER NOT NULL DEFAULT 0, Shops "
    "INTEGER NOT NULL DEFAULT 0, NewShops INTEGER NOT NULL DEFAULT 0, Complete INTEGER NOT NULL "
    "DEFAULT 0, Refresh INTEGER NOT NULL DEFAULT 0, Adopted INTEGER NOT NULL DEFAULT 0, Health "
    "TEXT, Reasons TEXT, MarkedOk INTEGER NOT NULL DEFAULT 0, RatesAsked INTEGER NOT NULL "
    "DEFAULT 0, RatesUnread INTEGER NOT NULL DEFAULT 0)";
// Columns added to tbl_runs after it was first kept, as a file made before them gets them.
// A build without them names its columns, so it still reads and writes the table.
const struct
{
    const char *name;
    const char *sql;
} kAddedRunColumns[] = {
    {"Health", "ALTER TABLE tbl_runs ADD COLUMN Health TEXT"},
    {"Reasons", "ALTER TABLE tbl_runs ADD COLUMN Reasons TEXT"},
    {"MarkedOk", "ALTER TABLE tbl_runs ADD COLUMN MarkedOk INTEGER NOT NULL DEFAULT 0"},
    {"RatesAsked", "ALTER TABLE tbl_runs ADD COLUMN RatesAsked INTEGER NOT NULL DEFAULT 0"},
    {"RatesUnread", "ALTER TABLE tbl_runs ADD COLUMN RatesUnread INTEGER NOT NULL DEFAULT 0"},
};
const char *const kCreateRunsIndex =
    "CREATE UNIQUE INDEX idx_runs_tid_run ON tbl_runs (TID, RunNo)";
// One row per shop per run, found by (run, record): the changes between two runs and a
// shop's history are look-ups on the key, so no second index is paid for on every write.
const char *const kCreateObservations =
    "CREATE TABLE tbl_observations (RunID INTEGER NOT NULL, InfoID INTEGER NOT NULL, position "
    "INTEGER, totalsold INTEGER, procnt INTEGER, goodratePercent TEXT, shopRank TEXT, mas TEXT, "
    "sas TEXT, cas TEXT, weekok INTEGER, weeknormal INTEGER, weekbad INTEGER, monthok INTEGER, "
    "monthnormal INTEGER, monthbad INTEGER, byearok INTEGER, byearnormal INTEGER, byearbad "
    "INTEGER, yearok INTEGER, yearnormal INTEGER, yearbad INTEGER, PRIMARY KEY (RunID, InfoID)) "
    "WITHOUT ROWID";

// The review counts' columns, as the record's field table ends with them.
const QStringList &CountColumns()
{
    static const QStringList columns = [] {
        QStringList c;
        for (int i = FirstReviewCountField; i < RecordFieldCount; ++i)
            c << QString::fromLatin1(RecordFields[size_t(i)].Column);
        return c;
    }();
    return columns;
}

std::unique_ptr<TSQLiteTable> Query(const QString &sql, const QVariantList &params)
{
    objDataManager->ReSet();
    objDataManager->SqlCmd = sql;
    objDataManager->SqlParams = params;
    return objDataManager->GetTable();
}

qint64 Scalar(const QString &sql, const QVariantList &params)
{
    const auto t = Query(sql, params);
    return t->Eof() ? 0 : t->FieldAsInteger(0);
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
bool HaveTables()
{
    return Scalar(u"select count(*) from sqlite_master where type = 'table' and name in "
                  "('tbl_runs', 'tbl_observations')"_s) == 2;
}

// A file a build without the health columns made, opened only to read, has not got them.
bool HaveHealth()
{
    return Scalar(u"select count(*) from pragma_table_info('tbl_runs') where name = "
                  "'RatesUnread'"_s) == 1;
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

QList<TRunInfo> ReadRuns(const QString &where, const QVariantList &params)
{
    QList<TRunInfo> runs;
    if (!HaveTables())
        return runs;
    const QString health = HaveHealth() ? u"Health, Reasons, MarkedOk, RatesAsked, RatesUnread"_s
                                        : u"null, null, 0, 0, 0"_s;
    const auto t = Query(u"select ID, TID, RunNo, Started, Ended, EndKind, Pages, Shops, NewShops, "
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

// Records stored before runs were kept become the keyword's run 1: complete, time unknown,
// each record's place taken from the order it was stored in.
void Adopt(qint32 tid)
{
    Query(u"insert into tbl_runs (TID, RunNo, EndKind, Pages, Shops, NewShops, Complete, "
          "Adopted) select k.ID, 1, 'results', max(k.SearchPage - 1, 0), (select count(*) from "
          "tbl_infos where TID = k.ID), (select count(*) from tbl_infos where TID = k.ID), 1, 1 "
          "from tbl_keys k where k.ID = ?"_s,
          {tid});
    const qint64 runId = objDataManager->LastInsertId();
    // Review counts were read for the keyword's shops other than Tmall ones when it asked
    // for them.
    Query(u"insert into tbl_observations (RunID, InfoID, position, totalsold, procnt, "
          "goodratePercent, shopRank, mas, sas, cas, %1) select ?1, i.ID, row_number() over "
          "(order by i.ID), i.totalsold, i.procnt, i.goodratePercent, i.shopRank, i.mas, i.sas, "
          "i.cas, %2 from tbl_infos i where i.TID = ?2"_s.arg(
              CountColumns().join(u", "_s),
              [] {
                  QStringList cols;
                  for (const QString &c : CountColumns())
                      cols << u"case when (select bHzc from tbl_keys where ID = ?2) = 1 and "
                              "i.isTmall = 0 then i.%1 end"_s.arg(c);
                  return cols.join(u", "_s);
              }()),
          {runId, tid});
}

bool NeedsAdopting(qint32 tid)
{
    return Scalar(u"select exists (select 1 from tbl_infos where TID = ?1) and not exists "
                  "(select 1 from tbl_runs where TID = ?1)"_s,
                  {tid}) != 0;
}

void DeleteRunsOf(const QString &where, const QVariantList &params)
{
    Query(u"delete from tbl_observations where RunID in (select ID from tbl_runs where "_s + where +
              u')',
          params);
    Query(u"delete from tbl_runs where "_s + where, params);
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

qint64 RunIdOf(qint32 tid, qint32 runNo)
{
    return Scalar(u"select ID from tbl_runs where TID = ? and RunNo = ?"_s, {tid, runNo});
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

void Prepare()
{
    QMutexLocker lock(&StoreLock);
    try {
        QStringList names;
        for (auto t = Query(u"select name from sqlite_master"_s); !t->Eof(); t->Next())
            names << t->FieldAsString(0);
        const struct
        {
            const char *name;
            const char *sql;
        } objects[] = {{"tbl_runs", kCreateRuns},
                       {"idx_runs_tid_run", kCreateRunsIndex},
                       {"tbl_observations", kCreateObservations}};
        QStringList create;
        for (const auto &o : objects)
            if (!names.contains(QLatin1StringView(o.name), Qt::CaseInsensitive))
                create << QString::fromLatin1(o.sql);
        if (names.contains(u"tbl_runs"_s, Qt::CaseInsensitive)) {
            QStringList columns;
            for (auto t = Query(u"select name from pragma_table_info('tbl_runs')"_s); !t->Eof();
                 t->Next())
                columns << t->FieldAsString(0);
            for (const auto &c : kAddedRunColumns)
                if (!columns.contains(QLatin1StringView(c.name), Qt::CaseInsensitive))
                    create << QString::fromLatin1(c.sql);
        }
        // A build without runs deletes a keyword's records (clear) or the keyword (delete)
        // and leaves its runs: they describe records that are no more.
        const QString left =
            u"TID not in (select ID from tbl_keys) or (Shops > 0 and not exists (select 1 "
            "from tbl_infos where tbl_infos.TID = tbl_runs.TID))"_s;
        const bool haveRuns = names.contains(u"tbl_runs"_s, Qt::CaseInsensitive) &&
                              names.contains(u"tbl_observations"_s, Qt::CaseInsensitive);
        const bool leftOver = haveRuns && Scalar(u"select exists (select 1 from tbl_runs where "_s +
                                                 left + u')') != 0;
        QList<qint32> old;
        const QString noRuns = haveRuns ? u" and not exists (select 1 from tbl_runs where TID = "
                                          "k.ID)"_s
                                        : QString();
        for (auto t = Query(u"select k.ID from tbl_keys k where exists (select 1 from tbl_infos "
                            "where TID = k.ID)"_s +
                            noRuns);
             !t->Eof(); t->Next())
            old << qint32(t->FieldAsInteger(0));
        // Runs a build without verdicts ended (or every run, before the column was there).
        const bool unjudged =
            haveRuns && (!HaveHealth() || Scalar(u"select exists (select 1 from tbl_runs where "
                                                 "Health is null and EndKind is not null)"_s) != 0);
        // Nothing to do: the file is not written at all.
        if (create.isEmpty() && !leftOver && old.isEmpty() && !unjudged)
            return;
        objDataManager->Transaction([&] {
            for (const QString &sql : std::as_const(create))
                Query(sql);
            if (leftOver)
                DeleteRunsOf(left, {});
            for (qint32 tid : std::as_const(old))
                Adopt(tid);
            JudgeUnjudged(u"1"_s, {});
        });
    } catch (const TSQLiteError &) {
        // Read-only or locked: the file keeps what it has. A collection adopts its keyword's
        // records when it begins, and reports the error if it cannot.
    }
}

TRunInfo BeginRun(qint32 tid, bool refresh)
{
    QMutexLocker lock(&StoreLock);
    TRunInfo r;
    bool goesOn = false;
    const QDateTime now = QDateTime::currentDateTime();
    objDataManager->Transaction([&] {
        if (NeedsAdopting(tid)) {
            Adopt(tid);
            JudgeUnjudged(u"TID = ?"_s, {tid});
        }
        const QList<TRunInfo> runs = ReadRuns(u"TID = ?"_s, {tid});
        // A complete run is closed: what the market shows now is a new run's.
        if (!runs.isEmpty() && !refresh && !runs.last().Complete) {
            r = runs.last();
            goesOn = true;
            // Under way again: no verdict until it ends.
            Query(u"update tbl_runs set Health = null, Reasons = null where ID = ?"_s, {r.ID});
            r.Health.reset();
            r.Reasons.clear();
            return;
        }
        // A refresh of a keyword never collected is its plain first run.
        r.Refresh = !runs.isEmpty();
        r.RunNo = runs.isEmpty() ? 1 : runs.last().RunNo + 1;
        Query(u"insert into tbl_runs (TID, RunNo, Started, Refresh) values (?, ?, ?, ?)"_s,
              {tid, r.RunNo, TimeText(now), r.Refresh ? 1 : 0});
        r.ID = objDataManager->LastInsertId();
        // With the run, or a kill between the two would read on from the old run's page.
        Query(u"update tbl_keys set SearchPage = 1 where ID = ?"_s, {tid});
    });
    if (goesOn)
        return r;
    r.TID = tid;
    r.Opened = true;
    r.Started = QDateTime::fromString(TimeText(now), Qt::ISODate);
    return r;
}

qint32 ResumePage(qint32 tid)
{
    QMutexLocker lock(&StoreLock);
    return qint32(Scalar(u"select SearchPage from tbl_keys where ID = ?"_s, {tid}));
}

void EndRun(qint64 runId, TRunEnd end)
{
    QMutexLocker lock(&StoreLock);
    objDataManager->Transaction([&] {
        Query(u"update tbl_runs set Ended = ?, EndKind = case when Complete = 1 then 'results' "
              "else ? end, Complete = max(Complete, ?) where ID = ?"_s,
              {TimeText(QDateTime::currentDateTime()), RunEndName(end),
               end == TRunEnd::Results ? 1 : 0, runId});
        const QList<TRunInfo> r = ReadRuns(u"ID = ?"_s, {runId});
        if (!r.isEmpty())
            StoreVerdict(r.first());
    });
}

void PageStored(qint32 tid, qint64 runId, qint32 page)
{
    QMutexLocker lock(&StoreLock);
    objDataManager->Transaction([&] {
        Query(u"update tbl_keys set SearchPage = ? where ID = ?"_s, {page, tid});
        if (runId != 0)
            Query(u"update tbl_runs set Pages = Pages + 1 where ID = ?"_s, {runId});
    });
}

// The writes of StoreShop, inside its transaction.
static void StoreShopIn(TKeysUnit &keys, TTbInfo &tb, qint64 runId, bool refresh, bool reviews);

void StoreShop(TKeysUnit &keys, TTbInfo &tb, qint64 runId, bool refresh, bool reviews)
{
    QMutexLocker lock(&StoreLock);
    tb.badd = false;
    tb.bfirst = false;
    tb.seenAt = 0;
    try {
        // AddKeyItem joins this transaction: the record, its keyword's count and the
        // observation reach the file together.
        objDataManager->Transaction([&] { StoreShopIn(keys, tb, runId, refresh, reviews); });
    } catch (...) {
        tb.badd = false; // nothing was stored
        tb.bfirst = false;
        throw;
    }
}

static void StoreShopIn(TKeysUnit &keys, TTbInfo &tb, qint64 runId, bool refresh, bool reviews)
{
    const qint64 infoId = keys.AddKeyItem(tb);
    // The market as last seen; review counts are read for new shops only, so the stored
    // ones stay.
    if (!tb.badd && refresh)
        keys.UpdateKeyItem(infoId, tb);
    if (runId != 0) {
        // The counts of this run's read, when it read them: a new shop of a keyword that
        // asks for them (Tmall shops never have them read). Counts it could not read are
        // observed as none, and counted against the run.
        const bool asked = tb.badd && !tb.isTmall && reviews;
        const bool read = asked && !tb.rateUnread;
        QVariantList params{
            runId,       infoId, tb.position, tb.totalsold, tb.procnt, tb.goodratePercent,
            tb.shopRank, tb.mas, tb.sas,      tb.cas};
        for (int i = FirstReviewCountField; i < RecordFieldCount; ++i)
            params << (read ? QVariant(tb.*RecordFields[size_t(i)].Int) : QVariant());
        // A shop the run saw before keeps its first observation; only a new one comes back.
        // A run deleted meanwhile (its keyword cleared while collecting) takes none.
        params << runId;
        static const QString insert =
            u"insert or ignore into tbl_observations (RunID, InfoID, position, totalsold, "
            "procnt, goodratePercent, shopRank, mas, sas, cas, %1) select ?, ?, ?, ?, ?, ?, ?, "
            "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ? where exists (select 1 from tbl_runs "
            "where ID = ?) returning 1"_s.arg(CountColumns().join(u", "_s));
        tb.bfirst = Query(insert, params)->Count() > 0;
        if (!tb.bfirst)
            tb.seenAt = qint32(Scalar(u"select position from tbl_observations where RunID = ? "
                                      "and InfoID = ?"_s,
                                      {runId, infoId}));
        if (tb.bfirst || tb.badd)
            Query(u"update tbl_runs set Shops = Shops + ?, NewShops = NewShops + ?, RatesAsked "
                  "= RatesAsked + ?, RatesUnread = RatesUnread + ? where ID = ?"_s,
                  {tb.bfirst ? 1 : 0, tb.badd ? 1 : 0, asked ? 1 : 0, asked && !read ? 1 : 0,
                   runId});
    }
}

QList<TRunInfo> Runs(qint32 tid)
{
    QMutexLocker lock(&StoreLock);
    return ReadRuns(u"TID = ?"_s, {tid});
}

std::optional<TRunInfo> Run(qint32 tid, qint32 runNo)
{
    QMutexLocker lock(&StoreLock);
    const QList<TRunInfo> r = ReadRuns(u"TID = ? and RunNo = ?"_s, {tid, runNo});
    if (r.isEmpty())
        return std::nullopt;
    return r.first();
}

QList<qint32> CompleteRuns(qint32 tid)
{
    QMutexLocker lock(&StoreLock);
    QList<qint32> runs;
    if (!HaveTables())
        return runs;
    for (auto t = Query(u"select RunNo from tbl_runs where TID = ? and Complete = 1 order by "
                        "RunNo"_s,
                        {tid});
         !t->Eof(); t->Next())
        runs << qint32(t->FieldAsInteger(0));
    return runs;
}

TComparison DefaultComparison(qint32 tid)
{
    QMutexLocker lock(&StoreLock);
    TComparison c;
    const QList<TRunInfo> runs = ReadRuns(u"TID = ?"_s, {tid});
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

TRunChanges Changes(qint32 tid, qint32 fromRun, qint32 toRun)
{
    TRunChanges c;
    c.from = fromRun;
    c.to = toRun;
    std::unique_ptr<TSQLiteTable> t;
    {
        QMutexLocker lock(&StoreLock);
        const qint64 a = RunIdOf(tid, fromRun), b = RunIdOf(tid, toRun);
        // The later run's shops with their earlier observation (none: new), then the
        // earlier run's shops the later one did not see (gone). Unchanged ones stay in SQL.
        t = Query(
            u"select i.title, b.InfoID, a.InfoID is not null, a.position, a.totalsold, a.procnt, "
            "a.goodratePercent, a.shopRank, a.mas, a.sas, a.cas, 1, b.position, b.totalsold, "
            "b.procnt, b.goodratePercent, b.shopRank, b.mas, b.sas, b.cas from tbl_observations "
            "b join tbl_infos i on i.ID = b.InfoID left join tbl_observations a on a.RunID = ?1 "
            "and a.InfoID = b.InfoID where b.RunID = ?2 and (a.InfoID is null or a.position is "
            "not b.position or a.totalsold is not b.totalsold or a.procnt is not b.procnt or "
            "a.goodratePercent is not b.goodratePercent or a.shopRank is not b.shopRank or a.mas "
            "is not b.mas or a.sas is not b.sas or a.cas is not b.cas) union all select i.title, "
            "a.InfoID, 1, a.position, a.totalsold, a.procnt, a.goodratePercent, a.shopRank, "
            "a.mas, a.sas, a.cas, 0, null, null, null, null, null, null, null, null from "
            "tbl_observations a join tbl_infos i on i.ID = a.InfoID where a.RunID = ?1 and not "
            "exists (select 1 from tbl_observations b where b.RunID = ?2 and b.InfoID = "
            "a.InfoID)"_s,
            {a, b});
    }
    for (; !t->Eof(); t->Next()) {
        TShopChange s;
        s.title = t->FieldAsString(0);
        s.infoId = t->FieldAsInteger(1);
        if (t->FieldAsInteger(2) != 0)
            s.before = ValuesAt(*t, 3);
        if (t->FieldAsInteger(11) != 0)
            s.after = ValuesAt(*t, 12);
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

qint32 GoneCount(qint32 tid, qint32 fromRun, qint32 toRun)
{
    QMutexLocker lock(&StoreLock);
    return qint32(Scalar(u"select count(*) from tbl_observations a where a.RunID = ?1 and not "
                         "exists (select 1 from tbl_observations b where b.RunID = ?2 and "
                         "b.InfoID = a.InfoID)"_s,
                         {RunIdOf(tid, fromRun), RunIdOf(tid, toRun)}));
}

void DeleteRuns(qint32 tid)
{
    QMutexLocker lock(&StoreLock);
    DeleteRunsOf(u"TID = ?"_s, {tid});
}

} // namespace TRunStore
