// Runs and observations on a real database file: the changes between two runs of 10,000
// shops, the verdict on a run of 10,000 shops, the result list's first page with its two
// change columns at 200,000 records and 20 runs (also with gone shops left out, and sorted
// by a change column), what one page's observations add to storing it, and how much a run
// grows the file; the soundness check and a backup at 200,000 records and 20 runs.
#include "backups.h"
#include "codepage.h"
#include "datamanager.h"
#include "keysunit.h"
#include "listquery.h"
#include "runstore.h"
#include "schema.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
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

// A program folder with the store open on it, and a second connection that writes
// fixtures fast (one transaction, prepared statements).
class RunBench
{
public:
    RunBench()
    {
        qputenv("QARVELO_APP_DIR", QFile::encodeName(m_dir.path()));
        Open();
        m_keys->AddKey(u"连衣裙"_s, false);
        tid = m_keys->GetKey(u"连衣裙"_s)->ID;
    }
    ~RunBench() { Close(); }

    // The store opens the file again, as the program does at its next start.
    void Reopen()
    {
        Close();
        Open();
    }
    TKeysUnit &keys() { return *m_keys; }
    qint64 FileSize() const { return QFileInfo(m_dm->FileName()).size(); }

    // n records of the keyword, titles "店铺 0".., stored in that order.
    void Records(int n)
    {
        Fixture([&](sqlite3 *db) {
            SqliteStmt st = Prepare(db, "insert into tbl_infos (TID, title, nick, provcity, "
                                        "totalsold, procnt, goodratePercent, isTmall, shopRank, "
                                        "mas, sas, cas) values (?, ?, 'nick', '浙江 杭州', ?, "
                                        "?, '98.5%', 0, '3钻', '4.8', '4.7', '4.9')");
            for (int i = 0; i < n; ++i) {
                const QByteArray title = CodePage::ToDb(Title(i));
                sqlite3_bind_int(st.get(), 1, tid);
                sqlite3_bind_text(st.get(), 2, title.constData(), int(title.size()),
                                  SQLITE_TRANSIENT);
                sqlite3_bind_int(st.get(), 3, 1000 + i % 5000);
                sqlite3_bind_int(st.get(), 4, i % 900);
                Step(db, st.get());
            }
            Exec(db, "update tbl_keys set datacount = (select count(*) from tbl_infos)");
        });
    }

    // A complete run that saw the records first..last-1 (record IDs first+1..last), each at
    // a place and with sales that differ a little from run to run.
    void Run(int runNo, int first, int last)
    {
        Fixture([&](sqlite3 *db) {
            SqliteStmt r = Prepare(db, "insert into tbl_runs (TID, RunNo, Started, Ended, "
                                       "EndKind, Pages, Shops, NewShops, Complete, Refresh) "
                                       "values (?, ?, '2026-01-01T00:00:00+08:00', "
                                       "'2026-01-01T01:00:00+08:00', 'results', ?, ?, 0, 1, ?)");
            sqlite3_bind_int(r.get(), 1, tid);
            sqlite3_bind_int(r.get(), 2, runNo);
            sqlite3_bind_int(r.get(), 3, (last - first) / 20 + 1);
            sqlite3_bind_int(r.get(), 4, last - first);
            sqlite3_bind_int(r.get(), 5, runNo > 1);
            Step(db, r.get());
            const sqlite3_int64 runId = sqlite3_last_insert_rowid(db);
            SqliteStmt o = Prepare(db, "insert into tbl_observations (RunID, InfoID, position, "
                                       "totalsold, procnt, goodratePercent, shopRank, mas, sas, "
                                       "cas) values (?, ?, ?, ?, ?, '98.5%', '3钻', '4.8', "
                                       "'4.7', '4.9')");
            for (int i = first; i < last; ++i) {
                // A third of the shops sell more each run; neighbours trade places.
                const int place = (i - first) + 1 + ((i + runNo) % 2 == 0 ? 1 : -1);
                sqlite3_bind_int64(o.get(), 1, runId);
                sqlite3_bind_int64(o.get(), 2, i + 1);
                sqlite3_bind_int(o.get(), 3, qMax(1, place));
                sqlite3_bind_int(o.get(), 4, 1000 + i % 5000 + (i % 3 == 0 ? runNo * 7 : 0));
                sqlite3_bind_int(o.get(), 5, i % 900);
                Step(db, o.get());
            }
        });
    }

    static QString Title(int i) { return u"店铺 %1"_s.arg(i); }

    qint32 tid = 0;

private:
    void Open()
    {
        m_dm = std::make_shared<TDataManager>(u"Data.dll"_s);
        TestDb() = m_dm;
        m_keys = std::make_unique<TKeysUnit>(TestDb());
    }
    void Close()
    {
        m_keys.reset();
        TestDb().reset();
        m_dm.reset();
    }
    template <class F> void Fixture(F write)
    {
        sqlite3 *raw = nullptr;
        sqlite3_open(m_dm->FileName().toUtf8().constData(), &raw);
        SqliteDb db(raw);
        Exec(db.get(), "BEGIN");
        write(db.get());
        Exec(db.get(), "COMMIT");
    }
    static SqliteStmt Prepare(sqlite3 *db, const char *sql)
    {
        sqlite3_stmt *raw = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
        return SqliteStmt(raw);
    }
    static void Step(sqlite3 *db, sqlite3_stmt *st)
    {
        if (sqlite3_step(st) != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(db));
        sqlite3_reset(st);
    }
    static void Exec(sqlite3 *db, const char *sql)
    {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }

    QTemporaryDir m_dir;
    std::shared_ptr<TDataManager> m_dm;
    std::unique_ptr<TKeysUnit> m_keys;
};

void Exec(const QString &sql)
{
    const auto held = TestDb()->Hold();
    TestDb()->Exec(sql);
}

// Two runs of 10,000 shops each: 1,000 left, 1,000 came, the rest moved or sold more.
void BM_ChangesBetweenTwoRuns(benchmark::State &state)
{
    RunBench b;
    const int n = int(state.range(0));
    b.Records(n + n / 10);
    b.Run(1, 0, n);
    b.Run(2, n / 10, n + n / 10);
    b.Reopen();
    size_t added = 0, gone = 0, changed = 0;
    for (auto _ : state) {
        const TRunChanges c = TRunStore::Changes(*TestDb(), b.tid, 1, 2);
        added = c.added.size();
        gone = c.gone.size();
        changed = c.changed.size();
    }
    if (added != size_t(n / 10) || gone != size_t(n / 10))
        state.SkipWithError("unexpected changes");
    state.counters["shops"] = n;
    state.counters["new"] = double(added);
    state.counters["gone"] = double(gone);
    state.counters["changed"] = double(changed);
}

// The verdict on a run of 10,000 shops as its end writes it: its fields' fill against the
// previous healthy complete run's (two passes over 10,000 observations) and its counts.
void BM_JudgeRun(benchmark::State &state)
{
    RunBench b;
    const int n = int(state.range(0));
    b.Records(n + n / 10);
    b.Run(1, 0, n);
    b.Run(2, n / 10, n + n / 10);
    b.Reopen(); // the two runs are judged once here, as runs of an older file
    bool ok = false;
    for (auto _ : state)
        ok = TRunStore::Judge(*TestDb(), b.tid, 2).first == TRunHealth::Ok;
    if (!ok)
        state.SkipWithError("the run was judged suspect");
    state.counters["shops"] = n;
}

// The list's first page as the window shows it, newest first, with the change columns of
// its 50 records (arg 1: the last run against the one before) or without them (arg 0, as
// before runs were kept): the difference is what the two columns cost.
// 200,000 records, each seen by 20 complete runs.
RunBench *FullMarket()
{
    static RunBench *b = [] {
        auto *p = new RunBench; // built once; freed at exit by the OS
        p->Records(200000);
        for (int r = 1; r <= 20; ++r)
            p->Run(r, 0, 200000);
        p->Reopen();
        return p;
    }();
    return b;
}

void BM_ListPageWithChangeColumns(benchmark::State &state)
{
    const bool withChanges = state.range(0) != 0;
    RunBench *b = FullMarket();
    int sum = 0;
    qsizetype columns = 0;
    for (auto _ : state) {
        const TTbInfoList list = b->keys().LoadKeyList(b->tid, TListQuery::NewestFirst(), 1, sum);
        if (!withChanges) {
            columns = 50;
            continue;
        }
        QStringList titles;
        for (const auto &r : list)
            titles << r->title;
        columns = TRunStore::ListChanges(*TestDb(), b->tid, titles).size();
    }
    if (columns != 50)
        state.SkipWithError("change columns missing");
    state.counters["records"] = sum;
    state.counters["runs"] = 20;
}

// 200,000 records and 20 complete runs in which the market moves: each run loses the 2,000
// oldest shops of the one before and finds 2,000 new ones, so the last run saw 162,000 shops
// and 38,000 are gone.
RunBench *DriftingMarket()
{
    static RunBench *b = [] {
        auto *p = new RunBench; // built once; freed at exit by the OS
        const int n = 200000, step = 2000, runs = 20;
        p->Records(n);
        for (int r = 1; r <= runs; ++r)
            p->Run(r, (r - 1) * step, n - (runs - r) * step);
        p->Reopen();
        return p;
    }();
    return b;
}

// What the window reads for the list's first page: the page (arg 1: 只看本次, gone shops
// left out; arg 0: 含已消失), its change columns and gone marks, and the keyword's count.
void BM_ListFirstPageWithGoneShops(benchmark::State &state)
{
    RunBench *b = DriftingMarket();
    TListQuery q = TListQuery::NewestFirst();
    q.currentOnly = state.range(0) != 0;
    int sum = 0, total = 0;
    qsizetype columns = 0;
    for (auto _ : state) {
        const TTbInfoList list = b->keys().LoadKeyList(b->tid, q, 1, sum);
        QStringList titles;
        for (const auto &r : list)
            titles << r->title;
        columns = TRunStore::ListChanges(*TestDb(), b->tid, titles).size();
        total = b->keys().RecordCount(b->tid);
    }
    if (columns != 50 || sum != (q.currentOnly ? 162000 : 200000) || total != 200000)
        state.SkipWithError("unexpected page");
    state.counters["records"] = total;
    state.counters["shown"] = sum;
    state.counters["runs"] = 20;
}

// The list sorted by 销量变化 (arg 0) or 排名变化 (arg 1), biggest rise first, across all
// records of the last run: the first page and its change columns.
void BM_ListSortedByChange(benchmark::State &state)
{
    RunBench *b = DriftingMarket();
    TListQuery q = TListQuery::NewestFirst();
    q.currentOnly = true;
    q.changeSort = state.range(0) == 0 ? TListQuery::SalesChange : TListQuery::PlaceChange;
    int sum = 0;
    qsizetype columns = 0;
    for (auto _ : state) {
        const TTbInfoList list = b->keys().LoadKeyList(b->tid, q, 1, sum);
        QStringList titles;
        for (const auto &r : list)
            titles << r->title;
        columns = TRunStore::ListChanges(*TestDb(), b->tid, titles).size();
    }
    if (columns != 50 || sum != 162000)
        state.SkipWithError("unexpected page");
    state.counters["shown"] = sum;
}

// One page of 20 new shops stored in one transaction, with their observations (arg 1) and
// without (arg 0, as before runs were kept): the difference is what observing costs.
void BM_StorePage(benchmark::State &state)
{
    RunBench b;
    b.Records(1000);
    b.Reopen();
    const bool observe = state.range(0) != 0;
    const TRunInfo run = TRunStore::BeginRun(*TestDb(), b.tid, false);
    int next = 0;
    for (auto _ : state) {
        Exec(u"begin"_s);
        for (int i = 0; i < 20; ++i) {
            TTbInfo tb;
            tb.TID = b.tid;
            tb.title = u"新店铺 %1"_s.arg(next++);
            tb.totalsold = 1234;
            tb.position = i + 1;
            tb.mas = u"4.8"_s;
            if (observe)
                TRunStore::StoreShop(b.keys(), tb, run.ID, false, false);
            else
                b.keys().AddKeyItem(tb);
            if (!tb.badd)
                state.SkipWithError("record not stored");
        }
        Exec(u"commit"_s);
    }
    state.counters["observations"] = observe ? 20 : 0;
}

// How much a run grows the file, per 1,000 shops: a first collection of 10,000 shops
// (records and observations) and a refresh that sees them all again (observations, the
// records updated in place).
void BM_GrowthPerRun(benchmark::State &state)
{
    const int n = 10000;
    double first = 0, refresh = 0;
    for (auto _ : state) {
        RunBench b;
        const auto collect = [&](bool asRefresh) {
            const TRunInfo run = TRunStore::BeginRun(*TestDb(), b.tid, asRefresh);
            Exec(u"begin"_s); // the growth, not 10,000 commits, is measured here
            for (int i = 0; i < n; ++i) {
                TTbInfo tb;
                tb.TID = b.tid;
                tb.title = RunBench::Title(i);
                tb.nick = u"卖家_%1"_s.arg(i);
                tb.provcity = u"浙江 杭州"_s;
                tb.totalsold = 1000 + i % 5000 + (asRefresh ? i % 7 : 0);
                tb.procnt = i % 900;
                tb.goodratePercent = u"98.5%"_s;
                tb.shopRank = u"3钻"_s;
                tb.mas = u"4.8"_s;
                tb.sas = u"4.7"_s;
                tb.cas = u"4.9"_s;
                tb.position = i + 1;
                TRunStore::StoreShop(b.keys(), tb, run.ID, asRefresh, false);
            }
            Exec(u"commit"_s);
            TRunStore::EndRun(*TestDb(), run.ID, TRunEnd::Results);
        };
        const qint64 empty = b.FileSize();
        collect(false);
        const qint64 one = b.FileSize();
        collect(true);
        const qint64 two = b.FileSize();
        first = double(one - empty) / 1024 / (n / 1000.0);
        refresh = double(two - one) / 1024 / (n / 1000.0);
    }
    state.counters["first_run_kb_per_1000_shops"] = first;
    state.counters["refresh_run_kb_per_1000_shops"] = refresh;
}

// The soundness check at 200,000 records and 20 runs: what every writer's open reads (arg 0:
// every table but the observations) and what a run's start, clear and judging add (arg 1:
// the observations too).
void BM_SoundnessCheck(benchmark::State &state)
{
    FullMarket();
    const bool observations = state.range(0) != 0;
    for (auto _ : state)
        Schema::CheckSound(*TestDb(), observations);
    state.counters["file_mb"] = double(FullMarket()->FileSize()) / 1e6;
}

// A backup of that store (the online copy, its check, its name), as a run's end makes it.
void BM_Backup(benchmark::State &state)
{
    FullMarket();
    for (auto _ : state) {
        const QString made = Backups::Make(*TestDb());
        state.PauseTiming();
        QFile::remove(made);
        state.ResumeTiming();
    }
    state.counters["file_mb"] = double(FullMarket()->FileSize()) / 1e6;
}

} // namespace

BENCHMARK(BM_SoundnessCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Backup)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChangesBetweenTwoRuns)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JudgeRun)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListPageWithChangeColumns)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListFirstPageWithGoneShops)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListSortedByChange)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StorePage)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(30)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowthPerRun)->Iterations(1)->Unit(benchmark::kMillisecond);
