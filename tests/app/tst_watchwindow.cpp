// Watching a market in the window, under Xvfb with the real browser and the simulator's
// drifting market: a keyword collected, the market drifts, "重新采集" on its panel; then the
// 变化 tab and the list's two change columns show exactly the changes the simulator made,
// and the 历史 of a row holds both runs.
#include "fmkeys.h"
#include "fmtbmain.h"
#include "gethtmldata.h"
#include "keychangespane.h"
#include "mainwindowtest.h"
#include "recordpagemodel.h"
#include "resultlist.h"
#include "shophistory.h"
#include "testsupport.h"

#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QEventLoop>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kRunMs = 180000;
const QString kKey = u"行情"_s;

// Waits for the panel's collector to start and then to end.
bool WaitRunEnded(Tfmkeys *f)
{
    return QTest::qWaitFor([f] { return !f->WorkObj && f->lblstat->text() == u"已结束"_s; },
                           kRunMs);
}

} // namespace

class TstWatchWindow : public QObject, private WindowTestState
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void refreshShowsTheChanges();
    void changeColumnsText_data();
    void changeColumnsText();
};

void TstWatchWindow::initTestCase()
{
    qputenv("QARVELO_PACE_PERCENT", "0");
    QVERIFY2(StartSite(), qPrintable(m_sim.error()));
}

void TstWatchWindow::init()
{
    OpenTest();
    QVERIFY(m_dir->isValid());
    m_sim.control(u"/sim/drift"_s, {{u"q"_s, kKey}, {u"gen"_s, u"0"_s}});
}

void TstWatchWindow::cleanup()
{
    QVERIFY(CloseTest());
}

void TstWatchWindow::refreshShowsTheChanges()
{
    auto w = NewMainWindow();
    Tfmkeys *f = StartKeyword(*w, kKey);
    QVERIFY(f);
    QVERIFY(WaitKeywordEnded(*w, kKey, kRunMs));
    QVERIFY(!f->btnrefresh->toolTip().isEmpty());
    QVERIFY(f->btnrefresh->toolTip().contains(u"评"_s)); // known shops keep their counts

    m_sim.control(u"/sim/drift"_s, {{u"q"_s, kKey}, {u"gen"_s, u"1"_s}});
    QTest::mouseClick(f->btnrefresh, Qt::LeftButton);
    QVERIFY(f->WorkObj);
    QVERIFY(WaitRunEnded(f));

    const QJsonObject expected =
        m_sim.control(u"/sim/changes"_s, {{u"q"_s, kKey}, {u"from"_s, u"0"_s}, {u"to"_s, u"1"_s}})
            .object();
    QHash<QString, QJsonObject> byTitle;
    QHash<QString, int> kindOf;
    const QStringList parts{u"new"_s, u"gone"_s, u"changed"_s};
    for (int k = 0; k < 3; ++k)
        for (const QJsonValue &v : expected.value(parts[k]).toArray()) {
            byTitle.insert(v[u"title"_s].toString(), v.toObject());
            kindOf.insert(v[u"title"_s].toString(), k);
        }

    // The 变化 tab: every row the simulator's, with its values before and after.
    QTest::mouseClick(f->lblkeys, Qt::LeftButton);
    TResultList *list = w->ResultList();
    TKeyChangesPane *pane = list->changes;
    list->tabs->setCurrentWidget(pane);
    QTRY_VERIFY_WITH_TIMEOUT(pane->model->rowCount() == byTitle.size(), 20000);
    QCOMPARE(pane->cmbto->currentData().toInt(), 2);
    QCOMPARE(pane->cmbfrom->currentData().toInt(), 1);
    for (int r = 0; r < pane->model->rowCount(); ++r) {
        const TShopChange &c = pane->model->Row(r);
        QVERIFY2(byTitle.contains(c.title), qPrintable(c.title));
        const QJsonObject e = byTitle.value(c.title);
        QCOMPARE(int(pane->model->KindOf(r)), kindOf.value(c.title));
        if (pane->model->KindOf(r) == TChangesModel::KindNew) {
            QCOMPARE(c.after->position, e[u"position"_s].toInt());
            QCOMPARE(c.after->totalsold, e[u"totalsold"_s].toInt());
        } else if (pane->model->KindOf(r) == TChangesModel::KindGone) {
            QCOMPARE(c.before->position, e[u"position"_s].toInt());
        } else {
            for (const QString &field : {u"position"_s, u"totalsold"_s, u"procnt"_s}) {
                const QJsonArray ba = e.value(field).toArray();
                const auto value = [&](const TObsValues &v) {
                    return field == u"position"_s    ? v.position
                           : field == u"totalsold"_s ? v.totalsold
                                                     : v.procnt;
                };
                if (ba.isEmpty()) {
                    QCOMPARE(value(*c.before), value(*c.after));
                } else {
                    QCOMPARE(value(*c.before), ba[0].toInt());
                    QCOMPARE(value(*c.after), ba[1].toInt());
                }
            }
        }
    }
    // The filter keeps one kind; the sort puts the biggest sales rise first.
    pane->cmbkind->setCurrentIndex(pane->cmbkind->findData(int(TChangesModel::KindNew)));
    QCOMPARE(pane->filter->rowCount(), expected.value(u"new"_s).toArray().size());
    pane->cmbkind->setCurrentIndex(pane->cmbkind->findData(int(TChangesModel::KindChanged)));
    pane->tvchanges->sortByColumn(TChangesModel::ColSalesDelta, Qt::DescendingOrder);
    int top = 0;
    for (const QJsonValue &v : expected.value(u"changed"_s).toArray())
        if (const QJsonArray s = v[u"totalsold"_s].toArray(); !s.isEmpty())
            top = qMax(top, s[1].toInt() - s[0].toInt());
    QCOMPARE(pane->filter->index(0, TChangesModel::ColSalesDelta).data().toString(),
             u"+"_s + QString::number(top));

    // The list's two columns, for the shops on its first page: new shops marked, the
    // others' sales difference and places climbed (↑) or lost (↓).
    list->tabs->setCurrentIndex(0);
    TRecordPageModel *page = list->Model();
    QTRY_VERIFY(page->rowCount() > 0);
    const int soldCol = TRecordPageModel::SalesChangeColumn;
    const int placeCol = TRecordPageModel::PlaceChangeColumn;
    QCOMPARE(page->columnCount(), placeCol + 1);
    QCOMPARE(page->headerData(soldCol, Qt::Horizontal).toString(), u"销量变化"_s);
    QCOMPARE(page->headerData(placeCol, Qt::Horizontal).toString(), u"排名变化"_s);
    int newRows = 0, changedRow = -1;
    QJsonArray sales;
    for (int r = 0; r < page->rowCount(); ++r) {
        const QString title = page->Record(r)->title;
        const QString sold = page->index(r, soldCol).data().toString();
        const QString place = page->index(r, placeCol).data().toString();
        const QJsonObject e = byTitle.value(title);
        switch (kindOf.value(title, -1)) {
        case -1: // unchanged
            QCOMPARE(sold, u"0"_s);
            QCOMPARE(place, u"0"_s);
            break;
        case 0:
            QCOMPARE(sold, u"新"_s);
            QCOMPARE(place, u"新"_s);
            QVERIFY(page->index(r, 0).data(Qt::BackgroundRole).isValid());
            ++newRows;
            break;
        case 1: // gone: not seen by the last run, nothing to show
            QCOMPARE(sold, QString());
            QCOMPARE(place, QString());
            break;
        default: {
            const QJsonArray s = e.value(u"totalsold"_s).toArray();
            const QJsonArray p = e.value(u"position"_s).toArray();
            const int ds = s.isEmpty() ? 0 : s[1].toInt() - s[0].toInt();
            const int dp = p.isEmpty() ? 0 : p[0].toInt() - p[1].toInt();
            QCOMPARE(sold, (ds > 0 ? u"+"_s : QString()) + QString::number(ds));
            QCOMPARE(place, (dp > 0   ? u"↑"_s
                             : dp < 0 ? u"↓"_s
                                      : QString()) +
                                QString::number(qAbs(dp)));
            QVERIFY(!page->index(r, 0).data(Qt::BackgroundRole).isValid());
            if (changedRow < 0 && ds != 0) {
                changedRow = r;
                sales = s;
            }
        }
        }
    }
    QVERIFY(newRows > 0); // the newest record first: this run's new shops lead the page
    QVERIFY(changedRow >= 0);

    // 历史 from the row's context menu: the shop's two runs, with its sales in each.
    const QString changedTitle = page->Record(changedRow)->title;
    QTimer::singleShot(0, this, [] {
        QMenu *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QCOMPARE(menu->actions().value(0)->text(), u"历史"_s);
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    const QRect cell = list->lvlist->visualRect(page->index(changedRow, 0));
    Q_EMIT list->lvlist->customContextMenuRequested(cell.center());
    const auto opened = list->findChildren<TShopHistory *>();
    QCOMPARE(opened.size(), 1);
    TShopHistory &history = *opened.first();
    QVERIFY(history.windowTitle().endsWith(changedTitle));
    QCOMPARE(history.Points().size(), 2);
    QCOMPARE(history.Points()[0].totalsold, sales[0].toInt());
    QCOMPARE(history.Points()[1].totalsold, sales[1].toInt());

    // Pictures for the README, when asked for.
    const QString shots = qEnvironmentVariable("QARVELO_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        list->tabs->setCurrentWidget(pane);
        pane->cmbkind->setCurrentIndex(0);
        w->grab().save(shots + u"/changes.png"_s); // grab() renders the widget itself
        // The history's pictures come from tst_windowplace, at its default size.
    }
}

// The two columns' texts for every kind of change, falls and losses included (the
// simulator's market only ever sells more).
void TstWatchWindow::changeColumnsText_data()
{
    QTest::addColumn<bool>("known"); // the last run saw the shop
    QTest::addColumn<bool>("isNew");
    QTest::addColumn<int>("sold");
    QTest::addColumn<int>("place");
    QTest::addColumn<QString>("soldText");
    QTest::addColumn<QString>("placeText");
    QTest::addRow("new") << true << true << 0 << 0 << u"新"_s << u"新"_s;
    QTest::addRow("unchanged") << true << false << 0 << 0 << u"0"_s << u"0"_s;
    QTest::addRow("sold more, climbed") << true << false << 120 << 3 << u"+120"_s << u"↑3"_s;
    QTest::addRow("sold less, fell") << true << false << -7 << -21 << u"-7"_s << u"↓21"_s;
    QTest::addRow("not seen by the last run") << false << false << 0 << 0 << QString() << QString();
}

void TstWatchWindow::changeColumnsText()
{
    QFETCH(bool, known);
    QFETCH(bool, isNew);
    QFETCH(int, sold);
    QFETCH(int, place);
    QFETCH(QString, soldText);
    QFETCH(QString, placeText);
    std::vector<std::unique_ptr<TTbInfo>> rows;
    rows.push_back(std::make_unique<TTbInfo>());
    rows.back()->title = u"店"_s;
    QHash<QString, TListChange> changes;
    if (known)
        changes.insert(u"店"_s, TListChange{isNew, sold, place});
    TRecordPageModel model;
    model.SetRecords(std::move(rows), changes);
    QCOMPARE(model.index(0, TRecordPageModel::SalesChangeColumn).data().toString(), soldText);
    QCOMPARE(model.index(0, TRecordPageModel::PlaceChangeColumn).data().toString(), placeText);
    QCOMPARE(model.index(0, 0).data(Qt::BackgroundRole).isValid(), isNew);
    const QVariant soldColour =
        model.index(0, TRecordPageModel::SalesChangeColumn).data(Qt::ForegroundRole);
    QCOMPARE(soldColour.isValid(), !isNew && sold != 0);
    if (sold != 0 && !isNew)
        QCOMPARE(soldColour.value<QColor>(), QColor(sold > 0 ? Qt::darkGreen : Qt::darkRed));
}

QTEST_MAIN(TstWatchWindow)
#include "tst_watchwindow.moc"
