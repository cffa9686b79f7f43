#include "keyoverviewpane.h"

#include "datamanager.h"
#include "global.h"
#include "plaintext.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCursor>
#include <QFontMetrics>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGridLayout>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QPieSeries>
#include <QPieSlice>
#include <QScrollArea>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>

using namespace Qt::StringLiterals;

namespace {

// While a collection stores records the overview is read again at most this often.
constexpr int kRefreshDelayMs = 1000;

QString Percent(qint64 part, qint64 whole)
{
    return whole > 0 ? QString::number(100.0 * double(part) / double(whole), 'f', 1) + u'%'
                     : u"-"_s;
}

QChartView *NewView(const QString &name, QWidget *parent)
{
    auto *chart = new QChart;
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->setVisible(false);
    chart->setMargins(QMargins(4, 4, 4, 4));
    auto *view = new QChartView(chart, parent);
    view->setObjectName(name);
    view->setRenderHint(QPainter::Antialiasing);
    // Narrow enough that the window fits a 1366x768 screen at 1.5x scaling; high enough
    // for a pie and its legend. The pane scrolls: the window asks no height for it.
    view->setMinimumSize(160, 200);
    return view;
}

// A count axis from 0 to at least top: whole numbers, few enough ticks that their labels
// never meet.
void SetCountAxis(QValueAxis *axis, qint64 top)
{
    top = qMax<qint64>(4, top);
    // The smallest of 1, 2, 5, 10, 20, 50, ... that needs at most five steps.
    qint64 step = 1;
    for (qint64 decade = 1; top > 5 * step; decade *= 10)
        for (const qint64 k : {1, 2, 5})
            if (top > 5 * step)
                step = k * decade;
    const qint64 end = (top + step - 1) / step * step;
    axis->setRange(0, double(end));
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0);
    axis->setTickInterval(double(step));
    axis->setMinorTickCount(0);
    axis->setLabelFormat(u"%d"_s);
}

// Replaces the chart's series and axes with one bar series over the given categories.
// Puts the series' bars, their values above them, over the categories and a count axis with
// room above the highest bar; returns the category axis.
QBarCategoryAxis *AddBars(QChart *chart, QBarSeries *series, const QStringList &categories,
                          qint64 top)
{
    series->setLabelsVisible(true);
    series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
    series->setLabelsFormat(u"@value"_s);
    chart->addSeries(series);
    // The chart's theme colours bar labels for inside a bar (white); above it they need
    // the text colour to be seen. Set after addSeries, which applies the theme.
    for (QBarSet *set : series->barSets())
        set->setLabelColor(chart->titleBrush().color());
    auto *x = new QBarCategoryAxis;
    QStringList labels; // Qt Charts draws them as HTML: regions and ranks come from the site
    for (const QString &c : categories)
        labels << HtmlText(c);
    x->append(labels.isEmpty() ? QStringList{u"-"_s} : labels);
    auto *y = new QValueAxis;
    y->setRange(0, double(qMax<qint64>(4, top + top / 5 + 1)));
    y->applyNiceNumbers();
    y->setLabelFormat(u"%d"_s);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(x);
    series->attachAxis(y);
    return x;
}

// Bars lying down: each category's name on its own line beside its bar, whole however
// narrow the chart (upright bars slant, cut or overlap their names).
void SetBars(QChart *chart, const QString &title, const QStringList &categories,
             const QList<qint64> &values, const QColor &color)
{
    chart->removeAllSeries();
    for (QAbstractAxis *a : chart->axes())
        chart->removeAxis(a), delete a;
    chart->setTitle(title);
    auto *set = new QBarSet(title);
    set->setColor(color);
    // Bars lying down are drawn from the bottom up: the lists go in reversed, so that the
    // first category is on top, as a list reads.
    QStringList names;
    for (auto it = categories.crbegin(); it != categories.crend(); ++it)
        names << *it;
    if (names.isEmpty())
        names << u"-"_s;
    qint64 top = 0;
    for (auto it = values.crbegin(); it != values.crend(); ++it) {
        *set << double(*it);
        top = qMax(top, *it);
    }
    // The axis cuts long names ("皇…"): the bar under the mouse names its category in full.
    QObject::connect(set, &QBarSet::hovered, chart, [set, names, categories](bool on, int index) {
        if (!on || index < 0 || index >= categories.size()) {
            QToolTip::hideText();
            return;
        }
        QToolTip::showText(QCursor::pos(), PlainToolTip(u"%1：%2"_s.arg(
                                               names.at(index), QString::number(set->at(index)))));
    });
    auto *series = new QHorizontalBarSeries;
    series->append(set);
    series->setLabelsVisible(true);
    series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
    series->setLabelsFormat(u"@value"_s);
    chart->addSeries(series);
    set->setLabelColor(chart->titleBrush().color()); // beside the bar, not on it
    auto *y = new QBarCategoryAxis;
    QStringList labels; // Qt Charts draws them as HTML: regions and ranks come from the site
    for (const QString &n : std::as_const(names))
        labels << HtmlText(n);
    y->append(labels);
    auto *x = new QValueAxis;
    SetCountAxis(x, top + top / 4 + 1);
    chart->addAxis(y, Qt::AlignLeft);
    chart->addAxis(x, Qt::AlignBottom);
    series->attachAxis(y);
    series->attachAxis(x);
    // A line of text per bar: thinner, the chart would cut the names and stack the counts.
    const QList<QGraphicsView *> views =
        chart->scene() ? chart->scene()->views() : QList<QGraphicsView *>();
    if (!views.isEmpty()) {
        // A Chinese name's line (from the fallback font) is much higher than the face's own.
        const int line = QFontMetrics(y->labelsFont()).height() * 2 + 6;
        views.first()->setMinimumHeight(qMax(200, int(names.size()) * line + 100));
    }
}

void SetPie(QChart *chart, const QString &title, const QList<std::pair<QString, qint64>> &slices,
            const QList<QColor> &colors)
{
    chart->removeAllSeries();
    chart->setTitle(title);
    // The legend under the pie carries every slice's name and count, also of a slice too
    // thin for a label of its own; beside the pie it would be cut.
    chart->legend()->setVisible(true);
    chart->legend()->setAlignment(Qt::AlignBottom);
    auto *series = new QPieSeries;
    for (int i = 0; i < slices.size(); ++i) {
        QPieSlice *s = series->append(slices[i].first, double(slices[i].second));
        s->setColor(colors.value(i, Qt::gray));
        s->setLabel(u"%1 %2"_s.arg(slices[i].first).arg(slices[i].second));
    }
    chart->addSeries(series);
}

} // namespace

TKeyOverviewPane::TKeyOverviewPane(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"overview"_s);
    // The charts scroll where the window is too low for their three rows, so that the
    // pane asks no more height of the window than the list does.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *charts = new QWidget(scroll);
    scroll->setWidget(charts);
    outer->addWidget(scroll);
    auto *grid = new QGridLayout(charts);
    grid->setContentsMargins(4, 4, 4, 4);
    lbltitle = new QLabel(u"请在左侧选择一个关键词"_s, this);
    lbltitle->setObjectName(u"lbltitle"_s);
    QFont f = lbltitle->font();
    f.setBold(true);
    lbltitle->setFont(f);
    // A long keyword wraps rather than widening the pane.
    lbltitle->setWordWrap(true);
    lbltitle->setTextFormat(Qt::PlainText); // it names the keyword
    lbltitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    chartRegions = NewView(u"chartRegions"_s, this);
    chartTmall = NewView(u"chartTmall"_s, this);
    chartSales = NewView(u"chartSales"_s, this);
    chartRanks = NewView(u"chartRanks"_s, this);
    chartReviews = NewView(u"chartReviews"_s, this);
    chartRuns = NewView(u"chartRuns"_s, this);
    grid->addWidget(lbltitle, 0, 0, 1, 3);
    grid->addWidget(chartRegions, 1, 0, 1, 2);
    grid->addWidget(chartTmall, 1, 2);
    grid->addWidget(chartSales, 2, 0);
    grid->addWidget(chartRanks, 2, 1);
    grid->addWidget(chartReviews, 2, 2);
    grid->addWidget(chartRuns, 3, 0, 1, 3);
    grid->setRowStretch(1, 1);
    grid->setRowStretch(2, 1);
    grid->setRowStretch(3, 1);

    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    m_timer->setInterval(kRefreshDelayMs);
    connect(m_timer, &QTimer::timeout, this, &TKeyOverviewPane::Refresh);
}

void TKeyOverviewPane::ShowKeyword(qint32 tid, const QString &name)
{
    if (tid == m_tid && name == m_name)
        return;
    m_tid = tid;
    m_name = name;
    m_dirty = true;
    if (isVisible())
        Refresh();
}

void TKeyOverviewPane::RecordsChanged(qint32 tid)
{
    if (tid != m_tid)
        return;
    m_dirty = true;
    if (isVisible() && !m_timer->isActive())
        m_timer->start();
}

void TKeyOverviewPane::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    if (m_dirty)
        Refresh();
}

void TKeyOverviewPane::Refresh()
{
    m_timer->stop();
    m_dirty = false;
    // Without a store (the window is closing) there is nothing to read: an empty overview.
    const bool read = m_tid != 0 && m_db;
    try {
        m_data = read ? LoadKeyOverview(*m_db, m_tid) : TKeyOverview();
        m_series = read ? TRunStore::Series(*m_db, m_tid) : QList<TRunPoint>();
        m_current = read ? TRunStore::CurrentShops(*m_db, m_tid) : -1;
    } catch (const TSQLiteError &e) {
        m_data = TKeyOverview();
        m_series.clear();
        m_current = -1;
        lbltitle->setText(e.message());
        return;
    }
    Draw();
    Q_EMIT refreshed();
}

void TKeyOverviewPane::Draw()
{
    const TKeyOverview &o = m_data;
    // The market as the last run saw it; shops that left it are counted apart.
    const QString total = QString::number(o.total), current = QString::number(m_current);
    if (m_current >= 0 && m_current == o.total)
        lbltitle->setText(u"%1：本次%2家店铺"_s.arg(m_name, current));
    else if (m_current >= 0)
        lbltitle->setText(u"%1：本次%2家店铺，另有%3家以前见过（共%4家）"_s.arg(
            m_name, current, QString::number(o.total - m_current), total));
    else
        lbltitle->setText(u"%1：共%2家店铺"_s.arg(m_name, total));
    lbltitle->setToolTip(PlainToolTip(lbltitle->text()));

    QStringList cats;
    QList<qint64> vals;
    for (const auto &r : o.regions) {
        cats << (r.first.isEmpty() ? u"(未知)"_s : r.first);
        vals << r.second;
    }
    SetBars(chartRegions->chart(), u"店铺地区（前10个省份）"_s, cats, vals,
            QColor(0x2b, 0x6c, 0xb0));

    SetPie(chartTmall->chart(), u"天猫与其他店铺"_s, {{u"天猫"_s, o.tmall}, {u"其他"_s, o.other}},
           {QColor(0xd0, 0x20, 0x30), QColor(0x90, 0x90, 0x90)});

    cats.clear();
    vals.clear();
    for (int i = 0; i < int(o.sales.size()); ++i) {
        cats << SalesBinLabel(i);
        vals << o.sales[size_t(i)];
    }
    SetBars(chartSales->chart(), u"销量分布（对数分段）"_s, cats, vals, QColor(0x30, 0x90, 0x50));

    cats.clear();
    vals.clear();
    for (const auto &r : o.ranks) {
        cats << (r.first.isEmpty() ? u"无"_s : r.first);
        vals << r.second;
    }
    SetBars(chartRanks->chart(), u"店铺等级"_s, cats, vals, QColor(0xc0, 0x80, 0x10));

    SetPie(chartReviews->chart(), u"已读取评论数的店铺 %1"_s.arg(Percent(o.reviewsRead, o.total)),
           {{u"已读取"_s, o.reviewsRead}, {u"未读取"_s, o.total - o.reviewsRead}},
           {QColor(0x20, 0x80, 0xc0), QColor(0xc8, 0xc8, 0xc8)});
    DrawRuns();
}

// Per run, three bars: shops seen, new to the keyword, and gone since the complete run
// before (a run that did not complete has no gone bar).
void TKeyOverviewPane::DrawRuns()
{
    QChart *chart = chartRuns->chart();
    chart->removeAllSeries();
    for (QAbstractAxis *a : chart->axes())
        chart->removeAxis(a), delete a;
    chart->setTitle(u"每次采集：见到、新增与消失的店铺"_s);
    chart->legend()->setVisible(true);
    chart->legend()->setAlignment(Qt::AlignRight);
    auto *seen = new QBarSet(u"见到"_s);
    auto *added = new QBarSet(u"新增"_s);
    auto *gone = new QBarSet(u"消失"_s);
    seen->setColor(QColor(0x2b, 0x6c, 0xb0));
    added->setColor(QColor(0x30, 0x90, 0x50));
    gone->setColor(QColor(0xc0, 0x40, 0x30));
    QStringList cats;
    qint32 top = 0;
    for (const TRunPoint &p : std::as_const(m_series)) {
        cats << u"第%1次"_s.arg(p.RunNo);
        *seen << p.Shops;
        *added << p.NewShops;
        *gone << p.Gone.value_or(0);
        top = qMax(top, qMax(p.Shops, qMax(p.NewShops, p.Gone.value_or(0))));
    }
    auto *series = new QBarSeries;
    series->append(seen);
    series->append(added);
    series->append(gone);
    AddBars(chart, series, cats, top);
    series->setLabelsVisible(m_series.size() <= 8);
}
