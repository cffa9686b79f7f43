// The result list's sort, filter and overview queries on a keyword with 200,000 records
// (and a second keyword beside it), on a real database file.
#include "codepage.h"
#include "datamanager.h"
#include "keyoverview.h"
#include "keysunit.h"
#include "listquery.h"
#include "datamanager.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

// The database the benchmark opened, as its helpers reach it.
static std::shared_ptr<TDataManager> &TestDb()
{
    // Holds null until ListStore's constructor fills it. Being first reached inside that
    // constructor, this static is complete before Store()'s object is, so it is destroyed after it
    // and ~ListStore can still reset it.
    static std::shared_ptr<TDataManager> db;
    return db;
}

using namespace Qt::StringLiterals;

namespace {

constexpr int kRecords = 200000;
constexpr int kOtherRecords = 20000;

class ListStore
{
public:
    ListStore()
    {
        // Must come before the first TDataManager is made. It stays set for the whole process, and
        // BM_OpenStore relies on that when it opens the same bare file name.
        qputenv("QARVELO_APP_DIR", QFile::encodeName(m_dir.path()));
        m_dm = std::make_shared<TDataManager>(u"Data.dll"_s);
        TestDb() = m_dm;
        m_keys = std::make_unique<TKeysUnit>(TestDb());
        m_keys->AddKey(u"连衣裙"_s, false);
        m_keys->AddKey(u"其他"_s, false);
        tid = m_keys->GetKey(u"连衣裙"_s)->ID;
        // The second keyword's 20,000 records go in as 10,000 before and 10,000 after the measured
        // keyword's 200,000, so the measured rows are not the whole table and do not sit at either
        // end of it.
        Prefill(m_keys->GetKey(u"其他"_s)->ID, kOtherRecords / 2);
        Prefill(tid, kRecords);
        Prefill(m_keys->GetKey(u"其他"_s)->ID, kOtherRecords / 2);
        // The store opens the file again, as the program does at its next start.
        m_keys.reset();
        // Three holders share the manager: m_keys, TestDb() and m_dm. All must let go before the
        // file is opened again, or the old manager would live on beside the new one.
        TestDb().reset();
        m_dm.reset();
        m_dm = std::make_shared<TDataManager>(u"Data.dll"_s);
        TestDb() = m_dm;
        m_keys = std::make_unique<TKeysUnit>(TestDb());
    }
    ~ListStore()
    {
        // The connection is closed here, in the body, because the members, and with them the
        // temporary folder, are destroyed only afterwards.
        m_keys.reset();
        TestDb().reset();
        m_dm.reset();
    }
    TKeysUnit &keys() { return *m_keys; }
    qint32 tid = 0;

private:
    // Records of varied shops in one transaction on a connection of its own.
    void Prefill(qint32 owner, int n)
    {
        static const QStringList regions = {u"浙江 杭州"_s, u"广东 广州"_s, u"上海"_s,
                                            u"江苏 苏州"_s, u"福建 泉州"_s, u"北京"_s,
                                            u"四川 成都"_s, u"湖北 武汉"_s, u"山东 青岛"_s,
                                            u"河南 郑州"_s, u"湖南 长沙"_s, u"安徽 合肥"_s};
        static const QStringList ranks = {u"1心"_s,   u"3钻"_s,  u"5钻"_s, u"2皇冠"_s,
                                          u"1金冠"_s, u"天猫"_s, QString()};
        static const QStringList business = {u"女装 连衣裙 半身裙"_s, u"Tom's 小店+配件&饰品"_s,
                                             u"童装批发"_s, u"数码 配件"_s};
        sqlite3 *raw = nullptr;
        sqlite3_open(m_dm->FileName().toUtf8().constData(), &raw);
        SqliteDb db(raw);
        // One transaction for all n rows, so the fill waits for a single commit instead of one per
        // insert.
        sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *rawStmt = nullptr;
        const char *sql =
            "insert into tbl_infos (TID, title, nick, provcity, totalsold, procnt, "
            "goodratePercent, shopUrl, mainAuction, userRateUrl, isTmall, shopRank, shopxb, "
            "shopjp, mas, mg, sas, sg, cas, cg, weekok, weeknormal, weekbad, monthok, "
            "monthnormal, monthbad, byearok, byearnormal, byearbad, yearok, yearnormal, "
            "yearbad) values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
        if (sqlite3_prepare_v2(db.get(), sql, -1, &rawStmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db.get()));
        // Declared after db, so if a later step throws, the statement is finalized before its
        // connection closes.
        SqliteStmt st(rawStmt);
        const auto text = [&](int col, const QString &v) {
            const QByteArray b = CodePage::ToDb(v);
            // The encoded bytes die when the lambda returns, so SQLite has to take its own copy.
            sqlite3_bind_text(st.get(), col, b.constData(), int(b.size()), SQLITE_TRANSIENT);
        };
        for (int i = 0; i < n; ++i) {
            // Unsigned multiplication wraps modulo 2^32, which scatters consecutive i over the
            // whole range yet gives the same data on every run. i = 0 gives h = 0, i = 1 gives
            // 2654435761.
            const quint32 h = quint32(i) * 2654435761u;
            sqlite3_bind_int(st.get(), 1, owner);
            text(2, u"韩版女装旗舰店%1号"_s.arg(i));
            text(3, u"卖家_%1"_s.arg(h % 100000));
            text(4, regions.at(h % regions.size()));
            // Multiples of 7 sell nothing. Of the rest, multiples of 3 get up to 99,999 and the
            // others up to 999. For i = 1, h leaves 5 by 7 and 1 by 3, so the figure is (h >> 8) %
            // 1000 = 10368889 % 1000 = 889.
            sqlite3_bind_int(st.get(), 5, int(h % 7 == 0 ? 0 : (h >> 8) % (h % 3 ? 1000 : 100000)));
            sqlite3_bind_int(st.get(), 6, int(h % 900));
            // Both digits follow from the last digit of h, so just ten rates occur, from 95.0% to
            // 99.9%, and a sort by this column meets long runs of ties. For i = 1 the last digit
            // is 1, which gives 96.1%.
            text(7, u"%1.%2%"_s.arg(95 + h % 5).arg(h % 10));
            text(8, u"//shop%1.taobao.com"_s.arg(i));
            text(9, business.at((h >> 4) % business.size()));
            text(10, u"//rate.taobao.com/user-rate-%1.htm"_s.arg(i));
            sqlite3_bind_int(st.get(), 11, h % 6 == 0);
            text(12, ranks.at((h >> 3) % ranks.size()));
            sqlite3_bind_int(st.get(), 13, h % 2);
            // Such an h is odd, so these records also have column 13 set. Column 11 needs an even
            // h and never coincides with either.
            sqlite3_bind_int(st.get(), 14, h % 4 == 1);
            for (int c = 15; c <= 20; ++c)
                text(c, u"4.%1"_s.arg((h >> c) % 10));
            // Two thirds of the records keep zeros in all twelve rating counts. The shift runs
            // from 3 to 14, so the columns of one record differ.
            for (int c = 21; c <= 32; ++c)
                sqlite3_bind_int(st.get(), c, h % 3 == 0 ? int((h >> (c - 18)) % 500) : 0);
            if (sqlite3_step(st.get()) != SQLITE_DONE)
                throw std::runtime_error(sqlite3_errmsg(db.get()));
            // A reset keeps the old bindings, which is harmless as each round binds all 32 columns
            // anew.
            sqlite3_reset(st.get());
        }
        st.reset();
        if (sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db.get()));
    }

    QTemporaryDir m_dir;
    std::shared_ptr<TDataManager> m_dm;
    std::unique_ptr<TKeysUnit> m_keys;
};

ListStore &Store()
{
    // Built by the first benchmark that asks, before its timed loop, and then shared. The library
    // may call a benchmark function several times, so a local store would be refilled each time.
    // Benchmarks here must leave the records unchanged.
    static ListStore s;
    return s;
}

void RunPage(benchmark::State &state, const TListQuery &q)
{
    ListStore &s = Store();
    int sum = 0;
    for (auto _ : state) {
        // The call also sets sum, which is reported below as the number of matching records.
        auto page = s.keys().LoadKeyList(s.tid, q, 1, sum);
        benchmark::DoNotOptimize(page);
    }
    state.counters["matching"] = sum;
}

void BM_ListNewestFirstPage(benchmark::State &state)
{
    RunPage(state, TListQuery::NewestFirst());
}

void BM_ListSortBySalesFirstPage(benchmark::State &state)
{
    TListQuery q;
    q.sortField = 4;
    q.sortDesc = true;
    RunPage(state, q);
}

void BM_ListSortByGoodRateFirstPage(benchmark::State &state)
{
    TListQuery q;
    q.sortField = 6;
    q.sortDesc = true;
    RunPage(state, q);
}

void BM_ListFilterTextFirstPage(benchmark::State &state)
{
    TListQuery q = TListQuery::NewestFirst();
    // Titles end in the record number and 号, so this text occurs in 111 of them: 1999, 19990 to
    // 19999 and 199900 to 199999.
    q.text = u"旗舰店1999"_s;
    RunPage(state, q);
}

void BM_ListFilterAllFirstPage(benchmark::State &state)
{
    TListQuery q;
    // The fixture has this word only as "Tom's", in one of the four mainAuction texts, so a match
    // needs a comparison that ignores case.
    q.text = u"tom"_s;
    q.tmallOnly = true;
    q.minSales = 500;
    q.sortField = 4;
    q.sortDesc = true;
    RunPage(state, q);
}

// One chart's query each (Arg: TOverviewChart), then all five as a refresh reads them.
void BM_OverviewQuery(benchmark::State &state)
{
    // Store() has to run before *TestDb() is used, since it is what sets that pointer.
    ListStore &s = Store();
    TKeyOverview o;
    for (auto _ : state)
        LoadOverviewChart(*TestDb(), s.tid, TOverviewChart(state.range(0)), o);
}

void BM_OverviewAll(benchmark::State &state)
{
    ListStore &s = Store();
    TKeyOverview o;
    for (auto _ : state)
        o = LoadKeyOverview(*TestDb(), s.tid);
    state.counters["records"] = double(o.total);
}

// The program's start on this file: the writer's connection opened again, with the checks
// an open makes on a store already brought up to date.
void BM_OpenStore(benchmark::State &state)
{
    // Creates the file and keeps its own connection open, so each round below adds a second
    // manager on the same file. That manager is destroyed at the end of the round, so closing is
    // timed too.
    ListStore &s = Store();
    benchmark::DoNotOptimize(s.tid);
    for (auto _ : state) {
        TDataManager again(u"Data.dll"_s);
        benchmark::DoNotOptimize(again.FileName());
    }
}

} // namespace

BENCHMARK(BM_ListNewestFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListSortBySalesFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListSortByGoodRateFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListFilterTextFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListFilterAllFirstPage)->Unit(benchmark::kMillisecond);
// Both ends of the range are included: five runs, with chart 0 to 4.
BENCHMARK(BM_OverviewQuery)->ArgName("chart")->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverviewAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenStore)->Unit(benchmark::kMillisecond);
