#pragma once
// The result list's pages: the model owns the paging of the keyword on view, the widget
// (TResultList) shows it. It holds the keyword, its query (filter, sort, 只看本次), the page
// on view and the number of records the query keeps, and reads a page from the store when
// any of them changes.
//
// A page is at most PageRows records of one keyword, one column per listed field of the
// record's description (shoprecord.h), then two columns of changes between the runs the
// list compares (TRunStore::ListRuns): "销量变化" and "排名变化" (the list shows them beside
// 销量). A shop gone from the market is grey, marked 已消失 with the run since when.
#include "listquery.h"
#include "runstore.h"
#include "shoprecord.h"

#include <QAbstractTableModel>
#include <QHash>

#include <memory>
#include <vector>

class TKeysUnit;

class TRecordPageModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    // The columns after the record's fields.
    static constexpr int SalesChangeColumn = ListColumnCount;
    static constexpr int PlaceChangeColumn = ListColumnCount + 1;

    // ---- paging ----

    // The store pages are read from; nullptr while there is none. Empties the model.
    void SetStore(TKeysUnit *keys);
    // Keyword id's page on view when it is the keyword shown already, else its first page.
    void ShowKeyword(qint32 id);
    // No keyword on view: no rows, paging does nothing.
    void ClearKeyword();
    // The first page under q.
    void SetQuery(const TListQuery &q);
    // Page page (1-based), kept within 1..Pages().
    void GoToPage(int page);
    // The page on view again (the records changed); the last page when the set shrank
    // below it.
    void Reload();
    // A record stored for the keyword on view while nothing narrows or sorts the list:
    // newest first, the first page takes it on top and the count is the store's again
    // (TKeysUnit::Count, which counted it). Returns false when the page must be read again
    // instead (a filter or sort is on).
    bool RecordArrived(const TTbInfo &tb);

    qint32 KeyId() const { return m_keyId; }
    const TListQuery &Query() const { return m_query; }
    int Page() const { return m_page; }
    int Pages() const { return m_count / PageRows + (m_count % PageRows ? 1 : 0); }
    // Records the query keeps (all of the keyword's without a filter).
    int Count() const { return m_count; }
    // 只看本次 leaves gone shops out: how many, 0 when none or not known (a filter is on).
    int GoneHidden() const { return m_goneHidden; }

    // ---- the page's rows ----

    // The page now holds these records, in their order; changes by title (a record without
    // one was not seen by the last run, or there is no run before it to compare with).
    // Paging state stays as it is.
    void SetRecords(std::vector<std::unique_ptr<TTbInfo>> records,
                    QHash<QString, TListChange> changes = {});
    const TTbInfo *Record(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    // The field's text (FieldText), also as its tooltip (a narrow column cuts it);
    // Qt::UserRole of column 0 is the shop's rating page.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

Q_SIGNALS:
    // A page was read or the paging changed (page, count, gone shops): the widget shows it.
    void PagingChanged();
    // The store's count of the keyword's records, read with a page that no filter narrowed
    // (TKeysUnit::Count has it now): the keyword's panel shows it.
    void CountRead(qint32 keyId, int count);
    // A page could not be read (why, in the window's words); the page is empty.
    void ReadFailed(const QString &why);

private:
    void Load();
    // New record for a newest-first first page: on top, the page's last row moves on to
    // the next page when the page is full. isNew: marked 新.
    void Prepend(const TTbInfo &tb, bool isNew);

    std::vector<std::unique_ptr<TTbInfo>> m_rows;
    QHash<QString, TListChange> m_changes;

    TKeysUnit *m_keys = nullptr;
    TListQuery m_query;
    qint32 m_keyId = 0; // keyword on view, 0 none
    int m_page = 1;
    int m_count = 0;
    int m_goneHidden = 0;
    bool m_hasComplete = false; // the keyword has a complete run: new records are 新
};
