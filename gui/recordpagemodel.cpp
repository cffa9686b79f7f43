#include "recordpagemodel.h"

namespace {

const TRecordField &FieldOf(int column)
{
    return RecordFields[size_t(FieldOfListColumn(column) - 1)];
}

} // namespace

void TRecordPageModel::SetRecords(std::vector<std::unique_ptr<TTbInfo>> records)
{
    beginResetModel();
    m_rows = std::move(records);
    if (m_rows.size() > size_t(PageRows))
        m_rows.resize(size_t(PageRows));
    endResetModel();
}

void TRecordPageModel::Prepend(const TTbInfo &tb)
{
    if (m_rows.size() >= size_t(PageRows)) {
        const int last = int(m_rows.size()) - 1;
        beginRemoveRows({}, last, last);
        m_rows.pop_back();
        endRemoveRows();
    }
    beginInsertRows({}, 0, 0);
    m_rows.insert(m_rows.begin(), std::make_unique<TTbInfo>(tb));
    endInsertRows();
}

const TTbInfo *TRecordPageModel::Record(int row) const
{
    return row >= 0 && row < int(m_rows.size()) ? m_rows[size_t(row)].get() : nullptr;
}

int TRecordPageModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TRecordPageModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ListColumnCount;
}

QVariant TRecordPageModel::data(const QModelIndex &index, int role) const
{
    const TTbInfo *tb = index.isValid() ? Record(index.row()) : nullptr;
    if (!tb || index.column() < 0 || index.column() >= ListColumnCount)
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return FieldText(FieldOf(index.column()), *tb);
    if (role == Qt::UserRole && index.column() == 0)
        return tb->userRateUrl;
    return {};
}

QVariant TRecordPageModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= ListColumnCount)
        return {};
    return QString::fromUtf16(FieldOf(section).ListTitle);
}
