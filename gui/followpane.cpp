/*
 * Shows the followed shops and the raised alerts as two tabs, and supplies follow and place
 * actions for a record's context menu. Both lists are rebuilt from the store on each reload and
 * nothing is edited in place, so a change is written to the store first and then read back. The
 * store arrives through SetStore; while it is null the lists stay empty and the actions do
 * nothing. The unread count found while filling the alerts drives the tab's caption, the button
 * and the signal that tells others of a change.
 */
#include "followpane.h"

#include "alertsettings.h"
#include "alertstore.h"
#include "datamanager.h"
#include "followstore.h"
#include "global.h"
#include "plaintext.h"
#include "runstore.h"
#include "shophistory.h"
#include "webhook.h"

#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Set on the shop column of every row, since a shop seen under several keywords has several rows
// and each must lead back to the same shop.
constexpr int KeyRole = Qt::UserRole;      // the shop's identity (followed rows)
constexpr int SortRole = Qt::UserRole + 1; // the number a column sorts by

// The order must match the header labels set in the constructor; a new column goes into both at
// the same place.
enum FollowedColumn
{
    ColShop,
    ColKeyword,
    ColPlace,
    ColMove,
    ColSold,
    ColSoldChange,
    ColRate,
    ColRank,
    ColSeen,
    FollowedColumns
};

// Sorts numeric columns by their number, the rest by text.
class TItem : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // The tree calls this while sorting, for whichever column the header has selected.
    bool operator<(const QTreeWidgetItem &other) const override
    {
        const int c = treeWidget() ? treeWidget()->sortColumn() : 0;
        // As text "10" would come before "9"; the stored numbers put 9 first. Columns that never
        // get a SortRole value, such as the rate and the shop's rank, fall through to the text
        // comparison.
        const QVariant a = data(c, SortRole), b = other.data(c, SortRole);
        if (a.isValid() && b.isValid())
            return a.toLongLong() < b.toLongLong();
        if (a.isValid() != b.isValid())
            return a.isValid(); // rows without a number last when ascending
        return text(c) < other.text(c);
    }
};

// A climb of 3 places (change -3) reads "↑3", as the list shows moves.
QString Move(const std::optional<qint32> &change)
{
    // No change known gives an empty cell, which differs from the "-" of an unchanged place.
    if (!change)
        return QString();
    if (*change == 0)
        return u"-"_s;
    return *change < 0 ? u"↑%1"_s.arg(-*change) : u"↓%1"_s.arg(*change);
}

// Gives 12 as "+12", -4 as "-4" and 0 as "0"; an absent value gives an empty text.
QString Signed(const std::optional<qint32> &v)
{
    if (!v)
        return QString();
    return *v > 0 ? u"+%1"_s.arg(*v) : QString::number(*v);
}

// Columns as wide as their texts, but a long name from the site takes no more than a part
// of the view; it is cut, and its column can be widened.
void FitColumns(QTreeWidget *view)
{
    // A column whose texts need 400 pixels gets 260, one that needs 90 keeps 90. This runs after a
    // list is filled, so a width set by hand lasts until the next reload.
    for (int c = 0; c < view->columnCount(); ++c) {
        view->resizeColumnToContents(c);
        view->setColumnWidth(c, qMin(view->columnWidth(c), 260));
    }
}

// The store refused a follow or unfollow (a reader's store, a full disk): said in a box.
void Refused(const TSQLiteError &e)
{
    ShowMsg(u"未能保存：%1"_s.arg(e.message()), u"关注"_s, MSG_WARNING);
}

} // namespace

TFollowPane::TFollowPane(QWidget *parent) : QWidget(parent)
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    tabs = new QTabWidget(this);
    tabs->setObjectName(u"followtabs"_s);
    tabs->setDocumentMode(true);
    root->addWidget(tabs);

    lvfollowed = new QTreeWidget(tabs);
    lvfollowed->setObjectName(u"lvfollowed"_s);
    lvfollowed->setRootIsDecorated(false);
    lvfollowed->setHeaderLabels({u"店铺"_s, u"关键词"_s, u"排名"_s, u"排名变化"_s, u"销量"_s,
                                 u"销量变化"_s, u"好评率"_s, u"店铺等级"_s, u"最近一次"_s});
    lvfollowed->setSortingEnabled(true);
    lvfollowed->sortByColumn(ColShop, Qt::AscendingOrder);
    lvfollowed->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lvfollowed, &QWidget::customContextMenuRequested, this, &TFollowPane::FollowedMenu);
    tabs->addTab(lvfollowed, u"关注"_s);

    auto *alertsPage = new QWidget(tabs);
    auto *alertsLayout = new QVBoxLayout(alertsPage);
    alertsLayout->setContentsMargins(0, 0, 0, 0);
    lvalerts = new QTreeWidget(alertsPage);
    lvalerts->setObjectName(u"lvalerts"_s);
    lvalerts->setRootIsDecorated(false);
    lvalerts->setHeaderLabels({u""_s, u"时间"_s, u"关键词"_s, u"店铺"_s, u"提醒"_s});
    lvalerts->header()->resizeSection(0, 24);
    alertsLayout->addWidget(lvalerts, 1);
    btnread = new QPushButton(u"全部标为已读"_s, alertsPage);
    btnread->setObjectName(u"btnread"_s);
    connect(btnread, &QPushButton::clicked, this, [this] {
        if (!m_dm)
            return;
        try {
            TAlertStore::MarkRead(*m_dm);
        } catch (const TSQLiteError &) {
            return; // a reader's store: the marks stay until the writer marks them
        }
        ReloadAlerts();
    });
    alertsLayout->addWidget(btnread, 0, Qt::AlignRight);
    tabs->addTab(alertsPage, u"提醒"_s);
    // The corner of the tab bar belongs to neither page, so the settings can be reached from both
    // tabs.
    btnsettings = new QPushButton(u"提醒设置…"_s, tabs);
    btnsettings->setObjectName(u"btnsettings"_s);
    btnsettings->setFlat(true);
    connect(btnsettings, &QPushButton::clicked, this, &TFollowPane::ShowSettings);
    tabs->setCornerWidget(btnsettings, Qt::TopRightCorner);
    // A double click on any column opens the history, because key and title are taken from the
    // shop column and not from the one clicked.
    connect(lvfollowed, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *it) {
        ShowPlacesHistory(it->data(ColShop, KeyRole).toString(), it->text(ColShop));
    });
}

// Keeps the pointer and fills both lists at once; null empties them.
void TFollowPane::SetStore(TDataManager *dm)
{
    m_dm = dm;
    Reload();
}

void TFollowPane::Reload()
{
    ReloadFollowed();
    ReloadAlerts();
}

void TFollowPane::ReloadFollowed()
{
    // With sorting on, each cell set in the sorted column could move the row while it is still
    // being filled. Sorting therefore stays off until all rows are complete.
    lvfollowed->setSortingEnabled(false);
    lvfollowed->clear();
    if (!m_dm)
        return;
    QList<TFollowedShop> shops;
    try {
        shops = TFollowStore::Followed(*m_dm);
    } catch (const TSQLiteError &) {
        return;
    }
    for (const TFollowedShop &f : shops) {
        // Adds one row for a shop under one keyword; a null placement makes the single row of a
        // shop that no keyword has seen, so it can still be unfollowed.
        const auto row = [&](const TShopPlacement *p) {
            auto *it = new TItem(lvfollowed);
            it->setText(ColShop, f.title);
            it->setToolTip(ColShop, PlainToolTip(f.address));
            it->setData(ColShop, KeyRole, f.key);
            if (!p) {
                it->setText(ColKeyword, u"（尚无关键词见到）"_s);
                return;
            }
            it->setText(ColKeyword, p->keyword);
            it->setText(ColPlace, QString::number(p->position));
            it->setData(ColPlace, SortRole, p->position);
            it->setText(ColMove, Move(p->positionChange));
            // Without a known change no number is stored, so the comparison puts the row after
            // those that have one. A climb is negative: ascending order starts with the largest
            // climbs, -3 before 2.
            if (p->positionChange)
                it->setData(ColMove, SortRole, *p->positionChange);
            it->setText(ColSold, QString::number(p->totalsold));
            it->setData(ColSold, SortRole, p->totalsold);
            it->setText(ColSoldChange, Signed(p->totalsoldChange));
            if (p->totalsoldChange)
                it->setData(ColSoldChange, SortRole, *p->totalsoldChange);
            it->setText(ColRate, p->goodratePercent);
            it->setText(ColRank, p->shopRank);
            it->setText(ColSeen, p->seenInLatest ? u"第%1次"_s.arg(p->runNo)
                                                 : u"第%1次（最近一次未见）"_s.arg(p->runNo));
            // Sorts by whether the latest run saw the shop, not by the run's number: rows not seen
            // there (0) come first when ascending.
            it->setData(ColSeen, SortRole, p->seenInLatest ? 1 : 0);
        };
        if (f.keywords.isEmpty())
            row(nullptr);
        for (const TShopPlacement &p : f.keywords)
            row(&p);
    }
    // Turning sorting on sorts at once by the header's current column and direction, so the user's
    // choice survives the reload.
    lvfollowed->setSortingEnabled(true);
    FitColumns(lvfollowed);
}

void TFollowPane::ReloadAlerts()
{
    // With no store or a failed read the list stays empty and the unread count is 0, which also
    // disables the button and drops the number from the caption.
    lvalerts->clear();
    QList<TAlert> alerts;
    if (m_dm) {
        try {
            alerts = TAlertStore::Alerts(*m_dm);
        } catch (const TSQLiteError &) {
        }
    }
    int unread = 0;
    for (const TAlert &a : alerts) {
        auto *it = new QTreeWidgetItem(lvalerts);
        it->setText(0, a.read ? QString() : u"●"_s);
        // Cuts the text to the minute: 2024-05-01T09:30:00 becomes 2024-05-01 09:30.
        it->setText(1, TRunStore::TimeText(a.time).left(16).replace(u'T', u' '));
        it->setText(2, a.keyword);
        it->setText(3, a.shop);
        it->setToolTip(3, PlainToolTip(a.address));
        it->setText(4, Webhook::RuleText(a));
        if (!a.read) {
            ++unread;
            for (int c = 0; c < 5; ++c) {
                QFont f = it->font(c);
                f.setBold(true);
                it->setFont(c, f);
            }
        }
    }
    FitColumns(lvalerts);
    btnread->setEnabled(unread > 0);
    // Index 1 is the alerts tab because the constructor adds it second.
    tabs->setTabText(1, unread > 0 ? u"提醒 (%1)"_s.arg(unread) : u"提醒"_s);
    // The signal goes out only when the count differs from the last one announced, so repeated
    // reloads don't disturb its receivers.
    if (unread != m_unread) {
        m_unread = unread;
        Q_EMIT UnreadChanged(unread);
    }
}

void TFollowPane::FollowedMenu(const QPoint &pos)
{
    const QTreeWidgetItem *it = lvfollowed->itemAt(pos);
    if (!it || !m_dm)
        return;
    // Copied before the menu opens: exec runs its own event loop, in which a reload may delete the
    // row.
    const QString key = it->data(ColShop, KeyRole).toString(), title = it->text(ColShop);
    QMenu menu;
    QAction *history = menu.addAction(u"历史"_s);
    QAction *unfollow = menu.addAction(u"取消关注"_s);
    const QAction *chosen = menu.exec(lvfollowed->viewport()->mapToGlobal(pos));
    if (chosen == history) {
        ShowPlacesHistory(key, title);
        return;
    }
    // Also covers a menu closed without a choice, where exec returns null.
    if (chosen != unfollow)
        return;
    try {
        TFollowStore::UnfollowKey(*m_dm, key);
    } catch (const TSQLiteError &e) {
        Refused(e);
        return;
    }
    ReloadFollowed();
}

// Returns null without a store or key. The dialog is not modal and deletes itself when closed, so
// a caller must not hold on to the pointer past that.
TShopPlacesHistory *TFollowPane::ShowPlacesHistory(const QString &key, const QString &title)
{
    if (!m_dm || key.isEmpty())
        return nullptr;
    auto *dlg = new TShopPlacesHistory(*m_dm, key, title, this);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->show();
    return dlg;
}

TAlertSettingsDialog *TFollowPane::ShowSettings()
{
    if (!m_dm)
        return nullptr;
    auto *dlg = new TAlertSettingsDialog(*m_dm, this);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    // Blocks only the window this pane sits in while the settings are open; show returns at once.
    dlg->setWindowModality(Qt::WindowModal);
    dlg->show();
    return dlg;
}

QString TFollowPane::PlacesText(qint32 tid, const QString &title) const
{
    if (!m_dm)
        return QString();
    QStringList lines;
    try {
        // The record is first turned into the shop's key, as placements are looked up by key.
        // Position 5 in run 3 of 手机 reads "手机：第5名（第3次采集）", with a note added when the latest run
        // did not see the shop.
        const QString key = TFollowStore::KeyOfRecord(*m_dm, tid, title);
        for (const TShopPlacement &p : TFollowStore::Placements(*m_dm, {key}).value(key))
            lines << u"%1：第%2名（第%3次采集%4）"_s.arg(p.keyword)
                         .arg(p.position)
                         .arg(p.runNo)
                         .arg(p.seenInLatest ? QString() : u"，最近一次未见"_s);
    } catch (const TSQLiteError &) {
    }
    return lines.isEmpty() ? u"没有关键词的完整采集见到这家店铺。"_s : lines.join(u'\n');
}

// Adds nothing for tid 0, or when the store cannot tell whether the shop is followed.
void TFollowPane::AddRowActions(QMenu &menu, qint32 tid, const QString &title)
{
    if (!m_dm || tid == 0)
        return;
    bool followed = false;
    try {
        followed = TFollowStore::IsFollowed(*m_dm, tid, title);
    } catch (const TSQLiteError &) {
        return;
    }
    QAction *follow = menu.addAction(followed ? u"取消关注"_s : u"关注此店铺"_s);
    follow->setObjectName(u"actfollow"_s);
    // Uses the state read when the menu was built, so the click does what the caption said.
    connect(follow, &QAction::triggered, this, [this, tid, title, followed] {
        try {
            if (followed)
                TFollowStore::UnfollowKey(*m_dm, TFollowStore::KeyOfRecord(*m_dm, tid, title));
            else
                TFollowStore::FollowRecord(*m_dm, tid, title);
        } catch (const TSQLiteError &e) {
            Refused(e);
            return;
        }
        ReloadFollowed();
    });
    QAction *places = menu.addAction(u"其他关键词中的位置"_s);
    places->setObjectName(u"actplaces"_s);
    connect(places, &QAction::triggered, this, [this, tid, title] {
        auto *box = new QMessageBox(QMessageBox::Information, title, PlacesText(tid, title),
                                    QMessageBox::Ok, this);
        box->setObjectName(u"placesbox"_s);
        // The default format would detect and render markup in the keywords; plain text shows them
        // as they are.
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // The same places over time, a line per keyword.
        QPushButton *history = box->addButton(u"历史"_s, QMessageBox::ActionRole);
        history->setObjectName(u"btnhistory"_s);
        // Clicking a button closes the box, which then deletes itself; the history dialog has the
        // pane as its parent and so outlives it.
        connect(history, &QPushButton::clicked, this, [this, tid, title] {
            try {
                ShowPlacesHistory(TFollowStore::KeyOfRecord(*m_dm, tid, title), title);
            } catch (const TSQLiteError &e) {
                Refused(e);
            }
        });
        box->show();
    });
}

void TFollowPane::Raised(const QList<TAlert> &alerts, QSystemTrayIcon *tray)
{
    // Reloads before looking at the tray, so the lists and the unread count are current even when
    // no balloon can be shown.
    Reload();
    if (!tray || !tray->isVisible() || alerts.isEmpty())
        return;
    QStringList lines;
    // The balloon names at most three alerts: five give three lines and "…另有2条".
    for (const TAlert &a : alerts.mid(0, 3))
        lines << Webhook::AlertLine(a);
    if (alerts.size() > 3)
        lines << u"…另有%1条"_s.arg(alerts.size() - 3);
    tray->showMessage(u"Qarvelo提醒"_s, NotificationText(lines.join(u'\n')),
                      QSystemTrayIcon::Information, 8000);
}
