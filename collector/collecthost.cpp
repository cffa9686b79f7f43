#include "collecthost.h"

#include <condition_variable>
#include <mutex>

// What one waiting collector blocks on. Finish() is idempotent: the first answer wins.
class TCollectWaiter
{
public:
    enum State
    {
        Pending,
        Served,
        Refused,
        Gone
    };

    void Finish(State s)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_state != Pending)
                return;
            m_state = s;
        }
        m_cond.notify_all();
    }
    State Wait()
    {
        std::unique_lock lock(m_mutex);
        m_cond.wait(lock, [this] { return m_state != Pending; });
        return m_state;
    }
    bool Finished()
    {
        std::lock_guard lock(m_mutex);
        return m_state != Pending;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    State m_state = Pending;
};

// Shared by every copy of one TCollectReply; when the last copy goes without Done(), the
// collector is released with "gone" instead of waiting forever.
class TCollectReplyState
{
public:
    explicit TCollectReplyState(std::shared_ptr<TCollectWaiter> waiter)
        : m_waiter(std::move(waiter))
    {
    }
    ~TCollectReplyState() { m_waiter->Finish(TCollectWaiter::Gone); }
    TCollectReplyState(const TCollectReplyState &) = delete;
    TCollectReplyState &operator=(const TCollectReplyState &) = delete;

    void Done() { m_waiter->Finish(TCollectWaiter::Served); }
    void Refuse() { m_waiter->Finish(TCollectWaiter::Refused); }
    bool IsDone() { return m_waiter->Finished(); }

private:
    std::shared_ptr<TCollectWaiter> m_waiter;
};

int CollectKind(const TCollectEvent &event)
{
    static_assert(std::is_same_v<std::variant_alternative_t<COLLECT_LOAD_PAGE - 1, TCollectEvent>,
                                 TLoadPageEvent>);
    static_assert(std::is_same_v<std::variant_alternative_t<COLLECT_SHOP_KNOWN - 1, TCollectEvent>,
                                 TShopKnownEvent>);
    return int(event.index()) + 1;
}

TCollectReply::TCollectReply() = default;

TCollectReply::TCollectReply(std::shared_ptr<TCollectReplyState> state) : m_state(std::move(state))
{
}

void TCollectReply::Done() const
{
    if (m_state)
        m_state->Done();
}

void TCollectReply::Refuse() const
{
    if (m_state)
        m_state->Refuse();
}

// A reply that stands for no event has nothing left to do.
bool TCollectReply::IsDone() const
{
    return !m_state || m_state->IsDone();
}

TCollectHost::TCollectHost(QObject *parent)
    : QObject(parent), m_target(new TCallTarget(this)), m_handle(m_target->Handle())
{
}

TCollectHost::~TCollectHost()
{
    // Events still queued to the host are dropped with its call target and answered "gone";
    // the replies the host kept elsewhere may outlive it, so release their collectors here.
    delete m_target;
    for (const auto &w : m_waiters) {
        if (auto waiter = w.lock())
            waiter->Finish(TCollectWaiter::Gone);
    }
}

TCollectAnswer AskCollectHost(const TCallHandle &host, const TCollectEvent &event)
{
    auto waiter = std::make_shared<TCollectWaiter>();
    const bool delivered = BlockingCall(host, [&](QObject *receiver) {
        auto *h = static_cast<TCollectHost *>(receiver);
        auto &list = h->m_waiters;
        std::erase_if(list, [](const std::weak_ptr<TCollectWaiter> &w) { return w.expired(); });
        list.push_back(waiter);
        h->CollectEvent(event, TCollectReply(std::make_shared<TCollectReplyState>(waiter)));
    });
    if (!delivered)
        return TCollectAnswer::Gone;
    switch (waiter->Wait()) {
    case TCollectWaiter::Served:
        return TCollectAnswer::Served;
    case TCollectWaiter::Refused:
        return TCollectAnswer::Refused;
    default:
        return TCollectAnswer::Gone;
    }
}
