/*
 * Builds a table comparing each shop before and after, then hands it to the writer for the chosen
 * file format. ExportChanges runs the dialog, and ChangesTable makes the six change columns from
 * the rows themselves and fills the ticked fields from the stored records. Those records are read
 * in slices into a hash by ID, so the table keeps the order of the rows whatever order the
 * database answers in. Titles, column kinds and cells are put together separately and must stay in
 * the same order.
 */
#include "exportchanges.h"

#include "csvwriter.h"
#include "datamanager.h"
#include "excelfile.h"
#include "exportformat.h"
#include "exportprogress.h"
#include "frmword.h"
#include "keysunit.h"
#include "xlsxfile.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace {

// ChangesTable adds its first six cells in this order and subtracts 6 to count the ticked fields,
// so a new title needs a change in both places.
const char16_t *const kChangeTitles[] = {u"状态",     u"排名(前)", u"排名(后)",
                                         u"销量(前)", u"销量(后)", u"销量差值"};

QString KindText(const TShopChange &c)
{
    // The missing side decides: no before gives 新增, a before without an after gives 消失, and both
    // give 变化.
    return !c.before ? u"新增"_s : !c.after ? u"消失"_s : u"变化"_s;
}

// The chosen fields of each record t holds, into out by record ID.
void ReadValues(TSQLiteTable &t, const TFieldSelection &sel, QHash<qint64, QStringList> &out)
{
    const int cId = t.FieldIndex(u"ID"_s);
    for (; !t.Eof(); t.Next()) {
        QStringList values;
        for (int i = 0; i < ExportFieldCount; ++i) {
            // Skipped fields leave no gap: with only positions 2 and 5 ticked, their values land
            // at 0 and 1.
            if (sel[i] != 1)
                continue;
            const TExportField &f = ExportFields[i];
            const int col = t.FieldIndex(QLatin1String(f.Column));
            switch (f.Kind) {
            case TFieldKind::Text:
            case TFieldKind::Integer:
                values << t.FieldAsString(col);
                break;
            case TFieldKind::YesNo:
                values << TKeysUnit::YesNoText(t.FieldAsInteger(col));
                break;
            case TFieldKind::Score:
                // Two columns share one cell: 7 and 9 become "7/9".
                values << t.FieldAsString(col) + u'/' +
                              t.FieldAsString(t.FieldIndex(QLatin1String(f.Column2)));
                break;
            }
        }
        out.insert(t.FieldAsInteger(cId), values);
    }
}

// The chosen fields' values of each record, by record ID. Read in slices: one statement
// takes at most SQLite's limit of parameters (32,766 by default, 250,000 in Debian's build),
// and a comparison may list more shops.
QHash<qint64, QStringList> RecordValues(TDataManager &db, const std::vector<TShopChange> &rows,
                                        const TFieldSelection &sel)
{
    constexpr size_t kSlice = 500;
    QHash<qint64, QStringList> out;
    // 1,200 rows make three queries, of 500, 500 and 200 IDs; no rows make none.
    for (size_t from = 0; from < rows.size(); from += kSlice) {
        QStringList marks;
        QVariantList ids;
        for (size_t i = from; i < qMin(rows.size(), from + kSlice); ++i) {
            marks << u"?"_s;
            ids << rows[i].infoId;
        }
        const std::unique_ptr<TSQLiteTable> t =
            db.Query(u"select * from tbl_infos where ID in ("_s + marks.join(u',') + u')', ids);
        if (!t->Eof())
            ReadValues(*t, sel, out);
    }
    return out;
}

} // namespace

TExportTable ChangesTable(TDataManager &db, const std::vector<TShopChange> &rows, const QString &selTitles,
                          const TFieldSelection &sel)
{
    TExportTable table;
    for (const char16_t *title : kChangeTitles) {
        table.Titles << QString::fromUtf16(title);
        // The size is read after the title was added, so it is 1 for the status column, which is
        // text, and 2 to 6 for the numeric ones.
        table.Numeric << (table.Titles.size() > 1);
    }
    if (!selTitles.isEmpty())
        table.Titles << selTitles.split(u'\t');
    for (int i = 0; i < ExportFieldCount; ++i)
        if (sel[i] == 1)
            table.Numeric << (ExportFields[i].Kind == TFieldKind::Integer);
    const QHash<qint64, QStringList> records = RecordValues(db, rows, sel);
    // Nine titles, for example, leave three ticked fields to fill in each row.
    const int fields = int(table.Titles.size()) - 6;
    for (const TShopChange &c : rows) {
        const auto num = [](const std::optional<TObsValues> &v, qint32 TObsValues::*f) {
            // A side without a record gives an empty cell rather than 0, which would read as a
            // real value.
            return v ? QString::number((*v).*f) : QString();
        };
        table.BeginRow();
        table.AddCell(KindText(c));
        table.AddCell(num(c.before, &TObsValues::position));
        table.AddCell(num(c.after, &TObsValues::position));
        table.AddCell(num(c.before, &TObsValues::totalsold));
        table.AddCell(num(c.after, &TObsValues::totalsold));
        // Widened to 64 bits before subtracting, so that two distant 32-bit values can't overflow.
        // Sales going from 150 to 120 give -30; with one side missing the cell stays empty.
        table.AddCell(c.before && c.after
                          ? QString::number(qint64(c.after->totalsold) - c.before->totalsold)
                          : QString());
        const QStringList values = records.value(c.infoId);
        for (int i = 0; i < fields; ++i)
            table.AddCell(values.value(i)); // a record gone meanwhile keeps its cells empty
    }
    return table;
}

bool ExportChanges(TDataManager &db, QWidget *owner, TExportPanel *panel, const QString &keyword,
                   const std::vector<TShopChange> &rows)
{
    Tfmword fmword(owner);
    fmword.Keystr = keyword + u"_变化"_s;
    if (fmword.exec() != QDialog::Accepted)
        return false;
    const QString file = fmword.strFileName;
    // Read before the panel row is begun, so that an exception or an empty table leaves no row
    // waiting for a writer.
    TExportTable table = ChangesTable(db, rows, fmword.strSelWord, fmword.arrInt);
    if (table.RowCount() == 0)
        return false;
    TExportProgress *row = panel ? panel->Begin(keyword + u"（变化）"_s, file) : nullptr;
    // Without a panel the writer gets a default handle.
    const TExportHandle prohandle = row ? row->Handle() : TExportHandle();
    switch (ExportFormatOf(file).value_or(TExportFormat::Xls)) {
    case TExportFormat::Xls: {
        // The .xls writer takes tab-separated lines: the titles, then the rows.
        QStringList lines{table.Titles.join(u'\t')};
        // Cells are held as UTF-8 and decoded again here; empty ones are joined too, so later
        // values keep their columns.
        for (qsizetype r = 0; r < table.RowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < table.ColCount(); ++c)
                cells << QString::fromUtf8(table.Cell(r, c));
            lines << cells.join(u'\t');
        }
        new TExcelFile(prohandle, file, true, std::move(lines)); // frees itself
        break;
    }
    case TExportFormat::Xlsx:
        new TXlsxFile(prohandle, file, keyword, std::move(table)); // frees itself
        break;
    case TExportFormat::Csv:
        new TCsvFile(prohandle, file, std::move(table)); // frees itself
        break;
    }
    return true;
}
