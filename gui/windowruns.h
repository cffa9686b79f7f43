#pragma once
// The main window's part in runs besides opening them (Tfmtbmain::SearchWork): a run ends
// with its collector, and the 变化 tab's export goes through the window's export progress.
class QWidget;
class TCollectService;
class TDataManager;
class TExportPanel;
class TGetHtmlData;
class TResultList;

namespace TWindowRuns {

// After collector ended: writes how its run ended and has the list read its changes again.
void End(TCollectService *host, TResultList *list, const TGetHtmlData &collector);
// The 变化 tab's export button exports the changes it shows from db, with a row in panel,
// through the keyword export's flow.
void ConnectChangesExport(QWidget *owner, TDataManager &db, TResultList *list,
                          TExportPanel *panel);

} // namespace TWindowRuns
