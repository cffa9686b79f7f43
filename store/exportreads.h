#pragma once
// The export's reads: a keyword's records as the result list narrows and orders them, and
// the stored records behind a comparison of runs. Each takes the database it reads and
// throws TSQLiteError when the database did not answer.
#include "keysunit.h"
#include "listquery.h"
#include "recordtext.h"

#include <QByteArrayView>
#include <QHash>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TDataManager;

// The selected fields of each record of keyword tid that shown keeps, in shown's order
// (oldest first by default), one text per record with sep between the values. SQLite puts
// each line together by the rule of FieldText (yes/no by StoredYes), so that a record comes
// back as one text rather than one value per field; an empty value keeps its place.
QStringList ExportLines(TDataManager &db, qint32 tid, const TFieldSelection &sel,
                        const TListQuery &shown, QChar sep = u'\t');

// The same lines as the database's bytes (its code page, see codepage.h), handed to line
// one by one while the statement steps, until line returns false.
void ForEachExportLine(TDataManager &db, qint32 tid, const TFieldSelection &sel,
                       const TListQuery &shown, char sep,
                       const std::function<bool(QByteArrayView)> &line);

// The number of the keyword's records that shown keeps.
qint64 ExportRecordCount(TDataManager &db, qint32 tid, const TListQuery &shown);

// The records themselves, in shown's order.
TTbInfoList ExportRecords(TDataManager &db, qint32 tid, const TListQuery &shown);

// The stored records of these IDs, by ID; an ID no record has any more has none.
QHash<qint64, std::shared_ptr<const TTbInfo>> RecordsById(TDataManager &db,
                                                          const std::vector<qint64> &ids);
