#include "exportsink.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>

#include <mutex>

class TExportSinkLink
{
public:
    std::mutex mutex;
    TExportSink *sink = nullptr;
};

namespace {

const QEvent::Type ExportEventType = QEvent::Type(QEvent::registerEventType());

// Carries one report to the receiver's thread. Qt deletes it after delivery, or unsent
// when the receiver is destroyed first; either way the waiting writer is released.
class TExportCallEvent : public QEvent
{
public:
    TExportCallEvent(int kind, qint64 value, const TExportDone &done, QSemaphore *release,
                     bool *handled)
        : QEvent(ExportEventType), kind(kind), value(value), done(done), release(release),
          handled(handled)
    {
    }
    ~TExportCallEvent() override { release->release(); }

    const int kind;
    const qint64 value;
    const TExportDone done;
    QSemaphore *const release;
    bool *const handled;
};

} // namespace

TExportSink::TExportSink(QObject *parent)
    : QObject(parent), m_link(std::make_shared<TExportSinkLink>())
{
    m_link->sink = this;
}

TExportSink::~TExportSink()
{
    std::lock_guard lock(m_link->mutex);
    m_link->sink = nullptr;
}

bool TExportSink::event(QEvent *e)
{
    if (e->type() != ExportEventType)
        return QObject::event(e);
    auto *call = static_cast<TExportCallEvent *>(e);
    *call->handled = true;
    ExportEvent(call->kind, call->value, call->done);
    return true;
}

bool SendExportEvent(const TExportHandle &handle, int kind, qint64 value, const TExportDone &done)
{
    if (!handle)
        return false;
    QSemaphore release;
    bool handled = false;
    {
        std::unique_lock lock(handle->mutex);
        TExportSink *sink = handle->sink;
        if (!sink)
            return false;
        if (sink->thread() == QThread::currentThread()) {
            lock.unlock();
            sink->ExportEvent(kind, value, done);
            return true;
        }
        // Posted under the lock, so the receiver cannot be destroyed in between; its
        // destruction afterwards discards the event, which releases us.
        QCoreApplication::postEvent(sink,
                                    new TExportCallEvent(kind, value, done, &release, &handled));
    }
    release.acquire();
    return handled;
}
