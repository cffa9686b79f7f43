#include "shoprecord.h"

using namespace Qt::StringLiterals;

QString FieldText(const TRecordField &f, const TTbInfo &t)
{
    switch (f.Kind) {
    case TFieldKind::Text:
        return t.*f.Text;
    case TFieldKind::Integer:
        return QString::number(t.*f.Int);
    case TFieldKind::YesNo:
        return t.*f.Flag ? u"是"_s : u"否"_s;
    case TFieldKind::Score:
        return t.*f.Text + u"/"_s + t.*f.Text2;
    }
    return {};
}
