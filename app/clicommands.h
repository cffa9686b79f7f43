#pragma once
// The qarvelo-cli commands, one unit each; climain.cpp reads the arguments and calls them.
#include "exportfields.h"

#include <QString>

namespace Cli {

struct TCollectOptions
{
    bool reviews = false; // a new keyword collects review counts
    bool json = false;    // the summary as JSON on stdout instead of a line on stderr
    bool quiet = false;   // no page lines and no progress line
};

// Collects the keyword from its resume page to the end of the results; a new keyword is
// added first. Returns the exit status.
int Collect(const QString &key, const TCollectOptions &opts);

// Writes the keyword's records, the fields sel picks, to file.
int Export(const QString &key, const QString &file, const TFieldSelection &sel);
// "1,2,5" into a selection of export positions 1 to 28.
bool ParseFields(const QString &spec, TFieldSelection &sel, QString *why);

// Opens the login window on the program's browser profile and waits for it to close.
int Login();

} // namespace Cli
