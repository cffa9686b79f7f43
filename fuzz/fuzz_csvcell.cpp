// CSV cells hold text from the shop site. Any text in: a row of such cells, read back by
// libcsv (strict RFC 4180), gives the text again, behind the apostrophe guard where the
// text could start a formula, and no text cell read back ever starts a formula.
#include "csvwriter.h"
#include "exporttable.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <csv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_csvcell: %s\n", what);
        std::abort();
    }
}

bool FormulaStart(const QByteArray &s)
{
    return !s.isEmpty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@' ||
                            s[0] == '\t' || s[0] == '\r');
}

struct TRead
{
    QList<QByteArray> fields;
    int records = 0;
};

void OnField(void *field, size_t len, void *data)
{
    static_cast<TRead *>(data)->fields
        << QByteArray(static_cast<const char *>(field), qsizetype(len));
}

void OnRecord(int, void *data)
{
    ++static_cast<TRead *>(data)->records;
}

int NoSpace(unsigned char)
{
    return 0; // spaces are part of the value, as in the file's readers
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // First byte: whether the cell belongs to a numeric field. The rest is the cell's text,
    // which the table holds as UTF-8 of a QString.
    const bool number = data[0] & 1;
    const QByteArray text =
        QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1)).toUtf8();

    // The cell between two others, as a row of the file.
    QByteArray row = "a,";
    AppendCsvCell(row, text, number);
    row += ",z\r\n";

    csv_parser p;
    Check(csv_init(&p, CSV_STRICT | CSV_STRICT_FINI) == 0, "csv_init");
    csv_set_space_func(&p, NoSpace);
    TRead read;
    const size_t parsed =
        csv_parse(&p, row.constData(), size_t(row.size()), OnField, OnRecord, &read);
    Check(parsed == size_t(row.size()), "libcsv rejects the row");
    Check(csv_fini(&p, OnField, OnRecord, &read) == 0, "libcsv: the row ends inside a quote");
    csv_free(&p);

    Check(read.records == 1, "the cell splits the row into several records");
    Check(read.fields.size() == 3, "the cell splits into several fields");
    Check(read.fields[0] == "a" && read.fields[2] == "z", "a neighbouring cell changed");

    const QByteArray &back = read.fields[1];
    const bool bare = number && TExportTable::IsWholeNumber(text);
    const QByteArray expected = !bare && FormulaStart(text) ? "'" + text : text;
    Check(back == expected, "the cell does not read back as its text");
    Check(bare || !FormulaStart(back), "a text cell reads back as a formula");
    return 0;
}
