// Where the main window opens, under a real window manager: the test starts its own Xvfb
// with the screen CTest names (QARVELO_PLACE_SCREEN) and openbox on it, so that the window
// has a frame, and compares that frame with the screen's available area, at the scale CTest
// sets (QT_SCALE_FACTOR). The first start fits the screen; later starts restore a moved,
// resized or maximised window, and a place saved on a larger screen is brought onto this one.
// At that default size 概况 and 历史 draw every text whole and apart (checked on the charts'
// text items); with QARVELO_SCREENSHOT_DIR set on a 1366x768 screen they are saved as the
// README's pictures.
#include "browserprofile.h"
#include "fmtbmain.h"
#include "keyoverviewpane.h"
#include "mainwindowtest.h"
#include "resultlist.h"
#include "shophistory.h"
#include "testsupport.h"
#include "uisettings.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPieSeries>
#include <QProcess>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QTreeView>
#include <QValueAxis>

#include <unistd.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

QString ScreenSize()
{
    return qEnvironmentVariable("QARVELO_PLACE_SCREEN", u"1366x768"_s);
}

// The frame as the window manager drew it, inside the screen's available area.
void VerifyOnScreen(QWidget *w)
{
    const QRect avail = w->screen()->availableGeometry();
    const QRect frame = w->frameGeometry();
    qInfo("frame %d,%d %dx%d in %d,%d %dx%d", frame.x(), frame.y(), frame.width(), frame.height(),
          avail.x(), avail.y(), avail.width(), avail.height());
    QVERIFY2(avail.contains(frame), qPrintable(u"frame %1,%2 %3x%4 beyond %5x%6"_s.arg(frame.x())
                                                   .arg(frame.y())
                                                   .arg(frame.width())
                                                   .arg(frame.height())
                                                   .arg(avail.width())
                                                   .arg(avail.height())));
}

// Shown and framed by the window manager (its frame is wider than the window).
bool Framed(QWidget *w)
{
    return QTest::qWaitForWindowExposed(w) &&
           QTest::qWaitFor([w] { return w->frameGeometry().height() > w->geometry().height(); },
                           10000);
}

// What is wrong with a chart's texts: a text cut short ("…", "..."), or two texts of one
// group (an axis's labels, the legend's) drawn over each other. Empty when all are readable.
QStringList ChartTextFaults(QChartView *view)
{
    QStringList faults;
    QList<QGraphicsTextItem *> texts;
    for (QGraphicsItem *i : view->scene()->items()) {
        auto *t = dynamic_cast<QGraphicsTextItem *>(i);
        if (!t || !t->isVisible() || t->toPlainText().isEmpty())
            continue;
        const QString text = t->toPlainText();
        if (text.contains(u"…"_s) || text.contains(u"..."_s))
            faults << u"cut: "_s + text;
        texts << t;
    }
    for (qsizetype a = 0; a < texts.size(); ++a)
        for (qsizetype b = a + 1; b < texts.size(); ++b) {
            if (texts[a]->parentItem() != texts[b]->parentItem())
                continue;
            const auto inner = [](QGraphicsTextItem *t) {
                const qreal m = t->document()->documentMargin();
                return t->mapRectToScene(t->boundingRect().adjusted(m, m, -m, -m));
            };
            if (inner(texts[a]).intersects(inner(texts[b])))
                faults << u"over each other: "_s + texts[a]->toPlainText() + u" / "_s +
                              texts[b]->toPlainText();
        }
    return faults;
}

// The chart has laid out its texts: its title is drawn, and as many axis labels as it has
// ticks or categories at least one.
bool LaidOut(QChartView *view)
{
    bool title = false;
    int texts = 0;
    // The chart's title is HTML (a shop's name comes escaped): its text as drawn.
    QTextDocument shown;
    shown.setHtml(view->chart()->title());
    for (QGraphicsItem *i : view->scene()->items()) {
        auto *t = dynamic_cast<QGraphicsTextItem *>(i);
        if (!t || !t->isVisible() || t->toPlainText().isEmpty())
            continue;
        title = title || t->toPlainText() == shown.toPlainText();
        ++texts;
    }
    return title && texts >= 3;
}

QString Suffix()
{
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR");
    return scale.isEmpty() || scale == u"1"_s ? QString() : u"-"_s + scale + u"x"_s;
}

} // namespace

class TstWindowPlace : public QObject, private WindowTestState
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void firstStartFitsTheScreen();
    void secondStartRestores();
    void placeFromALargerScreenIsBroughtOnScreen();
    void chartsReadableAtTheDefaultSize();
};

void TstWindowPlace::initTestCase()
{
    QVERIFY2(StartSite(), qPrintable(m_sim.error()));
}

void TstWindowPlace::init()
{
    OpenTest();
}

void TstWindowPlace::cleanup()
{
    QVERIFY(CloseTest());
}

void TstWindowPlace::cleanupTestCase()
{
    EndRun();
}

void TstWindowPlace::firstStartFitsTheScreen()
{
    auto w = NewMainWindow();
    QVERIFY(Framed(w.get()));
    VerifyOnScreen(w.get());
    // Large enough for a day's work: nearly all of a small screen.
    const QRect avail = w->screen()->availableGeometry();
    QVERIFY2(w->width() >= avail.width() * 8 / 10 && w->height() >= avail.height() * 8 / 10,
             qPrintable(u"%1x%2"_s.arg(w->width()).arg(w->height())));
}

void TstWindowPlace::secondStartRestores()
{
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    QRect moved;
    {
        auto w = NewMainWindow();
        QVERIFY(Framed(w.get()));
        const QString first = UiSettings::Value(u"window/geometry"_s).toString();
        w->resize(avail.width() * 2 / 3, avail.height() * 2 / 3);
        w->move(avail.left() + 30, avail.top() + 20);
        QTRY_VERIFY(w->pos() == QPoint(avail.left() + 30, avail.top() + 20));
        moved = w->geometry();
        // Written while the window is open, as a killed program leaves it.
        QTRY_VERIFY(UiSettings::Value(u"window/geometry"_s).toString() != first);
        QTRY_COMPARE(w->geometry(), moved); // settled
    }
    {
        auto w = NewMainWindow();
        QVERIFY(Framed(w.get()));
        QTRY_COMPARE(w->geometry(), moved);
        VerifyOnScreen(w.get());
        w->showMaximized();
        QTRY_VERIFY(w->isMaximized());
        QTRY_VERIFY(w->width() > moved.width());
        const QString saved = UiSettings::Value(u"window/geometry"_s).toString();
        QTRY_VERIFY(UiSettings::Value(u"window/geometry"_s).toString() != saved);
    }
    auto w = NewMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QTRY_VERIFY(w->isMaximized());
    QTRY_VERIFY(w->width() > moved.width());
    VerifyOnScreen(w.get());
    // Back to normal: the size and place it had before.
    w->showNormal();
    QTRY_COMPARE(w->geometry(), moved);
}

void TstWindowPlace::placeFromALargerScreenIsBroughtOnScreen()
{
    {
        // Saved on a screen larger than this one: far right, taller than this screen.
        QWidget big;
        big.setGeometry(1700, 900, 1800, 1200);
        UiSettings::SetValue(u"window/geometry"_s,
                             QString::fromLatin1(big.saveGeometry().toBase64()));
    }
    auto w = NewMainWindow();
    QVERIFY(Framed(w.get()));
    VerifyOnScreen(w.get());
}

void TstWindowPlace::chartsReadableAtTheDefaultSize()
{
    const QString key = u"女装"_s;
    auto w = NewMainWindow();
    QVERIFY(Framed(w.get()));
    // Two runs, so that the history has a line along the time axis.
    StartKeyword(*w, key);
    QVERIFY(WaitKeywordEnded(*w, key, 90000));
    w->SearchWork(key, true);
    QVERIFY(WaitKeywordEnded(*w, key, 90000));
    TResultList *list = w->ResultList();
    list->tabs->setCurrentWidget(list->overview);
    QTRY_COMPARE(list->overview->Data().total, qint64(53));
    for (QChartView *v :
         {list->overview->chartRegions, list->overview->chartTmall, list->overview->chartSales,
          list->overview->chartRanks, list->overview->chartReviews, list->overview->chartRuns}) {
        // Laid out once the window's layout has settled.
        QTRY_VERIFY2(LaidOut(v) && ChartTextFaults(v).isEmpty(),
                     qPrintable(v->objectName() + u": "_s + ChartTextFaults(v).join(u"; "_s)));
    }
    // Every slice named with its count in the legend, a slice of 0 too.
    for (QChartView *v : {list->overview->chartTmall, list->overview->chartReviews}) {
        auto *pie = qobject_cast<QPieSeries *>(v->chart()->series().value(0));
        QVERIFY(pie);
        const QList<QLegendMarker *> markers = v->chart()->legend()->markers(pie);
        QCOMPARE(markers.size(), pie->count());
        for (int i = 0; i < pie->count(); ++i)
            QVERIFY2(
                markers[i]->label().contains(QString::number(qint64(pie->slices()[i]->value()))),
                qPrintable(markers[i]->label()));
    }
    const QString shots = qEnvironmentVariable("QARVELO_SCREENSHOT_DIR");
    const bool pictures = !shots.isEmpty() && qEnvironmentVariable("QARVELO_PLACE_SCREEN",
                                                                   u"1366x768"_s) == u"1366x768"_s;
    if (pictures)
        QVERIFY(w->grab().save(shots + u"/overview"_s + Suffix() + u".png"_s));

    // 历史 of the first row, at its own default size.
    list->tabs->setCurrentIndex(0);
    QTRY_VERIFY(w->lvlist->model()->rowCount() > 0);
    list->ShowHistory(0);
    const auto opened = list->findChildren<TShopHistory *>();
    QCOMPARE(opened.size(), 1);
    TShopHistory *history = opened.first();
    QVERIFY(QTest::qWaitForWindowExposed(history));
    QCOMPARE(history->Points().size(), 2);
    QChart *chart = history->chartHistory->chart();
    QTRY_VERIFY2(LaidOut(history->chartHistory) && ChartTextFaults(history->chartHistory).isEmpty(),
                 qPrintable(ChartTextFaults(history->chartHistory).join(u"; "_s)));
    // Dates along the bottom, whole numbers up the sides.
    QVERIFY(qobject_cast<QDateTimeAxis *>(chart->axes(Qt::Horizontal).value(0)));
    for (QAbstractAxis *a : chart->axes(Qt::Vertical)) {
        auto *v = qobject_cast<QValueAxis *>(a);
        QVERIFY(v);
        QCOMPARE(v->labelFormat(), u"%d"_s);
        QCOMPARE(v->tickType(), QValueAxis::TicksDynamic);
        QVERIFY(v->tickInterval() >= 1 && v->tickInterval() == qRound(v->tickInterval()));
        QCOMPARE(v->tickAnchor(), double(qRound(v->tickAnchor())));
    }
    // A point under the mouse says its values.
    auto *sales = qobject_cast<QLineSeries *>(chart->series().value(0));
    QVERIFY(sales);
    Q_EMIT sales->hovered(sales->at(1), true);
    const QString tip = QToolTip::text();
    QVERIFY2(tip.contains(u"第2次采集"_s) &&
                 tip.contains(u"销量：%1"_s.arg(history->Points()[1].totalsold)),
             qPrintable(tip));
    if (pictures)
        QVERIFY(history->grab().save(shots + u"/history"_s + Suffix() + u".png"_s));
    history->close();
}

int main(int argc, char *argv[])
{
    // An X server of the screen asked for, and openbox on it, before the application.
    const QString screen = ScreenSize() + u"x24"_s;
    QProcess xvfb;
    int fds[2];
    if (pipe(fds) != 0)
        return 2;
    xvfb.setProgram(u"Xvfb"_s);
    xvfb.setArguments({u"-displayfd"_s, QString::number(fds[1]), u"-screen"_s, u"0"_s, screen,
                       u"-nolisten"_s, u"tcp"_s});
    xvfb.setChildProcessModifier([fds] { close(fds[0]); });
    xvfb.start();
    close(fds[1]);
    QByteArray display;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        display += c;
    close(fds[0]);
    if (display.isEmpty()) {
        fprintf(stderr, "Xvfb did not start\n");
        return 2;
    }
    qputenv("DISPLAY", ":" + display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    QProcess openbox;
    openbox.setProcessChannelMode(QProcess::MergedChannels);
    // openbox has taken the screen once the root window names it. On a loaded machine it has
    // been seen not to: one more start before giving up, with what it said.
    bool wm = false;
    for (int attempt = 0; attempt < 2 && !wm; ++attempt) {
        if (openbox.state() != QProcess::NotRunning) {
            openbox.kill();
            openbox.waitForFinished(5000);
        }
        openbox.start(u"openbox"_s, {u"--sm-disable"_s});
        wm = QTest::qWaitFor(
            [] {
                QProcess p;
                p.start(u"xprop"_s, {u"-root"_s, u"_NET_SUPPORTING_WM_CHECK"_s});
                return p.waitForFinished(5000) && p.readAll().contains("window id");
            },
            20000);
    }
    if (!wm) {
        fprintf(stderr, "openbox did not start: %s\n", openbox.readAll().constData());
        return 2;
    }
    const int rc = ExecWindowTest<TstWindowPlace>(argc, argv);
    openbox.terminate();
    openbox.waitForFinished(5000);
    xvfb.terminate();
    xvfb.waitForFinished(5000);
    return rc;
}

#include "tst_windowplace.moc"
