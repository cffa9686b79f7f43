// The result list in the real window: header sorting across pages, the filter and its
// paging, the export of what is shown, and the keyword overview's charts, with the store on
// a real database file and the simulator for a collected keyword.
#include "browserprofile.h"
#include "codepage.h"
#include "datamanager.h"
#include "exportdialogtest.h"
#include "exportfixture.h"
#include "exportprogress.h"
#include "fmkeys.h"
#include "fmtbmain.h"
#include "frmword.h"
#include "global.h"
#include "keyoverviewpane.h"
#include "keysunit.h"
#include "listoracle.h"
#include "mainwindowtest.h"
#include "resultlist.h"
#include "savedialog.h"
#include "testdb.h"
#include "testsupport.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QHeaderView>
#include <QHorizontalBarSeries>
#include <QLineEdit>
#include <QPieSeries>
#include <QPieSlice>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kCollectMs = 90000;
constexpr int kSeeded = 120;

QStringList Shown(const QTreeView *list)
{
    QStringList out;
    for (int i = 0; i < list->model()->rowCount(); ++i)
        out << list->model()->index(i, 0).data().toString();
    return out;
}

void ClickHeader(QTreeView *list, int column)
{
    QHeaderView *h = list->header();
    QTest::mouseClick(
        h->viewport(), Qt::LeftButton, {},
        QPoint(h->sectionViewportPosition(column) + h->sectionSize(column) / 2, h->height() / 2));
}

QString Label(int page, int pages, int count)
{
    return u"第%1/%2页 共%3条记录"_s.arg(page).arg(pages).arg(count);
}

// Each page in turn through "下一页", from the first.
QStringList AllPages(Tfmtbmain &w, int pages)
{
    QTest::mouseClick(w.Label3, Qt::LeftButton);
    QStringList out = Shown(w.lvlist);
    for (int p = 2; p <= pages; ++p) {
        QTest::mouseClick(w.Label10, Qt::LeftButton);
        out += Shown(w.lvlist);
    }
    return out;
}

QStringList AsGbkCells(const QStringList &titles)
{
    QStringList out;
    for (const QString &t : titles)
        out << CodePage::FromCell(CodePage::ToCell(t));
    return out;
}

struct BarData
{
    QStringList categories;
    QList<qint64> values;
};

BarData Bars(QChartView *view)
{
    BarData d;
    const auto series = view->chart()->series();
    if (series.isEmpty())
        return d;
    auto *bars = qobject_cast<QAbstractBarSeries *>(series.first());
    if (!bars || bars->barSets().isEmpty())
        return d;
    for (int i = 0; i < bars->barSets().first()->count(); ++i)
        d.values << qint64(bars->barSets().first()->at(i));
    for (QAbstractAxis *a : view->chart()->axes())
        if (auto *c = qobject_cast<QBarCategoryAxis *>(a))
            d.categories = c->categories();
    // Bars lying down go from the bottom up: read top down, as they are seen.
    if (qobject_cast<QHorizontalBarSeries *>(bars)) {
        std::reverse(d.categories.begin(), d.categories.end());
        std::reverse(d.values.begin(), d.values.end());
    }
    return d;
}

QList<qint64> PieValues(QChartView *view)
{
    QList<qint64> out;
    const auto series = view->chart()->series();
    if (auto *pie = series.isEmpty() ? nullptr : qobject_cast<QPieSeries *>(series.first()))
        for (QPieSlice *s : pie->slices())
            out << qint64(s->value());
    return out;
}

} // namespace

class TstResultList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void cleanupTestCase();

    void headerSortsAcrossPagesAndBack();
    void filterNarrowsListAndExportsWhatIsShown();
    void overviewShowsCollectedKeyword();

private:
    // A keyword with kSeeded records stored before the window opens; returns its ID.
    qint32 Seed(const QString &key);
    QJsonObject Oracle(const QJsonObject &request);

    std::unique_ptr<TempAppDir> m_dir;
    std::unique_ptr<SiteSim> m_sim;
    std::unique_ptr<MsgBoxRecorder> m_boxes;
};

void TstResultList::init()
{
    m_dir = std::make_unique<TempAppDir>();
    m_sim = std::make_unique<SiteSim>();
    QVERIFY2(m_sim->start(), qPrintable(m_sim->error()));
    m_sim->applySettings();
    m_boxes = std::make_unique<MsgBoxRecorder>();
}

void TstResultList::cleanup()
{
    m_sim.reset();
    m_boxes.reset();
    m_dir.reset();
}

void TstResultList::cleanupTestCase()
{
    ReleaseBrowserProfile();
}

qint32 TstResultList::Seed(const QString &key)
{
    TestDb() = std::make_shared<TDataManager>(u"Data.dll"_s);
    qint32 id = 0;
    {
        TKeysUnit keys(TestDb());
        keys.AddKey(key, false);
        id = keys.GetKey(key)->ID;
        for (int i = 0; i < kSeeded; ++i) {
            TTbInfo r = ListRecord(id, i);
            keys.AddKeyItem(r);
        }
    }
    TestDb().reset();
    TestDb().reset();
    return id;
}

QJsonObject TstResultList::Oracle(const QJsonObject &request)
{
    QJsonObject r = request;
    r[u"db"_s] = QString(m_dir->path() + u"Data/Data.dll"_s);
    QString error;
    const QJsonObject answer = RunListOracle(r, &error);
    if (answer.isEmpty())
        qWarning("oracle: %s", qPrintable(error));
    return answer;
}

void TstResultList::headerSortsAcrossPagesAndBack()
{
    const qint32 tid = Seed(u"排序"_s);
    auto w = NewMainWindow();
    Tfmkeys *f = w->FindKeyFrameByName(u"排序"_s);
    QVERIFY(f);
    f->lblkeysClick();
    QCOMPARE(w->lblpage->text(), Label(1, 3, kSeeded));
    int sum = 0;
    const QStringList newest = [&] {
        QStringList t;
        for (int p = 1; p <= 3; ++p)
            for (const auto &r : w->Keys()->LoadKeyList(tid, TListQuery::NewestFirst(), p, sum))
                t << r->title;
        return t;
    }();
    QCOMPARE(AllPages(*w, 3), newest);

    const QJsonObject o = Oracle(
        {{u"tid"_s, tid},
         {u"sorts"_s, QJsonArray{QJsonArray{4, false}, QJsonArray{4, true}, QJsonArray{6, true}}}});
    const QJsonArray sorts = o[u"sorts"_s].toArray();
    QCOMPARE(sorts.size(), 3);
    QHeaderView *h = w->lvlist->header();

    // 销量 (column 4): largest first over all pages, then smallest first, then newest first
    // again.
    ClickHeader(w->lvlist, 3);
    QCOMPARE(w->lblpage->text(), Label(1, 3, kSeeded));
    QVERIFY(h->isSortIndicatorShown());
    QCOMPARE(h->sortIndicatorSection(), 3);
    QCOMPARE(h->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(AllPages(*w, 3), ToStrings(sorts[1]));
    QCOMPARE(w->lblpage->text(), Label(3, 3, kSeeded));

    ClickHeader(w->lvlist, 3);
    QCOMPARE(h->sortIndicatorOrder(), Qt::AscendingOrder);
    QCOMPARE(w->lblpage->text(), Label(1, 3, kSeeded)); // a new order starts on page 1
    QCOMPARE(AllPages(*w, 3), ToStrings(sorts[0]));

    ClickHeader(w->lvlist, 3);
    QVERIFY(!h->isSortIndicatorShown());
    QCOMPARE(AllPages(*w, 3), newest);

    // 好评率 holds text such as "9.9%" and "100.0%": it sorts as a number, largest first.
    ClickHeader(w->lvlist, 5);
    QCOMPARE(h->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(AllPages(*w, 3), ToStrings(sorts[2]));
    // 店铺名 is text: A to Z first.
    ClickHeader(w->lvlist, 0);
    QCOMPARE(h->sortIndicatorOrder(), Qt::AscendingOrder);
    // The panel's own count is untouched by sorting.
    QCOMPARE(f->lblcount->text(), u"已采集%1条记录"_s.arg(kSeeded));
}

void TstResultList::filterNarrowsListAndExportsWhatIsShown()
{
    const qint32 tid = Seed(u"筛选"_s);
    auto w = NewMainWindow();
    TResultList *list = w->ResultList();
    Tfmkeys *f = w->FindKeyFrameByName(u"筛选"_s);
    QVERIFY(f);
    f->lblkeysClick();
    QVERIFY(!list->lblfilter->isVisible());

    const QJsonObject o = Oracle(
        {{u"tid"_s, tid},
         {u"filters"_s,
          QJsonArray{QJsonObject{{u"text"_s, u"tom"_s}},
                     QJsonObject{{u"text"_s, u"店铺"_s}, {u"tmall"_s, true}, {u"min"_s, 10}},
                     QJsonObject{{u"text"_s, u"店铺"_s}},
                     QJsonObject{{u"text"_s, u"店铺"_s}, {u"sort"_s, QJsonArray{4, true}}}}}});
    const QJsonArray want = o[u"filters"_s].toArray();
    QCOMPARE(want.size(), 4);
    const QStringList tom = ToStrings(want[0]), narrow = ToStrings(want[1]),
                      shops = ToStrings(want[2]), sortedShops = ToStrings(want[3]);
    QVERIFY(!tom.isEmpty() && !narrow.isEmpty() && shops.size() > 50);

    // Typing narrows the list once the typing pauses; the label counts the filtered set.
    QTest::keyClicks(list->edtfilter, u"tom"_s);
    QTRY_COMPARE_WITH_TIMEOUT(w->lblpage->text(), Label(1, 1, int(tom.size())), 5000);
    QVERIFY(list->lblfilter->isVisible());
    QCOMPARE(Shown(w->lvlist), tom);
    QCOMPARE(f->lblcount->text(), u"已采集%1条记录"_s.arg(kSeeded));

    // Text, Tmall and minimum sales together.
    list->edtfilter->setText(u"店铺"_s);
    list->chktmall->setChecked(true);
    list->spnsales->setValue(10);
    QTRY_COMPARE_WITH_TIMEOUT(w->lblpage->text(), Label(1, 1, int(narrow.size())), 5000);
    QCOMPARE(Shown(w->lvlist), narrow);

    // Only the text: more than one page, paged within the filtered set.
    list->chktmall->setChecked(false);
    list->spnsales->setValue(0);
    const int pages = int(shops.size() + 49) / 50;
    QTRY_COMPARE_WITH_TIMEOUT(w->lblpage->text(), Label(1, pages, int(shops.size())), 5000);
    QCOMPARE(AllPages(*w, pages), shops);
    QCOMPARE(w->lblpage->text(), Label(pages, pages, int(shops.size())));
    QTest::mouseClick(w->Label10, Qt::LeftButton); // stays on the last page
    QCOMPARE(w->lblpage->text(), Label(pages, pages, int(shops.size())));

    // Sorted by 销量 descending within the filter, then exported: the dialog offers the
    // filtered set, ticked, and the file holds exactly those rows in that order.
    ClickHeader(w->lvlist, 3);
    QCOMPARE(AllPages(*w, pages), sortedShops);

    const QString file = m_dir->path() + u"shown.xls"_s;
    TSaveDialog::SetHook([&](const QString &) { return file; });
    TExportProgress::SetFolderOpener([](const QString &) {});
    const auto unhook = qScopeGuard([] {
        TSaveDialog::SetHook({});
        TExportProgress::SetFolderOpener({});
    });
    bool offered = false;
    WhenDialogShows(w.get(), [&](Tfmword *fm) {
        offered = fm->chkshown->isVisible() && fm->chkshown->isChecked();
        QTest::mouseClick(fm->Button3, Qt::LeftButton);
        QTest::mouseClick(fm->Button2, Qt::LeftButton);
    });
    QTest::mouseClick(f->btnexport, Qt::LeftButton);
    QVERIFY(offered);
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->texts().size(), 1, 30000);
    QVERIFY(m_boxes->texts().first().startsWith(u"导出完毕！"_s));
    QString error;
    const QList<QStringList> rows = ReadWithXlrd(file, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QStringList exported;
    for (qsizetype r = 1; r < rows.size(); ++r)
        exported << rows.at(r).first();
    QCOMPARE(exported, AsGbkCells(sortedShops));

    // The clear button: every record again, newest first; the sort stays until clicked off.
    QTest::mouseClick(list->btnclearfilter, Qt::LeftButton);
    QCOMPARE(w->lblpage->text(), Label(1, 3, kSeeded));
    QVERIFY(!list->lblfilter->isVisible());
    QVERIFY(list->edtfilter->text().isEmpty());
    ClickHeader(w->lvlist, 3); // smallest first
    ClickHeader(w->lvlist, 3); // off: newest first, nothing narrowed
    QVERIFY(!list->Narrowed());

    // Nothing narrowed: the dialog does not offer it.
    offered = true;
    WhenDialogShows(w.get(), [&](Tfmword *fm) {
        offered = fm->chkshown->isVisible();
        QTest::mouseClick(fm->Button1, Qt::LeftButton);
    });
    QTest::mouseClick(f->btnexport, Qt::LeftButton);
    QVERIFY(!offered);
}

void TstResultList::overviewShowsCollectedKeyword()
{
    auto w = NewMainWindow();
    TResultList *list = w->ResultList();
    TKeyOverviewPane *pane = list->overview;
    Tfmkeys *f = StartKeyword(*w, u"女装"_s);
    QVERIFY(f);
    // Watched while it collects: a filter on the list and the overview on view both follow
    // the records as they arrive.
    f->lblkeysClick();
    list->edtfilter->setText(u"旗舰店1"_s);
    list->ApplyFilter();
    list->tabs->setCurrentWidget(pane);
    QVERIFY(WaitKeywordEnded(*w, u"女装"_s, kCollectMs));
    const qint32 tid = w->Keys()->GetKey(u"女装"_s)->ID;

    const QJsonObject o =
        Oracle({{u"tid"_s, tid},
                {u"overview"_s, true},
                {u"filters"_s, QJsonArray{QJsonObject{{u"text"_s, u"旗舰店1"_s}}}}});
    const QStringList filtered = ToStrings(o[u"filters"_s][0]);
    QVERIFY(!filtered.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(w->lblpage->text(), Label(1, 1, int(filtered.size())), 10000);
    QCOMPARE(Shown(w->lvlist), filtered);
    QTRY_COMPARE_WITH_TIMEOUT(pane->Data().total, 53, 10000);

    // The simulator's 53 shops: every sixth a Tmall shop, six regions in turn.
    const QJsonObject want = o[u"overview"_s].toObject();
    QCOMPARE(PieValues(pane->chartTmall), (QList<qint64>{9, 44}));
    const BarData regions = Bars(pane->chartRegions);
    QCOMPARE(regions.categories,
             (QStringList{u"上海"_s, u"广东"_s, u"江苏"_s, u"浙江"_s, u"福建"_s, u"北京"_s}));
    QCOMPARE(regions.values, (QList<qint64>{9, 9, 9, 9, 9, 8}));
    QList<qint64> oracleRegions;
    for (const QJsonValue &r : want[u"regions"_s].toArray())
        oracleRegions << r[1].toInteger();
    QCOMPARE(regions.values, oracleRegions);

    const BarData sales = Bars(pane->chartSales);
    QCOMPARE(sales.categories.size(), 7);
    QCOMPARE(sales.categories.at(2), u"10+"_s);
    QList<qint64> oracleSales;
    for (const QJsonValue &v : want[u"sales"_s].toArray())
        oracleSales << v.toInteger();
    QCOMPARE(sales.values, oracleSales);

    const BarData ranks = Bars(pane->chartRanks);
    const QJsonObject oracleRanks = want[u"ranks"_s].toObject();
    QCOMPARE(ranks.values.size(), oracleRanks.size());
    for (int i = 0; i < ranks.categories.size(); ++i) {
        const QString key = ranks.categories[i] == u"无"_s ? QString() : ranks.categories[i];
        QCOMPARE(ranks.values[i], oracleRanks[key].toInteger());
    }

    // Collected without review counts: none read.
    QCOMPARE(PieValues(pane->chartReviews), (QList<qint64>{0, 53}));
    QCOMPARE(pane->Data().reviewsRead, want[u"reviewsRead"_s].toInteger());

    // Each bar's count is written above it, in a colour that stands out from the chart's
    // background (a gradient in the chart's theme).
    for (QChartView *v :
         {pane->chartRegions, pane->chartSales, pane->chartRanks, pane->chartRuns}) {
        auto *bars = qobject_cast<QAbstractBarSeries *>(v->chart()->series().value(0));
        QVERIFY(bars);
        QVERIFY(bars->isLabelsVisible());
        const QBrush back = v->chart()->backgroundBrush();
        const QColor ground =
            back.gradient() ? back.gradient()->stops().constLast().second : back.color();
        for (QBarSet *set : bars->barSets())
            QVERIFY2(qAbs(set->labelColor().lightness() - ground.lightness()) > 100,
                     qPrintable(v->chart()->title()));
    }

    // Clearing the keyword's records empties the overview at once.
    QSignalSpy refreshed(pane, &TKeyOverviewPane::refreshed);
    QTest::mouseClick(f->btnclear, Qt::LeftButton);
    QCOMPARE(refreshed.size(), 1);
    QCOMPARE(pane->Data().total, 0);
    QCOMPARE(PieValues(pane->chartTmall), (QList<qint64>{0, 0}));
}

QTEST_MAIN(TstResultList)
#include "tst_resultlist.moc"
