#include "keyoverview.h"

#include "datamanager.h"

#include <QHash>
#include <QMutexLocker>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

std::unique_ptr<TSQLiteTable> Query(const QString &sql, qint32 tid)
{
    objDataManager->ReSet();
    objDataManager->SqlCmd = sql;
    objDataManager->SqlParams = {tid};
    return objDataManager->GetTable();
}

// Rank texts as the parser writes them: a count of 1 to 5 and a symbol, the symbols in
// rising order. Anything else sorts after them.
int RankLevel(const QString &rank)
{
    static const QString tiers[] = {u"心"_s, u"钻"_s, u"皇冠"_s, u"金冠"_s};
    if (rank.size() < 2 || !rank.at(0).isDigit())
        return rank.isEmpty() ? 1000 : 100;
    for (int t = 0; t < 4; ++t)
        if (rank.mid(1) == tiers[t])
            return t * 5 + rank.at(0).digitValue();
    return 100;
}

} // namespace

QString SalesBinLabel(int bin)
{
    if (bin <= 0)
        return u"0"_s;
    if (bin >= 6)
        return u"100000+"_s;
    qint64 low = 1;
    for (int i = 1; i < bin; ++i)
        low *= 10;
    return u"%1-%2"_s.arg(low).arg(low * 10 - 1);
}

TKeyOverview LoadKeyOverview(qint32 tid)
{
    TKeyOverview o;
    std::unique_ptr<TSQLiteTable> regions, tmall, sales, ranks, reviews;
    {
        QMutexLocker lock(&StoreLock);
        if (!objDataManager)
            return o;
        regions =
            Query(u"select provcity, count(*) from tbl_infos where TID=? group by provcity"_s, tid);
        tmall = Query(u"select isTmall=1, count(*) from tbl_infos where TID=? group by 1"_s, tid);
        // The number of digits is the decade of a positive count.
        sales = Query(u"select case when totalsold<1 then 0 else min(length(totalsold), 6) end,"
                      " count(*) from tbl_infos where TID=? group by 1"_s,
                      tid);
        ranks =
            Query(u"select shopRank, count(*) from tbl_infos where TID=? group by shopRank"_s, tid);
        reviews = Query(u"select count(*) from tbl_infos where TID=? and (weekok+weeknormal+"
                        "weekbad+monthok+monthnormal+monthbad+byearok+byearnormal+byearbad+"
                        "yearok+yearnormal+yearbad)>0"_s,
                        tid);
    }

    QHash<QString, qint64> provinces;
    for (; !regions->Eof(); regions->Next()) {
        const QString region = regions->FieldAsString(0).trimmed();
        provinces[region.section(u' ', 0, 0)] += regions->FieldAsInteger(1);
    }
    for (auto it = provinces.cbegin(); it != provinces.cend(); ++it)
        o.regions.append({it.key(), it.value()});
    std::sort(o.regions.begin(), o.regions.end(), [](const auto &a, const auto &b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    if (o.regions.size() > TKeyOverview::kTopRegions)
        o.regions.resize(TKeyOverview::kTopRegions);

    for (; !tmall->Eof(); tmall->Next())
        (tmall->FieldAsInteger(0) ? o.tmall : o.other) += tmall->FieldAsInteger(1);
    o.total = o.tmall + o.other;

    for (; !sales->Eof(); sales->Next())
        o.sales[size_t(std::clamp<qint64>(sales->FieldAsInteger(0), 0, 6))] +=
            sales->FieldAsInteger(1);

    for (; !ranks->Eof(); ranks->Next())
        o.ranks.append({ranks->FieldAsString(0), ranks->FieldAsInteger(1)});
    std::sort(o.ranks.begin(), o.ranks.end(), [](const auto &a, const auto &b) {
        const int la = RankLevel(a.first), lb = RankLevel(b.first);
        return la != lb ? la < lb : a.first < b.first;
    });

    if (!reviews->Eof())
        o.reviewsRead = reviews->FieldAsInteger(0);
    return o;
}
