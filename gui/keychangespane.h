#pragma once
// The "变化" tab beside the result list: what changed between two complete runs of the
// selected keyword (new, gone and changed shops; every compared field that changed as
// before → after with the difference), filtered by kind and sorted by any column (a field's
// column by its difference), and the shown rows exported through the export dialog. By
// default it compares the runs TRunStore::DefaultComparison picks and names the newer runs
// it left out.
#include "runstore.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QWidget>

class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QTableView;

// The rows of one comparison; the view sorts and filters them through TChangesFilter.
class TChangesModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column
    {
        ColKind,
        ColTitle,
        ColPlace, // places climbed
        ColSales,
        ColItems,
        ColGoodrate,
        ColRank, // rank levels climbed
        ColMas,
        ColSas,
        ColCas,
        ColCount
    };
    enum Kind
    {
        KindNew,
        KindGone,
        KindChanged
    };
    // Numbers as numbers: a field's column sorts by its difference (0 when it did not
    // change), a new or gone shop's after every difference.
    static constexpr int SortRole = Qt::UserRole + 1;
    static constexpr int KindRole = Qt::UserRole + 2;

    using QAbstractTableModel::QAbstractTableModel;
    void SetChanges(TRunChanges c);
    const TShopChange &Row(int row) const { return *m_rows.at(row).first; }
    Kind KindOf(int row) const { return m_rows.at(row).second; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

private:
    TRunChanges m_changes;
    QList<std::pair<const TShopChange *, Kind>> m_rows;
};

// Keeps the rows of one kind (or all) and sorts by the model's sort role.
class TChangesFilter : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit TChangesFilter(QObject *parent = nullptr);
    void SetKind(int kind); // -1: all
protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override;

private:
    int m_kind = -1;
};

class TDataManager;

class TKeyChangesPane : public QWidget
{
    Q_OBJECT
public:
    explicit TKeyChangesPane(QWidget *parent = nullptr);

    // The keyword to show; read now when the pane is on view, else when it is shown.
    // The database the pane reads; nullptr while there is none (it then shows nothing).
    void SetStore(TDataManager *db) { m_db = db; }
    TDataManager *Db() const { return m_db; }
    void ShowKeyword(qint32 tid, const QString &name);
    // The keyword's runs changed (a run ended, the keyword was cleared): read again.
    void RunsChanged(qint32 tid);
    // Reads the keyword's complete runs and compares the chosen two.
    void Refresh();
    // The changes of the rows shown, in the order shown.
    std::vector<TShopChange> ShownChanges() const;
    qint32 KeyId() const { return m_tid; }
    // The row's menu (row: as the table shows it): rowMenu fills it with the shop's actions.
    void FillRowMenu(QMenu &menu, int row);

    QComboBox *cmbfrom, *cmbto, *cmbkind;
    QLabel *lblsummary;
    QLabel *lblskipped; // the newer runs the default comparison left out, and why
    QPushButton *btnmarkok; // 标为正常: the newest run left out counts as healthy
    QPushButton *btnexport;
    QTableView *tvchanges;
    TChangesModel *model;
    TChangesFilter *filter;

Q_SIGNALS:
    void refreshed();
    // Export the shown changes of the keyword (the window opens the export dialog).
    void exportRequested(qint32 tid, const QString &name);
    // A row's menu is about to open for the keyword's shop of that name: add its actions.
    void rowMenu(QMenu *menu, qint32 tid, const QString &title);

protected:
    void showEvent(QShowEvent *e) override;

private:
    void Compare();

    qint32 m_tid = 0;
    TDataManager *m_db = nullptr;
    QString m_name;
    bool m_dirty = false;
    bool m_filling = false;
    TRunStore::TComparison m_default; // the runs compared unless others are picked
    int m_rowHeight = 0;
};
