#pragma once
// The database of keywords and shop records: the file "Data/Data.dll" in the program folder,
// the in-memory query result TSQLiteTable, and TDataManager, a small statement builder over
// the one connection of the process.
//
// Values never become part of a statement's text: a queued text value, a condition's values
// and a query's values are bound to "?" placeholders. Column names, table names, UPField
// expressions and condition texts are the program's own constants.
//
// Errors: every read and every write that fails throws TSQLiteError, whose message names the
// cause (the system's error text where there is one); nothing is dropped silently, so a
// caller counts only what the database took.
#include "sqlitehandle.h"

#include <QByteArray>
#include <QList>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <stdexcept>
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

// One queued column/value pair of the builder.
class TDataField
{
public:
    qint8 iType = 0; // 0: sValue is a text value (bound); 1: sValue goes into the statement as is
    QString Field;
    QString sValue;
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

    // Prepares sql with its values bound, steps it to the end and copies every row.
    // Throws TSQLiteError carrying SQLite's message and the statement.
    static std::unique_ptr<TSQLiteTable> Query(sqlite3 *db, const QString &sql,
                                               const QVariantList &params);

private:
    const Value &cell(int index) const;

    QStringList m_names;
    QList<Kind> m_kinds;
    std::vector<std::vector<Value>> m_rows;
    int m_row = 0;
};

class TDataManager
{
public:
    enum class TOpen
    {
        Write, // read and write; a file that cannot be written is an error (SQLITE_READONLY)
        Read,  // the file is opened read-only and never changed
    };
    // Opens GetDataPath() + "Data/" + DataName. A missing or empty file gets the two tables and
    // their look-up indexes (in either mode); a database with other tables but not both of
    // ours is refused unchanged (SQLITE_NOTADB). A writer also adds missing indexes.
    // Throws TSQLiteError naming the path and the cause.
    explicit TDataManager(const QString &DataName, TOpen mode = TOpen::Write);
    virtual ~TDataManager();
    TDataManager(const TDataManager &) = delete;
    TDataManager &operator=(const TDataManager &) = delete;

    QString FileName() const { return m_fileName; }
    bool ReadOnly() const { return m_readOnly; }

    // How long a statement waits for another connection's lock before it fails.
    static constexpr int BusyWaitMs = 5000;
    void SetBusyWait(int ms);

    void ReSet();
    void AddField(const QString &Field, const QString &value); // bound as text
    void AddField(const QString &Field, qint32 value);
    void AddField(const QString &Field, bool value);
    void AddField(const QString &Field, const char *value) = delete; // would become a bool
    // value is an SQL expression of the program's own, such as "datacount+1".
    void UPField(const QString &Field, const QString &value);

    QString Condition() const { return fWhere; }
    QVariantList ConditionParams() const { return fWhereParams; }
    // text is the condition after WHERE, with one "?" per value of params. A text that is
    // empty after trimming leaves the previous condition (and its values) in force.
    void SetCondition(const QString &text, const QVariantList &params = {});

    // The builder's statements; errors throw.
    void InsertTable(const QString &table);
    // The row ID the last insert on this connection gave.
    qint64 LastInsertId() const;
    void UpdateTable(const QString &table);
    void DeleteTable(const QString &table);
    // Runs the first statement of sSql with params bound to its end. Stores sSql and params
    // in SqlCmd and SqlParams. Errors throw.
    void ExecSql(const QString &sSql, const QVariantList &params = {});
    // Runs change as one write transaction (begun immediately, so a lock is waited for
    // before anything is done): all of it reaches the file or, when it or the commit
    // throws, none of it, and the error travels on. Inside a transaction already open it
    // just runs change, which the outer commit covers.
    void Transaction(const std::function<void()> &change);

    // Stateless statements: each call prepares sql, binds params to its "?" in order, runs it
    // and finalizes it, holding the database's lock meanwhile. Errors throw TSQLiteError.
    void Exec(const QString &sql, const QVariantList &params = {});
    std::unique_ptr<TSQLiteTable> Query(const QString &sql, const QVariantList &params = {});
    // Calls row at each result row (read it with sqlite3_column_*) until row returns false.
    void ForEachRow(const QString &sql, const QVariantList &params,
                    const std::function<bool(sqlite3_stmt *)> &row);

    // Runs SqlCmd with SqlParams bound; nothing when SqlCmd is empty. Errors throw.
    std::unique_ptr<TSQLiteTable> GetTable();
    // For many rows read once, in order: runs SqlCmd with SqlParams bound and calls row with
    // the statement at each row, to read with sqlite3_column_* (text as the database holds
    // it, GB18030), until row returns false. GetTable copies and decodes every value first.
    // Errors throw.
    void ForEachRow(const std::function<bool(sqlite3_stmt *)> &row);
    // One page of a table under the condition, and the number of matching rows in SumPage.
    // Errors throw.
    std::unique_ptr<TSQLiteTable> GetTable(const QString &field, const QString &tablename,
                                           const QString &order, const QString &seqid, bool BDesc,
                                           int iPageSize, int iPageNo, int &SumPage);
    int GetMaxID(const QString &table, const QString &IDName);     // errors throw
    int GetDataCount(const QString &table, const QString &IDName); // errors throw

    QString SqlCmd;
    QVariantList SqlParams; // the values of SqlCmd's placeholders, in order

private:
    void Open(TOpen mode);
    void EnsureSchema(bool writer);
    bool JournalLeft() const; // a non-empty journal beside the file
    void RollBackInterruptedWrite();
    [[noreturn]] void Fail(int rc, const QString &statement);
    void Queue(qint8 iType, const QString &Field, const QString &value);
    // The statement's value text for a queued field; text values add to params.
    static QString Render(const TDataField &field, QVariantList &params);
    int FirstAsInt(const QString &sql);

    SqliteDb sldb;
    QString m_fileName;
    bool m_readOnly = false;
    QList<TDataField> SLField;
    QString fWhere;
    QVariantList fWhereParams;
};

// The process-wide database object; the main window creates and frees it.
extern TDataManager *objDataManager;
// Held by every user of objDataManager from ReSet until its statement has run (and its
// result is made), because the export worker queries while the main thread writes.
extern QRecursiveMutex StoreLock;
