#pragma once
// The followed shops (关注) and the alerts (提醒): a followed shop per keyword that saw it,
// with its place and sales and their moves since the previous healthy run (↑/↓ as the list
// shows them), sortable, with a shop's 历史 across keywords; the alerts newest first, unread
// ones marked, their count on the tab; 提醒设置 in the tabs' corner. Everything from the site
// is plain text.
#include <QWidget>

class QMenu;
class QPushButton;
class QSystemTrayIcon;
struct TAlert;
class QTabWidget;
class QTreeWidget;
class TAlertSettingsDialog;
class TDataManager;
class TShopPlacesHistory;

class TFollowPane : public QWidget
{
    Q_OBJECT

public:
    explicit TFollowPane(QWidget *parent = nullptr);
    // The store to read (null: nothing to show). Reads it at once.
    void SetStore(TDataManager *dm);
    // Reads the followed shops and the alerts again.
    void Reload();
    int UnreadCount() const { return m_unread; }
    // A run's end raised alerts: the lists are read again and the tray says so.
    void Raised(const QList<TAlert> &alerts, QSystemTrayIcon *tray);
    TDataManager *Store() const { return m_dm; }
    // A shop row's actions (the list, the 变化 tab): 关注此店铺 (or 取消关注) and
    // 其他关键词中的位置 for the keyword's record of that name.
    void AddRowActions(QMenu &menu, qint32 tid, const QString &title);
    // The shop's places in every keyword that saw it, a line each (for 其他关键词中的位置).
    QString PlacesText(qint32 tid, const QString &title) const;
    // 历史 across keywords of the shop with that identity (a followed row's, 其他关键词中的位置's).
    TShopPlacesHistory *ShowPlacesHistory(const QString &key, const QString &title);
    // 提醒设置: thresholds and webhook (null without a store).
    TAlertSettingsDialog *ShowSettings();

    QTabWidget *tabs = nullptr;
    QTreeWidget *lvfollowed = nullptr;
    QTreeWidget *lvalerts = nullptr;
    QPushButton *btnread = nullptr;     // 全部标为已读
    QPushButton *btnsettings = nullptr; // 提醒设置

Q_SIGNALS:
    void UnreadChanged(int count);

private:
    void ReloadFollowed();
    void ReloadAlerts();
    void FollowedMenu(const QPoint &pos);

    TDataManager *m_dm = nullptr;
    int m_unread = 0;
};
