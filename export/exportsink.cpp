/*
 * Delivers one report and reads the receiver's cancel flag in the same call, so a cancel is
 * noticed without separate polling.
 */
#include "exportsink.h"

bool SendExportEvent(const TExportHandle &handle, int kind, qint64 value, const TExportDone &done)
{
    bool goOn = true;
    SendReport<TExportSink>(handle, [&](TExportSink &sink) {
        sink.ExportEvent(kind, value, done);
        goOn = !sink.ExportCancelled();
    });
    return goOn;
}
