// The list's page model and the 变化 tab's models under QAbstractItemModelTester (fatal on
// any broken model rule) while their pages, queries, filters and sorts change, over a real
// database file.
#include "exportfixture.h"
#include "testdb.h"
#include "keychangespane.h"
#include "recordpagemodel.h"
#include "runstore.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

class TstPageModels : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pagingReadsThePageOnView_data();
    void pagingReadsThePageOnView();
    void filterAndSortStartOnTheFirstPage();
    void arrivingRecordsOnAFullFirstPage();
    void shrunkSetShowsItsLastPage();
    void changesUnderKindFilterAndSort();
};

namespace {

// kShops records; shop i sold 1000 + i, so the newest (the last stored) sold most.
constexpr int kShops = 120;

void Fill(ExportDb &db, int shops = kShops)
{
    TestDb()->Exec(u"begin"_s);
    for (int i = 1; i <= shops; ++i)
        db.Add(MakeShop(i));
    TestDb()->Exec(u"commit"_s);
}

QString Title(const TRecordPageModel &m, int row)
{
    return m.index(row, 0).data().toString();
}

} // namespace

void TstPageModels::pagingReadsThePageOnView_data()
{
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("firstShop"); // newest first
    QTest::addRow("first") << 1 << 1 << 50 << kShops;
    QTest::addRow("middle") << 2 << 2 << 50 << kShops - 50;
    QTest::addRow("last, partly full") << 3 << 3 << 20 << kShops - 100;
    QTest::addRow("past the last") << 9 << 3 << 20 << kShops - 100;
    QTest::addRow("before the first") << 0 << 1 << 50 << kShops;
}

void TstPageModels::pagingReadsThePageOnView()
{
    QFETCH(int, asked);
    QFETCH(int, page);
    QFETCH(int, rows);
    QFETCH(int, firstShop);
    ExportDb db;
    Fill(db);
    TRecordPageModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy counts(&m, &TRecordPageModel::CountRead);
    m.SetQuery(TListQuery::NewestFirst());
    m.SetStore(db.keys.get());
    m.GoToPage(2); // no keyword yet: nothing
    QCOMPARE(m.rowCount(), 0);
    m.ShowKeyword(db.tid);
    QCOMPARE(m.Count(), kShops);
    QCOMPARE(m.Pages(), 3);
    QCOMPARE(counts.size(), 1);
    QCOMPARE(counts.first().at(1).toInt(), kShops);

    m.GoToPage(asked);
    QCOMPARE(m.Page(), page);
    QCOMPARE(m.rowCount(), rows);
    QCOMPARE(Title(m, 0), MakeShop(firstShop).title);
    // The same keyword again keeps its page; another keyword starts at its first.
    m.ShowKeyword(db.tid);
    QCOMPARE(m.Page(), page);
    db.keys->AddKey(u"半身裙"_s, false);
    m.ShowKeyword(db.keys->GetKey(u"半身裙"_s)->ID);
    QCOMPARE(m.Page(), 1);
    QCOMPARE(m.rowCount(), 0);
    QCOMPARE(m.Count(), 0);
    m.ClearKeyword();
    QCOMPARE(m.KeyId(), 0);
}

void TstPageModels::filterAndSortStartOnTheFirstPage()
{
    ExportDb db;
    Fill(db);
    TRecordPageModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy counts(&m, &TRecordPageModel::CountRead);
    m.SetStore(db.keys.get());
    m.SetQuery(TListQuery::NewestFirst());
    m.ShowKeyword(db.tid);
    m.GoToPage(3);
    counts.clear();

    // Shops 10 and 100..109 hold "旗舰店10" in their titles.
    TListQuery q = TListQuery::NewestFirst();
    q.text = u"旗舰店10"_s;
    m.SetQuery(q);
    QCOMPARE(m.Page(), 1);
    QCOMPARE(m.Count(), 11);
    QCOMPARE(m.Pages(), 1);
    QCOMPARE(m.rowCount(), 11);
    QVERIFY(counts.isEmpty()); // a filtered count is not the keyword's

    // Sales, fewest first, across all records: page 1 starts with shop 1, page 3 with 101.
    q = TListQuery::NewestFirst();
    q.sortField = 4;
    q.sortDesc = false;
    m.SetQuery(q);
    QCOMPARE(m.Count(), kShops);
    QCOMPARE(Title(m, 0), MakeShop(1).title);
    m.GoToPage(3);
    QCOMPARE(Title(m, 0), MakeShop(101).title);
    QCOMPARE(m.rowCount(), 20);
    q.sortDesc = true;
    m.SetQuery(q);
    QCOMPARE(m.Page(), 1);
    QCOMPARE(Title(m, 0), MakeShop(kShops).title);
}

// A record of a running collection: on top of a newest-first first page, the page's last
// row moving on; a later page only counts it; a sorted list reads again instead.
void TstPageModels::arrivingRecordsOnAFullFirstPage()
{
    ExportDb db;
    Fill(db);
    TRecordPageModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    m.SetStore(db.keys.get());
    m.SetQuery(TListQuery::NewestFirst());
    m.ShowKeyword(db.tid);
    const QString lastOnPage = Title(m, 49);

    TTbInfo shop = MakeShop(kShops + 1);
    shop.TID = db.tid;
    db.Add(shop);
    QVERIFY(m.RecordArrived(shop));
    QCOMPARE(m.rowCount(), 50);
    QCOMPARE(Title(m, 0), shop.title);
    QCOMPARE(Title(m, 1), MakeShop(kShops).title);
    QVERIFY(Title(m, 49) != lastOnPage);
    QCOMPARE(m.Count(), kShops + 1);

    m.GoToPage(2);
    const QString top = Title(m, 0);
    shop = MakeShop(kShops + 2);
    shop.TID = db.tid;
    db.Add(shop);
    QVERIFY(m.RecordArrived(shop));
    QCOMPARE(Title(m, 0), top);
    QCOMPARE(m.Count(), kShops + 2);

    TListQuery sorted = TListQuery::NewestFirst();
    sorted.sortField = 1;
    m.SetQuery(sorted);
    shop = MakeShop(kShops + 3);
    shop.TID = db.tid;
    QVERIFY(!m.RecordArrived(shop));
    // Another keyword's record is not this page's business.
    TTbInfo other = MakeShop(1);
    other.TID = db.tid + 1;
    QVERIFY(m.RecordArrived(other));
}

void TstPageModels::shrunkSetShowsItsLastPage()
{
    ExportDb db;
    Fill(db);
    TRecordPageModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    m.SetStore(db.keys.get());
    m.SetQuery(TListQuery::NewestFirst());
    m.ShowKeyword(db.tid);
    m.GoToPage(3);
    // 60 records are left: page 3 is gone, page 2 holds the last 10.
    TestDb()->Exec(u"delete from tbl_infos where totalsold > ?"_s, {1000 + 60});
    m.Reload();
    QCOMPARE(m.Count(), 60);
    QCOMPARE(m.Page(), 2);
    QCOMPARE(m.rowCount(), 10);
    QCOMPARE(Title(m, 0), MakeShop(10).title);
    db.keys->ClearKeyList(db.tid);
    m.Reload();
    QCOMPARE(m.Count(), 0);
    QCOMPARE(m.rowCount(), 0);
}

// The 变化 tab's rows and the view's filter by kind and sort, through a comparison of two
// real runs, then another comparison and none.
void TstPageModels::changesUnderKindFilterAndSort()
{
    ExportDb db;
    const auto run = [&](bool refresh, const QList<std::tuple<int, int, int>> &shops) {
        const TRunInfo r = TRunStore::BeginRun(*TestDb(), db.tid, refresh);
        for (const auto &[shop, position, sold] : shops) {
            TTbInfo s = MakeShop(shop);
            s.TID = db.tid;
            s.position = position;
            s.totalsold = sold;
            TRunStore::StoreShop(*db.keys, s, r.ID, refresh, false);
        }
        TRunStore::EndRun(*TestDb(), r.ID, TRunEnd::Results);
    };
    run(false, {{1, 1, 100}, {2, 2, 50}, {4, 3, 70}});
    run(true, {{3, 1, 10}, {1, 2, 130}, {4, 3, 60}});
    run(true, {{1, 1, 90}});

    TChangesModel model;
    TChangesFilter filter;
    filter.setSourceModel(&model);
    QAbstractItemModelTester modelTester(&model,
                                         QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester filterTester(&filter,
                                          QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.SetChanges(TRunStore::Changes(*TestDb(), db.tid, 1, 2));
    QCOMPARE(model.rowCount(), 4); // 3 new, 2 gone, 1 and 4 changed
    filter.sort(TChangesModel::ColSales, Qt::DescendingOrder);
    // Sales by their difference: +30 before -10; new and gone shops after every difference.
    QCOMPARE(filter.index(0, TChangesModel::ColTitle).data().toString(), MakeShop(1).title);
    QCOMPARE(filter.index(1, TChangesModel::ColTitle).data().toString(), MakeShop(4).title);
    filter.SetKind(TChangesModel::KindNew);
    QCOMPARE(filter.rowCount(), 1);
    QCOMPARE(filter.index(0, TChangesModel::ColTitle).data().toString(), MakeShop(3).title);
    filter.SetKind(TChangesModel::KindChanged);
    QCOMPARE(filter.rowCount(), 2);
    filter.sort(TChangesModel::ColSales, Qt::AscendingOrder);
    QCOMPARE(filter.index(0, TChangesModel::ColTitle).data().toString(), MakeShop(4).title);
    filter.SetKind(-1);
    QCOMPARE(filter.rowCount(), 4);

    model.SetChanges(TRunStore::Changes(*TestDb(), db.tid, 2, 3)); // 3 and 4 gone, 1 changed
    QCOMPARE(filter.rowCount(), 3);
    model.SetChanges({});
    QCOMPARE(filter.rowCount(), 0);
}

QTEST_MAIN(TstPageModels)
#include "tst_pagemodels.moc"
