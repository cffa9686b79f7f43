#pragma once
// What runstore.cpp, runhealth.cpp and runreads.cpp share; not for use outside the run store. Each function
// works on the database it is given; callers hold it for a sequence that must see one state.
#include "datamanager.h"
#include "runstore.h"

#include <memory>

namespace RunStoreDetail {

std::unique_ptr<TSQLiteTable> Query(TDataManager &db, const QString &sql, const QVariantList &params = {});
qint64 Scalar(TDataManager &db, const QString &sql, const QVariantList &params = {});
// The runs matching where (with params), oldest first.
QList<TRunInfo> ReadRuns(TDataManager &db, const QString &where, const QVariantList &params);
// Complete, and not judged suspect.
bool Healthy(const TRunInfo &r);
bool HaveTables(TDataManager &db);
// A time as runs store it (invalid for none).
QDateTime TimeOf(const QString &text);
// Judges run r (its earlier runs' verdicts as stored) and stores the verdict.
void StoreVerdict(TDataManager &db, const TRunInfo &r);
// Deletes the runs matching where and their observations.
void DeleteRunsOf(TDataManager &db, const QString &where, const QVariantList &params);
// Judges every ended run without a verdict that matches where, oldest first.
void JudgeUnjudged(TDataManager &db, const QString &where, const QVariantList &params);

} // namespace RunStoreDetail
