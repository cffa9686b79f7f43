#pragma once
// What runstore.cpp, runhealth.cpp and runreads.cpp share; not for use outside the run store. Every
// function expects StoreLock held.
#include "datamanager.h"
#include "runstore.h"

#include <memory>

namespace RunStoreDetail {

std::unique_ptr<TSQLiteTable> Query(const QString &sql, const QVariantList &params = {});
qint64 Scalar(const QString &sql, const QVariantList &params = {});
// The runs matching where (with params), oldest first.
QList<TRunInfo> ReadRuns(const QString &where, const QVariantList &params);
// Complete, and not judged suspect.
bool Healthy(const TRunInfo &r);
bool HaveTables();
// A time as runs store it (invalid for none).
QDateTime TimeOf(const QString &text);
// Judges run r (its earlier runs' verdicts as stored) and stores the verdict.
void StoreVerdict(const TRunInfo &r);
// Judges every ended run without a verdict that matches where, oldest first.
void JudgeUnjudged(const QString &where, const QVariantList &params);

} // namespace RunStoreDetail
