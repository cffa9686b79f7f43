#pragma once
// The blocking call from a collector thread into the main thread, standing for the window
// message WM_COLLECT_EVENT sent with a blocking send.
//
// The main window derives from TCollectHost (it lives on the main thread). A collector
// calls SendCollectEvent(host, kind, obj): the event is handed to the host's thread and
// the collector waits until the host completes the reply. The host may complete it at
// once (records, page done) or later (a page load completes it when the page is in), so
// the main thread never runs a nested event loop for a collector.
//
// A host that is destroyed answers every pending and later event as "gone": the waiting
// collectors are released and SendCollectEvent returns false, so collectors still running
// at exit never touch a freed window.
#include <QObject>

#include <memory>
#include <vector>

class TCollectReplyState;
class TCollectWaiter;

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

    // Main thread: serve one event. obj is the collector's TPageInfo (kinds 1 and 3) or
    // TTbInfo (kind 2), valid until the reply is done.
    virtual void CollectEvent(int kind, void *obj, const TCollectReply &reply) = 0;

private:
    friend TCollectAnswer AskCollectHost(TCollectHost *host, int kind, void *obj);
    // Collectors waiting on this host; guarded by the registry lock of collecthost.cpp.
    std::vector<std::weak_ptr<TCollectWaiter>> m_waiters;
};

// Collector thread: blocks until the host has served the event. Returns false when the
// host is gone (before or while waiting); the event was then not served.
bool SendCollectEvent(TCollectHost *host, int kind, void *obj);

// As SendCollectEvent, telling a refused event from a served one.
TCollectAnswer AskCollectHost(TCollectHost *host, int kind, void *obj);
