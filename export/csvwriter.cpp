#include "csvwriter.h"

#include <QIODevice>

void AppendCsvCell(QByteArray &out, QByteArrayView text, bool number)
{
    if (number && TExportTable::IsWholeNumber(text)) {
        out.append(text);
        return;
    }
    const bool guard = !text.isEmpty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' ||
                                           text[0] == '@' || text[0] == '\t' || text[0] == '\r');
    bool quote = false;
    for (const char c : text) {
        if (c == '"' || c == ',' || c == '\r' || c == '\n') {
            quote = true;
            break;
        }
    }
    if (!quote) {
        if (guard)
            out.append('\'');
        out.append(text);
        return;
    }
    out.append('"');
    if (guard)
        out.append('\'');
    for (const char c : text) {
        if (c == '"')
            out.append('"');
        out.append(c);
    }
    out.append('"');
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
    // Written in blocks of about 1 MB: few system calls, little memory.
    constexpr qsizetype Block = 1 << 20;
    QByteArray buf;
    buf.reserve(Block + 64 * 1024);
    const auto flush = [&]() {
        if (out.write(buf) != buf.size()) {
            *error = out.errorString();
            return false;
        }
        buf.clear();
        return true;
    };

    buf.append("\xEF\xBB\xBF");
    for (int c = 0; c < cols; ++c) {
        if (c > 0)
            buf.append(',');
        AppendCsvCell(buf, t.Titles.at(c).toUtf8());
    }
    buf.append("\r\n");
    if (!TitleWritten())
        return false;
    for (qsizetype r = 0; r < t.RowCount(); ++r) {
        for (int c = 0; c < cols; ++c) {
            if (c > 0)
                buf.append(',');
            AppendCsvCell(buf, t.Cell(r, c), t.Numeric.at(c));
        }
        buf.append("\r\n");
        if (buf.size() >= Block && !flush())
            return false;
        if (!RowWritten(r + 1))
            return false;
    }
    return flush();
}
