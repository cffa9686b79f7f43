#include "keysunit.h"

#include "datamanager.h"
#include "global.h"

#include <QDir>
#include <QMutexLocker>

using namespace Qt::StringLiterals;

namespace {

// Table and column names are the program's own; they never come from outside.
const QString kKeys = u"tbl_keys"_s;
const QString kInfos = u"tbl_infos"_s;

bool FlagOf(const QString &text)
{
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    return ok && n != 0;
}

} // namespace

TKeysUnit::TKeysUnit()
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

void TKeysUnit::AddKeyItem(TTbInfo &obj)
{
    QMutexLocker lock(&StoreLock);
    TDataManager &dm = *objDataManager;
    dm.ReSet();
    dm.SqlCmd = u"select ID from tbl_infos where TID=? and title=?"_s;
    dm.SqlParams = {obj.TID, obj.title};
    if (dm.GetTable()->Count() > 0)
        return;

    // The record and its keyword's counter go in one commit: one disk sync instead of two
    // on the main thread, and never a record without its count. Only a committed record
    // counts as added.
    dm.Transaction([&] {
        dm.ReSet();
        dm.AddField(u"TID"_s, obj.TID);
        dm.AddField(u"title"_s, obj.title);
        dm.AddField(u"nick"_s, obj.nick);
        dm.AddField(u"provcity"_s, obj.provcity);
        dm.AddField(u"totalsold"_s, obj.totalsold);
        dm.AddField(u"procnt"_s, obj.procnt);
        dm.AddField(u"goodratePercent"_s, obj.goodratePercent);
        dm.AddField(u"shopUrl"_s, obj.shopUrl);
        dm.AddField(u"mainAuction"_s, obj.mainAuction);
        dm.AddField(u"userRateUrl"_s, obj.userRateUrl);
        dm.AddField(u"isTmall"_s, obj.isTmall);
        dm.AddField(u"shopRank"_s, obj.shopRank);
        dm.AddField(u"shopxb"_s, obj.shopxb);
        dm.AddField(u"shopjp"_s, obj.shopjp);
        dm.AddField(u"mas"_s, obj.mas);
        dm.AddField(u"mg"_s, obj.mg);
        dm.AddField(u"sas"_s, obj.sas);
        dm.AddField(u"sg"_s, obj.sg);
        dm.AddField(u"cas"_s, obj.cas);
        dm.AddField(u"cg"_s, obj.cg);
        dm.AddField(u"weekok"_s, obj.weekok);
        dm.AddField(u"weeknormal"_s, obj.weeknormal);
        dm.AddField(u"weekbad"_s, obj.weekbad);
        dm.AddField(u"monthok"_s, obj.monthok);
        dm.AddField(u"monthnormal"_s, obj.monthnormal);
        dm.AddField(u"monthbad"_s, obj.monthbad);
        dm.AddField(u"byearok"_s, obj.byearok);
        dm.AddField(u"byearnormal"_s, obj.byearnormal);
        dm.AddField(u"byearbad"_s, obj.byearbad);
        dm.AddField(u"yearok"_s, obj.yearok);
        dm.AddField(u"yearnormal"_s, obj.yearnormal);
        dm.AddField(u"yearbad"_s, obj.yearbad);
        dm.InsertTable(kInfos);

        dm.ReSet();
        dm.SetCondition(u"ID="_s + QString::number(obj.TID));
        dm.UPField(u"datacount"_s, u"datacount+1"_s);
        dm.UpdateTable(kKeys);
    });
    obj.badd = true;
}

void TKeysUnit::ClearKeyList(qint32 TID)
{
    QMutexLocker lock(&StoreLock);
    // Records, counter and resume page change together or not at all.
    objDataManager->Transaction([TID] {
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
        t = objDataManager->GetTable(u"*"_s, kInfos, u"ID"_s, u"ID"_s, true, 50, ipage, sumcount);
    }
    if (!t)
        return list;
    return ReadRecords(*t, TID);
}

TTbInfoList TKeysUnit::LoadKeyList(qint32 TID, const TListQuery &q, int ipage, int &sumcount)
{
    sumcount = 0;
    const TListSql sql = ListSql(TID, q);
    const qint64 offset = qint64(50) * (qMax(ipage, 1) - 1);
    const QString order = u" order by "_s + sql.orderBy;
    const auto count = [&] {
        objDataManager->ReSet();
        objDataManager->SqlCmd = u"select count(*) from tbl_infos where "_s + sql.where;
        objDataManager->SqlParams = sql.params;
        const auto c = objDataManager->GetTable();
        return c->Eof() ? 0 : int(c->FieldAsInteger(0));
    };
    std::unique_ptr<TSQLiteTable> t;
    {
        QMutexLocker lock(&StoreLock);
        if (!q.Filtered()) {
            sumcount = count();
            objDataManager->ReSet();
            objDataManager->SqlCmd =
                u"select * from tbl_infos where "_s + sql.where + order + u" limit ?,50"_s;
            objDataManager->SqlParams = sql.params;
            objDataManager->SqlParams << offset;
            t = objDataManager->GetTable();
        } else {
            // A filter reads every record of the keyword once: one pass (on the filter's
            // covering index) gives the page's IDs and the number kept, then the page's
            // records are read by ID in the same order.
            objDataManager->ReSet();
            objDataManager->SqlCmd = u"select ID, count(*) over () from tbl_infos where "_s +
                                     sql.where + order + u" limit ?,50"_s;
            objDataManager->SqlParams = sql.params;
            objDataManager->SqlParams << offset;
            const auto ids = objDataManager->GetTable();
            if (ids->Eof()) { // past the last page
                sumcount = count();
                return {};
            }
            sumcount = int(ids->FieldAsInteger(1));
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

TTbInfoList TKeysUnit::ReadRecords(TSQLiteTable &t, qint32 TID)
{
    TTbInfoList list;
    if (t.Eof())
        return list;
    const auto col = [&t](const char *name) { return t.FieldIndex(QString::fromLatin1(name)); };
    const int cTitle = col("title"), cNick = col("nick"), cProv = col("provcity"),
              cSold = col("totalsold"), cProcnt = col("procnt"), cGood = col("goodratePercent"),
              cShopUrl = col("shopUrl"), cMain = col("mainAuction"), cRate = col("userRateUrl"),
              cTmall = col("isTmall"), cRank = col("shopRank"), cXb = col("shopxb"),
              cJp = col("shopjp"), cMas = col("mas"), cMg = col("mg"), cSas = col("sas"),
              cSg = col("sg"), cCas = col("cas"), cCg = col("cg");
    const int cCounts[12] = {col("weekok"),  col("weeknormal"),  col("weekbad"),
                             col("monthok"), col("monthnormal"), col("monthbad"),
                             col("byearok"), col("byearnormal"), col("byearbad"),
                             col("yearok"),  col("yearnormal"),  col("yearbad")};
    for (; !t.Eof(); t.Next()) {
        auto r = std::make_unique<TTbInfo>();
        r->TID = TID;
        r->title = t.FieldAsString(cTitle);
        r->nick = t.FieldAsString(cNick);
        r->provcity = t.FieldAsString(cProv);
        r->totalsold = qint32(t.FieldAsInteger(cSold));
        r->procnt = qint32(t.FieldAsInteger(cProcnt));
        r->goodratePercent = t.FieldAsString(cGood);
        r->shopUrl = t.FieldAsString(cShopUrl);
        r->mainAuction = t.FieldAsString(cMain);
        r->userRateUrl = t.FieldAsString(cRate);
        r->isTmall = FlagOf(t.FieldAsString(cTmall));
        r->shopRank = t.FieldAsString(cRank);
        r->shopxb = FlagOf(t.FieldAsString(cXb));
        r->shopjp = FlagOf(t.FieldAsString(cJp));
        r->mas = t.FieldAsString(cMas);
        r->mg = t.FieldAsString(cMg);
        r->sas = t.FieldAsString(cSas);
        r->sg = t.FieldAsString(cSg);
        r->cas = t.FieldAsString(cCas);
        r->cg = t.FieldAsString(cCg);
        qint32 *counts[12] = {&r->weekok,      &r->weeknormal, &r->weekbad,    &r->monthok,
                              &r->monthnormal, &r->monthbad,   &r->byearok,    &r->byearnormal,
                              &r->byearbad,    &r->yearok,     &r->yearnormal, &r->yearbad};
        for (int i = 0; i < 12; ++i)
            *counts[i] = qint32(t.FieldAsInteger(cCounts[i]));
        list.push_back(std::move(r));
    }
    return list;
}

QString TKeysUnit::YesNoText(qint64 n)
{
    return n == 1 ? u"是"_s : u"否"_s;
}
