#pragma once
// The database's schema in one place: the tables and indexes of keywords, records, runs and
// observations, the columns added to the runs table since it was first kept, the tables added
// after it (schedules, followed shops and their identities, alerts), and what a file older
// builds wrote needs once (its records become each keyword's run 1, runs and schedules left
// behind by a build without them go, ended runs get their verdict, records get their shop
// identity). The record table's, its indexes' and the observations' columns come from the
// record's field table (shoprecord.h).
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
// What a writer's open adds to an older file (see above): the added tables and the one-off
// changes in one transaction, then the records' shop identities; nothing is written when
// nothing is needed. Every writer's open runs it (TDataManager, also when a reader becomes
// the writer). Errors throw TSQLiteError; the opener keeps them as its MigrationError.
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

// Whether the file reads whole, before anything deletes or rewrites on the strength of a read
// (SQLite's quick_check; a damaged page can read as an empty table instead of failing).
// Checks the catalogue and each of our tables with its indexes; the observations, the bulk of
// a file, only with observations (at 200,000 records and 20 runs they take about as long as
// the rest five times over). Throws TSQLiteError with SQLITE_CORRUPT, "damaged (...)" naming
// the first faults, when not; a file SQLite cannot read as a database at all throws as it did.
void CheckSound(TDataManager &db, bool observations);
// True for the error CheckSound and SQLite give a damaged file (SQLITE_CORRUPT; a writer's open
// also calls a file SQLite cannot read as a database at all damaged). Another program's
// database is not damaged: it is refused as SQLITE_NOTADB.
bool IsDamage(int code);

// "CREATE TABLE tbl_infos (...)": the record table as installations deliver it.
QString RecordTableSql();
// The record's columns an observation keeps beside the place, in the observation table's
// order: the figures of the result page, then the review counts.
const QStringList &ObservedColumns();
// The same as positions in RecordFields (a score's first column is the one observed).
const QList<int> &ObservedFields();
// The observed fields the result page gives (the observed ones before the review counts):
// what two runs' changes compare and a run's verdict judges. Positions in RecordFields, and
// their columns.
const QList<int> &PageFields();
const QStringList &PageColumns();
// The review counts' columns, as the record's field table ends with them.
const QStringList &ReviewCountColumns();
// The sum of a record's review counts, as its index (and the overview's count) reads it.
const QString &ReviewSumExpression();

} // namespace Schema
