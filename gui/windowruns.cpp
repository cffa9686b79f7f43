#include "windowruns.h"

#include "collectservice.h"
#include "datamanager.h"
#include "datastore.h"
#include "exportchanges.h"
#include "exportprogress.h"
#include "gethtmldata.h"
#include "global.h"
#include "keychangespane.h"
#include "resultlist.h"

using namespace Qt::StringLiterals;

namespace TWindowRuns {

void End(TCollectService *host, TResultList *list, const TGetHtmlData &collector)
{
    const TPageInfo &job = collector.Job();
    if (host)
        host->EndRun(job, TCollectService::RunEndOf(collector.IsTerminated(), job));
    list->RunEnded(job.KeyID);
}

void ConnectChangesExport(QWidget *owner, TResultList *list, TExportProgress *progress)
{
    QObject::connect(
        list->changes, &TKeyChangesPane::exportRequested, owner,
        [owner, list, progress](qint32, const QString &name) {
            // The shops' records are read before any file is written.
            try {
                ExportChanges(owner, progress->Handle(), name, list->changes->ShownChanges());
            } catch (const TSQLiteError &e) {
                ShowMsg(u"导出失败：数据库文件 %1：%2"_s.arg(
                            e.file().isEmpty() ? TDataStore::FileName() : e.file(), e.message()),
                        u"提示"_s, MSG_ERROR);
            }
        });
}

} // namespace TWindowRuns
