#pragma once
// The export of the changes between two runs that the "变化" tab shows: through the same
// export dialog as a keyword's records, in the same three formats. Each row is one shop:
// how it changed (状态, place and sales before and after, the sales' difference), then the
// record fields the user ticks, from the shop's stored record.
#include "exportfields.h"
#include "exportsink.h"
#include "exporttable.h"
#include "runstore.h"

#include <QString>

#include <vector>

class TDataManager;

class QWidget;
class TExportPanel;

// The rows as a table: the change columns, then the fields sel picks (titles: selTitles,
// tab-separated, as the dialog gives them). Database errors throw TSQLiteError.
TExportTable ChangesTable(TDataManager &db, const std::vector<TShopChange> &rows, const QString &selTitles,
                          const TFieldSelection &sel);

// Main thread: the export dialog for the rows, then the writer of the chosen file's format,
// reporting to its own row of panel (none: no reports). Returns whether a writer was
// started. Database errors throw TSQLiteError before any file or row is made.
bool ExportChanges(TDataManager &db, QWidget *owner, TExportPanel *panel, const QString &keyword,
                   const std::vector<TShopChange> &rows);
