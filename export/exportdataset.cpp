#include "exportdataset.h"

#include "codepage.h"
#include "exportreads.h"

using namespace Qt::StringLiterals;

QStringList ExportDataSet(TDataManager &db, qint32 tid, const QString &strword,
                          const TFieldSelection &arrSel, const TListQuery &shown)
{
    return QStringList{strword} + ExportLines(db, tid, arrSel, shown);
}

// Between the values of a table line: a control character no shop text holds, so that a
// line splits into its values without escaping. Lines are checked all the same.
constexpr char TableSep = 0x1F;

TExportTable ExportTable(TDataManager &db, qint32 tid, const QString &strword,
                         const TFieldSelection &arrSel, const TListQuery &shown)
{
    TExportTable table;
    table.Titles = strword.split(u'\t');
    for (int i = 0; i < ExportFieldCount; ++i)
        if (arrSel[i] == 1)
            table.Numeric << (ExportFields[i].Kind == TFieldKind::Integer);

    // Each record as one line built by SQLite, as for .xls, taken as the database's bytes
    // straight into the table as UTF-8: no copy of the records and no text to allocate and
    // decode per record, which cost more than the query itself.
    const qint64 rows = ExportRecordCount(db, tid, shown);
    table.Reserve(rows);
    bool whole = true;
    ForEachExportLine(db, tid, arrSel, shown, TableSep, [&](QByteArrayView line) {
        table.BeginRow();
        whole = table.AddRowWith(
            [&](QByteArray &text) { CodePage::AppendDbAsUtf8(text, line); }, TableSep);
        // The first record tells about how much text they all take: room that is not used
        // is never touched, and a table that needs more still grows.
        if (table.RowCount() == 1)
            table.Reserve(rows, 2 * line.size() * rows);
        return whole;
    });
    if (whole)
        return table;

    // A value held the separator after all: the records themselves, field by field.
    TExportTable slow;
    slow.Titles = table.Titles;
    slow.Numeric = table.Numeric;
    table = {};
    for (const auto &r : ExportRecords(db, tid, shown)) {
        slow.BeginRow();
        for (int i = 0; i < ExportFieldCount; ++i)
            if (arrSel[i] == 1)
                slow.AddCell(FieldText(ExportFields[i], *r));
    }
    return slow;
}
