// Rating pages are written by strangers. Any text in: the twelve review counts are never
// negative and nothing else of the record changes.
#include "ratepage.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_ratepage: %s\n", what);
        std::abort();
    }
}

TTbInfo Filled()
{
    TTbInfo t;
    t.badd = true;
    t.TID = 7;
    t.title = u"店铺"_s;
    t.nick = u"nick"_s;
    t.provcity = u"浙江 杭州"_s;
    t.totalsold = 12;
    t.procnt = -3;
    t.goodratePercent = u"98.5%"_s;
    t.shopUrl = u"http://s/shop"_s;
    t.mainAuction = u"女装"_s;
    t.userRateUrl = u"http://s/rate"_s;
    t.isTmall = true;
    t.shopRank = u"2皇冠"_s;
    t.shopxb = true;
    t.shopjp = true;
    t.mas = u"4.8"_s;
    t.mg = u"0.1"_s;
    t.sas = u"4.7"_s;
    t.sg = u"-0.2"_s;
    t.cas = u"4.9"_s;
    t.cg = u"1.00"_s;
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Rating pages are read as UTF-8 whatever they declare.
    const QString page = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const TTbInfo before = Filled();
    TTbInfo tb = before;
    ParseRatePage(page, tb);

    const qint32 counts[] = {tb.weekok,      tb.weeknormal, tb.weekbad,    tb.monthok,
                             tb.monthnormal, tb.monthbad,   tb.byearok,    tb.byearnormal,
                             tb.byearbad,    tb.yearok,     tb.yearnormal, tb.yearbad};
    for (const qint32 c : counts)
        Check(c >= 0, "negative review count");

    // The counts put back, the record must be the one handed in.
    TTbInfo rest = tb;
    rest.weekok = rest.weeknormal = rest.weekbad = 0;
    rest.monthok = rest.monthnormal = rest.monthbad = 0;
    rest.byearok = rest.byearnormal = rest.byearbad = 0;
    rest.yearok = rest.yearnormal = rest.yearbad = 0;
    Check(rest == before, "a field besides the review counts changed");
    return 0;
}
