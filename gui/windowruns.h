#pragma once
// The main window's part in runs besides starting them (Tfmtbmain::SearchWork, through a
// TCollectSession): the 变化 tab's export goes through the window's export progress.
class QWidget;
class TExportPanel;
class TResultList;

namespace TWindowRuns {

// The 变化 tab's export button exports the changes it shows, with a row in panel.
void ConnectChangesExport(QWidget *owner, TResultList *list, TExportPanel *panel);

} // namespace TWindowRuns
