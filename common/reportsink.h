#pragma once
// The receiver of a worker thread's progress reports (the export writers', the update
// thread's): a report is a blocking call (blockingcall.h), so the receiver serves each on
// its own thread while the worker waits. Workers keep the receiver's handle, never the
// receiver: once it is destroyed, every pending and later report is dropped.
//
// A kind of receiver derives from TReportSink, declares the virtual that serves its reports
// and sends them with SendReport<TheSink>.
#include "blockingcall.h"

#include <QObject>

class TReportSink : public QObject
{
public:
    explicit TReportSink(QObject *parent = nullptr)
        : QObject(parent), m_target(new TCallTarget(this))
    {
    }
    // The target goes first: no report reaches a half-destroyed receiver.
    ~TReportSink() override { delete m_target; }

    // What a worker keeps instead of a pointer to the receiver; take it on the receiver's
    // thread.
    TCallHandle Handle() const { return m_target->Handle(); }

private:
    TCallTarget *m_target;
};

// Any thread but the receiver's: runs serve(sink) on the receiver's thread and waits until it
// has run. False when the receiver is gone (before or while waiting): serve did not run.
template <typename Sink, typename Serve> bool SendReport(const TCallHandle &handle, Serve &&serve)
{
    static_assert(std::is_base_of_v<TReportSink, Sink>);
    return BlockingCall(handle,
                        [&](QObject *receiver) { serve(*static_cast<Sink *>(receiver)); });
}
