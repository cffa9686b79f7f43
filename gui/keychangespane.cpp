/*
 * Compares two complete runs of one keyword and shows the shops that appeared, vanished or
 * changed. Refresh reads the runs from the store, fills the two run boxes and calls Compare, which
 * loads the differences and hands them to TChangesModel; the table sees them through
 * TChangesFilter, which picks one kind and sorts. Cell texts, differences and colours are worked
 * out from each shop's before and after values when the view asks for them. While the pane is
 * hidden, a change of keyword or runs just sets m_dirty, and showEvent does the read later. Rows
 * on screen are the filter's rows, so code that takes one must map it to the model first.
 */
#include "keychangespane.h"

#include "datamanager.h"
#include "global.h"
#include "plaintext.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

// ---- TChangesModel ----

void TChangesModel::SetChanges(TRunChanges c)
{
    beginResetModel();
    // m_rows holds pointers into m_changes, so the new changes must be in place before the rows
    // are built, and m_changes must not be altered without rebuilding them. The rows go in as new,
    // gone, changed, which is the order of the unsorted table.
    m_changes = std::move(c);
    m_rows.clear();
    for (const TShopChange &s : m_changes.added)
        m_rows.append({&s, KindNew});
    for (const TShopChange &s : m_changes.gone)
        m_rows.append({&s, KindGone});
    for (const TShopChange &s : m_changes.changed)
        m_rows.append({&s, KindChanged});
    endResetModel();
}

int TChangesModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TChangesModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColCount;
}

namespace {

// The table's height for a row's text, which QTableView keeps to itself.
class TRowHintView : public QTableView
{
public:
    using QTableView::QTableView;
    using QTableView::sizeHintForRow;
};

// A seller rank as a level: 1-5 心, 6-10 钻, 11-15 皇冠, 16-20 金冠; 0 for other texts.
int RankLevel(const QString &rank)
{
    // The position in this list gives the base level, five per symbol. "3钻" matches at i = 1 and
    // gives 1 * 5 + 3 = 8; "6钻" is out of the range 1 to 5 and gives 0.
    static const char16_t *const symbols[] = {u"心", u"钻", u"皇冠", u"金冠"};
    for (int i = 3; i >= 0; --i) {
        const QString sym = QString::fromUtf16(symbols[i]);
        if (rank.endsWith(sym)) {
            bool ok = false;
            const int n = rank.left(rank.size() - sym.size()).toInt(&ok);
            return ok && n >= 1 && n <= 5 ? i * 5 + n : 0;
        }
    }
    return 0;
}

// The leading number of a text such as "98.5%" or "4.8"; none when it has none.
std::optional<double> LeadingNumber(const QString &text)
{
    qsizetype n = 0;
    while (n < text.size() && (text[n].isDigit() || text[n] == u'.' || (n == 0 && text[n] == u'-')))
        ++n;
    bool ok = false;
    const double v = text.left(n).toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

// Writes a difference with a plus sign when it is above zero. Rounding comes first, then trailing
// zeros go: 4.9 - 4.8 with two decimals becomes "0.10" and then "+0.1".
QString Signed(double d, int decimals)
{
    QString t = QString::number(d, 'f', decimals);
    // Whole numbers skip the trimming, which would otherwise turn 100 into 1.
    if (decimals > 0) {
        while (t.endsWith(u'0'))
            t.chop(1);
        if (t.endsWith(u'.'))
            t.chop(1);
    }
    return d > 0 ? u"+"_s + t : t;
}

// One compared field of one shop, ready for display, sorting and colour. changed is kept apart
// from diff because a text can change without giving a number to compare; diff is then 0.
struct TFieldChange
{
    QString text;               // "before → after (difference)", or the one value there is
    std::optional<double> diff; // up is positive; none: no difference to give
    bool changed = false;
};

// Works out one field's change for data(). At least one of before and after must be set: with just
// one, its value is the text and diff stays empty, which marks a new or gone shop.
TFieldChange FieldChange(const TShopChange &c, int column)
{
    // Whatever isn't listed falls through to cas, so the status and name columns must be dealt
    // with before this is called, as data() does.
    const auto value = [column](const TObsValues &v) -> QString {
        switch (column) {
        case TChangesModel::ColPlace:
            return QString::number(v.position);
        case TChangesModel::ColSales:
            return QString::number(v.totalsold);
        case TChangesModel::ColItems:
            return QString::number(v.procnt);
        case TChangesModel::ColGoodrate:
            return v.goodratePercent;
        case TChangesModel::ColRank:
            return v.shopRank;
        case TChangesModel::ColMas:
            return v.mas;
        case TChangesModel::ColSas:
            return v.sas;
        default:
            return v.cas;
        }
    };
    TFieldChange f;
    if (!c.before || !c.after) {
        f.text = value(c.before ? *c.before : *c.after);
        return f;
    }
    const QString a = value(*c.before), b = value(*c.after);
    // Zero stands for "no measurable difference" until a case below finds one. A changed rank or
    // score that can't be read as a number keeps it, so it sorts with the unchanged ones and gets
    // no colour.
    f.diff = 0;
    if (a == b)
        return f;
    f.changed = true;
    QString diff;
    switch (column) {
    case TChangesModel::ColPlace: {
        // Before minus after, the reverse of the other fields, since a smaller place is better:
        // from 12 to 5 gives 7 and "↑7".
        const int d = c.before->position - c.after->position;
        f.diff = d;
        diff = (d > 0 ? u"↑"_s : u"↓"_s) + QString::number(qAbs(d));
        break;
    }
    case TChangesModel::ColSales:
    case TChangesModel::ColItems: {
        // Both texts were made by QString::number just above, so they parse back to the same
        // numbers.
        const qint64 d = b.toLongLong() - a.toLongLong();
        f.diff = double(d);
        diff = Signed(double(d), 0);
        break;
    }
    case TChangesModel::ColRank: {
        const int la = RankLevel(a), lb = RankLevel(b);
        // Levels run on across symbols, so "5心" to "1钻" is 5 to 6, shown as "↑1级". If either rank
        // has no level, the text shows both ranks without a figure.
        if (la != 0 && lb != 0) {
            f.diff = lb - la;
            diff = (lb > la ? u"↑"_s : u"↓"_s) + QString::number(qAbs(lb - la)) + u"级"_s;
        }
        break;
    }
    default: { // good rate and the scores: their numbers
        const auto na = LeadingNumber(a), nb = LeadingNumber(b);
        // Needs a number on both sides: an empty score that becomes "4.8" shows as "(空) → 4.8"
        // with no difference.
        if (na && nb) {
            f.diff = *nb - *na;
            diff = Signed(*nb - *na, 2);
        }
        break;
    }
    }
    f.text = (a.isEmpty() ? u"(空)"_s : a) + u" → "_s + (b.isEmpty() ? u"(空)"_s : b);
    if (!diff.isEmpty())
        f.text += u" ("_s + diff + u')';
    return f;
}

} // namespace

QVariant TChangesModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // Indexed by Column, so the titles must stay in the order of that enum.
    static const char16_t *const titles[ColCount] = {
        u"状态", u"店铺名称", u"排名",     u"销量",     u"宝贝数",
        u"好评率", u"店铺等级", u"描述相符", u"服务态度", u"物流服务"};
    return section >= 0 && section < ColCount ? QString::fromUtf16(titles[section]) : QVariant();
}

QVariant TChangesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    // Points into m_changes through m_rows, so it holds until the next SetChanges.
    const TShopChange &c = *m_rows.at(index.row()).first;
    const Kind kind = m_rows.at(index.row()).second;
    // Answered before the column is looked at, so the filter can ask any cell of the row for its
    // kind.
    if (role == KindRole)
        return int(kind);
    if (index.column() == ColKind) {
        // Indexed by Kind: the order must match that enum.
        static const char16_t *const names[] = {u"新增", u"消失", u"变化"};
        if (role == SortRole)
            return int(kind);
        return role == Qt::DisplayRole ? QVariant(QString::fromUtf16(names[kind])) : QVariant();
    }
    if (index.column() == ColTitle) {
        if (role == Qt::ToolTipRole)
            return PlainToolTip(c.title);
        return role == Qt::DisplayRole || role == SortRole ? QVariant(c.title) : QVariant();
    }
    // Must come before FieldChange, which would treat an unknown column as the last score.
    if (index.column() < 0 || index.column() >= ColCount)
        return {};
    const TFieldChange f = FieldChange(c, index.column());
    switch (role) {
    case Qt::DisplayRole:
        // A changed shop shows the fields that changed; new and gone ones their values.
        return kind != KindChanged || f.changed ? f.text : QString();
    case Qt::ToolTipRole:
        // Also gives the value of an unchanged field, whose cell is blank in a changed shop's row.
        return PlainToolTip(f.text);
    case SortRole:
        return f.diff ? *f.diff : -1e300; // new and gone after every difference
    case Qt::TextAlignmentRole:
        return int(Qt::AlignRight | Qt::AlignVCenter);
    case Qt::ForegroundRole:
        // Green means better, also for the place, because its difference is already turned round.
        // A change without a figure has diff 0 and keeps the normal colour.
        if (f.changed && f.diff && *f.diff != 0)
            return QColor(*f.diff > 0 ? Qt::darkGreen : Qt::darkRed);
        return {};
    default:
        return {};
    }
}

// ---- TChangesFilter ----

TChangesFilter::TChangesFilter(QObject *parent) : QSortFilterProxyModel(parent)
{
    setSortRole(TChangesModel::SortRole);
    // Matters for the name column, which sorts as text; the other columns give numbers for
    // SortRole and are compared as such.
    setSortLocaleAware(true);
}

void TChangesFilter::SetKind(int kind)
{
    m_kind = kind;
    // Makes the proxy ask filterAcceptsRow again for the rows; without it the old choice would
    // stay on view.
    invalidateFilter();
}

bool TChangesFilter::filterAcceptsRow(int row, const QModelIndex &parent) const
{
    if (m_kind < 0)
        return true;
    return sourceModel()->index(row, 0, parent).data(TChangesModel::KindRole).toInt() == m_kind;
}

// ---- TKeyChangesPane ----

TKeyChangesPane::TKeyChangesPane(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"changes"_s);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(6, 6, 6, 6);
    auto *bar = new QHBoxLayout;
    cmbfrom = new QComboBox(this);
    cmbfrom->setObjectName(u"cmbfrom"_s);
    cmbto = new QComboBox(this);
    cmbto->setObjectName(u"cmbto"_s);
    cmbkind = new QComboBox(this);
    cmbkind->setObjectName(u"cmbkind"_s);
    // The item data goes straight to TChangesFilter::SetKind, where a negative value lets all
    // kinds through.
    cmbkind->addItem(u"全部"_s, -1);
    cmbkind->addItem(u"新增"_s, int(TChangesModel::KindNew));
    cmbkind->addItem(u"消失"_s, int(TChangesModel::KindGone));
    cmbkind->addItem(u"变化"_s, int(TChangesModel::KindChanged));
    btnexport = new QPushButton(u"导出"_s, this);
    btnexport->setObjectName(u"btnexportchanges"_s);
    btnexport->setToolTip(u"导出下面显示的变化"_s);
    bar->addWidget(new QLabel(u"比较"_s, this));
    bar->addWidget(cmbfrom);
    bar->addWidget(new QLabel(u"→"_s, this));
    bar->addWidget(cmbto);
    bar->addSpacing(12);
    bar->addWidget(new QLabel(u"显示"_s, this));
    bar->addWidget(cmbkind);
    bar->addStretch();
    bar->addWidget(btnexport);
    root->addLayout(bar);
    lblsummary = new QLabel(this);
    lblsummary->setTextFormat(Qt::PlainText);
    lblsummary->setObjectName(u"lblsummary"_s);
    root->addWidget(lblsummary);
    lblskipped = new QLabel(this);
    lblskipped->setObjectName(u"lblskipped"_s);
    lblskipped->setTextFormat(Qt::PlainText);
    lblskipped->setStyleSheet(u"color: #a05000;"_s);
    lblskipped->hide();
    // A person who knows the run is right (the market did shrink) says so; the run then
    // counts as healthy and becomes the reference for later runs.
    btnmarkok = new QPushButton(this);
    btnmarkok->setObjectName(u"btnmarkok"_s);
    btnmarkok->setToolTip(u"这次采集是正常的（市场确实变了）：标为正常后参与比较"_s);
    btnmarkok->hide();
    auto *skippedRow = new QHBoxLayout;
    skippedRow->addWidget(lblskipped, 1);
    skippedRow->addWidget(btnmarkok);
    root->addLayout(skippedRow);

    model = new TChangesModel(this);
    filter = new TChangesFilter(this);
    filter->setSourceModel(model);
    // Must stay a TRowHintView: Compare casts tvchanges to it to measure a row.
    tvchanges = new TRowHintView(this);
    tvchanges->setObjectName(u"tvchanges"_s);
    tvchanges->setModel(filter);
    tvchanges->setSortingEnabled(true);
    // Has to follow setSortingEnabled, which itself sorts by the header's current column.
    tvchanges->sortByColumn(-1, Qt::AscendingOrder); // the store's order until a click
    tvchanges->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvchanges->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvchanges->verticalHeader()->hide();
    // Rows as high as the result list's (a table's default is about twice that); set from
    // the first row once there is one.
    tvchanges->verticalHeader()->setMinimumSectionSize(1);
    tvchanges->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tvchanges->setWordWrap(false);
    // The figures as wide as they need, the name takes the rest.
    tvchanges->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Comes after the call for all columns, which would overwrite it, and after setModel, since
    // the column must exist to be given a mode.
    tvchanges->horizontalHeader()->setSectionResizeMode(TChangesModel::ColTitle,
                                                        QHeaderView::Stretch);
    root->addWidget(tvchanges, 1);
    tvchanges->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tvchanges, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        const QModelIndex at = tvchanges->indexAt(pos);
        if (!at.isValid())
            return;
        // Lives on the stack just for this click, so whoever handles rowMenu must add the actions
        // during the signal and not keep the pointer.
        QMenu menu;
        FillRowMenu(menu, at.row());
        if (!menu.isEmpty())
            menu.exec(tvchanges->viewport()->mapToGlobal(pos));
    });

    // Refresh clears and refills both boxes, and each step can fire currentIndexChanged; m_filling
    // keeps those from starting comparisons on half-filled boxes.
    const auto pick = [this] {
        if (!m_filling)
            Compare();
    };
    connect(cmbfrom, &QComboBox::currentIndexChanged, this, pick);
    connect(cmbto, &QComboBox::currentIndexChanged, this, pick);
    connect(cmbkind, &QComboBox::currentIndexChanged, this,
            [this] { filter->SetKind(cmbkind->currentData().toInt()); });
    connect(btnmarkok, &QPushButton::clicked, this, [this] {
        if (m_tid == 0 || !m_db || m_default.skipped.isEmpty())
            return;
        // The last skipped run is the one the button's text names; both come from the same
        // m_default.
        const qint32 run = m_default.skipped.last().RunNo;
        try {
            TRunStore::MarkHealthy(*m_db, m_tid, run);
        } catch (const TSQLiteError &e) {
            ShowMsg(u"未能将第%1次采集标为正常：%2"_s.arg(QString::number(run), e.message()),
                    u"提示"_s, MSG_WARNING);
            return;
        }
        // Reads everything again, since the store's default comparison and its skipped runs may
        // differ now that this run counts as healthy.
        Refresh();
    });
    connect(btnexport, &QPushButton::clicked, this, [this] {
        if (m_tid != 0 && filter->rowCount() > 0)
            Q_EMIT exportRequested(m_tid, m_name);
    });
}

void TKeyChangesPane::ShowKeyword(qint32 tid, const QString &name)
{
    // Choosing the same keyword again while the pane is hidden does nothing here; RunsChanged
    // marks it when its runs change. On view, it is read again.
    const bool other = tid != m_tid;
    m_tid = tid;
    m_name = name;
    if (other || isVisible()) {
        m_dirty = true;
        if (isVisible())
            Refresh();
    }
}

void TKeyChangesPane::RunsChanged(qint32 tid)
{
    if (tid != m_tid)
        return;
    m_dirty = true;
    if (isVisible())
        Refresh();
}

// Catches up on the read that ShowKeyword or RunsChanged put off while the pane was hidden.
void TKeyChangesPane::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    if (m_dirty)
        Refresh();
}

// Why a run was left out, for the window.
static QString ReasonsText(const QList<TRunReason> &reasons)
{
    // Known codes get a fixed wording, and others fall back to the reason's own text. The
    // percentages are part of the wording, not read from the reason, so they must be kept in step
    // with the rule that raises the code.
    QStringList t;
    for (const TRunReason &r : reasons) {
        if (r.Code == u"ended_early"_s)
            t << u"未采集到结果末尾"_s;
        else if (r.Code == u"few_shops"_s)
            t << u"店铺数不到上次正常采集的60%"_s;
        else if (r.Code == u"field_empty"_s)
            t << u"字段 %1 大多为空或0（页面格式可能已变）"_s.arg(r.Field);
        else if (r.Code == u"reviews_unread"_s)
            t << u"超过10%的店铺评价数未能读取"_s;
        else
            t << r.Text;
    }
    return t.join(u"；"_s);
}

// Reads first and touches the boxes afterwards, so they are refilled in one go with their signals
// held back, and a single Compare ends it.
void TKeyChangesPane::Refresh()
{
    m_dirty = false;
    QList<TRunInfo> complete;
    TRunStore::TComparison def;
    if (m_tid != 0 && m_db) { // without a store (the window is closing): nothing to compare
        try {
            for (const TRunInfo &r : TRunStore::Runs(*m_db, m_tid))
                if (r.Complete)
                    complete << r;
            def = TRunStore::DefaultComparison(*m_db, m_tid);
        } catch (const TSQLiteError &e) {
            lblsummary->setText(e.message());
        }
    }
    m_filling = true;
    cmbfrom->clear();
    cmbto->clear();
    for (const TRunInfo &r : std::as_const(complete)) {
        const QString when =
            r.Started.isValid() ? r.Started.toString(u"yyyy-MM-dd HH:mm"_s) : u"时间未知"_s;
        const QString text = u"第%1次 (%2)"_s.arg(r.RunNo).arg(when);
        // The run number is the item's data, which Compare and findData use; the text is for
        // reading only.
        cmbfrom->addItem(text, r.RunNo);
        cmbto->addItem(text, r.RunNo);
    }
    // The last two healthy runs unless there are not two; a suspect one can still be picked.
    const bool haveDefault = def.from != 0 && def.to != 0;
    // The fallback takes the last two items: with three runs, indexes 1 and 2. With one run they
    // are -1 and 0, so nothing is chosen on the left and Compare asks for a second run.
    cmbfrom->setCurrentIndex(haveDefault ? cmbfrom->findData(def.from) : int(complete.size()) - 2);
    cmbto->setCurrentIndex(haveDefault ? cmbto->findData(def.to) : int(complete.size()) - 1);
    // Kept for the button that marks a run as healthy, which acts after this method has ended.
    m_default = def;
    QStringList skipped;
    for (const TRunStore::TSkippedRun &r : std::as_const(def.skipped))
        skipped << u"第%1次（%2）"_s.arg(QString::number(r.RunNo), ReasonsText(r.Details));
    lblskipped->setText(u"较新的采集可疑，未参与比较："_s + skipped.join(u"，"_s));
    lblskipped->setVisible(!skipped.isEmpty());
    btnmarkok->setVisible(!def.skipped.isEmpty());
    if (!def.skipped.isEmpty())
        btnmarkok->setText(u"将第%1次标为正常"_s.arg(def.skipped.last().RunNo));
    m_filling = false;
    Compare();
}

// Runs after each refill and each pick in a run box. Where there is nothing to compare, or reading
// fails, c stays empty and the summary says why.
void TKeyChangesPane::Compare()
{
    const qint32 from = cmbfrom->currentData().toInt(), to = cmbto->currentData().toInt();
    TRunChanges c;
    if (m_tid == 0 || cmbto->count() < 2) {
        lblsummary->setText(m_tid == 0 ? QString()
                                       : u"需要两次完整的采集才能比较：点击关键词的“重新采集”。"_s);
    } else if (from >= to) {
        lblsummary->setText(u"请选择较早的一次采集与较晚的一次比较。"_s);
    } else {
        try {
            c = TRunStore::Changes(*m_db, m_tid, from, to);
            QString text = u"第%1次 → 第%2次：新增 %3，消失 %4，变化 %5"_s.arg(
                QString::number(from), QString::number(to), QString::number(c.added.size()),
                QString::number(c.gone.size()), QString::number(c.changed.size()));
            lblsummary->setText(text);
        } catch (const TSQLiteError &e) {
            lblsummary->setText(e.message());
        }
    }
    // Reached on every path, so a refused or failed comparison also clears the rows of the one
    // before.
    model->SetChanges(std::move(c));
    // Measured once, at the first comparison that has rows, because the height hint needs a real
    // row; zero means not measured yet.
    if (m_rowHeight == 0 && model->rowCount() > 0) {
        // The delegate's height for a line of text, as the result list's rows have it (a
        // table counts its grid line in the row).
        m_rowHeight = static_cast<TRowHintView *>(tvchanges)->sizeHintForRow(0) -
                      (tvchanges->showGrid() ? 1 : 0);
        tvchanges->verticalHeader()->setDefaultSectionSize(m_rowHeight);
    }
    btnexport->setEnabled(model->rowCount() > 0);
    // Sent after a pick in a run box too, not just after Refresh.
    Q_EMIT refreshed();
}

// Goes through the filter's rows, so the result follows the kind chosen and the sort order. The
// changes are copied and stay valid after the model gets new ones.
std::vector<TShopChange> TKeyChangesPane::ShownChanges() const
{
    std::vector<TShopChange> out;
    for (int r = 0; r < filter->rowCount(); ++r)
        out.push_back(model->Row(filter->mapToSource(filter->index(r, 0)).row()));
    return out;
}

void TKeyChangesPane::FillRowMenu(QMenu &menu, int row)
{
    if (m_tid == 0 || row < 0 || row >= filter->rowCount())
        return;
    // The row counts as the table shows it; used directly on the model it would name another shop
    // once the table is sorted or filtered.
    const TShopChange &c = model->Row(filter->mapToSource(filter->index(row, 0)).row());
    Q_EMIT rowMenu(&menu, m_tid, c.title);
}
