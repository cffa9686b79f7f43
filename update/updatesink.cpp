#include "updatesink.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <mutex>

class TUpdateSinkGate
{
public:
    std::mutex mutex;
    TUpdateSink *sink = nullptr;
};

namespace {

const QEvent::Type kUpdateEventType = QEvent::Type(QEvent::registerEventType());

struct TUpdateCallState
{
    QSemaphore done;
    std::atomic<bool> served{false};
};

// Posted to the receiver. Its sender waits until the event is gone: served, or dropped
// because the receiver was destroyed first.
class TUpdateEventCall : public QEvent
{
public:
    TUpdateEventCall(int kind, qint64 value, std::shared_ptr<TUpdateCallState> state)
        : QEvent(kUpdateEventType), kind(kind), value(value), state(std::move(state))
    {
    }
    ~TUpdateEventCall() override { state->done.release(); }

    const int kind;
    const qint64 value;
    const std::shared_ptr<TUpdateCallState> state;
};

} // namespace

TUpdateSink::TUpdateSink(QObject *parent)
    : QObject(parent), m_gate(std::make_shared<TUpdateSinkGate>())
{
    m_gate->sink = this;
}

TUpdateSink::~TUpdateSink()
{
    std::lock_guard lock(m_gate->mutex);
    m_gate->sink = nullptr;
}

bool TUpdateSink::event(QEvent *e)
{
    if (e->type() != kUpdateEventType)
        return QObject::event(e);
    auto *call = static_cast<TUpdateEventCall *>(e);
    UpdateEvent(call->kind, call->value);
    call->state->served = true;
    return true;
}

bool SendUpdateEvent(const std::shared_ptr<TUpdateSinkGate> &gate, int kind, qint64 value)
{
    if (!gate)
        return false;
    auto state = std::make_shared<TUpdateCallState>();
    TUpdateSink *direct = nullptr;
    {
        std::lock_guard lock(gate->mutex);
        if (!gate->sink)
            return false;
        if (gate->sink->thread() == QThread::currentThread())
            direct = gate->sink; // cannot go away under us: it lives on this thread
        else
            QCoreApplication::postEvent(gate->sink, new TUpdateEventCall(kind, value, state));
    }
    if (direct) {
        direct->UpdateEvent(kind, value);
        return true;
    }
    state->done.acquire();
    return state->served;
}
