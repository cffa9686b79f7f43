#include "datamanager.h"

#include "codepage.h"
#include "datapath.h"
#include "global.h"
#include "shoprecord.h"
#include "textmatch.h"

#include <cerrno>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

using namespace Qt::StringLiterals;

TDataManager *objDataManager = nullptr;
QRecursiveMutex StoreLock;

namespace {

// The two tables exactly as installations deliver them: the reader takes a column's kind
// from its declared type, compared case-sensitively, so INTEGER stays in capitals.
const char *const kCreateKeys = "CREATE TABLE tbl_keys (ID INTEGER PRIMARY KEY, KeyName TEXT, "
                                "datacount INTEGER, SearchPage INTEGER, bHzc INTEGER)";
// The record table follows the record's one description (shoprecord.h).
const QByteArray kCreateInfosSql = RecordTableSql().toLatin1();
const char *const kCreateInfos = kCreateInfosSql.constData();
// A keyword's page walks its records by TID in ID order; (TID) entries are kept in rowid
// order, so that index serves the page without sorting. The duplicate check of every stored
// record looks up (TID, title).
const char *const kCreateTidIndex = "CREATE INDEX idx_infos_tid ON tbl_infos (TID)";
const char *const kCreateTidTitleIndex =
    "CREATE INDEX idx_infos_tid_title ON tbl_infos (TID, title)";
// The result list's sort by sales and the keyword overview's counts read these alone, not
// the records: a keyword with 200,000 records is counted in milliseconds.
const char *const kCreateSoldIndex =
    "CREATE INDEX idx_infos_tid_sold ON tbl_infos (TID, totalsold)";
const char *const kCreateRegionIndex =
    "CREATE INDEX idx_infos_tid_region ON tbl_infos (TID, provcity)";
const char *const kCreateTmallIndex =
    "CREATE INDEX idx_infos_tid_tmall ON tbl_infos (TID, isTmall)";
const char *const kCreateRankIndex = "CREATE INDEX idx_infos_tid_rank ON tbl_infos (TID, shopRank)";
// The result list's filter reads its columns from here rather than from the records.
const char *const kCreateFilterIndex =
    "CREATE INDEX idx_infos_tid_filter ON tbl_infos (TID, title, nick, provcity, mainAuction, "
    "isTmall, totalsold)";
// Must stay the very expression the overview counts by (keyoverview.cpp).
const char *const kCreateReviewsIndex =
    "CREATE INDEX idx_infos_tid_reviews ON tbl_infos (TID, weekok+weeknormal+weekbad+monthok+"
    "monthnormal+monthbad+byearok+byearnormal+byearbad+yearok+yearnormal+yearbad)";

// Spaces and control characters at either end go, as the builder's names and conditions
// have always been trimmed.
QString TrimCtl(const QString &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 0x20)
        ++b;
    while (e > b && s.at(e - 1).unicode() <= 0x20)
        --e;
    return s.mid(b, e - b);
}

QString LastError(sqlite3 *db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

// Why a file that exists cannot be written: the system's text for opening it so.
QString WriteRefusal(const QString &path)
{
    QFile f(path);
    if (f.open(QIODevice::ReadWrite))
        return QString();
    return f.errorString();
}

// Prepares the first statement of sql and binds params to its placeholders in order.
// Returns the SQLite result code; on failure stmt stays empty.
int Prepare(sqlite3 *db, const QString &sql, const QVariantList &params, SqliteStmt &stmt,
            QString &error)
{
    const QByteArray text = CodePage::ToDb(sql);
    sqlite3_stmt *raw = nullptr;
    int rc = sqlite3_prepare_v2(db, text.constData(), int(text.size()), &raw, nullptr);
    SqliteStmt st(raw);
    if (rc != SQLITE_OK) {
        error = LastError(db);
        return rc;
    }
    if (!st) {
        error = u"empty statement"_s;
        return SQLITE_MISUSE;
    }
    if (sqlite3_bind_parameter_count(st.get()) != params.size()) {
        error = u"statement has %1 placeholders for %2 values"_s
                    .arg(sqlite3_bind_parameter_count(st.get()))
                    .arg(params.size());
        return SQLITE_RANGE;
    }
    for (int i = 0; i < params.size(); ++i) {
        const QVariant &v = params.at(i);
        const int n = i + 1;
        switch (v.typeId()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            rc = sqlite3_bind_null(st.get(), n);
            break;
        case QMetaType::Bool:
            rc = sqlite3_bind_int(st.get(), n, v.toBool() ? 1 : 0);
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
            rc = sqlite3_bind_int64(st.get(), n, v.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(st.get(), n, v.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray b = v.toByteArray();
            rc = sqlite3_bind_blob64(st.get(), n, b.isNull() ? "" : b.constData(),
                                     sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
            break;
        }
        default: {
            // A null pointer would bind NULL, and an empty name must stay an empty text.
            const QByteArray b = CodePage::ToDb(v.toString());
            rc = sqlite3_bind_text64(st.get(), n, b.isNull() ? "" : b.constData(),
                                     sqlite3_uint64(b.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        }
        if (rc != SQLITE_OK) {
            error = LastError(db);
            return rc;
        }
    }
    stmt = std::move(st);
    return SQLITE_OK;
}

// The statement's own faults (placeholders, an empty text) say so; SQLite's are its error.
TSQLiteError PrepareError(sqlite3 *db, int rc, const QString &own, const QString &sql)
{
    if (rc == SQLITE_MISUSE || rc == SQLITE_RANGE)
        return TSQLiteError(own, sql, rc, QString::fromUtf8(sqlite3_db_filename(db, "main")));
    return TSQLiteError::FromDb(db, rc, sql);
}

TSQLiteTable::Kind KindOf(const char *declType, int valueType)
{
    if (declType) {
        const QByteArrayView t(declType);
        if (t == "INTEGER" || t == "BOOLEAN")
            return TSQLiteTable::Kind::Integer;
        if (t == "NUMERIC" || t == "FLOAT" || t == "DOUBLE" || t == "REAL")
            return TSQLiteTable::Kind::Float;
        if (t == "BLOB")
            return TSQLiteTable::Kind::Blob;
        return TSQLiteTable::Kind::Text;
    }
    // No declared type (an aggregate, an expression): the first row's value decides.
    switch (valueType) {
    case SQLITE_INTEGER:
        return TSQLiteTable::Kind::Integer;
    case SQLITE_FLOAT:
        return TSQLiteTable::Kind::Float;
    case SQLITE_BLOB:
        return TSQLiteTable::Kind::Blob;
    default:
        return TSQLiteTable::Kind::Text;
    }
}

} // namespace

TSQLiteError::TSQLiteError(const QString &message, const QString &statement, int code,
                           const QString &file)
    : std::runtime_error(QString((file.isEmpty() ? QString() : file + u": "_s) + message +
                                 (statement.isEmpty() ? QString() : u" ["_s + statement + u']'))
                             .toStdString()),
      m_message(message), m_statement(statement), m_code(code), m_file(file)
{
}

TSQLiteError TSQLiteError::FromDb(sqlite3 *db, int code, const QString &statement)
{
    const char *file = db ? sqlite3_db_filename(db, "main") : nullptr;
    const QString sqliteText = db ? LastError(db) : QString::fromUtf8(sqlite3_errstr(code));
    const int sysErr = db ? sqlite3_system_errno(db) : 0;
    QString cause;
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        cause = u"locked by another program (%1)"_s.arg(sqliteText);
        break;
    case SQLITE_READONLY:
        cause = u"read-only (%1)"_s.arg(sqliteText);
        break;
    case SQLITE_FULL:
        // SQLite keeps no system error for a full disk (ENOSPC is its SQLITE_FULL), and
        // "database or disk is full" does not say which.
        cause = u"%1 (%2)"_s.arg(qt_error_string(sysErr != 0 ? sysErr : ENOSPC), sqliteText);
        break;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
        cause = sysErr != 0 ? u"%1 (%2)"_s.arg(qt_error_string(sysErr), sqliteText) : sqliteText;
        break;
    default:
        cause = sqliteText;
        break;
    }
    return TSQLiteError(cause, statement, code,
                        file ? QDir::toNativeSeparators(QString::fromUtf8(file)) : QString());
}

bool TSQLiteError::IsLock() const
{
    const int primary = m_code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// --- TSQLiteTable ---

std::unique_ptr<TSQLiteTable> TSQLiteTable::Query(sqlite3 *db, const QString &sql,
                                                  const QVariantList &params)
{
    SqliteStmt stmt;
    QString error;
    const int prc = Prepare(db, sql, params, stmt, error);
    if (prc != SQLITE_OK)
        throw PrepareError(db, prc, error, sql);

    auto table = std::make_unique<TSQLiteTable>();
    sqlite3_stmt *st = stmt.get();
    const int cols = sqlite3_column_count(st);
    for (;;) {
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            throw TSQLiteError::FromDb(db, rc, sql);
        if (table->m_rows.empty()) {
            for (int c = 0; c < cols; ++c) {
                table->m_names << QString::fromUtf8(sqlite3_column_name(st, c)).toUpper();
                table->m_kinds << KindOf(sqlite3_column_decltype(st, c),
                                         sqlite3_column_type(st, c));
            }
        }
        std::vector<Value> row(static_cast<size_t>(cols));
        for (int c = 0; c < cols; ++c) {
            if (sqlite3_column_type(st, c) == SQLITE_NULL)
                continue;
            switch (table->m_kinds.at(c)) {
            case Kind::Integer:
                row[size_t(c)] = qint64(sqlite3_column_int64(st, c));
                break;
            case Kind::Float:
                row[size_t(c)] = sqlite3_column_double(st, c);
                break;
            case Kind::Blob: {
                const void *p = sqlite3_column_blob(st, c);
                row[size_t(c)] =
                    QByteArray(static_cast<const char *>(p), sqlite3_column_bytes(st, c));
                break;
            }
            case Kind::Text: {
                const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st, c));
                row[size_t(c)] = CodePage::FromDb(p, sqlite3_column_bytes(st, c));
                break;
            }
            }
        }
        table->m_rows.push_back(std::move(row));
    }
    return table;
}

int TSQLiteTable::FieldIndex(const QString &name) const
{
    for (int i = 0; i < m_names.size(); ++i)
        if (m_names.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    throw TSQLiteError(u"Field not found in dataset: "_s + name, QString());
}

const TSQLiteTable::Value &TSQLiteTable::cell(int index) const
{
    if (Eof())
        throw TSQLiteError(u"no current row"_s, QString());
    const auto &row = m_rows[size_t(m_row)];
    if (index < 0 || size_t(index) >= row.size())
        throw TSQLiteError(u"field index out of range: %1"_s.arg(index), QString());
    return row[size_t(index)];
}

bool TSQLiteTable::FieldIsNull(int index) const
{
    return std::holds_alternative<std::monostate>(cell(index));
}

QString TSQLiteTable::FieldAsString(int index) const
{
    const Value &v = cell(index);
    if (const auto *i = std::get_if<qint64>(&v))
        return QString::number(*i);
    if (const auto *d = std::get_if<double>(&v))
        return QString::number(*d, 'g', 15);
    if (const auto *s = std::get_if<QString>(&v))
        return *s;
    if (const auto *b = std::get_if<QByteArray>(&v))
        return CodePage::FromDb(*b);
    return QString();
}

qint64 TSQLiteTable::FieldAsInteger(int index) const
{
    const Value &v = cell(index);
    if (const auto *i = std::get_if<qint64>(&v))
        return *i;
    if (const auto *d = std::get_if<double>(&v))
        return qint64(*d);
    if (std::holds_alternative<std::monostate>(v))
        return 0;
    throw TSQLiteError(u"Not an integer or numeric field: "_s + m_names.value(index), QString());
}

// --- TDataManager ---

TDataManager::TDataManager(const QString &DataName, TOpen mode)
    : m_fileName(GetDataPath() + u"Data/"_s + DataName)
{
    const QString dir = GetDataPath() + u"Data"_s;
    MakeDataFolder(dir); // a failure shows as SQLite's "unable to open" below

    const bool existed = QFileInfo::exists(m_fileName);
    try {
        Open(mode);
    } catch (const TSQLiteError &e) {
        // A first open that failed on the disk (full, or an I/O error) takes its file along:
        // an empty file would be a new database to whoever comes next. Whatever stays is
        // named. A busy file is another program's, made meanwhile.
        const int primary = e.code() & 0xff;
        if (existed || (primary != SQLITE_FULL && primary != SQLITE_IOERR))
            throw;
        sldb.reset();
        QFile::remove(m_fileName);
        QFile::remove(m_fileName + u"-journal"_s);
        if (!QFileInfo::exists(m_fileName))
            throw;
        throw TSQLiteError(e.message() + u"; the partial file %1 is left there"_s.arg(
                                             QDir::toNativeSeparators(m_fileName)),
                           e.statement(), e.code(), e.file());
    }
}

void TDataManager::Open(TOpen mode)
{
    // A reader changes nothing in a file that holds something; a missing or empty one gets
    // the schema as it always has.
    const QFileInfo info(m_fileName);
    const bool reader = mode == TOpen::Read && info.exists() && info.size() > 0;
    if (reader)
        RollBackInterruptedWrite();
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(
        QDir::toNativeSeparators(m_fileName).toUtf8().constData(), &raw,
        reader ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sldb.reset(raw); // SQLite hands out a handle even on failure; it must be closed
    if (rc != SQLITE_OK)
        throw TSQLiteError(TSQLiteError::FromDb(raw, rc, QString()).message(), QString(), rc,
                           QDir::toNativeSeparators(m_fileName));
    SetBusyWait(BusyWaitMs);
    // SQLite falls back to reading a file it may not write; a writer must know at once.
    m_readOnly = sqlite3_db_readonly(sldb.get(), "main") == 1;
    if (mode == TOpen::Write && m_readOnly) {
        const QString why = WriteRefusal(m_fileName);
        throw TSQLiteError(u"read-only (%1)"_s.arg(why.isEmpty() ? u"cannot be written"_s : why),
                           QString(), SQLITE_READONLY, QDir::toNativeSeparators(m_fileName));
    }
    RegisterTextMatch(sldb.get()); // the result list's text filter
    try {
        EnsureSchema(!m_readOnly);
    } catch (const TSQLiteError &e) {
        // A read-only connection cannot roll back what a writer left half done, and SQLite
        // calls that "readonly". Only a program that may write the folder can repair it.
        if (!reader || (e.code() & 0xff) != SQLITE_READONLY || !JournalLeft())
            throw;
        throw TSQLiteError(u"interrupted write; open Qarvelo or run collect to repair (%1)"_s.arg(
                               QDir::toNativeSeparators(m_fileName + u"-journal"_s)),
                           QString(), e.code(), QDir::toNativeSeparators(m_fileName));
    }
}

bool TDataManager::JournalLeft() const
{
    const QFileInfo journal(m_fileName + u"-journal"_s);
    return journal.exists() && journal.size() > 0;
}

void TDataManager::RollBackInterruptedWrite()
{
    if (!JournalLeft())
        return;
    // A write cut off (a crash, a power cut) leaves its journal; the first connection that
    // may write rolls it back under SQLite's locks on its first read. A journal that is not
    // hot (a writer is at work) is left alone by SQLite itself. Failing here, the read-only
    // open that follows says what is needed.
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(QDir::toNativeSeparators(m_fileName).toUtf8().constData(), &raw,
                                   SQLITE_OPEN_READWRITE, nullptr);
    SqliteDb db(raw);
    if (rc != SQLITE_OK || sqlite3_db_readonly(raw, "main") == 1)
        return;
    sqlite3_busy_timeout(raw, BusyWaitMs);
    sqlite3_exec(raw, "select count(*) from sqlite_master", nullptr, nullptr, nullptr);
}

TDataManager::~TDataManager() = default;

void TDataManager::SetBusyWait(int ms)
{
    sqlite3_busy_timeout(sldb.get(), ms);
}

void TDataManager::Fail(int rc, const QString &statement)
{
    throw TSQLiteError::FromDb(sldb.get(), rc, statement);
}

void TDataManager::EnsureSchema(bool writer)
{
    // Reading the catalogue is also the first real read of the file: a file that is not a
    // database, or one locked by another program, fails here with a message naming it.
    std::unique_ptr<TSQLiteTable> have;
    try {
        have = TSQLiteTable::Query(sldb.get(), u"select name from sqlite_master"_s, {});
    } catch (const TSQLiteError &e) {
        throw TSQLiteError(e.message(), e.statement(), e.code(),
                           QDir::toNativeSeparators(m_fileName));
    }
    QStringList names;
    for (; !have->Eof(); have->Next())
        names << have->FieldAsString(0);
    // Another program's database is left as it is: adding our tables to it would change a
    // file the user did not give us to change.
    if (!names.isEmpty() && (!names.contains(u"tbl_keys"_s, Qt::CaseInsensitive) ||
                             !names.contains(u"tbl_infos"_s, Qt::CaseInsensitive)))
        throw TSQLiteError(u"not a Qarvelo database (it has no tbl_keys and tbl_infos tables)"_s,
                           QString(), SQLITE_NOTADB, QDir::toNativeSeparators(m_fileName));

    const struct
    {
        const char *name;
        const char *sql;
    } objects[] = {{"tbl_keys", kCreateKeys},
                   {"tbl_infos", kCreateInfos},
                   {"idx_infos_tid", kCreateTidIndex},
                   {"idx_infos_tid_title", kCreateTidTitleIndex},
                   {"idx_infos_tid_sold", kCreateSoldIndex},
                   {"idx_infos_tid_region", kCreateRegionIndex},
                   {"idx_infos_tid_tmall", kCreateTmallIndex},
                   {"idx_infos_tid_rank", kCreateRankIndex},
                   {"idx_infos_tid_reviews", kCreateReviewsIndex},
                   {"idx_infos_tid_filter", kCreateFilterIndex}};
    // Only what is missing is created, so a delivered database is not written at all when
    // it already has everything. A reader does without missing indexes.
    if (!writer && !names.isEmpty())
        return;
    QList<const char *> missing;
    for (const auto &o : objects)
        if (!names.contains(QLatin1StringView(o.name), Qt::CaseInsensitive))
            missing << o.sql;
    if (missing.isEmpty())
        return;
    // All of it or none: a new file with one table of two would pass for another program's.
    Transaction([&] {
        for (const char *sql : std::as_const(missing)) {
            try {
                ExecSql(QString::fromLatin1(sql));
            } catch (const TSQLiteError &e) {
                // An older file whose records lack a column does without that index; a file
                // that cannot be written is an error.
                if (!QByteArrayView(sql).startsWith("CREATE INDEX") ||
                    (e.code() & 0xff) != SQLITE_ERROR)
                    throw;
            }
        }
    });
    ReSet();
}

void TDataManager::ReSet()
{
    SLField.clear();
    SqlCmd.clear();
    SqlParams.clear();
    fWhere.clear();
    fWhereParams.clear();
}

void TDataManager::Queue(qint8 iType, const QString &Field, const QString &value)
{
    const QString name = TrimCtl(Field);
    if (name.isEmpty())
        return;
    SLField.append(TDataField{iType, name, value});
}

void TDataManager::AddField(const QString &Field, const QString &value)
{
    Queue(0, Field, value);
}

void TDataManager::AddField(const QString &Field, qint32 value)
{
    Queue(1, Field, QString::number(value));
}

void TDataManager::AddField(const QString &Field, bool value)
{
    Queue(1, Field, value ? u"1"_s : u"0"_s);
}

void TDataManager::UPField(const QString &Field, const QString &value)
{
    Queue(1, Field, value);
}

void TDataManager::SetCondition(const QString &text, const QVariantList &params)
{
    const QString t = TrimCtl(text);
    if (t.isEmpty())
        return;
    fWhere = t;
    fWhereParams = params;
}

QString TDataManager::Render(const TDataField &field, QVariantList &params)
{
    if (field.iType == 0) {
        params << field.sValue;
        return u"?"_s;
    }
    return field.sValue;
}

void TDataManager::InsertTable(const QString &table)
{
    if (table.isEmpty())
        throw TSQLiteError(u"no table to insert into"_s, QString(), SQLITE_MISUSE);
    QStringList names, values;
    QVariantList params;
    for (const TDataField &f : std::as_const(SLField)) {
        names << f.Field;
        values << Render(f, params);
    }
    ExecSql(u"insert into "_s + table + u'(' + names.join(u',') + u") values ("_s +
                values.join(u',') + u')',
            params);
}

qint64 TDataManager::LastInsertId() const
{
    return sqlite3_last_insert_rowid(sldb.get());
}

void TDataManager::UpdateTable(const QString &table)
{
    if (table.isEmpty())
        throw TSQLiteError(u"no table to update"_s, QString(), SQLITE_MISUSE);
    QStringList sets;
    QVariantList params;
    for (const TDataField &f : std::as_const(SLField))
        sets << f.Field + u'=' + Render(f, params);
    QString sql = u"update "_s + table + u" set "_s + sets.join(u',');
    if (!fWhere.isEmpty()) {
        sql += u" where "_s + fWhere;
        params += fWhereParams;
    }
    ExecSql(sql, params);
}

void TDataManager::DeleteTable(const QString &table)
{
    if (table.isEmpty())
        throw TSQLiteError(u"no table to delete from"_s, QString(), SQLITE_MISUSE);
    QString sql = u"delete from "_s + table;
    if (!fWhere.isEmpty())
        sql += u" where "_s + fWhere;
    ExecSql(sql, fWhere.isEmpty() ? QVariantList() : fWhereParams);
}

void TDataManager::ExecSql(const QString &sSql, const QVariantList &params)
{
    SqlCmd = sSql;
    SqlParams = params;
    ForEachRow([](sqlite3_stmt *) { return true; }); // rows, if any, are not wanted
}

void TDataManager::Transaction(const std::function<void()> &change)
{
    if (!sqlite3_get_autocommit(sldb.get())) {
        change();
        return;
    }
    ExecSql(u"begin immediate"_s);
    try {
        change();
        ExecSql(u"commit"_s);
    } catch (...) {
        // A failed commit may already have rolled back; what is left open goes.
        if (!sqlite3_get_autocommit(sldb.get()))
            sqlite3_exec(sldb.get(), "rollback", nullptr, nullptr, nullptr);
        throw;
    }
}

void TDataManager::Exec(const QString &sql, const QVariantList &params)
{
    ForEachRow(sql, params, [](sqlite3_stmt *) { return true; });
}

std::unique_ptr<TSQLiteTable> TDataManager::Query(const QString &sql, const QVariantList &params)
{
    QMutexLocker lock(&StoreLock);
    return TSQLiteTable::Query(sldb.get(), sql, params);
}

void TDataManager::ForEachRow(const QString &sql, const QVariantList &params,
                              const std::function<bool(sqlite3_stmt *)> &row)
{
    QMutexLocker lock(&StoreLock);
    SqliteStmt stmt;
    QString error;
    const int prc = Prepare(sldb.get(), sql, params, stmt, error);
    if (prc != SQLITE_OK)
        throw PrepareError(sldb.get(), prc, error, sql);
    for (;;) {
        const int rc = sqlite3_step(stmt.get());
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            Fail(rc, sql);
        if (!row(stmt.get()))
            break;
    }
}

std::unique_ptr<TSQLiteTable> TDataManager::GetTable()
{
    if (SqlCmd.isEmpty())
        return nullptr;
    return TSQLiteTable::Query(sldb.get(), SqlCmd, SqlParams);
}

void TDataManager::ForEachRow(const std::function<bool(sqlite3_stmt *)> &row)
{
    if (SqlCmd.isEmpty())
        return;
    SqliteStmt stmt;
    QString error;
    const int prc = Prepare(sldb.get(), SqlCmd, SqlParams, stmt, error);
    if (prc != SQLITE_OK)
        throw PrepareError(sldb.get(), prc, error, SqlCmd);
    for (;;) {
        const int rc = sqlite3_step(stmt.get());
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            Fail(rc, SqlCmd);
        if (!row(stmt.get()))
            break;
    }
}

std::unique_ptr<TSQLiteTable> TDataManager::GetTable(const QString &field, const QString &tablename,
                                                     const QString &order, const QString &seqid,
                                                     bool BDesc, int iPageSize, int iPageNo,
                                                     int &SumPage)
{
    SumPage = 0;
    const QString where = fWhere.isEmpty() ? QString() : u" where "_s + fWhere;
    const QVariantList params = fWhere.isEmpty() ? QVariantList() : fWhereParams;
    {
        SqlCmd = u"select count("_s + order + u") from "_s + tablename + where;
        SqlParams = params;
        if (auto count = GetTable(); count && !count->Eof())
            SumPage = count->FieldAsString(0).toInt();

        QString page =
            u"select %1 from %2"_s.arg(field, tablename) + where + u" order by "_s + seqid;
        if (BDesc)
            page += u" desc"_s;
        // SQLite counts a negative offset as 0, so pages below 1 give the first page.
        const qint64 offset = qint64(iPageSize) * (qint64(iPageNo) - 1);
        SqlCmd = page + u" limit "_s + QString::number(offset) + u',' + QString::number(iPageSize);
        SqlParams = params;
        return GetTable();
    }
}

int TDataManager::FirstAsInt(const QString &sql)
{
    const auto t = TSQLiteTable::Query(sldb.get(), sql, {});
    return t->Eof() ? 0 : t->FieldAsString(0).toInt();
}

int TDataManager::GetMaxID(const QString &table, const QString &IDName)
{
    return FirstAsInt(u"select max("_s + IDName + u") from "_s + table);
}

int TDataManager::GetDataCount(const QString &table, const QString &IDName)
{
    return FirstAsInt(u"select Count("_s + IDName + u") from "_s + table);
}
