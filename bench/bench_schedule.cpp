// The scheduler's check on a real database file: 1,000 scheduled keywords, each with runs,
// read and judged due as the window does once a minute and collect --due does at its start.
#include "datamanager.h"
#include "schedulerule.h"
#include "schedulestore.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kKeys = 1000;

// As runs store their start: local time with its offset.
QString Stored(const QDateTime &t) { return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate); }

class ScheduleBench
{
public:
    ScheduleBench()
    {
        qputenv("QARVELO_APP_DIR", QFile::encodeName(m_dir.path()));
        m_dm = std::make_unique<TDataManager>(u"Data.dll"_s);
        m_dm->Exec(u"CREATE TABLE IF NOT EXISTS tbl_runs (ID INTEGER PRIMARY KEY, TID INTEGER "
                   "NOT NULL, RunNo INTEGER NOT NULL, Started TEXT)"_s);
        m_dm->Exec(u"CREATE UNIQUE INDEX IF NOT EXISTS idx_runs_tid_run ON tbl_runs (TID, "
                   "RunNo)"_s);
        const QDateTime set = QDateTime::currentDateTime().addDays(-30);
        const QStringList rules = {u"daily 09:00"_s, u"weekly mon 07:30"_s, u"every 6h"_s};
        m_dm->Transaction([&] {
            for (int i = 0; i < kKeys; ++i) {
                m_dm->Exec(u"insert into tbl_keys (KeyName) values (?)"_s,
                           {u"关键词 %1"_s.arg(i)});
                const qint64 tid = m_dm->LastInsertId();
                // Twenty runs each, the last a day ago.
                for (int r = 1; r <= 20; ++r)
                    m_dm->Exec(u"insert into tbl_runs (TID, RunNo, Started) values (?, ?, ?)"_s,
                               {tid, r, Stored(set.addDays(r))});
                TScheduleStore::Set(*m_dm, qint32(tid), *Schedule::ParseRule(rules[i % 3]), set);
            }
        });
    }
    TDataManager &dm() { return *m_dm; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<TDataManager> m_dm;
};

ScheduleBench &Fixture()
{
    static ScheduleBench b;
    return b;
}

// The whole check: read every schedule with its last run's start, then the rule for each.
void BM_DueCheck1000(benchmark::State &state)
{
    ScheduleBench &b = Fixture();
    const QTimeZone zone = QTimeZone::systemTimeZone();
    int due = 0;
    for (auto _ : state) {
        const QDateTime now = Schedule::Clock();
        due = 0;
        for (const TScheduledKey &k : TScheduleStore::All(b.dm()))
            due += Schedule::IsDue(k.Rule, k.SetAt, k.LastStart, now, zone) ? 1 : 0;
        benchmark::DoNotOptimize(due);
    }
    state.counters["due"] = due;
}
BENCHMARK(BM_DueCheck1000)->Unit(benchmark::kMillisecond);

// The rule alone, for the 1,000 keywords already read.
void BM_DueRule1000(benchmark::State &state)
{
    ScheduleBench &b = Fixture();
    const QList<TScheduledKey> keys = TScheduleStore::All(b.dm());
    const QTimeZone zone(QByteArrayLiteral("Europe/Berlin"));
    for (auto _ : state) {
        const QDateTime now = Schedule::Clock();
        int due = 0;
        for (const TScheduledKey &k : keys)
            due += Schedule::IsDue(k.Rule, k.SetAt, k.LastStart, now, zone) ? 1 : 0;
        benchmark::DoNotOptimize(due);
    }
}
BENCHMARK(BM_DueRule1000)->Unit(benchmark::kMillisecond);

} // namespace
