#include "exportflow.h"

#include "csvwriter.h"
#include "datamanager.h"
#include "datastore.h"
#include "excelfile.h"
#include "exportchanges.h"
#include "exportdataset.h"
#include "exportformat.h"
#include "exportprogress.h"
#include "frmword.h"
#include "keysunit.h"
#include "xlsxfile.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

// The workers that may still read; main thread only.
QList<QPointer<TExportWorker>> &Workers()
{
    static QList<QPointer<TExportWorker>> workers;
    return workers;
}

QString ReadErrorText(const std::exception &e)
{
    // As the window words a database error (errortext.h).
    if (const auto *s = dynamic_cast<const TSQLiteError *>(&e))
        return u"数据库文件 %1：%2"_s.arg(s->file().isEmpty() ? TDataStore::FileName() : s->file(),
                                          s->message());
    return QString::fromLocal8Bit(e.what());
}

// The dialog, then the worker for the job it gives; rowTitle names the export's row.
TExportWorker *Start(QWidget *owner, TDataManager &db, TExportPanel *progress,
                     const QString &proposed, const QString &rowTitle, TExportJob job,
                     const TListQuery *shown)
{
    auto *fmword = new Tfmword(owner);
    fmword->Keystr = proposed;
    if (shown)
        fmword->OfferShownOnly();
    fmword->raise();
    fmword->activateWindow();
    const int result = fmword->exec();

    TExportWorker *worker = nullptr;
    if (result == QDialog::Accepted) {
        job.titles = fmword->strSelWord;
        job.fileName = fmword->strFileName;
        job.fields = fmword->arrInt;
        if (shown && fmword->chkshown->isChecked())
            job.shown = *shown;
        TExportProgress *row = progress ? progress->Begin(rowTitle, job.fileName) : nullptr;
        if (row)
            job.progress = row->Handle();
        worker = new TExportWorker(db, std::move(job));
        if (row)
            QObject::connect(worker, &TExportWorker::Ended, row, &TExportProgress::WorkerEnded);
        Workers().removeAll(nullptr);
        Workers() << worker;
        worker->start();
    }
    delete fmword;
    return worker;
}

} // namespace

bool WriteExport(TDataManager &db, const TExportJob &job)
{
    const TExportFormat format = ExportFormatOf(job.fileName).value_or(TExportFormat::Xls);
    TExportTable table;
    if (job.changes) {
        table = ChangesTable(db, *job.changes, job.titles, job.fields);
    } else if (format == TExportFormat::Xls) {
        // The .xls writer takes the record lines SQLite makes: the fastest way for the
        // format that takes the most records.
        QStringList lines = ExportDataSet(db, job.keyId, job.titles, job.fields, job.shown);
        if (lines.size() < 2)
            return false;
        new TExcelFile(job.progress, job.fileName, true, std::move(lines)); // frees itself
        return true;
    } else {
        table = ExportTable(db, job.keyId, job.titles, job.fields, job.shown);
    }
    if (table.RowCount() == 0)
        return false;
    // Each writer frees itself.
    switch (format) {
    case TExportFormat::Xls:
        new TExcelFile(job.progress, job.fileName, std::move(table));
        break;
    case TExportFormat::Xlsx:
        new TXlsxFile(job.progress, job.fileName, job.sheet, std::move(table));
        break;
    case TExportFormat::Csv:
        new TCsvFile(job.progress, job.fileName, std::move(table));
        break;
    }
    return true;
}

TExportWorker::TExportWorker(TDataManager &db, TExportJob job) : m_db(db), m_job(std::move(job))
{
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void TExportWorker::run()
{
    bool reported = false;
    try {
        reported = WriteExport(m_db, m_job);
    } catch (const std::exception &e) {
        TExportDone done;
        done.error = ReadErrorText(e);
        done.unread = true;
        SendExportEvent(m_job.progress, EXPORT_FINISHED, 0, done);
        reported = true;
    }
    Q_EMIT Ended(reported);
}

TExportWorker *ExportRecords(QWidget *owner, TDataManager &db, TKeysUnit &keys,
                             TExportPanel *progress, const QString &key, const TListQuery *shown)
{
    const TKeyInfo *k = keys.GetKey(key, false);
    if (!k)
        return nullptr;
    TExportJob job;
    job.keyId = k->ID;
    job.sheet = k->KeyName;
    return Start(owner, db, progress, key, k->KeyName, std::move(job), shown);
}

TExportWorker *ExportChanges(QWidget *owner, TDataManager &db, TExportPanel *progress,
                             const QString &keyword, std::vector<TShopChange> rows)
{
    TExportJob job;
    job.sheet = keyword;
    job.changes = std::move(rows);
    return Start(owner, db, progress, keyword + u"_变化"_s, keyword + u"（变化）"_s,
                 std::move(job), nullptr);
}

void WaitForExportWorkers()
{
    for (const QPointer<TExportWorker> &w : std::as_const(Workers()))
        if (w)
            w->wait();
    Workers().clear();
}
