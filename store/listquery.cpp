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

TListSql ListSql(TDataManager &db, qint32 tid, const TListQuery &q)
{
    const bool needRuns = q.currentOnly || q.changeSort != TListQuery::NoChange;
    return ListSql(tid, q, needRuns ? TRunStore::ListRuns(db, tid) : TListRuns());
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

    if (q.currentOnly && !runs.current.isEmpty() && !q.Filtered()) {
        // Each run's shops that no earlier current run saw.
        QStringList parts, earlier;
        for (qint64 run : runs.current) {
            QString part =
                u"(select count(*) from tbl_observations b where b.RunID = %1"_s.arg(run);
            if (!earlier.isEmpty())
                part += u" and not exists (select 1 from tbl_observations a where a.RunID in "
                        "(%1) and a.InfoID = b.InfoID)"_s.arg(earlier.join(u','));
            parts << part + u')';
            earlier << QString::number(run);
        }
        s.countSql = u"select "_s + parts.join(u" + "_s);
        // The run shown is the only current one (no run under way): its observations are
        // the list, each joined to the one compared with.
        if (q.changeSort != TListQuery::NoChange && runs.base != 0 &&
            runs.current == QList<qint64>{runs.cur})
            s.idsSql = u"select b.InfoID from tbl_observations b left join tbl_observations a "
                       "on a.RunID = %1 and a.InfoID = b.InfoID where b.RunID = %2 order by %3%4 "
                       "nulls last, b.InfoID"_s.arg(QString::number(runs.base),
                                                    QString::number(runs.cur),
                                                    q.changeSort == TListQuery::SalesChange
                                                        ? u"b.totalsold - a.totalsold"_s
                                                        : u"a.position - b.position"_s,
                                                    dir);
    }
    return s;
}
