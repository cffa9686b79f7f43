// qarvelo-cli schedule and collect --due: keywords' schedules, and refreshing the keywords
// that are due, one after another, through the collect command.
#include "clicommands.h"
#include "clicommon.h"
#include "clijson.h"
#include "datamanager.h"
#include "diagnostics.h"
#include "keysunit.h"
#include "runstore.h"
#include "schedulerule.h"
#include "schedulestore.h"
#include "singleinstance.h"
#include "termtext.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTimeZone>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace Cli {

namespace {

// Both callers' values, now and zone, are passed in so that every row is judged at one instant.
// ListSchedules builds its text line from this object too, so renaming a key here also breaks the
// plain listing.
QJsonObject ScheduleJson(const TScheduledKey &k, const QDateTime &now, const QTimeZone &zone)
{
    QJsonObject o;
    o[u"keyword"_s] = k.KeyName;
    o[u"rule"_s] = Schedule::RuleText(k.Rule);
    o[u"next"_s] = TRunStore::TimeText(Schedule::NextDue(k.Rule, k.SetAt, k.LastStart, now, zone));
    // A keyword that never ran gets JSON null rather than an empty string; ListSchedules tests for
    // that null to print "-".
    o[u"last_run"_s] =
        k.LastStart.isValid() ? QJsonValue(TRunStore::TimeText(k.LastStart)) : QJsonValue();
    o[u"due"_s] = Schedule::IsDue(k.Rule, k.SetAt, k.LastStart, now, zone);
    return o;
}

// The schedules as they stand; prints why and returns false when they cannot be read.
bool ReadSchedules(TStoreSession &store, QList<TScheduledKey> &keys, int *status)
{
    // On false, status holds the exit code for the caller to return, and keys is not to be used.
    if (!store.Open()) {
        *status = store.OpenError();
        return false;
    }
    try {
        keys = TScheduleStore::All(*store.data);
    } catch (const TSQLiteError &e) {
        *status = StoreError(e);
        return false;
    }
    return true;
}

} // namespace

int ListSchedules(bool json)
{
    TStoreSession store;
    QList<TScheduledKey> keys;
    int rc = ExitOk;
    if (!ReadSchedules(store, keys, &rc))
        return rc;
    // The clock is read once, so two rows with the same rule cannot disagree about being due.
    const QDateTime now = Schedule::Clock();
    const QTimeZone zone = QTimeZone::systemTimeZone();
    QJsonArray list;
    for (const TScheduledKey &k : std::as_const(keys)) {
        const QJsonObject o = ScheduleJson(k, now, zone);
        if (json) {
            list.append(o);
            continue;
        }
        // The five texts go into one arg() call, which replaces all markers in a single pass: a
        // keyword containing "%2" is printed as it is, not filled with the rule.
        Out(u"%1\t%2\t%3\t%4\t%5"_s.arg(
            TerminalText(k.KeyName), o[u"rule"_s].toString(), o[u"next"_s].toString(),
            o[u"last_run"_s].isNull() ? u"-"_s : o[u"last_run"_s].toString(),
            o[u"due"_s].toBool() ? u"due"_s : u"-"_s));
    }
    if (json)
        PrintJson(list);
    std::fflush(stdout);
    return ExitOk;
}

// No rule means remove the schedule, which needs a keyword that exists; with a rule, an unknown
// keyword is created.
int SetSchedule(const QString &key, const std::optional<TScheduleRule> &rule)
{
    TStoreSession store;
    if (!store.Open(TDataStore::TMode::Write))
        return store.OpenError();
    TKeyInfo *ki = store.Find(key);
    if (!rule) {
        if (!ki)
            return UnknownKeyword(key);
        // Filled by the lambda, so it counts only once Write has returned zero. Removing a
        // schedule that is not there still ends in ExitOk.
        bool had = false;
        if (const int rc =
                store.Write([&] { had = TScheduleStore::Remove(*store.data, ki->ID); }))
            return rc;
        Err(had ? u"%1: schedule removed"_s.arg(TerminalText(ki->KeyName))
                : u"%1: had no schedule"_s.arg(TerminalText(ki->KeyName)));
        return ExitOk;
    }
    // The same instant is stored as the time of setting and used below to work out the next run.
    const QDateTime now = Schedule::Clock();
    // A new keyword is added as collect adds it (without review counts), with its schedule
    // in the same commit.
    const QString name = ki ? ki->KeyName : key;
    TScheduledKey set;
    // The keyword is looked up again inside the write, because ki is null for a new one and its ID
    // exists only after AddKey. The throw leaves the lambda before a schedule is set.
    if (const int rc = store.Write([&] {
            if (!store.Find(key) && store.keys->AddKey(key, false) != 1)
                throw TSQLiteError(u"the keyword could not be added"_s, QString());
            TScheduleStore::Set(*store.data, store.Find(key)->ID, *rule, now);
            // With its last run's start, which may lie ahead of a clock set back.
            set = TScheduleStore::Of(*store.data, store.Find(key)->ID);
        }))
        return rc;
    Err(u"%1: %2, next %3"_s.arg(
        TerminalText(name), Schedule::RuleText(set.Rule),
        TRunStore::TimeText(Schedule::NextDue(set.Rule, set.SetAt, set.LastStart, now,
                                              QTimeZone::systemTimeZone()))));
    return ExitOk;
}

// Picks the due keywords first, then runs them in order and returns the highest exit code met.
int CollectDue(const TCollectOptions &opts)
{
    // The running window runs the schedules itself; a second scheduler would collect the
    // same keywords twice (and the window holds the store's writer lock anyway).
    if (TSingleInstance::Answers()) {
        Err(u"qarvelo-cli: the Qarvelo window is running and runs the schedules; nothing "
            "collected."_s);
        // A reader of the JSON output gets an empty array here, as when nothing is due.
        if (opts.json)
            PrintJson(QJsonArray());
        return ExitOk;
    }
    QList<TScheduledKey> due;
    {
        // This scope ends the reading session before the runs, which open the store again for
        // writing.
        TStoreSession store;
        QList<TScheduledKey> keys;
        int rc = ExitOk;
        if (!ReadSchedules(store, keys, &rc))
            return rc;
        // The list is fixed at this instant: a keyword that falls due while others are collected
        // waits for the next call.
        const QDateTime now = Schedule::Clock();
        const QTimeZone zone = QTimeZone::systemTimeZone();
        for (const TScheduledKey &k : std::as_const(keys))
            if (Schedule::IsDue(k.Rule, k.SetAt, k.LastStart, now, zone))
                due << k;
    }
    if (due.isEmpty()) {
        if (opts.json)
            PrintJson(QJsonArray());
        else if (!opts.quiet)
            Err(u"no keyword is due"_s);
        return ExitOk;
    }
    // Asked only once something is due, so a call with nothing to do succeeds even where the
    // browser would be refused.
    if (Diagnostics::BrowserRefusedAsRoot())
        return BrowserRefusal();

    QJsonArray summaries;
    // Kept as a plain maximum: runs ending in 0, 3 and 1 return 3.
    int worst = ExitOk;
    for (const TScheduledKey &k : std::as_const(due)) {
        // Noted before the run, on the scheduler's clock: a run that fails is not retried
        // until the rule's next time.
        {
            TStoreSession store;
            if (!store.Open(TDataStore::TMode::Write)) {
                worst = std::max(worst, store.OpenError());
                break;
            }
            const QDateTime start = Schedule::Clock();
            // If the start cannot be noted, the loop ends without collecting, since the keyword
            // would otherwise stay due and be run again.
            if (const int rc = store.Write(
                    [&] { TScheduleStore::Started(*store.data, k.TID, start); })) {
                worst = std::max(worst, rc);
                break;
            }
        }
        // A fresh copy for each run, because summary points at a local that lives only for this
        // pass.
        TCollectOptions one = opts;
        one.refresh = true;
        QJsonObject summary;
        one.summary = &summary;
        const int rc = Collect(k.KeyName, one);
        if (!summary.isEmpty())
            summaries.append(summary);
        worst = std::max(worst, rc);
        // At a wall the rest wait for a person (they stay due); a signal stops them all.
        if (rc == ExitPersonNeeded || rc > 128)
            break;
    }
    // Reached after an early break too, so the summaries gathered so far are still printed.
    if (opts.json)
        PrintJson(summaries);
    return worst;
}

} // namespace Cli

namespace Cli {

// Parses both commands in one loop; args holds the command's name first. Rule options are gathered
// as words and parsed only at the end.
int ScheduleCommand(const QStringList &args)
{
    const QString cmd = args.value(0);
    QStringList pos;
    bool json = false;
    bool off = false;
    bool due = false;
    TCollectOptions collect;
    QStringList ruleWords; // "daily 09:00" as the options give it
    bool optionsEnd = false;
    // Takes the n words after an option and moves i past them. In "schedule tea --weekly mon
    // 09:00", i is 2 and size 5, so 2 + 2 fits; ruleWords becomes weekly, mon, 09:00 and i ends at
    // 4. On false nothing has changed.
    const auto value = [&](int &i, const QString &option, int n) {
        if (i + n >= args.size() || args.at(i + 1).startsWith(u"--"_s))
            return false;
        ruleWords << option.mid(2);
        for (int j = 0; j < n; ++j)
            ruleWords << args.at(++i);
        return true;
    };
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        // A lone "-" is a keyword, and so is whatever follows "--", which lets a keyword begin
        // with a dash.
        if (optionsEnd || !a.startsWith(u'-') || a == u"-"_s) {
            pos << a;
        } else if (a == u"--"_s) {
            optionsEnd = true;
        } else if (a == u"--json"_s) {
            json = true;
        } else if (cmd == u"collect"_s && a == u"--due"_s) {
            due = true;
        } else if (cmd == u"collect"_s && a == u"--quiet"_s) {
            collect.quiet = true;
        } else if (cmd == u"collect"_s && a == u"--no-window"_s) {
            collect.noWindow = true;
        } else if (cmd == u"schedule"_s && (a == u"--daily"_s || a == u"--every"_s ||
                                            a == u"--weekly"_s || a == u"--off"_s)) {
            // The first rule option leaves ruleWords filled or off set, so a second one is
            // refused, even the same one.
            if (!ruleWords.isEmpty() || off)
                return UsageError(u"give one of --daily, --weekly, --every and --off."_s);
            if (a == u"--off"_s)
                off = true;
            else if (!value(i, a, a == u"--weekly"_s ? 2 : 1))
                return UsageError(a == u"--weekly"_s ? u"--weekly needs a day and a time "
                                                       "(--weekly mon 09:00)."_s
                                                     : u"%1 needs a value (%2)."_s.arg(
                                                           a, a == u"--daily"_s ? u"--daily 09:00"_s
                                                                                : u"--every 6h"_s));
        } else {
            return UsageError(u"unknown option \"%1\" for %2."_s.arg(a, cmd));
        }
    }
    if (cmd == u"collect"_s) {
        if (!due || !pos.isEmpty())
            return UsageError(u"usage: qarvelo-cli collect --due [--json] [--quiet]"_s);
        collect.json = json;
        return CollectDue(collect);
    }
    // Without a keyword the command lists, so a rule option here has nothing to apply to.
    if (pos.isEmpty()) {
        if (off || !ruleWords.isEmpty())
            return UsageError(u"usage: qarvelo-cli schedule KEYWORD --daily HH:MM | --weekly DAY "
                              "HH:MM | --every Nh | --off"_s);
        return ListSchedules(json);
    }
    // An unquoted keyword of two words arrives as two positions and is refused; --json belongs to
    // the listing alone.
    if (pos.size() != 1 || json || (!off && ruleWords.isEmpty()))
        return UsageError(u"usage: qarvelo-cli schedule KEYWORD --daily HH:MM | --weekly DAY "
                          "HH:MM | --every Nh | --off, or schedule [--json]"_s);
    const QString key = pos.first().trimmed();
    QString why;
    if (key.isEmpty())
        return UsageError(u"the keyword is empty."_s);
    // Checked after trimming: a tab or newline at either end has been dropped, one inside is
    // refused.
    for (const QChar c : key)
        if (c.category() == QChar::Other_Control)
            return UsageError(u"the keyword holds a control character."_s);
    if (off)
        return SetSchedule(key, std::nullopt);
    // The joined text reads like "weekly mon 09:00"; why carries the message when it does not
    // parse.
    const auto rule = Schedule::ParseRule(ruleWords.join(u' '), &why);
    if (!rule)
        return UsageError(why);
    return SetSchedule(key, rule);
}

} // namespace Cli
