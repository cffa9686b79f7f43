#include "exportdataset.h"

#include "codepage.h"
#include "csvwriter.h"
#include "datamanager.h"
#include "excelfile.h"
#include "keysunit.h"
#include "xlsxfile.h"


using namespace Qt::StringLiterals;

namespace {

// The keyword's records as shown narrows and orders them: the statement, with the
// condition's values added to params, those of the select list columns.
QString RecordsSql(TDataManager &db, const QString &columns, qint32 tid, const TListQuery &shown,
                   QVariantList &params)
{
    const TListSql sql = ListSql(db, tid, shown);
    params << sql.params;
    return u"select "_s + columns + u" from tbl_infos where "_s + sql.where + u" order by "_s +
           sql.orderBy;
}

// Only the query holds the database; the rows are read from memory afterwards.
std::unique_ptr<TSQLiteTable> QueryRecords(TDataManager &db, const QString &columns,
                                           QVariantList params, qint32 tid,
                                           const TListQuery &shown)
{
    const auto held = db.Hold();
    const QString sql = RecordsSql(db, columns, tid, shown, params);
    return db.Query(sql, params);
}

// A record line as one SQL expression, so that SQLite puts the values together and each
// record comes back as one text rather than 28 values to convert and join one by one.
// printf() writes the line in one pass (a chain of || copies it once per value), and its %s
// gives an empty text for NULL, as reading the value does. Integer columns go through the
// same conversion to an integer as reading them; yes/no texts are parameters, so that they
// reach the database in its own code page.
// sep goes between the values.
QString LineExpression(const TFieldSelection &arrSel, QVariantList &params, QChar sep = u'\t')
{
    QStringList format;
    QStringList args;
    for (int i = 0; i < ExportFieldCount; ++i) {
        if (arrSel[i] != 1)
            continue;
        const TExportField &f = ExportFields[i];
        const QString col = QLatin1String(f.Column);
        switch (f.Kind) {
        case TFieldKind::Text:
            format << u"%s"_s;
            args << col;
            break;
        case TFieldKind::Integer:
            format << u"%s"_s;
            args << u"cast(%1 as integer)"_s.arg(col);
            break;
        case TFieldKind::YesNo:
            format << u"%s"_s;
            args << u"(case when cast(%1 as integer)=1 then ? else ? end)"_s.arg(col);
            params << TKeysUnit::YesNoText(1) << TKeysUnit::YesNoText(0);
            break;
        case TFieldKind::Score:
            format << u"%s/%s"_s;
            args << col << QLatin1String(f.Column2);
            break;
        }
    }
    if (args.isEmpty())
        return u"''"_s;
    return u"printf('"_s + format.join(sep) + u"',"_s + args.join(u',') + u')';
}

struct Pos
{
    TFieldKind kind;
    int col;
    int col2;
};

QList<Pos> Selected(const TSQLiteTable &t, const TFieldSelection &arrSel)
{
    QList<Pos> selected;
    for (int i = 0; i < ExportFieldCount; ++i) {
        if (arrSel[i] != 1)
            continue;
        const TExportField &f = ExportFields[i];
        selected.push_back({f.Kind, t.FieldIndex(QLatin1String(f.Column)),
                            f.Column2 ? t.FieldIndex(QLatin1String(f.Column2)) : -1});
    }
    return selected;
}

QString Value(const TSQLiteTable &t, const Pos &p)
{
    switch (p.kind) {
    case TFieldKind::Text:
    case TFieldKind::Integer:
        return t.FieldAsString(p.col);
    case TFieldKind::YesNo:
        return TKeysUnit::YesNoText(t.FieldAsInteger(p.col));
    case TFieldKind::Score:
        return t.FieldAsString(p.col) + u'/' + t.FieldAsString(p.col2);
    }
    return {};
}

} // namespace

QStringList ExportDataSet(TDataManager &db, qint32 tid, const QString &strword, const TFieldSelection &arrSel,
                          const TListQuery &shown)
{
    QStringList data{strword};
    QVariantList params;
    const QString line = LineExpression(arrSel, params);
    const std::unique_ptr<TSQLiteTable> t = QueryRecords(db, line, params, tid, shown);
    if (!t)
        return data;
    data.reserve(t->Count() + 1);
    for (; !t->Eof(); t->Next())
        data << t->FieldAsString(0);
    return data;
}

// Between the values of a table line: a control character no shop text holds, so that a
// line splits into its values without escaping. Lines are checked all the same.
constexpr char16_t TableSep = 0x1F;

TExportTable ExportTable(TDataManager &db, qint32 tid, const QString &strword, const TFieldSelection &arrSel,
                         const TListQuery &shown)
{
    TExportTable table;
    table.Titles = strword.split(u'\t');
    for (int i = 0; i < ExportFieldCount; ++i)
        if (arrSel[i] == 1)
            table.Numeric << (ExportFields[i].Kind == TFieldKind::Integer);

    // Each record as one line built by SQLite, as for .xls, taken from the statement as the
    // database's bytes straight into the table as UTF-8: no copy of the records and no text
    // to allocate and decode per record, which cost more than the query itself. The lock is
    // held while the statement steps, as it was while a query's rows were copied.
    QVariantList params;
    const QString line = LineExpression(arrSel, params, QChar(TableSep));
    bool whole = true;
    {
        const auto held = db.Hold();
        const TListSql where = ListSql(db, tid, shown);
        const qsizetype rows =
            db.Scalar(u"select count(*) from tbl_infos where "_s + where.where, where.params);
        table.Reserve(rows);
        const QString sql = RecordsSql(db, line, tid, shown, params);
        db.ForEachRow(sql, params, [&](sqlite3_stmt *st) {
            const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
            const qsizetype n = p ? sqlite3_column_bytes(st, 0) : 0;
            table.BeginRow();
            whole = table.AddRowWith(
                [&](QByteArray &text) { CodePage::AppendDbAsUtf8(text, QByteArrayView(p, n)); },
                char(TableSep));
            // The first record tells about how much text they all take: room that is not
            // used is never touched, and a table that needs more still grows.
            if (table.RowCount() == 1)
                table.Reserve(rows, 2 * n * rows);
            return whole;
        });
    }
    if (whole)
        return table;

    // A value held the separator after all: read value by value, which needs none.
    TExportTable slow;
    slow.Titles = table.Titles;
    slow.Numeric = table.Numeric;
    table = {};
    const std::unique_ptr<TSQLiteTable> t = QueryRecords(db, u"*"_s, {}, tid, shown);
    if (!t || t->Eof())
        return slow;
    const QList<Pos> selected = Selected(*t, arrSel);
    for (; !t->Eof(); t->Next()) {
        slow.BeginRow();
        for (const Pos &p : selected)
            slow.AddCell(Value(*t, p));
    }
    return slow;
}

bool ExcelFile(TDataManager &db, const TExportHandle &prohandle, qint32 tid, const QString &strword,
               const QString &filename, const TFieldSelection &arrSel, const TListQuery &shown)
{
    QStringList data = ExportDataSet(db, tid, strword, arrSel, shown);
    if (data.size() < 2)
        return false;
    new TExcelFile(prohandle, filename, true, std::move(data)); // frees itself
    return true;
}

bool ExportFile(TDataManager &db, const TExportHandle &prohandle, qint32 tid, const QString &strword,
                const QString &keyword, const QString &filename, const TFieldSelection &arrSel,
                const TListQuery &shown)
{
    const TExportFormat format = ExportFormatOf(filename).value_or(TExportFormat::Xls);
    if (format == TExportFormat::Xls)
        return ExcelFile(db, prohandle, tid, strword, filename, arrSel, shown);
    TExportTable table = ExportTable(db, tid, strword, arrSel, shown);
    if (table.RowCount() == 0)
        return false;
    if (format == TExportFormat::Xlsx)
        new TXlsxFile(prohandle, filename, keyword, std::move(table)); // frees itself
    else
        new TCsvFile(prohandle, filename, std::move(table)); // frees itself
    return true;
}

std::optional<TExportFormat> ExportFormatOf(const QString &fileName)
{
    for (const TExportFormatInfo &f : ExportFormats)
        if (fileName.endsWith(u'.' + QString::fromUtf16(f.Ext), Qt::CaseInsensitive))
            return f.Format;
    return std::nullopt;
}

QString WithExportExtension(const QString &fileName, TExportFormat format)
{
    // Another format's extension is replaced: the chosen type decides.
    QString name = fileName;
    if (const auto now = ExportFormatOf(name)) {
        if (*now == format)
            return name;
        name.chop(QStringView(ExportFormats[size_t(*now)].Ext).size() + 1);
    }
    return name + u'.' + QString::fromUtf16(ExportFormats[size_t(format)].Ext);
}
