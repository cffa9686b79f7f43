/*
 * Builds a panel with four tabs, a filter bar and a paging bar, and turns clicks in it into a new
 * query or page number for the page model. The model does the reading and answers with
 * PagingChanged, from which the paging label and the scope box are rewritten. The filter's inputs
 * and header clicks each change a copy of the model's query, so a filter leaves the sort alone and
 * the other way round. Rows from a running collection go to the model first, and a delayed reload
 * covers those it cannot place. The keyword on view is the model's KeyId(), 0 for none, which most
 * handlers test before doing anything.
 */
#include "resultlist.h"

#include "datamanager.h"
#include "errortext.h"
#include "fmkeys.h"
#include "followpane.h"
#include "global.h"
#include "keychangespane.h"
#include "keyoverviewpane.h"
#include "keysunit.h"
#include "recordpagemodel.h"
#include "runstore.h"
#include "shophistory.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <climits>

using namespace Qt::StringLiterals;

namespace {

// The filter applies once typing pauses this long; rows arriving while a filter or sort is
// on reload the page at most this often.
constexpr int kFilterDelayMs = 250;
// The timer is started only while it is idle, so a steady stream of rows cannot keep pushing the
// reload back.
constexpr int kReloadDelayMs = 500;
const QString kCaption = u"提示"_s;
const QString kChooseKeyword = u"请在左侧选择一个关键词"_s;
const QString kNoKeywordYet = u"还没有关键词：请在上方输入关键词，按“开始搜索”"_s;

TClickLabel *LinkLabel(const QString &text, const QString &name, QWidget *parent)
{
    auto *l = new TClickLabel(text, parent);
    l->setObjectName(name);
    l->setStyleSheet(u"color: blue; text-decoration: underline;"_s);
    l->setCursor(Qt::PointingHandCursor);
    l->SetKeyboardLink();
    return l;
}

} // namespace

// The filter bar comes before the list because the model's PagingChanged writes to cmbscope. The
// timers are made last although the filter bar's handlers use m_filterTimer: those handlers run
// only on a later change of an input, and nothing after their connection here changes one.
TResultList::TResultList(QWidget *parent) : QWidget(parent)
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
    lblcaption = new TClickLabel(kNoKeywordYet, listPage);
    lblcaption->setObjectName(u"lblcaption"_s);
    QFont cf = lblcaption->font();
    cf.setBold(true);
    lblcaption->setFont(cf);
    lblcaption->setContentsMargins(6, 4, 6, 0);
    // A long keyword must not widen the window: cut, and whole in the tooltip.
    lblcaption->SetElided(true);
    listLayout->addWidget(lblcaption);
    BuildFilterBar(listLayout);
    BuildList(listLayout);
    tabs->addTab(listPage, u"列表"_s);
    overview = new TKeyOverviewPane(tabs);
    tabs->addTab(overview, u"概况"_s);
    changes = new TKeyChangesPane(tabs);
    tabs->addTab(changes, u"变化"_s);
    follow = new TFollowPane(tabs);
    tabs->addTab(follow, u"关注"_s);
    // The pane passes its menu while it is being built, and the shop rows there get the same
    // actions as the rows of the list.
    connect(changes, &TKeyChangesPane::rowMenu, this,
            [this](QMenu *menu, qint32 tid, const QString &title) {
                AddRowActions(*menu, tid, title);
            });
    // The tab is looked up by its widget, so the title stays right if tabs are reordered. With n =
    // 3 it reads 关注 (3), with 0 plain 关注.
    connect(follow, &TFollowPane::UnreadChanged, this, [this](int n) {
        tabs->setTabText(tabs->indexOf(follow), n > 0 ? u"关注 (%1)"_s.arg(n) : u"关注"_s);
    });
    m_root->addWidget(tabs, 1);
    BuildPagingBar(m_root);

    // Starting a running single-shot timer restarts it, so each keystroke puts the filter off
    // again until the typing pauses.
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
    edtfilter->setMinimumWidth(80);
    chktmall = new QCheckBox(u"只看天猫"_s, bar);
    chktmall->setObjectName(u"chktmall"_s);
    cmbscope = new QComboBox(bar);
    cmbscope->setObjectName(u"cmbscope"_s);
    // The item's data is the query's currentOnly, read back in ApplyFilter. The first item must
    // agree with DefaultQuery(), or the box would show a scope the first query does not have. The
    // items are added before the signal is connected, because adding the first one changes the
    // current index and would call ApplyFilter before the model exists.
    cmbscope->addItem(u"只看本次"_s, true);
    cmbscope->addItem(u"含已消失"_s, false);
    cmbscope->setToolTip(u"本次：比较中较晚的一次采集，及正在进行的采集"_s);
    auto *salesLabel = new QLabel(u"销量不少于"_s, bar);
    spnsales = new QSpinBox(bar);
    spnsales->setObjectName(u"spnsales"_s);
    spnsales->setRange(0, 999999999);
    // Qt shows this text in place of the minimum, so the value 0 reads 不限.
    spnsales->setSpecialValueText(u"不限"_s);
    spnsales->setMinimumWidth(70);
    btnclearfilter = new QPushButton(u"清除筛选"_s, bar);
    btnclearfilter->setObjectName(u"btnclearfilter"_s);
    row->addWidget(edtfilter, 1);
    row->addWidget(chktmall);
    row->addWidget(cmbscope);
    row->addWidget(salesLabel);
    row->addWidget(spnsales);
    row->addWidget(btnclearfilter);
    page->addWidget(bar);

    // Text, check box and number wait for the pause; the scope box applies at once, and takes
    // along whatever the others hold by then.
    const auto later = [this] { m_filterTimer->start(); };
    connect(edtfilter, &QLineEdit::textChanged, this, later);
    connect(chktmall, &QCheckBox::toggled, this, later);
    connect(cmbscope, &QComboBox::currentIndexChanged, this, &TResultList::ApplyFilter);
    connect(spnsales, &QSpinBox::valueChanged, this, later);
    connect(btnclearfilter, &QPushButton::clicked, this, &TResultList::clearFilterClicked);
}

void TResultList::BuildList(QVBoxLayout *page)
{
    lvlist = new QTreeView(this);
    lvlist->setObjectName(u"lvlist"_s);
    m_model = new TRecordPageModel(lvlist);
    m_model->SetQuery(DefaultQuery()); // no keyword yet: nothing is read
    lvlist->setModel(m_model);
    connect(m_model, &TRecordPageModel::PagingChanged, this, &TResultList::PagingChanged);
    connect(m_model, &TRecordPageModel::CountRead, this, &TResultList::CountRead);
    connect(m_model, &TRecordPageModel::ReadFailed, this,
            [](const QString &why) { ShowMsg(why, kCaption, MSG_ERROR); });
    lvlist->setRootIsDecorated(false);
    lvlist->setItemsExpandable(false);
    lvlist->setUniformRowHeights(true);
    lvlist->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvlist->setSelectionMode(QAbstractItemView::SingleSelection);
    lvlist->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvlist->setFrameShape(QFrame::NoFrame);
    // Sorting happens in the store across all pages; the view only shows the indicator.
    lvlist->setSortingEnabled(false);
    // This must follow setModel: the header has no sections to size before that. Fields with a
    // negative ListColumn are not listed and are skipped.
    for (const TRecordField &f : RecordFields)
        if (f.ListColumn >= 0)
            lvlist->setColumnWidth(f.ListColumn, f.ListWidth);
    QHeaderView *h = lvlist->header();
    // The change columns stand beside 销量, where a researcher reads the sales.
    const int sales = RecordFields[3].ListColumn;
    // Both sections come from the right of 销量, so its own position does not shift: with 销量 at
    // visual position 3 they land on 4 and 5. Moving changes the visual order only. The logical
    // column numbers stay, and headerClicked and the model go on using those.
    h->moveSection(h->visualIndex(TRecordPageModel::SalesChangeColumn), h->visualIndex(sales) + 1);
    h->moveSection(h->visualIndex(TRecordPageModel::PlaceChangeColumn), h->visualIndex(sales) + 2);
    lvlist->setColumnWidth(TRecordPageModel::SalesChangeColumn, 64);
    lvlist->setColumnWidth(TRecordPageModel::PlaceChangeColumn, 64);
    h->setSectionsClickable(true);
    h->setSortIndicatorShown(false);
    page->addWidget(lvlist, 1);

    connect(h, &QHeaderView::sectionClicked, this, &TResultList::headerClicked);
    connect(lvlist, &QTreeView::doubleClicked, this, &TResultList::lvlistDblClick);
    lvlist->setContextMenuPolicy(Qt::CustomContextMenu);
    // For a scroll area the position is in viewport coordinates, so it fits indexAt as it is and
    // is mapped to the screen through the viewport, not the view.
    connect(lvlist, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        const QModelIndex at = lvlist->indexAt(pos);
        if (!at.isValid())
            return;
        const TTbInfo *tb = m_model->Record(at.row());
        if (!tb || !m_model->KeyId())
            return;
        QMenu menu;
        AddRowActions(menu, m_model->KeyId(), tb->title);
        menu.exec(lvlist->viewport()->mapToGlobal(pos));
    });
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
    lblpage = new TClickLabel(Panel6); // empty until a keyword is shown
    lblpage->setObjectName(u"lblpage"_s);
    lblpage->setStyleSheet(u"color: blue;"_s);
    lblfilter = new QLabel(u"筛选"_s, Panel6);
    lblfilter->setObjectName(u"lblfilter"_s);
    lblfilter->setStyleSheet(u"color: white; background: #c05000; padding: 0 4px;"_s);
    lblfilter->hide();
    Label12 = new QLabel(u"双击列表可打开店铺详细信息"_s, Panel6);
    Label12->setObjectName(u"Label12"_s);
    Label12->setStyleSheet(u"color: maroon;"_s);
    // The label may be squeezed until its text is cut; the tooltip still gives the whole hint.
    Label12->setToolTip(Label12->text());
    // The hint and the maker's link give way first on a narrow window.
    Label12->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    Label13 = LinkLabel(QString(), u"Label13"_s, Panel6); // the window gives the maker's link
    Label13->SetElided(true);
    Label13->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (QWidget *w :
         std::initializer_list<QWidget *>{Label3, Label4, Label10, Label11, lblpage, lblfilter})
        bar->addWidget(w);
    bar->addSpacing(16);
    bar->addWidget(Label12, 2);
    bar->addWidget(Label13, 1);
    root->addWidget(Panel6);

    // Numbers the links 0 to 3 in the order of the list below, which must match the meaning of
    // which in pageClicked.
    int which = 0;
    for (TClickLabel *l : {Label3, Label4, Label10, Label11})
        connect(l, &TClickLabel::clicked, this, [this, w = which++] { pageClicked(w); });
}

void TResultList::AddAboveBar(QWidget *w)
{
    // The place is looked up at each call, so a second widget goes below the first, directly above
    // the paging bar.
    m_root->insertWidget(m_root->indexOf(Panel6), w);
}

int TResultList::SortFieldOfColumn(int column)
{
    // Field numbers start at 1, which leaves 0 free for "no field"; headerClicked therefore reads
    // RecordFields[field - 1].
    return FieldOfListColumn(column);
}

TListQuery TResultList::DefaultQuery()
{
    TListQuery q = TListQuery::NewestFirst();
    q.currentOnly = true;
    return q;
}

// ---- loading ----

void TResultList::SetStore(TKeysUnit *keys)
{
    m_keys = keys;
    // The model is emptied before ShowNoKeyword runs, which leaves the caption alone while a
    // keyword is on view.
    m_model->SetStore(keys);
    overview->SetStore(keys ? &keys->Db() : nullptr);
    changes->SetStore(keys ? &keys->Db() : nullptr);
    ShowNoKeyword();
}

TListQuery TResultList::Query() const
{
    return m_model->Query();
}

bool TResultList::Narrowed() const
{
    // The scope counts only when it really hides something: with no filter or sort, 只看本次 gives
    // false for 0 gone shops and true for 5. GoneHidden() is also 0 while a filter is on, but then
    // Filtered() has answered already.
    const TListQuery &q = m_model->Query();
    return q.Filtered() || q.Sorted() || (q.currentOnly && m_model->GoneHidden() > 0);
}

qint32 TResultList::ShownKeyId() const
{
    return m_model->KeyId();
}

int TResultList::Page() const
{
    return m_model->Page();
}

int TResultList::Pages() const
{
    return m_model->Pages();
}

// read is called before Load returns, so callers may capture a local query by reference. It also
// runs with no keyword on view, so a filter or sort chosen then is still kept in the model's query
// for the next keyword.
template <typename Read> void TResultList::Load(Read &&read)
{
    if (m_keys && m_model->KeyId()) {
        overview->ShowKeyword(m_model->KeyId(), m_keyName);
        changes->ShowKeyword(m_model->KeyId(), m_keyName);
    }
    read();
}

void TResultList::ShowKeyword(qint32 id, const QString &name)
{
    // Kept for Load, which hands the name to the panes again at later reads.
    m_keyName = name;
    lblcaption->setText(u"“%1”的店铺"_s.arg(name));
    // Load would not do here: until the last line the model still holds the previous keyword, so
    // the panes are given the new id directly.
    if (m_keys && id) {
        overview->ShowKeyword(id, name);
        changes->ShowKeyword(id, name);
    }
    m_model->ShowKeyword(id);
}

void TResultList::FocusFilter()
{
    // The filter box is on the list's page, the first tab, and cannot take the focus while another
    // tab hides it.
    tabs->setCurrentIndex(0);
    edtfilter->setFocus(Qt::ShortcutFocusReason);
    edtfilter->selectAll();
}

void TResultList::PagingChanged()
{
    const int hidden = m_model->GoneHidden();
    // Only the text of item 1 changes, not the current index, so this does not set off ApplyFilter
    // and another read. With 12 gone shops it reads 含已消失（12）.
    cmbscope->setItemText(1, hidden > 0 ? u"含已消失（%1）"_s.arg(hidden) : u"含已消失"_s);
    Showpage();
}

void TResultList::Showpage()
{
    if (!m_model->KeyId())
        return;
    // Pages() is 0 for an empty result; qMax makes the total 1, so the label does not say "of 0
    // pages".
    lblpage->setText(u"第%1/%2页 共%3条记录"_s.arg(m_model->Page())
                         .arg(qMax(1, m_model->Pages()))
                         .arg(m_model->Count()));
    lblfilter->setVisible(m_model->Query().Filtered());
}

// Rows of other keywords, and rows not stored as new, change nothing here. For the rest the model
// tries to put the row on top by itself; when it refuses, the page is read again by the timer.
void TResultList::ShowTbItem(const TTbInfo &tb, bool store)
{
    if (!m_model->KeyId() || tb.TID != m_model->KeyId() || !store)
        return;
    overview->RecordsChanged(tb.TID);
    // A narrowed or sorted page may change anywhere: it is read again once rows pause.
    if (!m_model->RecordArrived(tb) && !m_reloadTimer->isActive())
        m_reloadTimer->start();
}

void TResultList::KeyCleared(qint32 tid)
{
    if (tid != m_model->KeyId())
        return;
    // Everything that showed the keyword is read again: list, paging bar, count, overview.
    Load([this] { m_model->GoToPage(1); });
    overview->RecordsChanged(tid);
    // A pane behind another tab is not visible, so the immediate refresh is done only when the
    // user is looking at it.
    if (overview->isVisible())
        overview->Refresh();
    changes->RunsChanged(tid);
}

// The reload goes through the timer, so it joins one already waiting for arrived rows. It keeps
// the page on view, where KeyCleared goes back to the first.
void TResultList::RunEnded(qint32 tid)
{
    if (tid != m_model->KeyId())
        return;
    overview->RecordsChanged(tid);
    changes->RunsChanged(tid);
    if (!m_reloadTimer->isActive())
        m_reloadTimer->start();
}

void TResultList::ShowHistory(int row)
{
    const TTbInfo *tb = m_model->Record(row);
    if (!tb || !m_model->KeyId())
        return;
    ShowHistoryOf(m_model->KeyId(), tb->title);
}

void TResultList::ShowHistoryOf(qint32 tid, const QString &title)
{
    if (!m_keys)
        return;
    // The window is not modal and deletes itself when closed, so several histories can be open
    // side by side. As a child of the list it also goes when the list does.
    auto *dlg = new TShopHistory(m_keys->Db(), tid, title, this);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->show();
}

// The action copies tid and title, so it still works if the page is read again and the row's
// record is replaced while the menu is open.
void TResultList::AddRowActions(QMenu &menu, qint32 tid, const QString &title)
{
    QAction *history = menu.addAction(u"历史"_s);
    history->setObjectName(u"acthistory"_s);
    connect(history, &QAction::triggered, this, [this, tid, title] { ShowHistoryOf(tid, title); });
    follow->AddRowActions(menu, tid, title);
}

void TResultList::KeyGone(qint32 tid)
{
    if (tid != m_model->KeyId())
        return;
    m_keyName.clear();
    // A reload still waiting would otherwise fire for a keyword that no longer exists.
    m_reloadTimer->stop();
    m_model->ClearKeyword();
    // Showpage returns early without a keyword, so the label and the filter mark have to be
    // cleared by hand.
    lblpage->clear();
    lblfilter->hide();
    overview->ShowKeyword(0, {});
    changes->ShowKeyword(0, {});
    ShowNoKeyword();
}

void TResultList::ShowNoKeyword()
{
    if (m_model->KeyId())
        return;
    // What to do next: with no keyword yet there is none to choose.
    const bool none = !m_keys || m_keys->SLKeys.isEmpty();
    lblcaption->setText(none ? kNoKeywordYet : kChooseKeyword);
}

void TResultList::Reload()
{
    Load([this] { m_model->Reload(); });
}

// ---- user actions ----

void TResultList::pageClicked(int which)
{
    if (!m_model->KeyId())
        return;
    // From page 3 of 7 the links ask for 1, 2, 4 and INT_MAX. GoToPage keeps the number within the
    // pages, so INT_MAX becomes 7, and 上一页 on page 1 asks for 0 and stays on 1.
    const int page = m_model->Page();
    const int target = which == 0 ? 1 : which == 1 ? page - 1 : which == 2 ? page + 1 : INT_MAX;
    Load([this, target] { m_model->GoToPage(target); });
}

void TResultList::ApplyFilter()
{
    // When called directly, this drops a pending timer run, which has nothing left to apply.
    m_filterTimer->stop();
    TListQuery q = m_model->Query();
    q.text = edtfilter->text().trimmed();
    q.tmallOnly = chktmall->isChecked();
    q.minSales = spnsales->value();
    q.currentOnly = cmbscope->currentData().toBool();
    // Setting a query goes back to the first page, so an unchanged one is left alone: a blank
    // typed after the text is trimmed off and does not lose the user's page.
    if (q == m_model->Query())
        return;
    Load([this, &q] { m_model->SetQuery(q); });
}

void TResultList::clearFilterClicked()
{
    // Blocked signals keep the three resets from starting the filter timer; the one ApplyFilter
    // below reads the page once. The scope box and the sort stay as they are.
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
    const TListQuery::TChangeSort change =
        column == TRecordPageModel::SalesChangeColumn   ? TListQuery::SalesChange
        : column == TRecordPageModel::PlaceChangeColumn ? TListQuery::PlaceChange
                                                        : TListQuery::NoChange;
    // Past this point either field is at least 1 or change is set. The test of change comes first
    // in firstDesc, so RecordFields is never indexed with -1 for a change column.
    if (!field && change == TListQuery::NoChange)
        return;
    // Numbers largest first, texts A to Z; then the other way; then back to newest first.
    // The change columns are numbers too (and no field of the record).
    const bool firstDesc = change != TListQuery::NoChange ||
                           RecordFields[size_t(field - 1)].Kind == TFieldKind::Integer ||
                           RecordFields[size_t(field - 1)].NumberText;
    QHeaderView *h = lvlist->header();
    TListQuery q = m_model->Query();
    // A number column goes descending, ascending, off; a text column ascending, descending, off.
    // Another column always starts its own cycle. Both sort keys are written together, since field
    // is 0 for a change column and change is NoChange for a field, so the former key cannot
    // linger.
    if (m_sortColumn != column) {
        m_sortColumn = column;
        q.sortField = field;
        q.changeSort = change;
        q.sortDesc = firstDesc;
    } else if (q.sortDesc == firstDesc) {
        q.sortDesc = !firstDesc;
    } else {
        m_sortColumn = -1;
        q.sortField = 0;
        q.changeSort = TListQuery::NoChange;
        q.sortDesc = true;
    }
    if (m_sortColumn >= 0) {
        h->setSortIndicatorShown(true);
        h->setSortIndicator(m_sortColumn, q.sortDesc ? Qt::DescendingOrder : Qt::AscendingOrder);
    } else {
        h->setSortIndicatorShown(false);
    }
    Load([this, &q] { m_model->SetQuery(q); });
}

void TResultList::lvlistDblClick()
{
    const QModelIndexList sel = lvlist->selectionModel()->selectedRows();
    if (sel.isEmpty())
        return;
    // Column 0 gives the shop's rating page under this role, whichever column was double-clicked.
    const QString text = m_model->index(sel.first().row(), 0).data(Qt::UserRole).toString();
    // Only a web address goes to the browser: the text comes from the site.
    const QUrl url(text, QUrl::StrictMode);
    if (!text.startsWith(u"http"_s) || !url.isValid() ||
        (url.scheme() != u"http"_s && url.scheme() != u"https"_s))
        return;
    QDesktopServices::openUrl(url);
}
