#include "keychangespane.h"

#include "datamanager.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

// ---- TChangesModel ----

void TChangesModel::SetChanges(TRunChanges c)
{
    beginResetModel();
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
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TChangesModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColCount;
}

QVariant TChangesModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char16_t *const titles[ColCount] = {
        u"状态", u"店铺名称", u"排名(前)", u"排名(后)", u"销量(前)", u"销量(后)", u"销量差值"};
    return section >= 0 && section < ColCount ? QString::fromUtf16(titles[section]) : QVariant();
}

QVariant TChangesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const TShopChange &c = *m_rows.at(index.row()).first;
    const Kind kind = m_rows.at(index.row()).second;
    if (role == KindRole)
        return int(kind);
    if (role == Qt::TextAlignmentRole && index.column() >= ColPlaceBefore)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::ForegroundRole && index.column() == ColSalesDelta && c.before && c.after) {
        const qint64 d = qint64(c.after->totalsold) - c.before->totalsold;
        if (d != 0)
            return QColor(d > 0 ? Qt::darkGreen : Qt::darkRed);
    }
    if (role != Qt::DisplayRole && role != SortRole)
        return {};
    const bool sort = role == SortRole;
    // An absent value sorts before every number.
    const auto num = [sort](const std::optional<TObsValues> &v, qint32 TObsValues::*f) {
        if (!v)
            return sort ? QVariant(qint64(-1) << 40) : QVariant(u"-"_s);
        return sort ? QVariant(qint64((*v).*f)) : QVariant(QString::number((*v).*f));
    };
    switch (index.column()) {
    case ColKind: {
        static const char16_t *const names[] = {u"新增", u"消失", u"变化"};
        return sort ? QVariant(int(kind)) : QVariant(QString::fromUtf16(names[kind]));
    }
    case ColTitle:
        return c.title;
    case ColPlaceBefore:
        return num(c.before, &TObsValues::position);
    case ColPlaceAfter:
        return num(c.after, &TObsValues::position);
    case ColSalesBefore:
        return num(c.before, &TObsValues::totalsold);
    case ColSalesAfter:
        return num(c.after, &TObsValues::totalsold);
    case ColSalesDelta: {
        if (!c.before || !c.after)
            return sort ? QVariant(qint64(-1) << 40) : QVariant(u"-"_s);
        const qint64 d = qint64(c.after->totalsold) - c.before->totalsold;
        return sort ? QVariant(d) : QVariant((d > 0 ? u"+"_s : QString()) + QString::number(d));
    }
    default:
        return {};
    }
}

// ---- TChangesFilter ----

TChangesFilter::TChangesFilter(QObject *parent) : QSortFilterProxyModel(parent)
{
    setSortRole(TChangesModel::SortRole);
    setSortLocaleAware(true);
}

void TChangesFilter::SetKind(int kind)
{
    m_kind = kind;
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

    model = new TChangesModel(this);
    filter = new TChangesFilter(this);
    filter->setSourceModel(model);
    tvchanges = new QTableView(this);
    tvchanges->setObjectName(u"tvchanges"_s);
    tvchanges->setModel(filter);
    tvchanges->setSortingEnabled(true);
    tvchanges->sortByColumn(-1, Qt::AscendingOrder); // the store's order until a click
    tvchanges->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvchanges->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvchanges->verticalHeader()->hide();
    // The figures as wide as they need, the name takes the rest.
    tvchanges->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tvchanges->horizontalHeader()->setSectionResizeMode(TChangesModel::ColTitle,
                                                        QHeaderView::Stretch);
    root->addWidget(tvchanges, 1);

    const auto pick = [this] {
        if (!m_filling)
            Compare();
    };
    connect(cmbfrom, &QComboBox::currentIndexChanged, this, pick);
    connect(cmbto, &QComboBox::currentIndexChanged, this, pick);
    connect(cmbkind, &QComboBox::currentIndexChanged, this,
            [this] { filter->SetKind(cmbkind->currentData().toInt()); });
    connect(btnexport, &QPushButton::clicked, this, [this] {
        if (m_tid != 0 && filter->rowCount() > 0)
            Q_EMIT exportRequested(m_tid, m_name);
    });
}

void TKeyChangesPane::ShowKeyword(qint32 tid, const QString &name)
{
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

void TKeyChangesPane::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    if (m_dirty)
        Refresh();
}

// Why a run was left out, for the window.
static QString ReasonsText(const QList<TRunReason> &reasons)
{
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

void TKeyChangesPane::Refresh()
{
    m_dirty = false;
    QList<TRunInfo> complete;
    TRunStore::TComparison def;
    if (m_tid != 0) {
        try {
            for (const TRunInfo &r : TRunStore::Runs(m_tid))
                if (r.Complete)
                    complete << r;
            def = TRunStore::DefaultComparison(m_tid);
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
        cmbfrom->addItem(text, r.RunNo);
        cmbto->addItem(text, r.RunNo);
    }
    // The last two healthy runs unless there are not two; a suspect one can still be picked.
    const bool haveDefault = def.from != 0 && def.to != 0;
    cmbfrom->setCurrentIndex(haveDefault ? cmbfrom->findData(def.from) : int(complete.size()) - 2);
    cmbto->setCurrentIndex(haveDefault ? cmbto->findData(def.to) : int(complete.size()) - 1);
    m_default = def;
    m_filling = false;
    Compare();
}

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
            c = TRunStore::Changes(m_tid, from, to);
            QString text = u"第%1次 → 第%2次：新增 %3，消失 %4，变化 %5"_s.arg(
                QString::number(from), QString::number(to), QString::number(c.added.size()),
                QString::number(c.gone.size()), QString::number(c.changed.size()));
            if (from == m_default.from && to == m_default.to)
                for (const TRunStore::TSkippedRun &s : std::as_const(m_default.skipped))
                    text += u"（第%1次采集可疑，未作比较：%2）"_s.arg(QString::number(s.RunNo),
                                                                  ReasonsText(s.Details));
            lblsummary->setText(text);
        } catch (const TSQLiteError &e) {
            lblsummary->setText(e.message());
        }
    }
    model->SetChanges(std::move(c));
    btnexport->setEnabled(model->rowCount() > 0);
    Q_EMIT refreshed();
}

std::vector<TShopChange> TKeyChangesPane::ShownChanges() const
{
    std::vector<TShopChange> out;
    for (int r = 0; r < filter->rowCount(); ++r)
        out.push_back(model->Row(filter->mapToSource(filter->index(r, 0)).row()));
    return out;
}
