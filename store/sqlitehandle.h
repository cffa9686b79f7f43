#pragma once
// Owning handles of SQLite's connection and statement: each is closed or finalized exactly
// once, on every way out, and cannot be copied.
#include <sqlite3.h>

#include <memory>

struct SqliteDbCloser
{
    // close_v2 defers the close until every statement is finalized, so order of destruction
    // between a connection and its statements cannot leak or crash.
    void operator()(sqlite3 *db) const noexcept { sqlite3_close_v2(db); }
};

struct SqliteStmtFinalizer
{
    void operator()(sqlite3_stmt *stmt) const noexcept { sqlite3_finalize(stmt); }
};

using SqliteDb = std::unique_ptr<sqlite3, SqliteDbCloser>;
using SqliteStmt = std::unique_ptr<sqlite3_stmt, SqliteStmtFinalizer>;
