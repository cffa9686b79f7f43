// The table the 变化 tab exports: per shop how it changed, then the ticked fields of its
// stored record, read from a real database with two runs.
#include "exportchanges.h"
#include "exportdialogtest.h"
#include "exportfixture.h"
#include "testdb.h"
#include "exportprogress.h"
#include "frmword.h"
#include "exportdataset.h"
#include "exportflow.h"
#include "global.h"
#include "runstore.h"
#include "savedialog.h"
#include "tablereaders.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

class TstExportChanges : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void changeColumnsThenRecordFields();
    void moreShopsThanOneStatementTakes();
    void throughTheDialogToAFile_data();
    void throughTheDialogToAFile();
    void shownRecordsLeaveGoneShopsOut();
};

namespace {

// The 0-based export position of the field stored in column.
int FieldIndex(const char *column)
{
    for (int i = 0; i < ExportFieldCount; ++i)
        if (qstrcmp(ExportFields[i].Column, column) == 0)
            return i;
    return -1;
}

QString CellText(const TExportTable &t, qsizetype row, int col)
{
    const QByteArrayView v = t.Cell(row, col);
    return QString::fromUtf8(v.data(), v.size());
}

// Two complete runs: shop 1 climbs and sells more, shop 2 leaves, shop 3 comes in. The
// changes as the 变化 tab lists them (new, gone, changed).
std::vector<TShopChange> TwoRuns(ExportDb &db)
{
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
    run(false, {{1, 2, 100}, {2, 1, 50}});
    run(true, {{1, 1, 130}, {3, 2, 10}});
    const TRunChanges c = TRunStore::Changes(*TestDb(), db.tid, 1, 2);
    std::vector<TShopChange> rows = c.added;
    rows.insert(rows.end(), c.gone.begin(), c.gone.end());
    rows.insert(rows.end(), c.changed.begin(), c.changed.end());
    return rows;
}

} // namespace

void TstExportChanges::changeColumnsThenRecordFields()
{
    ExportDb db;
    std::vector<TShopChange> rows = TwoRuns(db);
    QCOMPARE(rows.size(), size_t(3));

    TFieldSelection sel{};
    const int title = FieldIndex("title"), nick = FieldIndex("nick");
    sel[size_t(title)] = sel[size_t(nick)] = 1;
    const TExportTable t = ChangesTable(*TestDb(), rows, u"店铺名称\t掌柜"_s, sel);
    QCOMPARE(t.Titles, (QStringList{u"状态"_s, u"排名(前)"_s, u"排名(后)"_s, u"销量(前)"_s,
                                    u"销量(后)"_s, u"销量差值"_s, u"店铺名称"_s, u"掌柜"_s}));
    QCOMPARE(t.RowCount(), 3);
    const QStringList expected[] = {
        {u"新增"_s, u""_s, u"2"_s, u""_s, u"10"_s, u""_s, MakeShop(3).title, MakeShop(3).nick},
        {u"消失"_s, u"1"_s, u""_s, u"50"_s, u""_s, u""_s, MakeShop(2).title, MakeShop(2).nick},
        {u"变化"_s, u"2"_s, u"1"_s, u"100"_s, u"130"_s, u"30"_s, MakeShop(1).title,
         MakeShop(1).nick},
    };
    for (int r = 0; r < 3; ++r) {
        QStringList got;
        for (int col = 0; col < t.ColCount(); ++col)
            got << CellText(t, r, col);
        QCOMPARE(got, expected[r]);
    }
}

// A comparison may list more shops than one statement takes parameters (32,766 by default,
// 250,000 in Debian's SQLite): their records are read in slices.
void TstExportChanges::moreShopsThanOneStatementTakes()
{
    ExportDb db;
    db.Add(MakeShop(1));
    db.Add(MakeShop(2));
    std::vector<qint64> ids;
    {
        for (auto t = TestDb()->Query(u"select ID from tbl_infos order by ID"_s); !t->Eof();
             t->Next())
            ids.push_back(t->FieldAsInteger(0));
    }
    QCOMPARE(ids.size(), size_t(2));
    // 260,000 rows: the two stored shops first and last, records gone meanwhile between.
    std::vector<TShopChange> rows(260000);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i].infoId = -qint64(i) - 1;
    rows.front().infoId = ids[0];
    rows.back().infoId = ids[1];
    TFieldSelection sel{};
    sel[size_t(FieldIndex("title"))] = 1;
    const TExportTable t = ChangesTable(*TestDb(), rows, u"店铺名称"_s, sel);
    QCOMPARE(t.RowCount(), qsizetype(rows.size()));
    QCOMPARE(CellText(t, 0, 6), MakeShop(1).title);
    QCOMPARE(CellText(t, 1, 6), QString());
    QCOMPARE(CellText(t, t.RowCount() - 1, 6), MakeShop(2).title);
}

void TstExportChanges::throughTheDialogToAFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addRow("csv") << u"changes.csv"_s;
    QTest::addRow("xls") << u"changes.xls"_s;
}

// As the tab's 导出 does it: the dialog picks the file and the fields, the export gets its
// row in the window's panel, the worker reads the records and the file holds the change
// columns, then the ticked fields.
void TstExportChanges::throughTheDialogToAFile()
{
    QFETCH(QString, name);
    ExportDb db;
    const std::vector<TShopChange> rows = TwoRuns(db);
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QString file = out.filePath(name);
    TSaveDialog::SetHook([&](const QString &) { return file; });
    MsgBoxRecorder boxes;
    QStringList opened;
    TExportProgress::SetFolderOpener([&](const QString &folder) { opened << folder; });
    const auto noOpener = qScopeGuard([] { TExportProgress::SetFolderOpener({}); });
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *panel = new TExportPanel(&window);
    layout->addWidget(panel);
    window.show();
    const int title = FieldIndex("title");
    WhenDialogShows(&window, [&](Tfmword *fm) {
        QTest::mouseClick(fm->chkall, Qt::LeftButton); // all off
        QTest::mouseClick(fm->chk[title], Qt::LeftButton);
        QTest::mouseClick(fm->Button3, Qt::LeftButton);
        QTest::mouseClick(fm->Button2, Qt::LeftButton);
    });
    QVERIFY(ExportChanges(&window, *TestDb(), panel, u"连衣裙"_s, rows));
    QCOMPARE(panel->Running().size(), 1);
    QVERIFY(panel->Running().first()->lblexport->text().contains(u"连衣裙（变化）"_s));
    QTRY_VERIFY_WITH_TIMEOUT(panel->Running().isEmpty(), 20000);
    TSaveDialog::SetHook({});
    QCOMPARE(boxes.texts().size(), 1);
    QVERIFY2(boxes.texts().first().startsWith(u"导出完毕"_s), qPrintable(boxes.texts().first()));

    QString error;
    const QList<QStringList> csv =
        name.endsWith(u".csv"_s) ? ReadCsv(file, &error) : ReadWithXlrd(file, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(csv.size(), 4);
    QCOMPARE(csv[0].mid(0, 6), (QStringList{u"状态"_s, u"排名(前)"_s, u"排名(后)"_s, u"销量(前)"_s,
                                            u"销量(后)"_s, u"销量差值"_s}));
    QCOMPARE(csv[0].size(), 7);
    QCOMPARE(csv[1],
             (QStringList{u"新增"_s, u""_s, u"2"_s, u""_s, u"10"_s, u""_s, MakeShop(3).title}));
    QCOMPARE(csv[3], (QStringList{u"变化"_s, u"2"_s, u"1"_s, u"100"_s, u"130"_s, u"30"_s,
                                  MakeShop(1).title}));
}


// 只导出筛选结果 with 只看本次 writes the last run's shops; the full export every record.
void TstExportChanges::shownRecordsLeaveGoneShopsOut()
{
    ExportDb db;
    TwoRuns(db);
    TFieldSelection sel{};
    sel[size_t(FieldIndex("title"))] = 1;
    TListQuery shown = TListQuery::NewestFirst();
    shown.currentOnly = true;
    const QStringList current = ExportDataSet(*TestDb(), db.tid, u"店铺名称"_s, sel, shown);
    const QStringList all = ExportDataSet(*TestDb(), db.tid, u"店铺名称"_s, sel);
    QCOMPARE(current.size(), 1 + 2);
    QCOMPARE(all.size(), 1 + 3);
    QCOMPARE(current.mid(1), (QStringList{MakeShop(3).title, MakeShop(1).title}));
    QVERIFY(!current.contains(MakeShop(2).title)); // gone
    QCOMPARE(ExportTable(*TestDb(), db.tid, u"店铺名称"_s, sel, shown).RowCount(), 2);
}

QTEST_MAIN(TstExportChanges)
#include "tst_exportchanges.moc"
