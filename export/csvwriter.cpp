#include "csvwriter.h"

#include <QIODevice>

#include <cstring>
#include <memory>

namespace {

// The most bytes a cell of n bytes takes written: quotes, the apostrophe, every byte a quote.
constexpr qsizetype MaxCellBytes(qsizetype n)
{
    return 2 * n + 3;
}

// Whether a byte of n at p is a quote, a comma, CR or LF. Eight bytes at a time: cells are
// short, and this test runs on every byte written.
bool NeedsQuotes(const char *p, qsizetype n)
{
    constexpr quint64 Ones = 0x0101010101010101ull;
    constexpr quint64 Highs = 0x8080808080808080ull;
    // A byte of x is zero: the classic test, exact when only asked whether any is.
    const auto anyZero = [](quint64 x) { return ((x - Ones) & ~x & Highs) != 0; };
    qsizetype i = 0;
    for (; i + 8 <= n; i += 8) {
        quint64 x;
        std::memcpy(&x, p + i, 8);
        if (anyZero(x ^ (Ones * '"')) || anyZero(x ^ (Ones * ',')) || anyZero(x ^ (Ones * '\r')) ||
            anyZero(x ^ (Ones * '\n')))
            return true;
    }
    bool quote = false;
    for (; i < n; ++i) {
        const char c = p[i];
        quote |= c == '"' || c == ',' || c == '\r' || c == '\n';
    }
    return quote;
}

// Writes the cell at w, which has MaxCellBytes room; returns the end of what it wrote.
char *PutCsvCell(char *w, QByteArrayView text, bool number)
{
    const char *p = text.data();
    const qsizetype n = text.size();
    if (number && TExportTable::IsWholeNumber(text)) {
        std::memcpy(w, p, size_t(n));
        return w + n;
    }
    const bool guard = n > 0 && (p[0] == '=' || p[0] == '+' || p[0] == '-' || p[0] == '@' ||
                                 p[0] == '\t' || p[0] == '\r');
    const bool quote = NeedsQuotes(p, n);
    if (!quote) {
        if (guard)
            *w++ = '\'';
        if (n > 0) // an empty view may hold no pointer at all
            std::memcpy(w, p, size_t(n));
        return w + n;
    }
    *w++ = '"';
    if (guard)
        *w++ = '\'';
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i] == '"')
            *w++ = '"';
        *w++ = p[i];
    }
    *w++ = '"';
    return w;
}

} // namespace

void AppendCsvCell(QByteArray &out, QByteArrayView text, bool number)
{
    const qsizetype at = out.size();
    out.resize(at + MaxCellBytes(text.size()));
    char *end = PutCsvCell(out.data() + at, text, number);
    out.truncate(end - out.constData());
}

QByteArray CsvCell(QByteArrayView text, bool number)
{
    QByteArray out;
    AppendCsvCell(out, text, number);
    return out;
}

TCsvFile::TCsvFile(TExportHandle phandle, const QString &FileName, TExportTable table)
    : TTableWriter(std::move(phandle), FileName, std::move(table))
{
    Start();
}

bool TCsvFile::WriteTable(QIODevice &out, QString *error)
{
    const TExportTable &t = Table();
    const int cols = t.ColCount();
    // Written in blocks of about 1 MB: few system calls, little memory. The cells go straight
    // into the block, which always has room for the next one.
    constexpr qsizetype Block = 1 << 20;
    // Not zeroed: every byte is written before it is sent.
    std::unique_ptr<char[]> block(new char[size_t(2 * Block)]);
    qsizetype size = 2 * Block;
    char *w = block.get();
    const auto flush = [&]() {
        const qsizetype n = w - block.get();
        w = block.get();
        if (out.write(block.get(), n) != n) {
            *error = out.errorString();
            return false;
        }
        return true;
    };
    // Room for the comma, one more cell and the line end after it.
    const auto room = [&](qsizetype bytes) {
        const qsizetype need = 1 + MaxCellBytes(bytes) + 2;
        if (block.get() + size - w >= need)
            return true;
        if (!flush())
            return false;
        if (size < need) { // one huge cell
            block.reset(new char[size_t(need)]);
            size = need;
        }
        w = block.get();
        return true;
    };

    const QByteArray bom("\xEF\xBB\xBF");
    std::memcpy(w, bom.constData(), size_t(bom.size()));
    w += bom.size();
    for (int c = 0; c < cols; ++c) {
        const QByteArray title = t.Titles.at(c).toUtf8();
        if (!room(title.size()))
            return false;
        if (c > 0)
            *w++ = ',';
        w = PutCsvCell(w, title, false);
    }
    *w++ = '\r';
    *w++ = '\n';
    if (!TitleWritten())
        return false;
    for (qsizetype r = 0; r < t.RowCount(); ++r) {
        for (int c = 0; c < cols; ++c) {
            const QByteArrayView cell = t.Cell(r, c);
            if (!room(cell.size()))
                return false;
            if (c > 0)
                *w++ = ',';
            w = PutCsvCell(w, cell, t.Numeric.at(c));
        }
        *w++ = '\r';
        *w++ = '\n';
        if (w - block.get() >= Block && !flush())
            return false;
        if (!RowWritten(r + 1))
            return false;
    }
    return flush();
}
