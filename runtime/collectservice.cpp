#include "collectservice.h"

#include "backups.h"
#include "datamanager.h"
#include "global.h"
#include "keysunit.h"
#include "pagesource.h"
#include "runalerts.h"

#include <QUrl>

using namespace Qt::StringLiterals;

TCollectService::TCollectService(TPageSource *loader, TKeysUnit *keys, QObject *parent)
    : TCollectHost(parent), m_loader(loader), m_keys(keys)
{
    connect(&m_pendingTimer, &QTimer::timeout, this, &TCollectService::ServePending);
}

TCollectService::~TCollectService()
{
    RunAlerts::Finish();
}

void TCollectService::CollectEvent(const TCollectEvent &event, const TCollectReply &reply)
{
    if (const auto *load = std::get_if<TLoadPageEvent>(&event)) {
        BrowsePage(load->job, reply); // answered when the page is in
        return;
    }
    if (const auto *wall = std::get_if<TWallEvent>(&event)) {
        Q_EMIT WallReached(*wall->job);
    } else if (const auto *known = std::get_if<TShopKnownEvent>(&event)) {
        TShopLookup *q = known->lookup;
        try {
            q->known = m_keys->HasKeyItem(q->tb->TID, q->tb->title);
        } catch (const TSQLiteError &e) {
            // A store that cannot answer will not take the record either.
            Failed(q->tb->TID, e);
            reply.Refuse();
            return;
        }
    } else {
        // A record or a page's end: each is a committed database write. Several collectors'
        // events arrive together; serving one per pass of the event loop keeps the window
        // answering between them.
        m_pending.push_back({event, reply});
        if (!m_pendingTimer.isActive())
            m_pendingTimer.start(0);
        return;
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
    if (const auto *record = std::get_if<TShopRecordEvent>(&ev.event)) {
        TTbInfo &tb = *record->tb;
        if (WantsRecord && !WantsRecord(tb)) {
            ev.reply.Done();
            return;
        }
        if (!StoreRecord(tb)) {
            ev.reply.Refuse();
            return;
        }
        Q_EMIT RecordStored(tb);
    } else {
        const TPageInfo &job = *std::get<TPageDoneEvent>(ev.event).job;
        if (!SavePage(job)) {
            ev.reply.Refuse();
            return;
        }
        Q_EMIT PageDone(job);
    }
    ev.reply.Done();
}

void TCollectService::BrowsePage(TPageInfo *job, const TCollectReply &reply)
{
    TPageSource *loader = m_loader;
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
        Failed(tb.TID, e);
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
        TRunStore::PageStored(m_keys->Db(), job.KeyID, it == m_runs.constEnd() ? 0 : it->run.ID, job.Page);
    } catch (const TSQLiteError &e) {
        Failed(job.KeyID, e);
        return false;
    }
    return true;
}

TDataManager &TCollectService::Db() const
{
    return m_keys->Db();
}

TRunInfo TCollectService::BeginRun(TPageInfo &job, bool refresh)
{
    TDataManager &db = m_keys->Db();
    const TRunInfo run = TRunStore::BeginRun(db, job.KeyID, refresh);
    if (run.Opened) { // a new run: from page 1 (its resume page went back with it)
        job.Page = 1;
    } else {
        // The run goes on where it stopped: the page saved last, not the one the keyword
        // had when the window loaded it (a refresh would otherwise skip pages and still
        // count as complete).
        job.Page = qMax(1, TRunStore::ResumePage(db, job.KeyID));
    }
    job.bRefresh = run.Refresh;
    TActiveRun &active = m_runs[job.KeyID];
    if (active.run.ID != run.ID)
        active.users = 0;
    active.run = run;
    active.reviews = job.bhzc;
    ++active.users;
    return run;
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
        RunAlerts::EndRun(m_keys->Db(), id, end);
    } catch (const TSQLiteError &e) {
        // The collector has ended already: the window or the summary says so.
        Failed(job.KeyID, e);
        return false;
    }
    // A run that ended complete is worth going back to (at most one copy an hour).
    if (end == TRunEnd::Results) {
        try {
            const QString made = Backups::MakeIfDue(m_keys->Db());
            if (!made.isEmpty())
                WriteLog(u"backup made: "_s + made);
        } catch (const std::exception &e) {
            // The run is stored; the backups before stay. A copy that read as damaged says
            // the database is: the next writer's open refuses it.
            try {
                WriteLog(u"no backup made: "_s + QString::fromUtf8(e.what()));
            } catch (const std::exception &) {
            }
        }
    }
    return true;
}

void TCollectService::Failed(qint32 keyId, const TSQLiteError &e)
{
    Q_EMIT StoreFailed(keyId, e);
}
