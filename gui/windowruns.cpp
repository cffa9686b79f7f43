#include "windowruns.h"

#include "collectservice.h"
#include "exportchanges.h"
#include "exportprogress.h"
#include "gethtmldata.h"
#include "keychangespane.h"
#include "resultlist.h"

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
    QObject::connect(list->changes, &TKeyChangesPane::exportRequested, owner,
                     [owner, list, progress](qint32, const QString &name) {
                         ExportChanges(owner, progress->Handle(), name,
                                       list->changes->ShownChanges());
                     });
}

} // namespace TWindowRuns
