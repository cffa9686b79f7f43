#pragma once
// The folder the program writes to. A portable copy (a copied folder, the source checkout,
// QARVELO_APP_DIR) keeps everything beside the program. An installed copy is known by the
// mark its package puts beside the programs, never by who may write to its folder: every
// user of it, root included, keeps their files in their own data folder, so that removing
// the package leaves nothing behind in the program folder.
#include <QString>

// The name of the mark file in the program folder of an installed copy.
inline constexpr char16_t InstalledMarkName[] = u"qarvelo.installed";

// True when the program folder (GetExePath) holds the installed mark: a copy that the
// package manager installed and updates.
bool IsInstalledCopy();

// The folder of the database, the browser profile, the update files, lock files and the log,
// with a trailing separator: GetExePath() for a portable copy, UserDataPath() for an
// installed one, created owner-only when missing.
QString GetDataPath();

// Creates path and any missing folder above it. The last one gets mode, the ones above it
// 0700 (the user's own, as a missing ~/.local/share is made); the umask narrows both, so no
// umask makes them wider. True when path is a folder afterwards.
bool MakeFolder(const QString &path, unsigned mode);
// A folder of the data folder (Data/, the log's and the profile's folders): owner-only for an
// installed copy, at most 0775 for a portable one, never writable by all.
bool MakeDataFolder(const QString &path);

// The user's own data folder (the generic data location plus "Qarvelo", for example
// ~/.local/share/Qarvelo), without a trailing separator; not created here.
QString UserDataPath();

// The database's file name, in the data folder's "Data" folder. It is an SQLite file,
// whatever its extension says: the name is the one installations have always had.
inline const QString DatabaseFileName = QStringLiteral("Data.dll");

// The database's whole path (GetDataPath() + "Data/" + DatabaseFileName), in native form.
QString DatabasePath();
