#include "exportchanges.h"

#include "exportreads.h"

using namespace Qt::StringLiterals;

namespace {

const char16_t *const kChangeTitles[] = {u"状态",     u"排名(前)", u"排名(后)",
                                         u"销量(前)", u"销量(后)", u"销量差值"};

QString KindText(const TShopChange &c)
{
    return !c.before ? u"新增"_s : !c.after ? u"消失"_s : u"变化"_s;
}

} // namespace

TExportTable ChangesTable(TDataManager &db, const std::vector<TShopChange> &rows,
                          const QString &selTitles, const TFieldSelection &sel)
{
    TExportTable table;
    for (const char16_t *title : kChangeTitles) {
        table.Titles << QString::fromUtf16(title);
        table.Numeric << (table.Titles.size() > 1);
    }
    if (!selTitles.isEmpty())
        table.Titles << selTitles.split(u'\t');
    QList<const TRecordField *> fields;
    for (int i = 0; i < ExportFieldCount; ++i) {
        if (sel[i] != 1)
            continue;
        fields << &ExportFields[i];
        table.Numeric << (ExportFields[i].Kind == TFieldKind::Integer);
    }
    std::vector<qint64> ids;
    if (!fields.isEmpty()) {
        ids.reserve(rows.size());
        for (const TShopChange &c : rows)
            ids.push_back(c.infoId);
    }
    const auto records = RecordsById(db, ids);
    for (const TShopChange &c : rows) {
        const auto num = [](const std::optional<TObsValues> &v, qint32 TObsValues::*f) {
            return v ? QString::number((*v).*f) : QString();
        };
        table.BeginRow();
        table.AddCell(KindText(c));
        table.AddCell(num(c.before, &TObsValues::position));
        table.AddCell(num(c.after, &TObsValues::position));
        table.AddCell(num(c.before, &TObsValues::totalsold));
        table.AddCell(num(c.after, &TObsValues::totalsold));
        table.AddCell(c.before && c.after
                          ? QString::number(qint64(c.after->totalsold) - c.before->totalsold)
                          : QString());
        // A record gone meanwhile keeps its cells empty.
        const std::shared_ptr<const TTbInfo> r = records.value(c.infoId);
        for (const TRecordField *f : std::as_const(fields))
            table.AddCell(r ? FieldText(*f, *r) : QString());
    }
    return table;
}
