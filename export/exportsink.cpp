#include "exportsink.h"

TExportSink::TExportSink(QObject *parent) : QObject(parent), m_target(new TCallTarget(this)) {}

TExportSink::~TExportSink()
{
    delete m_target;
}

bool SendExportEvent(const TExportHandle &handle, int kind, qint64 value, const TExportDone &done)
{
    return BlockingCall(handle, [&](QObject *receiver) {
        static_cast<TExportSink *>(receiver)->ExportEvent(kind, value, done);
    });
}
