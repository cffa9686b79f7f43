// The table the 变化 tab exports: per shop how it changed, then the ticked fields of its
// stored record, read from a real database with two runs.
#include "exportchanges.h"
#include "exportfixture.h"
#include "runstore.h"

#include <QTest>

class TstExportChanges : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void changeColumnsThenRecordFields();
    void moreShopsThanOneStatementTakes();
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

} // namespace

void TstExportChanges::changeColumnsThenRecordFields()
{
    ExportDb db;
    const auto run = [&](bool refresh, const QList<std::tuple<int, int, int>> &shops) {
        const TRunInfo r = TRunStore::BeginRun(db.tid, refresh);
        for (const auto &[shop, position, sold] : shops) {
            TTbInfo s = MakeShop(shop);
            s.TID = db.tid;
            s.position = position;
            s.totalsold = sold;
            TRunStore::StoreShop(*db.keys, s, r.ID, refresh, false);
        }
        TRunStore::EndRun(r.ID, TRunEnd::Results);
    };
    // Shop 1 climbs and sells more, shop 2 leaves, shop 3 comes in.
    run(false, {{1, 2, 100}, {2, 1, 50}});
    run(true, {{1, 1, 130}, {3, 2, 10}});
    const TRunChanges c = TRunStore::Changes(db.tid, 1, 2);
    std::vector<TShopChange> rows = c.added;
    rows.insert(rows.end(), c.gone.begin(), c.gone.end());
    rows.insert(rows.end(), c.changed.begin(), c.changed.end());
    QCOMPARE(rows.size(), size_t(3));

    TFieldSelection sel{};
    const int title = FieldIndex("title"), nick = FieldIndex("nick");
    sel[size_t(title)] = sel[size_t(nick)] = 1;
    const TExportTable t = ChangesTable(rows, u"店铺名称\t掌柜"_s, sel);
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
        QMutexLocker lock(&StoreLock);
        objDataManager->ReSet();
        objDataManager->SqlCmd = u"select ID from tbl_infos order by ID"_s;
        for (auto t = objDataManager->GetTable(); !t->Eof(); t->Next())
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
    const TExportTable t = ChangesTable(rows, u"店铺名称"_s, sel);
    QCOMPARE(t.RowCount(), qsizetype(rows.size()));
    QCOMPARE(CellText(t, 0, 6), MakeShop(1).title);
    QCOMPARE(CellText(t, 1, 6), QString());
    QCOMPARE(CellText(t, t.RowCount() - 1, 6), MakeShop(2).title);
}

QTEST_MAIN(TstExportChanges)
#include "tst_exportchanges.moc"
