#pragma once
// What an export writes, read from the store on the export's worker thread: a keyword's
// records as the .xls writer's lines or as a table of cells for the .xlsx and CSV writers.
// The reads are the store's (exportreads.h); this puts their results in the writers' forms.
#include "exportfields.h"
#include "exporttable.h"
#include "listquery.h"

#include <QString>
#include <QStringList>

class TDataManager;

// Line 0 is strword unchanged; then one line per record of keyword tid, oldest first, with
// the selected positions' values in position order, tab-separated (an empty value keeps
// its place). Database errors throw TSQLiteError. shown narrows and orders the records as
// the result list does; its default keeps all, oldest first.
QStringList ExportDataSet(TDataManager &db, qint32 tid, const QString &strword,
                          const TFieldSelection &arrSel, const TListQuery &shown = TListQuery());

// The same records as a table of cells for the .xlsx and CSV writers: the titles are the
// tab-separated parts of strword, the values those of the data set's lines, one cell each.
TExportTable ExportTable(TDataManager &db, qint32 tid, const QString &strword,
                         const TFieldSelection &arrSel, const TListQuery &shown = TListQuery());
