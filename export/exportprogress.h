#pragma once
// The main window's reaction to export reports: its progress bar `pro` is shown between
// kinds 1 and 3, and the end of an export is announced in a message box. Every export
// reports to the one bar, as in the main window.
#include "exportsink.h"

#include <QPointer>
#include <QProgressBar>

class TExportProgress : public TExportSink
{
    Q_OBJECT
public:
    explicit TExportProgress(QProgressBar *pro, QObject *parent = nullptr);

    void ExportEvent(int kind, qint64 value, const TExportDone &done) override;

    // The completion message for a finished export.
    static QString DoneText(const TExportDone &done);

private:
    QPointer<QProgressBar> pro;
};
