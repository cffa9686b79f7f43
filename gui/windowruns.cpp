#include "windowruns.h"

#include "errortext.h"
#include "exportflow.h"
#include "exportprogress.h"
#include "global.h"
#include "keychangespane.h"
#include "resultlist.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace TWindowRuns {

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
