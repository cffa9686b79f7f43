/*
 * Answers the collector's events: loads the pages it asks for, stores its shop records and saves
 * the resume page. Records and finished pages are answered before CollectEvent returns, a page
 * load only from the loader's callback. The hooks WantsRecord and WantsPage can refuse a record or
 * a page; unset, they let everything through.
 */
#include "collectservice.h"

#include "datamanager.h"
#include "keysunit.h"
#include "pageloader.h"

#include <QUrl>

TCollectService::TCollectService(TPageLoader *loader, TKeysUnit *keys, QObject *parent)
    : TCollectHost(parent), m_loader(loader), m_keys(keys)
{
}

void TCollectService::CollectEvent(int kind, void *obj, const TCollectReply &reply)
{
    switch (kind) {
    case COLLECT_LOAD_PAGE:
        BrowsePage(static_cast<TPageInfo *>(obj), reply); // answered when the page is in
        return;
    case COLLECT_SHOP_RECORD: {
        auto *tb = static_cast<TTbInfo *>(obj);
        if (StoreRecord(*tb))
            Q_EMIT RecordStored(*tb);
        break;
    }
    case COLLECT_PAGE_DONE: {
        const auto *job = static_cast<const TPageInfo *>(obj);
        SavePage(*job);
        Q_EMIT PageDone(*job);
        break;
    }
    default:
        break;
    }
    reply.Done();
}

void TCollectService::BrowsePage(TPageInfo *job, const TCollectReply &reply)
{
    // The callback may run after CollectEvent has returned, so it holds its own copy of reply; job
    // stays a bare pointer, touched only after that copy shows the request is still open.
    m_loader->Load(QUrl(job->Url), [job, reply](const QString &html, const QString &cookies) {
        if (reply.IsDone()) // the collector was let go meanwhile; its job may be gone
            return;
        job->HtmlCode = html;
        job->Cookies = cookies;
        reply.Done();
    });
}

bool TCollectService::StoreRecord(TTbInfo &tb)
{
    if (WantsRecord && !WantsRecord(tb))
        return false;
    try {
        m_keys->AddKeyItem(tb);
    } catch (const std::exception &e) {
        if (StoreFailed) {
            const auto *s = dynamic_cast<const TSQLiteError *>(&e);
            StoreFailed(s ? s->message() : QString::fromLocal8Bit(e.what()));
        }
        return false;
    }
    return true;
}

// A refused page leaves the stored resume page as it was; PageDone goes out all the same.
void TCollectService::SavePage(const TPageInfo &job)
{
    if (WantsPage && !WantsPage(job))
        return;
    m_keys->SearchPage(job.KeyID, job.Page);
}
