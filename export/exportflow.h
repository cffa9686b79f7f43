#pragma once
// The export flow behind a keyword panel's export button (Tfmtbmain.ExportExcel): the
// export dialog, then a worker thread that reads the keyword's records and starts the
// writer. The main window stays usable while exports run; each export has its own worker
// and writer, and all report to the same receiver.
#include "exportfields.h"
#include "exportsink.h"
#include "listquery.h"

#include <QThread>

#include <memory>

class QWidget;
class TExportPanel;
class TDataManager;
class TKeysUnit;

// The job the worker owns: nothing in it refers to the dialog.
struct TExportJob
{
    QString strselword;
    QString strFileName;
    TFieldSelection arrInt{};
    qint32 ID = 0;
    TExportHandle prohandle;
    TListQuery shown;   // the records and order to export; all, oldest first by default
    QString strkeyword; // names the sheet of an .xlsx file
    std::shared_ptr<TDataManager> db; // shared: the window may close its store meanwhile
};

// Runs ExportFile (ExcelFile for an .xls file) for one job and ends; frees itself on the main
// thread. A database error ends it without a word.
class TExportWorker : public QThread
{
    Q_OBJECT
public:
    explicit TExportWorker(TExportJob job);

Q_SIGNALS:
    // Last thing on the worker's thread: whether a writer was started (the keyword had
    // records and the query worked); without one no report follows.
    void Ended(bool writerStarted);

protected:
    void run() override;

private:
    const TExportJob job;
};

// Main thread: looks Keys up in the store (nothing happens for an unknown keyword), shows
// the export dialog owned by owner and, when confirmed, starts the worker, whose progress
// gets a row of its own in progress at once. Returns the worker (which frees itself) or
// nullptr when nothing was started.
// shown, when given, is what the result list shows (a filter or sort is on): the dialog
// then offers to export only that, ticked.
TExportWorker *ExportExcel(QWidget *owner, TKeysUnit &keys, TExportPanel *progress,
                           const QString &Keys, const TListQuery *shown = nullptr);
