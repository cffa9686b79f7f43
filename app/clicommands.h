#pragma once
// The qarvelo-cli commands, one unit each; climain.cpp reads the arguments and calls them.
#include "exportfields.h"

#include <QString>

namespace Cli {

// Collects the keyword from its resume page to the end of the results; a new keyword is
// added first, with review counts when reviews is set. At the site's wall it opens the
// pass window, or with noWindow (or no display) stops there. Returns the exit status.
int Collect(const QString &key, bool reviews, bool noWindow);

// Writes the keyword's records, the fields sel picks, to file.
int Export(const QString &key, const QString &file, const TFieldSelection &sel);
// "1,2,5" into a selection of export positions 1 to 28.
bool ParseFields(const QString &spec, TFieldSelection &sel, QString *why);

// Opens the login window on the program's browser profile and waits for it to close.
int Login();

} // namespace Cli
