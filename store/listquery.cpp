#include "listquery.h"

#include <array>

using namespace Qt::StringLiterals;

namespace {

// The order expression of each export position. Text that holds a number (the good-rating
// percentage such as "98.5%", the three scores) sorts by its leading number; other text
// sorts by its stored bytes, which for Chinese is the code page's pinyin order.
constexpr std::array<const char *, 28> kSortExpr{
    "title",
    "nick",
    "provcity",
    "totalsold",
    "procnt",
    "cast(goodratePercent as real)",
    "shopUrl",
    "mainAuction",
    "userRateUrl",
    "isTmall",
    "shopRank",
    "shopxb",
    "shopjp",
    "cast(mas as real)",
    "cast(sas as real)",
    "cast(cas as real)",
    "weekok",
    "weeknormal",
    "weekbad",
    "monthok",
    "monthnormal",
    "monthbad",
    "byearok",
    "byearnormal",
    "byearbad",
    "yearok",
    "yearnormal",
    "yearbad",
};

} // namespace

bool ValidSortField(int field)
{
    return field >= 1 && field <= int(kSortExpr.size());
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
        s.orderBy = QString::fromLatin1(kSortExpr[size_t(q.sortField - 1)]) + dir + u", ID"_s;
    else
        s.orderBy = u"ID"_s + dir;
    return s;
}
