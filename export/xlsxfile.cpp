#include "xlsxfile.h"

#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QTemporaryFile>

#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

constexpr int MaxColWidth = 50; // a long value does not push the other columns away

struct WorkbookCloser
{
    void operator()(lxw_workbook *wb) const { workbook_close(wb); }
};
using Workbook = std::unique_ptr<lxw_workbook, WorkbookCloser>;

QString LxwError(lxw_error err)
{
    return QString::fromUtf8(lxw_strerror(err));
}

// A fault of the private workbook file, not of the chosen one: say which file it was.
QString TempError(const QString &path, const QString &why)
{
    return u"temporary file %1: %2"_s.arg(QDir::toNativeSeparators(path), why);
}

// The first bytes of text that hold at most MaxCellChars UTF-16 units, cut at a character
// edge (a four-byte UTF-8 character takes two units).
qsizetype CellCut(QByteArrayView text)
{
    if (text.size() <= TXlsxFile::MaxCellChars)
        return text.size();
    qsizetype units = 0;
    for (qsizetype i = 0; i < text.size();) {
        const auto lead = quint8(text[i]);
        const int len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        units += len == 4 ? 2 : 1;
        if (units > TXlsxFile::MaxCellChars)
            return i;
        i += len;
    }
    return text.size();
}

struct ZipDiscard
{
    void operator()(zip_t *z) const { zip_discard(z); }
};
struct ZipFileClose
{
    void operator()(zip_file_t *f) const { zip_fclose(f); }
};

// libxlsxwriter does not check its writes to its own temporary files: when they fail (a
// full disk, a file-size limit) it can finish a workbook with a cut sheet and report
// success. So the finished file is read back: every part must inflate with a matching
// CRC, and the sheet must end with its closing tag.
bool VerifyWorkbook(const QString &path, QString *error)
{
    int err = 0;
    std::unique_ptr<zip_t, ZipDiscard> zip(
        zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err));
    if (!zip) {
        *error = u"the written workbook cannot be read back (zip error %1)"_s.arg(err);
        return false;
    }
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    bool sheetSeen = false;
    QByteArray buf(1 << 16, Qt::Uninitialized);
    for (zip_int64_t i = 0; i < count; ++i) {
        const QByteArray name = zip_get_name(zip.get(), zip_uint64_t(i), 0);
        std::unique_ptr<zip_file_t, ZipFileClose> f(zip_fopen_index(zip.get(), zip_uint64_t(i), 0));
        if (!f) {
            *error = u"the written workbook is damaged (%1)"_s.arg(QString::fromUtf8(name));
            return false;
        }
        QByteArray tail;
        zip_int64_t n;
        while ((n = zip_fread(f.get(), buf.data(), zip_uint64_t(buf.size()))) > 0) {
            tail.append(buf.constData() + n - qMin<zip_int64_t>(n, 64), qMin<zip_int64_t>(n, 64));
            tail = tail.right(64);
        }
        if (n < 0) {
            *error = u"the written workbook is damaged (%1)"_s.arg(QString::fromUtf8(name));
            return false;
        }
        if (name == "xl/worksheets/sheet1.xml") {
            sheetSeen = true;
            if (!tail.trimmed().endsWith("</worksheet>")) {
                *error = u"the sheet was cut short while it was written"_s;
                return false;
            }
        }
    }
    if (!sheetSeen) {
        *error = u"the written workbook has no sheet"_s;
        return false;
    }
    return true;
}

// The finished workbook at path copied into out.
bool CopyInto(const QString &path, QIODevice &out, QString *error)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = TempError(in.fileName(), in.errorString());
        return false;
    }
    QByteArray block(1 << 20, Qt::Uninitialized);
    qint64 n;
    while ((n = in.read(block.data(), block.size())) > 0) {
        if (out.write(block.constData(), n) != n) {
            *error = out.errorString();
            return false;
        }
    }
    if (n < 0) {
        *error = TempError(in.fileName(), in.errorString());
        return false;
    }
    return true;
}

} // namespace

TXlsxFile::TXlsxFile(TExportHandle phandle, const QString &FileName, const QString &Keyword,
                     TExportTable table)
    : TTableWriter(std::move(phandle), FileName, std::move(table)), _Keyword(Keyword)
{
    Start();
}

QString TXlsxFile::SheetName(const QString &keyword)
{
    QString name = keyword;
    for (QChar &c : name)
        if (u"[]:*?/\\"_s.contains(c))
            c = u'_';
    const auto trim = [&]() {
        while (name.startsWith(u'\''))
            name.remove(0, 1);
        while (name.endsWith(u'\''))
            name.chop(1);
    };
    trim();
    if (name.size() > 31) {
        name.truncate(name.at(30).isHighSurrogate() ? 30 : 31);
        trim();
    }
    if (name.isEmpty())
        return u"Sheet1"_s;
    if (name.compare(u"History"_s, Qt::CaseInsensitive) == 0)
        name += u'_';
    return name;
}

int TXlsxFile::TextWidth(QByteArrayView utf8)
{
    int w = 0;
    for (const char c : utf8) {
        const auto b = quint8(c);
        if (b < 0x80 || (b >= 0xC0 && b < 0xE0))
            w += 1; // ASCII, or Latin, Greek, Cyrillic ...
        else if (b >= 0xE0)
            w += 2; // CJK, full-width forms, emoji
    }
    return w;
}

bool TXlsxFile::WriteTable(QIODevice &out, QString *error)
{
    const TExportTable &t = Table();
    const int cols = t.ColCount();
    if (t.RowCount() > MaxRecords) {
        *error = u"an .xlsx sheet holds at most %1 records, this export has %2"_s.arg(MaxRecords)
                     .arg(t.RowCount());
        return false;
    }

    // libxlsxwriter writes to a path: a private temporary file, copied into out at the end.
    QTemporaryFile zip(QDir::temp().filePath(u"qarvelo-export-XXXXXX.xlsx"_s));
    if (!zip.open()) {
        *error = TempError(zip.fileName(), zip.errorString());
        return false;
    }
    zip.close();

    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE; // rows go to disk as they are written
    Workbook wb(workbook_new_opt(QFile::encodeName(zip.fileName()).constData(), &options));
    if (!wb) {
        *error = u"cannot start the workbook"_s;
        return false;
    }
    lxw_worksheet *ws = workbook_add_worksheet(wb.get(), SheetName(_Keyword).toUtf8().constData());
    lxw_format *bold = workbook_add_format(wb.get());
    if (!ws || !bold) {
        *error = u"cannot start the worksheet"_s;
        return false;
    }
    format_set_bold(bold);
    // The rows go through the worksheet's private stream in pieces of a few dozen bytes; with
    // the default buffer of a disk block that is a system call every few rows, and as much
    // again when the rows are read back. Nothing has been written to it yet.
    if (ws->optimize_tmpfile)
        std::setvbuf(ws->optimize_tmpfile, nullptr, _IOFBF, 1 << 20);

    QList<int> widths(cols);
    for (int c = 0; c < cols; ++c) {
        const QByteArray title = t.Titles.at(c).toUtf8();
        worksheet_write_string(ws, 0, lxw_col_t(c), title.constData(), bold);
        widths[c] = TextWidth(title) + 3; // bold, and room for the filter button
    }
    worksheet_freeze_panes(ws, 1, 0);
    worksheet_autofilter(ws, 0, 0, lxw_row_t(t.RowCount()), lxw_col_t(qMax(0, cols - 1)));
    if (!TitleWritten())
        return false;

    QByteArray cut;
    for (qsizetype r = 0; r < t.RowCount(); ++r) {
        const auto row = lxw_row_t(r + 1);
        for (int c = 0; c < cols; ++c) {
            const QByteArrayView text = t.Cell(r, c);
            lxw_error err;
            if (t.Numeric.at(c) && TExportTable::IsWholeNumber(text)) {
                err = worksheet_write_number(ws, row, lxw_col_t(c), double(text.toLongLong()),
                                             nullptr);
            } else {
                const qsizetype n = CellCut(text);
                const char *s = text.data(); // NUL-terminated in the table
                if (n < text.size()) {
                    cut = text.first(n).toByteArray();
                    s = cut.constData();
                }
                err = worksheet_write_string(ws, row, lxw_col_t(c), s, nullptr);
            }
            if (err != LXW_NO_ERROR) {
                *error = LxwError(err);
                return false;
            }
            widths[c] = qMax(widths[c], qMin(MaxColWidth, TextWidth(text) + 1));
        }
        if (!RowWritten(r + 1))
            return false;
    }
    for (int c = 0; c < cols; ++c)
        worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), widths[c], nullptr);

    const lxw_error err = workbook_close(wb.release());
    if (err != LXW_NO_ERROR) {
        *error = LxwError(err);
        return false;
    }
    // The read-back inflates the whole workbook; it runs beside the copy into out, which it
    // does not change: each alone adds its whole time. out is only committed when both held.
    QString unreadable;
    bool readable = false;
    std::jthread verify([&] { readable = VerifyWorkbook(zip.fileName(), &unreadable); });
    if (!CopyInto(zip.fileName(), out, error))
        return false; // the read-back ends before this returns
    verify.join();
    if (!readable) {
        *error = unreadable;
        return false;
    }
    return true;
}
