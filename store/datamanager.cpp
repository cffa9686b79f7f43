#include "datamanager.h"

#include "codepage.h"
#include "datapath.h"
#include "global.h"
#include "schema.h"
#include "textmatch.h"

#include <cerrno>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

using namespace Qt::StringLiterals;

namespace {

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

// Binds params to the statement's placeholders in order. Returns the SQLite result code.
int Bind(sqlite3 *db, sqlite3_stmt *st, const QVariantList &params, QString &error)
{
    if (sqlite3_bind_parameter_count(st) != params.size()) {
        error =
            u"statement has %1 placeholders for %2 values"_s.arg(sqlite3_bind_parameter_count(st))
                .arg(params.size());
        return SQLITE_RANGE;
    }
    for (int i = 0; i < params.size(); ++i) {
        const QVariant &v = params.at(i);
        const int n = i + 1;
        int rc = SQLITE_OK;
        switch (v.typeId()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            rc = sqlite3_bind_null(st, n);
            break;
        case QMetaType::Bool:
            rc = sqlite3_bind_int(st, n, v.toBool() ? 1 : 0);
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
            rc = sqlite3_bind_int64(st, n, v.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(st, n, v.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray b = v.toByteArray();
            rc = sqlite3_bind_blob64(st, n, b.isNull() ? "" : b.constData(),
                                     sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
            break;
        }
        default: {
            // A null pointer would bind NULL, and an empty name must stay an empty text.
            const QByteArray b = CodePage::ToDb(v.toString());
            rc = sqlite3_bind_text64(st, n, b.isNull() ? "" : b.constData(),
                                     sqlite3_uint64(b.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        }
        if (rc != SQLITE_OK) {
            error = LastError(db);
            return rc;
        }
    }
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

QString ColumnText(sqlite3_stmt *st, int col)
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st, col));
    return p ? CodePage::FromDb(p, sqlite3_column_bytes(st, col)) : QString();
}

QString Placeholders(int n)
{
    QString s;
    s.reserve(n * 2);
    for (int i = 0; i < n; ++i)
        s += i == 0 ? u"?"_s : u",?"_s;
    return s;
}

std::unique_ptr<TSQLiteTable> TSQLiteTable::ReadAll(sqlite3 *db, sqlite3_stmt *st,
                                                    const QString &sql)
{
    auto table = std::make_unique<TSQLiteTable>();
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
        m_kept.clear();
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
    m_kept.clear(); // a connection's statements go with it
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
    // A writer reads the file whole before anything it does could rest on a damaged page
    // (Schema::Migrate deletes runs whose keyword a damaged tbl_keys hides): a damaged file
    // is refused unchanged. A new or empty file has nothing to check.
    if (!m_readOnly && info.exists() && info.size() > 0) {
        try {
            Schema::CheckSound(*this, false);
        } catch (const TSQLiteError &e) {
            if (!Schema::IsDamage(e.code()) && (e.code() & 0xff) != SQLITE_NOTADB)
                throw TSQLiteError(e.message(), e.statement(), e.code(),
                                   QDir::toNativeSeparators(m_fileName));
            throw TSQLiteError(e.message().startsWith(u"damaged"_s)
                                   ? e.message()
                                   : u"damaged (%1)"_s.arg(e.message()),
                               QString(), SQLITE_CORRUPT, QDir::toNativeSeparators(m_fileName));
        }
    }
    try {
        // Reading the catalogue is also the first real read of the file: a file that is not
        // a database, or one locked by another program, fails here with a message naming it.
        Schema::Ensure(*this, !m_readOnly);
    } catch (const TSQLiteError &e) {
        // A read-only connection cannot roll back what a writer left half done, and SQLite
        // calls that "readonly". Only a program that may write the folder can repair it.
        if (!reader || (e.code() & 0xff) != SQLITE_READONLY || !JournalLeft())
            throw TSQLiteError(e.message(), e.statement(), e.code(),
                               QDir::toNativeSeparators(m_fileName));
        throw TSQLiteError(u"interrupted write; open Qarvelo or run collect to repair (%1)"_s.arg(
                               QDir::toNativeSeparators(m_fileName + u"-journal"_s)),
                           QString(), e.code(), QDir::toNativeSeparators(m_fileName));
    }
    if (m_readOnly)
        return; // a reader leaves the file as it is
    m_migrationError.clear();
    try {
        Schema::Migrate(*this);
    } catch (const TSQLiteError &e) {
        // A damaged page met on the way (the observations, checked only before their
        // verdicts are made again): the transaction went back, and the writer is refused.
        if (Schema::IsDamage(e.code()))
            throw TSQLiteError(u"damaged (%1)"_s.arg(e.message()), QString(), SQLITE_CORRUPT,
                               QDir::toNativeSeparators(m_fileName));
        // The store works without: a keyword's older records become its run 1 when its next
        // collection begins, which reports the error if it still cannot; schedules and
        // followed shops read as none and their writes say why. The opener shows or logs
        // MigrationError().
        m_migrationError = QString::fromStdString(e.what());
    }
}

void TDataManager::ReopenToWrite()
{
    const auto held = Hold();
    if (!m_readOnly)
        return;
    m_kept.clear();
    SqliteDb old = std::move(sldb);
    try {
        Open(TOpen::Write);
    } catch (...) {
        sldb = std::move(old); // still a reader
        m_readOnly = true;
        throw;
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

qint64 TDataManager::LastInsertId() const
{
    return sqlite3_last_insert_rowid(sldb.get());
}

void TDataManager::Transaction(const std::function<void()> &change)
{
    const auto held = Hold();
    if (!sqlite3_get_autocommit(sldb.get())) {
        change();
        return;
    }
    Exec(u"begin immediate"_s);
    try {
        change();
        Exec(u"commit"_s);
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

SqliteStmt TDataManager::Take(const QString &sql, const QVariantList &params)
{
    SqliteStmt st;
    if (const auto kept = m_kept.find(sql); kept != m_kept.end()) {
        st = std::move(kept->second.stmt);
        m_kept.erase(kept);
    } else {
        const QByteArray text = CodePage::ToDb(sql);
        sqlite3_stmt *raw = nullptr;
        const int rc = sqlite3_prepare_v3(sldb.get(), text.constData(), int(text.size()),
                                          SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
        st.reset(raw);
        if (rc != SQLITE_OK)
            throw PrepareError(sldb.get(), rc, QString(), sql);
        if (!st)
            throw PrepareError(sldb.get(), SQLITE_MISUSE, u"empty statement"_s, sql);
    }
    QString error;
    if (const int rc = Bind(sldb.get(), st.get(), params, error); rc != SQLITE_OK)
        throw PrepareError(sldb.get(), rc, error, sql);
    return st;
}

void TDataManager::Keep(const QString &sql, SqliteStmt st) noexcept
{
    // Reset, it holds no read of the file; unbound, no copy of a value.
    sqlite3_reset(st.get());
    sqlite3_clear_bindings(st.get());
    if (m_kept.count(sql) != 0 || sqlite3_db_handle(st.get()) != sldb.get())
        return; // the same text was in use twice at once, or the connection changed meanwhile
    if (m_kept.size() >= KeptStatements) {
        auto oldest = m_kept.begin();
        for (auto it = m_kept.begin(); it != m_kept.end(); ++it)
            if (it->second.used < oldest->second.used)
                oldest = it;
        m_kept.erase(oldest);
    }
    m_kept.emplace(sql, TKept{std::move(st), ++m_uses});
}

std::unique_ptr<TSQLiteTable> TDataManager::Query(const QString &sql, const QVariantList &params)
{
    const auto held = Hold();
    SqliteStmt st = Take(sql, params);
    const auto keep = qScopeGuard([&] { Keep(sql, std::move(st)); });
    return TSQLiteTable::ReadAll(sldb.get(), st.get(), sql);
}

void TDataManager::ForEachRow(const QString &sql, const QVariantList &params,
                              const std::function<bool(sqlite3_stmt *)> &row)
{
    const auto held = Hold();
    SqliteStmt stmt = Take(sql, params);
    const auto keep = qScopeGuard([&] { Keep(sql, std::move(stmt)); });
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


qint64 TDataManager::Scalar(const QString &sql, const QVariantList &params)
{
    const auto t = Query(sql, params);
    return t->Eof() ? 0 : t->FieldAsInteger(0);
}
