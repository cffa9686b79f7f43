// The export data set of a real collection: rendering of the 28 positions, order, the
// selection, failures; and the exported file as a spreadsheet reader sees it.
#include "exportchanges.h"
#include "exportdataset.h"
#include "exportfixture.h"
#include "exportflow.h"
#include "exporttestutil.h"

#include <QTemporaryDir>
#include <QTest>

#include <thread>

namespace {

// Positions count from 1 as the tests write them, while ExportFields counts from 0, so position n
// is ExportFields[n - 1].
QList<int> AllPositions()
{
    QList<int> all;
    for (int n = 1; n <= 28; ++n)
        all << n;
    return all;
}

} // namespace

namespace {

// One job description serves both ways of exporting: WriteExport called directly, and a
// TExportWorker. The handle is how progress and the final result get back to the test's sink.
TExportJob RecordsJob(const QString &titles, const QString &file, const TFieldSelection &sel,
                      qint32 tid, const TExportHandle &handle)
{
    TExportJob job;
    job.titles = titles;
    job.fileName = file;
    job.fields = sel;
    job.keyId = tid;
    job.progress = handle;
    return job;
}

} // namespace

// Each test fills its own ExportDb and compares what comes out at one of three levels: tab-joined
// lines from ExportDataSet, cells from ExportTable, or the rows read back from a written file.
class TstExportDataSet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lines_data();
    void lines();
    void oldestFirstAndOnlyTheKeyword();
    void valueWithTabShiftsItsRow();
    void keywordWithoutRecords();
    void databaseError();
    void fileReadsBackInXlrd_data();
    void fileReadsBackInXlrd();
    void tableHoldsEachValueInItsCell_data();
    void tableHoldsEachValueInItsCell();
    void oneYesNoRuleEverywhere_data();
    void oneYesNoRuleEverywhere();

private:
    // Shared by the tests, so each uses a file name of its own: two of them check that no file
    // appeared, which a file left by another test would spoil.
    QTemporaryDir out;
};

void TstExportDataSet::lines_data()
{
    QTest::addColumn<QList<int>>("positions");
    QTest::addColumn<QStringList>("records"); // lines 1..3 for shops 1..3

    // Shop 1: mainAuction set, mg set, cas/cg empty, not Tmall; shop 3 is Tmall.
    QTest::addRow("only Tmall flag") << QList<int>{10} << QStringList{u"否"_s, u"否"_s, u"是"_s};
    // Shop 2 has nothing at position 8, so its line begins with the tab. Trimming the line would
    // move the value of position 11 into the first column.
    QTest::addRow("empty first value keeps its place")
        << QList<int>{8, 11}
        << QStringList{u"连衣裙 半身裙\ts_red_2"_s, u"\ts_red_3"_s, u"连衣裙 半身裙\ts_red_4"_s};
    // A pair keeps its slash when a half is missing: shop 2 gives "4.2/" at position 14, and shop
    // 1 gives a bare "/" at position 16.
    QTest::addRow("score pairs") << QList<int>{14, 16}
                                 << QStringList{u"4.1/12.5\t/"_s, u"4.2/\t4.9/0.00"_s,
                                                u"4.3/12.5\t/"_s};
    QTest::addRow("half-year counts in order")
        << QList<int>{23, 24} << QStringList{u"106\t107"_s, u"206\t207"_s, u"306\t307"_s};
    QTest::addRow("integers, negative too")
        << QList<int>{4, 5} << QStringList{u"1001\t19"_s, u"1002\t18"_s, u"1003\t17"_s};
}

void TstExportDataSet::lines()
{
    QFETCH(QList<int>, positions);
    QFETCH(QStringList, records);
    ExportDb db;
    for (int i = 1; i <= 3; ++i)
        db.Add(MakeShop(i));
    // Stored after shops 1 to 3, so its line comes fourth. It is appended to the expected records
    // here, which is why the data rows list three lines only.
    TTbInfo negative = MakeShop(9);
    negative.procnt = -7;
    db.Add(negative);
    // The last line belongs to the shop with a negative count.
    QStringList last;
    for (int n : positions)
        last << Expected(negative, n);
    records << last.join(u'\t');

    const QString title = TitleLine(positions);
    const QStringList data = ExportDataSet(*TestDb(), db.tid, title, Selection(positions));
    QCOMPARE(data, QStringList{title} + records);
}

// The shops go in as 5, 3, 2, so an export sorted by shop number or in reverse would fail. Shop 1
// is stored between them under the other keyword and must not show up.
void TstExportDataSet::oldestFirstAndOnlyTheKeyword()
{
    ExportDb db;
    QVERIFY(db.keys->AddKey(u"半身裙"_s, false) == 1);
    const qint32 other = db.keys->GetKey(u"半身裙"_s)->ID;
    db.Add(MakeShop(5));
    db.Add(MakeShop(1), other);
    db.Add(MakeShop(3));
    db.Add(MakeShop(5)); // a duplicate is stored once
    db.Add(MakeShop(2));

    // A test for non-zero would take the 2 and the 0xFF as selected too, and each record line
    // would then hold three values instead of the title alone.
    TFieldSelection sel{};
    sel[0] = 1;
    sel[1] = 2; // only a byte of 1 selects
    sel[2] = 0xFF;
    const QStringList data = ExportDataSet(*TestDb(), db.tid, u"店铺名称"_s, sel);
    QCOMPARE(data,
             (QStringList{u"店铺名称"_s, MakeShop(5).title, MakeShop(3).title, MakeShop(2).title}));

    // Every position at once, against the record itself.
    const QStringList all =
        ExportDataSet(*TestDb(), other, TitleLine(AllPositions()), Selection(AllPositions()));
    QCOMPARE(all.size(), 2);
    QStringList expected;
    for (int n = 1; n <= 28; ++n)
        expected << Expected(MakeShop(1), n);
    QCOMPARE(all.at(1), expected.join(u'\t'));
    QCOMPARE(all.at(0).split(u'\t').size(), 28);
}

// In the .xls a tab inside a value splits it: the two selected fields come back as three cells,
// and the region lands one column to the right of its title. ExportTable keeps such a value in one
// cell.
void TstExportDataSet::valueWithTabShiftsItsRow()
{
    ExportDb db;
    TTbInfo s = MakeShop(1);
    s.nick = u"甲\t乙"_s;
    db.Add(s);
    RecordingSink sink;
    const QString file = out.filePath(u"tab.xls"_s);
    auto *w =
        new TExportWorker(*TestDb(),
                          RecordsJob(TitleLine({2, 3}), file, Selection({2, 3}), db.tid, sink.Handle()));
    w->start();
    // The macro runs the event loop while it waits, so reports from the worker can arrive. The
    // isEmpty test has to come first because last() needs a non-empty list.
    QTRY_VERIFY_WITH_TIMEOUT(!sink.reports.isEmpty() && sink.reports.last().kind == 3, 20000);

    QString error;
    const QList<QStringList> rows = ReadWithXlrd(file, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(rows.size(), 2);
    // The data row is one cell wider than the titles, so only the two real titles are compared,
    // whatever the reader gives for a third.
    QCOMPARE(rows.at(0).mid(0, 2), (QStringList{u"旺旺名"_s, u"地区"_s}));
    QCOMPARE(rows.at(1), (QStringList{u"甲"_s, u"乙"_s, s.provcity}));
}

void TstExportDataSet::keywordWithoutRecords()
{
    ExportDb db;
    db.Add(MakeShop(1), db.tid + 1000); // another keyword's record
    RecordingSink sink;
    const QString file = out.filePath(u"none.xls"_s);
    QVERIFY(!WriteExport(*TestDb(),
                         RecordsJob(u"店铺名称"_s, file, Selection({1}), db.tid, sink.Handle())));
    QVERIFY(!QFile::exists(file));
    // Gives reports still waiting in the event queue a chance to arrive. Without it the empty list
    // would not show that none was sent.
    QCoreApplication::processEvents();
    QVERIFY(sink.reports.isEmpty());
}

void TstExportDataSet::databaseError()
{
    ExportDb db;
    db.Add(MakeShop(1));
    TestDb()->Exec(u"drop table tbl_infos"_s);
    QVERIFY_THROWS_EXCEPTION(TSQLiteError, ExportDataSet(*TestDb(), db.tid, u"x"_s, Selection({1})));
    // The lock was given back on the error path: another thread can take it.
    bool taken = false;
    // The attempt has to come from another thread: on this one a recursive lock would be granted
    // even if still held. join() makes it safe to read taken afterwards, and the temporary lock
    // object is gone before the worker starts.
    std::thread([&] {
        taken = TestDb()->TryHold().owns_lock();
    }).join();
    QVERIFY(taken);

    // The worker ends without a file, with the last report saying why.
    RecordingSink sink;
    const QString file = out.filePath(u"error.xls"_s);
    auto *w = new TExportWorker(*TestDb(),
                                RecordsJob(u"x"_s, file, Selection({1}), db.tid, sink.Handle()));
    // Both spies are attached before start(), since a signal sent before a spy exists is not
    // recorded.
    QSignalSpy ended(w, &TExportWorker::Ended);
    QSignalSpy gone(w, &QObject::destroyed);
    w->start();
    // The worker goes away by itself once it has ended, so the test never deletes it and must not
    // touch w after this line.
    QVERIFY(gone.wait(20000));
    QCoreApplication::processEvents();
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.first().first().toBool(), true);
    // With the query failing, no record count is reported first: the only report is the final one,
    // kind 3, and it carries the error text.
    QCOMPARE(sink.reports.size(), 1);
    QCOMPARE(sink.reports.first().kind, 3);
    QVERIFY(sink.done.unread);
    QVERIFY2(sink.done.error.contains(u"tbl_infos"_s), qPrintable(sink.done.error));
    QVERIFY(!QFile::exists(file));
}

void TstExportDataSet::fileReadsBackInXlrd_data()
{
    QTest::addColumn<QList<int>>("positions");
    QTest::addRow("all 28") << AllPositions();
    // The gaps make the file's column differ from the position: the second column holds position
    // 3, the third position 8.
    QTest::addRow("a subset") << QList<int>{1, 3, 8, 10, 14, 16, 24, 28};
}

void TstExportDataSet::fileReadsBackInXlrd()
{
    QFETCH(QList<int>, positions);
    ExportDb db;
    QList<TTbInfo> shops;
    for (int i = 1; i <= 25; ++i) {
        shops << MakeShop(i);
        db.Add(shops.last());
    }
    RecordingSink sink;
    const QString file = out.filePath(u"real.xls"_s);
    auto *w = new TExportWorker(*TestDb(), RecordsJob(TitleLine(positions), file,
                                                            Selection(positions), db.tid,
                                                            sink.Handle()));
    w->start();
    QTRY_VERIFY_WITH_TIMEOUT(!sink.reports.isEmpty() && sink.reports.last().kind == 3, 20000);
    // The number of records, 25, is reported before the final report of kind 3.
    QCOMPARE(sink.reports.first(), (RecordingSink::Report{1, 25}));
    QVERIFY(sink.done.error.isEmpty());

    QString error;
    const QList<QStringList> rows = ReadWithXlrd(file, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(rows.size(), 1 + shops.size());
    // value() gives an empty string for a cell past the end of the row, so a row read back without
    // its trailing empty cells still compares correctly.
    for (qsizetype c = 0; c < positions.size(); ++c)
        QCOMPARE(rows.at(0).value(c), QString::fromUtf16(ExportFields[positions[c] - 1].Title));
    for (qsizetype r = 0; r < shops.size(); ++r) {
        for (qsizetype c = 0; c < positions.size(); ++c)
            QCOMPARE(rows.at(r + 1).value(c), Expected(shops.at(r), positions.at(c)));
    }
}

void TstExportDataSet::tableHoldsEachValueInItsCell_data()
{
    QTest::addColumn<QList<int>>("positions");
    QTest::addColumn<bool>("separatorInValue");
    QTest::addRow("all 28") << AllPositions() << true;
    QTest::addRow("empty first value, rank") << QList<int>{8, 11} << true;
    QTest::addRow("counts and flags") << QList<int>{4, 10, 17, 28} << true;
    QTest::addRow("one field") << QList<int>{2} << true;
    // Without the separator every record takes the one-pass way, a long one after short
    // ones included.
    QTest::addRow("all 28, one pass") << AllPositions() << false;
    QTest::addRow("region and nick, one pass") << QList<int>{2, 3} << false;
}

// The table the .xlsx and CSV writers take: the data set's values one cell each, a value
// with a tab, a line break or a unit separator included, and the whole-number fields marked.
void TstExportDataSet::tableHoldsEachValueInItsCell()
{
    QFETCH(QList<int>, positions);
    QFETCH(bool, separatorInValue);
    ExportDb db;
    QList<TTbInfo> shops;
    for (int i = 1; i <= 4; ++i)
        shops << MakeShop(i);
    // Shops 2 to 4 each carry something awkward: a tab and a line break, a leading equals sign
    // with characters outside the basic plane, a negative count, and a very long region.
    shops[1].nick = u"甲\t乙\r\n丙"_s;
    shops[2].title = u"=1+1 🌸𠀀"_s;
    shops[2].procnt = -7;
    // Six characters, 16 bytes in UTF-8, repeated 2000 times: 32,000 bytes, so space measured by
    // the first record cannot hold it.
    shops[3].provcity = u"浙江 杭州，"_s.repeated(2000); // far longer than the first record
    // The character the table's lines are split at, in a value: read another way, same cells.
    if (separatorInValue)
        shops[0].mainAuction = u"连衣裙\x1f半身裙"_s;
    for (const TTbInfo &s : std::as_const(shops))
        db.Add(s);

    const QString title = TitleLine(positions);
    const TExportTable t = ExportTable(*TestDb(), db.tid, title, Selection(positions));
    QCOMPARE(t.Titles, title.split(u'\t'));
    QCOMPARE(t.RowCount(), shops.size());
    QCOMPARE(t.Numeric.size(), positions.size());
    for (qsizetype c = 0; c < positions.size(); ++c) {
        const int n = positions[c];
        // Positions 4, 5 and 17 to 28 are whole numbers. For the selection 4, 10, 17, 28 the marks
        // are therefore true, false, true, true: they follow the selected columns, not the full
        // field list.
        QCOMPARE(t.Numeric[c], n == 4 || n == 5 || n >= 17);
        for (qsizetype r = 0; r < shops.size(); ++r)
            QCOMPARE(QString::fromUtf8(t.Cell(r, int(c))), Expected(shops[r], n));
    }
}

void TstExportDataSet::oneYesNoRuleEverywhere_data()
{
    QTest::addColumn<QVariant>("stored"); // in the isTmall column
    QTest::addColumn<QString>("text");
    QTest::addRow("1") << QVariant(1) << u"是"_s;
    QTest::addRow("0") << QVariant(0) << u"否"_s;
    // Values no flag of this program writes: no, as the export always said.
    QTest::addRow("2") << QVariant(2) << u"否"_s;
    QTest::addRow("-1") << QVariant(-1) << u"否"_s;
    QTest::addRow("NULL") << QVariant() << u"否"_s;
    QTest::addRow("text 1") << QVariant(u"1"_s) << u"是"_s;
    QTest::addRow("text") << QVariant(u"yes"_s) << u"否"_s;
}

// A stored flag reads the same in the list's page, the export's lines and table and the
// changes export.
void TstExportDataSet::oneYesNoRuleEverywhere()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, text);
    ExportDb db;
    db.Add(MakeShop(1));
    // Written straight into the column, so values the program would not store itself get there. An
    // invalid QVariant is bound as NULL, and no where clause is needed with a single record.
    TestDb()->Exec(u"update tbl_infos set isTmall = ?"_s, {stored});
    const QList<int> positions{1, 10};
    const QString titles = TitleLine(positions);
    const TFieldSelection sel = Selection(positions);

    int count = 0;
    const TTbInfoList page = db.keys->LoadKeyList(db.tid, TListQuery::NewestFirst(), 1, count);
    QCOMPARE(page.size(), size_t(1));
    // Index 9 is position 10, the Tmall flag.
    QCOMPARE(FieldText(ExportFields[9], *page.front()), text);

    const QStringList lines = ExportDataSet(*TestDb(), db.tid, titles, sel);
    QCOMPARE(lines.value(1), MakeShop(1).title + u'\t' + text);
    const TExportTable table = ExportTable(*TestDb(), db.tid, titles, sel);
    QCOMPARE(QString::fromUtf8(table.Cell(0, 1)), text);

    const std::unique_ptr<TSQLiteTable> ids =
        TestDb()->Query(u"select ID from tbl_infos"_s);
    TShopChange change;
    change.infoId = ids->FieldAsInteger(0);
    const TExportTable changes = ChangesTable(*TestDb(), {change}, titles, sel);
    // Six change columns come before the ticked fields, so the title is in column 6 and the flag
    // in column 7. Only infoId is set, which is enough to find the stored record.
    QCOMPARE(QString::fromUtf8(changes.Cell(0, 7)), text);
}

// No widget is used here, but the waits and the delivery of reports need an event loop, which a
// QCoreApplication provides.
QTEST_GUILESS_MAIN(TstExportDataSet)
#include "tst_exportdataset.moc"
