/*
 * Passes one report through the gate to the receiver's UpdateEvent.
 */
#include "updatesink.h"

bool SendUpdateEvent(const std::shared_ptr<TUpdateSinkGate> &gate, int kind, qint64 value)
{
    return SendReport<TUpdateSink>(gate, [&](TUpdateSink &sink) { sink.UpdateEvent(kind, value); });
}
