#pragma once
// Running the built qarvelo-cli as a user's script would, and reading the database it wrote
// as another program sees it: shared by the tests of the command-line program.
#include "codepage.h"
#include "rawdb.h"
#include "testsupport.h"

#include <QProcess>

namespace CliRun {

using namespace Qt::StringLiterals;

constexpr int kRunMs = 120000;

using CliResult = RunResult;

inline QString CliPath()
{
    return BuiltProgram(u"qarvelo-cli"_s);
}

inline QProcessEnvironment CliEnv(int pacePercent)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QARVELO_PACE_PERCENT"_s, QString::number(pacePercent));
    return env;
}

// Runs the program to its end, killing it after timeoutMs. program: a wrapper that runs
// qarvelo-cli (its arguments first), such as setpriv.
inline CliResult RunCli(const QStringList &args, const QProcessEnvironment &env = CliEnv(0),
                        const QString &program = QString(), int timeoutMs = kRunMs)
{
    RunOptions o;
    o.env = env;
    o.timeoutMs = timeoutMs;
    return RunProgram(program.isEmpty() ? CliPath() : program, args, o);
}

// The simulator's shop titles of a keyword, from its own page module.
inline QStringList SimTitles(const QString &key)
{
    QProcess py;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"PYTHONIOENCODING"_s, u"utf-8"_s);
    py.setProcessEnvironment(env);
    py.start(u"python3"_s,
             {u"-c"_s,
              u"import sys; sys.path.insert(0, sys.argv[1]); import site_search as s\n"
              "k = sys.argv[2]\n"
              "for i in range(s.shop_count(k)): print(s.make_shop(k, i, 'h')['title'])"_s,
              SourceDir() + u"/tools/sitesim"_s, key});
    py.waitForFinished(30000);
    QStringList titles = QString::fromUtf8(py.readAllStandardOutput()).split(u'\n');
    titles.removeAll(QString());
    titles.sort();
    return titles;
}

struct KeyRow
{
    qint64 id = 0;
    QString name;
    qint64 records = 0; // rows in tbl_infos
    qint64 page = 0;
    bool reviews = false;
    qint64 counter = 0; // the keyword's own count of its records (datacount)
};

// The database as another program sees it.
class Db
{
public:
    explicit Db(const TempAppDir &app) : m_path(app.path() + u"Data/Data.dll"_s) {}
    explicit Db(const QString &path) : m_path(path) {}

    QList<KeyRow> Keys() const
    {
        RawDb db(m_path);
        QList<KeyRow> rows;
        const QList<QByteArray> ids = db.column("select ID from tbl_keys order by ID");
        for (const QByteArray &id : ids) {
            KeyRow r;
            r.id = id.toLongLong();
            r.name = CodePage::FromDb(
                db.scalar(QByteArray("select KeyName from tbl_keys where ID=" + id).constData()));
            r.records =
                db.scalar(QByteArray("select count(*) from tbl_infos where TID=" + id).constData())
                    .toLongLong();
            r.counter =
                db.scalar(QByteArray("select datacount from tbl_keys where ID=" + id).constData())
                    .toLongLong();
            r.page =
                db.scalar(QByteArray("select SearchPage from tbl_keys where ID=" + id).constData())
                    .toLongLong();
            r.reviews =
                db.scalar(QByteArray("select bHzc from tbl_keys where ID=" + id).constData()) ==
                "1";
            rows << r;
        }
        return rows;
    }

    KeyRow Key(const QString &name) const
    {
        for (const KeyRow &r : Keys())
            if (r.name == name)
                return r;
        return {};
    }

    QStringList Titles(qint64 id) const
    {
        RawDb db(m_path);
        QStringList titles;
        const QByteArray sql = "select title from tbl_infos where TID=" + QByteArray::number(id);
        for (const QByteArray &b : db.column(sql.constData()))
            titles << CodePage::FromDb(b);
        titles.sort();
        return titles;
    }

    QString Path() const { return m_path; }

private:
    QString m_path;
};

} // namespace CliRun
