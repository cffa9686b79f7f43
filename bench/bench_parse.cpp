// Reading one 20-shop result page (the parser alone, no thread, no main window).
#include "shopparser.h"

#include <QStringList>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

// Builds the page as text: 20 shop objects joined by commas, set in a script behind 100 kB of
// filler that the parser has to get past.
QString ResultPage()
{
    QStringList shops;
    for (int i = 0; i < 20; ++i) {
        // Each arg() fills every place of the lowest number left, so %1 serves the title, nick and
        // links at once, while a percent sign without a digit stays as it is. For i = 19 the sales
        // are 1703.9 and the rank is 20. The dsrStr value is JSON escaped inside a JSON string and
        // needs a second decoding.
        shops
            << uR"({"title":"女装旗舰店%1号 \"精品\" 🌸","nick":"卖家_%1","provcity":"浙江 杭州",)"
               uR"("totalsold":%2.9,"procnt":%3,"goodratePercent":"98.%4%",)"
               uR"("shopUrl":"//shop%1.example.com/shop/view_shop.htm",)"
               uR"("mainAuction":"Tom's 小店+配件&饰品;100%正品 连衣裙0000批发",)"
               uR"("userRateUrl":"//rate.example.com/rate/%1.htm","isTmall":%5,)"
               uR"("shopIcon":{"iconClass":"icon-supple-level seller-rank-%6"},)"
               uR"("icons":[{"text":"消费者保障","title":"x"},{"text":"金牌卖家"},{"text":"7天退换"}],)"
               uR"("dsrInfo":{"dsrStr":"{\"mas\":\"4.8\",\"mg\":\"12.34\",\"sas\":\"4.7\",)"
               uR"(\"sg\":\"-1.05\",\"cas\":\"4.9\",\"cg\":\"0.00\"}"},"uid":%7})"_s.arg(i)
                   .arg(1000 + i * 37)
                   .arg(i * 11)
                   .arg(i % 10)
                   .arg(i % 6 == 0 ? u"true"_s : u"false"_s)
                   .arg(1 + i % 20)
                   .arg(100000 + i);
    }
    // The list sits in a script of an otherwise ordinary page of some 100 kB.
    return u"<!DOCTYPE html><html><head><title>女装 - 店铺搜索</title></head><body>"_s +
           QString(100 * 1024, u'x') +
           u"<script>g_page_config = {\"mods\":{\"shoplist\":{\"data\":{\"shopItems\":["_s +
           shops.join(u',') + u"],\"apiUrl\":\"//s.example.com/api\"}}}};</script></body></html>"_s;
}

void BM_ParseResultPage(benchmark::State &state)
{
    // Built once outside the loop, so only parsing is timed.
    const QString page = ResultPage();
    qsizetype reported = 0;
    const TShopParser parser(1);
    for (auto _ : state)
        reported += parser.Parse(page, 1).shops.size();
    // The total over all rounds must be exactly 20 per round; otherwise the run is reported as an
    // error, not as a fast time.
    if (reported != 20 * int(state.iterations()))
        state.SkipWithError("the page did not yield 20 shops");
    state.counters["shops_per_page"] = 20;
}
BENCHMARK(BM_ParseResultPage)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
