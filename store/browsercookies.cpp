#include "browsercookies.h"

#include "sqlitehandle.h"

#include <QFile>

QSet<QPair<QString, QString>> CookiesInFile(const QString &file)
{
    QSet<QPair<QString, QString>> found;
    sqlite3 *raw = nullptr;
    const int rc =
        sqlite3_open_v2(QFile::encodeName(file).constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    SqliteDb db(raw);
    if (rc != SQLITE_OK)
        return found; // not there yet: the caller waits for it
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(raw, "select host_key, name from cookies", -1, &st, nullptr) !=
        SQLITE_OK)
        return found; // not written yet, or busy: the caller asks again
    SqliteStmt stmt(st);
    while (sqlite3_step(st) == SQLITE_ROW)
        found.insert(
            {QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))),
             QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 1)))});
    return found;
}
