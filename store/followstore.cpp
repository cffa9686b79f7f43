/*
 * Follows and unfollows shops, and works out from stored observations where a shop stands in its
 * keywords. ShopKey turns an address or nick into the identity the rest joins on: WriteKeys stores
 * it per record, Match finds records by it, and followed rows carry it. Reads go from Match
 * through HealthyRuns to Observations, then Best picks one record per run; Placements compares the
 * latest two runs, History walks them all. New records are found by key after a sync: Follow syncs
 * before its address lookup, while Placements and History rely on an earlier one. State between
 * calls lives in the database behind dm.
 */
#include "followstore.h"

#include "alertstore.h"
#include "datamanager.h"
#include "runstore.h"

#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// IN lists are bound value by value; SQLite builds before 3.32 take 999 values a statement.
constexpr int kChunk = 500;

// One record as one run stored it. It carries its own infoId because Best hands back just the
// observation, and Placements then needs the ID to look up the record's title.
struct TObs
{
    qint32 position = 0;
    qint32 totalsold = 0;
    QString goodrate, rank;
    qint64 infoId = 0;
};

// A shop's records in one keyword, as the identity table finds them.
struct TKeyRecords
{
    QList<qint64> ids;
    QHash<qint64, QString> titles;
};

// run ID -> info ID -> what the run saw, for the given runs and records.
QHash<qint64, QHash<qint64, TObs>> Observations(TDataManager &dm, const QList<qint64> &runIds,
                                                const QList<qint64> &infoIds)
{
    QHash<qint64, QHash<qint64, TObs>> out;
    // A keyword without healthy runs arrives here with no run IDs; nothing can match then, so no
    // statement is run.
    if (runIds.isEmpty() || infoIds.isEmpty())
        return out;
    QVariantList runs;
    for (qint64 r : runIds)
        runs << r;
    // The records are cut into slices while the run IDs go whole into each statement: 2 runs and
    // 1200 records make three statements with 502, 502 and 202 values.
    for (qsizetype at = 0; at < infoIds.size(); at += kChunk) {
        const QList<qint64> part = infoIds.mid(at, kChunk);
        // Values are bound by place, so the run IDs come first, as RunID in (%1) stands before
        // InfoID in (%2).
        QVariantList params = runs;
        for (qint64 i : part)
            params << i;
        dm.ForEachRow(u"select RunID, InfoID, position, totalsold, goodratePercent, shopRank "
                      "from tbl_observations where RunID in (%1) and InfoID in (%2)"_s.arg(
                          Placeholders(int(runs.size())), Placeholders(int(part.size()))),
                      params, [&](sqlite3_stmt *st) {
                          TObs o;
                          o.infoId = sqlite3_column_int64(st, 1);
                          o.position = sqlite3_column_int(st, 2);
                          o.totalsold = sqlite3_column_int(st, 3);
                          o.goodrate = ColumnText(st, 4);
                          o.rank = ColumnText(st, 5);
                          // The run's inner map comes into being with its first row, and later
                          // slices add to the same map. A run that saw none of the records
                          // therefore has no entry, which Best relies on.
                          out[sqlite3_column_int64(st, 0)].insert(o.infoId, o);
                          return true;
                      });
    }
    return out;
}

// What the run saw of the shop: of its records there, the best placed.
const TObs *Best(const QHash<qint64, QHash<qint64, TObs>> &obs, qint64 runId,
                 const QList<qint64> &ids)
{
    const auto run = obs.constFind(runId);
    if (run == obs.cend())
        return nullptr;
    const TObs *best = nullptr;
    for (qint64 id : ids) {
        const auto o = run->constFind(id);
        // The lowest position wins, and on a tie the record listed first in ids stays: positions
        // 12, 4, 4 give the second record. The result points into obs, so it is valid while that
        // map lives unchanged.
        if (o != run->cend() && (!best || o->position < best->position))
            best = &*o;
    }
    return best;
}

// What Match found: for each keyword with a record of a wanted shop, that shop's records under its
// key, and the keyword's name once.
struct TMatches
{
    // tid -> key -> records
    QHash<qint32, QHash<QString, TKeyRecords>> byKeyword;
    QHash<qint32, QString> keywords;
};

// Finds the records behind the identity keys through tbl_shopkeys. The joins leave out an identity
// whose record is gone or now belongs to another keyword, so a stale row cannot add a foreign
// record. A key without records has no entry in the result.
TMatches Match(TDataManager &dm, const QStringList &keys)
{
    TMatches m;
    for (qsizetype at = 0; at < keys.size(); at += kChunk) {
        const QStringList part = keys.mid(at, kChunk);
        QVariantList params;
        for (const QString &k : part)
            params << k;
        dm.ForEachRow(u"select s.ShopKey, s.TID, s.InfoID, i.title, k.KeyName from tbl_shopkeys "
                      "s join tbl_infos i on i.ID = s.InfoID and i.TID = s.TID join tbl_keys k "
                      "on k.ID = s.TID where s.ShopKey in (%1)"_s.arg(Placeholders(int(part.size()))),
                      params, [&](sqlite3_stmt *st) {
                          const qint32 tid = sqlite3_column_int(st, 1);
                          TKeyRecords &r = m.byKeyword[tid][ColumnText(st, 0)];
                          const qint64 id = sqlite3_column_int64(st, 2);
                          r.ids << id;
                          r.titles.insert(id, ColumnText(st, 3));
                          if (!m.keywords.contains(tid))
                              m.keywords.insert(tid, ColumnText(st, 4));
                          return true;
                      });
    }
    return m;
}

// A healthy complete run, as the reads here use it.
struct TRun
{
    qint64 ID = 0;
    qint32 RunNo = 0;
    QString started; // parsed only for the runs shown
    QDateTime Started() const { return QDateTime::fromString(started, Qt::ISODate); }
};

// The healthy complete runs of the keywords, oldest first, by TRunStore's rule (complete,
// and not judged suspect), read for all of them in one statement.
QHash<qint32, QList<TRun>> HealthyRuns(TDataManager &dm, const QList<qint32> &tids)
{
    QHash<qint32, QList<TRun>> out;
    for (qsizetype at = 0; at < tids.size(); at += kChunk) {
        const QList<qint32> part = tids.mid(at, kChunk);
        QVariantList params;
        for (qint32 t : part)
            params << t;
        // Health is tested for null on its own because null <> 'suspect' is not true in SQL, and
        // unjudged runs would drop out. The order by RunNo matters to the callers: Placements
        // takes the last entry as the latest run and History emits points in list order. A keyword
        // falls into one slice, so its list is not split.
        dm.ForEachRow(u"select ID, TID, RunNo, Started from tbl_runs where Complete = 1 and "
                      "(Health is null or Health <> 'suspect') and TID in (%1) order by TID, "
                      "RunNo"_s.arg(Placeholders(int(part.size()))),
                      params, [&](sqlite3_stmt *st) {
                          out[sqlite3_column_int(st, 1)] << TRun{
                              sqlite3_column_int64(st, 0), sqlite3_column_int(st, 2), ColumnText(st, 3)};
                          return true;
                      });
    }
    return out;
}

// Reads followed shops by a condition, sorted by title and then ID. The where text becomes part of
// the statement, so it must be fixed SQL with its values in params. The return value is the first
// match or nothing; all, when given, also receives every match, which is how Unfollow notices a
// shared name.
std::optional<TFollowedShop> FollowedBy(TDataManager &dm, const QString &where,
                                        const QVariantList &params, QList<TFollowedShop> *all)
{
    const auto t =
        dm.Query(u"select ID, ShopKey, Title, Address, Added from tbl_followed where "_s + where +
                     u" order by Title, ID"_s,
                 params);
    std::optional<TFollowedShop> first;
    for (; !t->Eof(); t->Next()) {
        TFollowedShop f;
        f.id = t->FieldAsInteger(0);
        f.key = t->FieldAsString(1);
        f.title = t->FieldAsString(2);
        f.address = t->FieldAsString(3);
        f.added = QDateTime::fromString(t->FieldAsString(4), Qt::ISODate);
        if (!first)
            first = f;
        if (all)
            *all << f;
    }
    return first;
}

} // namespace

namespace TFollowStore {

// Reduces an address to host and path, or falls back to the nick. For example //HOST/Path/?x=1#top
// becomes host/Path: the path keeps its case, since two paths may differ by case alone. Stored
// keys are compared as plain text, so a change to this rule requires the stored identities and
// followed keys to be made again.
QString ShopKey(const QString &shopUrl, const QString &nick)
{
    QString a = shopUrl.trimmed();
    if (const qsizetype hash = a.indexOf(u'#'); hash >= 0)
        a.truncate(hash);
    // The query goes before the scheme is looked for, as a query may itself hold "://" and the
    // text before it would be taken for a scheme.
    if (const qsizetype q = a.indexOf(u'?'); q >= 0)
        a.truncate(q);
    if (a.startsWith(u"//"_s)) {
        a.remove(0, 2);
    } else if (const qsizetype c = a.indexOf(u"://"_s); c > 0 && !a.left(c).contains(u'/')) {
        a.remove(0, c + 3);
    }
    while (a.endsWith(u'/'))
        a.chop(1);
    const qsizetype slash = a.indexOf(u'/');
    // Without a slash the whole text is the host; otherwise the part before the first slash is
    // lowered and the path is put back unchanged.
    a = slash < 0 ? a.toLower() : a.left(slash).toLower() + a.mid(slash);
    if (!a.isEmpty())
        return a;
    // Reached when nothing is left of the address, for instance when it was empty or just slashes.
    // The prefix marks the key as made from a nick, whose case is kept.
    const QString n = nick.trimmed();
    return n.isEmpty() ? QString() : u"nick:"_s + n;
}

// Both tables must exist, as the reads join followed keys with stored identities. IsFollowed,
// Followed and History ask this first and return an empty answer otherwise; Placements does not
// ask, so its caller has to.
bool HaveTables(TDataManager &dm)
{
    const auto t = dm.Query(u"select count(*) from sqlite_master where type = 'table' and name "
                            "in ('tbl_followed', 'tbl_shopkeys')"_s);
    return !t->Eof() && t->FieldAsInteger(0) == 2;
}

namespace {

struct TKeyRow
{
    qint64 id;
    QString key;
};

// The identities of the records sql selects (ID, shopUrl, nick): written, and taken off the
// queue, in one transaction.
void WriteKeys(TDataManager &dm, const QString &sql, const QVariantList &params, bool orphans)
{
    // The rows are collected before anything is written: the statement reads tbl_shopkeys_due or
    // tbl_shopkeys, the tables changed below, and ShopKey's rule exists in C++ rather than in SQL.
    QList<TKeyRow> rows;
    dm.ForEachRow(sql, params, [&](sqlite3_stmt *st) {
        rows << TKeyRow{sqlite3_column_int64(st, 0), ShopKey(ColumnText(st, 1), ColumnText(st, 2))};
        return true;
    });
    // Orphans alone are reason enough to go on; with neither rows nor orphans no transaction is
    // opened.
    if (rows.isEmpty() && !orphans)
        return;
    dm.Transaction([&] {
        for (const TKeyRow &r : rows) {
            // Keyword, address and nick are copied from the record itself, so SyncAllKeys can
            // later compare them with the record and notice a change. If the record has gone since
            // it was read, the select yields nothing and no identity is written.
            dm.Exec(u"insert or replace into tbl_shopkeys (InfoID, TID, ShopKey, Url, Nick) "
                    "select ID, TID, ?, shopUrl, nick from tbl_infos where ID = ?"_s,
                    {r.key, r.id});
            dm.Exec(u"delete from tbl_shopkeys_due where InfoID = ?"_s, {r.id});
        }
        if (orphans)
            dm.Exec(u"delete from tbl_shopkeys where InfoID not in (select ID from tbl_infos)"_s);
    });
}

} // namespace

void SyncKeys(TDataManager &dm, qint32 tid)
{
    // The queue leads (a cross join keeps its order): a keyword's records are many, the
    // queued ones few.
    const QString sql = u"select i.ID, i.shopUrl, i.nick from tbl_shopkeys_due d cross join "
                        "tbl_infos i on i.ID = d.InfoID"_s;
    if (tid != 0)
        WriteKeys(dm, sql + u" where i.TID = ?"_s, {tid}, false);
    else
        WriteKeys(dm, sql, {}, false);
}

void SyncAllKeys(TDataManager &dm)
{
    // Records of a deleted or cleared keyword (a build without the triggers does not remove
    // their keys) go; written only when there are some.
    const bool orphans = dm.Scalar(u"select exists (select 1 from tbl_shopkeys where InfoID "
                                   "not in (select ID from tbl_infos))"_s) != 0;
    // "is not" compares NULL like a value: NULL on both sides counts as equal, and a change to or
    // from NULL is noticed, where <> would miss it. The left join starts from the records, so it
    // cannot see identities without one; the orphans flag covers those.
    WriteKeys(dm,
              u"select i.ID, i.shopUrl, i.nick from tbl_infos i left join tbl_shopkeys s on "
              "s.InfoID = i.ID where s.InfoID is null or s.TID is not i.TID or s.Url is not "
              "i.shopUrl or s.Nick is not i.nick"_s,
              {}, orphans);
}

// Computes keys straight from the records, so it works without synced identities. Records sharing
// the title count as one shop if their keys agree, and the newest supplies the address; differing
// keys give Ambiguous. Records with neither address nor nick are passed over, and if none remains
// the default NotFound stands.
TFollowResult FollowRecord(TDataManager &dm, qint32 tid, const QString &title)
{
    TFollowResult res;
    const auto t = dm.Query(u"select shopUrl, nick, title from tbl_infos where TID = ? and title "
                            "= ? order by ID desc"_s,
                            {tid, title});
    QSet<QString> keys;
    for (; !t->Eof(); t->Next()) {
        const QString key = ShopKey(t->FieldAsString(0), t->FieldAsString(1));
        if (key.isEmpty() || keys.contains(key))
            continue;
        keys.insert(key);
        TFollowedShop c;
        c.key = key;
        c.title = t->FieldAsString(2);
        c.address = t->FieldAsString(0);
        res.candidates << c;
    }
    if (res.candidates.isEmpty())
        return res;
    if (res.candidates.size() > 1) {
        res.status = TFollowResult::Ambiguous;
        return res;
    }
    res.shop = res.candidates.takeFirst();
    // A shop already followed is returned as stored, with its ID and the title it had then,
    // instead of being inserted a second time.
    if (const auto had = FollowedBy(dm, u"ShopKey = ?"_s, {res.shop.key}, nullptr)) {
        res.shop = *had;
        res.status = TFollowResult::Already;
        return res;
    }
    res.shop.added = QDateTime::currentDateTime();
    dm.Exec(u"insert into tbl_followed (ShopKey, Title, Address, Added) values (?, ?, ?, ?)"_s,
            {res.shop.key, res.shop.title, res.shop.address, TRunStore::TimeText(res.shop.added)});
    // Must follow the insert directly, as another insert on this connection would change the ID it
    // returns.
    res.shop.id = dm.LastInsertId();
    res.status = TFollowResult::Done;
    return res;
}

// Tries the text as a name first and as an address just when that gives NotFound, so Ambiguous and
// Already are final. The address leads to the newest matching record's title, which goes back
// through FollowRecord for the check and the insert.
TFollowResult Follow(TDataManager &dm, qint32 tid, const QString &shop)
{
    TFollowResult byName = FollowRecord(dm, tid, shop);
    if (byName.status != TFollowResult::NotFound)
        return byName;
    // Not a name: an address of one of the keyword's records.
    const QString key = ShopKey(shop, QString());
    if (key.isEmpty())
        return byName;
    // Records queued since the last sync have no up-to-date identity yet, and the lookup by key
    // below would miss them.
    SyncKeys(dm, tid);
    const auto t = dm.Query(u"select i.title from tbl_shopkeys s join tbl_infos i on i.ID = "
                            "s.InfoID where s.ShopKey = ? and s.TID = ? order by i.ID desc"_s,
                            {key, tid});
    if (t->Eof())
        return byName;
    return FollowRecord(dm, tid, t->FieldAsString(0));
}

// A title match takes precedence; the address, as stored or reduced to its key, is tried when no
// title matches. With no match the status stays NotFound, and Already is not used here. Nothing is
// deleted unless exactly one shop was found.
TFollowResult Unfollow(TDataManager &dm, const QString &shop)
{
    TFollowResult res;
    QList<TFollowedShop> found;
    FollowedBy(dm, u"Title = ?"_s, {shop}, &found);
    if (found.isEmpty())
        FollowedBy(dm, u"ShopKey = ? or Address = ?"_s, {ShopKey(shop, QString()), shop}, &found);
    if (found.size() > 1) {
        res.status = TFollowResult::Ambiguous;
        res.candidates = found;
        return res;
    }
    if (found.isEmpty())
        return res;
    res.shop = found.first();
    dm.Exec(u"delete from tbl_followed where ID = ?"_s, {res.shop.id});
    res.status = TFollowResult::Done;
    return res;
}

bool UnfollowKey(TDataManager &dm, const QString &key)
{
    const bool had = FollowedBy(dm, u"ShopKey = ?"_s, {key}, nullptr).has_value();
    if (had)
        dm.Exec(u"delete from tbl_followed where ShopKey = ?"_s, {key});
    return had;
}

// Where several records share the title the newest decides, unlike FollowRecord, which weighs them
// all.
QString KeyOfRecord(TDataManager &dm, qint32 tid, const QString &title)
{
    const auto t = dm.Query(u"select shopUrl, nick from tbl_infos where TID = ? and title = ? "
                            "order by ID desc limit 1"_s,
                            {tid, title});
    return t->Eof() ? QString() : ShopKey(t->FieldAsString(0), t->FieldAsString(1));
}

bool IsFollowed(TDataManager &dm, qint32 tid, const QString &title)
{
    if (!HaveTables(dm))
        return false;
    const QString key = KeyOfRecord(dm, tid, title);
    return !key.isEmpty() && FollowedBy(dm, u"ShopKey = ?"_s, {key}, nullptr).has_value();
}

// Handles keyword by keyword: the observations of all wanted shops in the latest two healthy runs
// are read together, then divided by shop. A shop missing from the latest run costs an extra read
// over all the healthy runs.
QHash<QString, QList<TShopPlacement>> Placements(TDataManager &dm, const QStringList &keys)
{
    QHash<QString, QList<TShopPlacement>> out;
    if (keys.isEmpty())
        return out;
    const TMatches m = Match(dm, keys);
    const auto runs = HealthyRuns(dm, m.byKeyword.keys());
    for (auto kw = m.byKeyword.cbegin(); kw != m.byKeyword.cend(); ++kw) {
        const qint32 tid = kw.key();
        const QList<TRun> healthy = runs.value(tid);
        if (healthy.isEmpty())
            continue;
        // latest, previous and later run point into healthy, which must stay unchanged for the
        // rest of this pass.
        const TRun &latest = healthy.last();
        const TRun *previous = healthy.size() > 1 ? &healthy.at(healthy.size() - 2) : nullptr;
        QList<qint64> ids;
        for (const TKeyRecords &r : kw.value())
            ids << r.ids;
        QList<qint64> runIds{latest.ID};
        if (previous)
            runIds << previous->ID;
        const auto obs = Observations(dm, runIds, ids);
        for (auto k = kw.value().cbegin(); k != kw.value().cend(); ++k) {
            TShopPlacement p;
            p.tid = tid;
            p.keyword = m.keywords.value(tid);
            const TObs *now = Best(obs, latest.ID, k->ids);
            const TRun *run = &latest;
            if (now) {
                p.seenInLatest = true;
                // The changes are set when both runs saw the shop. Going from position 8 to 3
                // gives -5, so a negative value is a rise, whereas totalsold from 100 to 120 gives
                // +20. The two sightings may be different records of the shop.
                if (const TObs *before = previous ? Best(obs, previous->ID, k->ids) : nullptr) {
                    p.positionChange = now->position - before->position;
                    p.totalsoldChange = now->totalsold - before->totalsold;
                }
            } else {
                // Not seen by the latest run: the latest healthy run that saw it.
                QList<qint64> all;
                for (const TRun &r : healthy)
                    all << r.ID;
                const auto older = Observations(dm, all, k->ids);
                now = nullptr;
                // Walks from the newest run back and stops at the first that saw the shop; run
                // moves along with now so that number and date match the figures.
                for (qsizetype i = healthy.size() - 1; i >= 0 && !now; --i) {
                    now = Best(older, healthy.at(i).ID, k->ids);
                    run = &healthy.at(i);
                }
                // No healthy run saw the shop, so it gets no placement in this keyword.
                if (!now)
                    continue;
                // The figures are copied inside this block because now points into older, which
                // ends with it; falling through to the shared code below would read a dead map.
                p.position = now->position;
                p.totalsold = now->totalsold;
                p.goodratePercent = now->goodrate;
                p.shopRank = now->rank;
                p.title = k->titles.value(now->infoId);
                p.runNo = run->RunNo;
                p.seen = run->Started();
                out[k.key()] << p;
                continue;
            }
            p.runNo = run->RunNo;
            p.seen = run->Started();
            p.position = now->position;
            p.totalsold = now->totalsold;
            p.goodratePercent = now->goodrate;
            p.shopRank = now->rank;
            p.title = k->titles.value(now->infoId);
            out[k.key()] << p;
        }
    }
    // The hash yields keywords in no fixed order, so the lists are sorted to keep the result
    // stable.
    for (auto &list : out)
        std::sort(list.begin(), list.end(), [](const TShopPlacement &a, const TShopPlacement &b) {
            return a.keyword < b.keyword;
        });
    return out;
}

QList<TFollowedShop> Followed(TDataManager &dm)
{
    QList<TFollowedShop> shops;
    if (!HaveTables(dm))
        return shops;
    // The condition 1 is true for every row, so this reads all followed shops. Their keys then go
    // to Placements in one call.
    FollowedBy(dm, u"1"_s, {}, &shops);
    QStringList keys;
    for (const TFollowedShop &f : shops)
        keys << f.key;
    const auto placed = Placements(dm, keys);
    for (TFollowedShop &f : shops)
        f.keywords = placed.value(f.key);
    return shops;
}

QList<TShopHistoryLine> History(TDataManager &dm, const QString &key)
{
    QList<TShopHistoryLine> lines;
    if (key.isEmpty() || !HaveTables(dm))
        return lines;
    const TMatches m = Match(dm, {key});
    const auto runs = HealthyRuns(dm, m.byKeyword.keys());
    for (auto kw = m.byKeyword.cbegin(); kw != m.byKeyword.cend(); ++kw) {
        const QList<TRun> healthy = runs.value(kw.key());
        QList<qint64> runIds;
        for (const TRun &r : healthy)
            runIds << r.ID;
        // value() returns a copy, and binding its member to a const reference keeps the whole copy
        // alive until the end of this pass.
        const QList<qint64> &ids = kw.value().value(key).ids;
        const auto obs = Observations(dm, runIds, ids);
        TShopHistoryLine line;
        line.tid = kw.key();
        line.keyword = m.keywords.value(kw.key());
        // A run that did not see the shop adds no point, so gaps show in the run numbers and not
        // as zeros.
        for (const TRun &r : healthy)
            if (const TObs *o = Best(obs, r.ID, ids))
                line.points << TShopHistoryPoint{r.RunNo, r.Started(), o->position, o->totalsold};
        if (!line.points.isEmpty())
            lines << line;
    }
    std::sort(lines.begin(), lines.end(), [](const TShopHistoryLine &a, const TShopHistoryLine &b) {
        return a.keyword < b.keyword;
    });
    return lines;
}

} // namespace TFollowStore
