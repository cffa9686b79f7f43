#pragma once
// "历史": one shop's sales and place across every run of its keyword that saw it, as a chart
// (sales on the left axis, place on the right one with the first place on top), and the
// runs since its first sighting that did not see it, marked on the chart and named below.
// TShopPlacesHistory: one shop across keywords, a line of places per keyword that saw it.
#include "followstore.h"
#include "runstore.h"

#include <QDialog>

class QChartView;
class QLabel;

class TDataManager;

// A history's window: its chart over a note.
class THistoryDialog : public QDialog
{
    Q_OBJECT
public:
    QChartView *chartHistory;
    QLabel *lblnote;

protected:
    THistoryDialog(const QString &name, const QString &caption, QWidget *parent);
};

class TShopHistory : public THistoryDialog
{
    Q_OBJECT
public:
    // Reads the shop's observations now; a store error is shown in the dialog.
    TShopHistory(TDataManager &db, qint32 tid, const QString &title, QWidget *parent = nullptr);

    const QList<THistoryPoint> &Points() const { return m_points; }
    const QList<qint32> &Missed() const { return m_missed; }

private:
    void Draw(const QString &title);

    QList<THistoryPoint> m_points;
    QList<qint32> m_missed;
    QHash<qint32, QDateTime> m_missedAt; // when each missed run started
};

// A shop's places over the healthy complete runs of every keyword that saw it: one line per
// keyword, the runs' dates along the bottom, the first place on top.
class TShopPlacesHistory : public THistoryDialog
{
    Q_OBJECT
public:
    // key: the shop's identity (TFollowStore::ShopKey); title: its name. Reads now; a store
    // error is shown in the dialog.
    TShopPlacesHistory(TDataManager &db, const QString &key, const QString &title,
                       QWidget *parent = nullptr);

    const QList<TShopHistoryLine> &Lines() const { return m_lines; }

private:
    void Draw(const QString &title);

    QList<TShopHistoryLine> m_lines;
};
