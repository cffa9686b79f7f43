/*
 * Counts a keyword's records for five overview charts. LoadOverviewChart runs one statement for
 * the chosen chart and turns its rows into that chart's fields of the shared TKeyOverview, leaving
 * the other charts' fields alone; LoadKeyOverview does this for all five. RankTier and TierOrder
 * fold and sort the rank texts, and SalesBinLabel names the bins in the order the sales statement
 * counts them.
 */
#include "keyoverview.h"

#include "datamanager.h"
#include "schema.h"

#include <QHash>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Rank texts as the parser writes them: a count of 1 to 5 and a symbol, the symbols in
// rising order. The chart counts shops per symbol; other texts stand for themselves and sort
// after the symbols, a shop without a rank last.
const QString kTiers[] = {u"心"_s, u"钻"_s, u"皇冠"_s, u"金冠"_s};

// Drops the leading count: 3钻 and 5钻 both become 钻. A text with another digit in front, such as
// 6钻, or with an unknown rest is returned whole and forms a group of its own.
QString RankTier(const QString &rank)
{
    if (rank.size() >= 2 && rank.at(0) >= u'1' && rank.at(0) <= u'5')
        for (const QString &t : kTiers)
            if (QStringView(rank).mid(1) == t)
                return t;
    return rank;
}

// Sort key: 0 to 3 for the symbols, 100 for other texts, 1000 for no rank. The loop bound has to
// match the size of kTiers.
int TierOrder(const QString &tier)
{
    for (int i = 0; i < 4; ++i)
        if (tier == kTiers[i])
            return i;
    return tier.isEmpty() ? 1000 : 100;
}

} // namespace

// Each label is the lower end of its bin, so bin 3 (100+) covers 100 to 999. A bin outside 0 to 6
// gets the nearest label.
QString SalesBinLabel(int bin)
{
    static const QString labels[] = {u"0"_s,    u"1+"_s,   u"10+"_s,  u"100+"_s,
                                     u"1千+"_s, u"1万+"_s, u"10万+"_s};
    return labels[qBound(0, bin, 6)];
}

void LoadOverviewChart(TDataManager &db, qint32 tid, TOverviewChart chart, TKeyOverview &o)
{
    const auto Query = [&](const QString &sql, qint32 id) { return db.Query(sql, {id}); };
    std::unique_ptr<TSQLiteTable> t;
    {
        switch (chart) {
        case TOverviewChart::Regions:
            t = Query(u"select provcity, count(*) from tbl_infos where TID=? group by provcity"_s,
                      tid);
            break;
        case TOverviewChart::Tmall:
            t = Query(u"select isTmall, count(*) from tbl_infos where TID=? group by isTmall"_s,
                      tid);
            break;
        // ?1 lets all seven counts share the one bound keyword ID; plain ? marks would ask for
        // seven values. The ranges meet without gaps: 9 falls into the second bin, 10 into the
        // third. A NULL totalsold is counted in none.
        case TOverviewChart::Sales:
            // One range count per decade, each read from the (TID, totalsold) index.
            t = Query(
                u"select (select count(*) from tbl_infos where TID=?1 and totalsold<1),"
                " (select count(*) from tbl_infos where TID=?1 and totalsold between 1 and 9),"
                " (select count(*) from tbl_infos where TID=?1 and totalsold between 10 and 99),"
                " (select count(*) from tbl_infos where TID=?1 and totalsold between 100 and 999),"
                " (select count(*) from tbl_infos where TID=?1 and totalsold between 1000 and "
                "9999),"
                " (select count(*) from tbl_infos where TID=?1 and totalsold between 10000 and "
                "99999),"
                " (select count(*) from tbl_infos where TID=?1 and totalsold>=100000)"_s,
                tid);
            break;
        case TOverviewChart::Ranks:
            t = Query(u"select shopRank, count(*) from tbl_infos where TID=? group by shopRank"_s,
                      tid);
            break;
        case TOverviewChart::Reviews:
            // The expression of the reviews index, so that the index serves it.
            t = Query(u"select count(*) from tbl_infos where TID=? and %1>0"_s.arg(
                          Schema::ReviewSumExpression()),
                      tid);
            break;
        }
    }

    // Uses the t set above, so a chart handled here needs its query in the first switch too;
    // otherwise t is null.
    switch (chart) {
    case TOverviewChart::Regions: {
        QHash<QString, qint64> provinces;
        for (; !t->Eof(); t->Next()) {
            const QString region = t->FieldAsString(0).trimmed();
            // The text before the first space is the group, so rows that differ just in what
            // follows are added up. Trimming comes first, as a leading space would leave that part
            // empty.
            provinces[region.section(u' ', 0, 0)] += t->FieldAsInteger(1);
        }
        o.regions.clear();
        for (auto it = provinces.cbegin(); it != provinces.cend(); ++it)
            o.regions.append({it.key(), it.value()});
        // Largest count first, ties by name. Sorting has to precede the cut to kTopRegions, and
        // the tie rule keeps the cut from depending on hash order.
        std::sort(o.regions.begin(), o.regions.end(), [](const auto &a, const auto &b) {
            return a.second != b.second ? a.second > b.second : a.first < b.first;
        });
        if (o.regions.size() > TKeyOverview::kTopRegions)
            o.regions.resize(TKeyOverview::kTopRegions);
        break;
    }
    // A stored 1 counts as tmall, and NULL or another value as other. Their sum is the record
    // total, which no other chart sets.
    case TOverviewChart::Tmall:
        o.tmall = o.other = 0;
        for (; !t->Eof(); t->Next())
            (t->FieldAsInteger(0) == 1 ? o.tmall : o.other) += t->FieldAsInteger(1);
        o.total = o.tmall + o.other;
        break;
    case TOverviewChart::Sales:
        // Column i of the single row fills bin i, so the statement needs at least as many columns
        // as sales has entries.
        if (!t->Eof())
            for (int i = 0; i < int(o.sales.size()); ++i)
                o.sales[size_t(i)] = t->FieldAsInteger(i);
        break;
    case TOverviewChart::Ranks: {
        QHash<QString, qint64> tiers;
        for (; !t->Eof(); t->Next())
            tiers[RankTier(t->FieldAsString(0))] += t->FieldAsInteger(1);
        o.ranks.clear();
        for (auto it = tiers.cbegin(); it != tiers.cend(); ++it)
            o.ranks.append({it.key(), it.value()});
        // Symbols come in rising order; texts sharing the order 100 are sorted among themselves by
        // name.
        std::sort(o.ranks.begin(), o.ranks.end(), [](const auto &a, const auto &b) {
            const int la = TierOrder(a.first), lb = TierOrder(b.first);
            return la != lb ? la < lb : a.first < b.first;
        });
    } break;
    case TOverviewChart::Reviews:
        o.reviewsRead = t->Eof() ? 0 : t->FieldAsInteger(0);
        break;
    }
}

// The order of the charts does not matter, since none reads what another has filled in.
TKeyOverview LoadKeyOverview(TDataManager &db, qint32 tid)
{
    TKeyOverview o;
    for (TOverviewChart c : {TOverviewChart::Regions, TOverviewChart::Tmall, TOverviewChart::Sales,
                             TOverviewChart::Ranks, TOverviewChart::Reviews})
        LoadOverviewChart(db, tid, c, o);
    return o;
}
