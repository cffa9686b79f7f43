#pragma once
// The database of keywords and shop records: the file "Data/Data.dll" in the program folder,
// the in-memory query result TSQLiteTable, and TDataManager, a small statement builder over
// the one connection of the process.
//
// Values never become part of a statement's text: a queued text value, a condition's values
// and a query's values are bound to "?" placeholders. Column names, table names, UPField
// expressions and condition texts are the program's own constants.
#include "sqlitehandle.h"

#include <QByteArray>
#include <QList>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <stdexcept>
#include <variant>
#include <vector>

// A database error: SQLite's message (or the table's own) and the statement it belongs to.
class TSQLiteError : public std::runtime_error
{
public:
    TSQLiteError(const QString &message, const QString &statement, int code = SQLITE_ERROR);
    QString message() const { return m_message; }
    QString statement() const { return m_statement; }
    int code() const { return m_code; }

private:
    QString m_message;
    QString m_statement;
    int m_code;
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
    // Opens (and when missing creates) GetDataPath() + "Data/" + DataName with the two tables
    // and their look-up indexes. Throws TSQLiteError naming the path and SQLite's message.
    explicit TDataManager(const QString &DataName);
    virtual ~TDataManager();
    TDataManager(const TDataManager &) = delete;
    TDataManager &operator=(const TDataManager &) = delete;

    QString FileName() const { return m_fileName; }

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

    bool InsertTable(const QString &table);
    bool UpdateTable(const QString &table);
    bool DeleteTable(const QString &table);
    // Runs the first statement of sSql with params bound; true when SQLite finished it.
    // Stores sSql and params in SqlCmd and SqlParams. No error leaves it.
    bool ExecSql(const QString &sSql, const QVariantList &params = {});

    // Runs SqlCmd with SqlParams bound; nothing when SqlCmd is empty. Errors throw.
    std::unique_ptr<TSQLiteTable> GetTable();
    // One page of a table under the condition, and the number of matching rows in SumPage.
    // No error leaves it; on failure it returns nothing.
    std::unique_ptr<TSQLiteTable> GetTable(const QString &field, const QString &tablename,
                                           const QString &order, const QString &seqid, bool BDesc,
                                           int iPageSize, int iPageNo, int &SumPage);
    int GetMaxID(const QString &table, const QString &IDName);     // errors throw
    int GetDataCount(const QString &table, const QString &IDName); // errors throw

    QString SqlCmd;
    QVariantList SqlParams; // the values of SqlCmd's placeholders, in order

private:
    void EnsureSchema();
    void Queue(qint8 iType, const QString &Field, const QString &value);
    // The statement's value text for a queued field; text values add to params.
    static QString Render(const TDataField &field, QVariantList &params);
    int FirstAsInt(const QString &sql);

    SqliteDb sldb;
    QString m_fileName;
    QList<TDataField> SLField;
    QString fWhere;
    QVariantList fWhereParams;
};

// The process-wide database object; the main window creates and frees it.
extern TDataManager *objDataManager;
// Held by every user of objDataManager from ReSet until its statement has run (and its
// result is made), because the export worker queries while the main thread writes.
extern QRecursiveMutex StoreLock;
