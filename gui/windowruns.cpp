/*
 * Closes a finished run on both sides, the collecting service and the result list, and wires the
 * changes pane's export button to the export flow.
 */
#include "windowruns.h"

#include "collectservice.h"
#include "errortext.h"
#include "exportchanges.h"
#include "exportprogress.h"
#include "gethtmldata.h"
#include "keychangespane.h"
#include "global.h"
#include "resultlist.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace TWindowRuns {

// host may be null: the result list still learns that the run ended.
void End(TCollectService *host, TResultList *list, const TGetHtmlData &collector)
{
    const TPageInfo &job = collector.Job();
    if (host)
        host->EndRun(job, TCollectService::RunEndOf(collector.IsTerminated(), job));
    list->RunEnded(job.KeyID);
}

void ConnectChangesExport(QWidget *owner, TResultList *list, TExportPanel *panel)
{
    // panel is held by QPointer, so an export asked for after the panel is gone gets null instead
    // of a dangling pointer.
    QObject::connect(
        list->changes, &TKeyChangesPane::exportRequested, owner,
        [owner, list, panel = QPointer<TExportPanel>(panel)](qint32, const QString &name) {
            // The shops' records are read before any file is written.
            try {
                if (TDataManager *db = list->changes->Db())
                    ExportChanges(*db, owner, panel, name, list->changes->ShownChanges());
            } catch (const std::exception &e) {
                ShowMsg(u"导出失败："_s + ErrorText(e), u"提示"_s, MSG_ERROR);
            }
        });
}

} // namespace TWindowRuns
