#include "windowruns.h"

#include "collectservice.h"
#include "errortext.h"
#include "exportflow.h"
#include "exportprogress.h"
#include "gethtmldata.h"
#include "global.h"
#include "keychangespane.h"
#include "resultlist.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace TWindowRuns {

void End(TCollectService *host, TResultList *list, const TGetHtmlData &collector)
{
    const TPageInfo &job = collector.Job();
    if (host)
        host->EndRun(job, TCollectService::RunEndOf(collector.IsTerminated(), job));
    list->RunEnded(job.KeyID);
}

void ConnectChangesExport(QWidget *owner, TDataManager &db, TResultList *list,
                          TExportPanel *panel)
{
    QObject::connect(
        list->changes, &TKeyChangesPane::exportRequested, owner,
        [owner, &db, list, panel = QPointer<TExportPanel>(panel)](qint32, const QString &name) {
            ExportChanges(owner, db, panel, name, list->changes->ShownChanges());
        });
}

} // namespace TWindowRuns
