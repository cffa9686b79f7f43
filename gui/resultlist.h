#pragma once
// The main window's result list: one page of the selected keyword's records, the paging bar
// under it, the filter above it, sorting by a column header, and the keyword overview in a
// tab beside it. With no filter and no sort it pages newest first through the selected
// panel's paging state and takes the rows of a running collection as they arrive.
//
// A filter gives the list its own paging over the records the filter keeps; a sort alone
// keeps the panel's paging, since the number of records stays the same.
#include "listquery.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QVBoxLayout;
class TClickLabel;
class TKeyOverviewPane;
class TTbInfo;
class Tfmtbmain;

class TResultList : public QWidget
{
    Q_OBJECT
public:
    TResultList(Tfmtbmain *main, QWidget *parent);

    // Fills the list with page ipage of the keyword's records under the current filter and
    // sort. sumcount is the keyword's record count; it stays as it is while a filter is on.
    void LoadKeyList(const QString &Keys, int ipage, int &sumcount);
    void Showpage();
    // A record of a collector reached the window; store: it was stored as new.
    void ShowTbItem(const TTbInfo &tb, bool store);
    // The keyword's records were deleted or the keyword is gone.
    void KeyCleared(qint32 tid);
    // Puts w between the list and the paging bar (the window's export progress).
    void AddAboveBar(QWidget *w);

    // What the list shows: newest first when nothing is chosen.
    TListQuery Query() const { return m_query; }
    // The query an export of "what is shown" uses, when a filter or sort is on.
    bool Narrowed() const { return m_query.Filtered() || m_query.Sorted(); }
    qint32 ShownKeyId() const { return m_keyId; }
    // The filter's inputs take effect now instead of after the typing pause.
    void ApplyFilter();
    // The list column a header click sorts by, as its export position.
    static int SortFieldOfColumn(int column);

    QLineEdit *edtfilter;
    QCheckBox *chktmall;
    QSpinBox *spnsales;
    QPushButton *btnclearfilter;
    QTabWidget *tabs;
    QTreeWidget *lvlist;
    TKeyOverviewPane *overview;
    QWidget *Panel6;
    TClickLabel *Label3, *Label4, *Label10, *Label11, *lblpage, *Label13;
    QLabel *lblfilter, *Label12;

private:
    void BuildFilterBar(QVBoxLayout *page);
    void BuildList(QVBoxLayout *page);
    void BuildPagingBar(QVBoxLayout *root);
    void headerClicked(int column);
    void clearFilterClicked();
    void pageClicked(int which); // 0 first, 1 previous, 2 next, 3 last
    void lvlistDblClick();
    void AddRow(const TTbInfo &tb);
    // Loads page m_page of the filtered records of the selected keyword.
    void LoadFiltered();
    void ReloadFirstPage();
    // The shown page again after the set changed while a filter or sort is on.
    void Reload();
    int FilteredPages() const { return m_count / 50 + (m_count % 50 ? 1 : 0); }

    Tfmtbmain *m_main;
    QVBoxLayout *m_root;
    TListQuery m_query = TListQuery::NewestFirst();
    int m_sortColumn = -1;
    qint32 m_keyId = 0; // keyword on view, 0 none
    int m_page = 1;     // while filtered
    int m_count = 0;    // records the filter keeps
    QTimer *m_filterTimer;
    QTimer *m_reloadTimer;
};
