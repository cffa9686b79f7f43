#pragma once
// The main thread's end of the collectors, without any window: loads their result pages in
// the hidden page loader, stores their records through the keyword store and saves the page
// each keyword is to resume from. The main window and the command-line program both serve
// their collectors through it and add only what they show.
#include "collecthost.h"
#include "runstore.h"
#include "tbinfo.h"

#include <QHash>
#include <QTimer>

#include <deque>
#include <functional>

class TDataManager;
class TKeysUnit;
class TPageSource;
class TSQLiteError;

class TCollectService final : public TCollectHost
{
    Q_OBJECT
public:
    // Neither loader nor keys is owned; both must outlive the service.
    TCollectService(TPageSource *loader, TKeysUnit *keys, QObject *parent = nullptr);
    // Waits for the webhook's posts, which use the store, before the store can close.
    ~TCollectService() override;

    void CollectEvent(const TCollectEvent &event, const TCollectReply &reply) override;

    // Stores one collected record (sets tb.badd when it is new). False when the record was
    // dropped (WantsRecord said no) or the store failed (StoreFailed was told why).
    bool StoreRecord(TTbInfo &tb);
    // Saves job.Page as the keyword's resume page (the collector sends a page's end only once
    // every shop of it is stored), unless WantsPage says no. False when the store failed
    // (StoreFailed was told why).
    bool SavePage(const TPageInfo &job);

    // Before a collector starts with job: opens the keyword's run (a refresh, or a keyword
    // whose last run is complete, begins a new one from page 1; otherwise the last run goes
    // on from its resume page) and sets job.Page and job.bRefresh.
    // Records of the keyword are then observed in that run. Throws TSQLiteError.
    TRunInfo BeginRun(TPageInfo &job, bool refresh);
    // The database the service stores into.
    TDataManager &Db() const;
    // After the collector of job ended: writes how its run ended. False when the write
    // failed (StoreFailed was told why).
    bool EndRun(const TPageInfo &job, TRunEnd end);

    // Optional. Asked before a record is stored: false drops it (its keyword was deleted
    // while its collector ran).
    std::function<bool(const TTbInfo &tb)> WantsRecord;
    // Optional. Asked before a finished page is saved as the resume page: false keeps the
    // saved page where it is (the page was cut short and is to be read again).
    std::function<bool(const TPageInfo &job)> WantsPage;
Q_SIGNALS:
    // The database did not take a record, a resume page, a look-up or the run's end of
    // keyId; the collector that sent it is stopped before its next request (its job's
    // StoreFailed). Connect directly: e lives only for the call.
    void StoreFailed(qint32 keyId, const TSQLiteError &e);
    // A collector's record went through the store; tb.badd tells new from known.
    void RecordStored(const TTbInfo &tb);
    // A collector finished a page; job.Page is the page it resumes from.
    void PageDone(const TPageInfo &job);
    // A collector waits at the site's wall (job.WallKind, job.WallUrl) before its next
    // request; it goes on once the wall gate is passed.
    void WallReached(const TPageInfo &job);

private:
    void Failed(qint32 keyId, const TSQLiteError &e);
    void BrowsePage(TPageInfo *job, const TCollectReply &reply);
    void ServePending();

    // Records and page ends waiting to be served, in arrival order; their collectors wait.
    struct TPendingEvent
    {
        TCollectEvent event; // a record or a page's end
        TCollectReply reply;
    };
    std::deque<TPendingEvent> m_pending;
    QTimer m_pendingTimer;

    TPageSource *m_loader;
    TKeysUnit *m_keys;
    // The run each running keyword's records are observed in; a keyword stopped and
    // started again before its first collector ended has two users of the same run.
    struct TActiveRun
    {
        TRunInfo run;
        bool reviews = false; // the collector reads new shops' review counts
        int users = 0;
    };
    QHash<qint32, TActiveRun> m_runs;
};
