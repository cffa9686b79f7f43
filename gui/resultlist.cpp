#include "resultlist.h"

#include "datamanager.h"
#include "fmkeys.h"
#include "fmtbmain.h"
#include "global.h"
#include "keyoverviewpane.h"
#include "keysunit.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int kPageRows = 50;
// The filter applies once typing pauses this long; rows arriving while a filter or sort is
// on reload the page at most this often.
constexpr int kFilterDelayMs = 250;
constexpr int kReloadDelayMs = 500;
const QString kCaption = u"提示"_s;

// Export position of each list column.
constexpr int kColumnField[25] = {1,  2,  3,  4,  5,  6,  10, 11, 13, 12, 14, 15, 16,
                                  17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28};

QString YesNo(bool b)
{
    return b ? u"是"_s : u"否"_s;
}

QStringList RowTexts(const TTbInfo &t)
{
    const auto n = [](qint32 v) { return QString::number(v); };
    return {t.title,
            t.nick,
            t.provcity,
            n(t.totalsold),
            n(t.procnt),
            t.goodratePercent,
            YesNo(t.isTmall),
            t.shopRank,
            YesNo(t.shopjp),
            YesNo(t.shopxb),
            t.mas + u"/"_s + t.mg,
            t.sas + u"/"_s + t.sg,
            t.cas + u"/"_s + t.cg,
            n(t.weekok),
            n(t.weeknormal),
            n(t.weekbad),
            n(t.monthok),
            n(t.monthnormal),
            n(t.monthbad),
            n(t.byearok),
            n(t.byearnormal),
            n(t.byearbad),
            n(t.yearok),
            n(t.yearnormal),
            n(t.yearbad)};
}

TClickLabel *LinkLabel(const QString &text, const QString &name, QWidget *parent)
{
    auto *l = new TClickLabel(text, parent);
    l->setObjectName(name);
    l->setStyleSheet(u"color: blue; text-decoration: underline;"_s);
    l->setCursor(Qt::PointingHandCursor);
    return l;
}

QString ErrorText(const std::exception &e)
{
    if (const auto *s = dynamic_cast<const TSQLiteError *>(&e))
        return s->message();
    return QString::fromLocal8Bit(e.what());
}

} // namespace

TResultList::TResultList(Tfmtbmain *main, QWidget *parent) : QWidget(parent), m_main(main)
{
    setObjectName(u"ResultList"_s);
    m_root = new QVBoxLayout(this);
    m_root->setContentsMargins(0, 0, 0, 0);
    m_root->setSpacing(0);

    tabs = new QTabWidget(this);
    tabs->setObjectName(u"tabs"_s);
    tabs->setDocumentMode(true);
    auto *listPage = new QWidget(tabs);
    auto *listLayout = new QVBoxLayout(listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    BuildFilterBar(listLayout);
    BuildList(listLayout);
    tabs->addTab(listPage, u"列表"_s);
    overview = new TKeyOverviewPane(tabs);
    tabs->addTab(overview, u"概况"_s);
    m_root->addWidget(tabs, 1);
    BuildPagingBar(m_root);

    m_filterTimer = new QTimer(this);
    m_filterTimer->setSingleShot(true);
    m_filterTimer->setInterval(kFilterDelayMs);
    connect(m_filterTimer, &QTimer::timeout, this, &TResultList::ApplyFilter);
    m_reloadTimer = new QTimer(this);
    m_reloadTimer->setSingleShot(true);
    m_reloadTimer->setInterval(kReloadDelayMs);
    connect(m_reloadTimer, &QTimer::timeout, this, &TResultList::Reload);
}

void TResultList::BuildFilterBar(QVBoxLayout *page)
{
    auto *bar = new QWidget(this);
    bar->setObjectName(u"Panel7"_s);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(6, 3, 6, 3);
    edtfilter = new QLineEdit(bar);
    edtfilter->setObjectName(u"edtfilter"_s);
    edtfilter->setPlaceholderText(u"筛选：店铺名、旺旺名、地区、主营"_s);
    edtfilter->setClearButtonEnabled(true);
    chktmall = new QCheckBox(u"只看天猫"_s, bar);
    chktmall->setObjectName(u"chktmall"_s);
    auto *salesLabel = new QLabel(u"销量不少于"_s, bar);
    spnsales = new QSpinBox(bar);
    spnsales->setObjectName(u"spnsales"_s);
    spnsales->setRange(0, 999999999);
    spnsales->setSpecialValueText(u"不限"_s);
    spnsales->setFixedWidth(100);
    btnclearfilter = new QPushButton(u"清除筛选"_s, bar);
    btnclearfilter->setObjectName(u"btnclearfilter"_s);
    row->addWidget(edtfilter, 1);
    row->addWidget(chktmall);
    row->addWidget(salesLabel);
    row->addWidget(spnsales);
    row->addWidget(btnclearfilter);
    page->addWidget(bar);

    const auto later = [this] { m_filterTimer->start(); };
    connect(edtfilter, &QLineEdit::textChanged, this, later);
    connect(chktmall, &QCheckBox::toggled, this, later);
    connect(spnsales, &QSpinBox::valueChanged, this, later);
    connect(btnclearfilter, &QPushButton::clicked, this, &TResultList::clearFilterClicked);
}

void TResultList::BuildList(QVBoxLayout *page)
{
    lvlist = new QTreeWidget(this);
    lvlist->setObjectName(u"lvlist"_s);
    lvlist->setRootIsDecorated(false);
    lvlist->setUniformRowHeights(true);
    lvlist->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvlist->setSelectionMode(QAbstractItemView::SingleSelection);
    lvlist->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvlist->setFrameShape(QFrame::NoFrame);
    // Sorting happens in the store across all pages; the view only shows the indicator.
    lvlist->setSortingEnabled(false);
    const QList<std::pair<QString, int>> cols = {
        {u"店铺名"_s, 120},    {u"旺旺名"_s, 100},    {u"地区"_s, 80},       {u"销量"_s, 50},
        {u"宝贝数"_s, 50},     {u"好评率"_s, 60},     {u"天猫"_s, 40},       {u"店铺等级"_s, 60},
        {u"金牌卖家"_s, 60},   {u"加入消保"_s, 60},   {u"描述相符"_s, 80},   {u"服务态度"_s, 80},
        {u"物流服务"_s, 80},   {u"一周内好评"_s, 80}, {u"一周内中评"_s, 80}, {u"一周内差评"_s, 80},
        {u"一月内好评"_s, 80}, {u"一月内中评"_s, 80}, {u"一月内差评"_s, 80}, {u"半年内好评"_s, 80},
        {u"半年内中评"_s, 80}, {u"半年内差评"_s, 80}, {u"半年后好评"_s, 80}, {u"半年后中评"_s, 80},
        {u"半年后差评"_s, 80}};
    QStringList captions;
    for (const auto &c : cols)
        captions << c.first;
    lvlist->setHeaderLabels(captions);
    for (int i = 0; i < cols.size(); ++i)
        lvlist->setColumnWidth(i, cols[i].second);
    QHeaderView *h = lvlist->header();
    h->setSectionsClickable(true);
    h->setSortIndicatorShown(false);
    page->addWidget(lvlist, 1);

    connect(h, &QHeaderView::sectionClicked, this, &TResultList::headerClicked);
    connect(lvlist, &QTreeWidget::itemDoubleClicked, this, &TResultList::lvlistDblClick);
}

void TResultList::BuildPagingBar(QVBoxLayout *root)
{
    Panel6 = new QWidget(this);
    Panel6->setObjectName(u"Panel6"_s);
    Panel6->setFixedHeight(29);
    auto *bar = new QHBoxLayout(Panel6);
    bar->setContentsMargins(8, 0, 8, 0);
    Label3 = LinkLabel(u"首页"_s, u"Label3"_s, Panel6);
    Label4 = LinkLabel(u"上一页"_s, u"Label4"_s, Panel6);
    Label10 = LinkLabel(u"下一页"_s, u"Label10"_s, Panel6);
    Label11 = LinkLabel(u"尾页"_s, u"Label11"_s, Panel6);
    lblpage = new TClickLabel(u"1/1"_s, Panel6);
    lblpage->setObjectName(u"lblpage"_s);
    lblpage->setStyleSheet(u"color: blue;"_s);
    lblfilter = new QLabel(u"筛选"_s, Panel6);
    lblfilter->setObjectName(u"lblfilter"_s);
    lblfilter->setStyleSheet(u"color: white; background: #c05000; padding: 0 4px;"_s);
    lblfilter->hide();
    Label12 = new QLabel(u"双击列表可打开店铺详细信息"_s, Panel6);
    Label12->setObjectName(u"Label12"_s);
    Label12->setStyleSheet(u"color: maroon;"_s);
    Label13 = LinkLabel(QString(), u"Label13"_s, Panel6); // the window gives the maker's link
    for (QWidget *w :
         std::initializer_list<QWidget *>{Label3, Label4, Label10, Label11, lblpage, lblfilter})
        bar->addWidget(w);
    bar->addSpacing(16);
    bar->addWidget(Label12);
    bar->addStretch();
    bar->addWidget(Label13);
    root->addWidget(Panel6);

    int which = 0;
    for (TClickLabel *l : {Label3, Label4, Label10, Label11})
        connect(l, &TClickLabel::clicked, this, [this, w = which++] { pageClicked(w); });
}

void TResultList::AddAboveBar(QWidget *w)
{
    m_root->insertWidget(m_root->indexOf(Panel6), w);
}

int TResultList::SortFieldOfColumn(int column)
{
    return column >= 0 && column < int(std::size(kColumnField)) ? kColumnField[column] : 0;
}

// ---- loading ----

void TResultList::LoadKeyList(const QString &Keys, int ipage, int &sumcount)
{
    lvlist->clear();
    TKeysUnit *keys = m_main->Keys();
    TKeyInfo *k = keys ? keys->GetKey(Keys) : nullptr;
    if (!k)
        return;
    const bool otherKey = k->ID != m_keyId;
    m_keyId = k->ID;
    overview->ShowKeyword(k->ID, k->KeyName);
    TTbInfoList list;
    try {
        if (m_query.Filtered()) {
            if (otherKey)
                m_page = 1;
            list = keys->LoadKeyList(k->ID, m_query, m_page, m_count);
            // The set may have shrunk below the page on view: show its last page.
            if (list.empty() && m_count > 0) {
                m_page = FilteredPages();
                list = keys->LoadKeyList(k->ID, m_query, m_page, m_count);
            }
        } else if (m_query == TListQuery::NewestFirst()) {
            list = keys->LoadKeyList(k->ID, ipage, sumcount);
        } else {
            list = keys->LoadKeyList(k->ID, m_query, ipage, sumcount);
        }
    } catch (const std::exception &e) {
        ShowMsg(ErrorText(e), kCaption, MSG_ERROR);
        return;
    }
    for (const auto &t : list)
        AddRow(*t);
}

void TResultList::Showpage()
{
    Tfmkeys *f = m_main->SelectedFrame();
    if (!f)
        return;
    if (m_query.Filtered()) {
        lblpage->setText(QString::asprintf("%d/%d 共条%d记录", m_page, FilteredPages(), m_count));
        lblfilter->show();
    } else {
        lblpage->setText(
            QString::asprintf("%d/%d 共条%d记录", f->iCurPage, f->iAllPage, f->iSumCount));
        lblfilter->hide();
    }
}

void TResultList::AddRow(const TTbInfo &tb)
{
    if (lvlist->topLevelItemCount() >= kPageRows)
        return;
    auto *item = new QTreeWidgetItem(RowTexts(tb));
    item->setData(0, Qt::UserRole, tb.userRateUrl); // the row's rating page
    lvlist->addTopLevelItem(item);
}

void TResultList::ShowTbItem(const TTbInfo &tb, bool store)
{
    Tfmkeys *f = m_main->SelectedFrame();
    if (!f || f->KeyID != tb.TID)
        return;
    if (store)
        overview->RecordsChanged(tb.TID);
    if (m_query == TListQuery::NewestFirst()) {
        AddRow(tb);
        if (store) {
            f->CalPage(1);
            Showpage();
        }
        return;
    }
    // A narrowed or sorted page may change anywhere: it is read again once rows pause.
    if (store) {
        f->CalPage(1);
        if (!m_reloadTimer->isActive())
            m_reloadTimer->start();
    }
}

void TResultList::KeyCleared(qint32 tid)
{
    overview->RecordsChanged(tid);
}

void TResultList::LoadFiltered()
{
    Tfmkeys *f = m_main->SelectedFrame();
    if (!f)
        return;
    int sum = f->iSumCount;
    LoadKeyList(f->KeyName(), m_page, sum);
    Showpage();
}

void TResultList::Reload()
{
    Tfmkeys *f = m_main->SelectedFrame();
    if (!f)
        return;
    if (m_query.Filtered())
        LoadFiltered();
    else
        f->LoadPage();
}

// ---- user actions ----

void TResultList::pageClicked(int which)
{
    Tfmkeys *f = m_main->SelectedFrame();
    if (!f)
        return;
    if (!m_query.Filtered()) {
        switch (which) {
        case 0:
            f->FirstPage();
            break;
        case 1:
            f->PrePage();
            break;
        case 2:
            f->NextPage();
            break;
        default:
            f->LastPage();
            break;
        }
        return;
    }
    const int pages = qMax(1, FilteredPages());
    switch (which) {
    case 0:
        m_page = 1;
        break;
    case 1:
        m_page = qMax(1, m_page - 1);
        break;
    case 2:
        m_page = qMin(pages, m_page + 1);
        break;
    default:
        m_page = pages;
        break;
    }
    LoadFiltered();
}

void TResultList::ApplyFilter()
{
    m_filterTimer->stop();
    TListQuery q = m_query;
    q.text = edtfilter->text().trimmed();
    q.tmallOnly = chktmall->isChecked();
    q.minSales = spnsales->value();
    if (q == m_query)
        return;
    m_query = q;
    ReloadFirstPage();
}

void TResultList::clearFilterClicked()
{
    for (QWidget *w : std::initializer_list<QWidget *>{edtfilter, chktmall, spnsales})
        w->blockSignals(true);
    edtfilter->clear();
    chktmall->setChecked(false);
    spnsales->setValue(0);
    for (QWidget *w : std::initializer_list<QWidget *>{edtfilter, chktmall, spnsales})
        w->blockSignals(false);
    ApplyFilter();
}

void TResultList::headerClicked(int column)
{
    const int field = SortFieldOfColumn(column);
    if (!field)
        return;
    // Ascending, then descending, then back to newest first.
    QHeaderView *h = lvlist->header();
    if (m_sortColumn != column) {
        m_sortColumn = column;
        m_query.sortField = field;
        m_query.sortDesc = false;
    } else if (!m_query.sortDesc) {
        m_query.sortDesc = true;
    } else {
        m_sortColumn = -1;
        m_query.sortField = 0;
        m_query.sortDesc = true;
    }
    if (m_sortColumn >= 0) {
        h->setSortIndicatorShown(true);
        h->setSortIndicator(m_sortColumn,
                            m_query.sortDesc ? Qt::DescendingOrder : Qt::AscendingOrder);
    } else {
        h->setSortIndicatorShown(false);
    }
    ReloadFirstPage();
}

// The shown keyword's first page under the current filter and sort.
void TResultList::ReloadFirstPage()
{
    m_page = 1;
    Tfmkeys *f = m_main->SelectedFrame();
    if (!f)
        return;
    if (m_query.Filtered())
        LoadFiltered();
    else
        f->FirstPage();
}

void TResultList::lvlistDblClick()
{
    const QList<QTreeWidgetItem *> sel = lvlist->selectedItems();
    if (sel.isEmpty())
        return;
    const QString text = sel.first()->data(0, Qt::UserRole).toString();
    // Only a web address goes to the browser: the text comes from the site.
    const QUrl url(text, QUrl::StrictMode);
    if (!text.startsWith(u"http"_s) || !url.isValid() ||
        (url.scheme() != u"http"_s && url.scheme() != u"https"_s))
        return;
    QDesktopServices::openUrl(url);
}
