#include "shophistory.h"

#include "datamanager.h"
#include "plaintext.h"

#include <QChart>
#include <QChartView>
#include <QLabel>
#include <QLineSeries>
#include <QScatterSeries>
#include <QVBoxLayout>
#include <QValueAxis>

using namespace Qt::StringLiterals;

TShopHistory::TShopHistory(qint32 tid, const QString &title, QWidget *parent) : QDialog(parent)
{
    setObjectName(u"fmhistory"_s);
    setWindowTitle(u"历史 - "_s + title);
    auto *root = new QVBoxLayout(this);
    chartHistory = new QChartView(new QChart, this);
    chartHistory->setObjectName(u"chartHistory"_s);
    chartHistory->setRenderHint(QPainter::Antialiasing);
    chartHistory->setMinimumSize(560, 340);
    root->addWidget(chartHistory, 1);
    lblnote = new QLabel(this);
    lblnote->setObjectName(u"lblnote"_s);
    lblnote->setTextFormat(Qt::PlainText);
    root->addWidget(lblnote);
    try {
        m_points = TRunStore::History(tid, title);
        m_missed = TRunStore::MissedRuns(tid, title);
    } catch (const TSQLiteError &e) {
        lblnote->setText(e.message());
    }
    Draw(title);
    resize(640, 420);
}

void TShopHistory::Draw(const QString &title)
{
    QChart *chart = chartHistory->chart();
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->setTitle(HtmlText(title)); // the shop's name: Qt Charts reads titles as HTML
    auto *sales = new QLineSeries;
    sales->setName(u"销量"_s);
    sales->setPointsVisible(true);
    auto *place = new QLineSeries;
    place->setName(u"排名"_s);
    place->setPointsVisible(true);
    qint32 topSales = 0, lastPlace = 1, firstRun = 0, lastRun = 0;
    for (const THistoryPoint &p : std::as_const(m_points)) {
        sales->append(p.RunNo, p.totalsold);
        place->append(p.RunNo, p.position);
        topSales = qMax(topSales, p.totalsold);
        lastPlace = qMax(lastPlace, p.position);
        firstRun = firstRun == 0 ? p.RunNo : firstRun;
        lastRun = p.RunNo;
    }
    // Runs that did not see the shop: a mark on the run axis.
    auto *missed = new QScatterSeries;
    missed->setName(u"未见到"_s);
    missed->setColor(Qt::gray);
    missed->setMarkerSize(10);
    for (qint32 run : std::as_const(m_missed)) {
        missed->append(run, 0);
        lastRun = qMax(lastRun, run);
    }
    chart->addSeries(sales);
    chart->addSeries(place);
    chart->addSeries(missed);
    auto *x = new QValueAxis;
    x->setTitleText(u"第几次采集"_s);
    x->setLabelFormat(u"%d"_s);
    x->setRange(qMax(0, firstRun - 1) + 0.5, lastRun + 0.5);
    x->setTickType(QValueAxis::TicksDynamic);
    x->setTickAnchor(1);
    x->setTickInterval(qMax(1, (lastRun - firstRun) / 10 + 1));
    auto *y = new QValueAxis;
    y->setTitleText(u"销量"_s);
    y->setRange(0, qMax(4, topSales + topSales / 5 + 1));
    y->applyNiceNumbers();
    y->setLabelFormat(u"%d"_s);
    auto *rank = new QValueAxis;
    rank->setTitleText(u"排名（越靠上越前）"_s);
    rank->setReverse(true); // the first place on top
    rank->setRange(1, qMax(2, lastPlace + 1));
    rank->setLabelFormat(u"%d"_s);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    chart->addAxis(rank, Qt::AlignRight);
    sales->attachAxis(x);
    sales->attachAxis(y);
    place->attachAxis(x);
    place->attachAxis(rank);
    missed->attachAxis(x);
    missed->attachAxis(y);
    if (!lblnote->text().isEmpty())
        return;
    QString note = m_points.isEmpty()
                       ? u"这家店铺还没有采集记录。"_s
                       : u"%1 次采集见到这家店铺；排名 1 是第一页的第一家。"_s.arg(m_points.size());
    if (!m_missed.isEmpty()) {
        QStringList runs;
        for (qint32 run : std::as_const(m_missed))
            runs << QString::number(run);
        note += u"\n第%1次采集未见到这家店铺（图中灰点）。"_s.arg(runs.join(u'、'));
    }
    lblnote->setText(note);
}
