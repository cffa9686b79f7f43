#include "keysunit.h"

#include "datamanager.h"
#include "global.h"
#include "recordtext.h"
#include "runstore.h"

#include <QDir>
#include <QMutexLocker>

#include <array>

using namespace Qt::StringLiterals;

namespace {

// Table and column names are the program's own; they never come from outside.
const QString kKeys = u"tbl_keys"_s;
const QString kInfos = u"tbl_infos"_s;
// One page of the list: an offset bound to "?", then PageRows records.
const QString kPageLimit = u" limit ?,"_s + QString::number(PageRows);

bool FlagOf(const QString &text)
{
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    return ok && StoredYes(n);
}

// Queues the record's fields [from, to) of the field table as the columns to write.
void QueueFields(TDataManager &dm, const TTbInfo &obj, int from, int to)
{
    for (int i = from; i < to; ++i) {
        const TRecordField &f = RecordFields[size_t(i)];
        const QString column = QString::fromLatin1(f.Column);
        switch (f.Kind) {
        case TFieldKind::Text:
            dm.AddField(column, obj.*f.Text);
            break;
        case TFieldKind::Integer:
            dm.AddField(column, obj.*f.Int);
            break;
        case TFieldKind::YesNo:
            dm.AddField(column, obj.*f.Flag);
            break;
        case TFieldKind::Score:
            dm.AddField(column, obj.*f.Text);
            dm.AddField(QString::fromLatin1(f.Column2), obj.*f.Text2);
            break;
        }
    }
}

} // namespace

TKeysUnit::TKeysUnit()
{
    try {
        LoadKeys();
        TRunStore::Prepare();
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

void TKeysUnit::LoadKeys()
{
    ClearKeys();
    std::unique_ptr<TSQLiteTable> t;
    {
        QMutexLocker lock(&StoreLock);
        objDataManager->ReSet();
        objDataManager->SqlCmd = u"select * from tbl_keys order by id"_s;
        t = objDataManager->GetTable();
    }
    if (!t || t->Eof())
        return;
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
    QMutexLocker lock(&StoreLock);
    objDataManager->ReSet();
    objDataManager->SqlCmd = u"select ID from tbl_keys where KeyName=? order by id"_s;
    objDataManager->SqlParams = {keys};
    if (objDataManager->GetTable()->Count() > 0)
        return -1;

    objDataManager->ReSet();
    objDataManager->AddField(u"KeyName"_s, keys);
    objDataManager->AddField(u"datacount"_s, 0);
    objDataManager->AddField(u"SearchPage"_s, 1);
    objDataManager->AddField(u"bHzc"_s, bHzc ? 1 : 0);
    auto k = std::make_unique<TKeyInfo>();
    objDataManager->Transaction([&] {
        objDataManager->InsertTable(kKeys);
        k->ID = objDataManager->GetMaxID(kKeys, u"ID"_s);
    });
    k->KeyName = keys;
    k->bHzc = bHzc ? 1 : 0;
    SLKeys.append(k.release());
    return 1;
}

void TKeysUnit::SetKeyHzc(const QString &keys, bool bHzc)
{
    QMutexLocker lock(&StoreLock);
    objDataManager->ReSet();
    objDataManager->SetCondition(u"KeyName=?"_s, {keys});
    objDataManager->AddField(u"bHzc"_s, bHzc ? 1 : 0);
    objDataManager->UpdateTable(kKeys);
}

void TKeysUnit::SearchPage(qint32 ID, qint32 page)
{
    QMutexLocker lock(&StoreLock);
    objDataManager->ReSet();
    objDataManager->SetCondition(u"ID="_s + QString::number(ID));
    objDataManager->AddField(u"SearchPage"_s, page);
    objDataManager->UpdateTable(kKeys);
}

bool TKeysUnit::HasKeyItem(qint32 TID, const QString &title)
{
    QMutexLocker lock(&StoreLock);
    TDataManager &dm = *objDataManager;
    dm.ReSet();
    dm.SqlCmd = u"select ID from tbl_infos where TID=? and title=? limit 1"_s;
    dm.SqlParams = {TID, title};
    return dm.GetTable()->Count() > 0;
}

qint64 TKeysUnit::AddKeyItem(TTbInfo &obj)
{
    QMutexLocker lock(&StoreLock);
    TDataManager &dm = *objDataManager;
    dm.ReSet();
    dm.SqlCmd = u"select ID from tbl_infos where TID=? and title=? order by ID limit 1"_s;
    dm.SqlParams = {obj.TID, obj.title};
    if (const auto stored = dm.GetTable(); !stored->Eof())
        return stored->FieldAsInteger(0);

    // The record and its keyword's counter go in one commit: one disk sync instead of two
    // on the main thread, and never a record without its count. Only a committed record
    // counts as added.
    qint64 id = 0;
    dm.Transaction([&] {
        dm.ReSet();
        dm.AddField(u"TID"_s, obj.TID);
        QueueFields(dm, obj, 0, RecordFieldCount);
        dm.InsertTable(kInfos);
        id = dm.LastInsertId();

        dm.ReSet();
        dm.SetCondition(u"ID="_s + QString::number(obj.TID));
        dm.UPField(u"datacount"_s, u"datacount+1"_s);
        dm.UpdateTable(kKeys);
    });
    obj.badd = true;
    return id;
}

void TKeysUnit::UpdateKeyItem(qint64 id, const TTbInfo &obj)
{
    QMutexLocker lock(&StoreLock);
    // All but the title and the counts. An empty text or a 0 from the page keeps what is
    // stored: a page whose format changed must not blank the figures every export shows.
    QStringList sets;
    QVariantList params;
    const auto text = [&](const char *column, const QString &value) {
        sets << u"%1 = coalesce(nullif(?, ''), %1)"_s.arg(QLatin1StringView(column));
        params << value;
    };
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
            sets << u"%1 = ?"_s.arg(QLatin1StringView(f.Column));
            params << (obj.*f.Flag ? 1 : 0);
            break;
        case TFieldKind::Score:
            text(f.Column, obj.*f.Text);
            text(f.Column2, obj.*f.Text2);
            break;
        }
    }
    params << id;
    objDataManager->ExecSql(u"update tbl_infos set "_s + sets.join(u", "_s) + u" where ID = ?"_s,
                            params);
}

void TKeysUnit::ClearKeyList(qint32 TID)
{
    QMutexLocker lock(&StoreLock);
    // Records, runs, counter and resume page change together or not at all.
    objDataManager->Transaction([TID] {
        TRunStore::DeleteRuns(TID);
        objDataManager->ReSet();
        objDataManager->SetCondition(u"TID = "_s + QString::number(TID));
        objDataManager->DeleteTable(kInfos);

        objDataManager->ReSet();
        objDataManager->SetCondition(u"ID = "_s + QString::number(TID));
        objDataManager->AddField(u"SearchPage"_s, u"1"_s);
        objDataManager->AddField(u"datacount"_s, u"0"_s);
        objDataManager->UpdateTable(kKeys);
    });
}

void TKeysUnit::DelKeys(const QString &keys)
{
    QMutexLocker lock(&StoreLock);
    objDataManager->ReSet();
    objDataManager->SetCondition(u"KeyName=?"_s, {keys});
    objDataManager->DeleteTable(kKeys);
}

TTbInfoList TKeysUnit::LoadKeyList(qint32 TID, int ipage, int &sumcount)
{
    TTbInfoList list;
    std::unique_ptr<TSQLiteTable> t;
    {
        QMutexLocker lock(&StoreLock);
        objDataManager->ReSet();
        objDataManager->SetCondition(u"TID="_s + QString::number(TID));
        t = objDataManager->GetTable(u"*"_s, kInfos, u"ID"_s, u"ID"_s, true, PageRows, ipage,
                                     sumcount);
    }
    if (!t)
        return list;
    return ReadRecords(*t, TID);
}

TTbInfoList TKeysUnit::LoadKeyList(qint32 TID, const TListQuery &q, int ipage, int &sumcount)
{
    sumcount = 0;
    const TListSql sql = ListSql(TID, q);
    const qint64 offset = qint64(PageRows) * (qMax(ipage, 1) - 1);
    const QString order = u" order by "_s + sql.orderBy;
    const auto count = [&] {
        objDataManager->ReSet();
        objDataManager->SqlCmd = sql.countSql.isEmpty()
                                     ? u"select count(*) from tbl_infos where "_s + sql.where
                                     : sql.countSql;
        objDataManager->SqlParams = sql.countSql.isEmpty() ? sql.params : QVariantList();
        const auto c = objDataManager->GetTable();
        return c->Eof() ? 0 : int(c->FieldAsInteger(0));
    };
    std::unique_ptr<TSQLiteTable> t;
    {
        QMutexLocker lock(&StoreLock);
        if (!q.Filtered() && sql.idsSql.isEmpty()) {
            sumcount = count();
            objDataManager->ReSet();
            objDataManager->SqlCmd =
                u"select * from tbl_infos where "_s + sql.where + order + kPageLimit;
            objDataManager->SqlParams = sql.params;
            objDataManager->SqlParams << offset;
            t = objDataManager->GetTable();
        } else {
            // A filter reads every record of the keyword once: one pass (on the filter's
            // covering index) gives the page's IDs and the number kept, then the page's
            // records are read by ID in the same order. A sort by a change takes the IDs
            // from the runs where it can.
            objDataManager->ReSet();
            if (sql.idsSql.isEmpty()) {
                objDataManager->SqlCmd = u"select ID, count(*) over () from tbl_infos where "_s +
                                         sql.where + order + kPageLimit;
                objDataManager->SqlParams = sql.params;
            } else {
                objDataManager->SqlCmd = sql.idsSql + kPageLimit;
            }
            objDataManager->SqlParams << offset;
            const auto ids = objDataManager->GetTable();
            if (ids->Eof()) { // past the last page
                sumcount = count();
                return {};
            }
            sumcount = sql.idsSql.isEmpty() ? int(ids->FieldAsInteger(1)) : count();
            QStringList marks;
            QVariantList params;
            for (; !ids->Eof(); ids->Next()) {
                marks << u"?"_s;
                params << ids->FieldAsInteger(0);
            }
            objDataManager->ReSet();
            objDataManager->SqlCmd =
                u"select * from tbl_infos where ID in ("_s + marks.join(u',') + u')' + order;
            objDataManager->SqlParams = params;
            t = objDataManager->GetTable();
        }
    }
    return ReadRecords(*t, TID);
}

int TKeysUnit::RecordCount(qint32 TID)
{
    QMutexLocker lock(&StoreLock);
    objDataManager->ReSet();
    objDataManager->SqlCmd = u"select count(*) from tbl_infos where TID = ?"_s;
    objDataManager->SqlParams = {TID};
    const auto c = objDataManager->GetTable();
    return c->Eof() ? 0 : int(c->FieldAsInteger(0));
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
        columns[size_t(i)] = {col(f.Column), f.Column2 ? col(f.Column2) : -1};
    }
    for (; !t.Eof(); t.Next()) {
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
    return ::YesNoText(StoredYes(n));
}
