#pragma once
// Copies of the database kept to go back to: "Data/backups/Data-YYYYMMDD-HHMMSS.dll", made with
// SQLite's online backup (after each run that ends complete, at most once an hour, and on
// demand), the newest Keep of them kept. A copy is written under a
// ".part" name, read whole (quick_check) and only then given its name, so a copy cut off or
// damaged never counts as a backup. Restoring one is TDataStore::Restore (it needs the writer
// lock).
#include <QDateTime>
#include <QList>
#include <QString>

class TDataManager;

namespace Backups {

constexpr int Keep = 5;
// A run's end makes a copy only when the newest is older than this.
constexpr qint64 MinAgeSecs = 3600;

struct TBackup
{
    QString path; // native separators
    QDateTime made;
    qint64 size = 0;
};

QString Folder(); // "Data/backups" of the data folder, native separators
// The backups, newest first (restore N is List()[N - 1]).
QList<TBackup> List();

// Copies db's file (on a connection of its own: the caller keeps db, and no transaction of
// db's may be open) to a new backup and drops the oldest beyond Keep. Returns the new
// backup's path. Throws TSQLiteError: the copy's write failed (the system's text), or the
// copy read as damaged (SQLITE_CORRUPT: the database itself is; the partial copy is removed).
QString Make(TDataManager &db);
// Make, unless the newest backup is younger than MinAgeSecs (a clock gone back makes a new
// one). Returns the new backup's path, empty when none was due.
QString MakeIfDue(TDataManager &db);

// Whether the SQLite file at path reads whole; throws TSQLiteError (SQLITE_CORRUPT) naming
// the first faults when not.
void CheckFile(const QString &path);

} // namespace Backups
