#pragma once
// The one export flow, behind a keyword panel's export button (Tfmtbmain::ExportRecords) and
// the 变化 tab's (a comparison of two runs) alike: the export dialog on the main thread, then
// a worker thread that reads what is exported from the store and starts the writer of the
// chosen file's format. The main window stays usable while exports run; each export has its
// own worker and writer, and all report to the same receiver.
//
// Failures end the export with the writer's last report (kind 3, TExportDone::error), whether
// the store could not be read or the file not be written: the receiver shows both alike.
#include "exportfields.h"
#include "exportsink.h"
#include "listquery.h"
#include "runstore.h"

#include <QThread>

#include <optional>
#include <vector>

class QWidget;
class TDataManager;
class TExportPanel;
class TKeysUnit;

// What one export writes; nothing in it refers to the dialog.
struct TExportJob
{
    QString titles;   // the chosen fields' titles, tab-separated, as the dialog gives them
    QString fileName; // its extension picks the format (any other name: .xls)
    TFieldSelection fields{};
    QString sheet; // names the sheet of an .xlsx file: the keyword
    TExportHandle progress;
    // The records of keyword keyId that shown keeps, in its order (all, oldest first, by
    // default); or, with changes set, those shops of a comparison of runs.
    qint32 keyId = 0;
    TListQuery shown;
    std::optional<std::vector<TShopChange>> changes;
};

// Reads what job exports and starts the writer of its file's format, which reports to
// job.progress and frees itself. Returns whether a writer was started: nothing to write
// starts none and makes no file. Database errors throw TSQLiteError before any file is made.
// Any thread; the CLI calls it on its own.
bool WriteExport(TDataManager &db, const TExportJob &job);

// Runs WriteExport for one job and ends; frees itself on the main thread. When the store
// cannot be read it sends the job's last report itself, with the error.
class TExportWorker : public QThread
{
    Q_OBJECT
public:
    // db must stay open until the worker has ended (WaitForExportWorkers).
    TExportWorker(TDataManager &db, TExportJob job);

Q_SIGNALS:
    // Last thing on the worker's thread: whether a last report came or will come (a writer
    // was started, or the worker reported a failure); without one (nothing to write) no
    // report follows.
    void Ended(bool reported);

protected:
    void run() override;

private:
    TDataManager &m_db;
    const TExportJob m_job;
};

// Main thread: looks key up in keys (nothing happens for an unknown keyword), shows the
// export dialog owned by owner and, when confirmed, starts the worker on db, whose progress
// gets a row of its own in progress at once. Returns the worker (which frees itself) or
// nullptr when nothing was started.
// shown, when given, is what the result list shows (a filter or sort is on): the dialog
// then offers to export only that, ticked.
TExportWorker *ExportRecords(QWidget *owner, TDataManager &db, TKeysUnit &keys,
                             TExportPanel *progress, const QString &key,
                             const TListQuery *shown = nullptr);

// The same for the shops of a comparison of runs of keyword (the 变化 tab): the change
// columns, then the chosen fields of each shop's stored record.
TExportWorker *ExportChanges(QWidget *owner, TDataManager &db, TExportPanel *progress,
                             const QString &keyword, std::vector<TShopChange> rows);

// Main thread, before the database the workers read is closed: waits for the workers still
// reading (their writers need no database).
void WaitForExportWorkers();
