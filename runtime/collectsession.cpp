#include "collectsession.h"

#include "collectservice.h"

#include <atomic>

namespace {

std::atomic<int> s_liveCollectors{0};

} // namespace

TSessionEnd SessionEndOf(const TCollectorEnd &e)
{
    // A refused write decides over the rest: what follows it was not stored.
    if (e.storeFailed)
        return TSessionEnd::StoreFailed;
    if (e.reachedEnd)
        return TSessionEnd::Results;
    if (e.stoppedAtWall || e.endedAtWall)
        return TSessionEnd::Wall;
    if (e.strangePages)
        return TSessionEnd::StrangePages;
    if (!e.terminated)
        return TSessionEnd::Error;
    if (!e.pageLoaded)
        return TSessionEnd::PageNotLoaded;
    return TSessionEnd::Stopped;
}

TRunEnd RunEndOf(TSessionEnd why)
{
    switch (why) {
    case TSessionEnd::Results:
        return TRunEnd::Results;
    case TSessionEnd::Stopped:
        return TRunEnd::Stopped;
    case TSessionEnd::Wall:
        return TRunEnd::Wall;
    case TSessionEnd::StrangePages:
    case TSessionEnd::PageNotLoaded:
    case TSessionEnd::Error:
    case TSessionEnd::StoreFailed:
        break;
    }
    return TRunEnd::Error;
}

TCollectSession::TCollectSession(TCollectService &service, TWallGateRef gate,
                                 TRatePageLock rateLock, QObject *parent)
    : QObject(parent), m_service(&service), m_gate(std::move(gate)),
      m_rateLock(std::move(rateLock))
{
}

TCollectSession::~TCollectSession()
{
    // A collector still running goes on alone (its host answers "gone" once the service
    // goes); it no longer reports here.
    if (m_collector)
        disconnect(m_collector, nullptr, this, nullptr);
}

void TCollectSession::Start(const TStart &what)
{
    m_job = TPageInfo();
    m_job.Key = what.key;
    m_job.KeyID = what.keyId;
    m_job.Page = what.page;
    m_job.bhzc = what.reviews;
    m_job.PHandle = m_service->Handle();
    m_run = m_service->BeginRun(m_job, what.refresh);

    m_sum = TSessionSummary();
    m_sum.keyId = what.keyId;
    m_sum.keyword = what.key;
    m_sum.run = m_run.RunNo;
    m_sum.continued = !m_run.Opened;
    m_sum.refresh = m_run.Refresh;
    m_sum.firstPage = m_job.Page;
    m_sum.resumePage = m_job.Page;

    // The service serves every running keyword; this session follows its own. A keyword
    // stopped and started again before its first collector ended has two sessions: the
    // window counts in its panel, not here.
    const qint32 id = what.keyId;
    connect(m_service, &TCollectService::RecordStored, this, [this, id](const TTbInfo &tb) {
        if (tb.TID != id || m_ended)
            return;
        ++(tb.badd ? m_sum.added : m_sum.known);
        Q_EMIT RecordStored(tb);
    });
    connect(m_service, &TCollectService::PageDone, this, [this, id](const TPageInfo &job) {
        if (job.KeyID != id || m_ended)
            return;
        ++m_sum.pages;
        m_sum.resumePage = job.Page;
        Q_EMIT PageDone(job);
    });
    connect(m_service, &TCollectService::WallReached, this, [this, id](const TPageInfo &job) {
        if (job.KeyID != id || m_ended)
            return;
        m_sum.wall = job.WallKind;
        Q_EMIT WallReached(job);
    });
    connect(m_service, &TCollectService::StoreFailed, this,
            [this, id](qint32 keyId, const TSQLiteError &e) {
                if (keyId == id && !m_sum.storeError)
                    m_sum.storeError = e;
            });

    m_stopped = m_paused = m_ended = m_stoppedAtWall = false;
    m_collector = new TGetHtmlData(m_job, m_rateLock, m_gate);
    ++s_liveCollectors;
    // Counted down on the collector's own thread, so that the count is right at exit even
    // when the session and the window are gone.
    connect(
        m_collector, &QThread::finished, m_collector, [] { --s_liveCollectors; },
        Qt::DirectConnection);
    connect(m_collector, &TGetHtmlData::OnTerminate, this, &TCollectSession::Finish);
}

int TCollectSession::LiveCollectors()
{
    return s_liveCollectors.load();
}

void TCollectSession::Stop()
{
    if (!m_collector)
        return;
    m_stopped = true;
    m_collector->Terminate();
}

void TCollectSession::StopAtWall()
{
    if (!m_collector)
        return;
    m_stopped = true;
    m_stoppedAtWall = true;
    if (m_gate)
        m_sum.wall = m_gate->Kind();
    m_collector->Terminate();
}

void TCollectSession::Pause()
{
    if (!IsRunning())
        return;
    m_paused = true;
    m_collector->Pause();
}

void TCollectSession::Resume()
{
    if (!IsRunning())
        return;
    m_paused = false;
    m_collector->Resume();
}

// The end of every collection, whoever started it: the run's end and verdict are written
// here, once, and the summary goes out.
void TCollectSession::Finish(TGetHtmlData *collector)
{
    const TPageInfo &job = collector->Job();
    TCollectorEnd end;
    end.terminated = collector->IsTerminated();
    end.reachedEnd = job.ReachedEnd;
    end.endedAtWall = job.EndedAtWall;
    end.stoppedAtWall = m_stoppedAtWall;
    end.storeFailed = job.StoreFailed;
    end.strangePages = !job.StrangeUrl.isEmpty();
    end.pageLoaded = !job.HtmlCode.isEmpty();

    m_sum.why = SessionEndOf(end);
    m_sum.runEnd = RunEndOf(m_sum.why);
    m_sum.page = job.Page;
    m_sum.rateUnread = job.RateUnread;
    m_sum.strangeUrl = job.StrangeUrl;
    m_sum.strangeTitle = job.StrangeTitle;
    if (m_sum.why == TSessionEnd::Wall && job.EndedAtWall && !m_stoppedAtWall)
        m_sum.wall = job.WallKind;
    // A failed write of the run's end leaves it open: the next collection goes on with it.
    // Without the service (the window closing) the run stays open too.
    m_sum.endWritten = m_service && m_service->EndRun(job, m_sum.runEnd);
    if (m_service)
        ReadVerdict();
    m_ended = true;
    m_collector = nullptr;
    Q_EMIT Ended(m_sum);
}

void TCollectSession::ReadVerdict()
{
    try {
        TDataManager &db = m_service->Db();
        const QList<TRunInfo> runs = TRunStore::Runs(db, m_sum.keyId);
        qint32 healthyBefore = 0;
        for (const TRunInfo &r : runs) {
            if (r.RunNo == m_sum.run) {
                m_sum.health = r.Health;
                if (r.Health)
                    for (const TRunReason &why : r.Reasons)
                        m_sum.reasons << why.Text;
                if (r.Complete && healthyBefore != 0)
                    m_sum.gone = TRunStore::GoneCount(db, m_sum.keyId, healthyBefore, m_sum.run);
                break;
            }
            if (r.Complete && r.Health != TRunHealth::Suspect)
                healthyBefore = r.RunNo;
        }
    } catch (const TSQLiteError &e) {
        // The collection is over either way; whoever shows the summary says so.
        m_sum.verdictError = e;
    }
}
