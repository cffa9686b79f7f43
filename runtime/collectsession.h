#pragma once
// One keyword's collection from start to end, the same for the window, qarvelo-cli and
// the scheduler: opens (or continues) the keyword's run, starts its collector, follows it
// through the collect service, writes how the run ended and reports a summary.
#include "collectservice.h"
#include "datamanager.h"
#include "gethtmldata.h"
#include "ratepagelock.h"
#include "runstore.h"
#include "wallgate.h"

#include <QObject>
#include <QPointer>

#include <optional>

// Why a collection ended, as the window and the command line tell it.
enum class TSessionEnd
{
    Results,       // the end of the results: the run is complete
    Stopped,       // a person or a signal stopped it
    Wall,          // it ended waiting at the site's wall
    StrangePages,  // pages in a row were neither result pages nor walls
    PageNotLoaded, // a result page could not be loaded
    Error,         // the collector failed (a page it could not read)
    StoreFailed,   // the database did not take a record, page or look-up
};

// What the collector's end says, and what the session knows besides.
struct TCollectorEnd
{
    bool terminated = false; // asked to end (its end-of-results rule or a stop), not an error
    bool reachedEnd = false;
    bool endedAtWall = false; // stopped while waiting at the wall
    bool stoppedAtWall = false; // the session stopped it there: no person to pass the wall
    bool storeFailed = false;
    bool strangePages = false;
    bool pageLoaded = true; // the last page asked for came back with a source
};

// The one rule for a collection's end: why it ended, and the end its run is filed with.
TSessionEnd SessionEndOf(const TCollectorEnd &e);
TRunEnd RunEndOf(TSessionEnd why);

struct TSessionSummary
{
    qint32 keyId = 0;
    QString keyword;
    qint32 run = 0;          // the run's number
    bool continued = false;  // went on with an earlier run from its resume page
    bool refresh = false;
    qint32 firstPage = 1;    // the page it started from
    qint32 resumePage = 1;   // the page saved last as the one to go on from
    qint32 page = 0;         // the page being read when it ended
    int pages = 0;           // pages stored whole in this collection
    int added = 0;           // shops new to the keyword
    int known = 0;           // shops already stored
    qint32 rateUnread = 0;   // shops stored without review counts
    TSessionEnd why = TSessionEnd::Error;
    TRunEnd runEnd = TRunEnd::Error;
    bool endWritten = false; // the run's end reached the database
    TPageKind wall = TPageKind::Other; // the wall it ended at
    QString strangeUrl, strangeTitle;
    std::optional<TSQLiteError> storeError; // the first write the database refused
    // The run's verdict as stored at its end (none: not judged), and against the previous
    // healthy complete run the shops this one did not see, once it completes.
    std::optional<TRunHealth> health;
    QStringList reasons;
    std::optional<qint32> gone;
    std::optional<TSQLiteError> verdictError; // the verdict could not be read
};

class TCollectSession final : public QObject
{
    Q_OBJECT
public:
    struct TStart
    {
        QString key;
        qint32 keyId = 0;
        qint32 page = 1;      // the keyword's saved page (a continued run reads its own)
        bool reviews = false; // read new shops' review counts
        bool refresh = false; // a new run from page 1
    };

    // gate and lock are the program's (null: its own).
    TCollectSession(TCollectService &service, TWallGateRef gate, TRatePageLock rateLock,
                    QObject *parent = nullptr);
    ~TCollectSession() override;

    // Opens the run and starts the collector. Throws TSQLiteError when the run cannot be
    // opened; nothing is started then.
    void Start(const TStart &what);

    // Ends the collector at its next check point (a paused one too); from now on the session
    // no longer counts as running, though its end comes later.
    void Stop();
    // Nobody can pass the wall (no display, or the pass window closed unpassed where no
    // one waits): the collector ends there and the run is filed as ended at the wall.
    void StopAtWall();
    // The collector waits at its next check point until Resume (or Stop).
    void Pause();
    void Resume();

    // Started, and neither stopped nor ended: the keyword is collecting (or paused).
    bool IsRunning() const { return m_collector && !m_stopped && !m_ended; }
    bool IsPaused() const { return IsRunning() && m_paused; }
    // Collectors whose thread body has not returned yet, in the whole process, whoever
    // started them.
    static int LiveCollectors();

    // The running collector (null before Start and after the end).
    TGetHtmlData *Collector() const { return m_collector; }
    const TRunInfo &Run() const { return m_run; }
    // Filled as the collection goes; whole once Ended was sent.
    const TSessionSummary &Summary() const { return m_sum; }
    bool IsEnded() const { return m_ended; }

Q_SIGNALS:
    // A record of this keyword went through the store (tb.badd: new).
    void RecordStored(const TTbInfo &tb);
    // A page of this keyword is stored whole; job.Page is the page to go on from.
    void PageDone(const TPageInfo &job);
    // The collector waits at the site's wall before its next request.
    void WallReached(const TPageInfo &job);
    // The collector ended and its run's end is written (or failed to be: summary.endWritten).
    void Ended(const TSessionSummary &summary);

private:
    void Finish(TGetHtmlData *collector);
    void ReadVerdict();

    QPointer<TCollectService> m_service; // gone first when the window closes
    TWallGateRef m_gate;
    TRatePageLock m_rateLock;
    QPointer<TGetHtmlData> m_collector;
    TPageInfo m_job;
    TRunInfo m_run;
    TSessionSummary m_sum;
    bool m_stoppedAtWall = false;
    bool m_stopped = false;
    bool m_paused = false;
    bool m_ended = false;
};
