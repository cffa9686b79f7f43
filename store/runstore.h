#pragma once
// Runs and observations: every collection of a keyword is a run, and every shop a run sees
// is one observation of the keyword's stored record (its place and figures in that run).
// They live in tables of their own, so that tbl_keys and tbl_infos keep their columns and
// a database with runs still opens in a build that knows none.
//
// Every function works on objDataManager under StoreLock. Reads and writes throw
// TSQLiteError with SQLite's message; a write that throws has changed nothing.
#include "listquery.h"
#include "shoprecord.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class TKeysUnit;

// How a run ended, as runs are listed: "results", "stopped", "wall", "error".
enum class TRunEnd
{
    Results, // reached the end of the results: the run is complete
    Stopped, // stopped by the user or a signal
    Wall,    // stopped at the site's verification or login wall
    Error,   // an error, a page not loaded, a failed write
};
QString RunEndName(TRunEnd end);

class TRunInfo
{
public:
    qint64 ID = 0;              // row of tbl_runs
    qint32 TID = 0;             // the keyword
    qint32 RunNo = 0;           // 1 = the keyword's first collection
    QDateTime Started;          // invalid: not known (records stored before runs were kept)
    QDateTime Ended;            // invalid: still running, never ended, or not known
    std::optional<TRunEnd> End; // none while it runs (or when its program was killed)
    qint32 Pages = 0;
    qint32 Shops = 0;      // shops seen (one observation each)
    qint32 NewShops = 0;   // records this run stored as new to the keyword
    bool Complete = false; // reached the end of the results
    bool Refresh = false;  // read from page 1 up to the first page that brought nothing unseen
    bool Adopted = false;  // made from records stored before runs were kept
};

// What a run saw of a shop, as the changes compare it.
struct TObsValues
{
    qint32 position = 0; // 1 = the first shop of page 1; the first place in that run
    qint32 totalsold = 0;
    qint32 procnt = 0;
    QString goodratePercent;
    QString shopRank;
    QString mas, sas, cas; // the three scores
    bool operator==(const TObsValues &) const = default;
};

// One shop in the changes between two runs.
struct TShopChange
{
    enum Field : unsigned
    {
        Position = 1,
        Totalsold = 2,
        Procnt = 4,
        Goodrate = 8,
        Rank = 16,
        Mas = 32,
        Sas = 64,
        Cas = 128,
    };
    QString title;
    qint64 infoId = 0;
    std::optional<TObsValues> before; // none: new in the later run
    std::optional<TObsValues> after;  // none: gone in the later run
    unsigned changed = 0;             // Field bits that differ (both present)
};

struct TRunChanges
{
    qint32 from = 0, to = 0;          // run numbers
    std::vector<TShopChange> added;   // by place in the later run
    std::vector<TShopChange> gone;    // by place in the earlier run
    std::vector<TShopChange> changed; // by place in the later run
};

// The list's two change columns for one record: the run they show against the one they
// compare with (TListRuns cur and base).
struct TListChange
{
    bool isNew = false;    // seen in the run shown, not in the one compared with
    qint32 soldDelta = 0;  // sales now minus before
    qint32 placeDelta = 0; // places climbed (before minus now): positive is up
    // Gone: no current run saw the shop. The first complete run that missed it, and the
    // last run that saw it.
    qint32 goneSince = 0;
    qint32 lastSeen = 0;
    bool Gone() const { return goneSince != 0; }
};

// Where a keyword stands, as its panel says after a start.
struct TKeyStanding
{
    enum State
    {
        NotStarted, // no run
        Done,       // the last run is complete
        Unfinished, // the last run did not reach the end: it goes on from page Page
    };
    State state = NotStarted;
    QDateTime when; // Done: when the last run ended (invalid: not known)
    qint32 page = 1;
};

// One run in the keyword's series: shops seen, new and gone.
struct TRunPoint
{
    qint32 RunNo = 0;
    qint32 Shops = 0;
    qint32 NewShops = 0;
    std::optional<qint32> Gone; // against the previous complete run, for a complete run
};

// One shop across the runs that saw it.
struct THistoryPoint
{
    qint32 RunNo = 0;
    QDateTime Started;
    qint32 position = 0;
    qint32 totalsold = 0;
};

namespace TRunStore {

// Creates what is missing of the two tables, gives records stored before runs were kept a
// run 1, and drops runs left behind by a build without runs (a keyword deleted or cleared
// there). Done once when the store opens; a file that cannot be written is left as it is.
void Prepare();

// Opens the run of a collection that starts now. A refresh, or a keyword without runs,
// begins a new run; otherwise the keyword's last run goes on (a stopped or paused run
// that is started again stays the same run). A refresh of a keyword never collected is
// a plain first run.
TRunInfo BeginRun(qint32 tid, bool refresh);
// The page the keyword's collection resumes from, as the database holds it now.
qint32 ResumePage(qint32 tid);
// Writes how the run ended; a run that reached the end of the results stays complete.
void EndRun(qint64 runId, TRunEnd end);
// Counts one page read.
void PageRead(qint64 runId);

// Stores a collected shop in one transaction: a new record (tb.badd set), or in a refresh
// the stored record takes the shop's latest values (its review counts are kept); then the
// run's observation of it unless the run saw it before (tb.bfirst set when it did not).
// Without a run (runId 0) only the record is stored, as before runs were kept. reviews:
// the run reads the review counts of new shops other than Tmall ones (the observation keeps
// them).
void StoreShop(TKeysUnit &keys, TTbInfo &tb, qint64 runId, bool refresh, bool reviews);

// The keyword's runs, oldest first.
QList<TRunInfo> Runs(qint32 tid);
std::optional<TRunInfo> Run(qint32 tid, qint32 runNo);
// Run numbers of the complete runs, oldest first.
QList<qint32> CompleteRuns(qint32 tid);

// A run left out of the default comparison, and why.
struct TSkippedRun
{
    qint32 RunNo = 0;
    QStringList Reasons;
};

// The two runs a comparison shows unless a person picks others: the keyword's last two
// complete runs that can be trusted (from 0 or to 0: there are not two), and the newer runs
// left out of it.
struct TComparison
{
    qint32 from = 0, to = 0;
    QList<TSkippedRun> skipped;
};
TComparison DefaultComparison(qint32 tid);

// The changes from run fromRun to run toRun (run numbers of the keyword).
TRunChanges Changes(qint32 tid, qint32 fromRun, qint32 toRun);
// How many of the earlier run's shops the later one did not see.
qint32 GoneCount(qint32 tid, qint32 fromRun, qint32 toRun);

// What the list keeps and compares: the current runs are the default comparison's newer
// run (else the last complete run) and every later run; the change columns show the last
// run against that run while the last run has not completed, else the default comparison.
TListRuns ListRuns(qint32 tid);
// The list's change columns for the shown records (by title), as ListRuns gives them.
// Records that the run shown did not see are left out unless they are gone.
QHash<QString, TListChange> ListChanges(qint32 tid, const QStringList &titles);
// Shops seen by the current runs (ListRuns); -1 while the keyword has no complete run.
qint64 CurrentShops(qint32 tid);
// Where the keyword stands: not started, complete, or which page it goes on from.
TKeyStanding Standing(qint32 tid);

// Shops seen, new and gone per run, oldest first.
QList<TRunPoint> Series(qint32 tid);
// One shop's place and sales in every run that saw it, oldest first.
QList<THistoryPoint> History(qint32 tid, const QString &title);
// The runs after the shop's first sighting that did not see it, oldest first.
QList<qint32> MissedRuns(qint32 tid, const QString &title);

// Removes the keyword's runs and observations (clear and delete).
void DeleteRuns(qint32 tid);

// A time as runs are written: ISO 8601 with the local offset ("2026-12-15T12:00:00+08:00").
QString TimeText(const QDateTime &t);

} // namespace TRunStore
