// Shop records are text from result pages, and the .xls writer puts them into cells with
// 16-bit lengths. Any data set in: the written stream, read back as the writer's own tests
// read it, holds exactly the cells of the lines, each cut where the cell limit says.
//
// Input: the first byte's low bit says whether the title line is written; the rest is
// UTF-8 text whose lines are separated by U+001E. U+0001 followed by any character c
// repeats the character before it until c's low byte plus 65,399 bytes have been added,
// so that short inputs reach the cell limit (and, with a tab, the column limit).
#include "codepage.h"
#include "excelfile.h"
#include "exporttestutil.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_excelfile: %s\n", what);
        std::abort();
    }
}

QTemporaryDir *g_dir = nullptr;

QString Expand(const QString &in)
{
    QString out;
    int expansions = 0;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in.at(i) != QChar(u'\x01') || i + 1 >= in.size()) {
            out += in.at(i);
            continue;
        }
        const QChar c = in.at(++i);
        if (out.isEmpty() || ++expansions > 2)
            continue;
        const QChar prev = out.back();
        const qsizetype width = qMax<qsizetype>(1, CodePage::ToCell(QString(prev)).size());
        const qsizetype bytes = TExcelFile::MaxCellBytes - 128 + (c.unicode() & 0xFF);
        out += QString((bytes + width - 1) / width, prev);
    }
    return out;
}

// The cells of a line as the format describes them, on its own: tabs become carriage
// returns, then the text is cut into lines at CR, LF and CR LF; a break at the very end
// gives no last cell.
QStringList Cells(const QString &line)
{
    QString t = line;
    t.replace(u'\t', u'\r');
    t.replace(u"\r\n"_s, u"\n"_s);
    t.replace(u'\r', u'\n');
    QStringList cells = t.split(u'\n');
    if (cells.last().isEmpty())
        cells.removeLast();
    return cells;
}

// The bytes of the longest start of the cell, in whole characters, that fits the limit.
QByteArray Cut(const QString &cell)
{
    const QByteArray all = CodePage::ToCell(cell);
    if (all.size() <= TExcelFile::MaxCellBytes)
        return all;
    // The encoded length only grows with the number of characters taken.
    qsizetype lo = 0;
    qsizetype hi = cell.size();
    while (lo < hi) {
        const qsizetype mid = (lo + hi + 1) / 2;
        if (CodePage::ToCell(cell.left(mid)).size() <= TExcelFile::MaxCellBytes)
            lo = mid;
        else
            hi = mid - 1;
    }
    if (lo > 0 && cell.at(lo - 1).isHighSurrogate() && lo < cell.size() &&
        cell.at(lo).isLowSurrogate())
        --lo; // a pair is one character
    return CodePage::ToCell(cell.left(lo));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QCoreApplication(*argc, *argv);
    g_dir = new QTemporaryDir;
    Check(g_dir->isValid(), "no temporary folder");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool title = data[0] & 1;
    const QString text =
        Expand(QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1)));
    const QStringList lines = text.split(QChar(u'\x1e'));

    const QString file = g_dir->filePath(u"out.xls"_s);
    auto *writer = new TExcelFile(TExportHandle(), file, title, lines);
    QEventLoop loop;
    QObject::connect(writer, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();

    QFile f(file);
    Check(f.open(QIODevice::ReadOnly), "no file written");
    bool ok = false;
    const QList<Cell> cells = ReadBiff(f.readAll(), &ok);
    Check(ok, "the stream does not read back");

    QList<Cell> expected;
    int row = 0;
    for (qsizetype i = title ? 0 : 1; i < lines.size(); ++i) {
        QStringList c = Cells(lines.at(i));
        if (c.isEmpty())
            continue;
        if (c.size() > TExcelFile::MaxCols) {
            // The last column holds the rest of the line, its cells joined by tabs.
            const QStringList rest = c.mid(TExcelFile::MaxCols - 1);
            c = c.first(TExcelFile::MaxCols - 1);
            c << rest.join(u'\t');
        }
        for (int col = 0; col < c.size(); ++col)
            expected.push_back({row, col, Cut(c.at(col))});
        ++row;
    }
    Check(cells.size() == expected.size(), "another number of cells");
    for (qsizetype i = 0; i < cells.size(); ++i)
        Check(cells.at(i) == expected.at(i), "a cell differs");
    return 0;
}
