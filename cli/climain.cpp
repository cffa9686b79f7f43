// qarvelo-cli: the collector, the store and the export without windows, for batch and
// scheduled runs. It serves its collector through the same TCollectService, page loader,
// browser profile and database as the window program.
//
// Sharing the program folder with a running window: a command that writes opens the store
// as its writer (TDataStore), which is refused while the window or another qarvelo-cli
// writes the same data folder; another program's lock is waited for a few seconds. Reading
// commands (list, export) open the file read-only and run beside the window.
#include "appicon.h"
#include "clicommands.h"
#include "clicommon.h"
#include "clifollow.h"
#include "clijson.h"
#include "datamanager.h"
#include "diagnostics.h"
#include "exportfields.h"
#include "exportformat.h"
#include "qarveloversion.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;
using namespace Cli;

namespace {

// The text --help prints, exactly as it stands. The compiler joins the pieces, so QARVELO_VERSION
// has to be a string literal. Options, ranges and exit statuses are written out by hand here and
// must be changed along with the parsing code.
const char kUsage[] =
    "Usage: qarvelo-cli COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  collect KEYWORD [--refresh] [--reviews] [--json] [--quiet] [--no-window]\n"
    "                                collect the keyword's shops from its resume page to the\n"
    "                                end of the results; a new keyword is added first, with\n"
    "                                review counts when --reviews is given. A line per page\n"
    "                                on stderr (and a live progress line on a terminal), then\n"
    "                                a summary; --json prints the summary as a JSON object on\n"
    "                                stdout, --quiet leaves out all but the summary and errors.\n"
    "                                When the site asks for a verification or a login, the\n"
    "                                window to pass it opens where a display is; without one,\n"
    "                                or with --no-window, collect stops there (exit status 3).\n"
    "                                Every collection is a run; a stopped one goes on when\n"
    "                                collect is run again. --refresh starts a new run from\n"
    "                                page 1 that reads on until a page brings no shop the run\n"
    "                                has not seen: known shops take the latest values but\n"
    "                                keep their review counts (only new shops have theirs\n"
    "                                read); a keyword never collected is collected as usual\n"
    "                                A plain collect of a keyword whose last run is complete\n"
    "                                starts a refresh\n"
    "  collect --due [--json] [--quiet]\n"
    "                                refresh every keyword whose schedule is due, one after\n"
    "                                another (--json: an array of summaries, [] when none is\n"
    "                                due). Stops at a wall (exit status 3), the rest stay due.\n"
    "                                While the window runs it runs the schedules: nothing is\n"
    "                                collected (exit status 0)\n"
    "  schedule KEYWORD --daily HH:MM | --weekly DAY HH:MM | --every Nh | --off\n"
    "                                set or remove the keyword's schedule (DAY: mon..sun);\n"
    "                                a new keyword is added\n"
    "  schedule [--json]             every scheduled keyword: keyword, rule, next time, last\n"
    "                                run's start, due\n"
    "  runs KEYWORD [--json]         the keyword's runs, oldest first: number, start, end,\n"
    "                                how it ended (results, stopped, wall, error), pages,\n"
    "                                shops seen, new shops, health (ok or suspect, and why);\n"
    "                                --json: an array of objects\n"
    "  runs KEYWORD --mark N ok      counts complete run N as healthy\n"
    "  changes KEYWORD [--from N] [--to N] [--json]\n"
    "                                new, gone and changed shops (place, sales, items, good\n"
    "                                rate, rank, scores) between two complete runs, by\n"
    "                                default the last two healthy ones (suspect runs left\n"
    "                                out are named); --json: one object. Exit status 1 when\n"
    "                                the keyword has fewer than two such runs\n"
    "  list [--json]                 every keyword: ID, keyword, stored records, resume page,\n"
    "                                review counts (yes/no), tab-separated; --json: an array\n"
    "  export KEYWORD FILE [--fields 1,2,...] [--filter TEXT] [--tmall-only]\n"
    "         [--min-sales N] [--sort N[:desc]]\n"
    "                                write the keyword's records to FILE, an .xls, .xlsx or\n"
    "                                .csv file as its extension says; --fields picks\n"
    "                                export positions 1 to 28 (default: all);\n"
    "                                --filter keeps records whose shop name, seller nick,\n"
    "                                region or main products hold TEXT (Latin letters in\n"
    "                                either case); --tmall-only keeps Tmall shops;\n"
    "                                --min-sales keeps records with at least N sales;\n"
    "                                --sort orders by position N (ties oldest first)\n"
    "  login                         open the site login window (needs a display)\n"
    "  clear KEYWORD                 delete the keyword's records; it starts again at page 1\n"
    "  delete KEYWORD                delete the keyword and its records\n"
    "  follow KEYWORD SHOP           follow a shop of the keyword (its name or address)\n"
    "                                across every keyword that sees it\n"
    "  unfollow SHOP                 stop following it (a name two shops share is refused,\n"
    "                                with their addresses)\n"
    "  followed [--json]             the followed shops: per keyword, the latest place and\n"
    "                                sales and their change since the previous healthy run,\n"
    "                                good rate, rank, whether the latest run saw it\n"
    "  alerts [--since ISO-TIME] [--unread] [--json]\n"
    "                                the alerts, newest first (listing marks none read)\n"
    "  alerts --settings [--top N] [--place N] [--sales PERCENT] [--goodrate POINTS]\n"
    "         [--webhook-kind generic|dingtalk|wecom|feishu --webhook-stdin | --no-webhook]\n"
    "                                show or set the thresholds and the webhook; its address\n"
    "                                and secret are read from standard input, one a line\n"
    "  alerts --test-webhook         post a test message to the webhook\n"
    "  backup                        copy the database to a new backup in Data/backups now\n"
    "                                (one is also made after a run that ends complete, at\n"
    "                                most once an hour; the newest 5 are kept)\n"
    "  restore [N] | restore --list  put backup N (default 1, the newest) in the database's\n"
    "                                place; the file there is kept aside, renamed with the\n"
    "                                time. Refused while the window or a run writes. --list:\n"
    "                                the backups, newest first: number, time, size, file\n"
    "  --help                        this text\n"
    "  --version                     the version: qarvelo-cli " QARVELO_VERSION "\n"
    "  --                            ends the options: what follows is a keyword or file\n"
    "  --verbose                     with any command: also the embedded browser's and Qt's\n"
    "                                diagnostic output\n"
    "\n"
    "The database and browser profile are the ones qarvelo uses: in the program folder\n"
    "of a portable copy, in each user's data folder (~/.local/share/Qarvelo) when installed.\n"
    "collect stops at its next safe point on Ctrl-C or SIGTERM; a second Ctrl-C quits at once.\n"
    "Exit status: 0 done, 1 failed, 2 usage error, 3 a person is needed (the site asks for a\n"
    "verification or a login; nothing was skipped, the resume page names the walled page),\n"
    "4 the database is damaged (nothing was changed; see restore), 128+signal when stopped\n"
    "by a signal.\n";

// ---- arguments ----

bool ValidKeyword(const QString &key, QString *why)
{
    // Gets the keyword already trimmed, so one made only of spaces ends up here as empty.
    if (key.isEmpty()) {
        *why = u"the keyword is empty."_s;
        return false;
    }
    // Tabs and line breaks are control characters too. List() separates its columns with tabs and
    // its entries with line breaks, so one inside a keyword would make that output ambiguous.
    for (const QChar c : key)
        if (c.category() == QChar::Other_Control) {
            *why = u"the keyword holds a control character."_s;
            return false;
        }
    return true;
}

// Chooses the command and checks its arguments. Schedules, follow commands, backup and restore go
// off first with rules of their own; the rest share the option loop and then get their names
// counted. It expects --verbose to be taken out already, as main() does.
int Run(const QStringList &args)
{
    if (args.isEmpty())
        return UsageError(u"no command given."_s);
    // After "--" every argument is a name, even one that looks like an option.
    const QStringList options =
        args.mid(0, args.indexOf(u"--"_s) < 0 ? args.size() : args.indexOf(u"--"_s));
    // Looked for among all arguments before "--", ahead of any other check, so help is given even
    // after an unknown command or a wrong option.
    if (options.contains(u"--help"_s) || options.contains(u"-h"_s)) {
        std::fputs(kUsage, stdout);
        std::fflush(stdout);
        return ExitOk;
    }

    // The command has to come first. With "--json list" the option is taken for the command and
    // ends as an unknown one.
    const QString cmd = args.first();
    // Looks at the options before "--" only: "collect -- --due" collects a keyword named "--due".
    // ScheduleCommand gets the arguments with the command's name, which tells it which of the two
    // was called.
    if (cmd == u"schedule"_s || (cmd == u"collect"_s && options.contains(u"--due"_s)))
        return ScheduleCommand(args);
    // Here the command's name is taken off, as FollowCommand() gets it separately and starts
    // reading at index 0.
    if (IsFollowCommand(cmd))
        return FollowCommand(cmd, args.mid(1));
    if (cmd == u"backup"_s) {
        if (args.size() != 1)
            return UsageError(u"usage: qarvelo-cli backup"_s);
        return Backup();
    }
    if (cmd == u"restore"_s) {
        // The two forms without a number are settled first: --list, and no argument at all, which
        // means backup 1, the newest.
        if (args.size() == 2 && args.at(1) == u"--list"_s)
            return Restore(0, true);
        if (args.size() == 1)
            return Restore(1, false);
        // ok stays false unless there is exactly one argument and it is a number. "restore 2"
        // gives n = 2, while "restore x" and "restore 1 2" both leave ok false and get the usage
        // line; "restore 0" is refused by the test on n.
        bool ok = false;
        const int n = args.size() == 2 ? args.at(1).toInt(&ok) : 0;
        if (!ok || n < 1)
            return UsageError(u"usage: qarvelo-cli restore [N] | restore --list"_s);
        return Restore(n, false);
    }
    // The loop fills these for whichever command runs. An option is accepted only together with
    // its own command, so a value that does not concern the command keeps its default.
    QStringList pos;
    TCollectOptions collect;
    bool json = false;
    QString fields;
    bool haveFields = false;
    TListQuery shown;        // export: the list's filter and sort
    // 0 means that the option was not given. This works because the parser refuses run numbers
    // below 1; the same holds for mark.
    qint32 runs[2] = {0, 0}; // changes: --from, --to
    qint32 mark = 0;         // runs: --mark N ok
    bool optionsEnd = false;
    QString listWhy;
    // Starts at 1 because index 0 is the command.
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        // After "--", and for a lone dash, an argument is a name whatever it looks like.
        if (optionsEnd || !a.startsWith(u'-') || a == u"-"_s) {
            pos << a;
        } else if (a == u"--"_s) {
            optionsEnd = true;
        } else if (a == u"--reviews"_s && cmd == u"collect"_s) {
            collect.reviews = true;
        } else if (a == u"--json"_s && (cmd == u"collect"_s || cmd == u"list"_s ||
                                        cmd == u"runs"_s || cmd == u"changes"_s)) {
            json = true;
        } else if (a == u"--refresh"_s && cmd == u"collect"_s) {
            collect.refresh = true;
        } else if ((a == u"--from"_s || a == u"--to"_s) && cmd == u"changes"_s) {
            bool ok = false;
            // Moves on to the value first. If the option was the last argument, toInt() is not
            // called and ok stays false, so a missing value and a bad one give the same message.
            const qint32 n = ++i < args.size() ? args.at(i).toInt(&ok) : 0;
            if (!ok || n < 1)
                return UsageError(u"%1 needs a run number (1 or more)."_s.arg(a));
            // Index 0 is --from and index 1 is --to, the order in which Changes() takes them. a
            // still refers to the option, although i has moved to its value.
            runs[a == u"--to"_s ? 1 : 0] = n;
        } else if (a == u"--mark"_s && cmd == u"runs"_s) {
            bool ok = false;
            const qint32 n = ++i < args.size() ? args.at(i).toInt(&ok) : 0;
            // Takes two arguments after the option, the number and the word ok. For "--mark 3 ok"
            // i ends on "ok"; the size test comes before at(i), so a missing word is a usage error
            // and not a read past the end.
            if (!ok || n < 1 || ++i >= args.size() || args.at(i) != u"ok"_s)
                return UsageError(u"--mark needs a run number and \"ok\" (--mark 3 ok)."_s);
            mark = n;
        } else if (a == u"--quiet"_s && cmd == u"collect"_s) {
            collect.quiet = true;
        } else if (a == u"--no-window"_s && cmd == u"collect"_s) {
            collect.noWindow = true;
        } else if (a == u"--fields"_s && cmd == u"export"_s) {
            if (++i >= args.size())
                return UsageError(u"--fields needs a list of positions."_s);
            fields = args.at(i);
            // Remembered apart from the text, so an empty list goes to ParseFields() to be judged
            // and is not mistaken for no --fields, which means all fields.
            haveFields = true;
        } else if (a.startsWith(u"--fields="_s) && cmd == u"export"_s) {
            // The prefix "--fields=" is 9 characters long, so "--fields=1,5" leaves "1,5".
            fields = a.mid(9);
            haveFields = true;
        } else if (int taken = cmd == u"export"_s ? ParseListOption(args, i, shown, &listWhy) : 0) {
            // A result of 0 means that the argument is not a list option and falls to the branch
            // below; a negative one means a bad option, explained in listWhy. A positive one was
            // taken into shown, so nothing is left to do.
            if (taken < 0)
                return UsageError(listWhy);
        } else {
            // Also reached by an option that exists but belongs to another command, such as
            // --quiet with list.
            return UsageError(u"unknown option \"%1\" for %2."_s.arg(a, cmd));
        }
    }

    // Prints the usage line itself when the number of names is wrong, so callers return ExitUsage
    // without a message of their own.
    const auto count = [&](int want, const QString &form) {
        if (pos.size() == want)
            return true;
        UsageError(u"usage: qarvelo-cli "_s + form);
        return false;
    };
    QString why;
    // Takes the first name as the keyword, trims it and checks it. It reads pos.first() without a
    // test, so count() must have passed first; the || in the callers sees to that by skipping this
    // call after a failed count.
    const auto keyword = [&](QString &key) {
        key = pos.first().trimmed();
        if (ValidKeyword(key, &why))
            return true;
        UsageError(why);
        return false;
    };
    QString key;

    if (cmd == u"collect"_s) {
        if (!count(1, u"collect KEYWORD [--refresh] [--reviews] [--json] [--quiet] "
                      "[--no-window]"_s) ||
            !keyword(key))
            return ExitUsage;
        // The loop keeps one json flag for all commands that have the option, so it is passed on
        // to the collect options here.
        collect.json = json;
        return Collect(key, collect);
    }
    if (cmd == u"runs"_s) {
        if (!count(1, u"runs KEYWORD [--json] | runs KEYWORD --mark N ok"_s) || !keyword(key))
            return ExitUsage;
        // A mark other than 0 means that --mark was given, and the command then changes a run
        // instead of listing them.
        if (mark != 0)
            return MarkRun(key, mark);
        return Runs(key, json);
    }
    if (cmd == u"changes"_s) {
        if (!count(1, u"changes KEYWORD [--from N] [--to N] [--json]"_s) || !keyword(key))
            return ExitUsage;
        // A 0 for either run tells Changes() that the user did not name it.
        return Changes(key, runs[0], runs[1], json);
    }
    if (cmd == u"list"_s) {
        if (!count(0, u"list [--json]"_s))
            return ExitUsage;
        return List(json);
    }
    if (cmd == u"export"_s) {
        if (!count(2, u"export KEYWORD FILE [--fields 1,2,...]"_s) || !keyword(key))
            return ExitUsage;
        // The file name is checked here, before Export() is called, so a wrong name is a usage
        // error and no export begins.
        if (pos.at(1).isEmpty())
            return UsageError(u"the file name is empty."_s);
        if (!ExportFormatOf(pos.at(1)))
            return UsageError(
                u"FILE must end in .xls, .xlsx or .csv, not \"%1\"."_s.arg(pos.at(1)));
        TFieldSelection sel;
        // Every position is chosen to start with, which is the result when --fields is absent.
        // With it, ParseFields() gets the selection to set, and says in why what is wrong with the
        // list.
        sel.fill(1);
        if (haveFields && !ParseFields(fields, sel, &why))
            return UsageError(why);
        return Export(key, pos.at(1), sel, shown);
    }
    if (cmd == u"login"_s) {
        if (!count(0, u"login"_s))
            return ExitUsage;
        return Login();
    }
    if (cmd == u"clear"_s || cmd == u"delete"_s) {
        if (!count(1, cmd + u" KEYWORD"_s) || !keyword(key))
            return ExitUsage;
        // Both commands take the same route; the last argument decides whether the keyword goes
        // along with its records.
        return Clear(key, cmd == u"delete"_s);
    }
    // Only names that matched no branch come this far. If such a command had an option as well,
    // the loop has already reported that as unknown.
    return UsageError(u"unknown command \"%1\"."_s.arg(cmd));
}

} // namespace

// Order matters here. The platform plugin is chosen from the environment when the application
// object is built, so argv is scanned and QT_QPA_PLATFORM set before that. Afterwards the
// arguments are taken from Qt, stripped of --verbose and handed to Run(), whose result is the exit
// status.
int main(int argc, char *argv[])
{
    // Both are needed before the application object exists, so read from argv itself.
    // --verbose applies to every command, in any place before "--".
    bool verbose = Diagnostics::VerboseRequested();
    // The first argument before "--" that is not --verbose. It points into argv itself, which the
    // login test below relies on.
    const char *command = nullptr;
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--verbose") == 0)
            verbose = true;
        else if (!command)
            command = argv[i];
    }
    // Before the application object: it needs no display.
    if (command && std::strcmp(command, "--version") == 0) {
        // Answered only when --version stands in the command's place. Returning here means that no
        // application object is built for it.
        std::fputs("qarvelo-cli " QARVELO_VERSION "\n", stdout);
        return ExitOk;
    }
    // No window but the login's and, where a display is, the one that passes a wall met by
    // collect: otherwise the hidden page loader runs off-screen.
    // Only a login without other arguments reaches for a display; with any (a usage error,
    // --help) it runs off-screen as the other commands do, so its usage is checked first.
    bool login = command && std::strcmp(command, "login") == 0;
    // Compares pointers on purpose: only the very argument found as the command matches, so a
    // second word "login" counts as extra. "--verbose login --" keeps login true, as a closing
    // "--" adds nothing; "login x" and "login -- x" make it false.
    for (int i = 1; login && i < argc; ++i)
        login = argv[i] == command || std::strcmp(argv[i], "--verbose") == 0 ||
                (std::strcmp(argv[i], "--") == 0 && i == argc - 1);
    if (login)
        PrepareLoginDisplay();
    // Only collect can meet a wall, and a window for it makes sense only where a display is named.
    // Without one the program goes off-screen below.
    bool wallWindow = command && std::strcmp(command, "collect") == 0 &&
                      (!qEnvironmentVariableIsEmpty("DISPLAY") ||
                       !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
    // Searched only up to "--", so a keyword spelled "--no-window" does not turn the window off.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        wallWindow = wallWindow && std::strcmp(argv[i], "--no-window") != 0;
    // A platform the user has set is left alone. For login the variable was handled by
    // PrepareLoginDisplay(), and putting "offscreen" here would hide the window it needs.
    if (!login && !wallWindow && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Diagnostics::Prepare(verbose);
    QApplication app(argc, argv);
    // By default Qt quits the application when its last window closes. Here closing a login window
    // is an ordinary step: Login() goes on afterwards and runs further event loops to wait for the
    // cookies.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(AppIcon()); // the login window's
    // Taken from Qt and not from argv: they are decoded to QString, and options Qt handles itself
    // have been removed. The first entry is the program's name.
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    const qsizetype end = args.indexOf(u"--"_s);
    // Goes backwards, so removing an entry does not shift those still to be checked. For "collect
    // --verbose shoe -- --verbose" end is 3 and i runs from 2 to 0: the first --verbose goes, the
    // one after "--" stays as a name.
    for (qsizetype i = (end < 0 ? args.size() : end) - 1; i >= 0; --i)
        if (args.at(i) == u"--verbose"_s)
            args.removeAt(i);
    // With --verbose gone, the command is first in the list even if the user typed the option
    // before it, as Run() needs.
    return Run(args);
}
