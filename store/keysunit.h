#pragma once
// The keyword and record store: the keywords in memory, and every read and write of
// keywords and shop records on the database it was given.
#include "listquery.h"
#include "shoprecord.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

class TDataManager;
class TSQLiteTable;

// One keyword. SearchPage is what the database held at load (or a new keyword's 1); the
// store's later writes change the row only. datacount is the keyword's count of records,
// which the store keeps (see TKeysUnit::Count).
class TKeyInfo
{
public:
    qint32 ID = 0;
    QString KeyName;
    qint32 datacount = 0;
    qint32 SearchPage = 1;
    qint32 bHzc = 0;
};

using TTbInfoList = std::vector<std::unique_ptr<TTbInfo>>;

class TKeysUnit
{
public:
    // Loads the keywords of db, which it shares with whoever else reads it (the export worker).
    // Every read and write of the store throws TSQLiteError (see datamanager.h) when the
    // database did not do it; nothing fails silently.
    explicit TKeysUnit(std::shared_ptr<TDataManager> db);
    virtual ~TKeysUnit();
    TKeysUnit(const TKeysUnit &) = delete;
    TKeysUnit &operator=(const TKeysUnit &) = delete;

    TDataManager &Db() const { return *m_db; }
    const std::shared_ptr<TDataManager> &SharedDb() const { return m_db; }

    void LoadKeys(); // errors throw
    // First entry whose name equals Keys ignoring case. With bdel the entry leaves SLKeys and
    // the caller owns (and frees) the returned object.
    TKeyInfo *GetKey(const QString &Keys, bool bdel = false);
    // 1 added; -1 the exact text is already stored.
    qint8 AddKey(const QString &keys, bool bHzc);
    void SetKeyHzc(const QString &keys, bool bHzc);
    void SearchPage(qint32 ID, qint32 page);
    // Stores obj and counts it on its keyword in one commit, unless (title, TID) is already
    // stored; sets obj.badd once the commit went through. Returns the record's ID, the new
    // one's or the stored one's.
    qint64 AddKeyItem(TTbInfo &obj);
    // AddKeyItem's writes inside a transaction the caller holds (sets obj.badd when it
    // inserted; the caller's commit decides whether it stays).
    static qint64 StoreRecordIn(TDataManager &db, TTbInfo &obj);
    // The stored record id takes obj's figures from the result page; its title and review
    // counts stay, and so does any stored value for which the page gave an empty text or 0.
    void UpdateKeyItem(qint64 id, const TTbInfo &obj);
    static void UpdateRecordIn(TDataManager &db, qint64 id, const TTbInfo &obj);
    // Whether (title, TID) is stored, by the same rule as AddKeyItem.
    bool HasKeyItem(qint32 TID, const QString &title);
    // Deletes the keyword's records and sets its counter to 0 and its resume page to 1, in one
    // commit.
    void ClearKeyList(qint32 TID);
    void DelKeys(const QString &keys);
    // ClearKeyList and DelKeys in one commit.
    void ClearAndDelete(qint32 TID, const QString &keys);
    // One page of 50 of the keyword's records that q keeps, in q's order (TListQuery's
    // NewestFirst(): the list's own order); sumcount the number q keeps, as the database
    // counts them. The list shows errors.
    TTbInfoList LoadKeyList(qint32 TID, const TListQuery &q, int ipage, int &sumcount);
    // The number of the keyword's records, from its index.
    int RecordCount(qint32 TID);
    // Every keyword's number of records, by keyword ID (keywords without records left out).
    QHash<qint32, qint64> RecordCounts();

    // The keyword's count of records, the one the window and qarvelo-cli show: the database's,
    // kept here (TKeyInfo::datacount) without a read. It is tbl_keys.datacount when loaded,
    // then whatever this store learns: each record it commits, each count it reads of all
    // the keyword's records (RecordCount, RecordCounts, a page of LoadKeyList with neither a
    // filter nor currentOnly) and a clear. 0 for a keyword it does not hold.
    int Count(qint32 TID) const;
    // A record of the keyword was committed by a store write outside this class
    // (TRunStore::StoreShop): its count grows by one.
    void RecordCommitted(qint32 TID);
    // The records of a query result (every column of tbl_infos), in result order.
    static TTbInfoList ReadRecords(TSQLiteTable &t, qint32 TID);

    static QString YesNoText(qint64 n);

    // Owned; ascending ID (loaded ones, then added ones). Not free of duplicate names.
    QList<TKeyInfo *> SLKeys;

private:
    void ClearKeys();
    TKeyInfo *KeyOf(qint32 TID) const;
    void SetCount(qint32 TID, qint64 count);
    static void ClearIn(TDataManager &db, qint32 TID);

    std::shared_ptr<TDataManager> m_db;
};
