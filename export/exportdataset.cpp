#include "exportdataset.h"

#include "csvwriter.h"
#include "datamanager.h"
#include "excelfile.h"
#include "keysunit.h"
#include "xlsxfile.h"

#include <QMutexLocker>

using namespace Qt::StringLiterals;

namespace {

// Only the query runs under the lock; the rows are read from memory afterwards. No table
// when the database is gone. columns is the select list, params its values; shown narrows
// and orders the keyword's records.
std::unique_ptr<TSQLiteTable> QueryRecords(const QString &columns, QVariantList params, qint32 tid,
                                           const TListQuery &shown)
{
    QMutexLocker lock(&StoreLock);
    if (!objDataManager)
        return {};
    objDataManager->ReSet();
    const TListSql sql = ListSql(tid, shown);
    objDataManager->SqlCmd = u"select "_s + columns + u" from tbl_infos where "_s + sql.where +
                             u" order by "_s + sql.orderBy;
    params << sql.params;
    objDataManager->SqlParams = params;
    return objDataManager->GetTable();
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

QStringList ExportDataSet(qint32 tid, const QString &strword, const TFieldSelection &arrSel,
                          const TListQuery &shown)
{
    QStringList data{strword};
    QVariantList params;
    const QString line = LineExpression(arrSel, params);
    const std::unique_ptr<TSQLiteTable> t = QueryRecords(line, params, tid, shown);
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

TExportTable ExportTable(qint32 tid, const QString &strword, const TFieldSelection &arrSel,
                         const TListQuery &shown)
{
    TExportTable table;
    table.Titles = strword.split(u'\t');
    for (int i = 0; i < ExportFieldCount; ++i)
        if (arrSel[i] == 1)
            table.Numeric << (ExportFields[i].Kind == TFieldKind::Integer);

    // Each record as one line built by SQLite, as for .xls: one text to decode per record
    // instead of every column of it.
    QVariantList params;
    const QString line = LineExpression(arrSel, params, QChar(TableSep));
    std::unique_ptr<TSQLiteTable> t = QueryRecords(line, params, tid, shown);
    if (!t)
        return table;
    table.Reserve(t->Count());
    for (; !t->Eof(); t->Next()) {
        table.BeginRow();
        if (!table.AddRow(t->FieldAsString(0), TableSep))
            break;
    }
    if (t->Eof())
        return table;

    // A value held the separator after all: read value by value, which needs none.
    TExportTable slow;
    slow.Titles = table.Titles;
    slow.Numeric = table.Numeric;
    table = {};
    t = QueryRecords(u"*"_s, {}, tid, shown);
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

bool ExcelFile(const TExportHandle &prohandle, qint32 tid, const QString &strword,
               const QString &filename, const TFieldSelection &arrSel, const TListQuery &shown)
{
    QStringList data = ExportDataSet(tid, strword, arrSel, shown);
    if (data.size() < 2)
        return false;
    new TExcelFile(prohandle, filename, true, std::move(data)); // frees itself
    return true;
}

bool ExportFile(const TExportHandle &prohandle, qint32 tid, const QString &strword,
                const QString &keyword, const QString &filename, const TFieldSelection &arrSel,
                const TListQuery &shown)
{
    const TExportFormat format = ExportFormatOf(filename).value_or(TExportFormat::Xls);
    if (format == TExportFormat::Xls)
        return ExcelFile(prohandle, tid, strword, filename, arrSel, shown);
    TExportTable table = ExportTable(tid, strword, arrSel, shown);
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
