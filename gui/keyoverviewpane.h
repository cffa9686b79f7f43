#pragma once
// The keyword overview ("概况") beside the result list: shops by province, Tmall against
// other shops, sales on a log scale, rank levels and the share of shops whose review counts
// were read, and per run the shops seen, new and gone, drawn with Qt Charts from one
// aggregate query per chart.
#include "keyoverview.h"
#include "runstore.h"

#include <QWidget>

class QChart;
class QChartView;
class QLabel;
class QTimer;

class TDataManager;

class TKeyOverviewPane : public QWidget
{
    Q_OBJECT
public:
    explicit TKeyOverviewPane(QWidget *parent = nullptr);

    // The keyword to show; read now when the pane is on view, else when it is shown.
    // The database the pane reads; nullptr while there is none (it then shows nothing).
    void SetStore(TDataManager *db) { m_db = db; }
    void ShowKeyword(qint32 tid, const QString &name);
    // Records of tid were stored or deleted: read again after a pause, at most once per
    // pause while a collection goes on.
    void RecordsChanged(qint32 tid);
    // Reads the keyword's figures and redraws the charts now.
    void Refresh();

    qint32 KeyId() const { return m_tid; }
    const TKeyOverview &Data() const { return m_data; }
    const QList<TRunPoint> &Series() const { return m_series; }
    // Shops the current runs saw (as the list's 只看本次); -1: no complete run yet.
    qint64 CurrentShops() const { return m_current; }

    QLabel *lbltitle;
    QChartView *chartRegions, *chartTmall, *chartSales, *chartRanks, *chartReviews, *chartRuns;

Q_SIGNALS:
    void refreshed(); // the charts show the keyword's current figures

protected:
    void showEvent(QShowEvent *e) override;

private:
    void Draw();
    void DrawRuns();

    qint32 m_tid = 0;
    TDataManager *m_db = nullptr;
    QString m_name;
    bool m_dirty = false;
    TKeyOverview m_data;
    QList<TRunPoint> m_series;
    qint64 m_current = -1;
    QTimer *m_timer;
};
