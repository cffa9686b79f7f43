// The .xlsx and CSV writers on tables made here: cell by cell as other programs read them
// back, the cell quoting, the sheet name, the reports, and failed writes.
#include "csvwriter.h"
#include "exportprogress.h"
#include "tablereaders.h"
#include "xlsxfile.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

using Report = RecordingSink::Report;

// Feeds tables built in memory to the two table writers and checks the files and the reports that
// come out. MakeTable fills a TExportTable, RunTableWriter hands it to a writer and blocks until
// that object is destroyed, and then the test looks at its RecordingSink and reads the file back.
// The tricky rows are shared by the .xlsx and the CSV test, which both work out the expected cells
// from them, so a new row is checked in both formats.
enum class Fmt
{
    Xlsx,
    Csv
};

// Starts the writer and waits (bounded) until it has ended and freed itself.
bool RunTableWriter(Fmt fmt, const TExportHandle &handle, const QString &file, TExportTable t,
                    const QString &keyword = u"连衣裙"_s, int timeoutMs = 300000)
{
    // The casts give both branches one type, which the conditional operator needs. One branch
    // alone is evaluated, so the table is moved from once.
    QObject *w = fmt == Fmt::Xlsx
                     ? static_cast<QObject *>(new TXlsxFile(handle, file, keyword, std::move(t)))
                     : static_cast<QObject *>(new TCsvFile(handle, file, std::move(t)));
    // The wait runs an event loop, which lets the writer's queued signals and its deferred
    // deletion be delivered. False means the time ran out first.
    QSignalSpy gone(w, &QObject::destroyed);
    return gone.wait(timeoutMs);
}

// BeginRow has to come before the cells of its row, and the cells go in column order. Nothing here
// checks that a row is as long as the titles.
TExportTable MakeTable(const QStringList &titles, const QList<bool> &numeric,
                       const QList<QStringList> &rows)
{
    TExportTable t;
    t.Titles = titles;
    t.Numeric = numeric;
    for (const QStringList &r : rows) {
        t.BeginRow();
        for (const QString &c : r)
            t.AddCell(c);
    }
    return t;
}

// Text cells that a spreadsheet could take for something else, and numbers: column 0 is a
// text field, column 1 a numeric one.
const QList<QStringList> TrickyRows{
    {u"=SUM(1,2)"_s, u"123"_s},
    {u"-5"_s, u"-7"_s},
    {u"@连衣裙"_s, u"0"_s},
    {u"+86 旗舰店"_s, u"007"_s},          // a numeric field holding a text stays text
    {u"\t缩进"_s, QString()},             // no number: an empty cell
    {u"\r回车"_s, u"9007199254740993"_s}, // beyond a double's exact range: text
    {u"a,b \"引号\""_s, u"12.5"_s},
    {u"两行\n第二行"_s, u"-0"_s},
    {u"表情🌸 生僻𠀀字"_s, u"1048576"_s},
    {QString(), u"x1"_s},
};

QStringList TrickyTitles()
{
    return {u"店铺名称"_s, u"销量"_s};
}

QString ReadText(const QString &path)
{
    // A file that cannot be opened gives the same empty text as an empty file, so callers should
    // compare with text that is not empty.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QStringList Leftovers(const QString &dir)
{
    // Hidden files are listed too, so a temporary file with a leading dot cannot go unnoticed.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

class TstTableWriters : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void csvCell_data();
    void csvCell();
    void sheetName_data();
    void sheetName();
    void xlsxCellsAsOpenpyxlReadsThem();
    void csvCellsAsPythonReadsThem();
    void reports_data();
    void reports();
    void failedWriteLeavesNoFile_data();
    void failedWriteLeavesNoFile();
    void xlsxTakes200000RecordsInOneSheet();

private:
    // Shared by the tests and removed with the object. The tests use different file names in it,
    // while the rows of reports() write to one name in turn.
    QTemporaryDir dir;
};

// The guard comes before the quoting: text that starts like a formula gets an apostrophe, and the
// result is quoted if it holds a comma, a quote or a line break. So =SUM(1,2) becomes '=SUM(1,2)
// and then gets its quotes around the apostrophe as well.
void TstTableWriters::csvCell_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("number");
    QTest::addColumn<QString>("written");
    QTest::addRow("plain") << u"连衣裙"_s << false << u"连衣裙"_s;
    QTest::addRow("empty") << QString() << false << QString();
    QTest::addRow("comma") << u"a,b"_s << false << u"\"a,b\""_s;
    QTest::addRow("quote") << u"say \"hi\""_s << false << u"\"say \"\"hi\"\"\""_s;
    QTest::addRow("line feed") << u"a\nb"_s << false << u"\"a\nb\""_s;
    QTest::addRow("inner CR") << u"a\rb"_s << false << u"\"a\rb\""_s;
    QTest::addRow("apostrophe") << u"Tom's"_s << false << u"Tom's"_s;
    QTest::addRow("equals") << u"=1+1"_s << false << u"'=1+1"_s;
    QTest::addRow("plus") << u"+86"_s << false << u"'+86"_s;
    QTest::addRow("minus") << u"-2"_s << false << u"'-2"_s;
    QTest::addRow("at") << u"@x"_s << false << u"'@x"_s;
    QTest::addRow("tab first") << u"\tx"_s << false << u"'\tx"_s;
    // A leading CR needs both steps, the apostrophe for its place and the quotes for being a line
    // break. The leading tab above gets the apostrophe alone.
    QTest::addRow("CR first") << u"\rx"_s << false << u"\"'\rx\""_s;
    QTest::addRow("formula with comma") << u"=SUM(1,2)"_s << false << u"\"'=SUM(1,2)\""_s;
    QTest::addRow("equals later") << u"a=b"_s << false << u"a=b"_s;
    // Long cells are searched eight bytes at a time, then the rest byte by byte.
    QTest::addRow("long, nothing to quote")
        << u"韩版女装旗舰店连衣裙半身裙"_s << false << u"韩版女装旗舰店连衣裙半身裙"_s;
    QTest::addRow("long, line feed in the first eight")
        << u"abc\ndefghijklmnop"_s << false << u"\"abc\ndefghijklmnop\""_s;
    // The quote is byte 10, so the first eight bytes hold nothing to find and the second eight do.
    QTest::addRow("long, quote in the next eight")
        << u"abcdefghij\"klmnop"_s << false << u"\"abcdefghij\"\"klmnop\""_s;
    // Six Chinese characters take 18 bytes in UTF-8. Two steps of eight cover bytes 0 to 15, and
    // the comma at byte 18 is left to the byte by byte part.
    QTest::addRow("long, comma in the rest")
        << u"连衣裙半身裙,q"_s << false << u"\"连衣裙半身裙,q\""_s;
    QTest::addRow("number") << u"123"_s << true << u"123"_s;
    QTest::addRow("negative number") << u"-7"_s << true << u"-7"_s;
    QTest::addRow("zero") << u"0"_s << true << u"0"_s;
    QTest::addRow("leading zero") << u"007"_s << true << u"007"_s;
    // The number flag spares a minus sign when the cell really is a number, as with -7 above. -0
    // does not count as one, so it is guarded like any text.
    QTest::addRow("minus zero is text") << u"-0"_s << true << u"'-0"_s;
    QTest::addRow("minus text") << u"-x"_s << true << u"'-x"_s;
    QTest::addRow("formula in a number field") << u"=1"_s << true << u"'=1"_s;
}

void TstTableWriters::csvCell()
{
    QFETCH(QString, text);
    QFETCH(bool, number);
    QFETCH(QString, written);
    QCOMPARE(QString::fromUtf8(CsvCell(text.toUtf8(), number)), written);
}

// The expected names keep the rules for a sheet name: at most 31 UTF-16 units, none of seven
// characters, no apostrophe at either end, not empty and not the reserved name.
void TstTableWriters::sheetName_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("sheet");
    QTest::addRow("as it is") << u"连衣裙"_s << u"连衣裙"_s;
    QTest::addRow("forbidden characters") << u"a[b]c:d*e?f/g\\h"_s << u"a_b_c_d_e_f_g_h"_s;
    QTest::addRow("apostrophes at the ends") << u"'x'y'"_s << u"x'y"_s;
    QTest::addRow("only apostrophes") << u"''"_s << u"Sheet1"_s;
    QTest::addRow("31 characters kept") << QString(31, u'长') << QString(31, u'长');
    QTest::addRow("cut to 31") << QString(40, u'长') << QString(31, u'长');
    // Cut to 31 units, this name would end in the apostrophe, so the ends have to be trimmed after
    // the cut too. That leaves the 30 letters.
    QTest::addRow("cut before an apostrophe") << QString(30, u'x') + u"'yz"_s << QString(30, u'x');
    // The flower takes two UTF-16 units, 31 and 32. A cut at 31 would leave half a surrogate pair,
    // so the whole character goes.
    QTest::addRow("cut keeps a character whole")
        << QString(30, u'x') + u"🌸🌸"_s << QString(30, u'x');
    QTest::addRow("reserved name") << u"history"_s << u"history_"_s;
}

void TstTableWriters::sheetName()
{
    QFETCH(QString, keyword);
    QFETCH(QString, sheet);
    QCOMPARE(TXlsxFile::SheetName(keyword), sheet);
}

void TstTableWriters::xlsxCellsAsOpenpyxlReadsThem()
{
    const QString path = dir.filePath(u"tricky.xlsx"_s);
    RecordingSink sink;
    // The keyword holds a slash and a colon, so this run also shows that the cleaned name reaches
    // the workbook.
    QVERIFY(RunTableWriter(Fmt::Xlsx, sink.Handle(), path,
                           MakeTable(TrickyTitles(), {false, true}, TrickyRows),
                           u"女装/夏季: 新款"_s));
    QVERIFY2(sink.done.error.isEmpty(), qPrintable(sink.done.error));

    const XlsxSheet s = ReadXlsx(path);
    QVERIFY2(s.error.isEmpty(), qPrintable(s.error));
    QCOMPARE(s.sheets, QStringList{u"女装_夏季_ 新款"_s});
    QCOMPARE(s.freeze, u"A2"_s);
    // The filter spans the title row and the records: ten records give A1:B11.
    QCOMPARE(s.filter, u"A1:B%1"_s.arg(TrickyRows.size() + 1));
    QCOMPARE(s.titleBold, (QList<bool>{true, true}));
    QCOMPARE(s.rowCount, TrickyRows.size() + 1);
    QCOMPARE(s.rows[0].toArray(),
             QJsonArray({QJsonArray{u"s"_s, u"店铺名称"_s}, QJsonArray{u"s"_s, u"销量"_s}}));
    // Row 0 of the sheet holds the titles, so record r is found at r + 1.
    for (qsizetype r = 0; r < TrickyRows.size(); ++r) {
        const QJsonArray row = s.rows[r + 1].toArray();
        const QString text = TrickyRows[r][0];
        // Every text arrives as a text cell exactly as it was, never as a formula.
        if (text.isEmpty())
            QVERIFY(row[0].isNull());
        else
            QCOMPARE(row[0].toArray(), (QJsonArray{u"s"_s, text}));
        const QString num = TrickyRows[r][1];
        // The expected kind comes from the table's own rule. This checks that the writer follows
        // IsWholeNumber, not that the rule itself is right.
        const bool whole = TExportTable::IsWholeNumber(num.toUtf8());
        if (num.isEmpty())
            QVERIFY(row[1].isNull());
        else if (whole)
            QCOMPARE(row[1].toArray(), (QJsonArray{u"n"_s, num.toDouble()}));
        else
            QCOMPARE(row[1].toArray(), (QJsonArray{u"s"_s, num}));
    }
    // Widths follow the content: the emoji text is wider than the title's column needs.
    QCOMPARE(s.widths.size(), 2);
    // Index 8 is the emoji row, so a row put in before it shifts this check to another text. The
    // comparison is a lower bound, which leaves the writer free to add padding.
    QVERIFY(s.widths[0] >= TXlsxFile::TextWidth(TrickyRows[8][0].toUtf8()));
    QVERIFY(s.widths[1] >= TXlsxFile::TextWidth(u"销量"_s.toUtf8()));
}

void TstTableWriters::csvCellsAsPythonReadsThem()
{
    const QString path = dir.filePath(u"tricky.csv"_s);
    RecordingSink sink;
    QVERIFY(RunTableWriter(Fmt::Csv, sink.Handle(), path,
                           MakeTable(TrickyTitles(), {false, true}, TrickyRows)));
    QVERIFY2(sink.done.error.isEmpty(), qPrintable(sink.done.error));

    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The byte order mark and the line ends are checked on the raw bytes, since a CSV reader may
    // take them off before the cells are seen.
    const QByteArray raw = f.readAll();
    QVERIFY(raw.startsWith("\xEF\xBB\xBF"
                           "店铺名称,销量\r\n"));
    QVERIFY(raw.endsWith(",x1\r\n"));

    QString error;
    const QList<QStringList> rows = ReadCsv(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(rows.size(), TrickyRows.size() + 1);
    QCOMPARE(rows[0], TrickyTitles());
    static const QString guarded = u"=+-@\t\r"_s;
    // Reading undoes the quoting, so commas, quotes and line breaks come back as they were. The
    // guard's apostrophe is part of the cell's text and stays.
    for (qsizetype r = 0; r < TrickyRows.size(); ++r) {
        QString text = TrickyRows[r][0];
        if (!text.isEmpty() && guarded.contains(text[0]))
            text.prepend(u'\'');
        QString num = TrickyRows[r][1];
        // Of the values in the numeric column this one alone starts with a guarded character
        // without being a number. Another such value in TrickyRows would need the same treatment
        // here.
        if (num == u"-0"_s)
            num.prepend(u'\'');
        QCOMPARE(rows[r + 1], (QStringList{text, num}));
    }
}

void TstTableWriters::reports_data()
{
    // The format travels as an int and is cast back to Fmt in the test.
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("records");
    QTest::addRow("xlsx, one record") << int(Fmt::Xlsx) << 1;
    QTest::addRow("csv, one record") << int(Fmt::Csv) << 1;
    QTest::addRow("xlsx, 2,500 records") << int(Fmt::Xlsx) << 2500;
    QTest::addRow("csv, 2,500 records") << int(Fmt::Csv) << 2500;
}

void TstTableWriters::reports()
{
    QFETCH(int, format);
    QFETCH(int, records);
    QList<QStringList> rows;
    for (int i = 1; i <= records; ++i)
        rows << QStringList{u"店%1"_s.arg(i)};
    const QString path = dir.filePath(u"reports"_s);
    RecordingSink sink;
    QVERIFY(RunTableWriter(Fmt(format), sink.Handle(), path,
                           MakeTable({u"店铺名称"_s}, {false}, rows)));
    // Kind 1 with the count, kind 2 rising to the count, and kind 3 last, once each.
    QVERIFY(sink.reports.size() >= 3);
    // With one record the whole list is the total 1, progress 1 and finished 0, so the checks of
    // the first, the last but one and the last report each meet a different entry.
    QCOMPARE(sink.reports.first(), (Report{EXPORT_TOTAL, records}));
    QCOMPARE(sink.reports.last(), (Report{EXPORT_FINISHED, 0}));
    QCOMPARE(sink.reports[sink.reports.size() - 2], (Report{EXPORT_PROGRESS, records}));
    qint64 before = 0;
    // The loop leaves out the first and the last report. As before starts at 0 and the comparison
    // is strict, a progress of 0 or a repeated value fails.
    for (qsizetype i = 1; i + 1 < sink.reports.size(); ++i) {
        QCOMPARE(sink.reports[i].kind, int(EXPORT_PROGRESS));
        QVERIFY(sink.reports[i].value > before);
        before = sink.reports[i].value;
    }
    QVERIFY(sink.done.error.isEmpty());
    QVERIFY(sink.done.moreFiles.isEmpty());
}

// A limit on the file size makes the write fail part way, as a full disk does; a missing
// folder fails at once. The chosen name keeps what it had, and nothing is left beside it.
void TstTableWriters::failedWriteLeavesNoFile_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("folderGone");
    QTest::addColumn<bool>("existing");
    QTest::addRow("xlsx, file size limit") << int(Fmt::Xlsx) << false << false;
    QTest::addRow("csv, file size limit") << int(Fmt::Csv) << false << false;
    QTest::addRow("csv, limit, old file kept") << int(Fmt::Csv) << false << true;
    QTest::addRow("xlsx, limit, old file kept") << int(Fmt::Xlsx) << false << true;
    QTest::addRow("xlsx, folder gone") << int(Fmt::Xlsx) << true << false;
    QTest::addRow("csv, folder gone") << int(Fmt::Csv) << true << false;
}

void TstTableWriters::failedWriteLeavesNoFile()
{
    QFETCH(int, format);
    QFETCH(bool, folderGone);
    QFETCH(bool, existing);
    // A folder of its own for each row, so that the listing at the end shows this run's files
    // alone.
    QTemporaryDir folder;
    const QString path =
        folderGone ? folder.filePath(u"gone/out.dat"_s) : folder.filePath(u"导出.dat"_s);
    if (existing) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old content");
    }
    // Random-looking text compresses badly, so the .xlsx outgrows the limit too.
    QList<QStringList> rows;
    // The product stays within 64 bits, and the remainder is written in base 36. For i = 1 the
    // remainder is 427799, which is 963b, and the cell is 963b four times over. The rows add up to
    // several times the limit even as plain CSV.
    for (int i = 0; i < 20000; ++i)
        rows << QStringList{QString::number(quint64(i) * 2654435761u % 1000003, 36).repeated(4)};

    constexpr rlim_t limit = 64 * 1024;
    rlimit old{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
    // SIGXFSZ ends the process by default. Ignored, it lets the write past the limit return an
    // error instead, so this has to come before the limit is set.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old;
    // Lowering the soft limit alone leaves the hard one as it was, so the old value can be put
    // back without privileges.
    lim.rlim_cur = limit;
    if (!folderGone)
        QVERIFY(setrlimit(RLIMIT_FSIZE, &lim) == 0);
    RecordingSink sink;
    // The result is kept and checked later. A failing QVERIFY returns from the test at once, and
    // the limit, which holds for the whole process, would stay on for the tests after it.
    const bool ended =
        RunTableWriter(Fmt(format), sink.Handle(), path, MakeTable({u"店铺名称"_s}, {false}, rows));
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(ended);
    QVERIFY(!sink.reports.isEmpty());
    // A failed run ends with the same report as a good one. What tells them apart is the error
    // text in sink.done.
    QCOMPARE(sink.reports.last(), (Report{EXPORT_FINISHED, 0}));
    QVERIFY2(sink.done.error.startsWith(QDir::toNativeSeparators(path) + u": "_s),
             qPrintable(sink.done.error));
    QVERIFY(TExportProgress::DoneText(sink.done).startsWith(u"导出失败"_s));
    if (existing) {
        QCOMPARE(ReadText(path), u"old content"_s);
        // The old file must be the one entry left. A partly written file under another name would
        // show up as a second.
        QCOMPARE(Leftovers(folder.path()), QStringList{QFileInfo(path).fileName()});
    } else {
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(Leftovers(folder.path()), QStringList{});
    }
}

void TstTableWriters::xlsxTakes200000RecordsInOneSheet()
{
    constexpr int records = 200000;
    TExportTable t;
    t.Titles = {u"店铺名称"_s, u"销量"_s};
    t.Numeric = {false, true};
    // Filled straight into the table, without the list of rows that MakeTable would need as a
    // second copy of the data.
    for (int i = 1; i <= records; ++i) {
        t.BeginRow();
        t.AddCell(u"店铺%1"_s.arg(i));
        t.AddCell(QString::number(i));
    }
    const QString path = dir.filePath(u"big.xlsx"_s);
    RecordingSink sink;
    QVERIFY(RunTableWriter(Fmt::Xlsx, sink.Handle(), path, std::move(t)));
    QVERIFY2(sink.done.error.isEmpty(), qPrintable(sink.done.error));
    QVERIFY(sink.done.moreFiles.isEmpty());

    // Read this way, rows holds the titles at 0 and the last record at 1, while rowCount still
    // counts the whole sheet.
    const XlsxSheet s = ReadXlsx(path, true);
    QVERIFY2(s.error.isEmpty(), qPrintable(s.error));
    QCOMPARE(s.sheets.size(), 1);
    QCOMPARE(s.rowCount, records + 1);
    QCOMPARE(s.rows[0].toArray(),
             QJsonArray({QJsonArray{u"s"_s, u"店铺名称"_s}, QJsonArray{u"s"_s, u"销量"_s}}));
    // Each record's number is its position, so finding 200000 here together with the row count
    // shows that the end was not lost.
    QCOMPARE(s.rows[1].toArray(), QJsonArray({QJsonArray{u"s"_s, u"店铺200000"_s},
                                              QJsonArray{u"n"_s, double(records)}}));
}

// Runs on a QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TstTableWriters)
#include "tst_tablewriters.moc"
