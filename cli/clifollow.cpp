/*
 * Runs the followed-shop and alert commands: it parses their arguments, calls the stores and turns
 * the result into text or JSON and an exit status. FollowCommand is the way in. It reads every
 * option first, then checks that the combination makes sense, and only then calls the function
 * that does the work, so a usage error it finds is reported before the database is opened. Each
 * function that uses the database opens its own TStoreSession, and TSQLiteError is caught there
 * and turned into a status by StoreError. No state is kept between calls.
 */
#include "clifollow.h"

#include "alertstore.h"
#include "clicommon.h"
#include "clijson.h"
#include "datamanager.h"
#include "followstore.h"
#include "keysunit.h"
#include "runalerts.h"
#include "runstore.h"
#include "termtext.h"
#include "webhook.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>

#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace Cli {

namespace {

// A missing number becomes JSON null, so the key stays in the object and a script can tell "no
// earlier value" from a change of 0.
QJsonValue Optional(const std::optional<qint32> &v)
{
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

// Alert values come as variants of differing type. An invalid one means there is no value and
// gives null; a 64-bit integer becomes a JSON number by way of double, which is exact up to 2^53.
// Every other type is written as text, so a reader of "before" and "after" must expect null, a
// number or a string.
QJsonValue ValueJson(const QVariant &v)
{
    if (!v.isValid())
        return QJsonValue::Null;
    if (v.typeId() == QMetaType::LongLong)
        return double(v.toLongLong());
    return v.toString();
}

// "↑3" for a shop that climbed three places, as the list shows moves.
QString Move(const std::optional<qint32> &change)
{
    // No earlier place to compare with: the empty string leaves no trace in the line Followed()
    // builds.
    if (!change)
        return QString();
    // Zero is tested apart from the signs below, or an unmoved shop would be shown with a down
    // arrow and 0.
    if (*change == 0)
        return u" (=)"_s;
    // Place 1 is the top, so a negative change is a climb: from place 8 to 5 the change is -3 and
    // shows as " (↑3)"; from 5 to 8 it is 3 and shows as " (↓3)". The arrow carries the direction,
    // so the minus is taken off.
    return *change < 0 ? u" (↑%1)"_s.arg(-*change) : u" (↓%1)"_s.arg(*change);
}

// Writes the plus itself, as a negative number brings its own minus: 12 gives " (+12)", -4 gives "
// (-4)" and 0 gives " (+0)". The leading space belongs to the result, so a missing value leaves no
// gap.
QString Signed(const std::optional<qint32> &v)
{
    if (!v)
        return QString();
    return *v >= 0 ? u" (+%1)"_s.arg(*v) : u" (%1)"_s.arg(*v);
}

// Looks the keyword up, then lets TFollowStore decide which of its shops is meant, by name or by
// address. The session is opened for writing from the start, because a match is stored at once.
int Follow(const QString &key, const QString &shop)
{
    TStoreSession store;
    int status = ExitOk;
    // A null keyword ends the command with the status that OpenKeyword was given to fill; k must
    // not be used before this test.
    const TKeyInfo *k = store.OpenKeyword(key, &status, TDataStore::TMode::Write);
    if (!k)
        return status;
    try {
        using R = TFollowStore::TFollowResult;
        const R r = TFollowStore::Follow((*store.data), k->ID, shop);
        switch (r.status) {
        case R::Done:
            Out(u"following %1 (%2)"_s.arg(TerminalText(r.shop.title), TerminalText(r.shop.key)));
            return ExitOk;
        // Following a shop twice counts as success, so a script can repeat the command without
        // handling a special case.
        case R::Already:
            Out(u"%1 is followed already"_s.arg(TerminalText(r.shop.title)));
            return ExitOk;
        case R::NotFound:
            Err(u"keyword \"%1\" has no shop named or at \"%2\"."_s.arg(TerminalText(key),
                                                                        TerminalText(shop)));
            return ExitFailed;
        case R::Ambiguous:
            Err(u"several shops of keyword \"%1\" are named \"%2\"; name one by its address:"_s.arg(
                TerminalText(key), TerminalText(shop)));
            // The names are what clashed, so the addresses are listed for the user to choose from;
            // a candidate without an address is shown by its key instead.
            for (const TFollowedShop &c : r.candidates)
                Err(u"  "_s + TerminalText(c.address.isEmpty() ? c.key : c.address));
            return ExitFailed;
        }
    } catch (const TSQLiteError &e) {
        return StoreError(e);
    }
    // Reached only if the status matches none of the cases above; it counts as a failure.
    return ExitFailed;
}

// Needs no keyword, as a shop is followed across all of them. The name is matched against the
// followed shops, and a name that several of them share is refused with their addresses, as in
// Follow().
int Unfollow(const QString &shop)
{
    TStoreSession store;
    if (!store.Open(TDataStore::TMode::Write))
        return store.OpenError();
    try {
        using R = TFollowStore::TFollowResult;
        const R r = TFollowStore::Unfollow((*store.data), shop);
        switch (r.status) {
        case R::Done:
            Out(u"no longer following %1"_s.arg(TerminalText(r.shop.title)));
            return ExitOk;
        // Follow() and Unfollow() share one result type. For this command both values mean that
        // nothing was removed, so they share one message and fail, while a repeated follow
        // succeeds.
        case R::Already:
        case R::NotFound:
            Err(u"no followed shop is named or at \"%1\"."_s.arg(TerminalText(shop)));
            return ExitFailed;
        case R::Ambiguous:
            Err(u"several followed shops are named \"%1\"; name one by its address:"_s.arg(
                TerminalText(shop)));
            for (const TFollowedShop &c : r.candidates)
                Err(u"  "_s + TerminalText(c.address.isEmpty() ? c.key : c.address));
            return ExitFailed;
        }
    } catch (const TSQLiteError &e) {
        return StoreError(e);
    }
    return ExitFailed;
}

// Reads the whole list before printing anything, so a database error cannot leave half a list or a
// broken JSON document on the output.
int Followed(bool json)
{
    TStoreSession store;
    if (!store.Open())
        return store.OpenError();
    QList<TFollowedShop> shops;
    try {
        shops = TFollowStore::Followed((*store.data));
    } catch (const TSQLiteError &e) {
        return StoreError(e);
    }
    if (json) {
        QJsonArray out;
        for (const TFollowedShop &f : shops) {
            // One entry per keyword that has a placement for the shop. A shop without one keeps an
            // empty array, so the "keywords" key is there for every shop.
            QJsonArray keywords;
            for (const TShopPlacement &p : f.keywords)
                keywords << QJsonObject{{u"keyword"_s, p.keyword},
                                        {u"run"_s, p.runNo},
                                        {u"position"_s, p.position},
                                        {u"position_change"_s, Optional(p.positionChange)},
                                        {u"totalsold"_s, p.totalsold},
                                        {u"totalsold_change"_s, Optional(p.totalsoldChange)},
                                        {u"goodratePercent"_s, p.goodratePercent},
                                        {u"shopRank"_s, p.shopRank},
                                        {u"seen_in_latest_run"_s, p.seenInLatest}};
            out << QJsonObject{
                {u"shop"_s, f.title}, {u"address"_s, f.address}, {u"keywords"_s, keywords}};
        }
        PrintJson(out);
        return ExitOk;
    }
    // Printed only in the text form; with --json an empty list has already been printed as [].
    if (shops.isEmpty())
        Out(u"no followed shops (qarvelo-cli follow KEYWORD SHOP)"_s);
    for (const TFollowedShop &f : shops) {
        Out(TerminalText(f.title) +
            (f.address.isEmpty() ? QString() : u"  "_s + TerminalText(f.address)));
        if (f.keywords.isEmpty())
            Out(u"  not seen by a healthy complete run of any keyword"_s);
        // All eight values go in with a single arg() call, so a keyword that holds "%2" is printed
        // as it is and not filled in. The helpers return either nothing or text with its own
        // leading space: place 5 after 8 with 120 sales, 20 more than before, reads "place 5 (↑3),
        // sales 120 (+20)".
        for (const TShopPlacement &p : f.keywords)
            Out(u"  %1: place %2%3, sales %4%5, good rate %6, rank %7%8"_s.arg(
                TerminalText(p.keyword), QString::number(p.position), Move(p.positionChange),
                QString::number(p.totalsold), Signed(p.totalsoldChange),
                TerminalText(p.goodratePercent), TerminalText(p.shopRank),
                p.seenInLatest ? QString()
                               : u"  (not in the latest run; last seen in run %1)"_s.arg(p.runNo)));
    }
    return ExitOk;
}

// Lists alerts without marking them read. An invalid since is how the caller says that no start
// time was given.
int List(const QDateTime &since, bool unread, bool json)
{
    TStoreSession store;
    if (!store.Open())
        return store.OpenError();
    QList<TAlert> alerts;
    QString waiting;
    try {
        alerts = TAlertStore::Alerts((*store.data), since, unread);
        // Fetched within the same try as the alerts, so both come from one open session and share
        // its error path.
        waiting = RunAlerts::Waiting(*store.data);
    } catch (const TSQLiteError &e) {
        return StoreError(e);
    }
    // Said before either form is printed and through Err, so it appears with --json too without
    // becoming part of the JSON document.
    if (!waiting.isEmpty())
        Err(TerminalText(waiting));
    if (json) {
        QJsonArray out;
        for (const TAlert &a : alerts)
            out << QJsonObject{{u"id"_s, double(a.id)},
                               {u"time"_s, TRunStore::TimeText(a.time)},
                               {u"keyword"_s, a.keyword},
                               {u"shop"_s, a.shop},
                               {u"address"_s, a.address},
                               {u"rule"_s, a.rule},
                               {u"before"_s, ValueJson(a.before)},
                               {u"after"_s, ValueJson(a.after)},
                               {u"read"_s, a.read}};
        PrintJson(out);
        return ExitOk;
    }
    if (alerts.isEmpty())
        Out(u"no alerts"_s);
    // A star marks an unread alert. A read one gets two spaces instead, which keeps the text after
    // it in the same column.
    for (const TAlert &a : alerts)
        Out(u"%1 %2%3"_s.arg(TRunStore::TimeText(a.time), a.read ? u"  "_s : u"* "_s,
                             TerminalText(Webhook::AlertLine(a))));
    return ExitOk;
}

// What alerts --settings was asked to change. An empty optional means the option was not given and
// the stored value stays, which is different from a given 0; an empty kind likewise means no
// --webhook-kind.
struct TSettingsArgs
{
    std::optional<qint32> top, place;
    std::optional<double> sales, goodrate;
    QString kind;
    bool fromStdin = false;
    bool noWebhook = false;
};

// Applies what was given, then shows the settings in force, so a call without changes just shows
// them. The order is: check the webhook input, store the thresholds, remove or save the webhook,
// then read it back for display.
int Settings(const TSettingsArgs &a)
{
    // Everything is read and checked before anything is written: a usage error changes
    // nothing.
    std::optional<TWebhookSettings> newHook;
    if (a.fromStdin) {
        // The address and the secret hold the robot's token: never an argument, which every
        // user of the machine can read in the process list.
        QTextStream in(stdin);
        // The first line is the address and the second the secret. If the input ends early
        // readLine() gives an empty string, so a missing second line means a webhook without a
        // secret, and the display below leaves out "signed".
        TWebhookSettings s;
        s.kind = a.kind;
        s.url = in.readLine().trimmed();
        s.secret = in.readLine().trimmed();
        // Check() answers with the reason for refusing, so an empty string means the settings are
        // accepted. The database has not been opened at this point.
        if (const QString bad = Webhook::Check(s); !bad.isEmpty()) {
            Err(u"webhook not set: %1."_s.arg(bad));
            return ExitUsage;
        }
        newHook = s;
    }
    // Tests whether the optionals hold a value, not what the value is: --top 0 is a change. The
    // webhook is left out because it is saved through Webhook and not in this database, so setting
    // it alone opens the database only for reading.
    const bool change = a.top || a.place || a.sales || a.goodrate;
    TStoreSession store;
    if (!store.Open(change ? TDataStore::TMode::Write : TDataStore::TMode::Read))
        return store.OpenError();
    TAlertThresholds th;
    try {
        th = TAlertStore::Thresholds((*store.data));
        if (change) {
            // The stored thresholds were read first and are written back as a set, so one that was
            // not given must take its old value here. With --place 5 alone, top, sales and
            // goodrate are written as they were.
            th.top = a.top.value_or(th.top);
            th.place = a.place.value_or(th.place);
            th.sales = a.sales.value_or(th.sales);
            th.goodrate = a.goodrate.value_or(th.goodrate);
            TAlertStore::SetThresholds((*store.data), th);
        }
    } catch (const TSQLiteError &e) {
        return StoreError(e);
    }
    // New thresholds are stored by now and stay so if this step fails. FollowCommand has refused
    // --no-webhook together with a new webhook, so at most one of this step and the next one runs.
    if (a.noWebhook && !Webhook::Remove()) {
        Err(u"the webhook file could not be removed."_s);
        return ExitFailed;
    }
    if (newHook) {
        QString why;
        if (!Webhook::Save(*newHook, &why)) {
            Err(u"webhook not set: %1."_s.arg(TerminalText(why)));
            return ExitFailed;
        }
    }
    // The arg() calls can be chained here because only numbers are put in, and a number cannot
    // bring a new place marker. The lone percent sign after %3 has no digit behind it and is
    // printed as it is.
    Out(u"top_entry: top %1; place: %2 places; sales: %3 %; goodrate: %4 points"_s.arg(th.top)
            .arg(th.place)
            .arg(th.sales)
            .arg(th.goodrate));
    QString unusable;
    // Loaded again even after a save, so the line tells what is stored and not what was asked for.
    // Without a webhook, a text in unusable gives the reason; an empty one means that none is set.
    // The address and the secret are not printed.
    const auto hook = Webhook::Load(&unusable);
    Out(hook ? u"webhook: %1%2"_s.arg(hook->kind,
                                      hook->secret.isEmpty() ? QString() : u", signed"_s)
        : unusable.isEmpty() ? u"webhook: none"_s
                             : u"webhook: none (%1)"_s.arg(TerminalText(unusable)));
    return ExitOk;
}

// Opens no session of its own; RunAlerts does the sending and fills in the reason when it fails.
int TestWebhook()
{
    QString why;
    if (!RunAlerts::TestWebhook(&why)) {
        Err(u"webhook test failed: %1."_s.arg(TerminalText(why)));
        return ExitFailed;
    }
    Out(u"webhook test delivered"_s);
    return ExitOk;
}

} // namespace

// Run() in climain.cpp uses this to pick the commands it hands over. The names must match the
// branches of FollowCommand(), which takes whatever is not follow, unfollow or followed for
// alerts.
bool IsFollowCommand(const QString &cmd)
{
    return cmd == u"follow"_s || cmd == u"unfollow"_s || cmd == u"followed"_s || cmd == u"alerts"_s;
}

// Works in two passes. The loop collects names and options and refuses single bad values; the
// checks after it refuse combinations, which cannot be judged until all arguments are read, as
// their order is free.
int FollowCommand(const QString &cmd, const QStringList &args)
{
    QStringList pos;
    bool json = false, unread = false, settings = false, test = false, optionsEnd = false;
    QDateTime since;
    TSettingsArgs sa;
    for (int i = 0; i < args.size(); ++i) {
        // A reference to the list's element, not to position i: value() below moves i on, yet a
        // still names the option when a message needs it.
        const QString &a = args.at(i);
        // Takes the next argument as the option's value and moves the loop past it, whatever it
        // looks like, even if it starts with a dash. It has already printed the usage error when
        // it returns nothing, so callers just return ExitUsage.
        const auto value = [&]() -> std::optional<QString> {
            if (++i >= args.size()) {
                UsageError(u"%1 needs a value."_s.arg(a));
                return std::nullopt;
            }
            return args.at(i);
        };
        // Builds on value() and adds the range check, both ends included. False means that the
        // error is already printed.
        const auto number = [&](double &out, double max) {
            const auto v = value();
            if (!v)
                return false;
            bool ok = false;
            out = v->toDouble(&ok);
            // toDouble takes "nan" and "inf": neither compares as out of range.
            if (!ok || !std::isfinite(out) || out < 0 || out > max) {
                // The user's text is put in last, so a percent marker in it is not taken for a
                // place to fill.
                UsageError(u"%1 needs a number from 0 to %2, not \"%3\"."_s.arg(a).arg(max).arg(
                    TerminalText(*v)));
                return false;
            }
            return true;
        };
        double n = 0;
        // A lone dash counts as a name, as does everything after "--", which is how a shop whose
        // name starts with a dash can be given.
        if (optionsEnd || !a.startsWith(u'-') || a == u"-"_s) {
            pos << a;
        } else if (a == u"--"_s) {
            optionsEnd = true;
        } else if (a == u"--json"_s && (cmd == u"followed"_s || cmd == u"alerts"_s)) {
            json = true;
        } else if (cmd != u"alerts"_s) {
            // This test divides the chain: the branches below need no check of the command, since
            // only alerts gets past it. An option for another command must be placed above.
            return UsageError(u"unknown option \"%1\" for %2."_s.arg(a, cmd));
        } else if (a == u"--unread"_s) {
            unread = true;
        } else if (a == u"--since"_s) {
            const auto v = value();
            if (!v)
                return ExitUsage;
            // since stays invalid unless this option is given, and the checks below use that to
            // tell whether it was. A time without an offset is taken as local time.
            since = QDateTime::fromString(*v, Qt::ISODate);
            if (!since.isValid())
                return UsageError(u"--since needs an ISO 8601 time (2026-12-15T08:00:00+08:00)."_s);
        } else if (a == u"--settings"_s) {
            settings = true;
        } else if (a == u"--test-webhook"_s) {
            test = true;
        } else if (a == u"--top"_s || a == u"--place"_s) {
            // The upper limit keeps the value well within qint32. The conversion cuts a fraction
            // off, so --top 2.7 becomes 2.
            if (!number(n, 10000))
                return ExitUsage;
            (a == u"--top"_s ? sa.top : sa.place) = qint32(n);
        } else if (a == u"--sales"_s || a == u"--goodrate"_s) {
            // The limits differ because the units do: sales is a change in percent, which can be
            // far above 100, while goodrate is in points, up to 100.
            if (!number(n, a == u"--sales"_s ? 100000 : 100))
                return ExitUsage;
            (a == u"--sales"_s ? sa.sales : sa.goodrate) = n;
        } else if (a == u"--webhook-kind"_s) {
            const auto v = value();
            if (!v)
                return ExitUsage;
            if (!Webhook::Kinds().contains(*v))
                return UsageError(u"--webhook-kind is one of generic, dingtalk, wecom, feishu."_s);
            sa.kind = *v;
        } else if (a == u"--webhook-stdin"_s) {
            sa.fromStdin = true;
        } else if (a == u"--no-webhook"_s) {
            sa.noWebhook = true;
        } else if (a.startsWith(u"--webhook"_s) || a.startsWith(u"--url"_s)) {
            // Stands after the exact --webhook-kind and --webhook-stdin tests, as its prefixes
            // would catch those too. It is there for forms such as --url or --webhook=..., and the
            // message does not repeat the argument, which may hold the token.
            return UsageError(u"the webhook's address is read from standard input "
                              "(--webhook-kind KIND --webhook-stdin), never from an argument."_s);
        } else {
            return UsageError(u"unknown option \"%1\" for %2."_s.arg(a, cmd));
        }
    }
    // Checks the number of names and prints the usage line itself, so callers only return
    // ExitUsage. It must come before any pos.at().
    const auto count = [&](int want, const QString &form) {
        if (pos.size() == want)
            return true;
        UsageError(u"usage: qarvelo-cli "_s + form);
        return false;
    };
    if (cmd == u"follow"_s) {
        if (!count(2, u"follow KEYWORD SHOP"_s))
            return ExitUsage;
        return Follow(pos.at(0).trimmed(), pos.at(1).trimmed());
    }
    if (cmd == u"unfollow"_s)
        return count(1, u"unfollow SHOP"_s) ? Unfollow(pos.at(0).trimmed()) : ExitUsage;
    if (cmd == u"followed"_s)
        return count(0, u"followed [--json]"_s) ? Followed(json) : ExitUsage;

    // Only alerts is left here. It takes no names, so a stray word is refused.
    if (!count(0, u"alerts [--since ISO-TIME] [--unread] [--json] | alerts --settings ... | "
                  "alerts --test-webhook"_s))
        return ExitUsage;
    // True when any option that belongs to --settings was given, so that it is refused without
    // --settings and not silently dropped.
    const bool settingsArgs = sa.top || sa.place || sa.sales || sa.goodrate || !sa.kind.isEmpty() ||
                              sa.fromStdin || sa.noWebhook;
    if (settingsArgs && !settings)
        return UsageError(u"thresholds and the webhook are set with alerts --settings."_s);
    // With --webhook-stdin alone both sides of the comparison are true, and with --webhook-kind
    // alone both are false, so each is refused. With both or neither the sides differ and the
    // check passes.
    if (sa.fromStdin == sa.kind.isEmpty() && (sa.fromStdin || !sa.kind.isEmpty()))
        return UsageError(u"--webhook-kind and --webhook-stdin go together."_s);
    if (sa.noWebhook && sa.fromStdin)
        return UsageError(u"--no-webhook and --webhook-stdin exclude each other."_s);
    // Threshold and webhook options need no mention here: without --settings they were refused
    // above, and with it this test refuses them.
    if (test)
        return settings || json || unread || since.isValid()
                   ? UsageError(u"--test-webhook takes no other option."_s)
                   : TestWebhook();
    if (settings)
        return json || unread || since.isValid()
                   ? UsageError(u"--settings takes no listing option."_s)
                   : Settings(sa);
    return List(since, unread, json);
}

} // namespace Cli
