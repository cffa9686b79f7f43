#include "windowruns.h"

#include "errortext.h"
#include "exportchanges.h"
#include "exportprogress.h"
#include "global.h"
#include "keychangespane.h"
#include "resultlist.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace TWindowRuns {

void ConnectChangesExport(QWidget *owner, TResultList *list, TExportPanel *panel)
{
    QObject::connect(
        list->changes, &TKeyChangesPane::exportRequested, owner,
        [owner, list, panel = QPointer<TExportPanel>(panel)](qint32, const QString &name) {
            // The shops' records are read before any file is written.
            try {
                ExportChanges(owner, panel, name, list->changes->ShownChanges());
            } catch (const std::exception &e) {
                ShowMsg(u"导出失败："_s + ErrorText(e), u"提示"_s, MSG_ERROR);
            }
        });
}

} // namespace TWindowRuns
