#pragma once
// A second, independent connection to a database file, for tests that prepare fixtures,
// inspect raw bytes or hold locks the way another program would.
#include "sqlitehandle.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <stdexcept>

class RawDb
{
public:
    explicit RawDb(const QString &path)
    {
        sqlite3 *raw = nullptr;
        const int rc = sqlite3_open_v2(path.toUtf8().constData(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        m_db.reset(raw);
        if (rc != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(raw));
    }
    sqlite3 *get() const { return m_db.get(); }

    // Runs one statement with byte values bound as text (the caller chooses the encoding)
    // and integers as integers; returns SQLite's result of the last step.
    int exec(const char *sql, const QList<QVariant> &params = {}) const
    {
        SqliteStmt st = prepare(sql);
        for (int i = 0; i < params.size(); ++i) {
            const QVariant &v = params.at(i);
            if (v.typeId() == QMetaType::QByteArray) {
                const QByteArray b = v.toByteArray();
                sqlite3_bind_text(st.get(), i + 1, b.constData(), int(b.size()), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_int64(st.get(), i + 1, v.toLongLong());
            }
        }
        int rc;
        while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        }
        return rc;
    }

    // The first column of every row as raw bytes.
    QList<QByteArray> column(const char *sql) const
    {
        SqliteStmt st = prepare(sql);
        QList<QByteArray> out;
        while (sqlite3_step(st.get()) == SQLITE_ROW) {
            const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0));
            out << QByteArray(p ? p : "", sqlite3_column_bytes(st.get(), 0));
        }
        return out;
    }
    QByteArray scalar(const char *sql) const { return column(sql).value(0); }

    SqliteStmt prepare(const char *sql) const
    {
        sqlite3_stmt *raw = nullptr;
        if (sqlite3_prepare_v2(m_db.get(), sql, -1, &raw, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db.get()));
        return SqliteStmt(raw);
    }

private:
    SqliteDb m_db;
};
