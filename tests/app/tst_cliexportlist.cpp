// qarvelo-cli export with the list's filter and sort: the built program on a real database,
// its file read back with xlrd and compared with the Python reference's rows.
#include "clirun.h"
#include "datamanager.h"
#include "exportfixture.h"
#include "keysunit.h"
#include "listoracle.h"
#include "testdb.h"
#include "testsupport.h"

#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace CliRun;

namespace {

// Fills one database with this many records, then runs the built program on it with different
// filter and sort options. For valid options the shop names in the exported sheet must equal, in
// order, those the reference gives for the same filter. Options that match nothing or are
// malformed must end with their own exit code and leave no file. All tests share the database made
// in initTestCase and only export from it.
constexpr int kRecords = 120;

} // namespace

class TstCliExportList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void exportsTheFilteredRowsInOrder_data();
    void exportsTheFilteredRowsInOrder();
    void nothingPassesWritesNothing();
    void usageErrors_data();
    void usageErrors();

private:
    std::unique_ptr<TempAppDir> m_app;
    // The keyword's id in the database, set by initTestCase; the reference finds the records by
    // it, while the program is given the keyword's name.
    qint32 m_tid = 0;
};

void TstCliExportList::initTestCase()
{
    QVERIFY2(QFile::exists(CliPath()), qPrintable(CliPath()));
    // The folder comes before the database is opened: the reference later reads the same file as
    // Data/Data.dll under this path.
    m_app = std::make_unique<TempAppDir>();
    TestDb() = std::make_shared<TDataManager>(u"Data.dll"_s);
    {
        // The inner block ends keys before TestDb is reset, so it is not left working on a manager
        // that has been let go.
        TKeysUnit keys(TestDb());
        keys.AddKey(u"导出"_s, false);
        m_tid = keys.GetKey(u"导出"_s)->ID;
        for (int i = 0; i < kRecords; ++i) {
            TTbInfo r = ListRecord(m_tid, i);
            keys.AddKeyItem(r);
        }
    }
    // The test lets go of its own database object before the program opens the file in another
    // process.
    TestDb().reset();
    TestDb().reset();
}

// Qt Test calls this even when initTestCase failed; resetting an empty pointer does nothing.
void TstCliExportList::cleanupTestCase()
{
    m_app.reset();
}

// Each row states one choice twice, as command-line options and as JSON for the reference, and the
// two must agree. A sort is a position and a descending flag, so 4:desc is [4, true] and a bare 1
// is [1, false].
void TstCliExportList::exportsTheFilteredRowsInOrder_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QJsonObject>("filter"); // for the reference
    QTest::addColumn<bool>("oldestFirst");   // no sort: the export's usual order
    QTest::addRow("text, sales descending")
        << QStringList{u"--filter"_s, u"tom"_s, u"--sort"_s, u"4:desc"_s}
        << QJsonObject{{u"text"_s, u"tom"_s}, {u"sort"_s, QJsonArray{4, true}}} << false;
    QTest::addRow("tmall and minimum, name ascending")
        << QStringList{u"--tmall-only"_s, u"--min-sales=20"_s, u"--sort=1"_s}
        << QJsonObject{{u"tmall"_s, true}, {u"min"_s, 20}, {u"sort"_s, QJsonArray{1, false}}}
        << false;
    QTest::addRow("text only, oldest first")
        << QStringList{u"--filter=店铺"_s} << QJsonObject{{u"text"_s, u"店铺"_s}} << true;
    // In an SQL LIKE pattern a bare % would match every record; here it must find only those that
    // contain the character.
    QTest::addRow("percent sign is plain text")
        << QStringList{u"--filter"_s, u"%"_s} << QJsonObject{{u"text"_s, u"%"_s}} << true;
    // Field 6 is stored as text with a percent sign. Sorted as text, 99.5% would come above 100%;
    // as a number it comes below.
    QTest::addRow("sort only, good rate as a number")
        << QStringList{u"--sort"_s, u"6:desc"_s} << QJsonObject{{u"sort"_s, QJsonArray{6, true}}}
        << false;
}

void TstCliExportList::exportsTheFilteredRowsInOrder()
{
    QFETCH(QStringList, options);
    QFETCH(QJsonObject, filter);
    QFETCH(bool, oldestFirst);
    const QString file = m_app->path() + QString::fromLatin1(QTest::currentDataTag()) + u".xls"_s;
    const RunResult r =
        RunCli(QStringList{u"export"_s, u"导出"_s, file, u"--fields"_s, u"1,4"_s} + options);
    QVERIFY2(r.code == 0, qPrintable(r.err));

    QString error;
    const QJsonObject o = RunListOracle({{u"db"_s, QString(m_app->path() + u"Data/Data.dll"_s)},
                                         {u"tid"_s, m_tid},
                                         {u"filters"_s, QJsonArray{filter}}},
                                        &error);
    QVERIFY2(!o.isEmpty(), qPrintable(error));
    QStringList want = ToStrings(o[u"filters"_s][0]);
    // The reference lists the newest record first when no sort is given, so its list is turned
    // round to match the export.
    if (oldestFirst)
        std::reverse(want.begin(), want.end());
    for (QString &t : want)
        t = CodePage::FromCell(CodePage::ToCell(t)); // as the sheet's code page holds it
    // A filter that matches nothing would leave no order to compare.
    QVERIFY(!want.isEmpty());

    const QList<QStringList> rows = ReadWithXlrd(file, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // value(0) gives an empty list when the sheet has no rows, so this fails instead of reading
    // past the end.
    QCOMPARE(rows.value(0), (QStringList{u"店铺名称"_s, u"销量"_s}));
    QStringList got;
    // Starts at 1 to pass over the titles. Only the name in the first column is compared, not the
    // sales beside it.
    for (qsizetype i = 1; i < rows.size(); ++i)
        got << rows.at(i).first();
    QCOMPARE(got, want);
}

// The quote must be matched as plain text, which no record contains. If it ended a string in the
// query, or 1=1 would let every record through and a file would appear. The exit code is 1, as the
// options themselves are well formed.
void TstCliExportList::nothingPassesWritesNothing()
{
    const QString file = m_app->path() + u"none.xls"_s;
    const RunResult r = RunCli({u"export"_s, u"导出"_s, file, u"--filter"_s, u"' or 1=1 --"_s});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(u"filter"_s), qPrintable(r.err));
    QVERIFY(!QFile::exists(file));
}

void TstCliExportList::usageErrors_data()
{
    QTest::addColumn<QStringList>("options");
    // 0 and 29 lie just outside the field positions, 1 to 28.
    QTest::addRow("sort 0") << QStringList{u"--sort"_s, u"0"_s};
    QTest::addRow("sort 29") << QStringList{u"--sort=29"_s};
    QTest::addRow("sort direction") << QStringList{u"--sort"_s, u"4:down"_s};
    QTest::addRow("sort missing") << QStringList{u"--sort"_s};
    QTest::addRow("negative minimum") << QStringList{u"--min-sales"_s, u"-1"_s};
    QTest::addRow("minimum not a number") << QStringList{u"--min-sales"_s, u"many"_s};
    QTest::addRow("filter missing") << QStringList{u"--filter"_s};
    QTest::addRow("tmall with a value") << QStringList{u"--tmall-only=yes"_s};
}

void TstCliExportList::usageErrors()
{
    QFETCH(QStringList, options);
    const QString file = m_app->path() + u"usage.xls"_s;
    const RunResult r = RunCli(QStringList{u"export"_s, u"导出"_s, file} + options);
    // Exit code 2 marks a usage error, apart from the 1 for a filter that matches nothing. The
    // rows can share one file name because none of them may create it.
    QCOMPARE(r.code, 2);
    QVERIFY(!QFile::exists(file));
}

QTEST_GUILESS_MAIN(TstCliExportList)
#include "tst_cliexportlist.moc"
