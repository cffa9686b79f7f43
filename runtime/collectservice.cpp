#include "collectservice.h"

#include "datamanager.h"
#include "keysunit.h"
#include "pageloader.h"
#include "runalerts.h"

#include <QUrl>

TCollectService::TCollectService(TPageLoader *loader, TKeysUnit *keys, QObject *parent)
    : TCollectHost(parent), m_loader(loader), m_keys(keys)
{
    connect(&m_pendingTimer, &QTimer::timeout, this, &TCollectService::ServePending);
}

void TCollectService::CollectEvent(int kind, void *obj, const TCollectReply &reply)
{
    switch (kind) {
    case COLLECT_LOAD_PAGE:
        BrowsePage(static_cast<TPageInfo *>(obj), reply); // answered when the page is in
        return;
    case COLLECT_WALL:
        Q_EMIT WallReached(*static_cast<const TPageInfo *>(obj));
        break;
    case COLLECT_SHOP_KNOWN: {
        auto *q = static_cast<TShopLookup *>(obj);
        try {
            q->known = m_keys->HasKeyItem(q->tb->TID, q->tb->title);
        } catch (const TSQLiteError &e) {
            // A store that cannot answer will not take the record either.
            Failed(e);
            reply.Refuse();
            return;
        }
        break;
    }
    case COLLECT_SHOP_RECORD:
    case COLLECT_PAGE_DONE:
        // Each is a committed database write. Several collectors' events arrive together;
        // serving one per pass of the event loop keeps the window answering between them.
        m_pending.push_back({kind, obj, reply});
        if (!m_pendingTimer.isActive())
            m_pendingTimer.start(0);
        return;
    default:
        break;
    }
    reply.Done();
}

void TCollectService::ServePending()
{
    if (m_pending.empty()) {
        m_pendingTimer.stop();
        return;
    }
    const TPendingEvent ev = std::move(m_pending.front());
    m_pending.pop_front();
    // What the database did not take stops its collector; nothing is shown as stored.
    if (ev.kind == COLLECT_SHOP_RECORD) {
        auto *tb = static_cast<TTbInfo *>(ev.obj);
        if (WantsRecord && !WantsRecord(*tb)) {
            ev.reply.Done();
            return;
        }
        if (!StoreRecord(*tb)) {
            ev.reply.Refuse();
            return;
        }
        Q_EMIT RecordStored(*tb);
    } else {
        const auto *job = static_cast<const TPageInfo *>(ev.obj);
        if (!SavePage(*job)) {
            ev.reply.Refuse();
            return;
        }
        Q_EMIT PageDone(*job);
    }
    ev.reply.Done();
}

void TCollectService::BrowsePage(TPageInfo *job, const TCollectReply &reply)
{
    TPageLoader *loader = m_loader;
    m_loader->Load(
        QUrl(job->Url), [job, reply, loader](const QString &html, const QString &cookies) {
            if (reply.IsDone()) // the collector was let go meanwhile; its job may be gone
                return;
            job->HtmlCode = html;
            job->Cookies = cookies;
            job->FinalUrl = loader->DocumentUrl().toString();
            reply.Done();
        });
}

bool TCollectService::StoreRecord(TTbInfo &tb)
{
    if (WantsRecord && !WantsRecord(tb))
        return false;
    try {
        const auto it = m_runs.constFind(tb.TID);
        if (it == m_runs.constEnd())
            m_keys->AddKeyItem(tb);
        else
            TRunStore::StoreShop(*m_keys, tb, it->run.ID, it->run.Refresh, it->reviews);
    } catch (const TSQLiteError &e) {
        Failed(e);
        return false;
    }
    return true;
}

bool TCollectService::SavePage(const TPageInfo &job)
{
    if (WantsPage && !WantsPage(job))
        return true;
    try {
        const auto it = m_runs.constFind(job.KeyID);
        TRunStore::PageStored(job.KeyID, it == m_runs.constEnd() ? 0 : it->run.ID, job.Page);
    } catch (const TSQLiteError &e) {
        Failed(e);
        return false;
    }
    return true;
}

TRunInfo TCollectService::BeginRun(TPageInfo &job, bool refresh)
{
    const TRunInfo run = OpenRun(job, refresh);
    TrackRun(job, run);
    return run;
}

TRunInfo TCollectService::OpenRun(TPageInfo &job, bool refresh)
{
    const TRunInfo run = TRunStore::BeginRun(job.KeyID, refresh);
    if (run.Opened) { // a new run: from page 1 (its resume page went back with it)
        job.Page = 1;
    } else {
        // The run goes on where it stopped: the page saved last, not the one the keyword
        // had when the window loaded it (a refresh would otherwise skip pages and still
        // count as complete).
        job.Page = qMax(1, TRunStore::ResumePage(job.KeyID));
    }
    job.bRefresh = run.Refresh;
    return run;
}

void TCollectService::TrackRun(const TPageInfo &job, const TRunInfo &run)
{
    TActiveRun &active = m_runs[job.KeyID];
    if (active.run.ID != run.ID)
        active.users = 0;
    active.run = run;
    active.reviews = job.bhzc;
    ++active.users;
}

bool TCollectService::EndRun(const TPageInfo &job, TRunEnd end)
{
    const auto it = m_runs.find(job.KeyID);
    if (it == m_runs.end())
        return true;
    const qint64 id = it->run.ID;
    if (--it->users <= 0)
        m_runs.erase(it);
    try {
        TRunStore::EndRun(id, end);
        RunAlerts::RunEnded(*objDataManager, id);
    } catch (const TSQLiteError &e) {
        // The collector has ended already: the window or the summary says so.
        if (StoreFailed)
            StoreFailed(e);
        return false;
    }
    return true;
}

TRunEnd TCollectService::RunEndOf(bool terminated, const TPageInfo &job)
{
    if (job.ReachedEnd)
        return TRunEnd::Results;
    if (job.EndedAtWall)
        return TRunEnd::Wall;
    if (!terminated || job.StoreFailed || !job.StrangeUrl.isEmpty() || job.HtmlCode.isEmpty())
        return TRunEnd::Error;
    return TRunEnd::Stopped;
}

void TCollectService::Failed(const TSQLiteError &e)
{
    if (StoreFailed)
        StoreFailed(e);
}
