#include "exportsink.h"

TExportSink::TExportSink(QObject *parent) : QObject(parent), m_target(new TCallTarget(this)) {}

TExportSink::~TExportSink()
{
    delete m_target;
}

bool SendExportEvent(const TExportHandle &handle, int kind, qint64 value, const TExportDone &done)
{
    bool goOn = true;
    BlockingCall(handle, [&](QObject *receiver) {
        auto *sink = static_cast<TExportSink *>(receiver);
        sink->ExportEvent(kind, value, done);
        goOn = !sink->ExportCancelled();
    });
    return goOn;
}
