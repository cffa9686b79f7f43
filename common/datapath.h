#pragma once
// The folder the program writes to. A program folder the user can write to (a portable
// copy, the source checkout, QARVELO_APP_DIR) keeps everything beside the program; an
// installed program's folder is read-only to its users, so their files go to their own
// data folder instead.
#include <QString>

// True when the program folder (GetExePath) cannot be written to: an installed copy, which
// the package manager updates.
bool IsInstalledCopy();

// The folder of the database, the browser profile, the update files, lock files and the log,
// with a trailing separator: GetExePath() when it is writable, else UserDataPath(), created
// owner-only when missing.
QString GetDataPath();

// The user's own data folder (the generic data location plus "Qarvelo", for example
// ~/.local/share/Qarvelo), without a trailing separator; not created here.
QString UserDataPath();

// The database's file name, in the data folder's "Data" folder. It is an SQLite file,
// whatever its extension says: the name is the one installations have always had.
inline const QString DatabaseFileName = QStringLiteral("Data.dll");

// The database's whole path (GetDataPath() + "Data/" + DatabaseFileName), in native form.
QString DatabasePath();
