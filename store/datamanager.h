#pragma once
// The database of keywords and shop records: the file "Data/Data.dll" in the program folder,
// the in-memory query result TSQLiteTable, and TDataManager, the connection, owned by the
// program's TDataStore (or a test's fixture) and handed to whoever reads or writes.
//
// Values never become part of a statement's text: every value is bound to a "?" placeholder.
// Column and table names are the program's own constants. Every statement of the program
// is in store/.
//
// Errors: every read and every write that fails throws TSQLiteError, whose message names the
// cause (the system's error text where there is one); nothing is dropped silently, so a
// caller counts only what the database took.
#include "sqlitehandle.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QList>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <variant>
#include <vector>

// A database error: its cause, the statement it belongs to and the database file.
class TSQLiteError : public std::runtime_error
{
public:
    TSQLiteError(const QString &message, const QString &statement, int code = SQLITE_ERROR,
                 const QString &file = QString());
    // The error of the last call on db: a lock is called a lock, a read-only file read-only,
    // and a failed system call (a full disk) gives the system's text.
    static TSQLiteError FromDb(sqlite3 *db, int code, const QString &statement);
    QString message() const { return m_message; } // the cause
    QString statement() const { return m_statement; }
    int code() const { return m_code; }
    QString file() const { return m_file; } // native separators; empty when not known
    // Another program (or another Qarvelo program) holds the database or its writer lock.
    bool IsLock() const;

private:
    QString m_message;
    QString m_statement;
    int m_code;
    QString m_file;
};

// A query result with every row copied into memory, and a cursor on it.
class TSQLiteTable
{
public:
    enum class Kind
    {
        Integer,
        Float,
        Text,
        Blob
    };
    using Value = std::variant<std::monostate, qint64, double, QString, QByteArray>;

    int Count() const { return int(m_rows.size()); }
    int ColCount() const { return int(m_names.size()); }
    // The cursor is past the last row ("EOF" is taken by the C library's macro).
    bool Eof() const { return m_row >= Count(); }
    void Next()
    {
        if (!Eof())
            ++m_row;
    }
    // Column names compare ignoring case. Names are known once a row was read, so a result
    // without rows knows none: every lookup on it is an error.
    int FieldIndex(const QString &name) const;
    QString FieldAsString(int index) const;
    QString Fields(int index) const { return FieldAsString(index); }
    qint64 FieldAsInteger(int index) const; // a text value is an error; NULL gives 0
    bool FieldIsNull(int index) const;
    QString FieldAsString(const QString &name) const { return FieldAsString(FieldIndex(name)); }
    qint64 FieldAsInteger(const QString &name) const { return FieldAsInteger(FieldIndex(name)); }
    QStringList ColumnNames() const { return m_names; } // in capitals
    Kind ColumnKind(int index) const { return m_kinds.at(index); }

    // Steps the bound statement st of db to the end and copies every row. Throws
    // TSQLiteError carrying SQLite's message and the statement's text sql.
    static std::unique_ptr<TSQLiteTable> ReadAll(sqlite3 *db, sqlite3_stmt *st, const QString &sql);

private:
    const Value &cell(int index) const;

    QStringList m_names;
    QList<Kind> m_kinds;
    std::vector<std::vector<Value>> m_rows;
    int m_row = 0;
};

// A text column of a ForEachRow row, decoded as the database holds text (GB18030); NULL
// gives an empty text.
QString ColumnText(sqlite3_stmt *st, int col);
// n placeholders for an "in (…)" list: "?,?,?".
QString Placeholders(int n);

class TDataManager
{
public:
    enum class TOpen
    {
        Write, // read and write; a file that cannot be written is an error (SQLITE_READONLY)
        Read,  // the file is opened read-only and never changed
    };
    // Opens GetDataPath() + "Data/" + DataName. A missing or empty file gets the schema
    // (schema.h) in either mode; a database with other tables but not both of ours is refused
    // unchanged (SQLITE_NOTADB). A writer also adds what is missing of the schema.
    // Throws TSQLiteError naming the path and the cause.
    explicit TDataManager(const QString &DataName, TOpen mode = TOpen::Write);
    virtual ~TDataManager();
    TDataManager(const TDataManager &) = delete;
    TDataManager &operator=(const TDataManager &) = delete;

    QString FileName() const { return m_fileName; }
    bool ReadOnly() const { return m_readOnly; }
    // A reader's connection becomes a writer's (the caller holds the writer lock now): the
    // file is opened again to read and write, and gets what a writer's open gives it. Throws
    // as the constructor does; the reader's connection stays on failure.
    void ReopenToWrite();
    // Why what a writer's open adds to an older file (Schema::Migrate: the added tables, the
    // one-off changes) was not made; the store works without it. Empty when it was made or
    // none was needed.
    QString MigrationError() const { return m_migrationError; }

    // How long a statement waits for another connection's lock before it fails.
    static constexpr int BusyWaitMs = 5000;
    void SetBusyWait(int ms);

    // The row ID the last insert on this connection gave.
    qint64 LastInsertId() const;
    // Runs change as one write transaction (begun immediately, so a lock is waited for
    // before anything is done): all of it reaches the file or, when it or the commit
    // throws, none of it, and the error travels on. Inside a transaction already open it
    // just runs change, which the outer commit covers. The connection is held throughout,
    // so no other thread's statement falls inside it.
    void Transaction(const std::function<void()> &change);

    // Each call binds params to the "?" of sql in order (integers as integers, text as
    // text, an invalid QVariant as NULL) and runs it, holding the connection meanwhile.
    // The statement is prepared on its text's first use and kept for the next one (reset
    // and unbound in between, so it holds no read of the file). Errors throw TSQLiteError.
    void Exec(const QString &sql, const QVariantList &params = {});
    std::unique_ptr<TSQLiteTable> Query(const QString &sql, const QVariantList &params = {});
    // Calls row at each result row (read it with sqlite3_column_*: text as the database
    // holds it, GB18030) until row returns false.
    void ForEachRow(const QString &sql, const QVariantList &params,
                    const std::function<bool(sqlite3_stmt *)> &row);
    // The first column of the first row; 0 when there is none or it is NULL.
    qint64 Scalar(const QString &sql, const QVariantList &params = {});

    // Holds the connection for several statements that must see one state (a count and
    // its page). The export worker reads on its own thread while the main thread writes;
    // the lock is recursive, so the calls above take it again inside.
    [[nodiscard]] std::unique_lock<QRecursiveMutex> Hold() const
    {
        return std::unique_lock<QRecursiveMutex>(m_mutex);
    }
    // The same without waiting: owns_lock() says whether the connection was free.
    [[nodiscard]] std::unique_lock<QRecursiveMutex> TryHold() const
    {
        return std::unique_lock<QRecursiveMutex>(m_mutex, std::try_to_lock);
    }

private:
    void Open(TOpen mode);
    bool JournalLeft() const; // a non-empty journal beside the file
    void RollBackInterruptedWrite();
    [[noreturn]] void Fail(int rc, const QString &statement);

    // A kept statement, out of the keeping while in use; the most recently used stay.
    static constexpr size_t KeptStatements = 64;
    struct TKept
    {
        SqliteStmt stmt;
        quint64 used;
    };
    struct TTextHash
    {
        size_t operator()(const QString &s) const noexcept { return qHash(s); }
    };
    SqliteStmt Take(const QString &sql, const QVariantList &params); // prepared or kept, bound
    void Keep(const QString &sql, SqliteStmt st) noexcept;

    SqliteDb sldb;
    // After the connection: its statements are finalized first.
    std::unordered_map<QString, TKept, TTextHash> m_kept;
    quint64 m_uses = 0;
    QString m_fileName;
    bool m_readOnly = false;
    QString m_migrationError;
    mutable QRecursiveMutex m_mutex;
};
