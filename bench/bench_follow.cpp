// Followed shops and alerts on a real database file: the followed view (100 shops followed
// across 100 keywords, 200,000 records, 20 runs a keyword) and the alerts a run of 10,000
// shops raises when it ends. The fixtures are written by SQL on a second connection in one
// transaction; the store then opens the file as a program does.
#include "alertstore.h"
#include "datamanager.h"
#include "followstore.h"
#include "keysunit.h"
#include "runstore.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

class FollowBench
{
public:
    FollowBench()
    {
        qputenv("QARVELO_APP_DIR", QFile::encodeName(m_dir.path()));
        Open(); // the empty file with its tables
        Close();
    }
    ~FollowBench() { Close(); }

    // keywords × perKeyword records; record j of every keyword with j < shared is the same
    // shop in all of them (//shopJ.example.com/), the rest are the keyword's own. Every
    // keyword has runs healthy complete runs that saw all of its records, at places and
    // with sales that move a little from run to run.
    void Market(int keywords, int perKeyword, int runs, int shared)
    {
        sqlite3 *raw = nullptr;
        sqlite3_open(QFile::encodeName(m_dir.path() + u"/Data/Data.dll"_s).constData(), &raw);
        SqliteDb db(raw);
        Exec(db.get(), "BEGIN");
        Exec(db.get(), "CREATE TEMP TABLE n (i INTEGER PRIMARY KEY)");
        Exec(db.get(), u"WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE "
                       "i + 1 < %1) INSERT INTO n SELECT i FROM c"_s
                           .arg(qMax(qMax(keywords, perKeyword), runs))
                           .toUtf8()
                           .constData());
        Exec(db.get(), u"INSERT INTO tbl_keys (ID, KeyName, datacount, SearchPage, bHzc) SELECT "
                       "i + 1, 'kw' || i, %1, 1, 0 FROM n WHERE i < %2"_s.arg(perKeyword)
                           .arg(keywords)
                           .toUtf8()
                           .constData());
        Exec(db.get(),
             u"INSERT INTO tbl_infos (ID, TID, title, nick, provcity, totalsold, procnt, "
             "goodratePercent, shopUrl, isTmall, shopRank, mas, sas, cas) SELECT k.i * %1 + "
             "r.i + 1, k.i + 1, 'shop ' || r.i, 'nick ' || r.i, 'zj', 1000 + r.i, 10, '98.5%', "
             "CASE WHEN r.i < %2 THEN '//shop' || r.i || '.example.com/' ELSE '//k' || k.i || "
             "'s' || r.i || '.example.com/' END, 0, '3钻', '4.8', '4.7', '4.9' FROM n k, n r "
             "WHERE k.i < %3 AND r.i < %1 ORDER BY 1"_s.arg(perKeyword)
                 .arg(shared)
                 .arg(keywords)
                 .toUtf8()
                 .constData());
        Exec(db.get(), u"INSERT INTO tbl_runs (ID, TID, RunNo, Started, Ended, EndKind, Pages, "
                       "Shops, NewShops, Complete, Refresh, Health, Reasons) SELECT k.i * %1 + "
                       "r.i + 1, k.i + 1, r.i + 1, '2026-01-01T00:00:00+08:00', "
                       "'2026-01-01T01:00:00+08:00', 'results', 1, %2, 0, 1, r.i > 0, 'ok', "
                       "'[]' FROM n k, n r WHERE k.i < %3 AND r.i < %1"_s.arg(runs)
                           .arg(perKeyword)
                           .arg(keywords)
                           .toUtf8()
                           .constData());
        Exec(db.get(),
             u"INSERT INTO tbl_observations (RunID, InfoID, position, totalsold, procnt, "
             "goodratePercent, shopRank, mas, sas, cas) SELECT ru.ID, i.ID, (i.ID * 7 + ru.RunNo "
             "* 13) % %1 + 1, i.totalsold + ru.RunNo * (i.ID % 5), 10, '98.5%', '3钻', '4.8', "
             "'4.7', '4.9' FROM tbl_runs ru JOIN tbl_infos i ON i.TID = ru.TID ORDER BY ru.ID, "
             "i.ID"_s.arg(perKeyword)
                 .toUtf8()
                 .constData());
        Exec(db.get(), "COMMIT");
    }

    void Open()
    {
        m_dm = std::make_shared<TDataManager>(u"Data.dll"_s);
        m_keys = std::make_unique<TKeysUnit>(m_dm);
    }
    void Close()
    {
        m_keys.reset();
        m_dm.reset();
    }
    TDataManager &dm() { return *m_dm; }

private:
    static void Exec(sqlite3 *db, const char *sql)
    {
        char *error = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string why = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(why);
        }
    }

    QTemporaryDir m_dir;
    std::shared_ptr<TDataManager> m_dm;
    std::unique_ptr<TKeysUnit> m_keys;
};

// The 关注 view's read: 100 followed shops, each seen by all 100 keywords.
void BM_FollowedView(benchmark::State &state)
{
    FollowBench b;
    b.Market(100, 2000, 20, 100);
    b.Open();
    for (int s = 0; s < 100; ++s)
        TFollowStore::FollowRecord(b.dm(), 1 + s % 100, u"shop %1"_s.arg(s));
    size_t placements = 0;
    for (auto _ : state) {
        placements = 0;
        for (const TFollowedShop &f : TFollowStore::Followed(b.dm()))
            placements += size_t(f.keywords.size());
    }
    if (placements != 100 * 100)
        state.SkipWithError("unexpected placements");
    state.counters["records"] = 200000;
    state.counters["placements"] = double(placements);
}

// The alerts after a run of 10,000 shops: the top 20 entries and 100 followed shops'
// rules against the previous run.
void BM_AlertsAfterRun(benchmark::State &state)
{
    FollowBench b;
    b.Market(1, 10000, 2, 100);
    b.Open();
    for (int s = 0; s < 100; ++s)
        TFollowStore::FollowRecord(b.dm(), 1, u"shop %1"_s.arg(s * 97));
    const qint64 runId = 2; // the keyword's second run
    size_t raised = 0;
    for (auto _ : state) {
        raised = size_t(TAlertStore::RunEnded(b.dm(), runId, QDateTime::currentDateTime()).size());
        state.PauseTiming();
        b.dm().Exec(u"delete from tbl_alerts"_s);
        state.ResumeTiming();
    }
    if (raised == 0)
        state.SkipWithError("no alerts");
    state.counters["shops"] = 10000;
    state.counters["alerts"] = double(raised);
}

} // namespace

BENCHMARK(BM_FollowedView)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AlertsAfterRun)->Unit(benchmark::kMillisecond)->Iterations(10);
