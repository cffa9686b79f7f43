#pragma once
// The writer's progress reports to the main window (the message WM_EXPORT_EVENT).
//
// A report is a blocking call: the writer hands the kind and value to the receiver's thread
// and waits until the receiver has handled it, so the progress bar follows the writing row
// by row and the completion box is up while the file is still open.
//
// The writer holds a TExportHandle, not the receiver itself. When the receiver is destroyed
// the handle goes dead: reports still queued for it and every later report are dropped and
// the writer goes on, so an export running at exit never touches a freed window.
//
// A receiver can also cancel its export: the writer learns it from its next report, stops,
// leaves no file under the chosen name and still ends with a kind-3 report.
#include "reportsink.h"

#include <QStringList>

// Kinds of a report (the first message parameter).
enum : int
{
    EXPORT_TOTAL = 1,    // value: the number of record lines
    EXPORT_PROGRESS = 2, // value: record lines written so far
    EXPORT_FINISHED = 3, // value: 0; details in TExportDone
};

// What the writer says at its end besides the kind-3 report.
struct TExportDone
{
    // Further files the records continued in because one file holds only 65,536 rows.
    QStringList moreFiles;
    // Empty when every record reached the file; otherwise why the writing stopped.
    QString error;
    // The receiver cancelled the export: the files are gone.
    bool cancelled = false;
    // The records could not be read (error says why): no file was begun.
    bool unread = false;
};

using TExportHandle = TCallHandle;

class TExportSink : public TReportSink
{
    Q_OBJECT
public:
    using TReportSink::TReportSink;

    // Receiver's thread: one report. done is empty but for kind 3.
    virtual void ExportEvent(int kind, qint64 value, const TExportDone &done) = 0;

    // Receiver's thread: asks the writer to stop at its next report.
    void CancelExport() { m_cancelled = true; }
    bool ExportCancelled() const { return m_cancelled; }

private:
    bool m_cancelled = false;
};

// Any thread: delivers a report and waits until it has been handled. Returns false when the
// receiver has cancelled the export, true otherwise: a receiver that is gone (or went while
// the report waited) drops the report and the writer goes on.
bool SendExportEvent(const TExportHandle &handle, int kind, qint64 value,
                     const TExportDone &done = {});
