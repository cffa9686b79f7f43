#include "listquery.h"

#include "shoprecord.h"

using namespace Qt::StringLiterals;

namespace {

// The order expression of an export position. Text that holds a number (the good-rating
// percentage such as "98.5%", the three scores) sorts by its leading number; other text
// sorts by its stored bytes, which for Chinese is the code page's pinyin order.
QString SortExpr(const TRecordField &f)
{
    const QString column = QString::fromLatin1(f.Column);
    return f.NumberText ? u"cast("_s + column + u" as real)"_s : column;
}

} // namespace

bool ValidSortField(int field)
{
    return field >= 1 && field <= RecordFieldCount;
}

TListSql ListSql(qint32 tid, const TListQuery &q)
{
    TListSql s;
    s.where = u"TID=?"_s;
    s.params << tid;
    if (!q.text.isEmpty()) {
        s.where += u" and qv_contains(?, title, nick, provcity, mainAuction)"_s;
        s.params << q.text;
    }
    // The unary "+" keeps SQLite from walking the Tmall or sales index and reading each
    // record it finds: the filter's covering index answers all three tests in one pass.
    if (q.tmallOnly)
        s.where += u" and +isTmall=1"_s;
    if (q.minSales > 0) {
        s.where += u" and +totalsold>=?"_s;
        s.params << q.minSales;
    }
    const QString dir = q.sortDesc ? u" desc"_s : QString();
    if (ValidSortField(q.sortField))
        s.orderBy = SortExpr(RecordFields[size_t(q.sortField - 1)]) + dir + u", ID"_s;
    else
        s.orderBy = u"ID"_s + dir;
    return s;
}
