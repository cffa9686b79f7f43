// The verdict on a run (README "Run health") and a person's word on it.
#include "runstore.h"

#include "datamanager.h"
#include "runstoredetail.h"
#include "schema.h"
#include "shoprecord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

using namespace Qt::StringLiterals;
using namespace RunStoreDetail;

// Decides whether a collected run can be relied on, by fixed thresholds and by comparison with the
// keyword's previous healthy complete run. JudgeRun gathers reasons without writing anything;
// Judge hands that answer out, while StoreVerdict saves it in tbl_runs with the reasons as compact
// JSON. Verdicts build on each other, since a run stored as suspect is passed over as the
// reference for later ones. MarkHealthy overrides a stored verdict for a complete run, which makes
// it eligible as a reference again.
QJsonArray RunReasonsJson(const QList<TRunReason> &reasons)
{
    QJsonArray a;
    // An empty field is written as JSON null; ReasonsOf reads null back as an empty string, so the
    // round trip loses nothing.
    for (const TRunReason &r : reasons)
        a.append(QJsonObject{{u"code"_s, r.Code},
                             {u"field"_s, r.Field.isEmpty() ? QJsonValue() : QJsonValue(r.Field)},
                             {u"text"_s, r.Text}});
    return a;
}

namespace {

QString ReasonsText(const QList<TRunReason> &reasons)
{
    return QString::fromUtf8(QJsonDocument(RunReasonsJson(reasons)).toJson(QJsonDocument::Compact));
}

// The fields a page-format change empties, as the observations keep them: filled means
// neither empty nor zero (a text that holds a number), or not empty.
struct TJudgedField
{
    QString column;
    QString filled;
};

// Built once, and its order matters: FillCounts selects one sum per entry, and JudgeRun finds
// entry i's count at index i + 1.
const QList<TJudgedField> &JudgedFields()
{
    static const QList<TJudgedField> fields = [] {
        QList<TJudgedField> l;
        for (int i : Schema::PageFields()) {
            const TRecordField &f = RecordFields[size_t(i)];
            const QString c = QString::fromLatin1(f.Column);
            l << TJudgedField{c, f.Kind == TFieldKind::Integer ? u"coalesce(%1, 0) <> 0"_s.arg(c)
                                 : f.NumberText ? u"coalesce(%1, '') not in ('', '0')"_s.arg(c)
                                                : u"coalesce(%1, '') <> ''"_s.arg(c)};
        }
        return l;
    }();
    return fields;
}

// A run's shops and how many of them have each judged field filled; one pass over its
// observations.
std::vector<qint64> FillCounts(TDataManager &db, qint64 runId)
{
    static const QString sql = [] {
        QString q = u"select count(*)"_s;
        // sum() over no rows is NULL, so coalesce gives a run without observations plain zeros.
        for (const TJudgedField &f : JudgedFields())
            q += u", coalesce(sum("_s + f.filled + u"), 0)"_s;
        q += u" from tbl_observations where RunID = ?"_s;
        return q;
    }();
    const auto t = Query(db, sql, {runId});
    const int judged = int(JudgedFields().size());
    std::vector<qint64> n(size_t(judged + 1), 0);
    for (int i = 0; i <= judged; ++i)
        n[size_t(i)] = t->FieldAsInteger(i);
    return n;
}

QString EndedEarlyText(const TRunInfo &r)
{
    // No end is recorded while a run is under way or after its program was killed.
    if (!r.End)
        return u"cut off before the end of the results"_s;
    switch (*r.End) {
    case TRunEnd::Wall:
        return u"ended at the site's verification or login wall"_s;
    case TRunEnd::Stopped:
        return u"stopped before the end of the results"_s;
    case TRunEnd::Error:
    // EndRun sets Complete together with "results", so an incomplete run is not expected here with
    // this end.
    case TRunEnd::Results:
        break;
    }
    return u"ended by an error (a page not loaded or not a result page, a failed write)"_s;
}

std::pair<TRunHealth, QList<TRunReason>> JudgeRun(TDataManager &db, const TRunInfo &r)
{
    QList<TRunReason> reasons;
    if (!r.Complete)
        reasons << TRunReason{u"ended_early"_s, QString(), EndedEarlyText(r)};
    // The reference: the keyword's previous healthy complete run.
    const QList<TRunInfo> before =
        ReadRuns(db, u"TID = ? and RunNo < ? and Complete = 1 and (Health is null or Health = "
                 "'ok')"_s,
                 {r.TID, r.RunNo});
    // ReadRuns sorts by RunNo, so the last entry is the nearest earlier run. Without one, only the
    // early end and the unread reviews can count against this run.
    if (!before.isEmpty()) {
        // Whole-number arithmetic keeps the limit exact: against 100 shops, 59 gives 590 < 600 and
        // is suspect, 60 passes.
        const TRunInfo &ref = before.last();
        // An incomplete run holds fewer shops anyway: it is suspect for that already.
        if (r.Complete && qint64(r.Shops) * 10 < qint64(ref.Shops) * 6)
            reasons << TRunReason{
                u"few_shops"_s, QString(),
                u"%1 shops, under 60 % of the %2 of run %3"_s.arg(r.Shops).arg(ref.Shops).arg(
                    ref.RunNo)};
        const std::vector<qint64> now = FillCounts(db, r.ID), was = FillCounts(db, ref.ID);
        // With an empty reference, 0 >= 0 would hold below and sparsely filled fields would be
        // blamed on the page format.
        if (now[0] > 0 && was[0] > 0) {
            for (int i = 0; i < int(JudgedFields().size()); ++i) {
                const qint64 a = was[size_t(i + 1)], b = now[size_t(i + 1)];
                // Shares are compared, so runs of different sizes work, incomplete ones too. If
                // the reference filled 80 of 100 (800 >= 800), then 9 of 50 now is reported (90 <
                // 100) and 10 of 50 is not.
                if (a * 10 >= was[0] * 8 && b * 10 < now[0] * 2)
                    reasons << TRunReason{
                        u"field_empty"_s, JudgedFields()[i].column,
                        u"%1 is empty or 0 for %2 of %3 shops (run %4 had it for %5 of %6): the "
                        "page format probably changed"_s.arg(
                            JudgedFields()[i].column)
                            .arg(now[0] - b)
                            .arg(now[0])
                            .arg(ref.RunNo)
                            .arg(a)
                            .arg(was[0])};
            }
        }
    }
    // Exactly a tenth passes: 1 unread of 10 gives 10 > 10, false; 2 of 10 is reported.
    if (r.RatesAsked > 0 && qint64(r.RatesUnread) * 10 > qint64(r.RatesAsked))
        reasons << TRunReason{u"reviews_unread"_s, QString(),
                              u"review counts of %1 of %2 shops could not be read"_s
                                  .arg(r.RatesUnread)
                                  .arg(r.RatesAsked)};
    return {reasons.isEmpty() ? TRunHealth::Ok : TRunHealth::Suspect, reasons};
}

} // namespace

namespace RunStoreDetail {

// The run must be read after its end and Complete are written, as EndRun does, because the verdict
// uses the values in r.
void StoreVerdict(TDataManager &db, const TRunInfo &r)
{
    const auto [health, reasons] = JudgeRun(db, r);
    Query(db, u"update tbl_runs set Health = ?, Reasons = ? where ID = ?"_s,
          {RunHealthName(health), ReasonsText(reasons), r.ID});
}

// Runs that ended without a verdict (made by a build without verdicts, or adopted now) are
// judged once, oldest first: a verdict leans on the ones before it.
void JudgeUnjudged(TDataManager &db, const QString &where, const QVariantList &params)
{
    // The condition is appended after "and", so one with a top-level "or" needs its own
    // parentheses. Each verdict is stored before the next run looks for its reference.
    for (const TRunInfo &r :
         ReadRuns(db, u"Health is null and EndKind is not null and "_s + where, params))
        StoreVerdict(db, r);
}

} // namespace RunStoreDetail

// HealthOf parses these words and the SQL here compares with 'ok', so they must change together.
QString RunHealthName(TRunHealth health)
{
    return health == TRunHealth::Ok ? u"ok"_s : u"suspect"_s;
}

namespace TRunStore {

std::pair<TRunHealth, QList<TRunReason>> Judge(TDataManager &db, qint32 tid, qint32 runNo)
{
    const auto held = db.Hold();
    const QList<TRunInfo> r = ReadRuns(db, u"TID = ? and RunNo = ?"_s, {tid, runNo});
    // An unknown run is suspect with no reasons; a judged suspect run has at least one.
    if (r.isEmpty())
        return {TRunHealth::Suspect, {}};
    return JudgeRun(db, r.first());
}

bool MarkHealthy(TDataManager &db, qint32 tid, qint32 runNo)
{
    const auto held = db.Hold();
    if (!HaveTables(db))
        return false;
    // "returning 1" yields a row per updated run, so the count tells whether a complete run
    // matched. Reasons are left as they were.
    return Query(db, u"update tbl_runs set Health = 'ok', MarkedOk = 1 where TID = ? and RunNo = ? "
                 "and Complete = 1 returning 1"_s,
                 {tid, runNo})
               ->Count() > 0;
}

} // namespace TRunStore
