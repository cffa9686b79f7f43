/*
 * Serves one page of a keyword's stored shops to a table view, with two extra columns for what
 * changed between runs. Choosing a keyword, query or page only sets state and then goes through
 * Load, which reads the rows and their changes and swaps them in with a model reset. RecordArrived
 * is the shortcut past that read while records come in. Rows and changes are matched by shop
 * title, and data() answers from these two alone, without touching the store.
 */
#include "recordpagemodel.h"

#include "errortext.h"
#include "keysunit.h"
#include "plaintext.h"

#include <QColor>

using namespace Qt::StringLiterals;

namespace {

const TRecordField &FieldOf(int column)
{
    // The field number counts from 1, the table from 0. Meant for the field columns only, so
    // callers deal with the two change columns first.
    return RecordFields[size_t(FieldOfListColumn(column) - 1)];
}

} // namespace

// ---- paging ----

void TRecordPageModel::SetStore(TKeysUnit *keys)
{
    // Rows read from the former store must not stay on view under the new one.
    m_keys = keys;
    ClearKeyword();
}

void TRecordPageModel::ShowKeyword(qint32 id)
{
    // Showing the same keyword again keeps the page the person is on.
    if (id != m_keyId)
        m_page = 1;
    m_keyId = id;
    Load();
}

void TRecordPageModel::ClearKeyword()
{
    // 0 stands for no keyword: Load, GoToPage and RecordArrived then read nothing. The query is
    // kept for the next keyword.
    m_keyId = 0;
    m_page = 1;
    m_count = 0;
    m_goneHidden = 0;
    SetRecords({});
    Q_EMIT PagingChanged();
}

void TRecordPageModel::SetQuery(const TListQuery &q)
{
    m_query = q;
    m_page = 1;
    Load();
}

void TRecordPageModel::GoToPage(int page)
{
    if (!m_keyId)
        return;
    // With 5 pages, 9 becomes 5 and 0 becomes 1; the inner qMax keeps the range valid when there
    // are no pages.
    m_page = qBound(1, page, qMax(1, Pages()));
    Load();
}

void TRecordPageModel::Reload()
{
    Load();
}

bool TRecordPageModel::RecordArrived(const TTbInfo &tb)
{
    // True means nothing is left for the caller to do, as for another keyword's record. False
    // means the page has to be read again, since under a filter or sort the record's place is not
    // known here.
    if (!m_keys || !m_keyId || tb.TID != m_keyId)
        return true;
    if (m_query.Filtered() || m_query.Sorted())
        return false;
    // Newest first: the first page takes it on top; later pages move down by one row,
    // which the next page read shows. A record stored new is seen by the run under way, so
    // 只看本次 keeps it too.
    if (m_page == 1)
        Prepend(tb, m_hasComplete);
    // The store counted it already: the page's count is the keyword's, less the gone shops
    // 只看本次 leaves out (which change only when a run ends, and the page is read again).
    m_count = m_keys->Count(m_keyId) - m_goneHidden;
    Q_EMIT PagingChanged();
    return true;
}

void TRecordPageModel::Load()
{
    // Emptied first, so a failed read leaves an empty list and not the previous keyword's rows.
    SetRecords({});
    if (!m_keys || !m_keyId)
        return;
    TTbInfoList list;
    QHash<QString, TListChange> changed;
    // A total of -1 means not known: a filtered count says nothing about the whole keyword, so
    // CountRead is then not sent.
    int count = 0, total = -1;
    const bool plain = !m_query.Filtered() && !m_query.Sorted();
    // Takes m_page at the time of the call, so the second read below gets the corrected page.
    const auto read = [&] {
        list = m_keys->LoadKeyList(
            m_keyId, plain && !m_query.currentOnly ? TListQuery::NewestFirst() : m_query, m_page,
            count);
    };
    try {
        read();
        // The set may have shrunk below the page on view: show its last page.
        if (list.empty() && count > 0 && m_page > 1) {
            // The new count must be in place before Pages() is asked: on page 5 with 3 pages left,
            // page 3 is read.
            m_count = count;
            m_page = Pages();
            read();
        }
        QStringList titles;
        for (const auto &r : list)
            titles << r->title;
        changed = TRunStore::ListChanges(m_keys->Db(), m_keyId, titles);
        // Kept for RecordArrived, which marks an arriving shop as new only if there is a complete
        // run.
        m_hasComplete = !TRunStore::ListRuns(m_keys->Db(), m_keyId).current.isEmpty();
        if (!m_query.Filtered())
            total = m_query.currentOnly ? m_keys->RecordCount(m_keyId) : count;
    } catch (const std::exception &e) {
        Q_EMIT ReadFailed(ErrorText(e));
        return;
    }
    m_count = count;
    // With 120 shops stored and 105 listed under 只看本次, 15 are hidden; RecordArrived takes them off
    // the store's count. A total of -1 gives 0.
    m_goneHidden = total > count ? total - count : 0;
    if (total >= 0)
        Q_EMIT CountRead(m_keyId, total);
    SetRecords(std::move(list), std::move(changed));
    Q_EMIT PagingChanged();
}

// ---- the page's rows ----

void TRecordPageModel::SetRecords(std::vector<std::unique_ptr<TTbInfo>> records,
                                  QHash<QString, TListChange> changes)
{
    beginResetModel();
    m_rows = std::move(records);
    m_changes = std::move(changes);
    // Prepend drops at most one row, so a page must never start out longer than PageRows.
    if (m_rows.size() > size_t(PageRows))
        m_rows.resize(size_t(PageRows));
    endResetModel();
}

void TRecordPageModel::Prepend(const TTbInfo &tb, bool isNew)
{
    // Marked before the row goes in, because the view may ask for its colours as soon as it is
    // inserted.
    if (isNew)
        m_changes.insert(tb.title, TListChange{true});
    // A full page gives up its last row first; removal and insertion each need their own begin and
    // end pair for the view to follow.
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

// Null outside the page. The model owns the record, so the pointer holds only until the page is
// replaced or the row drops off its end.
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
    return parent.isValid() ? 0 : ListColumnCount + 2;
}

QVariant TRecordPageModel::data(const QModelIndex &index, int role) const
{
    const TTbInfo *tb = index.isValid() ? Record(index.row()) : nullptr;
    if (!tb || index.column() < 0 || index.column() >= ListColumnCount + 2)
        return {};
    const auto change = m_changes.constFind(tb->title);
    const bool isNew = change != m_changes.constEnd() && change->isNew;
    const bool gone = change != m_changes.constEnd() && change->Gone();
    if (role == Qt::BackgroundRole && isNew)
        return QColor(0xe6, 0xf4, 0xe6); // new since the previous complete run
    // Comes before the change columns' own colours, so a gone shop is grey right across.
    if (role == Qt::ForegroundRole && gone)
        return QColor(Qt::gray);
    if (gone && index.column() >= ListColumnCount) {
        if (role == Qt::ToolTipRole)
            return u"第%1次采集起未再见到，最后见于第%2次"_s.arg(change->goneSince)
                .arg(change->lastSeen);
        if (role == Qt::DisplayRole)
            return index.column() == SalesChangeColumn ? u"已消失"_s
                                                       : u"第%1次起"_s.arg(change->goneSince);
        return {};
    }
    if (index.column() >= ListColumnCount) {
        // No recorded change leaves the cell empty, which is different from a change of 0.
        if (change == m_changes.constEnd())
            return {};
        const bool sales = index.column() == SalesChangeColumn;
        const qint32 d = sales ? change->soldDelta : change->placeDelta;
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        if (role == Qt::ForegroundRole && !isNew && d != 0)
            return QColor(d > 0 ? Qt::darkGreen : Qt::darkRed);
        if (role != Qt::DisplayRole)
            return {};
        if (isNew)
            return u"新"_s;
        // The minus sign comes from the number itself: 12 shows as +12, -3 as -3. For places the
        // arrow carries the sign, so -3 shows as ↓3.
        if (sales)
            return QString((d > 0 ? u"+"_s : QString()) + QString::number(d));
        // Places climbed (up) or lost (down).
        return QString((d > 0 ? u"↑"_s : d < 0 ? u"↓"_s : QString()) + QString::number(qAbs(d)));
    }
    if (role == Qt::DisplayRole)
        return FieldText(FieldOf(index.column()), *tb);
    if (role == Qt::ToolTipRole)
        return PlainToolTip(FieldText(FieldOf(index.column()), *tb));
    if (role == Qt::UserRole && index.column() == 0)
        return tb->userRateUrl;
    return {};
}

QVariant TRecordPageModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= ListColumnCount + 2)
        return {};
    if (section == SalesChangeColumn)
        return u"销量变化"_s;
    if (section == PlaceChangeColumn)
        return u"排名变化"_s;
    return QString::fromUtf16(FieldOf(section).ListTitle);
}
