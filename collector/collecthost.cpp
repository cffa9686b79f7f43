#include "collecthost.h"

#include <QMetaObject>

#include <condition_variable>
#include <mutex>
#include <unordered_set>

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

namespace {

// Live hosts. A collector posts to a host only while holding this lock and finding the host
// here; a host removes itself under the same lock before it goes, so no post can reach a
// freed host.
std::mutex &RegistryMutex()
{
    static std::mutex m;
    return m;
}
std::unordered_set<TCollectHost *> &Registry()
{
    static std::unordered_set<TCollectHost *> r;
    return r;
}

} // namespace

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

TCollectHost::TCollectHost(QObject *parent) : QObject(parent)
{
    std::lock_guard lock(RegistryMutex());
    Registry().insert(this);
}

TCollectHost::~TCollectHost()
{
    std::vector<std::weak_ptr<TCollectWaiter>> waiters;
    {
        std::lock_guard lock(RegistryMutex());
        Registry().erase(this);
        waiters.swap(m_waiters);
    }
    // Events still queued to this object are dropped by QObject's destructor; the replies
    // the host kept elsewhere may outlive it, so release their collectors here.
    for (const auto &w : waiters) {
        if (auto waiter = w.lock())
            waiter->Finish(TCollectWaiter::Gone);
    }
}

bool SendCollectEvent(TCollectHost *host, int kind, void *obj)
{
    return AskCollectHost(host, kind, obj) != TCollectAnswer::Gone;
}

TCollectAnswer AskCollectHost(TCollectHost *host, int kind, void *obj)
{
    auto waiter = std::make_shared<TCollectWaiter>();
    {
        std::lock_guard lock(RegistryMutex());
        if (!host || !Registry().contains(host))
            return TCollectAnswer::Gone;
        auto &list = host->m_waiters;
        std::erase_if(list, [](const std::weak_ptr<TCollectWaiter> &w) { return w.expired(); });
        list.push_back(waiter);
        TCollectReply reply(std::make_shared<TCollectReplyState>(waiter));
        // Posting under the lock: the host cannot be destroyed between the check and the post.
        QMetaObject::invokeMethod(
            host, [host, kind, obj, reply] { host->CollectEvent(kind, obj, reply); },
            Qt::QueuedConnection);
    }
    switch (waiter->Wait()) {
    case TCollectWaiter::Served:
        return TCollectAnswer::Served;
    case TCollectWaiter::Refused:
        return TCollectAnswer::Refused;
    default:
        return TCollectAnswer::Gone;
    }
}
