#include "schema.h"

#include "datamanager.h"
#include "followstore.h"
#include "runstoredetail.h"
#include "shoprecord.h"

using namespace Qt::StringLiterals;

namespace {

// A field's column by its member in TTbInfo (a score's first column).
template <typename T> QString Column(T TTbInfo::*member)
{
    for (const TRecordField &f : RecordFields) {
        if constexpr (std::is_same_v<T, QString>) {
            if (f.Text == member)
                return QString::fromLatin1(f.Column);
        } else if constexpr (std::is_same_v<T, qint32>) {
            if (f.Int == member)
                return QString::fromLatin1(f.Column);
        } else {
            if (f.Flag == member)
                return QString::fromLatin1(f.Column);
        }
    }
    Q_UNREACHABLE();
    return QString();
}

template <typename T> int FieldOf(T TTbInfo::*member)
{
    for (int i = 0; i < RecordFieldCount; ++i) {
        const TRecordField &f = RecordFields[size_t(i)];
        if constexpr (std::is_same_v<T, QString>) {
            if (f.Text == member)
                return i;
        } else {
            if (f.Int == member)
                return i;
        }
    }
    Q_UNREACHABLE();
    return -1;
}

// Declared types in capitals: the reader takes a column's kind from them, compared
// case-sensitively. The texts are what older builds wrote, so a file stays as they know it.
const QString kCreateKeys = u"CREATE TABLE tbl_keys (ID INTEGER PRIMARY KEY, KeyName TEXT, "
                            "datacount INTEGER, SearchPage INTEGER, bHzc INTEGER)"_s;
const QString kCreateRuns =
    u"CREATE TABLE tbl_runs (ID INTEGER PRIMARY KEY, TID INTEGER NOT NULL, RunNo INTEGER NOT "
    "NULL, Started TEXT, Ended TEXT, EndKind TEXT, Pages INTEGER NOT NULL DEFAULT 0, Shops "
    "INTEGER NOT NULL DEFAULT 0, NewShops INTEGER NOT NULL DEFAULT 0, Complete INTEGER NOT NULL "
    "DEFAULT 0, Refresh INTEGER NOT NULL DEFAULT 0, Adopted INTEGER NOT NULL DEFAULT 0, Health "
    "TEXT, Reasons TEXT, MarkedOk INTEGER NOT NULL DEFAULT 0, RatesAsked INTEGER NOT NULL "
    "DEFAULT 0, RatesUnread INTEGER NOT NULL DEFAULT 0)"_s;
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

QString IndexSql(const QString &name, const QStringList &columns)
{
    return u"CREATE INDEX %1 ON tbl_infos (TID, %2)"_s.arg(name, columns.join(u", "_s));
}

struct TObject
{
    QString name;
    QString sql;
};

// Every table and index, in the order a new file gets them.
const QList<TObject> &Objects()
{
    static const QList<TObject> objects = [] {
        const QString title = Column(&TTbInfo::title), sold = Column(&TTbInfo::totalsold),
                      region = Column(&TTbInfo::provcity), tmall = Column(&TTbInfo::isTmall);
        QString observations =
            u"CREATE TABLE tbl_observations (RunID INTEGER NOT NULL, InfoID INTEGER NOT NULL, "
            "position INTEGER"_s;
        for (int i : Schema::ObservedFields()) {
            const TRecordField &f = RecordFields[size_t(i)];
            observations +=
                u", %1 %2"_s.arg(QLatin1StringView(f.Column),
                                 f.Kind == TFieldKind::Integer ? u"INTEGER"_s : u"TEXT"_s);
        }
        // One row per shop per run, found by (run, record): the changes between two runs
        // and a shop's history are look-ups on the key, so no second index is paid for on
        // every write.
        observations += u", PRIMARY KEY (RunID, InfoID)) WITHOUT ROWID"_s;
        return QList<TObject>{
            {u"tbl_keys"_s, kCreateKeys},
            {u"tbl_infos"_s, Schema::RecordTableSql()},
            // A keyword's page walks its records by TID in ID order; (TID) entries are kept
            // in rowid order, so that index serves the page without sorting.
            {u"idx_infos_tid"_s, u"CREATE INDEX idx_infos_tid ON tbl_infos (TID)"_s},
            // The duplicate check of every stored record.
            {u"idx_infos_tid_title"_s, IndexSql(u"idx_infos_tid_title"_s, {title})},
            // The result list's sort by sales and the keyword overview's counts read these
            // alone, not the records: a keyword with 200,000 records is counted in
            // milliseconds.
            {u"idx_infos_tid_sold"_s, IndexSql(u"idx_infos_tid_sold"_s, {sold})},
            {u"idx_infos_tid_region"_s, IndexSql(u"idx_infos_tid_region"_s, {region})},
            {u"idx_infos_tid_tmall"_s, IndexSql(u"idx_infos_tid_tmall"_s, {tmall})},
            {u"idx_infos_tid_rank"_s,
             IndexSql(u"idx_infos_tid_rank"_s, {Column(&TTbInfo::shopRank)})},
            {u"idx_infos_tid_reviews"_s,
             IndexSql(u"idx_infos_tid_reviews"_s, {Schema::ReviewSumExpression()})},
            // The result list's filter reads its columns from here rather than the records.
            {u"idx_infos_tid_filter"_s,
             IndexSql(u"idx_infos_tid_filter"_s, {title, Column(&TTbInfo::nick), region,
                                                  Column(&TTbInfo::mainAuction), tmall, sold})},
            {u"tbl_runs"_s, kCreateRuns},
            {u"idx_runs_tid_run"_s,
             u"CREATE UNIQUE INDEX idx_runs_tid_run ON tbl_runs (TID, RunNo)"_s},
            {u"tbl_observations"_s, observations},
        };
    }();
    return objects;
}

// Tables added after the runs: schedules, followed shops and their identities, alerts and
// their thresholds. Only new tables, made with the one-off changes of a writer's open, so an
// older build still opens the file as it did.
const QList<TObject> &AddedTables()
{
    static const QList<TObject> objects{
        {u"tbl_schedules"_s, u"CREATE TABLE tbl_schedules (TID INTEGER PRIMARY KEY, Rule TEXT NOT "
                             "NULL, SetAt TEXT NOT NULL, LastStart TEXT)"_s},
        {u"tbl_followed"_s, u"CREATE TABLE tbl_followed (ID INTEGER PRIMARY KEY, ShopKey TEXT NOT "
                            "NULL UNIQUE, Title TEXT, Address TEXT, Added TEXT)"_s},
        // Url and Nick are copies of the record's, so that a record whose address changed in
        // a refresh is found and keyed again.
        {u"tbl_shopkeys"_s, u"CREATE TABLE tbl_shopkeys (InfoID INTEGER PRIMARY KEY, TID INTEGER "
                            "NOT NULL, ShopKey TEXT NOT NULL, Url TEXT, Nick TEXT)"_s},
        {u"idx_shopkeys_key"_s, u"CREATE INDEX idx_shopkeys_key ON tbl_shopkeys (ShopKey, TID)"_s},
        {u"tbl_alerts"_s,
         u"CREATE TABLE tbl_alerts (ID INTEGER PRIMARY KEY, RunID INTEGER NOT NULL, TID INTEGER "
         "NOT NULL, RunNo INTEGER NOT NULL, Time TEXT NOT NULL, At INTEGER NOT NULL, Keyword "
         "TEXT, Shop TEXT, Address TEXT, Rule TEXT NOT NULL, Before TEXT, After TEXT, IsRead "
         "INTEGER NOT NULL DEFAULT 0)"_s},
        {u"idx_alerts_run"_s, u"CREATE INDEX idx_alerts_run ON tbl_alerts (RunID)"_s},
        {u"tbl_alertsettings"_s,
         u"CREATE TABLE tbl_alertsettings (Name TEXT PRIMARY KEY, Value TEXT)"_s},
        // The alerts that wait to be posted to the webhook: in with the alerts, out once the
        // robot's answer said the message holding them was taken.
        {u"tbl_alertoutbox"_s, u"CREATE TABLE tbl_alertoutbox (AlertID INTEGER PRIMARY KEY)"_s},
    };
    return objects;
}

// How the records' shop identities keep up with the records: a queue of the records whose
// identity is to be made (again), filled by triggers on every insert and on every change of
// a record's keyword, address or nick, by this build or any other one (a trigger belongs to
// the file), and emptied by TFollowStore::SyncKeys; a deleted record's identity goes with
// it. So an open reads the queue, not every record. The triggers read shopUrl and nick, so
// they are made only on a record table that has them.
const QList<TObject> &KeyTracking()
{
    static const QList<TObject> objects{
        {u"tbl_shopkeys_due"_s, u"CREATE TABLE tbl_shopkeys_due (InfoID INTEGER PRIMARY KEY)"_s},
        {u"trg_infos_key_added"_s,
         u"CREATE TRIGGER trg_infos_key_added AFTER INSERT ON tbl_infos BEGIN INSERT INTO "
         "tbl_shopkeys_due (InfoID) SELECT new.ID WHERE NOT EXISTS (SELECT 1 FROM "
         "tbl_shopkeys_due WHERE InfoID = new.ID); END"_s},
        {u"trg_infos_key_changed"_s,
         u"CREATE TRIGGER trg_infos_key_changed AFTER UPDATE ON tbl_infos WHEN new.TID IS NOT "
         "old.TID OR new.shopUrl IS NOT old.shopUrl OR new.nick IS NOT old.nick BEGIN INSERT "
         "INTO tbl_shopkeys_due (InfoID) SELECT new.ID WHERE NOT EXISTS (SELECT 1 FROM "
         "tbl_shopkeys_due WHERE InfoID = new.ID); END"_s},
        {u"trg_infos_key_gone"_s,
         u"CREATE TRIGGER trg_infos_key_gone AFTER DELETE ON tbl_infos BEGIN DELETE FROM "
         "tbl_shopkeys WHERE InfoID = old.ID; DELETE FROM tbl_shopkeys_due WHERE InfoID = "
         "old.ID; END"_s},
    };
    return objects;
}

QStringList ColumnsOf(const QList<int> &fields)
{
    QStringList c;
    for (int i : fields)
        c << QString::fromLatin1(RecordFields[size_t(i)].Column);
    return c;
}

QStringList Names(TDataManager &db, const QString &sql)
{
    QStringList names;
    for (auto t = db.Query(sql); !t->Eof(); t->Next())
        names << t->FieldAsString(0);
    return names;
}

// A build without runs deletes a keyword's records (clear) or the keyword (delete) and
// leaves its runs: they describe records that are no more.
const QString kLeftRuns =
    u"TID not in (select ID from tbl_keys) or (Shops > 0 and not exists (select 1 from "
    "tbl_infos where tbl_infos.TID = tbl_runs.TID))"_s;

} // namespace

namespace Schema {

// CheckSound's reading: quick_check of the catalogue and each of our tables.
static void CheckPages(TDataManager &db, bool observations);

QString RecordTableSql()
{
    QString sql = u"CREATE TABLE tbl_infos (ID INTEGER PRIMARY KEY, TID INTEGER"_s;
    for (const TRecordField &f : RecordFields) {
        const bool text = f.Kind == TFieldKind::Text || f.Kind == TFieldKind::Score;
        const QString type = text ? u" TEXT"_s : u" INTEGER"_s;
        sql += u", "_s + QLatin1StringView(f.Column) + type;
        if (f.Column2)
            sql += u", "_s + QLatin1StringView(f.Column2) + type;
    }
    return sql + u")"_s;
}

const QList<int> &PageFields()
{
    static const QList<int> fields{FieldOf(&TTbInfo::totalsold),
                                   FieldOf(&TTbInfo::procnt),
                                   FieldOf(&TTbInfo::goodratePercent),
                                   FieldOf(&TTbInfo::shopRank),
                                   FieldOf(&TTbInfo::mas),
                                   FieldOf(&TTbInfo::sas),
                                   FieldOf(&TTbInfo::cas)};
    return fields;
}

const QList<int> &ObservedFields()
{
    static const QList<int> fields = [] {
        QList<int> f = PageFields();
        for (int i = FirstReviewCountField; i < RecordFieldCount; ++i)
            f << i;
        return f;
    }();
    return fields;
}

const QStringList &ObservedColumns()
{
    static const QStringList columns = ColumnsOf(ObservedFields());
    return columns;
}

const QStringList &PageColumns()
{
    static const QStringList columns = ColumnsOf(PageFields());
    return columns;
}

const QStringList &ReviewCountColumns()
{
    static const QStringList columns = [] {
        QStringList c;
        for (int i = FirstReviewCountField; i < RecordFieldCount; ++i)
            c << QString::fromLatin1(RecordFields[size_t(i)].Column);
        return c;
    }();
    return columns;
}

const QString &ReviewSumExpression()
{
    static const QString sum = ReviewCountColumns().join(u'+');
    return sum;
}

void Ensure(TDataManager &db, bool writer)
{
    const QStringList names = Names(db, u"select name from sqlite_master"_s);
    // Another program's database is left as it is: adding our tables to it would change a
    // file the user did not give us to change.
    if (!names.isEmpty() && (!names.contains(u"tbl_keys"_s, Qt::CaseInsensitive) ||
                             !names.contains(u"tbl_infos"_s, Qt::CaseInsensitive)))
        throw TSQLiteError(u"not a Qarvelo database (it has no tbl_keys and tbl_infos tables)"_s,
                           QString(), SQLITE_NOTADB);
    // A reader does without missing indexes and run tables; a delivered database that has
    // everything is not written at all.
    if (!writer && !names.isEmpty())
        return;
    QStringList missing;
    for (const TObject &o : Objects())
        if (!names.contains(o.name, Qt::CaseInsensitive))
            missing << o.sql;
    if (names.contains(u"tbl_runs"_s, Qt::CaseInsensitive)) {
        const QStringList columns = Names(db, u"select name from pragma_table_info('tbl_runs')"_s);
        for (const auto &c : kAddedRunColumns)
            if (!columns.contains(QLatin1StringView(c.name), Qt::CaseInsensitive))
                missing << QString::fromLatin1(c.sql);
    }
    if (missing.isEmpty())
        return;
    // All of it or none: a new file with one table of two would pass for another program's.
    db.Transaction([&] {
        for (const QString &sql : std::as_const(missing)) {
            try {
                db.Exec(sql);
            } catch (const TSQLiteError &e) {
                // An older file whose records lack a column does without that index; a file
                // that cannot be written is an error.
                if (!sql.startsWith(u"CREATE INDEX"_s) || (e.code() & 0xff) != SQLITE_ERROR)
                    throw;
            }
        }
    });
}

void Migrate(TDataManager &db)
{
    const auto held = db.Hold();
    if (!HaveRunTables(db))
        return; // a reader's file from a build without runs: nothing to adopt into
    const QStringList names = Names(db, u"select name from sqlite_master"_s);
    QStringList added;
    for (const TObject &o : AddedTables())
        if (!names.contains(o.name, Qt::CaseInsensitive))
            added << o.sql;
    // A file whose identities were not kept by the triggers (a new table, or one a build
    // without the triggers kept) has every record looked at once, with the triggers made.
    QStringList untracked;
    for (const TObject &o : KeyTracking())
        if (!names.contains(o.name, Qt::CaseInsensitive))
            untracked << o.sql;
    const bool keysTracked = untracked.isEmpty();
    // The record table's columns are read only for a file that still lacks the triggers.
    bool keyAll = false;
    if (!keysTracked) {
        const QStringList columns = Names(db, u"select name from pragma_table_info('tbl_infos')"_s);
        keyAll = columns.contains(u"shopUrl"_s, Qt::CaseInsensitive) &&
                 columns.contains(u"nick"_s, Qt::CaseInsensitive);
    }
    if (keyAll)
        added << untracked;
    // A keyword deleted (here or by a build without schedules) takes its schedule along,
    // before its ID can be given to a new keyword.
    const QString orphanSchedules = u"TID not in (select ID from tbl_keys)"_s;
    const bool schedulesLeft =
        names.contains(u"tbl_schedules"_s, Qt::CaseInsensitive) &&
        db.Scalar(u"select exists (select 1 from tbl_schedules where "_s + orphanSchedules +
                  u')') != 0;
    const bool leftOver =
        db.Scalar(u"select exists (select 1 from tbl_runs where "_s + kLeftRuns + u')') != 0;
    QList<qint32> old;
    for (auto t = db.Query(u"select k.ID from tbl_keys k where exists (select 1 from tbl_infos "
                           "where TID = k.ID) and not exists (select 1 from tbl_runs where TID "
                           "= k.ID)"_s);
         !t->Eof(); t->Next())
        old << qint32(t->FieldAsInteger(0));
    // Runs a build without verdicts ended (or every run, before the column was there).
    const bool unjudged =
        !HaveHealthColumns(db) || db.Scalar(u"select exists (select 1 from tbl_runs where "
                                            "Health is null and EndKind is not null)"_s) != 0;
    // The writer's open checked every table but the observations, which judging reads.
    if (unjudged)
        CheckSound(db, true);
    if (!added.isEmpty() || schedulesLeft || leftOver || !old.isEmpty() || unjudged)
        db.Transaction([&] {
            for (const QString &sql : std::as_const(added))
                db.Exec(sql);
            if (schedulesLeft)
                db.Exec(u"delete from tbl_schedules where "_s + orphanSchedules);
            if (leftOver)
                RunStoreDetail::DeleteRunsOf(db, kLeftRuns, {});
            for (qint32 tid : std::as_const(old))
                Adopt(db, tid);
            RunStoreDetail::JudgeUnjudged(db, u"1"_s, {});
            if (keyAll)
                TFollowStore::SyncAllKeys(db);
        });
    // Records stored or readdressed since the last look (by a run that did not end, or by
    // another build) get their identity; writes nothing when none is due.
    if (keysTracked)
        TFollowStore::SyncKeys(db, 0);
}

bool NeedsAdopting(TDataManager &db, qint32 tid)
{
    return db.Scalar(u"select exists (select 1 from tbl_infos where TID = ?1) and not exists "
                     "(select 1 from tbl_runs where TID = ?1)"_s,
                     {tid}) != 0;
}

void Adopt(TDataManager &db, qint32 tid)
{
    const auto held = db.Hold();
    db.Exec(u"insert into tbl_runs (TID, RunNo, EndKind, Pages, Shops, NewShops, Complete, "
            "Adopted) select k.ID, 1, 'results', max(k.SearchPage - 1, 0), (select count(*) from "
            "tbl_infos where TID = k.ID), (select count(*) from tbl_infos where TID = k.ID), 1, 1 "
            "from tbl_keys k where k.ID = ?"_s,
            {tid});
    const qint64 runId = db.LastInsertId();
    // The observed figures as the records hold them; review counts were read for the
    // keyword's shops other than Tmall ones when it asked for them.
    QStringList values;
    for (int i : ObservedFields()) {
        const QString c = QString::fromLatin1(RecordFields[size_t(i)].Column);
        values << (i >= FirstReviewCountField
                       ? u"case when (select bHzc from tbl_keys where ID = ?2) = 1 and "
                         "i.isTmall = 0 then i.%1 end"_s.arg(c)
                       : u"i."_s + c);
    }
    db.Exec(u"insert into tbl_observations (RunID, InfoID, position, %1) select ?1, i.ID, "
            "row_number() over (order by i.ID), %2 from tbl_infos i where i.TID = ?2"_s.arg(
                ObservedColumns().join(u", "_s), values.join(u", "_s)),
            {runId, tid});
}

void CheckSound(TDataManager &db, bool observations)
{
    try {
        CheckPages(db, observations);
    } catch (const TSQLiteError &e) {
        // A page that cannot even be read for the check is damage too.
        const int primary = e.code() & 0xff;
        if ((primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB) ||
            e.message().startsWith(u"damaged"_s))
            throw;
        throw TSQLiteError(u"damaged (%1)"_s.arg(e.message()), QString(), SQLITE_CORRUPT);
    }
}

bool IsDamage(int code)
{
    return (code & 0xff) == SQLITE_CORRUPT;
}

static void CheckPages(TDataManager &db, bool observations)
{
    const auto held = db.Hold();
    // Ours only, by the names this build gives them; the catalogue itself is read (and so
    // checked for being a database) by the first statement.
    QStringList tables{u"sqlite_master"_s};
    for (const QString &name : Names(db, u"select name from sqlite_master where type = 'table'"_s))
        if (name.startsWith(u"tbl_"_s, Qt::CaseInsensitive) &&
            (observations || name.compare(u"tbl_observations"_s, Qt::CaseInsensitive) != 0))
            tables << name;
    QStringList faults;
    for (const QString &table : std::as_const(tables)) {
        for (auto t = db.Query(u"select * from pragma_quick_check(?)"_s, {table}); !t->Eof();
             t->Next()) {
            const QString line = t->FieldAsString(0);
            if (line != u"ok"_s)
                for (const QString &l : line.split(u'\n', Qt::SkipEmptyParts))
                    if (!l.startsWith(u"***"_s))
                        faults << table + u": "_s + l;
        }
        if (faults.size() >= 3)
            break;
    }
    if (faults.isEmpty())
        return;
    if (faults.size() > 3)
        faults.resize(3);
    throw TSQLiteError(u"damaged (%1)"_s.arg(faults.join(u"; "_s)), QString(), SQLITE_CORRUPT);
}

bool HaveRunTables(TDataManager &db)
{
    return db.Scalar(u"select count(*) from sqlite_master where type = 'table' and name in "
                     "('tbl_runs', 'tbl_observations')"_s) == 2;
}

bool HaveHealthColumns(TDataManager &db)
{
    return db.Scalar(u"select count(*) from pragma_table_info('tbl_runs') where name = "
                     "'RatesUnread'"_s) == 1;
}

} // namespace Schema
