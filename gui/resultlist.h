#pragma once
// The main window's result list: one page of the shown keyword's records, the paging bar
// under it, the filter above it, sorting by a column header, and the keyword overview in a
// tab beside it. Its page model (TRecordPageModel) owns the paging: the page on view, under
// the filter and sort, and the number of records they keep; the list shows it and turns
// the user's clicks into the model's query and page. With no filter and no sort it pages
// newest first and takes the rows of a running collection as they arrive.
#include "listquery.h"
#include "shoprecord.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimer;
class QTreeView;
class QVBoxLayout;
class TClickLabel;
class TKeyChangesPane;
class TKeyOverviewPane;
class TFollowPane;
class TKeysUnit;
class TRecordPageModel;
class TTbInfo;

class TResultList : public QWidget
{
    Q_OBJECT
public:
    explicit TResultList(QWidget *parent);
    TFollowPane *follow = nullptr; // the 关注 tab: followed shops and alerts

    // The store the pages are read from; nullptr while there is none.
    void SetStore(TKeysUnit *keys);
    // With no keyword on view, the caption says what to do next (keywords were added or
    // the last one deleted).
    void ShowNoKeyword();
    // Shows keyword id's records: the page on view when it is the keyword shown already,
    // else its first page.
    void ShowKeyword(qint32 id, const QString &name);
    // Writes the page label.
    void Showpage();
    // A record of a collector reached the window; store: it was stored as new.
    void ShowTbItem(const TTbInfo &tb, bool store);
    // The keyword's records were deleted: what showed it is read again.
    void KeyCleared(qint32 tid);
    // The keyword is gone: the list, paging bar and panes empty; paging does nothing
    // until another is shown.
    void KeyGone(qint32 tid);
    // A run of keyword tid ended: the changes, the overview's runs and the change columns
    // are read again.
    void RunEnded(qint32 tid);
    // "历史" of the list's row: the shop's sales and place across the keyword's runs.
    void ShowHistory(int row);
    // A shop row's menu, in the list and in 变化: 历史, 关注此店铺 (or 取消关注) and
    // 其他关键词中的位置 for the keyword's record of that name.
    void AddRowActions(QMenu &menu, qint32 tid, const QString &title);
    // Puts w between the list and the paging bar (the window's export progress).
    void AddAboveBar(QWidget *w);

    // What the list shows: newest first when nothing is chosen, the current shops only
    // unless 含已消失 is chosen.
    TListQuery Query() const;
    static TListQuery DefaultQuery();
    // The query an export of "what is shown" uses, when a filter or sort is on or gone
    // shops are left out.
    bool Narrowed() const;
    qint32 ShownKeyId() const;
    int Page() const;
    int Pages() const;
    TRecordPageModel *Model() const { return m_model; }
    // The filter's inputs take effect now instead of after the typing pause.
    void ApplyFilter();
    // The list column a header click sorts by, as its export position (0: none, or a
    // change column).
    static int SortFieldOfColumn(int column);

    // Puts the keyboard in the filter box (Ctrl+F), on the list's tab.
    void FocusFilter();

    TClickLabel *lblcaption; // the keyword on view
    QLineEdit *edtfilter;
    QCheckBox *chktmall;
    QComboBox *cmbscope; // 只看本次 / 含已消失
    QSpinBox *spnsales;
    QPushButton *btnclearfilter;
    QTabWidget *tabs;
    QTreeView *lvlist;
    TKeyOverviewPane *overview;
    TKeyChangesPane *changes; // "变化"
    QWidget *Panel6;
    TClickLabel *Label3, *Label4, *Label10, *Label11, *lblpage, *Label13;
    QLabel *lblfilter, *Label12;

Q_SIGNALS:
    // The store's count of the keyword's records, read with a page that no filter narrowed.
    void CountRead(qint32 keyId, int count);

private:
    void BuildFilterBar(QVBoxLayout *page);
    void BuildList(QVBoxLayout *page);
    void BuildPagingBar(QVBoxLayout *root);
    void headerClicked(int column);
    void clearFilterClicked();
    void pageClicked(int which); // 0 first, 1 previous, 2 next, 3 last
    void lvlistDblClick();
    void ShowHistoryOf(qint32 tid, const QString &title);
    // The overview and 变化 tabs follow the keyword on view, then read does the model's read.
    template <typename Read> void Load(Read &&read);
    // The shown page again after the set changed while a filter or sort is on.
    void Reload();
    // The model's paging changed: the paging bar and the scope box say so.
    void PagingChanged();

    TKeysUnit *m_keys = nullptr;
    TRecordPageModel *m_model;
    QVBoxLayout *m_root;
    int m_sortColumn = -1;
    QString m_keyName;
    QTimer *m_filterTimer;
    QTimer *m_reloadTimer;
};
