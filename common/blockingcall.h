#pragma once
// A blocking call from a worker thread into the thread of a receiver object, standing for
// a window message sent with a blocking send: the worker hands over a function and waits
// until it has run on the receiver's thread.
//
// Workers keep a TCallHandle, never the receiver itself. When the receiver (and with it
// its TCallTarget) is destroyed, calls still queued for it and every later call are
// dropped and return false, so a worker still running at exit never touches a freed
// window.
#include <QObject>

#include <functional>
#include <memory>

class TCallGate;
using TCallHandle = std::shared_ptr<TCallGate>;

class TCallTarget : public QObject
{
public:
    // A child of receiver, on receiver's thread; delete it first thing in the receiver's
    // destructor so no call reaches a half-destroyed receiver.
    explicit TCallTarget(QObject *receiver);
    ~TCallTarget() override;

    TCallHandle Handle() const { return m_gate; }

protected:
    bool event(QEvent *e) override;

private:
    TCallHandle m_gate;
};

// Any thread: runs fn(receiver) on the receiver's thread (at once when that is this
// thread) and waits until it has run. Returns false when the receiver is gone, before or
// while waiting; fn has then not run.
bool BlockingCall(const TCallHandle &handle, const std::function<void(QObject *receiver)> &fn);
