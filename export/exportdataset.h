#pragma once
// The export data set of one keyword (TKeysUnit.ExcelFile): its records read
// and turned into tab-separated lines, then handed to a new writer.
//
// It lives here rather than in the store so that the store does not depend on the writer.
#include "exportfields.h"
#include "exportformat.h"
#include "exportsink.h"
#include "exporttable.h"
#include "listquery.h"

#include <QString>
#include <QStringList>

// All read from db, holding it while a statement runs.

class TDataManager;

// Line 0 is strword unchanged; then one line per record of keyword tid, oldest first, with
// the selected positions' values in position order, tab-separated (an empty value keeps
// its place). Database errors throw TSQLiteError.
// shown narrows and orders the records as the result list does; its default keeps all,
// oldest first.
QStringList ExportDataSet(TDataManager &db, qint32 tid, const QString &strword, const TFieldSelection &arrSel,
                          const TListQuery &shown = TListQuery());

// Export worker thread: builds the data set and, when the keyword has a record, starts a
// writer on it that reports to prohandle (title row always written). Returns whether a
// writer was started; a keyword without records writes and reports nothing. Database
// errors throw.
bool ExcelFile(TDataManager &db, const TExportHandle &prohandle, qint32 tid, const QString &strword,
               const QString &filename, const TFieldSelection &arrSel,
               const TListQuery &shown = TListQuery());

// The same records as a table of cells for the .xlsx and CSV writers: the titles are the
// tab-separated parts of strword, the values those of the data set's lines, one cell each.
TExportTable ExportTable(TDataManager &db, qint32 tid, const QString &strword, const TFieldSelection &arrSel,
                         const TListQuery &shown = TListQuery());

// ExcelFile for every format: the extension of filename picks the writer (.xls, .xlsx,
// .csv; any other goes to the .xls writer, which takes any name). keyword names the .xlsx
// sheet. Returns whether a writer was started; a keyword without records writes nothing.
bool ExportFile(TDataManager &db, const TExportHandle &prohandle, qint32 tid, const QString &strword,
                const QString &keyword, const QString &filename, const TFieldSelection &arrSel,
                const TListQuery &shown = TListQuery());
