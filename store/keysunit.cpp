/*
 * Keeps the keywords of tbl_keys as objects in SLKeys and reads and writes their shop records in
 * tbl_infos. A record goes through the shared field table in both directions, so insert, update
 * and read agree on columns without naming them here. Writes go to the database first, and the
 * count held in memory follows once the commit has gone through, so an error leaves that count as
 * it was. The static methods taking a database run inside a transaction their caller holds, while
 * AddKeyItem, ClearKeyList and ClearAndDelete open their own.
 */
#include "keysunit.h"

#include "schema.h"

#include "datamanager.h"
#include "global.h"
#include "recordtext.h"
#include "runstore.h"


#include <array>

using namespace Qt::StringLiterals;

namespace {

// One page of the list: an offset bound to "?", then PageRows records.
const QString kPageLimit = u" limit ?,"_s + QString::number(PageRows);

// Text that is not a whole number, the empty text included, counts as no; a number is left to
// StoredYes.
bool FlagOf(const QString &text)
{
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    return ok && StoredYes(n);
}

// The record's columns and values as its field table lists them, integers bound as integers.
void RecordValues(const TTbInfo &obj, QStringList &columns, QVariantList &values)
{
    // Columns and values grow in step: the insert pairs them by position, so a new kind must add
    // as many of one as of the other.
    for (const TRecordField &f : RecordFields) {
        columns << QString::fromLatin1(f.Column);
        switch (f.Kind) {
        case TFieldKind::Text:
            values << obj.*f.Text;
            break;
        case TFieldKind::Integer:
            values << obj.*f.Int;
            break;
        case TFieldKind::YesNo:
            values << (obj.*f.Flag ? 1 : 0);
            break;
        case TFieldKind::Score:
            values << obj.*f.Text;
            columns << QString::fromLatin1(f.Column2);
            values << obj.*f.Text2;
            break;
        }
    }
}

} // namespace

TKeysUnit::TKeysUnit(std::shared_ptr<TDataManager> db) : m_db(std::move(db))
{
    try {
        LoadKeys();
    } catch (...) {
        ClearKeys(); // no destructor runs for a constructor that throws
        throw;
    }
}

TKeysUnit::~TKeysUnit()
{
    ClearKeys();
}

void TKeysUnit::ClearKeys()
{
    FreeListObjects(SLKeys);
}

// Replaces the whole list with new objects. The old ones go before the query runs, so a pointer
// taken from SLKeys earlier does not survive a reload.
void TKeysUnit::LoadKeys()
{
    ClearKeys();
    const auto t = m_db->Query(u"select * from tbl_keys order by id"_s);
    if (t->Eof())
        return;
    // Positions are looked up by name once, before the loop, because "select *" promises no
    // particular column order.
    const int cID = t->FieldIndex(u"ID"_s), cName = t->FieldIndex(u"KeyName"_s),
              cCount = t->FieldIndex(u"datacount"_s), cPage = t->FieldIndex(u"SearchPage"_s),
              cHzc = t->FieldIndex(u"BHzc"_s);
    for (; !t->Eof(); t->Next()) {
        auto *k = new TKeyInfo;
        k->ID = qint32(t->FieldAsInteger(cID));
        k->KeyName = t->FieldAsString(cName);
        k->datacount = qint32(t->FieldAsInteger(cCount));
        k->SearchPage = qint32(t->FieldAsInteger(cPage));
        k->bHzc = qint32(t->FieldAsInteger(cHzc));
        SLKeys.append(k);
    }
}

// Of several entries with the same name the first in the list wins, which is the one with the
// lowest ID. With bdel the row in tbl_keys stays; DelKeys or ClearAndDelete removes that.
TKeyInfo *TKeysUnit::GetKey(const QString &Keys, bool bdel)
{
    for (qsizetype i = 0; i < SLKeys.size(); ++i) {
        TKeyInfo *k = SLKeys.at(i);
        if (k->KeyName.compare(Keys, Qt::CaseInsensitive) == 0) {
            if (bdel)
                SLKeys.removeAt(i);
            return k;
        }
    }
    return nullptr;
}

qint8 TKeysUnit::AddKey(const QString &keys, bool bHzc)
{
    TDataManager &db = *m_db;
    // The hold spans the look-up and the insert, so the two belong together.
    const auto held = db.Hold();
    if (db.Query(u"select ID from tbl_keys where KeyName=? order by id"_s, {keys})->Count() > 0)
        return -1;
    auto k = std::make_unique<TKeyInfo>();
    db.Transaction([&] {
        db.Exec(u"insert into tbl_keys (KeyName, datacount, SearchPage, bHzc) values (?, 0, 1, ?)"_s,
                {keys, bHzc ? 1 : 0});
        // Read straight after the insert, before another insert on this connection can change it.
        k->ID = qint32(db.LastInsertId());
    });
    k->KeyName = keys;
    k->bHzc = bHzc ? 1 : 0;
    // The entry joins the list after the commit. Until then the unique_ptr owns it, so a failed
    // insert frees it and leaves SLKeys unchanged.
    SLKeys.append(k.release());
    return 1;
}

// Changes the row only: the entry in SLKeys keeps its bHzc until the next LoadKeys.
void TKeysUnit::SetKeyHzc(const QString &keys, bool bHzc)
{
    m_db->Exec(u"update tbl_keys set bHzc = ? where KeyName = ?"_s, {bHzc ? 1 : 0, keys});
}

void TKeysUnit::SearchPage(qint32 ID, qint32 page)
{
    m_db->Exec(u"update tbl_keys set SearchPage = ? where ID = ?"_s, {page, ID});
}

bool TKeysUnit::HasKeyItem(qint32 TID, const QString &title)
{
    return m_db->Query(u"select ID from tbl_infos where TID=? and title=? limit 1"_s, {TID, title})
               ->Count() > 0;
}

// A shop already stored returns its lowest ID with neither badd nor the counter touched, so a
// caller that wants to know whether this call inserted must set badd to false first.
qint64 TKeysUnit::StoreRecordIn(TDataManager &db, TTbInfo &obj)
{
    if (const auto stored = db.Query(u"select ID from tbl_infos where TID=? and title=? order by "
                                     "ID limit 1"_s,
                                     {obj.TID, obj.title});
        !stored->Eof())
        return stored->FieldAsInteger(0);
    // Built once, since the text depends on the field table and not on the record; an empty record
    // serves to collect the columns. The first mark is for TID and one follows per value: three
    // values would give "?,?,?,?".
    static const QString insert = [] {
        QStringList columns{u"TID"_s};
        QVariantList values;
        RecordValues(TTbInfo(), columns, values);
        return u"insert into tbl_infos (%1) values (?%2)"_s.arg(
            columns.join(u','), u",?"_s.repeated(values.size()));
    }();
    QStringList columns;
    // TID comes first to match the first column of the insert text. The columns gathered here
    // again are not needed, only the values.
    QVariantList values{obj.TID};
    RecordValues(obj, columns, values);
    db.Exec(insert, values);
    const qint64 id = db.LastInsertId();
    // Raised in the same transaction as the insert, so a rollback takes back both.
    db.Exec(u"update tbl_keys set datacount = datacount + 1 where ID = ?"_s, {obj.TID});
    obj.badd = true;
    return id;
}

qint64 TKeysUnit::AddKeyItem(TTbInfo &obj)
{
    // The record and its keyword's counter go in one commit: one disk sync instead of two
    // on the main thread, and never a record without its count. Only a committed record
    // counts as added.
    qint64 id = 0;
    bool added = false;
    const auto held = m_db->Hold();
    // A shop stored already costs one look-up, not a write transaction.
    if (const qint64 stored = m_db->Scalar(u"select ID from tbl_infos where TID=? and title=? "
                                           "order by ID limit 1"_s,
                                           {obj.TID, obj.title}))
        return stored;
    m_db->Transaction([&] {
        // Works on a copy, so obj.badd is not set when the commit fails. The copy's flag is
        // cleared because StoreRecordIn sets it but never resets it.
        TTbInfo tb = obj;
        tb.badd = false;
        id = StoreRecordIn(*m_db, tb);
        added = tb.badd;
    });
    if (added) {
        obj.badd = true;
        RecordCommitted(obj.TID);
    }
    return id;
}

void TKeysUnit::UpdateRecordIn(TDataManager &db, qint64 id, const TTbInfo &obj)
{
    // All but the title and the counts. An empty text or a 0 from the page keeps what is
    // stored: a page whose format changed must not blank the figures every export shows.
    QStringList sets;
    QVariantList params;
    const auto text = [&](const char *column, const QString &value) {
        // An empty text becomes null and coalesce falls back to the column itself: with "98.5%"
        // stored, '' keeps "98.5%" and "97%" replaces it. Both %1 take the column name.
        sets << u"%1 = coalesce(nullif(?, ''), %1)"_s.arg(QLatin1StringView(column));
        params << value;
    };
    // Starts at 1 to pass over the title and stops before the first review count.
    for (int i = 1; i < FirstReviewCountField; ++i) {
        const TRecordField &f = RecordFields[size_t(i)];
        switch (f.Kind) {
        case TFieldKind::Text:
            text(f.Column, obj.*f.Text);
            break;
        case TFieldKind::Integer:
            sets << u"%1 = coalesce(nullif(?, 0), %1)"_s.arg(QLatin1StringView(f.Column));
            params << obj.*f.Int;
            break;
        case TFieldKind::YesNo:
            // A flag has no value that means "not given", so a no from the page does replace a
            // stored yes.
            sets << u"%1 = ?"_s.arg(QLatin1StringView(f.Column));
            params << (obj.*f.Flag ? 1 : 0);
            break;
        case TFieldKind::Score:
            text(f.Column, obj.*f.Text);
            text(f.Column2, obj.*f.Text2);
            break;
        }
    }
    // The ID is bound last because its mark stands last in the statement, after those of the set
    // list.
    params << id;
    db.Exec(u"update tbl_infos set "_s + sets.join(u", "_s) + u" where ID = ?"_s, params);
}

void TKeysUnit::UpdateKeyItem(qint64 id, const TTbInfo &obj)
{
    UpdateRecordIn(*m_db, id, obj);
}

// Must run inside the caller's transaction, as it changes several tables. The keyword's own row
// stays, reset to page 1 and count 0.
void TKeysUnit::ClearIn(TDataManager &db, qint32 TID)
{
    // Deletes by what the runs and observations read: only where they read whole (the
    // writer's open checked the rest).
    Schema::CheckSound(db, true);
    TRunStore::DeleteRuns(db, TID);
    db.Exec(u"delete from tbl_infos where TID = ?"_s, {TID});
    db.Exec(u"update tbl_keys set SearchPage = 1, datacount = 0 where ID = ?"_s, {TID});
}

void TKeysUnit::ClearKeyList(qint32 TID)
{
    // Records, runs, counter and resume page change together or not at all.
    m_db->Transaction([&] { ClearIn(*m_db, TID); });
    // Reached only after the commit; if the transaction throws, the count in memory stays.
    SetCount(TID, 0);
}

// The entry in SLKeys is not touched; GetKey with bdel takes it out.
void TKeysUnit::DelKeys(const QString &keys)
{
    m_db->Exec(u"delete from tbl_keys where KeyName = ?"_s, {keys});
}

void TKeysUnit::ClearAndDelete(qint32 TID, const QString &keys)
{
    m_db->Transaction([&] {
        ClearIn(*m_db, TID);
        // DelKeys writes through the same m_db, so its delete is part of this transaction.
        DelKeys(keys);
    });
    SetCount(TID, 0);
}

TTbInfoList TKeysUnit::LoadKeyList(qint32 TID, const TListQuery &q, int ipage, int &sumcount)
{
    sumcount = 0;
    TDataManager &db = *m_db;
    const TListSql sql = ListSql(db, TID, q);
    // Pages count from 1: with 50 rows a page, page 3 skips 100 records. A page of 0 or less is
    // read as page 1.
    const qint64 offset = qint64(PageRows) * (qMax(ipage, 1) - 1);
    const QString order = u" order by "_s + sql.orderBy;
    // countSql has its run IDs in its text and so takes no values, whereas the plain count needs
    // those of the condition.
    const auto count = [&] {
        return sql.countSql.isEmpty()
                   ? int(db.Scalar(u"select count(*) from tbl_infos where "_s + sql.where,
                                   sql.params))
                   : int(db.Scalar(sql.countSql));
    };
    // The count and the page see one state of the file.
    const auto held = db.Hold();
    std::unique_ptr<TSQLiteTable> t;
    if (!q.Filtered() && sql.idsSql.isEmpty()) {
        sumcount = count();
        // With currentOnly the number covers just the current shops, so it must not replace the
        // keyword's full count.
        if (!q.currentOnly)
            SetCount(TID, sumcount);
        // The offset goes after the condition's values, since its mark is the last one; the order
        // text holds none.
        t = db.Query(u"select * from tbl_infos where "_s + sql.where + order + kPageLimit,
                     QVariantList(sql.params) << offset);
    } else {
        // A filter reads every record of the keyword once: one pass (on the filter's
        // covering index) gives the page's IDs and the number kept, then the page's
        // records are read by ID in the same order. A sort by a change takes the IDs
        // from the runs where it can.
        const auto ids =
            sql.idsSql.isEmpty()
                ? db.Query(u"select ID, count(*) over () from tbl_infos where "_s + sql.where +
                               order + kPageLimit,
                           QVariantList(sql.params) << offset)
                : db.Query(sql.idsSql + kPageLimit, {offset});
        // The windowed count comes as a column of the rows, so a page without rows has to count
        // separately for the caller to get the total.
        if (ids->Eof()) { // past the last page
            sumcount = count();
            return {};
        }
        // idsSql selects a single column, the ID, so the total then comes from a statement of its
        // own.
        sumcount = sql.idsSql.isEmpty() ? int(ids->FieldAsInteger(1)) : count();
        QStringList marks;
        QVariantList params;
        for (; !ids->Eof(); ids->Next()) {
            marks << u"?"_s;
            params << ids->FieldAsInteger(0);
        }
        // The order is given again because "ID in (...)" does not return records in the order of
        // its list.
        t = db.Query(u"select * from tbl_infos where ID in ("_s + marks.join(u',') + u')' + order,
                     params);
    }
    return ReadRecords(*t, TID);
}

int TKeysUnit::RecordCount(qint32 TID)
{
    const int n = int(m_db->Scalar(u"select count(*) from tbl_infos where TID = ?"_s, {TID}));
    SetCount(TID, n);
    return n;
}

QHash<qint32, qint64> TKeysUnit::RecordCounts()
{
    QHash<qint32, qint64> counts;
    for (auto t = m_db->Query(u"select TID, count(*) from tbl_infos group by TID"_s); !t->Eof();
         t->Next())
        counts.insert(qint32(t->FieldAsInteger(0)), t->FieldAsInteger(1));
    // A keyword missing from the result has no records, and value() gives 0 for it, so a stale
    // count is reset too.
    for (TKeyInfo *k : std::as_const(SLKeys))
        k->datacount = qint32(counts.value(k->ID));
    return counts;
}

TKeyInfo *TKeysUnit::KeyOf(qint32 TID) const
{
    for (TKeyInfo *k : SLKeys)
        if (k->ID == TID)
            return k;
    return nullptr;
}

int TKeysUnit::Count(qint32 TID) const
{
    const TKeyInfo *k = KeyOf(TID);
    return k ? k->datacount : 0;
}

// A keyword not in SLKeys is passed over.
void TKeysUnit::SetCount(qint32 TID, qint64 count)
{
    if (TKeyInfo *k = KeyOf(TID))
        k->datacount = qint32(count);
}

// Raises the count in memory alone; for records from AddKeyItem, StoreRecordIn has already raised
// the one in the row.
void TKeysUnit::RecordCommitted(qint32 TID)
{
    if (TKeyInfo *k = KeyOf(TID))
        ++k->datacount;
}

TTbInfoList TKeysUnit::ReadRecords(TSQLiteTable &t, qint32 TID)
{
    TTbInfoList list;
    if (t.Eof())
        return list;
    const auto col = [&t](const char *name) { return t.FieldIndex(QString::fromLatin1(name)); };
    std::array<std::pair<int, int>, RecordFieldCount> columns;
    for (int i = 0; i < RecordFieldCount; ++i) {
        const TRecordField &f = RecordFields[size_t(i)];
        // Positions are resolved once per result rather than once per record; -1 marks a field
        // without a second column, which the Score case alone reads.
        columns[size_t(i)] = {col(f.Column), f.Column2 ? col(f.Column2) : -1};
    }
    for (; !t.Eof(); t.Next()) {
        // Owned from the start, so a read that throws half-way frees the record.
        auto r = std::make_unique<TTbInfo>();
        r->TID = TID;
        for (int i = 0; i < RecordFieldCount; ++i) {
            const TRecordField &f = RecordFields[size_t(i)];
            const auto [c, c2] = columns[size_t(i)];
            switch (f.Kind) {
            case TFieldKind::Text:
                r.get()->*f.Text = t.FieldAsString(c);
                break;
            case TFieldKind::Integer:
                r.get()->*f.Int = qint32(t.FieldAsInteger(c));
                break;
            case TFieldKind::YesNo:
                r.get()->*f.Flag = FlagOf(t.FieldAsString(c));
                break;
            case TFieldKind::Score:
                r.get()->*f.Text = t.FieldAsString(c);
                r.get()->*f.Text2 = t.FieldAsString(c2);
                break;
            }
        }
        list.push_back(std::move(r));
    }
    return list;
}

QString TKeysUnit::YesNoText(qint64 n)
{
    // The leading :: picks the free function; without it the name would find this member, which
    // would call itself without end.
    return ::YesNoText(StoredYes(n));
}
