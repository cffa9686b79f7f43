#include "shoprecord.h"

#include "recordtext.h"

using namespace Qt::StringLiterals;

QString YesNoText(bool yes)
{
    return yes ? u"是"_s : u"否"_s;
}

QString FieldText(const TRecordField &f, const TTbInfo &t)
{
    switch (f.Kind) {
    case TFieldKind::Text:
        return t.*f.Text;
    case TFieldKind::Integer:
        return QString::number(t.*f.Int);
    case TFieldKind::YesNo:
        return YesNoText(t.*f.Flag);
    case TFieldKind::Score:
        return t.*f.Text + u"/"_s + t.*f.Text2;
    }
    return {};
}

QString RecordTableSql()
{
    // The reader takes a column's kind from its declared type, compared case-sensitively,
    // so INTEGER stays in capitals.
    QString sql = u"CREATE TABLE tbl_infos (ID INTEGER PRIMARY KEY, TID INTEGER"_s;
    for (const TRecordField &f : RecordFields) {
        const bool text = f.Kind == TFieldKind::Text || f.Kind == TFieldKind::Score;
        const QString type = text ? u" TEXT"_s : u" INTEGER"_s;
        sql += u", "_s + QLatin1StringView(f.Column) + type;
        if (f.Column2)
            sql += u", "_s + QLatin1StringView(f.Column2) + type;
    }
    return sql + u")"_s;
}
