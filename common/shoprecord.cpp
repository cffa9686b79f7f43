/*
 * Turns one field of a record into display text, the field's Kind choosing which member pointers
 * are read.
 */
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
        // Texts "4.8" and "4.7" give "4.8/4.7"; two empty ones still give "/".
        return t.*f.Text + u"/"_s + t.*f.Text2;
    }
    return {};
}
