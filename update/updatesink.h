#pragma once
// The update thread's progress reports to the main window, standing for the window message
// WM_UPDATE_EVENT sent with a blocking send: the thread hands kind and value to the
// receiver's thread and waits until it has been served.
//
// A receiver that is destroyed drops every pending and later report: the waiting thread
// is released and SendUpdateEvent returns false, so an update still running at exit never
// touches a freed window.
#include "reportsink.h"


// Kinds of the report (the message's first parameter).
enum : int
{
    UPDATE_BEGIN = 1,    // value: size of the download, or 0 when not announced
    UPDATE_PROGRESS = 2, // value: bytes received so far
    UPDATE_END = 3,      // value: 0
};

using TUpdateSinkGate = TCallGate;

class TUpdateSink : public TReportSink
{
    Q_OBJECT
public:
    using TReportSink::TReportSink;

    // Receiver's thread: serve one report. Values are the low 32 bits, as the message has.
    virtual void UpdateEvent(int kind, qint64 value) = 0;

    // What a sending thread keeps instead of a pointer to the receiver.
    std::shared_ptr<TUpdateSinkGate> Gate() const { return Handle(); }
};

// Any thread but the receiver's: blocks until the receiver has served the report. Returns
// false when there is no receiver (any more); the report was then not served.
bool SendUpdateEvent(const std::shared_ptr<TUpdateSinkGate> &gate, int kind, qint64 value);
