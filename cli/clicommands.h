#pragma once
// The qarvelo-cli commands, one unit each; climain.cpp reads the arguments and calls them.
#include "exportfields.h"
#include "listquery.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace Cli {

struct TCollectOptions
{
    bool reviews = false;  // a new keyword collects review counts
    bool json = false;     // the summary as JSON on stdout instead of a line on stderr
    bool quiet = false;    // no page lines and no progress line
    bool noWindow = false; // stop at a site wall instead of opening the pass window
    bool refresh = false;  // a new run from page 1 (a keyword never collected: as usual)
    QJsonObject *summary = nullptr; // set: the JSON summary goes here instead of stdout
};

// Collects the keyword from its resume page to the end of the results; a new keyword is
// added first. Returns the exit status.
int Collect(const QString &key, const TCollectOptions &opts);

// Writes the keyword's records, the fields sel picks, to file; shown narrows and orders
// them as the window's list does (default: all, oldest first).
int Export(const QString &key, const QString &file, const TFieldSelection &sel,
           const TListQuery &shown = TListQuery());
// The export's --filter, --tmall-only, --min-sales and --sort: takes option a (and its value
// from args at ++i) into q. Returns 1 when taken, 0 when a is not one of them, -1 on a
// usage error with *why set.
int ParseListOption(const QStringList &args, int &i, TListQuery &q, QString *why);
// "1,2,5" into a selection of export positions 1 to 28.
bool ParseFields(const QString &spec, TFieldSelection &sel, QString *why);

// The keyword's runs, oldest first: a line each, or with json an array of objects.
int Runs(const QString &key, bool json);
// Marks complete run runNo as healthy.
int MarkRun(const QString &key, qint32 runNo);
// The changes between two complete runs (0: the default, the last two healthy complete
// runs).
int Changes(const QString &key, qint32 fromRun, qint32 toRun, bool json);

// schedule KEYWORD --daily HH:MM | --weekly DAY HH:MM | --every Nh | --off, schedule
// [--json], and collect --due [--json] [--quiet]: args from the command on.
int ScheduleCommand(const QStringList &args);

// Before the application object, for a login: picks a window system that falls back to none
// instead of ending the program when the display cannot be opened.
void PrepareLoginDisplay();
// Opens the login window on the program's browser profile and waits for it to close. Where
// there is no display, says why and returns ExitFailed.
int Login();

// Every stored keyword: a tab-separated line each, or with json an array of objects.
int List(bool json);
// Deletes the keyword's records (it starts again at page 1); alsoKeyword: the keyword too.
int Clear(const QString &key, bool alsoKeyword);

// Copies the database to a new backup now (as its writer). Prints the backup's path.
int Backup();
// Puts backup n (1: the newest) in the database's place, or with list prints the backups.
int Restore(int n, bool list);

} // namespace Cli
