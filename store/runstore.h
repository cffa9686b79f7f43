#pragma once
// Runs and observations: every collection of a keyword is a run, and every shop a run sees
// is one observation of the keyword's stored record (its place and figures in that run).
// They live in tables of their own, so that tbl_keys and tbl_infos keep their columns and
// a database with runs still opens in a build that knows none.
//
// Every function works on the database it is given (its tables: schema.h), holding the
// connection for its statements. Reads and writes throw TSQLiteError with SQLite's message;
// a write that throws has changed nothing.
#include "listquery.h"
#include "shoprecord.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class TDataManager;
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

// Whether a run can be trusted as a picture of the market (judged when it ends).
enum class TRunHealth
{
    Ok,
    Suspect,
};
QString RunHealthName(TRunHealth health); // "ok", "suspect"

// Why a run is suspect. Code: "ended_early", "few_shops", "field_empty", "reviews_unread";
// Field: the observation's column a "field_empty" names, else empty.
struct TRunReason
{
    QString Code;
    QString Field;
    QString Text; // for a person, in English
    bool operator==(const TRunReason &) const = default;
};
// Reasons as JSON objects {code, field, text}: stored with a run, and what runs --json prints.
QJsonArray RunReasonsJson(const QList<TRunReason> &reasons);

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
    bool Opened = false;   // BeginRun began it now (not stored)
    std::optional<TRunHealth> Health; // none while it runs (or when it was cut off)
    QList<TRunReason> Reasons;        // what made it suspect (kept when marked ok)
    bool MarkedOk = false;            // a person marked it healthy
    qint32 RatesAsked = 0;            // shops whose review counts the run asked for
    qint32 RatesUnread = 0;           // of them, those whose counts were not read
};

// What a run saw of a shop, as the changes compare it.
struct TObsValues
{
    qint32 position = 0; // 1 = the first shop of page 1; the first place in that run
    qint32 totalsold = 0;
    qint32 procnt = 0;
    QString goodratePercent;
    QString shopRank;
    QString mas, sas, cas; // the three shop scores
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
    // Against the previous healthy complete run, for a healthy complete run.
    std::optional<qint32> Gone;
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

// Opens the run of a collection that starts now. A refresh, a keyword without runs, or one
// whose last run is complete (a complete run is closed) begins a new run, and the keyword's
// resume page goes back to 1 in the same transaction; otherwise the keyword's last run goes
// on (a stopped or paused run that is started again stays the same run, its verdict
// cleared until it ends again). A new run after a complete one is a refresh (Refresh set),
// whether asked for or not; a keyword's first run is a plain one.
TRunInfo BeginRun(TDataManager &db, qint32 tid, bool refresh);
// The page the keyword's collection resumes from, as the database holds it now.
qint32 ResumePage(TDataManager &db, qint32 tid);
// Writes how the run ended and its verdict; a run that reached the end of the results stays
// complete.
void EndRun(TDataManager &db, qint64 runId, TRunEnd end);
// The run's resume page moves on to page (the first page not wholly stored) and the run
// counts one page read, in one transaction. runId 0: only the resume page.
void PageStored(TDataManager &db, qint32 tid, qint64 runId, qint32 page);

// The verdict on a run as it stands, by the rules README's "Run health" describes: ended
// early; fewer than 60 % of the shops of the keyword's previous healthy complete run; a
// field that run filled for at least 80 % of its shops filled for under 20 % here; review
// counts unread for more than 10 % of the shops they were asked for. Does not store it.
std::pair<TRunHealth, QList<TRunReason>> Judge(TDataManager &db, qint32 tid, qint32 runNo);
// A person's word: the run counts as healthy (and is the reference for later runs). False
// when the keyword has no such complete run.
bool MarkHealthy(TDataManager &db, qint32 tid, qint32 runNo);

// Stores a collected shop in one transaction: a new record (tb.badd set), or in a refresh
// the stored record takes the shop's latest values (its review counts are kept; an empty or
// zero value never replaces a stored one); then the run's observation of it, with what the
// page said, unless the run saw it before (tb.bfirst set when it did not; tb.seenAt: the
// place it was seen at then).
// Without a run (runId 0) only the record is stored, as before runs were kept. reviews:
// the run reads the review counts of new shops other than Tmall ones (the observation keeps
// them).
void StoreShop(TKeysUnit &keys, TTbInfo &tb, qint64 runId, bool refresh, bool reviews);

// The keyword's runs, oldest first.
QList<TRunInfo> Runs(TDataManager &db, qint32 tid);
std::optional<TRunInfo> Run(TDataManager &db, qint32 tid, qint32 runNo);
// Run numbers of the complete runs, oldest first.
QList<qint32> CompleteRuns(TDataManager &db, qint32 tid);

// A run left out of the default comparison, and why.
struct TSkippedRun
{
    qint32 RunNo = 0;
    QStringList Reasons;       // the reasons' texts
    QList<TRunReason> Details; // the same with their codes and fields
};

// The two runs a comparison shows unless a person picks others: the keyword's last two
// healthy complete runs (from 0 or to 0: there are not two), and the suspect runs newer
// than the later one (or than every healthy complete run), left out, with their reasons.
struct TComparison
{
    qint32 from = 0, to = 0;
    QList<TSkippedRun> skipped;
};
TComparison DefaultComparison(TDataManager &db, qint32 tid);

// The changes from run fromRun to run toRun (run numbers of the keyword).
TRunChanges Changes(TDataManager &db, qint32 tid, qint32 fromRun, qint32 toRun);
// How many of the earlier run's shops the later one did not see.
qint32 GoneCount(TDataManager &db, qint32 tid, qint32 fromRun, qint32 toRun);

// What the list keeps and compares: the current runs are the default comparison's newer
// run (else the last complete run) and every later run; the change columns show the last
// run against that run while the last run has not completed, else the default comparison.
TListRuns ListRuns(TDataManager &db, qint32 tid);
// The list's change columns for the shown records (by title), as ListRuns gives them.
// Records that the run shown did not see are left out unless they are gone.
QHash<QString, TListChange> ListChanges(TDataManager &db, qint32 tid, const QStringList &titles);
// Shops seen by the current runs (ListRuns); -1 while the keyword has no complete run.
qint64 CurrentShops(TDataManager &db, qint32 tid);
// Where the keyword stands: not started, complete, or which page it goes on from.
TKeyStanding Standing(TDataManager &db, qint32 tid);

// Shops seen, new and gone per run, oldest first.
QList<TRunPoint> Series(TDataManager &db, qint32 tid);
// One shop's place and sales in every run that saw it, oldest first.
QList<THistoryPoint> History(TDataManager &db, qint32 tid, const QString &title);
// The runs after the shop's first sighting that did not see it, oldest first.
QList<qint32> MissedRuns(TDataManager &db, qint32 tid, const QString &title);

// Removes the keyword's runs and observations (clear and delete).
void DeleteRuns(TDataManager &db, qint32 tid);

// A time as runs are written: ISO 8601 with the local offset ("2026-12-15T12:00:00+08:00").
QString TimeText(const QDateTime &t);

} // namespace TRunStore
