#include "shophistory.h"

#include "datamanager.h"
#include "plaintext.h"

#include <QChart>
#include <QChartView>
#include <QCursor>
#include <QDateTimeAxis>
#include <QLabel>
#include <QLineSeries>
#include <QScatterSeries>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>

using namespace Qt::StringLiterals;

namespace {

// Whole-number ticks from 1 (or 0) to at least top, at most about six of them: 1, 2, 5, 10,
// 20, ... apart.
void SetWholeTicks(QValueAxis *axis, qint32 from, qint32 top)
{
    const qint32 span = qMax(4, top - from);
    qint32 step = 1;
    for (qint32 decade = 1; span > 5 * step; decade *= 10)
        for (const qint32 k : {1, 2, 5})
            if (span > 5 * step)
                step = k * decade;
    const qint32 end = from + (span + step - 1) / step * step;
    axis->setRange(from, end);
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(from);
    axis->setTickInterval(step);
    axis->setMinorTickCount(0);
    axis->setLabelFormat(u"%d"_s);
}

// The time axis of a history: its runs' starts, with a margin either side so that the
// first and last points are not on the frame.
QDateTimeAxis *TimeAxis(const QDateTime &first, const QDateTime &last, int points)
{
    auto *t = new QDateTimeAxis;
    t->setTitleText(u"采集时间"_s);
    const qint64 pad = qMax<qint64>(first.msecsTo(last) / 10, 5 * 60 * 1000);
    t->setRange(first.addMSecs(-pad), last.addMSecs(pad));
    t->setFormat(first.date() == last.date() ? u"HH:mm"_s : u"MM-dd HH:mm"_s);
    t->setTickCount(qBound(2, points + 1, 5));
    return t;
}

// Places with the first place on top.
QValueAxis *PlaceAxis(qint32 lastPlace)
{
    auto *rank = new QValueAxis;
    rank->setTitleText(u"排名（越靠上越前）"_s);
    rank->setReverse(true);
    SetWholeTicks(rank, 1, lastPlace + 1);
    return rank;
}

// A name as a chart text: escaped (Qt Charts reads it as HTML) and cut, since the chart
// lays out a title or a legend's name whole before it elides it; the whole name is in the
// window's title and the tooltips.
QString ChartName(const QString &name)
{
    constexpr qsizetype Longest = 60;
    return HtmlText(name.size() > Longest ? name.left(Longest) + u'…' : name);
}

} // namespace

THistoryDialog::THistoryDialog(const QString &name, const QString &caption, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(name);
    setWindowTitle(caption);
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
}

TShopHistory::TShopHistory(TDataManager &db, qint32 tid, const QString &title, QWidget *parent)
    : THistoryDialog(u"fmhistory"_s, u"历史 - "_s + title, parent)
{
    try {
        m_points = TRunStore::History(db, tid, title);
        m_missed = TRunStore::MissedRuns(db, tid, title);
        for (const TRunInfo &r : TRunStore::Runs(db, tid))
            if (m_missed.contains(r.RunNo))
                m_missedAt.insert(r.RunNo, r.Started);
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
    chart->setTitle(ChartName(title)); // the shop's name: Qt Charts reads titles as HTML
    auto *sales = new QLineSeries;
    sales->setName(u"销量"_s);
    sales->setPointsVisible(true);
    auto *place = new QLineSeries;
    place->setName(u"排名"_s);
    place->setPointsVisible(true);
    // Runs along the time axis by their start; runs stored before starts were kept have
    // none and go by their number.
    bool dated = !m_points.isEmpty();
    for (const THistoryPoint &p : std::as_const(m_points))
        dated = dated && p.Started.isValid();
    const auto xOf = [dated](const THistoryPoint &p) {
        return dated ? double(p.Started.toMSecsSinceEpoch()) : double(p.RunNo);
    };
    qint32 topSales = 0, lastPlace = 1;
    for (const THistoryPoint &p : std::as_const(m_points)) {
        sales->append(xOf(p), p.totalsold);
        place->append(xOf(p), p.position);
        topSales = qMax(topSales, p.totalsold);
        lastPlace = qMax(lastPlace, p.position);
    }
    // The point under the mouse says its run, date and values. Two runs may share a start
    // (to the second): the point is the one whose value the series drew there.
    const QList<THistoryPoint> points = m_points;
    const auto hoverOn = [points, xOf](qint32 THistoryPoint::*value) {
        return [points, xOf, value](const QPointF &at, bool on) {
            if (!on) {
                QToolTip::hideText();
                return;
            }
            for (const THistoryPoint &p : points) {
                if (xOf(p) != at.x() || double(p.*value) != at.y())
                    continue;
                const QString when =
                    p.Started.isValid() ? p.Started.toString(u"yyyy-MM-dd HH:mm"_s) : u"时间未知"_s;
                QToolTip::showText(QCursor::pos(),
                                   u"第%1次采集（%2）\n销量：%3\n排名：%4"_s.arg(
                                       QString::number(p.RunNo), when, QString::number(p.totalsold),
                                       QString::number(p.position)));
                return;
            }
        };
    };
    connect(sales, &QLineSeries::hovered, this, hoverOn(&THistoryPoint::totalsold));
    connect(place, &QLineSeries::hovered, this, hoverOn(&THistoryPoint::position));
    // Runs that did not see the shop: a grey mark on the time (or run) axis, at the bottom.
    auto *missed = new QScatterSeries;
    missed->setName(u"未见到"_s);
    missed->setColor(Qt::gray);
    missed->setMarkerSize(10);
    QDateTime first = dated ? m_points.first().Started : QDateTime();
    QDateTime last = dated ? m_points.last().Started : QDateTime();
    qint32 lastMissed = 0;
    for (qint32 run : std::as_const(m_missed)) {
        lastMissed = qMax(lastMissed, run);
        if (!dated) {
            missed->append(run, 0);
            continue;
        }
        const QDateTime at = m_missedAt.value(run);
        if (!at.isValid())
            continue;
        missed->append(double(at.toMSecsSinceEpoch()), 0);
        first = qMin(first, at);
        last = qMax(last, at);
    }
    chart->addSeries(sales);
    chart->addSeries(place);
    chart->addSeries(missed);
    QAbstractAxis *x = nullptr;
    if (dated) {
        x = TimeAxis(first, last, int(m_points.size()));
    } else {
        auto *n = new QValueAxis;
        n->setTitleText(u"第几次采集"_s);
        const qint32 firstRun = m_points.isEmpty() ? 1 : m_points.first().RunNo;
        const qint32 lastRun =
            qMax(lastMissed, m_points.isEmpty() ? 1 : m_points.last().RunNo);
        SetWholeTicks(n, qMax(0, firstRun - 1), lastRun + 1);
        x = n;
    }
    auto *y = new QValueAxis;
    y->setTitleText(u"销量"_s);
    SetWholeTicks(y, 0, topSales + topSales / 5 + 1);
    QValueAxis *rank = PlaceAxis(lastPlace);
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

TShopPlacesHistory::TShopPlacesHistory(TDataManager &db, const QString &key, const QString &title,
                                       QWidget *parent)
    : THistoryDialog(u"fmplaceshistory"_s, u"各关键词中的历史 - "_s + title, parent)
{
    lblnote->setWordWrap(true);
    try {
        m_lines = TFollowStore::History(db, key);
    } catch (const TSQLiteError &e) {
        lblnote->setText(e.message());
    }
    Draw(title);
    resize(720, 460);
}

void TShopPlacesHistory::Draw(const QString &title)
{
    QChart *chart = chartHistory->chart();
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->setTitle(ChartName(title));
    // Keywords' runs are numbered each on their own: only their dates share an axis, and a
    // run stored before starts were kept has none and is left out.
    QDateTime first, last;
    qint32 lastPlace = 1;
    int dated = 0, undated = 0;
    QList<QLineSeries *> lines;
    for (const TShopHistoryLine &l : std::as_const(m_lines)) {
        auto *series = new QLineSeries;
        series->setName(ChartName(l.keyword));
        series->setPointsVisible(true);
        for (const TShopHistoryPoint &p : l.points) {
            if (!p.started.isValid()) {
                ++undated;
                continue;
            }
            series->append(double(p.started.toMSecsSinceEpoch()), p.position);
            first = first.isValid() ? qMin(first, p.started) : p.started;
            last = last.isValid() ? qMax(last, p.started) : p.started;
            lastPlace = qMax(lastPlace, p.position);
            ++dated;
        }
        // The point under the mouse says its keyword, run, date and place.
        connect(series, &QLineSeries::hovered, this, [l](const QPointF &at, bool on) {
            if (!on) {
                QToolTip::hideText();
                return;
            }
            for (const TShopHistoryPoint &p : l.points)
                if (p.started.isValid() && double(p.started.toMSecsSinceEpoch()) == at.x() &&
                    double(p.position) == at.y()) {
                    QToolTip::showText(QCursor::pos(),
                                       PlainToolTip(u"%1\n第%2次采集（%3）\n排名：%4"_s.arg(
                                           l.keyword, QString::number(p.runNo),
                                           p.started.toString(u"yyyy-MM-dd HH:mm"_s),
                                           QString::number(p.position))));
                    return;
                }
        });
        chart->addSeries(series);
        lines << series;
    }
    if (!first.isValid())
        first = last = QDateTime::currentDateTime();
    QDateTimeAxis *x = TimeAxis(first, last, dated / qMax<int>(1, int(m_lines.size())));
    QValueAxis *y = PlaceAxis(lastPlace);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    for (QLineSeries *s : std::as_const(lines)) {
        s->attachAxis(x);
        s->attachAxis(y);
    }
    if (!lblnote->text().isEmpty())
        return;
    QString note =
        m_lines.isEmpty()
            ? u"没有关键词的完整采集见到这家店铺。"_s
            : u"%1 个关键词的完整采集见到这家店铺，每个关键词一条线；排名 1 是第一页的第一家。"_s
                  .arg(m_lines.size());
    if (undated > 0)
        note += u"\n%1 次较早的采集没有记下时间，未画出。"_s.arg(undated);
    lblnote->setText(note);
}
