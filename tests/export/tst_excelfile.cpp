// The .xls writer: the record stream byte for byte, the reports and their order, the
// failure rules, and the format's 16-bit limits (row count, cell length, column count).
#include "codepage.h"
#include "exportprogress.h"
#include "tablereaders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

using Report = RecordingSink::Report;

// 18 bytes that open each file: a 12-byte BOF record and a 6-byte code page record.
const QByteArray Bof = BiffHead; // BOF and the code page
// The end record: type 0x000A with a length of zero.
const QByteArray Eof = QByteArray::fromHex("0a000000");

// Builds one text cell record as the writer should: type, length, row, column, a 16-bit field left
// zero, text length, then the text bytes. It works independently of TExcelFile, so both have to
// agree on the layout.
QByteArray Label(int row, int col, const QByteArray &text)
{
    QByteArray r(12, '\0');
    qToLittleEndian<quint16>(0x0204, r.data());
    // The length counts what follows the 4-byte record head: four 16-bit fields, 8 bytes, plus the
    // text. One character gives 9. As the field holds at most 65535, a text can have 65527 bytes.
    qToLittleEndian<quint16>(quint16(text.size() + 8), r.data() + 2);
    qToLittleEndian<quint16>(quint16(row), r.data() + 4);
    qToLittleEndian<quint16>(quint16(col), r.data() + 6);
    qToLittleEndian<quint16>(quint16(text.size()), r.data() + 10);
    return r + text;
}

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty, which the comparisons with expected bytes then
    // show as a difference.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Runs the real writer on files in a temporary folder and checks three things together: the bytes
// on disk, the reports a RecordingSink received, and the closing result in done. A report of kind
// 1 carries the number of records, kind 2 how many are done, and kind 3 with 0 ends the export,
// failed or not.
class TstExcelFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void splitCells_data();
    void splitCells();
    void bytes_data();
    void bytes();
    void replacesExistingFile();
    void cannotCreate_data();
    void cannotCreate();
    void writeFailureIsReported();
    void receiverGoneWriterGoesOn();
    void rowLimitContinuesInFurtherFiles_data();
    void rowLimitContinuesInFurtherFiles();
    void failedPartKeepsEveryFile();
    void cellLengthCut_data();
    void cellLengthCut();
    void columnLimit();
    void partFileName_data();
    void partFileName();
    void readersNeedNoEncoding();
    void tableWritesAsItsLines_data();
    void tableWritesAsItsLines();

private:
    // Shared by all tests and their rows, so files stay until the object goes. Tests that list a
    // folder or rely on absent files have to allow for that.
    QTemporaryDir dir;
};

// A separator ends a cell and does not open the next, so a trailing tab adds nothing: "a\t" is one
// cell and "a\t\t" two. Tab, CR and LF all separate, and an LF directly after a tab or CR belongs
// to that separator.
void TstExcelFile::splitCells_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("cells");
    QTest::addRow("empty line") << QString() << QStringList{};
    QTest::addRow("one value") << u"ab"_s << QStringList{u"ab"_s};
    QTest::addRow("lone tab") << u"\t"_s << QStringList{QString()};
    QTest::addRow("empty first") << u"\tb"_s << QStringList{QString(), u"b"_s};
    QTest::addRow("empty middle") << u"a\t\tc"_s << QStringList{u"a"_s, QString(), u"c"_s};
    QTest::addRow("empty last") << u"a\t"_s << QStringList{u"a"_s};
    QTest::addRow("two empty last") << u"a\t\t"_s << QStringList{u"a"_s, QString()};
    QTest::addRow("CR LF is one break") << u"a\r\nb"_s << QStringList{u"a"_s, u"b"_s};
    // In this order the LF ends "a", and the CR then ends an empty cell of its own.
    QTest::addRow("LF CR is two") << u"a\n\rb"_s << QStringList{u"a"_s, QString(), u"b"_s};
    QTest::addRow("tab LF is one break") << u"a\t\nb"_s << QStringList{u"a"_s, u"b"_s};
    QTest::addRow("CR alone") << u"a\rb\nc"_s << QStringList{u"a"_s, u"b"_s, u"c"_s};
}

void TstExcelFile::splitCells()
{
    QFETCH(QString, line);
    QFETCH(QStringList, cells);
    QCOMPARE(TExcelFile::SplitCells(line), cells);
}

// The first line of data is the title line whatever the flag says; the flag decides whether it is
// written. It is not part of the counts in the reports.
void TstExcelFile::bytes_data()
{
    QTest::addColumn<QStringList>("data");
    QTest::addColumn<bool>("title");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QList<Report>>("reports");

    // The reference example, spelled out byte by byte: the 68 bytes installations have
    // always written, with the code page record (936) after the BOF.
    QTest::addRow("74-byte example") << QStringList{u"n\tm"_s, u"x\ty"_s} << true
                                     << QByteArray::fromHex("090808000000100000000000"
                                                            "42000200a803"
                                                            "0402090000000000000001006e"
                                                            "0402090000000100000001006d"
                                                            "04020900010000000000010078"
                                                            "04020900010001000000010079"
                                                            "0a000000")
                                     << QList<Report>{{1, 1}, {2, 1}, {3, 0}};
    // An empty cell between others is still written, as a record with text length 0.
    QTest::addRow("empty cell in the middle")
        << QStringList{u"a\tb\tc"_s, u"x\t\tz"_s} << true
        << Bof + Label(0, 0, "a") + Label(0, 1, "b") + Label(0, 2, "c") + Label(1, 0, "x") +
               Label(1, 1, {}) + Label(1, 2, "z") + Eof
        << QList<Report>{{1, 1}, {2, 1}, {3, 0}};
    // The line "x\t" splits into one cell, so row 1 has no record for its second column.
    QTest::addRow("empty cell at the end")
        << QStringList{u"a\tb"_s, u"x\t"_s, u"y\tz"_s} << true
        << Bof + Label(0, 0, "a") + Label(0, 1, "b") + Label(1, 0, "x") + Label(2, 0, "y") +
               Label(2, 1, "z") + Eof
        << QList<Report>{{1, 2}, {2, 1}, {2, 2}, {3, 0}};
    // The empty line is counted as a record in the reports but takes no row, so "y" lands in row 1
    // directly below the title.
    QTest::addRow("line without a cell keeps its row free")
        << QStringList{u"a"_s, QString(), u"y"_s} << true
        << Bof + Label(0, 0, "a") + Label(1, 0, "y") + Eof
        << QList<Report>{{1, 2}, {2, 1}, {2, 2}, {3, 0}};
    // Breaks inside a value are separators too: they push the rest of it into further columns of
    // the same row, never into a new row.
    QTest::addRow("value with tab and line breaks")
        << QStringList{u"a\tb"_s, u"p\tq\r\nr\ns"_s} << true
        << Bof + Label(0, 0, "a") + Label(0, 1, "b") + Label(1, 0, "p") + Label(1, 1, "q") +
               Label(1, 2, "r") + Label(1, 3, "s") + Eof
        << QList<Report>{{1, 1}, {2, 1}, {3, 0}};
    // L counts bytes, not characters: four characters make 8 bytes, and the record length is 8 + 8
    // = 0x10.
    QTest::addRow("Chinese title, L = 8") << QStringList{u"店铺名称"_s, u"x"_s} << true
                                          << Bof +
                                                 QByteArray::fromHex("040210000000000000000800"
                                                                     "b5eac6ccc3fbb3c6") +
                                                 Label(1, 0, "x") + Eof
                                          << QList<Report>{{1, 1}, {2, 1}, {3, 0}};
    QTest::addRow("character GBK lacks")
        << QStringList{u"t"_s, u"a😀"_s} << true << Bof + Label(0, 0, "t") + Label(1, 0, "a?") + Eof
        << QList<Report>{{1, 1}, {2, 1}, {3, 0}};
    // The title line is skipped and the first record moves up into row 0; the total is still 2.
    QTest::addRow("without title the records start in row 0")
        << QStringList{u"n\tm"_s, u"x"_s, u"y"_s} << false
        << Bof + Label(0, 0, "x") + Label(1, 0, "y") + Eof
        << QList<Report>{{1, 2}, {2, 1}, {2, 2}, {3, 0}};
    // With no records the total is 0 and no progress report comes between the first and the last.
    QTest::addRow("title line only")
        << QStringList{u"n\tm"_s} << true << Bof + Label(0, 0, "n") + Label(0, 1, "m") + Eof
        << QList<Report>{{1, 0}, {3, 0}};
    // A title line without cells leaves row 0 to the first record.
    QTest::addRow("empty title line")
        << QStringList{QString(), u"x"_s} << true << Bof + Label(0, 0, "x") + Eof
        << QList<Report>{{1, 1}, {2, 1}, {3, 0}};
}

void TstExcelFile::bytes()
{
    QFETCH(QStringList, data);
    QFETCH(bool, title);
    QFETCH(QByteArray, expected);
    QFETCH(QList<Report>, reports);

    RecordingSink sink;
    const QString path = dir.filePath(u"bytes.xls"_s);
    QVERIFY(RunWriter(sink.Handle(), path, title, data));
    // Compared as hex, so a failure prints readable bytes.
    QCOMPARE(ReadAll(path).toHex(), expected.toHex());
    QCOMPARE(sink.reports, reports);
    QVERIFY(sink.done.moreFiles.isEmpty());
    QVERIFY(sink.done.error.isEmpty());
}

void TstExcelFile::replacesExistingFile()
{
    const QString path = dir.filePath(u"existing.xls"_s);
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Longer than the new file of 48 bytes, so a tail left over from the old content would
        // show in the comparison.
        f.write(QByteArray(500, 'z'));
    }
    RecordingSink sink;
    QVERIFY(RunWriter(sink.Handle(), path, true, {u"n"_s, u"x"_s}));
    QCOMPARE(ReadAll(path), Bof + Label(0, 0, "n") + Label(1, 0, "x") + Eof);
}

void TstExcelFile::cannotCreate_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("cause");
    QTest::addRow("folder missing")
        << dir.filePath(u"no/such/folder/x.xls"_s) << u"No such file or directory"_s;
    QTest::addRow("path is a folder") << dir.path() << u"Is a directory"_s;
}

// A file that cannot be opened ends the export at once with the one report that says why:
// a receiver waiting for the end must not wait for ever.
void TstExcelFile::cannotCreate()
{
    QFETCH(QString, path);
    QFETCH(QString, cause);
    // False for the missing folder and true for the path that is a folder. Comparing it afterwards
    // shows that the failed export neither created nor removed anything.
    const bool existed = QFileInfo::exists(path);
    RecordingSink sink;
    // RunWriter gives true here although nothing was written: it says that the writer came to its
    // end. Success has to be read from done.error.
    QVERIFY(RunWriter(sink.Handle(), path, true, {u"n"_s, u"x"_s}));
    // Not even the report with the total comes first.
    QCOMPARE(sink.reports, (QList<Report>{{EXPORT_FINISHED, 0}}));
    QCOMPARE(sink.done.error, QDir::toNativeSeparators(path) + u": "_s + cause);
    QVERIFY(sink.done.moreFiles.isEmpty());
    QCOMPARE(QFileInfo::exists(path), existed);
}

// A file-size limit makes the write fail part way, as a full disk does: the old file under
// the name stays as it was, and the error gives the system's cause.
void TstExcelFile::writeFailureIsReported()
{
    const QString path = dir.filePath(u"full.xls"_s);
    const QByteArray oldBytes = Bof + Label(0, 0, "old") + Eof;
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(oldBytes);
    }
    QStringList data{u"title"_s};
    // Each record takes at least 25 bytes, so the limit of 64 KiB is reached within the first 3000
    // lines, far from the row limit that would start a second file.
    for (int i = 0; i < 200000; ++i)
        data << u"record line %1"_s.arg(i);

    constexpr rlim_t limit = 64 * 1024;
    rlimit old{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
    // Passing the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with an error the writer can report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old;
    // Only the soft limit is lowered. The hard one stays, so the old value can be set again
    // without special rights.
    lim.rlim_cur = limit;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &lim) == 0);

    RecordingSink sink;
    // The result is kept and checked later: a failing QVERIFY here would leave the function with
    // the limit and the signal setting still changed, and break the tests after it.
    const bool ended = RunWriter(sink.Handle(), path, true, data);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(ended);
    QVERIFY(!sink.reports.isEmpty());
    QCOMPARE(sink.reports.first(), (Report{1, 200000}));
    QCOMPARE(sink.reports.last(), (Report{3, 0}));
    // The writing stopped: not every record line was reported as written.
    QVERIFY(sink.reports.size() < 1000 + 2);
    QCOMPARE(sink.done.error, QDir::toNativeSeparators(path) + u": File too large"_s);
    QVERIFY(TExportProgress::DoneText(sink.done).startsWith(u"导出失败"_s));
    // The old bytes survive a failure in the middle of writing, so new content must not go into
    // the file under its final name before it is complete.
    QCOMPARE(ReadAll(path), oldBytes);
    // Hidden files are listed too, so a temporary file left behind would be found.
    QCOMPARE(QDir(dir.path()).entryList({u"full*"_s}, QDir::Files | QDir::Hidden),
             QStringList{u"full.xls"_s});
}

void TstExcelFile::receiverGoneWriterGoesOn()
{
    const QString path = dir.filePath(u"gone.xls"_s);
    // On the heap because it is destroyed through deleteLater during the export. After RunWriter
    // the pointer must not be used; the list kinds outlives it and holds what arrived.
    auto *sink = new RecordingSink;
    QList<int> kinds;
    sink->onReport = [&](int kind) {
        kinds << kind;
        sink->deleteLater(); // the main window goes away during the export
    };
    QVERIFY(RunWriter(sink->Handle(), path, true, {u"n"_s, u"x"_s, u"y"_s, u"z"_s}));
    // The receiver got the report with the total and nothing more, while the file below is
    // complete.
    QCOMPARE(kinds, QList<int>{1});
    QCOMPARE(ReadAll(path),
             Bof + Label(0, 0, "n") + Label(1, 0, "x") + Label(2, 0, "y") + Label(3, 0, "z") + Eof);
}

// A sheet has 65536 rows. The title is repeated in each file and takes one of them, which leaves
// 65535 records per file; without a title all 65536 are free.
void TstExcelFile::rowLimitContinuesInFurtherFiles_data()
{
    QTest::addColumn<bool>("title");
    QTest::addColumn<int>("records");
    QTest::addColumn<QList<int>>("perFile"); // record rows in each file
    QTest::addRow("title, full file") << true << 65535 << QList<int>{65535};
    QTest::addRow("title, one more") << true << 65536 << QList<int>{65535, 1};
    QTest::addRow("no title, full file") << false << 65536 << QList<int>{65536};
    // 131077 records: two full files and 5 in the third.
    QTest::addRow("no title, three files") << false << 2 * 65536 + 5 << QList<int>{65536, 65536, 5};
}

void TstExcelFile::rowLimitContinuesInFurtherFiles()
{
    QFETCH(bool, title);
    QFETCH(int, records);
    QFETCH(QList<int>, perFile);

    const QString path = dir.filePath(u"big.xls"_s);
    // Further files from the row before would defeat the check at the end that no extra part
    // exists. The first file needs no removal, as the export replaces it.
    for (int part = 2; part <= 4; ++part)
        QFile::remove(TExcelFile::PartFileName(path, part));
    // A line without a cell takes no row, so it does not count against the limit.
    QStringList data{u"名称\tid"_s};
    for (int i = 0; i < records; ++i) {
        data << u"店%1\t%1"_s.arg(i);
        // One empty line is enough: if it took a row, the full-file cases would spill a record
        // into another file.
        if (i == 10)
            data << QString();
    }

    RecordingSink sink;
    QVERIFY(RunWriter(sink.Handle(), path, title, data, 120000));
    // Counts the empty line as well, so with 65535 records the reports go up to 65536.
    const qint64 n = data.size() - 1;
    // Progress comes in about a thousand steps, each further than the last, up to n.
    QVERIFY(sink.reports.size() <= 1100 + 2);
    // Leaves out the first and the last report, which are of other kinds. For i == 1 the one
    // before is the total, so the values are not compared there.
    for (qsizetype i = 1; i + 1 < sink.reports.size(); ++i) {
        QCOMPARE(sink.reports.at(i).kind, 2);
        QVERIFY(i == 1 || sink.reports.at(i).value > sink.reports.at(i - 1).value);
    }
    QCOMPARE(sink.reports.first(), (Report{1, n}));
    QCOMPARE(sink.reports.at(sink.reports.size() - 2), (Report{2, n}));
    QCOMPARE(sink.reports.last(), (Report{3, 0}));
    QVERIFY(sink.done.error.isEmpty());

    QStringList expectedMore;
    // Runs on across the files, which proves that no record is lost or repeated at a file border.
    int next = 0;
    for (int part = 1; part <= perFile.size(); ++part) {
        const QString file = part == 1 ? path : TExcelFile::PartFileName(path, part);
        if (part > 1)
            expectedMore << file;
        bool ok = false;
        const QList<Cell> cells = ReadBiff(ReadAll(file), &ok);
        QVERIFY2(ok, qPrintable(file));
        const int rowsBefore = title ? 1 : 0;
        // Title and record rows both have two cells, so row r starts at cell 2 * r. The indexes
        // below rely on it.
        QCOMPARE(cells.size(), 2 * (rowsBefore + perFile.at(part - 1)));
        if (title) {
            QCOMPARE(cells.at(0), (Cell{0, 0, CodePage::ToCell(u"名称"_s)}));
            QCOMPARE(cells.at(1), (Cell{0, 1, "id"}));
        }
        // Every record once, in order, one row each, nothing dropped.
        for (int r = 0; r < perFile.at(part - 1); ++r, ++next) {
            const int row = rowsBefore + r;
            QCOMPARE(cells.at(2 * row), (Cell{row, 0, CodePage::ToCell(u"店%1"_s.arg(next))}));
            QCOMPARE(cells.at(2 * row + 1), (Cell{row, 1, QByteArray::number(next)}));
        }
    }
    QCOMPARE(next, records);
    QCOMPARE(sink.done.moreFiles, expectedMore);
    // The completion message names every further file.
    const QString text = TExportProgress::DoneText(sink.done);
    QVERIFY(text.startsWith(u"导出完毕！"_s));
    for (const QString &f : expectedMore)
        QVERIFY(text.contains(QFileInfo(f).fileName()));
    // The bare message belongs to a single file; with further files it has to say more.
    QCOMPARE(text == u"导出完毕！"_s, expectedMore.isEmpty());
    QVERIFY(!QFile::exists(TExcelFile::PartFileName(path, perFile.size() + 1)));
}

// The further files are written like the first: when one of them cannot be, none of the
// files an earlier export left under these names is touched.
void TstExcelFile::failedPartKeepsEveryFile()
{
    // A folder of its own, because the last check compares the complete listing.
    QTemporaryDir folder;
    const QString path = folder.filePath(u"parts.xls"_s);
    const QByteArray oldBytes = Bof + Label(0, 0, "old") + Eof;
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(oldBytes);
    }
    const QString third = TExcelFile::PartFileName(path, 3);
    // A folder under the file's name cannot be replaced by a file, so the export fails at its
    // third part, after two full ones.
    QVERIFY(QDir().mkdir(third)); // the third file cannot be written
    QStringList data{u"id"_s};
    // 131080 records with a title: 65535, 65535 and 10, hence three files.
    for (int i = 0; i < 2 * 65535 + 10; ++i)
        data << QString::number(i);

    RecordingSink sink;
    QVERIFY(RunWriter(sink.Handle(), path, true, data, 120000));
    QCOMPARE(sink.reports.last(), (Report{3, 0}));
    QCOMPARE(sink.done.error, QDir::toNativeSeparators(third) + u": Is a directory"_s);
    QVERIFY(sink.done.moreFiles.isEmpty());
    QCOMPARE(ReadAll(path), oldBytes);
    // parts_2.xls is absent although its records fit. A failure in any part keeps all of them from
    // appearing, and hidden leftovers would be listed too.
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{u"parts.xls"_s, u"parts_3.xls"_s}));
}

// The limit is 65527 bytes, 65535 less the 8 bytes of fields in the record. It applies to encoded
// bytes, so a Chinese character uses two.
void TstExcelFile::cellLengthCut_data()
{
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QByteArray>("bytes");
    const QString zhong = u"中"_s;
    const QByteArray zhongGbk = QByteArray::fromHex("d6d0");
    QTest::addRow("ASCII at the limit") << QString(65527, u'a') << QByteArray(65527, 'a');
    QTest::addRow("ASCII one over") << QString(65528, u'a') << QByteArray(65527, 'a');
    QTest::addRow("ASCII far over") << QString(200000, u'a') << QByteArray(65527, 'a');
    // 1 + 2 * 32763 is exactly 65527, so one of the 32764 characters falls away and no byte is
    // unused.
    QTest::addRow("Chinese ends on the limit")
        << u"a"_s + zhong.repeated(32764) << "a" + zhongGbk.repeated(32763);
    // 32764 characters need 65528 bytes, one too many. The last is dropped whole and the cell ends
    // at 65526, since half a character would be unreadable.
    QTest::addRow("Chinese straddles the limit")
        << zhong.repeated(32764) << zhongGbk.repeated(32763);
}

void TstExcelFile::cellLengthCut()
{
    QFETCH(QString, cell);
    QFETCH(QByteArray, bytes);
    QCOMPARE(TExcelFile::CellBytes(cell), bytes);

    // In the file, the record's two length fields agree and do not wrap.
    RecordingSink sink;
    const QString path = dir.filePath(u"long.xls"_s);
    // The second cell shows that a reader finds the next record after the longest one; a wrapped
    // length would throw it off.
    QVERIFY(RunWriter(sink.Handle(), path, true, {u"t"_s, cell + u"\tnext"_s}));
    bool ok = false;
    const QList<Cell> cells = ReadBiff(ReadAll(path), &ok);
    QVERIFY(ok);
    QCOMPARE(cells.size(), 3);
    QCOMPARE(cells.at(1), (Cell{1, 0, bytes}));
    QCOMPARE(cells.at(2), (Cell{1, 1, "next"}));
}

// Two more values than columns: the last cell, column 65535, takes the values 65535 to 65537
// joined by tabs, "5\t6\t7". Nothing is dropped, and "z" still starts the next row at column 0.
void TstExcelFile::columnLimit()
{
    // Columns are 16-bit too: the cells past the last column share the last cell.
    QStringList cells;
    for (int i = 0; i < TExcelFile::MaxCols + 2; ++i)
        cells << QString::number(i % 10);
    RecordingSink sink;
    const QString path = dir.filePath(u"wide.xls"_s);
    QVERIFY(RunWriter(sink.Handle(), path, false, {u"t"_s, cells.join(u'\t'), u"z"_s}));
    bool ok = false;
    const QList<Cell> out = ReadBiff(ReadAll(path), &ok);
    QVERIFY(ok);
    // One cell for each column of the wide row and one for "z"; the title line "t" is not written.
    QCOMPARE(out.size(), TExcelFile::MaxCols + 1);
    QCOMPARE(out.at(TExcelFile::MaxCols - 1),
             (Cell{0, 65535, CodePage::ToCell(cells.mid(65535).join(u'\t'))}));
    QCOMPARE(out.last(), (Cell{1, 0, "z"}));
}

// The number goes before the last dot of the file name. A dot in a folder name does not count, and
// a name without a suffix gets the number at its end.
void TstExcelFile::partFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("part");
    QTest::addColumn<QString>("expected");
    QTest::addRow("plain") << u"/tmp/a/店铺.xls"_s << 2 << u"/tmp/a/店铺_2.xls"_s;
    QTest::addRow("dotted folder") << u"/tmp/a.b/name"_s << 3 << u"/tmp/a.b/name_3"_s;
    QTest::addRow("two dots") << u"/x/a.b.xls"_s << 2 << u"/x/a.b_2.xls"_s;
}

void TstExcelFile::partFileName()
{
    QFETCH(QString, name);
    QFETCH(int, part);
    QFETCH(QString, expected);
    QCOMPARE(TExcelFile::PartFileName(name, part), expected);
}

void TstExcelFile::readersNeedNoEncoding()
{
    // The file names its code page: xlrd without an encoding override, LibreOffice without
    // a chosen character set, and the record reader with GBK all read the stored text.
    const QList<QStringList> rows{
        {u"店铺名称"_s, u"地区"_s}, {u"天猫旗舰店"_s, u"浙江 杭州"_s}, {u"a&b <c>"_s, u"9.9%"_s}};
    QStringList lines;
    for (const QStringList &r : rows)
        lines << r.join(u'\t');
    RecordingSink sink;
    const QString path = dir.filePath(u"readers.xls"_s);
    QVERIFY(RunWriter(sink.Handle(), path, true, lines));

    bool ok = false;
    const QList<Cell> cells = ReadBiff(ReadAll(path), &ok);
    QVERIFY(ok);
    // Set up with two empty texts per row because the loop stores by the row and column in the
    // file. A cell missing there stays empty and shows in the comparison.
    QList<QStringList> biff(rows.size(), QStringList(2));
    for (const Cell &c : cells)
        biff[c.row][c.col] = CodePage::FromCell(c.text);
    QCOMPARE(biff, rows);

    // json.dumps escapes non-ASCII characters by default, so the output does not depend on the
    // encoding of Python's standard output.
    static const char xlrdScript[] = R"(
import json, sys, xlrd
book = xlrd.open_workbook(sys.argv[1])
sheet = book.sheet_by_index(0)
print(json.dumps({"encoding": book.encoding,
                  "rows": [[sheet.cell_value(r, c) for c in range(sheet.ncols)]
                           for r in range(sheet.nrows)]}))
)";
    QString error;
    const QJsonObject x =
        QJsonDocument::fromJson(RunPython(xlrdScript, {path}, &error).toUtf8()).object();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // cp936 is what xlrd derives from the file's own code page record, as the script passes no
    // encoding.
    QCOMPARE(x[u"encoding"_s].toString(), u"cp936"_s);
    QList<QStringList> byXlrd;
    for (const QJsonValue &r : x[u"rows"_s].toArray()) {
        QStringList row;
        for (const QJsonValue &c : r.toArray())
            row << c.toString();
        byXlrd << row;
    }
    QCOMPARE(byXlrd, rows);

    const QList<QStringList> byLibreOffice = ReadXlsxWithLibreOffice(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(byLibreOffice, rows);
}

// The rows pick the places where splitting a joined line and adding single cells could differ:
// empty cells at the end, rows with nothing but empty cells, and breaks inside values.
void TstExcelFile::tableWritesAsItsLines_data()
{
    QTest::addColumn<QList<QStringList>>("rows"); // the titles first
    QTest::addRow("plain") << QList<QStringList>{{u"状态"_s, u"店铺名称"_s},
                                                 {u"新增"_s, u"旗舰店"_s},
                                                 {u"变化"_s, u"12"_s}};
    QTest::addRow("empty cells") << QList<QStringList>{
        {u"a"_s, u"b"_s, u"c"_s}, {u""_s, u"x"_s, u""_s}, {u"y"_s, u""_s, u""_s}, {u""_s, u""_s, u""_s}};
    // In the last row a break spans two cells: joined it reads "x\r\t\ny", where the LF belongs to
    // the tab before it. By the rules of splitCells this gives "x", an empty cell and "y", so the
    // table cannot treat each cell alone.
    QTest::addRow("breaks in values") << QList<QStringList>{
        {u"a"_s, u"b"_s}, {u"甲\t乙"_s, u"丙\r\n丁"_s}, {u"x\r"_s, u"\ny"_s}};
}

// A table (the changes export) gives the bytes its rows give as tab-separated lines.
void TstExcelFile::tableWritesAsItsLines()
{
    QFETCH(QList<QStringList>, rows);
    QStringList lines;
    TExportTable table;
    table.Titles = rows.first();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        lines << rows.at(i).join(u'\t');
        // The first row went in as Titles, while the line form carries it as its first line.
        if (i == 0)
            continue;
        table.BeginRow();
        for (const QString &c : rows.at(i))
            table.AddCell(c);
    }
    const QString fromLines = dir.filePath(u"lines.xls"_s);
    const QString fromTable = dir.filePath(u"table.xls"_s);
    RecordingSink lineSink;
    QVERIFY(RunWriter(lineSink.Handle(), fromLines, true, lines));
    RecordingSink tableSink;
    // The writer gets the table by move, so table is not used again. Nothing here deletes w: it
    // destroys itself when done, and the wait below is for that signal.
    auto *w = new TExcelFile(tableSink.Handle(), fromTable, std::move(table));
    QSignalSpy gone(w, &QObject::destroyed);
    QVERIFY(gone.wait(60000));
    // Equal reports mean that both ways count the records alike, the row of empty cells included.
    QCOMPARE(tableSink.reports, lineSink.reports);
    QVERIFY(tableSink.done.error.isEmpty());
    QCOMPARE(ReadAll(fromTable), ReadAll(fromLines));
}

QTEST_GUILESS_MAIN(TstExcelFile)
#include "tst_excelfile.moc"
