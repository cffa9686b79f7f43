// qarvelo-cli runs and changes: a keyword's runs, and what changed between two complete ones.
#include "clicommands.h"
#include "clicommon.h"
#include "clijson.h"
#include "datamanager.h"
#include "keysunit.h"
#include "runstore.h"
#include "termtext.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cstdio>
#include <optional>

using namespace Qt::StringLiterals;

namespace Cli {

namespace {

QJsonValue TimeJson(const QDateTime &t)
{
    // An invalid time becomes JSON null, so the field stays in the object and readers can tell an
    // unknown time from a text.
    return t.isValid() ? QJsonValue(TRunStore::TimeText(t)) : QJsonValue();
}

QJsonObject RunJson(const TRunInfo &r)
{
    // "end" and "health" are null while the run has no such value; every field is present for
    // every run.
    return {{u"run"_s, r.RunNo},
            {u"started"_s, TimeJson(r.Started)},
            {u"ended"_s, TimeJson(r.Ended)},
            {u"end"_s, r.End ? QJsonValue(RunEndName(*r.End)) : QJsonValue()},
            {u"pages"_s, r.Pages},
            {u"shops"_s, r.Shops},
            {u"new"_s, r.NewShops},
            {u"health"_s, r.Health ? QJsonValue(RunHealthName(*r.Health)) : QJsonValue()},
            {u"reasons"_s, RunReasonsJson(r.Reasons)},
            {u"marked"_s, r.MarkedOk}};
}

QString ReasonsLine(const QList<TRunReason> &reasons)
{
    QStringList t;
    for (const TRunReason &r : reasons)
        t << r.Text;
    return t.join(u"; "_s);
}

QString RunLine(const TRunInfo &r)
{
    // A run without a valid start time still gets a text in this column, and an adopted one also
    // says why its time is missing.
    const QString started = r.Started.isValid() ? TRunStore::TimeText(r.Started)
                            : r.Adopted         ? u"time unknown (stored before runs were kept)"_s
                                                : u"time unknown"_s;
    const QString ended = r.Ended.isValid() ? TRunStore::TimeText(r.Ended) : u"-"_s;
    const QString end = r.End ? RunEndName(*r.End) : u"running or cut off"_s;
    // The order matters: the missing value is handled first because the third test dereferences
    // r.Health, and a mark wins over Suspect, so a marked run shows no reasons.
    const QString health = !r.Health                        ? u"-"_s
                           : r.MarkedOk                        ? u"ok (marked)"_s
                           : *r.Health == TRunHealth::Suspect ? u"suspect: "_s + ReasonsLine(r.Reasons)
                                                               : u"ok"_s;
    // All values go into one arg call, so a "%1" inside a reason stays as it is. The refresh text
    // brings its own tab: other runs have eight columns and no empty ninth one.
    return u"%1\t%2\t%3\t%4\t%5 pages\t%6 shops\t%7 new\t%8%9"_s.arg(
        QString::number(r.RunNo), started, ended, end, QString::number(r.Pages),
        QString::number(r.Shops), QString::number(r.NewShops), health,
        r.Refresh ? u"\trefresh"_s : QString());
}

QJsonObject ValuesJson(const QString &title, const TObsValues &v)
{
    // The mas, sas and cas scores are not part of this object; they appear only in ChangedJson,
    // when they differ.
    return {{u"title"_s, title},
            {u"position"_s, v.position},
            {u"totalsold"_s, v.totalsold},
            {u"procnt"_s, v.procnt},
            {u"goodratePercent"_s, v.goodratePercent},
            {u"shopRank"_s, v.shopRank}};
}

QString SkippedText(const QList<TRunStore::TSkippedRun> &skipped)
{
    QString t;
    // Each sentence starts with a space because the result is appended directly to a finished
    // message; an empty list adds nothing.
    for (const TRunStore::TSkippedRun &s : skipped)
        t += u" Run %1 is suspect and left out: %2."_s.arg(QString::number(s.RunNo),
                                                          s.Reasons.join(u"; "_s));
    return t;
}

QJsonArray SkippedJson(const QList<TRunStore::TSkippedRun> &skipped)
{
    QJsonArray a;
    for (const TRunStore::TSkippedRun &s : skipped)
        a.append(QJsonObject{{u"run"_s, s.RunNo},
                             {u"reasons"_s, QJsonArray::fromStringList(s.Reasons)}});
    return a;
}

QJsonObject ChangedJson(const TShopChange &c)
{
    QJsonObject o{{u"title"_s, c.title}};
    // Both sides are dereferenced unchecked, so this may only be called for shops present in both
    // runs, as the entries of TRunChanges::changed are used here. New shops have just after read
    // and gone ones just before.
    const TObsValues &a = *c.before, &b = *c.after;
    // changed is a set of bits, one per value. Only values whose bit is set get a key, each as a
    // pair of the earlier and the later value, so a missing key means unchanged.
    if (c.changed & TShopChange::Position)
        o.insert(u"position"_s, QJsonArray{a.position, b.position});
    if (c.changed & TShopChange::Totalsold)
        o.insert(u"totalsold"_s, QJsonArray{a.totalsold, b.totalsold});
    if (c.changed & TShopChange::Procnt)
        o.insert(u"procnt"_s, QJsonArray{a.procnt, b.procnt});
    if (c.changed & TShopChange::Goodrate)
        o.insert(u"goodratePercent"_s, QJsonArray{a.goodratePercent, b.goodratePercent});
    if (c.changed & TShopChange::Rank)
        o.insert(u"shopRank"_s, QJsonArray{a.shopRank, b.shopRank});
    if (c.changed & TShopChange::Mas)
        o.insert(u"mas"_s, QJsonArray{a.mas, b.mas});
    if (c.changed & TShopChange::Sas)
        o.insert(u"sas"_s, QJsonArray{a.sas, b.sas});
    if (c.changed & TShopChange::Cas)
        o.insert(u"cas"_s, QJsonArray{a.cas, b.cas});
    return o;
}

QString ValuesText(const TObsValues &v)
{
    return u"place %1, sales %2, items %3, good rate %4, rank %5"_s.arg(
        QString::number(v.position), QString::number(v.totalsold), QString::number(v.procnt),
        v.goodratePercent.isEmpty() ? u"-"_s : TerminalText(v.goodratePercent),
        v.shopRank.isEmpty() ? u"-"_s : TerminalText(v.shopRank));
}

QString ChangedText(const TShopChange &c)
{
    const TObsValues &a = *c.before, &b = *c.after;
    QStringList parts;
    // The difference is taken in 64 bits, since two qint32 values can lie further apart than a
    // qint32 holds. Only the plus sign is added by hand, as a negative number brings its own
    // minus: place 3 to 7 reads "place 3 -> 7 (+4)", sales 120 to 95 "sales 120 -> 95 (-25)".
    const auto num = [&](const char *name, qint32 x, qint32 y) {
        parts << u"%1 %2 -> %3 (%4%5)"_s.arg(QLatin1StringView(name), QString::number(x),
                                             QString::number(y), y >= x ? u"+"_s : QString(),
                                             QString::number(qint64(y) - x));
    };
    if (c.changed & TShopChange::Position)
        num("place", a.position, b.position);
    if (c.changed & TShopChange::Totalsold)
        num("sales", a.totalsold, b.totalsold);
    if (c.changed & TShopChange::Procnt)
        num("items", a.procnt, b.procnt);
    if (c.changed & TShopChange::Goodrate)
        parts << u"good rate %1 -> %2"_s.arg(TerminalText(a.goodratePercent),
                                             TerminalText(b.goodratePercent));
    if (c.changed & TShopChange::Rank)
        parts << u"rank %1 -> %2"_s.arg(a.shopRank.isEmpty() ? u"-"_s : TerminalText(a.shopRank),
                                        b.shopRank.isEmpty() ? u"-"_s : TerminalText(b.shopRank));
    // Scores are kept as strings, so unlike num this gives no difference, and an empty score on
    // either side shows as a dash.
    const auto score = [&](const char *name, const QString &x, const QString &y) {
        parts << u"%1 %2 -> %3"_s.arg(QLatin1StringView(name), x.isEmpty() ? u"-"_s : TerminalText(x),
                                      y.isEmpty() ? u"-"_s : TerminalText(y));
    };
    if (c.changed & TShopChange::Mas)
        score("description score", a.mas, b.mas);
    if (c.changed & TShopChange::Sas)
        score("service score", a.sas, b.sas);
    if (c.changed & TShopChange::Cas)
        score("delivery score", a.cas, b.cas);
    return parts.join(u"; "_s);
}

} // namespace

int Runs(const QString &key, bool json)
{
    TStoreSession store;
    int status = ExitFailed;
    // A null result means the keyword could not be opened; status is then the exit code,
    // ExitFailed unless OpenKeyword has put another one there.
    const TKeyInfo *k = store.OpenKeyword(key, &status);
    if (!k)
        return status;
    QList<TRunInfo> runs;
    try {
        runs = TRunStore::Runs(store.keys->Db(), k->ID);
    } catch (const TSQLiteError &e) {
        return StoreError(e);
    }
    // A keyword without runs is no error: it prints an empty array here, or no lines in the text
    // form, and returns ExitOk.
    if (json) {
        QJsonArray a;
        for (const TRunInfo &r : std::as_const(runs))
            a.append(RunJson(r));
        PrintJson(a);
        return ExitOk;
    }
    for (const TRunInfo &r : std::as_const(runs))
        Out(RunLine(r));
    std::fflush(stdout);
    return ExitOk;
}

int MarkRun(const QString &key, qint32 runNo)
{
    TStoreSession store;
    int status = ExitFailed;
    // Opened for writing because the mark is stored; Runs and Changes only read and leave the mode
    // at its default.
    const TKeyInfo *k = store.OpenKeyword(key, &status, TDataStore::TMode::Write);
    if (!k)
        return status;
    std::optional<TRunInfo> r;
    try {
        r = TRunStore::Run(store.keys->Db(), k->ID, runNo);
    } catch (const TSQLiteError &e) {
        return StoreError(e);
    }
    // Checked before the write, so a wrong number ends as a usage error and the store is not
    // touched.
    if (!r)
        return UsageError(u"\"%1\" has no run %2 (see \"qarvelo-cli runs\")."_s.arg(
            k->KeyName, QString::number(runNo)));
    // Only a complete run can stand for the market; an incomplete one goes on when collected.
    if (!r->Complete) {
        Err(u"qarvelo-cli: run %1 of \"%2\" did not reach the end of the results; only "
            "complete runs can be marked."_s.arg(QString::number(runNo), k->KeyName));
        return ExitFailed;
    }
    // The lambda runs inside store.Write, and a result other than 0 is passed on as the exit code.
    // The confirmation below therefore appears only after the write has succeeded.
    if (const int rc = store.Write([&] { TRunStore::MarkHealthy(store.keys->Db(), k->ID, runNo); }))
        return rc;
    Err(u"qarvelo-cli: run %1 of \"%2\" counts as healthy."_s.arg(QString::number(runNo),
                                                                  k->KeyName));
    return ExitOk;
}

// A run number of 0 stands for a side that was not named. Named runs are checked first, missing
// sides are then chosen from the healthy complete runs, and only a pair with from below to reaches
// TRunStore::Changes. All reading happens inside the try block and the printing after it, so a
// store error leaves no half-written result.
int Changes(const QString &key, qint32 fromRun, qint32 toRun, bool json)
{
    TStoreSession store;
    int status = ExitFailed;
    const TKeyInfo *k = store.OpenKeyword(key, &status);
    if (!k)
        return status;
    TRunChanges c;
    TRunStore::TComparison def; // the default's runs left out (none when a run is named)
    try {
        // A run named that the keyword does not have is a mistake in the command; one that
        // did not complete cannot be compared (its missing shops would all look gone).
        for (qint32 n : {fromRun, toRun}) {
            // Nothing to check for a side that was not named; it is filled in below.
            if (n == 0)
                continue;
            const auto r = TRunStore::Run(store.keys->Db(), k->ID, n);
            if (!r)
                return UsageError(u"\"%1\" has no run %2 (see \"qarvelo-cli runs\")."_s.arg(
                    TerminalText(k->KeyName), QString::number(n)));
            // Only completeness is required here, not health: a suspect run can be compared by
            // naming it, which is what the "left out" line of the output suggests.
            if (!r->Complete) {
                Err(u"qarvelo-cli: run %1 of \"%2\" did not reach the end of the results (%3); "
                    "only complete runs are compared."_s.arg(QString::number(n),
                                                             TerminalText(k->KeyName),
                                                             r->End ? RunEndName(*r->End)
                                                                    : u"running or cut off"_s));
                return ExitFailed;
            }
        }
        qint32 from = fromRun, to = toRun;
        // Only when neither side is named does the store choose both. In the other branch def
        // stays as constructed, so no skipped runs are reported.
        if (from == 0 && to == 0) {
            // The last two healthy complete runs; newer suspect ones are named.
            def = TRunStore::DefaultComparison(store.keys->Db(), k->ID);
            from = def.from;
            to = def.to;
        } else {
            // One side named: the other is the healthy complete run next to it (the last
            // one for --from).
            QList<qint32> healthy;
            // An empty Health compares unequal to Suspect, so a complete run that has not been
            // judged counts as healthy too.
            for (const TRunInfo &r : TRunStore::Runs(store.keys->Db(), k->ID))
                if (r.Complete && r.Health != TRunHealth::Suspect)
                    healthy << r.RunNo;
            // With healthy runs 2, 5 and 7, --from 2 alone compares 2 with 7. An empty list leaves
            // to at 0, which the check further down turns into an error.
            if (to == 0)
                to = healthy.isEmpty() ? 0 : healthy.last();
            // Keeps overwriting from, so the last match stays: with healthy runs 2, 5 and 7, --to
            // 7 gives 5. Both choices rely on Runs listing the numbers in ascending order. If no
            // healthy run is below to, from stays 0.
            if (from == 0)
                for (qint32 n : std::as_const(healthy))
                    if (n < to)
                        from = n;
        }
        // A 0 still left here means no partner was found. This has to come before the order check,
        // which would otherwise let from 0 pass as an earlier run.
        if (from == 0 || to == 0) {
            // Counted afresh because the list above exists only in the branch with one side named,
            // while this message also serves the default choice. Each run adds 1 or 0, with the
            // same condition as that list.
            const qsizetype healthy = [&] {
                qsizetype n = 0;
                for (const TRunInfo &r : TRunStore::Runs(store.keys->Db(), k->ID))
                    n += r.Complete && r.Health != TRunHealth::Suspect;
                return n;
            }();
            Err(u"qarvelo-cli: \"%1\" has %2 healthy complete run(s); changes need two "
                "(collect it again).%3"_s.arg(TerminalText(k->KeyName), QString::number(healthy),
                                              SkippedText(def.skipped)));
            return ExitFailed;
        }
        // Equal numbers are refused as well. That includes --from naming the last healthy run,
        // because to is then filled in with the same number.
        if (from >= to)
            return UsageError(u"--from must name an earlier run than --to."_s);
        c = TRunStore::Changes(store.keys->Db(), k->ID, from, to);
    } catch (const TSQLiteError &e) {
        return StoreError(e);
    }

    // The JSON form carries titles and the keyword as stored; the text form below passes them
    // through TerminalText before they reach the terminal.
    if (json) {
        QJsonArray added, gone, changed;
        // A new shop has values only in the later run and a gone one only in the earlier run, so
        // each list reads the side that exists.
        for (const TShopChange &s : c.added)
            added.append(ValuesJson(s.title, *s.after));
        for (const TShopChange &s : c.gone)
            gone.append(ValuesJson(s.title, *s.before));
        for (const TShopChange &s : c.changed)
            changed.append(ChangedJson(s));
        // All three lists and "skipped" are present even when empty, so a script can read them
        // without testing for the keys.
        PrintJson(QJsonObject{{u"keyword"_s, k->KeyName},
                              {u"from"_s, c.from},
                              {u"to"_s, c.to},
                              {u"new"_s, added},
                              {u"gone"_s, gone},
                              {u"changed"_s, changed},
                              {u"skipped"_s, SkippedJson(def.skipped)}});
        return ExitOk;
    }
    // The counts are printed even when all are zero, so two equal runs still give one line; the
    // headings below appear only for lists with entries.
    Out(u"%1: run %2 -> run %3: %4 new, %5 gone, %6 changed"_s.arg(
        TerminalText(k->KeyName), QString::number(c.from), QString::number(c.to),
        QString::number(c.added.size()),
        QString::number(c.gone.size()), QString::number(c.changed.size())));
    // Both places of %1 take the same number, so a skipped run 9 ends with "compare it with --to
    // 9", ready to be used as the next command's option.
    for (const TRunStore::TSkippedRun &s : std::as_const(def.skipped))
        Out(u"left out: run %1 is suspect (%2); compare it with --to %1"_s.arg(
            QString::number(s.RunNo), s.Reasons.join(u"; "_s)));
    if (!c.added.empty())
        Out(u"new:"_s);
    for (const TShopChange &s : c.added)
        Out(u"  %1\t%2"_s.arg(TerminalText(s.title), ValuesText(*s.after)));
    if (!c.gone.empty())
        Out(u"gone:"_s);
    for (const TShopChange &s : c.gone)
        Out(u"  %1\t%2"_s.arg(TerminalText(s.title), ValuesText(*s.before)));
    if (!c.changed.empty())
        Out(u"changed:"_s);
    for (const TShopChange &s : c.changed)
        Out(u"  %1\t%2"_s.arg(TerminalText(s.title), ChangedText(s)));
    std::fflush(stdout);
    return ExitOk;
}

} // namespace Cli
