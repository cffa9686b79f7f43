#pragma once
// The database's schema in one place: the tables and indexes of keywords, records, runs and
// observations, the columns added to the runs table since it was first kept, and what a
// file older builds wrote needs once (its records become each keyword's run 1, runs left
// behind by a build without runs go, ended runs get their verdict). The record table's, its
// indexes' and the observations' columns come from the record's field table (shoprecord.h).
#include <QList>
#include <QString>
#include <QStringList>

class TDataManager;

namespace Schema {

// Creates what is missing: a missing or empty file gets every table and index; a writer
// (writer) also gets missing indexes and run tables and columns added to a file that lacks
// them; a reader of a file that has tables changes nothing. A file with tables but not
// tbl_keys and tbl_infos is refused unchanged (SQLITE_NOTADB). Errors throw TSQLiteError.
void Ensure(TDataManager &db, bool writer);
// The one-off changes an older file needs (see above), in one transaction; nothing is
// written when nothing is needed. Errors throw TSQLiteError and change nothing.
void Migrate(TDataManager &db);

// The records of keyword tid stored before runs were kept become its run 1 (complete, time
// unknown, each record's place the order it was stored in). Needed: the keyword has
// records and no run.
bool NeedsAdopting(TDataManager &db, qint32 tid);
void Adopt(TDataManager &db, qint32 tid);

// The run tables are there (a file from a build without runs, opened only to read, has
// none) and so are the health columns.
bool HaveRunTables(TDataManager &db);
bool HaveHealthColumns(TDataManager &db);

// "CREATE TABLE tbl_infos (...)": the record table as installations deliver it.
QString RecordTableSql();
// The record's columns an observation keeps beside the place, in the observation table's
// order: the figures of the result page, then the review counts.
const QStringList &ObservedColumns();
// The same as positions in RecordFields (a score's first column is the one observed).
const QList<int> &ObservedFields();
// The review counts' columns, as the record's field table ends with them.
const QStringList &ReviewCountColumns();
// The sum of a record's review counts, as its index (and the overview's count) reads it.
const QString &ReviewSumExpression();

} // namespace Schema
