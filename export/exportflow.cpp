/*
 * Runs the export dialog for one keyword, then moves the query and the start of the file writer to
 * a worker thread. The dialog's choices are copied into a job first, so the worker needs nothing
 * from the dialog, which is deleted before the function returns.
 */
#include "exportflow.h"

#include "exportdataset.h"
#include "exportprogress.h"
#include "frmword.h"
#include "keysunit.h"

TExportWorker::TExportWorker(TExportJob job) : job(std::move(job))
{
    // The worker deletes itself once its thread ends, so a caller must not use the returned
    // pointer after that.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void TExportWorker::run()
{
    bool started = false;
    try {
        started = ExportFile(*job.db, job.prohandle, job.ID, job.strselword, job.strkeyword, job.strFileName,
                             job.arrInt, job.shown);
    } catch (const std::exception &) {
        // A failed query ends the export without a message.
    }
    // Sent after a failure too, with false, so the progress row also hears of an export that
    // started no writer.
    Q_EMIT Ended(started);
}

TExportWorker *ExportExcel(QWidget *owner, TKeysUnit &keys, TExportPanel *progress,
                           const QString &Keys, const TListQuery *shown)
{
    TKeyInfo *objKey = keys.GetKey(Keys, false);
    if (!objKey)
        return nullptr;
    const qint32 id = objKey->ID;
    const QString keyName = objKey->KeyName;

    auto *fmword = new Tfmword(owner);
    fmword->Keystr = Keys;
    if (shown)
        fmword->OfferShownOnly();
    fmword->raise();
    fmword->activateWindow();
    const int result = fmword->exec();

    TExportWorker *worker = nullptr;
    if (result == QDialog::Accepted) {
        TExportJob job;
        job.strselword = fmword->strSelWord;
        job.strFileName = fmword->strFileName;
        job.strkeyword = keyName;
        job.arrInt = fmword->arrInt;
        job.ID = id;
        job.db = keys.SharedDb();
        TExportProgress *row = progress ? progress->Begin(keyName, job.strFileName) : nullptr;
        if (row)
            job.prohandle = row->Handle();
        // Otherwise the job keeps its default query, which takes all records.
        if (shown && fmword->chkshown->isChecked())
            job.shown = *shown;
        worker = new TExportWorker(std::move(job));
        // Connected before start(), or a quick worker could send Ended unheard.
        if (row)
            QObject::connect(worker, &TExportWorker::Ended, row, &TExportProgress::WorkerEnded);
        worker->start();
    }
    delete fmword;
    return worker;
}
