#include "updatesink.h"

TUpdateSink::TUpdateSink(QObject *parent) : QObject(parent), m_target(new TCallTarget(this)) {}

TUpdateSink::~TUpdateSink()
{
    delete m_target;
}

bool SendUpdateEvent(const std::shared_ptr<TUpdateSinkGate> &gate, int kind, qint64 value)
{
    return BlockingCall(gate, [&](QObject *receiver) {
        static_cast<TUpdateSink *>(receiver)->UpdateEvent(kind, value);
    });
}
