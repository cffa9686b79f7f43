// The store's costs on a real database file: storing a record with few and with many stored
// records of its keyword, reading the first and the last list page, loading the keywords.
#include "codepage.h"
#include "datamanager.h"
#include "keysunit.h"
#include "datamanager.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

// The database the benchmark opened, as its helpers reach it.
static std::shared_ptr<TDataManager> &TestDb()
{
    static std::shared_ptr<TDataManager> db;
    return db;
}

using namespace Qt::StringLiterals;

namespace {

constexpr qint32 kTid = 1;

// A fresh program folder with the store open on it, as the main window holds it.
class BenchStore
{
public:
    BenchStore()
    {
        qputenv("QARVELO_APP_DIR", QFile::encodeName(m_dir.path()));
        m_dm = std::make_shared<TDataManager>(u"Data.dll"_s);
        TestDb() = m_dm;
        m_keys = std::make_unique<TKeysUnit>(TestDb());
    }
    ~BenchStore()
    {
        m_keys.reset();
        TestDb().reset();
        m_dm.reset();
    }
    TKeysUnit &keys() { return *m_keys; }
    TDataManager &data() { return *m_dm; }

    // Writes records (or keywords) fast: one transaction on a connection of its own.
    void Prefill(const char *sql, int n, bool withTitle)
    {
        sqlite3 *raw = nullptr;
        sqlite3_open(m_dm->FileName().toUtf8().constData(), &raw);
        SqliteDb db(raw);
        sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *rawStmt = nullptr;
        if (sqlite3_prepare_v2(db.get(), sql, -1, &rawStmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db.get()));
        SqliteStmt st(rawStmt);
        for (int i = 0; i < n; ++i) {
            const QByteArray text =
                CodePage::ToDb(withTitle ? u"预置店铺 %1 旗舰店"_s.arg(i) : u"关键词 %1"_s.arg(i));
            sqlite3_bind_text(st.get(), 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            sqlite3_step(st.get());
            sqlite3_reset(st.get());
        }
        st.reset();
        if (sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db.get()));
    }
    void PrefillRecords(int n)
    {
        Prefill("insert into tbl_infos (TID, title, nick, provcity, totalsold, isTmall, mas) "
                "values (1, ?, 'nick', '浙江 杭州', 1000, 0, '4.8')",
                n, true);
    }

private:
    QTemporaryDir m_dir;
    std::shared_ptr<TDataManager> m_dm;
    std::unique_ptr<TKeysUnit> m_keys;
};

TTbInfo Record(const QString &title)
{
    TTbInfo r;
    r.TID = kTid;
    r.title = title;
    r.nick = u"nick"_s;
    r.provcity = u"浙江 杭州"_s;
    r.totalsold = 1000;
    r.shopUrl = u"//shop.example/"_s;
    r.mas = u"4.8"_s;
    return r;
}

// Stores a new record each round into a keyword holding state.range(0) records.
void TimeAddKeyItem(benchmark::State &state, BenchStore &s)
{
    s.keys().AddKey(u"bench"_s, false);
    s.PrefillRecords(int(state.range(0)));
    int i = 0;
    for (auto _ : state) {
        TTbInfo r = Record(u"新店铺 %1"_s.arg(i++));
        s.keys().AddKeyItem(r);
        if (!r.badd)
            state.SkipWithError("record not stored");
    }
    state.counters["stored"] = double(state.range(0));
}

// A new record each time: one look-up by (TID, title), then the insert and the counter
// update in one commit.
void BM_AddKeyItem(benchmark::State &state)
{
    BenchStore s;
    TimeAddKeyItem(state, s);
}

// The same with write-ahead logging, the journal the store does not use (a second and third
// file beside the database, and no reading of a read-only folder without them): its figure
// is what that choice gives up.
void BM_AddKeyItemWal(benchmark::State &state)
{
    BenchStore s;
    s.data().Exec(u"pragma journal_mode=wal"_s);
    s.data().Exec(u"pragma synchronous=full"_s); // as durable as the rollback journal
    TimeAddKeyItem(state, s);
}

// A record already stored: the look-up alone, with no write to wait for.
void BM_AddKeyItemDuplicate(benchmark::State &state)
{
    BenchStore s;
    s.keys().AddKey(u"bench"_s, false);
    const int n = int(state.range(0));
    s.PrefillRecords(n);
    int i = 0;
    for (auto _ : state) {
        TTbInfo r = Record(u"预置店铺 %1 旗舰店"_s.arg((i++ * 7919) % n));
        s.keys().AddKeyItem(r);
        if (r.badd)
            state.SkipWithError("duplicate stored");
    }
    state.counters["stored"] = double(n);
}

void BM_LoadKeyList(benchmark::State &state)
{
    static BenchStore *s = [] {
        auto *p = new BenchStore; // kept for every page size; freed at exit by the OS
        p->keys().AddKey(u"bench"_s, false);
        p->PrefillRecords(200000);
        return p;
    }();
    const int page = int(state.range(0));
    int sum = 0;
    for (auto _ : state) {
        TTbInfoList list = s->keys().LoadKeyList(kTid, TListQuery::NewestFirst(), page, sum);
        benchmark::DoNotOptimize(list.data());
        if (list.empty())
            state.SkipWithError("empty page");
    }
    state.counters["records"] = sum;
    state.counters["page"] = page;
}

void BM_LoadKeys(benchmark::State &state)
{
    BenchStore s;
    s.Prefill("insert into tbl_keys (KeyName, datacount, SearchPage, bHzc) values (?, 0, 1, 0)",
              int(state.range(0)), false);
    for (auto _ : state) {
        s.keys().LoadKeys();
        if (s.keys().SLKeys.size() != state.range(0))
            state.SkipWithError("keywords missing");
    }
    state.counters["keywords"] = double(state.range(0));
}

} // namespace

BENCHMARK(BM_AddKeyItem)
    ->Arg(1000)
    ->Arg(200000)
    ->Iterations(200)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddKeyItemWal)
    ->Arg(1000)
    ->Arg(200000)
    ->Iterations(200)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddKeyItemDuplicate)
    ->Arg(1000)
    ->Arg(200000)
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadKeyList)->Arg(1)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadKeys)->Arg(1000)->Unit(benchmark::kMicrosecond);
