// Watching a market in the window, under Xvfb with the real browser and the simulator's
// drifting market: a keyword collected, the market drifts, "重新采集" on its panel; then the
// 变化 tab and the list's two change columns show exactly the changes the simulator made
// (every field, sorted by any), the list leaves the shops gone from the market out until
// 含已消失 is chosen and then marks them, 概况 counts the last run's shops, the 历史 of a
// row holds both runs (a gone shop's marks the run that missed it), and after a restart
// the panel says the keyword is complete.
#include "fmkeys.h"
#include "fmtbmain.h"
#include "gethtmldata.h"
#include "keychangespane.h"
#include "keyoverviewpane.h"
#include "mainwindowtest.h"
#include "recordpagemodel.h"
#include "resultlist.h"
#include "runstore.h"
#include "shophistory.h"
#include "testdb.h"
#include "testsupport.h"

#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QEventLoop>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QScreen>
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
    return QTest::qWaitFor([f] { return !f->IsCollecting() && f->lblstat->text() == u"已结束"_s; },
                           kRunMs);
}

// The simulator's value of a field as the 变化 tab writes it.
QString SimValue(const QJsonValue &v)
{
    if (v.isDouble())
        return QString::number(v.toInt());
    return v.toString().isEmpty() ? u"(空)"_s : v.toString();
}

// Every row of the list on every page, from the first: title, the two change texts and
// whether the row is grey. Leaves the list on its first page.
struct TListedRow
{
    QString sold, place;
    bool grey = false;
};
QHash<QString, TListedRow> AllRows(TResultList *list, QStringList *order = nullptr)
{
    QHash<QString, TListedRow> rows;
    TRecordPageModel *m = list->Model();
    QTest::mouseClick(list->Label3, Qt::LeftButton);
    for (int page = 1;; ++page) {
        for (int r = 0; r < m->rowCount(); ++r) {
            TListedRow row;
            row.sold = m->index(r, TRecordPageModel::SalesChangeColumn).data().toString();
            row.place = m->index(r, TRecordPageModel::PlaceChangeColumn).data().toString();
            row.grey = m->index(r, 0).data(Qt::ForegroundRole).value<QColor>() == QColor(Qt::gray);
            rows.insert(m->Record(r)->title, row);
            if (order)
                *order << m->Record(r)->title;
        }
        if (page >= list->Pages())
            break;
        QTest::mouseClick(list->Label10, Qt::LeftButton);
    }
    QTest::mouseClick(list->Label3, Qt::LeftButton);
    return rows;
}

// The sales or place differences of the listed rows, in list order ("新" and the like: none).
QList<int> Deltas(const QStringList &order, const QHash<QString, TListedRow> &rows, bool sales)
{
    QList<int> out;
    for (const QString &t : order) {
        QString text = sales ? rows.value(t).sold : rows.value(t).place;
        const bool down = text.startsWith(u"↓"_s);
        text.remove(u"↑"_s).remove(u"↓"_s).remove(u"+"_s);
        bool ok = false;
        const int v = text.toInt(&ok);
        if (ok)
            out << (down ? -v : v);
    }
    return out;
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
    void changesTabTexts_data();
    void changesTabTexts();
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
    QVERIFY(f->IsCollecting());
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
    // Every compared field that changed, as before → after: item counts and ranks too.
    int itemChanges = 0, rankChanges = 0;
    for (int r = 0; r < pane->model->rowCount(); ++r) {
        if (pane->model->KindOf(r) != TChangesModel::KindChanged)
            continue;
        const QJsonObject e = byTitle.value(pane->model->Row(r).title);
        const struct
        {
            QString field;
            int column;
            int *count;
        } fields[] = {{u"position"_s, TChangesModel::ColPlace, nullptr},
                      {u"totalsold"_s, TChangesModel::ColSales, nullptr},
                      {u"procnt"_s, TChangesModel::ColItems, &itemChanges},
                      {u"goodratePercent"_s, TChangesModel::ColGoodrate, nullptr},
                      {u"shopRank"_s, TChangesModel::ColRank, &rankChanges}};
        for (const auto &f : fields) {
            const QJsonArray ba = e.value(f.field).toArray();
            const QString text = pane->model->index(r, f.column).data().toString();
            if (ba.isEmpty()) {
                QCOMPARE(text, QString());
                continue;
            }
            QVERIFY2(text.startsWith(SimValue(ba[0]) + u" → "_s + SimValue(ba[1])),
                     qPrintable(f.field + u": "_s + text));
            if (f.count)
                ++*f.count;
        }
    }
    QVERIFY(itemChanges > 0);
    QVERIFY(rankChanges > 0);
    // A field's column sorts by its difference: the biggest sales and item-count rises first.
    pane->cmbkind->setCurrentIndex(pane->cmbkind->findData(int(TChangesModel::KindChanged)));
    for (const auto &[column, field] : {std::pair{int(TChangesModel::ColSales), u"totalsold"_s},
                                        std::pair{int(TChangesModel::ColItems), u"procnt"_s}}) {
        pane->tvchanges->sortByColumn(column, Qt::DescendingOrder);
        int top = 0;
        for (const QJsonValue &v : expected.value(u"changed"_s).toArray())
            if (const QJsonArray s = v[field].toArray(); !s.isEmpty())
                top = qMax(top, s[1].toInt() - s[0].toInt());
        QVERIFY2(pane->filter->index(0, column).data().toString().endsWith(
                     u" (+"_s + QString::number(top) + u')'),
                 qPrintable(pane->filter->index(0, column).data().toString()));
    }

    const QString shots = qEnvironmentVariable("QARVELO_SCREENSHOT_DIR");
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
        case 1: // gone: 只看本次 leaves it out
            QFAIL(qPrintable(u"a gone shop is listed: "_s + title));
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
    // As high as the list's rows; the change columns beside 销量.
    QCOMPARE(pane->tvchanges->rowHeight(0), list->lvlist->visualRect(page->index(0, 0)).height());
    QHeaderView *header = list->lvlist->header();
    const int salesColumn = 3;
    QCOMPARE(page->headerData(salesColumn, Qt::Horizontal).toString(), u"销量"_s);
    QCOMPARE(header->visualIndex(soldCol), header->visualIndex(salesColumn) + 1);
    QCOMPARE(header->visualIndex(placeCol), header->visualIndex(salesColumn) + 2);

    // 只看本次: the last run's shops; 含已消失 adds the gone ones, grey, since run 2.
    const int goneCount = int(expected.value(u"gone"_s).toArray().size());
    const int seenNow = int(m_sim.control(u"/sim/market"_s, {{u"q"_s, kKey}}).array().size());
    QCOMPARE(list->cmbscope->currentText(), u"只看本次"_s);
    QCOMPARE(AllRows(list).size(), seenNow);
    QVERIFY(list->Narrowed()); // 只导出筛选结果 exports these
    QCOMPARE(list->Query().currentOnly, true);
    list->cmbscope->setCurrentIndex(1);
    QCOMPARE(list->cmbscope->currentText(), u"含已消失"_s);
    QVERIFY(!list->Narrowed());
    const QHash<QString, TListedRow> all = AllRows(list);
    QCOMPARE(all.size(), seenNow + goneCount);
    // The panel and the paging bar count the same records: the keyword's, 50 a page.
    const int records = seenNow + goneCount;
    QCOMPARE(f->lblcount->text(), u"已采集%1条记录"_s.arg(records));
    QVERIFY2(list->lblpage->text().endsWith(u"页 共%1条记录"_s.arg(records)),
             qPrintable(list->lblpage->text()));
    QCOMPARE(list->Pages(), (records + 49) / 50);
    QCOMPARE(w->Keys()->Count(f->KeyID), records);
    QString goneTitle;
    for (const QJsonValue &v : expected.value(u"gone"_s).toArray()) {
        const TListedRow row = all.value(v[u"title"_s].toString());
        QCOMPARE(row.sold, u"已消失"_s);
        QCOMPARE(row.place, u"第2次起"_s);
        QVERIFY(row.grey);
        goneTitle = v[u"title"_s].toString();
    }
    for (auto it = all.begin(); it != all.end(); ++it)
        QCOMPARE(it->grey, kindOf.value(it.key(), -1) == 1);
    if (!shots.isEmpty()) {
        list->lvlist->scrollToBottom();
        QTest::mouseClick(list->Label11, Qt::LeftButton); // the gone ones are the oldest
        w->grab().save(shots + u"/list-gone.png"_s);
        QTest::mouseClick(list->Label3, Qt::LeftButton);
    }

    // 历史 of a gone shop marks run 2, which missed it.
    {
        TShopHistory gone(w->Keys()->Db(), list->ShownKeyId(), goneTitle);
        QCOMPARE(gone.Points().size(), 1);
        QCOMPARE(gone.Missed(), QList<qint32>{2});
        QVERIFY2(gone.lblnote->text().contains(u"第2次采集未见到"_s),
                 qPrintable(gone.lblnote->text()));
        if (!shots.isEmpty())
            gone.grab().save(shots + u"/history-gone.png"_s);
    }
    list->cmbscope->setCurrentIndex(0);

    // The change columns sort across all pages: the biggest rise first, shops without a
    // difference (new ones) last.
    for (const auto &[column, sales] : {std::pair{soldCol, true}, std::pair{placeCol, false}}) {
        Q_EMIT header->sectionClicked(column); // largest first, as every number
        QVERIFY(list->Query().Sorted());
        QStringList order;
        const QHash<QString, TListedRow> rows = AllRows(list, &order);
        QCOMPARE(rows.size(), seenNow);
        const QList<int> d = Deltas(order, rows, sales);
        QCOMPARE(d.size(), seenNow - int(expected.value(u"new"_s).toArray().size()));
        for (int i = 1; i < d.size(); ++i)
            QVERIFY2(d[i - 1] >= d[i], qPrintable(order.join(u',')));
        QCOMPARE(rows.value(order.last()).sold, u"新"_s);
        int top = 0;
        for (const QJsonValue &v : expected.value(u"changed"_s).toArray()) {
            const QJsonArray s = v[sales ? u"totalsold"_s : u"position"_s].toArray();
            if (!s.isEmpty())
                top = qMax(top, sales ? s[1].toInt() - s[0].toInt() : s[0].toInt() - s[1].toInt());
        }
        QCOMPARE(d.first(), top);
        if (!shots.isEmpty() && sales)
            w->grab().save(shots + u"/list-sorted.png"_s);
        Q_EMIT header->sectionClicked(column); // smallest first
        Q_EMIT header->sectionClicked(column); // back to newest first
        QVERIFY(!list->Query().Sorted());
    }

    // 概况 counts the last run's shops and the ones seen before only.
    list->tabs->setCurrentWidget(list->overview);
    QTRY_COMPARE(list->overview->CurrentShops(), qint64(seenNow));
    QVERIFY2(list->overview->lbltitle->text().contains(
                 u"本次%1家店铺，另有%2家以前见过"_s.arg(seenNow).arg(goneCount)),
             qPrintable(list->overview->lbltitle->text()));
    if (!shots.isEmpty())
        w->grab().save(shots + u"/overview-counts.png"_s);
    list->tabs->setCurrentIndex(0);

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
    if (!shots.isEmpty()) {
        // The changed shops, rank rises first, on the whole screen: every field's column.
        list->tabs->setCurrentWidget(pane);
        pane->cmbkind->setCurrentIndex(pane->cmbkind->findData(int(TChangesModel::KindChanged)));
        pane->tvchanges->sortByColumn(TChangesModel::ColRank, Qt::DescendingOrder);
        const QSize size = w->size();
        w->resize(w->screen()->availableSize().boundedTo(QSize(1366, 740)));
        QTRY_VERIFY(w->width() > size.width() || w->width() >= 1366);
        w->grab().save(shots + u"/changes.png"_s); // grab() renders the widget itself
        w->resize(size);
        // The history's pictures come from tst_windowplace, at its default size.
    }

    // After a restart the panel says the keyword is complete, with its last run's date.
    const QDateTime ended = TRunStore::Runs(w->Keys()->Db(), list->ShownKeyId()).last().Ended;
    w.reset();
    QVERIFY(QTest::qWaitFor([] { return Tfmtbmain::LiveCollectors() == 0; }, 30000));
    w = NewMainWindow();
    Tfmkeys *again = w->FindKeyFrameByName(kKey);
    QVERIFY(again);
    QCOMPARE(again->lblstat->text(), u"已完成 "_s + ended.toString(u"MM-dd"_s));
    if (!shots.isEmpty())
        w->grab().save(shots + u"/panels-restart.png"_s);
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
    QTest::addColumn<int>("goneSince");
    QTest::addRow("new") << true << true << 0 << 0 << u"新"_s << u"新"_s << 0;
    QTest::addRow("unchanged") << true << false << 0 << 0 << u"0"_s << u"0"_s << 0;
    QTest::addRow("sold more, climbed") << true << false << 120 << 3 << u"+120"_s << u"↑3"_s << 0;
    QTest::addRow("sold less, fell") << true << false << -7 << -21 << u"-7"_s << u"↓21"_s << 0;
    QTest::addRow("not seen by the last run")
        << false << false << 0 << 0 << QString() << QString() << 0;
    QTest::addRow("gone") << true << false << 0 << 0 << u"已消失"_s << u"第3次起"_s << 3;
}

void TstWatchWindow::changeColumnsText()
{
    QFETCH(bool, known);
    QFETCH(bool, isNew);
    QFETCH(int, sold);
    QFETCH(int, place);
    QFETCH(QString, soldText);
    QFETCH(QString, placeText);
    QFETCH(int, goneSince);
    std::vector<std::unique_ptr<TTbInfo>> rows;
    rows.push_back(std::make_unique<TTbInfo>());
    rows.back()->title = u"店"_s;
    QHash<QString, TListChange> changes;
    if (known)
        changes.insert(u"店"_s, TListChange{isNew, sold, place, goneSince, goneSince - 1});
    TRecordPageModel model;
    model.SetRecords(std::move(rows), changes);
    QCOMPARE(model.index(0, TRecordPageModel::SalesChangeColumn).data().toString(), soldText);
    QCOMPARE(model.index(0, TRecordPageModel::PlaceChangeColumn).data().toString(), placeText);
    QCOMPARE(model.index(0, 0).data(Qt::BackgroundRole).isValid(), isNew);
    const QVariant soldColour =
        model.index(0, TRecordPageModel::SalesChangeColumn).data(Qt::ForegroundRole);
    if (goneSince != 0) {
        QCOMPARE(soldColour.value<QColor>(), QColor(Qt::gray)); // the whole row is grey
        QCOMPARE(model.index(0, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::gray));
        return;
    }
    QCOMPARE(soldColour.isValid(), !isNew && sold != 0);
    if (sold != 0 && !isNew)
        QCOMPARE(soldColour.value<QColor>(), QColor(sold > 0 ? Qt::darkGreen : Qt::darkRed));
}

// The 变化 tab's cells for the fields the simulator's market never changes (the scores) and
// the rank and rate texts: before → after with the difference, a column sorting by it.
void TstWatchWindow::changesTabTexts_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("diff");
    QTest::addRow("score falls") << int(TChangesModel::ColMas) << u"4.8"_s << u"4.6"_s
                                 << u"4.8 → 4.6 (-0.2)"_s << -0.2;
    QTest::addRow("score from nothing")
        << int(TChangesModel::ColCas) << QString() << u"4.9"_s << u"(空) → 4.9"_s << 0.0;
    QTest::addRow("good rate") << int(TChangesModel::ColGoodrate) << u"98.5%"_s << u"97%"_s
                               << u"98.5% → 97% (-1.5)"_s << -1.5;
    QTest::addRow("rank climbs") << int(TChangesModel::ColRank) << u"3钻"_s << u"1皇冠"_s
                                 << u"3钻 → 1皇冠 (↑3级)"_s << 3.0;
    QTest::addRow("rank lost") << int(TChangesModel::ColRank) << u"2心"_s << QString()
                               << u"2心 → (空)"_s << 0.0;
    QTest::addRow("unchanged") << int(TChangesModel::ColSas) << u"4.7"_s << u"4.7"_s << QString()
                               << 0.0;
}

void TstWatchWindow::changesTabTexts()
{
    QFETCH(int, column);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QString, text);
    QFETCH(double, diff);
    TObsValues a, b;
    QString TObsValues::*field = column == TChangesModel::ColMas    ? &TObsValues::mas
                                 : column == TChangesModel::ColSas  ? &TObsValues::sas
                                 : column == TChangesModel::ColCas  ? &TObsValues::cas
                                 : column == TChangesModel::ColRank ? &TObsValues::shopRank
                                                                    : &TObsValues::goodratePercent;
    a.*field = before;
    b.*field = after;
    TRunChanges c;
    TShopChange s;
    s.title = u"店"_s;
    s.before = a;
    s.after = b;
    s.changed = before == after ? 0 : 1;
    c.changed.push_back(s);
    TChangesModel model;
    model.SetChanges(c);
    QCOMPARE(model.index(0, column).data().toString(), text);
    QCOMPARE(model.index(0, column).data(TChangesModel::SortRole).toDouble(), diff);
    // The fields that did not change stay empty.
    QCOMPARE(model.index(0, TChangesModel::ColSales).data().toString(), QString());
}

QTEST_MAIN(TstWatchWindow)
#include "tst_watchwindow.moc"
