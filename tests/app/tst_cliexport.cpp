// qarvelo-cli export to .xlsx and CSV end to end: keywords collected from the site simulator,
// exported with all fields and with a subset, read back by python3-openpyxl, Python's csv
// module and LibreOffice, and compared cell by cell with the database.
#include "clirun.h"
#include "tablereaders.h"
#include "testsupport.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace CliRun;

namespace {

// Each run of the program here may take longer than a command-line test's usual time-out.
constexpr int kExportRunMs = 300000;

// Position n's column(s) and kind, as the export takes them.
struct Field
{
    // Column of tbl_infos that holds the value, or its first half when the kind is s.
    const char *col;
    // Second column of a score, null for the other kinds; DbValues tests the pointer before it
    // queries.
    const char *col2;
    char kind; // t text, i integer, y yes/no, s score
};
// Indexed by export position minus one: position 4 is Fields[3], totalsold. The order must match
// the titles in Titles, which are read by the same index, or a correct export would be compared
// with the wrong column.
const Field Fields[28] = {
    {"title", nullptr, 't'},
    {"nick", nullptr, 't'},
    {"provcity", nullptr, 't'},
    {"totalsold", nullptr, 'i'},
    {"procnt", nullptr, 'i'},
    {"goodratePercent", nullptr, 't'},
    {"shopUrl", nullptr, 't'},
    {"mainAuction", nullptr, 't'},
    {"userRateUrl", nullptr, 't'},
    {"isTmall", nullptr, 'y'},
    {"shopRank", nullptr, 't'},
    {"shopxb", nullptr, 'y'},
    {"shopjp", nullptr, 'y'},
    {"mas", "mg", 's'},
    {"sas", "sg", 's'},
    {"cas", "cg", 's'},
    {"weekok", nullptr, 'i'},
    {"weeknormal", nullptr, 'i'},
    {"weekbad", nullptr, 'i'},
    {"monthok", nullptr, 'i'},
    {"monthnormal", nullptr, 'i'},
    {"monthbad", nullptr, 'i'},
    {"byearok", nullptr, 'i'},
    {"byearnormal", nullptr, 'i'},
    {"byearbad", nullptr, 'i'},
    {"yearok", nullptr, 'i'},
    {"yearnormal", nullptr, 'i'},
    {"yearbad", nullptr, 'i'},
};

// The keyword's records as the database holds them, one list of values per record, oldest
// first, with the selected positions' values worked out from the raw columns.
QList<QStringList> DbValues(const QString &dbPath, const QString &key, const QList<int> &positions)
{
    RawDb db(dbPath);
    // The keyword's numeric id selects its rows in tbl_infos. The expected values are then built
    // from the raw columns here, not taken from anything the export wrote.
    const QByteArray tid = QByteArray::number(Db(dbPath).Key(key).id);
    auto column = [&](const char *col) {
        QStringList out;
        // Each call reads one column with the same TID and the same ID order, so index r means the
        // same record in every list. The joins by index below rely on that.
        const QByteArray sql =
            "select " + QByteArray(col) + " from tbl_infos where TID=" + tid + " order by ID";
        for (const QByteArray &b : db.column(sql.constData()))
            out << CodePage::FromDb(b);
        return out;
    };
    QList<QStringList> rows;
    // Turns columns into records: each position adds one value to every row, so a row's values
    // stand in the order of positions. Positions must be 1 to 28, as n - 1 is used as the index
    // unchecked.
    for (int n : positions) {
        const Field &f = Fields[n - 1];
        const QStringList a = column(f.col);
        const QStringList b = f.col2 ? column(f.col2) : QStringList();
        rows.resize(a.size());
        for (qsizetype r = 0; r < a.size(); ++r) {
            // A yes/no column gives 是 for exactly "1" and 否 for anything else, empty included. A
            // score joins its two columns with a slash, so 4.8 and 4.7 become 4.8/4.7.
            QString v = a[r];
            if (f.kind == 'y')
                v = v == u"1"_s ? u"是"_s : u"否"_s;
            else if (f.kind == 's')
                v += u'/' + b[r];
            rows[r] << v;
        }
    }
    return rows;
}

// Splits a list such as 1,4,8 into numbers, keeping their order. toInt gives 0 for a part that is
// not a number, and 0 would index before the start of the tables, so callers must pass plain
// positions.
QList<int> Parse(const QString &fields)
{
    QList<int> out;
    for (const QString &p : fields.split(u','))
        out << p.toInt();
    return out;
}

// The header row expected for these positions, in their order: 1,4 gives 店铺名称 and 销量. A title
// changed in the program must be changed here too.
QStringList Titles(const QList<int> &positions)
{
    static const char16_t *titles[28] = {
        u"店铺名称", u"旺旺名",     u"地区",       u"销量",      u"宝贝数",   u"好评率",
        u"店铺地址", u"主营",       u"店铺详情页", u"是否天猫",  u"店铺等级", u"消费者保障",
        u"金牌卖家", u"描述相符",   u"服务态度",   u"物流服务",  u"周好评",   u"周中评",
        u"周差评",   u"月好评",     u"月中评",     u"月差评",    u"半年好评", u"半年中评",
        u"半年差评", u"半年前好评", u"半年前中评", u"半年前差评"};
    QStringList out;
    for (int n : positions)
        out << QString::fromUtf16(titles[n - 1]);
    return out;
}

const QString AllFields =
    u"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28"_s;

} // namespace

// Qt Test calls initTestCase first, then the tests in the order declared, roundTrip once per row
// of roundTrip_data. Both tests export from the database that initTestCase fills, and neither
// needs the other's file.
class TstCliExport : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void roundTrip_data();
    void roundTrip();
    void libreOfficeReadsTheXlsx();

private:
    SiteSim m_sim;
    // Created in initTestCase once the simulator's settings are applied, and destroyed before
    // m_sim, as members go in reverse order.
    std::unique_ptr<TempAppDir> m_app;
    QString m_db;
};

void TstCliExport::initTestCase()
{
    QVERIFY2(QFile::exists(CliPath()), qPrintable(CliPath()));
    QVERIFY2(m_sim.start(), qPrintable(m_sim.error()));
    m_sim.applySettings();
    m_app = std::make_unique<TempAppDir>();
    m_db = m_app->path() + u"Data/Data.dll"_s;
    // The simulator names its shops after the keyword: these give shop names that begin
    // with "=", "-" and "@", and a character outside GBK.
    for (const QString &key : {u"女装"_s, u"=1+1"_s, u"-2"_s, u"@𠀀"_s}) {
        // The "--" ends the options, so that -2 is taken as a keyword. A failed collect fails
        // initTestCase, and Qt Test then runs none of the tests that need these records.
        const RunResult r =
            RunCli({u"collect"_s, u"--"_s, key}, CliEnv(0), QString(), kExportRunMs);
        QVERIFY2(r.code == 0, qPrintable(key + u": "_s + r.err));
    }
}

void TstCliExport::roundTrip_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("fields");
    for (const QString &ext : {u"xlsx"_s, u"csv"_s}) {
        QTest::addRow("%s, all fields", qPrintable(ext)) << u"女装"_s << ext << AllFields;
        // These positions take in all four kinds: 1 and 8 are text, 4, 23 and 28 integers, 10 a
        // yes/no and 14 a score.
        QTest::addRow("%s, a subset", qPrintable(ext))
            << u"女装"_s << ext << u"1,4,8,10,14,23,28"_s;
        QTest::addRow("%s, names begin with =", qPrintable(ext)) << u"=1+1"_s << ext << u"1,2,4"_s;
        QTest::addRow("%s, names begin with -", qPrintable(ext)) << u"-2"_s << ext << u"1,5"_s;
        QTest::addRow("%s, names begin with @, rare character", qPrintable(ext))
            << u"@𠀀"_s << ext << u"1,2,17"_s;
    }
}

void TstCliExport::roundTrip()
{
    QFETCH(QString, key);
    QFETCH(QString, ext);
    QFETCH(QString, fields);
    const QList<int> positions = Parse(fields);
    // Rows with the same extension share this name, so a later export has to replace the earlier
    // file.
    const QString file = m_app->path() + u"out."_s + ext;
    const RunResult r = RunCli({u"export"_s, u"--fields"_s, fields, u"--"_s, key, file}, CliEnv(0),
                               QString(), kExportRunMs);
    QVERIFY2(r.code == 0, qPrintable(r.err));

    const QList<QStringList> records = DbValues(m_db, key, positions);
    // Without this floor an empty collection could pass, as the loops below would have nothing to
    // compare.
    QVERIFY(records.size() > 20);
    const QStringList titles = Titles(positions);
    // Takes the column's index in the export, not its position. With fields 1,4,8 column 1 is
    // position 4, so Fields[3] is looked up and the answer is true.
    auto numeric = [&](int c) { return Fields[positions[c] - 1].kind == 'i'; };

    if (ext == u"xlsx"_s) {
        const XlsxSheet s = ReadXlsx(file);
        QVERIFY2(s.error.isEmpty(), qPrintable(s.error));
        QCOMPARE(s.sheets, QStringList{key});
        // One row more than the records, for the titles; checked before the loops index the rows.
        QCOMPARE(s.rowCount, records.size() + 1);
        for (qsizetype c = 0; c < titles.size(); ++c)
            QCOMPARE(s.rows[0].toArray()[c].toArray(), (QJsonArray{u"s"_s, titles[c]}));
        for (qsizetype r = 0; r < records.size(); ++r) {
            const QJsonArray row = s.rows[r + 1].toArray();
            for (int c = 0; c < int(positions.size()); ++c) {
                const QString v = records[r][c];
                // at() gives an undefined value past the end of the row, which is neither null nor
                // an array, so a row that is too short fails whichever branch it takes.
                const QJsonValue cell = row.at(c);
                // An empty database value must leave the cell empty, in integer columns too.
                // Otherwise integers must arrive as numbers, and the rest, scores and yes/no
                // included, as text.
                if (v.isEmpty())
                    QVERIFY(cell.isNull());
                else if (numeric(c))
                    QCOMPARE(cell.toArray(), (QJsonArray{u"n"_s, v.toDouble()}));
                else
                    QCOMPARE(cell.toArray(), (QJsonArray{u"s"_s, v}));
            }
        }
        return;
    }
    QString error;
    // CSV has no cell types, so numbers are compared here as the database's own text, digit for
    // digit.
    const QList<QStringList> rows = ReadCsv(file, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(rows.size(), records.size() + 1);
    QCOMPARE(rows[0], titles);
    for (qsizetype r = 0; r < records.size(); ++r) {
        QStringList expected = records[r];
        // Integer columns are left out, so a negative number would be expected unchanged, while a
        // shop name starting with =1+1 is expected as '=1+1. The xlsx branch expects no
        // apostrophe, since its cells are marked as text.
        for (int c = 0; c < int(expected.size()); ++c) {
            // A text that a spreadsheet would run arrives with an apostrophe in front.
            if (!numeric(c) && !expected[c].isEmpty() && u"=+-@\t\r"_s.contains(expected[c][0]))
                expected[c].prepend(u'\'');
        }
        QCOMPARE(rows[r + 1], expected);
    }
}

void TstCliExport::libreOfficeReadsTheXlsx()
{
    const QString file = m_app->path() + u"lo.xlsx"_s;
    // No --fields is given, so the file must hold all 28 fields in order of position, which is
    // what the comparison with AllFields below checks.
    const RunResult r =
        RunCli({u"export"_s, u"--"_s, u"=1+1"_s, file}, CliEnv(0), QString(), kExportRunMs);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QString error;
    const QList<QStringList> rows = ReadXlsxWithLibreOffice(file, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QList<int> all = Parse(AllFields);
    const QList<QStringList> records = DbValues(m_db, u"=1+1"_s, all);
    QCOMPARE(rows.size(), records.size() + 1);
    QCOMPARE(rows[0], Titles(all));
    // Every cell shows the database's value: the "=1+1..." names as text, not results.
    for (qsizetype i = 0; i < records.size(); ++i)
        QCOMPARE(rows[i + 1], records[i]);
}

QTEST_GUILESS_MAIN(TstCliExport)
#include "tst_cliexport.moc"
