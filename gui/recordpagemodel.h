#pragma once
// The page of records the result list shows: at most PageRows records of one keyword, one
// column per listed field of the record's description (shoprecord.h), then two columns of
// changes between the runs the list compares (TRunStore::ListRuns): "销量变化" and "排名变化"
// (the list shows them beside 销量). A shop gone from the market is grey, marked 已消失 with
// the run since when.
#include "runstore.h"
#include "shoprecord.h"

#include <QAbstractTableModel>
#include <QHash>

#include <memory>
#include <vector>

class TRecordPageModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    // The columns after the record's fields.
    static constexpr int SalesChangeColumn = ListColumnCount;
    static constexpr int PlaceChangeColumn = ListColumnCount + 1;

    // The page now holds these records, in their order; changes by title (a record without
    // one was not seen by the last run, or there is no run before it to compare with).
    void SetRecords(std::vector<std::unique_ptr<TTbInfo>> records,
                    QHash<QString, TListChange> changes = {});
    // A new record for a newest-first first page: it goes on top, and the page's last row
    // moves on to the next page when the page is full. isNew: marked 新 (the keyword has a
    // complete run that did not know it).
    void Prepend(const TTbInfo &tb, bool isNew = false);
    const TTbInfo *Record(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    // The field's text, also as its tooltip (a narrow column cuts it); Qt::UserRole of
    // column 0 is the shop's rating page.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    std::vector<std::unique_ptr<TTbInfo>> m_rows;
    QHash<QString, TListChange> m_changes;
};
