#pragma once
// The collector: one thread per running keyword that walks the keyword's result pages,
// has the main window load each one, and reports the shops it reads.
#include "collecthost.h"
#include "httpclient.h"
#include "ratepagelock.h"
#include "resultsend.h"
#include "shopparser.h"
#include "tbinfo.h"
#include "wallgate.h"

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

class TGetHtmlData final : public QThread
{
    Q_OBJECT
public:
    // Main thread. Copies the job and starts at once. ratePageLock is the main window's lock
    // of rating-page requests, wallGate the program's wall; the collector keeps its own
    // share of each (a null one gives it its own).
    TGetHtmlData(const TPageInfo &obj, TRatePageLock ratePageLock, TWallGateRef wallGate = {});
    ~TGetHtmlData() override;

    void Terminate(); // ends at the next check point; wakes a paused collector
    void Pause();     // waits at the next check point
    void Resume();
    bool IsTerminated() const { return m_stop; }
    // True while the collector waits paused at a check point (it sends nothing then).
    bool IsWaitingPaused() const { return m_waitingPaused; }

    // The collector's job; read it from the main thread only after the end (OnTerminate).
    const TPageInfo &Job() const { return objpage; }

    // Delay between two result pages, in steps of which each is a check point.
    static constexpr int PageWaitSteps = 30;
    static constexpr int PageWaitStepMs = 100;
    // Answers in a row for one page that are neither result pages nor walls before the run
    // ends.
    static constexpr int MaxStrangePages = 3;

Q_SIGNALS:
    // Emitted on the main thread once after the thread body has returned, whatever the
    // reason (a refused record or page end sets Job().StoreFailed); the collector then frees itself. Connect to it right after construction, with
    // a receiver object, so that it is never delivered to a window that is gone. Not
    // emitted when the collector ended because its host was gone.
    void OnTerminate(TGetHtmlData *collector);

protected:
    void run() override;

private:
    void Execute();
    enum class TPageRead
    {
        Whole,   // a result page, every shop of it stored
        Cut,     // stopped within it, or not loaded: to be read again
        Strange, // neither a result page nor a wall (not done, not saved)
    };
    TPageRead ReadSearchPage();
    TPageRead StoreShops(TParsedPage page);
    void FetchRatePage(TTbInfo &tb);
    void RateHostRefused(const QString &host);
    bool IsKnownShop(const TTbInfo &tb);
    void WaitAtWall();
    bool CheckPoint();
    bool WaitBetweenPages();
    void Send(const TCollectEvent &event);

    THttpClient objhttp;
    TPageInfo objpage;
    TShopParser parser;
    TResultsCount m_results; // toward the end of the results, page by page
    TRatePageLock m_ratePageLock;
    TWallGateRef m_wallGate;
    QString m_loginHost;
    quint64 m_wallPasses = 0; // the gate's passes whose cookies this collector has taken
    int m_strangePages = 0;   // strange answers in a row (for the same page)

    // Where rating pages may be read; hosts a listing named that were not asked, noted once.
    const TRateHosts m_rateHosts = TRateHosts::FromSettings();
    QStringList m_refusedRateHosts;

    std::atomic<bool> m_hostGone{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_pause{false};
    std::atomic<bool> m_waitingPaused{false};
    std::mutex m_flagMutex;
    std::condition_variable m_flagCond;
};
