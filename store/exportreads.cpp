#include "exportreads.h"

#include "datamanager.h"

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

// A record line as one SQL expression. printf() writes the line in one pass (a chain of ||
// copies it once per value), and its %s gives an empty text for NULL, as reading the value
// does. Integer columns go through the same conversion to an integer as reading them; the
// yes/no texts are parameters, so that they reach the database in its own code page.
QString LineExpression(const TFieldSelection &sel, QVariantList &params, QChar sep)
{
    QStringList format;
    QStringList args;
    for (int i = 0; i < RecordFieldCount; ++i) {
        if (sel[size_t(i)] != 1)
            continue;
        const TRecordField &f = RecordFields[size_t(i)];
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
            // StoredYes in SQL.
            format << u"%s"_s;
            args << u"(case when cast(%1 as integer)=1 then ? else ? end)"_s.arg(col);
            params << YesNoText(true) << YesNoText(false);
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

} // namespace

QStringList ExportLines(TDataManager &db, qint32 tid, const TFieldSelection &sel,
                        const TListQuery &shown, QChar sep)
{
    QVariantList params;
    const QString line = LineExpression(sel, params, sep);
    const QString sql = RecordsSql(db, line, tid, shown, params);
    const std::unique_ptr<TSQLiteTable> t = db.Query(sql, params);
    QStringList lines;
    if (!t)
        return lines;
    lines.reserve(t->Count());
    for (; !t->Eof(); t->Next())
        lines << t->FieldAsString(0);
    return lines;
}

void ForEachExportLine(TDataManager &db, qint32 tid, const TFieldSelection &sel,
                       const TListQuery &shown, char sep,
                       const std::function<bool(QByteArrayView)> &line)
{
    QVariantList params;
    const QString expr = LineExpression(sel, params, QChar::fromLatin1(sep));
    const QString sql = RecordsSql(db, expr, tid, shown, params);
    db.ForEachRow(sql, params, [&](sqlite3_stmt *st) {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
        return line(QByteArrayView(p, p ? sqlite3_column_bytes(st, 0) : 0));
    });
}

qint64 ExportRecordCount(TDataManager &db, qint32 tid, const TListQuery &shown)
{
    const TListSql where = ListSql(db, tid, shown);
    const std::unique_ptr<TSQLiteTable> t =
        db.Query(u"select count(*) from tbl_infos where "_s + where.where, where.params);
    return t && !t->Eof() ? t->FieldAsInteger(0) : 0;
}

TTbInfoList ExportRecords(TDataManager &db, qint32 tid, const TListQuery &shown)
{
    QVariantList params;
    const QString sql = RecordsSql(db, u"*"_s, tid, shown, params);
    const std::unique_ptr<TSQLiteTable> t = db.Query(sql, params);
    return t ? TKeysUnit::ReadRecords(*t, tid) : TTbInfoList();
}

QHash<qint64, std::shared_ptr<const TTbInfo>> RecordsById(TDataManager &db,
                                                          const std::vector<qint64> &ids)
{
    // In slices: one statement takes at most SQLite's limit of parameters (32,766 by
    // default, 250,000 in Debian's build), and a comparison may list more shops.
    constexpr size_t kSlice = 500;
    QHash<qint64, std::shared_ptr<const TTbInfo>> out;
    for (size_t from = 0; from < ids.size(); from += kSlice) {
        QStringList marks;
        QVariantList params;
        for (size_t i = from; i < qMin(ids.size(), from + kSlice); ++i) {
            marks << u"?"_s;
            params << ids[i];
        }
        const std::unique_ptr<TSQLiteTable> t = db.Query(
            u"select * from tbl_infos where ID in ("_s + marks.join(u',') + u") order by ID"_s,
            params);
        if (!t || t->Eof())
            continue;
        // The records come in the IDs' order; the copy gives the IDs, the table the records.
        TSQLiteTable idsOf = *t;
        const int cId = idsOf.FieldIndex(u"ID"_s);
        TTbInfoList records = TKeysUnit::ReadRecords(*t, 0);
        for (auto &r : records) {
            out.insert(idsOf.FieldAsInteger(cId), std::shared_ptr<const TTbInfo>(std::move(r)));
            idsOf.Next();
        }
    }
    return out;
}
