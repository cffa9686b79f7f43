#include "alertstore.h"

#include "datamanager.h"
#include "followstore.h"
#include "runstore.h"

#include <QHash>
#include <QSet>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

bool Healthy(const TRunInfo &r)
{
    return r.Complete && r.Health != TRunHealth::Suspect;
}

// "98.50%" as 98.5; none for a text that holds no number.
std::optional<double> Percent(QString s)
{
    s = s.trimmed();
    if (s.endsWith(u'%'))
        s.chop(1);
    bool ok = false;
    const double v = s.trimmed().toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

bool IsNumberRule(const QString &rule)
{
    return rule == u"top_entry"_s || rule == u"place"_s || rule == u"sales"_s;
}

QVariant ValueOf(const QString &rule, const TSQLiteTable &t, int col)
{
    if (t.FieldIsNull(col))
        return QVariant();
    const QString s = t.FieldAsString(col);
    return IsNumberRule(rule) ? QVariant(s.toLongLong()) : QVariant(s);
}

struct TSeen
{
    qint32 position = 0;
    qint32 totalsold = 0;
    QString goodrate, rank, title;
};

// The webhook's last failure, beside the thresholds (whose reader skips it).
const QString kFailureName = u"webhook_failure"_s;

bool OutboxReady(TDataManager &dm)
{
    return dm.Scalar(u"select count(*) from sqlite_master where type = 'table' and name in "
                     "('tbl_alerts', 'tbl_alertsettings', 'tbl_alertoutbox')"_s) == 3;
}

TAlert Read(const TSQLiteTable &t)
{
    TAlert a;
    a.id = t.FieldAsInteger(0);
    a.time = QDateTime::fromString(t.FieldAsString(1), Qt::ISODate);
    a.tid = qint32(t.FieldAsInteger(2));
    a.runNo = qint32(t.FieldAsInteger(3));
    a.keyword = t.FieldAsString(4);
    a.shop = t.FieldAsString(5);
    a.address = t.FieldAsString(6);
    a.rule = t.FieldAsString(7);
    a.before = ValueOf(a.rule, t, 8);
    a.after = ValueOf(a.rule, t, 9);
    a.read = t.FieldAsInteger(10) != 0;
    return a;
}

bool TableReady(TDataManager &dm)
{
    const auto t = dm.Query(u"select count(*) from sqlite_master where type = 'table' and name "
                            "in ('tbl_alerts', 'tbl_alertsettings')"_s);
    return !t->Eof() && t->FieldAsInteger(0) == 2;
}

} // namespace

namespace TAlertStore {

TAlertThresholds Thresholds(TDataManager &dm)
{
    TAlertThresholds t;
    if (!TableReady(dm))
        return t;
    for (auto r = dm.Query(u"select Name, Value from tbl_alertsettings"_s); !r->Eof(); r->Next()) {
        const QString name = r->FieldAsString(0);
        bool ok = false;
        const double v = r->FieldAsString(1).toDouble(&ok);
        if (!ok || v < 0)
            continue;
        if (name == u"top"_s)
            t.top = qint32(v);
        else if (name == u"place"_s)
            t.place = qint32(v);
        else if (name == u"sales"_s)
            t.sales = v;
        else if (name == u"goodrate"_s)
            t.goodrate = v;
    }
    return t;
}

void SetThresholds(TDataManager &dm, const TAlertThresholds &t)
{
    dm.Transaction([&] {
        const auto set = [&](const QString &name, const QString &value) {
            dm.Exec(u"insert or replace into tbl_alertsettings (Name, Value) values (?, ?)"_s,
                    {name, value});
        };
        set(u"top"_s, QString::number(t.top));
        set(u"place"_s, QString::number(t.place));
        set(u"sales"_s, QString::number(t.sales));
        set(u"goodrate"_s, QString::number(t.goodrate));
    });
}

QList<TAlert> RunEnded(TDataManager &dm, qint64 runId, const QDateTime &now, bool queue)
{
    QList<TAlert> alerts;
    if (!TableReady(dm) || !TFollowStore::HaveTables(dm))
        return alerts;
    const auto row = dm.Query(u"select r.TID, r.RunNo, k.KeyName from tbl_runs r join tbl_keys k "
                              "on k.ID = r.TID where r.ID = ?"_s,
                              {runId});
    if (row->Eof())
        return alerts;
    const qint32 tid = qint32(row->FieldAsInteger(0));
    const qint32 runNo = qint32(row->FieldAsInteger(1));
    const QString keyword = row->FieldAsString(2);
    TFollowStore::SyncKeys(dm, tid);

    const QList<TRunInfo> runs = TRunStore::Runs(dm, tid);
    const TRunInfo *newer = nullptr, *older = nullptr;
    QList<qint64> earlier; // healthy complete runs before the older one
    for (const TRunInfo &r : runs) {
        if (r.RunNo == runNo)
            newer = &r;
        else if (r.RunNo < runNo && Healthy(r)) {
            if (older)
                earlier << older->ID;
            older = &r;
        }
    }
    if (!newer || !Healthy(*newer) || !older)
        return alerts;
    if (!dm.Query(u"select 1 from tbl_alerts where RunID = ? limit 1"_s, {runId})->Eof())
        return alerts; // raised already
    const TAlertThresholds th = Thresholds(dm);

    const auto add = [&](const QString &shop, const QString &address, const QString &rule,
                         const QVariant &before, const QVariant &after) {
        TAlert a;
        a.time = now;
        a.tid = tid;
        a.runNo = runNo;
        a.keyword = keyword;
        a.shop = shop;
        a.address = address;
        a.rule = rule;
        a.before = before;
        a.after = after;
        alerts << a;
    };

    dm.ForEachRow(u"select n.position, o.position, i.title, i.shopUrl from tbl_observations n "
                  "join tbl_infos i on i.ID = n.InfoID left join tbl_observations o on o.RunID = "
                  "? and o.InfoID = n.InfoID where n.RunID = ? and n.position <= ? and "
                  "(o.position is null or o.position > ?) order by n.position"_s,
                  {older->ID, newer->ID, th.top, th.top}, [&](sqlite3_stmt *st) {
                      const QVariant before = sqlite3_column_type(st, 1) == SQLITE_NULL
                                                  ? QVariant()
                                                  : QVariant(sqlite3_column_int64(st, 1));
                      add(ColumnText(st, 2), ColumnText(st, 3), u"top_entry"_s, before,
                          QVariant(sqlite3_column_int64(st, 0)));
                      return true;
                  });

    // Followed shops: each one's records in this keyword, best placed per run.
    QHash<QString, QString> followed; // key -> address
    QStringList keys;
    for (auto t = dm.Query(u"select ShopKey, Address from tbl_followed"_s); !t->Eof(); t->Next()) {
        followed.insert(t->FieldAsString(0), t->FieldAsString(1));
        keys << t->FieldAsString(0);
    }
    QHash<QString, QList<qint64>> records;
    QHash<qint64, QString> keyOf;
    for (qsizetype at = 0; at < keys.size(); at += 500) {
        QVariantList params{tid};
        const QStringList part = keys.mid(at, 500);
        for (const QString &k : part)
            params << k;
        dm.ForEachRow(u"select ShopKey, InfoID from tbl_shopkeys where TID = ? and ShopKey in "
                      "(%1)"_s.arg(Placeholders(int(part.size()))),
                      params, [&](sqlite3_stmt *st) {
                          const QString k = ColumnText(st, 0);
                          records[k] << sqlite3_column_int64(st, 1);
                          keyOf.insert(sqlite3_column_int64(st, 1), k);
                          return true;
                      });
    }
    if (!records.isEmpty()) {
        QHash<qint64, QHash<QString, TSeen>> seen; // run ID -> key -> best placed record
        QSet<QString> seenEarlier;
        QVariantList ids;
        for (auto it = keyOf.cbegin(); it != keyOf.cend(); ++it)
            ids << it.key();
        for (qsizetype at = 0; at < ids.size(); at += 500) {
            const QVariantList part = ids.mid(at, 500);
            QVariantList params{newer->ID, older->ID};
            params << part;
            dm.ForEachRow(u"select o.RunID, o.InfoID, o.position, o.totalsold, o.goodratePercent, "
                          "o.shopRank, i.title from tbl_observations o join tbl_infos i on i.ID "
                          "= o.InfoID where o.RunID in (?, ?) and o.InfoID in (%1)"_s.arg(
                              Placeholders(int(part.size()))),
                          params, [&](sqlite3_stmt *st) {
                              const QString k = keyOf.value(sqlite3_column_int64(st, 1));
                              TSeen s{sqlite3_column_int(st, 2), sqlite3_column_int(st, 3),
                                      ColumnText(st, 4), ColumnText(st, 5), ColumnText(st, 6)};
                              auto &run = seen[sqlite3_column_int64(st, 0)];
                              const auto had = run.constFind(k);
                              if (had == run.cend() || s.position < had->position)
                                  run.insert(k, s);
                              return true;
                          });
            if (earlier.isEmpty())
                continue;
            QVariantList eparams;
            for (qint64 r : earlier)
                eparams << r;
            eparams << part;
            dm.ForEachRow(
                u"select distinct InfoID from tbl_observations where RunID in (%1) and "
                "InfoID in (%2)"_s.arg(Placeholders(int(earlier.size())), Placeholders(int(part.size()))),
                eparams, [&](sqlite3_stmt *st) {
                    seenEarlier.insert(keyOf.value(sqlite3_column_int64(st, 0)));
                    return true;
                });
        }
        QStringList present = records.keys();
        present.sort();
        const QHash<QString, TSeen> runNew = seen.value(newer->ID);
        const QHash<QString, TSeen> runOld = seen.value(older->ID);
        for (const QString &k : present) {
            const QString address = followed.value(k);
            const auto n = runNew.constFind(k);
            const auto o = runOld.constFind(k);
            const bool inNew = n != runNew.cend();
            const bool inOld = o != runOld.cend();
            if (inNew && inOld) {
                if (std::abs(n->position - o->position) >= th.place)
                    add(n->title, address, u"place"_s, o->position, n->position);
                if (o->totalsold > 0 && std::abs(double(n->totalsold) - o->totalsold) * 100.0 >=
                                            th.sales * o->totalsold - 1e-9)
                    add(n->title, address, u"sales"_s, o->totalsold, n->totalsold);
                const auto gNew = Percent(n->goodrate), gOld = Percent(o->goodrate);
                if (gNew && gOld && *gOld - *gNew >= th.goodrate - 1e-9)
                    add(n->title, address, u"goodrate"_s, o->goodrate, n->goodrate);
                if (n->rank != o->rank)
                    add(n->title, address, u"rank"_s, o->rank, n->rank);
            } else if (inOld) {
                add(o->title, address, u"gone"_s, QVariant(), QVariant());
            } else if (inNew && seenEarlier.contains(k)) {
                add(n->title, address, u"back"_s, QVariant(), QVariant());
            }
        }
    }

    if (alerts.isEmpty())
        return alerts;
    const bool outbox = queue && OutboxReady(dm);
    const QString time = TRunStore::TimeText(now);
    dm.Transaction([&] {
        for (TAlert &a : alerts) {
            const auto text = [](const QVariant &v) {
                return v.isValid() ? QVariant(v.toString()) : QVariant();
            };
            dm.Exec(u"insert into tbl_alerts (RunID, TID, RunNo, Time, At, Keyword, Shop, Address, "
                    "Rule, Before, After) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s,
                    {runId, tid, runNo, time, now.toMSecsSinceEpoch(), a.keyword, a.shop, a.address,
                     a.rule, text(a.before), text(a.after)});
            a.id = dm.LastInsertId();
            if (queue && outbox)
                dm.Exec(u"insert or ignore into tbl_alertoutbox (AlertID) values (?)"_s, {a.id});
        }
    });
    return alerts;
}

QList<TAlert> Outbox(TDataManager &dm)
{
    QList<TAlert> out;
    if (!OutboxReady(dm))
        return out;
    const auto t = dm.Query(u"select a.ID, a.Time, a.TID, a.RunNo, a.Keyword, a.Shop, a.Address, "
                            "a.Rule, a.Before, a.After, a.IsRead from tbl_alertoutbox o join "
                            "tbl_alerts a on a.ID = o.AlertID order by a.ID"_s);
    for (; !t->Eof(); t->Next())
        out << Read(*t);
    return out;
}

qint32 OutboxCount(TDataManager &dm)
{
    if (!OutboxReady(dm))
        return 0;
    return qint32(dm.Scalar(u"select count(*) from tbl_alertoutbox o join tbl_alerts a on a.ID "
                            "= o.AlertID"_s));
}

void Queue(TDataManager &dm, const QList<qint64> &ids)
{
    if (ids.isEmpty() || !OutboxReady(dm))
        return;
    dm.Transaction([&] {
        for (qint64 id : ids)
            dm.Exec(u"insert or ignore into tbl_alertoutbox (AlertID) select ID from tbl_alerts "
                    "where ID = ?"_s,
                    {id});
    });
}

void Delivered(TDataManager &dm, const QList<qint64> &ids)
{
    if (!OutboxReady(dm))
        return;
    dm.Transaction([&] {
        for (qint64 id : ids)
            dm.Exec(u"delete from tbl_alertoutbox where AlertID = ?"_s, {id});
        dm.Exec(u"delete from tbl_alertsettings where Name = ?"_s, {kFailureName});
    });
}

QString DeliveryFailure(TDataManager &dm)
{
    if (!TableReady(dm))
        return QString();
    const auto t =
        dm.Query(u"select Value from tbl_alertsettings where Name = ?"_s, {kFailureName});
    return t->Eof() ? QString() : t->FieldAsString(0);
}

void SetDeliveryFailure(TDataManager &dm, const QString &why)
{
    if (!TableReady(dm))
        return;
    dm.Exec(u"insert or replace into tbl_alertsettings (Name, Value) values (?, ?)"_s,
            {kFailureName, why});
}

QList<TAlert> Alerts(TDataManager &dm, const QDateTime &since, bool unreadOnly)
{
    QList<TAlert> out;
    if (!TableReady(dm))
        return out;
    QString where = u"1"_s;
    QVariantList params;
    if (since.isValid()) {
        where += u" and At >= ?"_s;
        params << since.toMSecsSinceEpoch();
    }
    if (unreadOnly)
        where += u" and IsRead = 0"_s;
    const auto t = dm.Query(u"select ID, Time, TID, RunNo, Keyword, Shop, Address, Rule, Before, "
                            "After, IsRead from tbl_alerts where "_s +
                                where + u" order by ID desc"_s,
                            params);
    for (; !t->Eof(); t->Next())
        out << Read(*t);
    return out;
}

qint32 UnreadCount(TDataManager &dm)
{
    if (!TableReady(dm))
        return 0;
    const auto t = dm.Query(u"select count(*) from tbl_alerts where IsRead = 0"_s);
    return t->Eof() ? 0 : qint32(t->FieldAsInteger(0));
}

void MarkRead(TDataManager &dm, const QList<qint64> &ids)
{
    if (ids.isEmpty()) {
        dm.Exec(u"update tbl_alerts set IsRead = 1 where IsRead = 0"_s);
        return;
    }
    dm.Transaction([&] {
        for (qint64 id : ids)
            dm.Exec(u"update tbl_alerts set IsRead = 1 where ID = ?"_s, {id});
    });
}

} // namespace TAlertStore
