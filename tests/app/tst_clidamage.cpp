// A damaged database through qarvelo-cli: a real store (two keywords collected from the
// simulator, a refresh, a schedule, a followed shop, backups) is damaged in turn where each of
// its tables starts (four bytes of the page's header: the cell count a bad sector or a torn
// copy zeroes, which SQLite alone reads as an empty table), cut short, or replaced by another
// program's database. Every writing command must leave the file as it found it and say so;
// the readers read what they can or say they cannot; restore brings back the last backup and
// keeps the damaged file aside.
#include "clirun.h"
#include "writerlock.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace CliRun;

namespace {

const QString kA = u"连衣裙"_s;
const QString kB = u"半身裙"_s;

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Every table's row count as another program reads it from a copy of the file: a number, or
// the error that reading it gave.
QMap<QString, QString> Counts(const QString &path)
{
    const QString copy = path + u".count-copy"_s;
    QFile::remove(copy);
    QFile::copy(path, copy);
    QMap<QString, QString> out;
    try {
        RawDb db(copy);
        for (const QByteArray &t : db.column("select name from sqlite_master where type = 'table' "
                                             "order by name")) {
            SqliteStmt st;
            sqlite3_stmt *raw = nullptr;
            const QByteArray sql = "select count(*) from \"" + t + "\"";
            if (sqlite3_prepare_v2(db.get(), sql.constData(), -1, &raw, nullptr) != SQLITE_OK) {
                out.insert(QString::fromUtf8(t), QString::fromUtf8(sqlite3_errmsg(db.get())));
                continue;
            }
            st.reset(raw);
            const int rc = sqlite3_step(raw);
            out.insert(QString::fromUtf8(t), rc == SQLITE_ROW
                                                 ? QString::number(sqlite3_column_int64(raw, 0))
                                                 : QString::fromUtf8(sqlite3_errmsg(db.get())));
        }
    } catch (const std::exception &e) {
        out.insert(u"*"_s, QString::fromUtf8(e.what())); // not even the catalogue reads
    }
    QFile::remove(copy);
    return out;
}

QString Show(const QMap<QString, QString> &m)
{
    QStringList s;
    for (auto it = m.cbegin(); it != m.cend(); ++it)
        s << it.key() + u'=' + it.value();
    return s.join(u", "_s);
}

} // namespace

class TstCliDamage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void writersLeaveADamagedStoreAlone_data();
    void writersLeaveADamagedStoreAlone();
    void readersAndRestore_data();
    void readersAndRestore();
    void restoreWaitsForTheWriter();

private:
    QString DbPath() const { return m_app->path() + u"Data/Data.dll"_s; }
    int Backups() const
    {
        return int(QDir(m_app->path() + u"Data/backups"_s).entryList({u"Data-*.dll"_s}).size());
    }
    // The pristine store with the damage applied, in the database's place; the backups as
    // the fixture left them.
    void Damage(const QString &kind);
    void DamageData();

    SiteSim m_sim;
    std::unique_ptr<TempAppDir> m_app;
    QByteArray m_pristine;
    QMap<QString, QString> m_pristineCounts;
    QHash<QString, qint64> m_roots; // each table's first page
    qint64 m_pageSize = 0;
    QStringList m_tables;
    QString m_shop;         // a shop of kA, followed by the fixture
    QString m_list, m_runs; // what list and runs kA print on the pristine store
};

void TstCliDamage::initTestCase()
{
    QVERIFY2(QFile::exists(CliPath()), qPrintable(CliPath()));
    QVERIFY2(m_sim.start(), qPrintable(m_sim.error()));
    m_sim.applySettings();
    m_app = std::make_unique<TempAppDir>();
    QVERIFY(m_app->isValid());
    const QStringList shops = SimTitles(kA);
    QVERIFY(shops.size() > 2);
    m_shop = shops.first();
    // Two keywords, a refresh (run 2), a schedule, a followed shop and a threshold.
    for (const QStringList &args :
         {QStringList{u"collect"_s, kA, u"--no-window"_s, u"--quiet"_s},
          QStringList{u"collect"_s, kB, u"--no-window"_s, u"--quiet"_s},
          QStringList{u"follow"_s, kA, m_shop},
          QStringList{u"collect"_s, kA, u"--refresh"_s, u"--no-window"_s, u"--quiet"_s},
          QStringList{u"schedule"_s, kA, u"--daily"_s, u"08:00"_s},
          QStringList{u"alerts"_s, u"--settings"_s, u"--top"_s, u"10"_s}}) {
        const CliResult r = RunCli(args);
        QVERIFY2(r.code == 0, qPrintable(args.join(u' ') + u": "_s + r.err));
    }
    // The first complete run made a backup; the next ones, within the hour, none.
    CliResult r = RunCli({u"restore"_s, u"--list"_s});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out.split(u'\n', Qt::SkipEmptyParts).size(), 1);
    // One now, of the store as it is.
    r = RunCli({u"backup"_s});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY2(QFile::exists(r.out.trimmed()), qPrintable(r.out));
    r = RunCli({u"restore"_s, u"--list"_s});
    QCOMPARE(r.out.split(u'\n', Qt::SkipEmptyParts).size(), 2);
    QVERIFY2(r.out.startsWith(u"1\t"_s), qPrintable(r.out));

    m_pristine = ReadAll(DbPath());
    {
        RawDb db(DbPath());
        m_pageSize = db.scalar("pragma page_size").toLongLong();
        SqliteStmt st = db.prepare("select name, rootpage from sqlite_master where type = 'table'");
        while (sqlite3_step(st.get()) == SQLITE_ROW)
            m_roots.insert(
                QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0))),
                sqlite3_column_int64(st.get(), 1));
    }
    m_pristineCounts = Counts(DbPath());
    // (The alerts and the identity queue may be empty: a damaged empty table is refused
    // all the same.)
    for (const char *t : {"tbl_keys", "tbl_infos", "tbl_runs", "tbl_observations",
                          "tbl_schedules", "tbl_followed", "tbl_shopkeys", "tbl_alertsettings"})
        QVERIFY2(m_pristineCounts.value(QLatin1StringView(t)).toLongLong() > 0,
                 qPrintable(Show(m_pristineCounts)));
    m_tables = m_pristineCounts.keys();
    r = RunCli({u"list"_s});
    QCOMPARE(r.code, 0);
    m_list = r.out;
    r = RunCli({u"runs"_s, kA});
    QCOMPARE(r.code, 0);
    m_runs = r.out;
}

void TstCliDamage::Damage(const QString &kind)
{
    for (const QString &f : QDir(m_app->path() + u"Data"_s).entryList({u"Data.dll*"_s}))
        QFile::remove(m_app->path() + u"Data/"_s + f);
    QByteArray bytes = m_pristine;
    if (kind == u"truncated"_s) {
        bytes.truncate(bytes.size() / 2);
    } else if (kind == u"foreign"_s) {
        bytes.clear();
    }
    QVERIFY(WriteAll(DbPath(), bytes));
    if (kind == u"foreign"_s) {
        RawDb foreign(DbPath());
        QCOMPARE(foreign.exec("create table notes (id integer primary key, text TEXT)"),
                 SQLITE_DONE);
        QCOMPARE(foreign.exec("insert into notes (text) values ('mine')"), SQLITE_DONE);
        return;
    }
    if (kind == u"truncated"_s)
        return;
    // The page where the table (or, for the catalogue, page 1) starts: its b-tree header's
    // cell count and content start zeroed.
    const qint64 root = kind == u"catalogue"_s ? 1 : m_roots.value(kind);
    QVERIFY(root > 0 && m_pageSize > 0);
    const qint64 pageSize = m_pageSize;
    QFile f(DbPath());
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.seek((root - 1) * pageSize + (root == 1 ? 100 : 0) + 3));
    QCOMPARE(f.write(QByteArray(4, '\0')), 4);
}

void TstCliDamage::DamageData()
{
    QTest::addColumn<QString>("kind");
    for (const QString &t : std::as_const(m_tables))
        QTest::newRow(qPrintable(t)) << t;
    QTest::newRow("catalogue") << u"catalogue"_s;
    QTest::newRow("truncated") << u"truncated"_s;
    QTest::newRow("foreign") << u"foreign"_s;
}

void TstCliDamage::writersLeaveADamagedStoreAlone_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("args");
    const QList<std::pair<const char *, QStringList>> commands{
        {"collect", {u"collect"_s, kA, u"--no-window"_s, u"--quiet"_s}},
        {"schedule", {u"schedule"_s, kB, u"--daily"_s, u"09:00"_s}},
        {"clear", {u"clear"_s, kB}},
        {"follow", {u"follow"_s, kA, m_shop}},
        {"unfollow", {u"unfollow"_s, m_shop}},
        {"alerts-settings", {u"alerts"_s, u"--settings"_s, u"--top"_s, u"7"_s}},
        {"backup", {u"backup"_s}},
    };
    QStringList kinds = m_tables;
    kinds << u"catalogue"_s << u"truncated"_s << u"foreign"_s;
    for (const QString &kind : std::as_const(kinds))
        for (const auto &[name, args] : commands)
            QTest::addRow("%s/%s", qPrintable(kind), name) << kind << args;
}

void TstCliDamage::writersLeaveADamagedStoreAlone()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, args);
    Damage(kind);
    const QByteArray before = ReadAll(DbPath());
    const QMap<QString, QString> counts = Counts(DbPath());
    const int backups = Backups();
    const CliResult r = RunCli(args);
    // The observations are read whole before the steps that read or delete them (a run's
    // start, clear, a backup's check); a command that never reads them does its own write.
    const bool own = kind == u"tbl_observations"_s &&
                     !QStringList{u"collect"_s, u"clear"_s, u"backup"_s}.contains(args.first());
    if (own) {
        QVERIFY2(r.code == 0, qPrintable(r.err));
        return;
    }
    QCOMPARE(ReadAll(DbPath()), before);
    QCOMPARE(Show(Counts(DbPath())), Show(counts));
    QCOMPARE(Backups(), backups);
    if (kind == u"foreign"_s) {
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(u"not a Qarvelo database"_s), qPrintable(r.err));
    } else {
        QCOMPARE(r.code, 4);
        QVERIFY2(r.err.contains(u"is damaged"_s), qPrintable(r.err));
        QVERIFY2(r.err.contains(u"qarvelo-cli restore"_s), qPrintable(r.err));
    }
    QVERIFY2(r.err.contains(u"nothing was changed"_s), qPrintable(r.err));
    // One message.
    QCOMPARE(r.err.trimmed().count(u'\n'), 0);
}

void TstCliDamage::readersAndRestore_data()
{
    DamageData();
}

void TstCliDamage::readersAndRestore()
{
    QFETCH(QString, kind);
    Damage(kind);
    const QByteArray damaged = ReadAll(DbPath());
    // The readers read what they can, or say why they cannot; either way a damaged file
    // they read is named.
    for (const auto &[args, whole] : {std::pair{QStringList{u"list"_s}, m_list},
                                      std::pair{QStringList{u"runs"_s, kA}, m_runs}}) {
        const CliResult r = RunCli(args);
        if (r.code == 0 && !r.err.contains(u"damaged"_s))
            QCOMPARE(r.out, whole); // what it read is what was stored
        else if (kind == u"foreign"_s)
            QVERIFY2(r.err.contains(u"not a Qarvelo database"_s), qPrintable(r.err));
        else
            QVERIFY2(r.err.contains(u"is damaged"_s) || r.err.contains(u"malformed"_s) ||
                         r.err.contains(u"not a database"_s),
                     qPrintable(args.join(u' ') + u": "_s + r.err));
        QCOMPARE(ReadAll(DbPath()), damaged);
    }

    const CliResult r = RunCli({u"restore"_s});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(Show(Counts(DbPath())), Show(m_pristineCounts));
    // The damaged file kept aside as it was.
    const QStringList kept =
        QDir(m_app->path() + u"Data"_s).entryList({u"Data.dll.before-restore-*"_s});
    QCOMPARE(kept.size(), 1);
    QCOMPARE(ReadAll(m_app->path() + u"Data/"_s + kept.first()), damaged);
    QVERIFY2(r.err.contains(kept.first()), qPrintable(r.err));
    // And the store is the writer's again.
    const CliResult s = RunCli({u"schedule"_s, kB, u"--daily"_s, u"09:00"_s});
    QVERIFY2(s.code == 0, qPrintable(s.err));
    QCOMPARE(RunCli({u"list"_s}).out, m_list);
}

// While another program writes the data folder, restore changes nothing and says who holds it.
void TstCliDamage::restoreWaitsForTheWriter()
{
    Damage(u"tbl_keys"_s);
    const QByteArray damaged = ReadAll(DbPath());
    {
        TWriterLock lock(DbPath() + u".lock"_s);
        QCOMPARE(lock.TryLock(), TWriterLock::TResult::Taken);
        const CliResult r = RunCli({u"restore"_s});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(u"locked by"_s) && r.err.contains(u"nothing was changed"_s),
                 qPrintable(r.err));
        QCOMPARE(ReadAll(DbPath()), damaged);
        QVERIFY(QDir(m_app->path() + u"Data"_s).entryList({u"Data.dll.before-*"_s}).isEmpty());
    }
    // A backup number that is not kept changes nothing either.
    const CliResult r = RunCli({u"restore"_s, u"9"_s});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(u"no backup 9"_s), qPrintable(r.err));
    QCOMPARE(ReadAll(DbPath()), damaged);
}

QTEST_GUILESS_MAIN(TstCliDamage)
#include "tst_clidamage.moc"
