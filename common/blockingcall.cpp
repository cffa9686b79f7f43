#include "blockingcall.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSemaphore>
#include <QThread>

#include <mutex>

class TCallGate
{
public:
    std::mutex mutex;
    TCallTarget *target = nullptr;
};

namespace {

const QEvent::Type CallEventType = QEvent::Type(QEvent::registerEventType());

// Carries one call to the receiver's thread. Qt deletes it after delivery, or unsent when
// the target is destroyed first; either way the waiting caller is released.
class TCallEvent : public QEvent
{
public:
    TCallEvent(const std::function<void(QObject *)> &fn, QSemaphore *release, bool *ran)
        : QEvent(CallEventType), fn(fn), release(release), ran(ran)
    {
    }
    ~TCallEvent() override { release->release(); }

    const std::function<void(QObject *)> &fn;
    QSemaphore *const release;
    bool *const ran;
};

} // namespace

TCallTarget::TCallTarget(QObject *receiver)
    : QObject(receiver), m_gate(std::make_shared<TCallGate>())
{
    m_gate->target = this;
}

TCallTarget::~TCallTarget()
{
    std::lock_guard lock(m_gate->mutex);
    m_gate->target = nullptr;
}

bool TCallTarget::event(QEvent *e)
{
    if (e->type() != CallEventType)
        return QObject::event(e);
    auto *call = static_cast<TCallEvent *>(e);
    *call->ran = true;
    call->fn(parent());
    return true;
}

bool BlockingCall(const TCallHandle &handle, const std::function<void(QObject *)> &fn)
{
    if (!handle)
        return false;
    QSemaphore release;
    bool ran = false;
    {
        std::unique_lock lock(handle->mutex);
        TCallTarget *target = handle->target;
        if (!target)
            return false;
        if (target->thread() == QThread::currentThread()) {
            // It lives on this thread, so it cannot go away while fn runs here.
            lock.unlock();
            fn(target->parent());
            return true;
        }
        // Posted under the lock, so the target cannot be destroyed in between; destroying
        // it afterwards discards the event, which releases us.
        QCoreApplication::postEvent(target, new TCallEvent(fn, &release, &ran));
    }
    release.acquire();
    return ran;
}
