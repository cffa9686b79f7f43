#include "listquery.h"

#include "runstore.h"
#include "shoprecord.h"

#include <QStringList>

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
    const bool needRuns = q.currentOnly || q.changeSort != TListQuery::NoChange;
    return ListSql(tid, q, needRuns ? TRunStore::ListRuns(tid) : TListRuns());
}

TListSql ListSql(qint32 tid, const TListQuery &q, const TListRuns &runs)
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
    if (q.currentOnly && !runs.current.isEmpty()) {
        QStringList marks;
        for (qint64 run : runs.current) {
            marks << u"?"_s;
            s.params << run;
        }
        s.where += u" and exists (select 1 from tbl_observations o where o.RunID in ("_s +
                   marks.join(u',') + u") and o.InfoID = tbl_infos.ID)"_s;
    }
    const QString dir = q.sortDesc ? u" desc"_s : QString();
    if (q.changeSort != TListQuery::NoChange) {
        // The run IDs are the store's own numbers, written into the text: the callers bind
        // the condition's values only, and page after the order.
        const auto value = [](qint64 run, const char *column) {
            return u"(select %1 from tbl_observations where RunID = %2 and InfoID = "
                   "tbl_infos.ID)"_s.arg(QLatin1StringView(column), QString::number(run));
        };
        QString expr = u"null"_s;
        if (runs.cur != 0 && runs.base != 0)
            expr = q.changeSort == TListQuery::SalesChange
                       ? value(runs.cur, "totalsold") + u" - "_s + value(runs.base, "totalsold")
                       : value(runs.base, "position") + u" - "_s + value(runs.cur, "position");
        s.orderBy = expr + dir + u" nulls last, ID"_s;
    } else if (ValidSortField(q.sortField))
        s.orderBy = SortExpr(RecordFields[size_t(q.sortField - 1)]) + dir + u", ID"_s;
    else
        s.orderBy = u"ID"_s + dir;
    return s;
}
