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

using namespace Qt::StringLiterals;

namespace Cli {

namespace {

QJsonValue TimeJson(const QDateTime &t)
{
    return t.isValid() ? QJsonValue(TRunStore::TimeText(t)) : QJsonValue();
}

QJsonObject RunJson(const TRunInfo &r)
{
    return {{u"run"_s, r.RunNo},
            {u"started"_s, TimeJson(r.Started)},
            {u"ended"_s, TimeJson(r.Ended)},
            {u"end"_s, r.End ? QJsonValue(RunEndName(*r.End)) : QJsonValue()},
            {u"pages"_s, r.Pages},
            {u"shops"_s, r.Shops},
            {u"new"_s, r.NewShops}};
}

QString RunLine(const TRunInfo &r)
{
    const QString started = r.Started.isValid() ? TRunStore::TimeText(r.Started)
                            : r.Adopted         ? u"time unknown (stored before runs were kept)"_s
                                                : u"time unknown"_s;
    const QString ended = r.Ended.isValid() ? TRunStore::TimeText(r.Ended) : u"-"_s;
    const QString end = r.End ? RunEndName(*r.End) : u"running or cut off"_s;
    return u"%1\t%2\t%3\t%4\t%5 pages\t%6 shops\t%7 new%8"_s.arg(
        QString::number(r.RunNo), started, ended, end, QString::number(r.Pages),
        QString::number(r.Shops), QString::number(r.NewShops),
        r.Refresh ? u"\trefresh"_s : QString());
}

QJsonObject ValuesJson(const QString &title, const TObsValues &v)
{
    return {{u"title"_s, title},
            {u"position"_s, v.position},
            {u"totalsold"_s, v.totalsold},
            {u"procnt"_s, v.procnt},
            {u"goodratePercent"_s, v.goodratePercent},
            {u"shopRank"_s, v.shopRank}};
}

QJsonObject ChangedJson(const TShopChange &c)
{
    QJsonObject o{{u"title"_s, c.title}};
    const TObsValues &a = *c.before, &b = *c.after;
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
    return parts.join(u"; "_s);
}

} // namespace

int Runs(const QString &key, bool json)
{
    TStoreSession store;
    int status = ExitFailed;
    const TKeyInfo *k = store.OpenKeyword(key, &status);
    if (!k)
        return status;
    QList<TRunInfo> runs;
    try {
        runs = TRunStore::Runs(k->ID);
    } catch (const TSQLiteError &e) {
        return StoreError(e);
    }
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

int Changes(const QString &key, qint32 fromRun, qint32 toRun, bool json)
{
    TStoreSession store;
    int status = ExitFailed;
    const TKeyInfo *k = store.OpenKeyword(key, &status);
    if (!k)
        return status;
    TRunChanges c;
    try {
        // A run named that the keyword does not have is a mistake in the command; one that
        // did not complete cannot be compared (its missing shops would all look gone).
        for (qint32 n : {fromRun, toRun}) {
            if (n == 0)
                continue;
            const auto r = TRunStore::Run(k->ID, n);
            if (!r)
                return UsageError(u"\"%1\" has no run %2 (see \"qarvelo-cli runs\")."_s.arg(
                    TerminalText(k->KeyName), QString::number(n)));
            if (!r->Complete) {
                Err(u"qarvelo-cli: run %1 of \"%2\" did not reach the end of the results (%3); "
                    "only complete runs are compared."_s.arg(QString::number(n),
                                                             TerminalText(k->KeyName),
                                                             r->End ? RunEndName(*r->End)
                                                                    : u"running or cut off"_s));
                return ExitFailed;
            }
        }
        const QList<qint32> complete = TRunStore::CompleteRuns(k->ID);
        qint32 to = toRun != 0 ? toRun : complete.isEmpty() ? 0 : complete.last();
        qint32 from = fromRun;
        if (from == 0) {
            const qsizetype at = complete.indexOf(to);
            from = at > 0 ? complete.at(at - 1) : 0;
        }
        if (from == 0 || to == 0) {
            Err(u"qarvelo-cli: \"%1\" has %2 complete run(s); changes need two (collect it "
                "again with --refresh)."_s.arg(TerminalText(k->KeyName),
                                               QString::number(complete.size())));
            return ExitFailed;
        }
        if (from >= to)
            return UsageError(u"--from must name an earlier run than --to."_s);
        c = TRunStore::Changes(k->ID, from, to);
    } catch (const TSQLiteError &e) {
        return StoreError(e);
    }

    if (json) {
        QJsonArray added, gone, changed;
        for (const TShopChange &s : c.added)
            added.append(ValuesJson(s.title, *s.after));
        for (const TShopChange &s : c.gone)
            gone.append(ValuesJson(s.title, *s.before));
        for (const TShopChange &s : c.changed)
            changed.append(ChangedJson(s));
        PrintJson(QJsonObject{{u"keyword"_s, k->KeyName},
                              {u"from"_s, c.from},
                              {u"to"_s, c.to},
                              {u"new"_s, added},
                              {u"gone"_s, gone},
                              {u"changed"_s, changed}});
        return ExitOk;
    }
    Out(u"%1: run %2 -> run %3: %4 new, %5 gone, %6 changed"_s.arg(
        TerminalText(k->KeyName), QString::number(c.from), QString::number(c.to),
        QString::number(c.added.size()),
        QString::number(c.gone.size()), QString::number(c.changed.size())));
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
