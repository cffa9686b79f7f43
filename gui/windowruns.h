#pragma once
// The main window's part in runs besides starting them (Tfmtbmain::SearchWork, through a
// TCollectSession): the 变化 tab's export goes through the window's export progress.
class QWidget;
class TDataManager;
class TExportPanel;
class TResultList;

namespace TWindowRuns {

// The 变化 tab's export button exports the changes it shows from db, with a row in panel,
// through the keyword export's flow.
void ConnectChangesExport(QWidget *owner, TDataManager &db, TResultList *list,
                          TExportPanel *panel);

} // namespace TWindowRuns
