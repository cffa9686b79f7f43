#pragma once
// The changes between two runs that the "变化" tab shows, as an export table: each row is
// one shop, how it changed (状态, place and sales before and after, the sales' difference),
// then the record fields the user ticks, from the shop's stored record. It is written
// through the same flow as a keyword's records (exportflow.h).
#include "exportfields.h"
#include "exporttable.h"
#include "runstore.h"

#include <QString>

#include <vector>

class TDataManager;

// The rows as a table: the change columns, then the fields sel picks (titles: selTitles,
// tab-separated, as the dialog gives them). Database errors throw TSQLiteError.
TExportTable ChangesTable(TDataManager &db, const std::vector<TShopChange> &rows,
                          const QString &selTitles, const TFieldSelection &sel);
