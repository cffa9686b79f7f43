#pragma once
// The blocking call from a collector thread into the main thread, standing for the window
// message WM_COLLECT_EVENT sent with a blocking send, over BlockingCall's gate
// (common/blockingcall.h).
//
// The main window's collect service derives from TCollectHost (it lives on the main
// thread). A collector keeps the host's Handle() and calls AskCollectHost(handle, event):
// the event is handed to the host's thread and the collector waits until the host completes
// the reply. The host may complete it at once (records, page done) or later (a page load
// completes it when the page is in), so the main thread never runs a nested event loop for
// a collector.
//
// A host that is destroyed answers every pending and later event as "gone": the waiting
// collectors are released and AskCollectHost returns Gone, so collectors still running at
// exit never touch a freed window.
#include "blockingcall.h"
#include "tbinfo.h"

#include <QObject>

#include <memory>
#include <variant>
#include <vector>

class TCollectReplyState;
class TCollectWaiter;

// The events a collector sends, each with the object the host reads or fills; the object
// stays valid until the reply is done.
struct TLoadPageEvent // the host loads job->Url and fills HtmlCode, Cookies, FinalUrl
{
    TPageInfo *job;
};
struct TShopRecordEvent // the host stores the shop and sets tb->badd (bfirst, seenAt)
{
    TTbInfo *tb;
};
struct TPageDoneEvent // every shop of the page is stored; job->Page is the page to go on from
{
    const TPageInfo *job;
};
struct TWallEvent // the collector waits at the site's wall (job->WallKind, job->WallUrl)
{
    const TPageInfo *job;
};
struct TShopKnownEvent // the host sets lookup->known when the keyword has the shop
{
    TShopLookup *lookup;
};
using TCollectEvent =
    std::variant<TLoadPageEvent, TShopRecordEvent, TPageDoneEvent, TWallEvent, TShopKnownEvent>;

// The message kind (COLLECT_*) an event stands for.
int CollectKind(const TCollectEvent &event);

// Handle of one pending event; copyable. Done() releases the collector (once; later calls
// do nothing). When the last copy goes away without Done(), the event counts as
// answered "gone".
class TCollectReply
{
public:
    TCollectReply();
    explicit TCollectReply(std::shared_ptr<TCollectReplyState> state);
    void Done() const;
    // The host could not do what the event asked (a record or page it could not store):
    // the collector stops at once. Like Done(), only the first answer counts.
    void Refuse() const;
    bool IsDone() const;

private:
    std::shared_ptr<TCollectReplyState> m_state;
};

enum class TCollectAnswer
{
    Served,
    Refused, // the host could not do it; the collector goes no further
    Gone,
};

class TCollectHost : public QObject
{
    Q_OBJECT
public:
    explicit TCollectHost(QObject *parent = nullptr);
    ~TCollectHost() override;

    // What collectors keep to reach this host; it outlives the host and then answers "gone".
    TCallHandle Handle() const { return m_handle; }

    // Main thread: serve one event.
    virtual void CollectEvent(const TCollectEvent &event, const TCollectReply &reply) = 0;

private:
    friend TCollectAnswer AskCollectHost(const TCallHandle &host, const TCollectEvent &event);
    TCallTarget *m_target;
    TCallHandle m_handle;
    // Collectors waiting on this host; touched on the host's thread only.
    std::vector<std::weak_ptr<TCollectWaiter>> m_waiters;
};

// Collector thread: blocks until the host has served the event, telling a refused event
// from a served one. Gone when the host is gone (before or while waiting); the event was
// then not served.
TCollectAnswer AskCollectHost(const TCallHandle &host, const TCollectEvent &event);
