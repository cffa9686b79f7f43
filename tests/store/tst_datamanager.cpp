// The database file and its statements, on a real file in a temporary program folder.
#include "codepage.h"
#include "datamanager.h"
#include "rawdb.h"
#include "testdb.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The folder's path is joined without a separator, so it must end in a slash. TDataManager gets
// only the bare name "Data.dll"; createsSchemaWhenMissing checks that it settles on this same
// path.
QString DbPath(const TempAppDir &app)
{
    return app.path() + u"Data/Data.dll"_s;
}

// Reads the whole file and hashes it, so two calls show whether a byte changed in between. A file
// that can't be opened gives an empty array, never the 32 bytes of a real hash.
QByteArray FileHash(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Every way a value could try to escape its place in a statement.
void AddHostileRows()
{
    QTest::addColumn<QString>("value");
    QTest::addRow("quote") << u"Bob's \"shop\""_s;
    QTest::addRow("quote-or") << u"x' or '1'='1"_s;
    QTest::addRow("semicolon-drop") << u"a'; drop table tbl_keys; --"_s;
    QTest::addRow("line-comment") << u"shop -- tail"_s;
    QTest::addRow("block-comment") << u"shop /* not closed"_s;
    // The space after \x1f ends the escape. Without it the d would be taken as a further hex
    // digit, making one character 0x1fd.
    QTest::addRow("control-chars") << u"a\tb\r\nc\x01\x1f d"_s;
    // These are the forms SQLite reads as parameters when they stand in a statement's text. As a
    // bound value they must come back as plain characters.
    QTest::addRow("placeholder") << u"?1 ? :a @b $c"_s;
    // A null QString has to be stored as empty text, not as NULL: the look-up by KeyName=? would
    // never match a NULL, and the test expects to find the row.
    QTest::addRow("empty") << QString();
}

} // namespace

// Qt Test calls init and cleanup around each test function, and around each data row of one, so a
// test may drop tables or lock the file without touching the next. Checks on what was really
// stored go through RawDb, a second connection that bypasses the manager's own reading.
class TstDataManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void createsSchemaWhenMissing();
    void existingDatabaseOpensUnchanged();
    void createFailureNamesPath_data();
    void createFailureNamesPath();
    void valuesBoundByKind();
    void failuresReportedAsSpecified();
    void resultKindsAndLookups();
    void hostileValuesStayValues_data();
    void hostileValuesStayValues();
    void textIsGb18030();
    void lockedFile();
    void keptStatements();

private:
    // Declared before m_dm, so that even without cleanup the manager would be destroyed first and
    // the folder last.
    std::unique_ptr<TempAppDir> m_app;
    std::shared_ptr<TDataManager> m_dm;
};

// The folder must exist before the manager is made, because the manager creates its database below
// it.
void TstDataManager::init()
{
    m_app = std::make_unique<TempAppDir>();
    QVERIFY(m_app->isValid());
    m_dm = std::make_shared<TDataManager>(u"Data.dll"_s);
}

// Order matters: letting go of the manager closes the database, and only then may the folder
// holding the file be removed.
void TstDataManager::cleanup()
{
    m_dm.reset();
    m_app.reset();
}

void TstDataManager::createsSchemaWhenMissing()
{
    QCOMPARE(m_dm->FileName(), DbPath(*m_app));
    QVERIFY(QFile::exists(DbPath(*m_app)));
    RawDb raw(DbPath(*m_app));
    // Declared types exactly as spelled: the reader's kinds depend on them.
    QCOMPARE(raw.column("select type from pragma_table_info('tbl_keys')"),
             QList<QByteArray>({"INTEGER", "TEXT", "INTEGER", "INTEGER", "INTEGER"}));
    QCOMPARE(raw.column("select name from pragma_table_info('tbl_keys')"),
             QList<QByteArray>({"ID", "KeyName", "datacount", "SearchPage", "bHzc"}));
    const QList<QByteArray> infoNames =
        raw.column("select name from pragma_table_info('tbl_infos')");
    QCOMPARE(infoNames.size(), 33);
    // The record table's statement as installations deliver it, to the byte: the reader
    // takes a column's kind from its declared type.
    QCOMPARE(
        raw.scalar("select sql from sqlite_master where name='tbl_infos'"),
        "CREATE TABLE tbl_infos (ID INTEGER PRIMARY KEY, TID INTEGER, title TEXT, nick TEXT, "
        "provcity TEXT, totalsold INTEGER, procnt INTEGER, goodratePercent TEXT, shopUrl TEXT, "
        "mainAuction TEXT, userRateUrl TEXT, isTmall INTEGER, shopRank TEXT, shopxb INTEGER, "
        "shopjp INTEGER, mas TEXT, mg TEXT, sas TEXT, sg TEXT, cas TEXT, cg TEXT, weekok INTEGER, "
        "weeknormal INTEGER, weekbad INTEGER, monthok INTEGER, monthnormal INTEGER, "
        "monthbad INTEGER, byearok INTEGER, byearnormal INTEGER, byearbad INTEGER, "
        "yearok INTEGER, yearnormal INTEGER, yearbad INTEGER)");
    QCOMPARE(infoNames.first(), "ID");
    QCOMPARE(infoNames.last(), "yearbad");
    // The types come in table order, not in the order of the list: title, totalsold, isTmall,
    // hence TEXT first.
    QCOMPARE(raw.scalar("select group_concat(type) from pragma_table_info('tbl_infos') "
                        "where name in ('isTmall','title','totalsold')"),
             "TEXT,INTEGER,INTEGER");
    // The column order counts: with TID leading, the index serves a search for a title within one
    // TID.
    QCOMPARE(raw.column("select group_concat(name) from pragma_index_info('idx_infos_tid_title')"),
             QList<QByteArray>({"TID,title"}));
    QCOMPARE(raw.column("select group_concat(name) from pragma_index_info('idx_infos_tid')"),
             QList<QByteArray>({"TID"}));
}

void TstDataManager::existingDatabaseOpensUnchanged()
{
    // Closes the connection opened by init, so that the row below is written by the raw connection
    // alone.
    m_dm.reset();
    const QString path = DbPath(*m_app);
    {
        RawDb raw(path);
        QCOMPARE(raw.exec("insert into tbl_keys(KeyName,datacount,SearchPage,bHzc) "
                          "values ('k',3,4,1)"),
                 SQLITE_DONE);
    }
    // Taken after the block above has closed the raw connection, when its insert is completely in
    // the file.
    const QByteArray before = FileHash(path);
    m_dm = std::make_shared<TDataManager>(u"Data.dll"_s);
    QCOMPARE(m_dm->Scalar(u"select max(ID) from tbl_keys"_s), 1);
    // Closed before hashing, so that a write made on closing would show up as well.
    m_dm.reset();
    QCOMPARE(FileHash(path), before);

    // A delivered file with both tables but no indexes keeps its tables and rows and gains
    // the look-up indexes.
    QVERIFY(QFile::remove(path));
    {
        RawDb raw(path);
        QCOMPARE(raw.exec("CREATE TABLE tbl_keys (ID INTEGER PRIMARY KEY, KeyName TEXT, "
                          "datacount INTEGER, SearchPage INTEGER, bHzc INTEGER)"),
                 SQLITE_DONE);
        QCOMPARE(raw.exec("CREATE TABLE tbl_infos (ID INTEGER PRIMARY KEY, TID INTEGER, "
                          "title TEXT)"),
                 SQLITE_DONE);
        QCOMPARE(raw.exec("insert into tbl_infos(TID,title) values (1,'x')"), SQLITE_DONE);
    }
    m_dm = std::make_shared<TDataManager>(u"Data.dll"_s);
    RawDb raw(path);
    // Still the three columns created above: opening does not extend an existing table to the full
    // 33.
    QCOMPARE(raw.scalar("select count(*) from pragma_table_info('tbl_infos')"), "3");
    QCOMPARE(raw.scalar("select title from tbl_infos"), "x");
    // The two are the look-up indexes. An INTEGER PRIMARY KEY is the rowid itself and adds no
    // index to the count.
    QCOMPARE(raw.scalar(
                 "select count(*) from sqlite_master where type='index' and tbl_name='tbl_infos'"),
             "2");
}

void TstDataManager::createFailureNamesPath_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addRow("folder is a file") << u"folder"_s;
    QTest::addRow("not a database") << u"garbage"_s;
}

// Puts an obstacle where the database belongs and expects the constructor to throw. The error must
// carry both the full path and SQLite's own reason, which differs between the two rows.
void TstDataManager::createFailureNamesPath()
{
    QFETCH(QString, kind);
    m_dm.reset();
    const QString path = DbPath(*m_app);
    // Removes the folder and database that init created, otherwise the obstacle could not take
    // their place.
    QDir(m_app->path() + u"Data"_s).removeRecursively();
    if (kind == u"folder"_s) {
        QFile f(m_app->path() + u"Data"_s); // a plain file where the folder should be
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkpath(m_app->path() + u"Data"_s));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The content must not be empty, since SQLite accepts a file of zero length as a new
        // database. These bytes lack its header, so it is refused. The file is closed at the end
        // of this block, before the manager opens it.
        f.write(QByteArray(4096, 'x'));
    }
    try {
        TDataManager dm(u"Data.dll"_s);
        QFAIL("the database opened");
    } catch (const TSQLiteError &e) {
        const QString text = QString::fromUtf8(e.what());
        QVERIFY2(text.contains(QDir::toNativeSeparators(path)), qPrintable(text));
        QVERIFY2(
            text.contains(kind == u"folder"_s ? u"unable to open"_s : u"file is not a database"_s),
            qPrintable(text));
    }
}

void TstDataManager::valuesBoundByKind()
{
    TDataManager &dm = *m_dm;
    dm.Exec(u"insert into tbl_keys (KeyName, datacount, bHzc) values (?, ?, ?)"_s,
            {u"  padded  "_s, -5, true});
    // The invalid QVariant still fills its placeholder; leaving it out of the list would be an
    // error, as failuresReportedAsSpecified shows.
    dm.Exec(u"insert into tbl_keys (KeyName, datacount) values (?, ?)"_s,
            {u"second"_s, QVariant()});
    auto t = dm.Query(u"select KeyName, datacount, bHzc, typeof(datacount), typeof(bHzc) from "
                      "tbl_keys order by ID"_s);
    QCOMPARE(t->Count(), 2);
    QCOMPARE(t->FieldAsString(0), u"  padded  "_s); // values are not trimmed
    QCOMPARE(t->FieldAsInteger(1), -5);
    QCOMPARE(t->FieldAsInteger(2), 1);
    // Integers and flags are stored as integers, not as their text.
    QCOMPARE(t->FieldAsString(3), u"integer"_s);
    QCOMPARE(t->FieldAsString(4), u"integer"_s);
    t->Next();
    QVERIFY(t->FieldIsNull(1)); // an invalid value binds NULL
    // The second insert into an empty table got ID 2, and the query since then has not changed
    // that.
    QCOMPARE(dm.LastInsertId(), 2);
    // max over no rows yields one row holding NULL, which Scalar turns into 0.
    QCOMPARE(dm.Scalar(u"select max(ID) from tbl_keys where KeyName = ?"_s, {u"none"_s}), 0);
}

void TstDataManager::failuresReportedAsSpecified()
{
    TDataManager &dm = *m_dm;
    dm.Exec(u"select 1"_s);                                    // its rows are stepped over
    QVERIFY_THROWS_EXCEPTION(TSQLiteError, dm.Exec(u"   "_s)); // empty statement
    // SQLite itself would treat an unbound placeholder as NULL; the manager refuses the statement
    // instead.
    QVERIFY_THROWS_EXCEPTION(
        TSQLiteError,
        dm.Exec(u"insert into tbl_keys(KeyName) values (?)"_s)); // value missing

    // With the table gone, the statements below fail on a name that was valid until now, once for
    // each of Exec, Query and Scalar.
    dm.Exec(u"drop table tbl_infos"_s);
    QVERIFY_THROWS_EXCEPTION(TSQLiteError,
                             dm.Exec(u"insert into tbl_infos(title) values (?)"_s, {u"x"_s}));

    try {
        dm.Query(u"select * from tbl_infos"_s);
        QFAIL("no error");
    } catch (const TSQLiteError &e) {
        QVERIFY(e.message().contains(u"no such table"_s));
        QCOMPARE(e.statement(), u"select * from tbl_infos"_s);
    }
    // A failing statement must throw and not give 0, which would look like an empty table.
    QVERIFY_THROWS_EXCEPTION(TSQLiteError, dm.Scalar(u"select count(ID) from tbl_infos"_s));
}

void TstDataManager::resultKindsAndLookups()
{
    TDataManager &dm = *m_dm;
    // Each column probes one rule for choosing a kind from the declared type. VARCHAR(10) also
    // turns the number 12 inserted below into text.
    dm.Exec(u"create table t (i INTEGER, b BOOLEAN, f REAL, s TEXT, lower Boolean, "
            u"v VARCHAR(10))"_s);
    dm.Exec(u"insert into t values (-42, 1, 0.1, '007', 5, 12)"_s);
    dm.Exec(u"insert into t values (NULL, 0, 2.5, NULL, 6, 'x')"_s);
    // The window count adds the total to each row, here 2, and serves as a column without a
    // declared type.
    auto t =
        dm.Query(u"select i, b, f, s, lower, v, count(*) over () as n from t order by rowid"_s);
    // Names are reported in upper case, however the statement spells them; FieldIndex then ignores
    // case.
    QCOMPARE(t->ColumnNames(),
             QStringList({u"I"_s, u"B"_s, u"F"_s, u"S"_s, u"LOWER"_s, u"V"_s, u"N"_s}));
    QCOMPARE(t->FieldIndex(u"lOwEr"_s), 4);
    QVERIFY_THROWS_EXCEPTION(TSQLiteError, t->FieldIndex(u"missing"_s));
    QCOMPARE(t->FieldAsString(0), u"-42"_s);
    QCOMPARE(t->FieldAsInteger(1), 1);
    QCOMPARE(t->FieldAsString(2), u"0.1"_s);
    QCOMPARE(t->FieldAsString(3), u"007"_s); // TEXT keeps the text as stored
    // The kind decides, not the content: '007' looks like a number, yet a text column refuses to
    // be read as an integer.
    QVERIFY_THROWS_EXCEPTION(TSQLiteError, t->FieldAsInteger(3));
    // Declared types compare case-sensitively: "Boolean" is not BOOLEAN, so it reads as text.
    QCOMPARE(t->ColumnKind(4), TSQLiteTable::Kind::Text);
    QVERIFY_THROWS_EXCEPTION(TSQLiteError, t->FieldAsInteger(4));
    QCOMPARE(t->ColumnKind(5), TSQLiteTable::Kind::Text);
    QCOMPARE(t->FieldAsString(5), u"12"_s);
    QCOMPARE(t->ColumnKind(6), TSQLiteTable::Kind::Integer); // no declared type: first value
    QCOMPARE(t->FieldAsInteger(6), 2);
    t->Next();
    QCOMPARE(t->FieldAsString(0), QString()); // NULL
    // NULL reads as 0 here and as an empty string above, so only FieldIsNull tells it from a real
    // 0 or empty text.
    QCOMPARE(t->FieldAsInteger(0), 0);
    QCOMPARE(t->FieldAsString(1), u"0"_s);
    t->Next();
    QVERIFY(t->Eof());
    t->Next(); // does nothing at the end
    QVERIFY(t->Eof());

    auto empty = dm.Query(u"select i from t where 0"_s);
    QVERIFY(empty->Eof());
    QCOMPARE(empty->Count(), 0);
    // The column was selected, but a result without rows knows no names, so callers must check Eof
    // before looking one up.
    QVERIFY_THROWS_EXCEPTION(TSQLiteError, empty->FieldIndex(u"i"_s));
}

void TstDataManager::hostileValuesStayValues_data()
{
    AddHostileRows();
}

void TstDataManager::hostileValuesStayValues()
{
    QFETCH(QString, value);
    TDataManager &dm = *m_dm;
    // The plain row gets ID 1 and the hostile one ID 2. Plain is the control: a value that escaped
    // into the condition, such as or '1'='1, would match it too and give both IDs.
    for (const QString &name : {u"plain"_s, value})
        dm.Exec(u"insert into tbl_keys (KeyName) values (?)"_s, {name});
    // Returns the IDs found for a name. Should a row's text differ from the name searched for, the
    // result is -1, which no expected list contains.
    const auto idsOf = [&](const QString &name) {
        QList<qint64> ids;
        for (auto t = dm.Query(u"select ID, KeyName from tbl_keys where KeyName=?"_s, {name});
             !t->Eof(); t->Next()) {
            if (t->FieldAsString(1) != name)
                return QList<qint64>{-1};
            ids << t->FieldAsInteger(0);
        }
        return ids;
    };
    QCOMPARE(idsOf(value), QList<qint64>{2});

    // The added quote makes the new value hostile in each row, and update then takes one such text
    // as the new value and another in its condition.
    const QString changed = value + u"'"_s;
    dm.Exec(u"update tbl_keys set KeyName = ? where KeyName = ?"_s, {changed, value});
    QCOMPARE(idsOf(changed), QList<qint64>{2});

    dm.Exec(u"delete from tbl_keys where KeyName = ?"_s, {changed});
    QCOMPARE(idsOf(u"plain"_s), QList<qint64>{1});
    // Counting also proves that both tables still exist, since a dropped one would make Scalar
    // throw.
    QCOMPARE(dm.Scalar(u"select count(ID) from tbl_keys"_s), 1);
    QCOMPARE(dm.Scalar(u"select count(ID) from tbl_infos"_s), 0);
}

void TstDataManager::textIsGb18030()
{
    // A shop name with a character GBK lacks must not turn into "?".
    const QString name = u"花花小店🌸 €"_s;
    TDataManager &dm = *m_dm;
    dm.Exec(u"insert into tbl_infos (title) values (?)"_s, {name});
    // The value in the condition is encoded like the stored one; if only one of them were, the
    // comparison would find no row.
    auto t = dm.Query(u"select title from tbl_infos where title=?"_s, {name});
    QCOMPARE(t->Count(), 1);
    QCOMPARE(t->FieldAsString(0), name);

    RawDb raw(DbPath(*m_app));
    const QByteArray bytes = raw.scalar("select title from tbl_infos");
    QCOMPARE(bytes, CodePage::ToDb(name));
    // Searching single bytes is reliable here: in GB18030 the value of '?' (0x3F) never occurs
    // inside a multi-byte character, so finding it would mean a character was replaced.
    QVERIFY(!bytes.contains('?'));
    // The common characters are exactly the code page 936 bytes older files hold.
    QCOMPARE(bytes.left(8), QStringEncoder("GBK").encode(u"花花小店"_s));
}

void TstDataManager::lockedFile()
{
    TDataManager &dm = *m_dm;
    dm.Exec(u"insert into tbl_keys (KeyName) values (?)"_s, {u"before"_s});

    RawDb other(DbPath(*m_app));
    // An exclusive transaction keeps out readers as well as writers, which is why the query
    // further down fails like the insert and the update.
    QCOMPARE(other.exec("BEGIN EXCLUSIVE"), SQLITE_DONE);

    // Each statement waits the busy wait out, then fails naming the lock and the file.
    dm.SetBusyWait(50);
    try {
        dm.Exec(u"insert into tbl_keys (KeyName) values (?)"_s, {u"during"_s});
        QFAIL("no error");
    } catch (const TSQLiteError &e) {
        QVERIFY(e.IsLock());
        QVERIFY2(e.message().startsWith(u"locked by another program"_s), qPrintable(e.message()));
        QCOMPARE(e.file(), QDir::toNativeSeparators(DbPath(*m_app)));
    }
    QVERIFY_THROWS_EXCEPTION(TSQLiteError,
                             dm.Exec(u"update tbl_keys set datacount = ? where ID = ?"_s, {5, 1}));

    try {
        dm.Query(u"select * from tbl_keys"_s);
        QFAIL("no error");
    } catch (const TSQLiteError &e) {
        QCOMPARE(e.code(), SQLITE_BUSY);
        QCOMPARE(e.statement(), u"select * from tbl_keys"_s);
    }

    QCOMPARE(other.exec("ROLLBACK"), SQLITE_DONE);
    // Only "before" is there: the refused insert was dropped, not kept back for when the lock
    // ends. The next check shows the same for the update, as datacount is still NULL.
    QCOMPARE(dm.Scalar(u"select count(ID) from tbl_keys"_s), 1);
    QVERIFY(dm.Query(u"select datacount from tbl_keys"_s)->FieldIsNull(0));
}

// Statements are kept prepared between uses. Kept, they hold no read of the file (another
// connection writes at once, without a busy wait); the same text in use twice at once (in a
// row's callback) runs twice; a statement that failed runs again; more texts than are kept
// each give their own answer.
void TstDataManager::keptStatements()
{
    TDataManager &dm = *m_dm;
    for (int i = 0; i < 3; ++i)
        dm.Exec(u"insert into tbl_keys (ID, KeyName, datacount) values (?, ?, ?)"_s,
                {i + 1, u"k%1"_s.arg(i), i});
    // One text for the outer and the inner loop, so that both ask for the same kept statement at
    // the same time.
    const QString from = u"select datacount from tbl_keys where datacount >= ? order by ID"_s;
    QList<qint64> pairs;
    dm.ForEachRow(from, {0}, [&](sqlite3_stmt *outer) {
        const qint64 o = sqlite3_column_int64(outer, 0);
        dm.ForEachRow(from, {o}, [&](sqlite3_stmt *inner) {
            // Packs both values into one number. Outer 0 sees 0, 1, 2; outer 1 sees 1, 2, giving
            // 11 and 12; outer 2 sees only itself, giving 22. Were the statement shared, the inner
            // loop would disturb the outer one and the list would differ.
            pairs << o * 10 + sqlite3_column_int64(inner, 0);
            return true;
        });
        return true;
    });
    QCOMPARE(pairs, (QList<qint64>{0, 1, 2, 11, 12, 22}));

    dm.ForEachRow(from, {0}, [](sqlite3_stmt *) { return false; }); // stopped at its first row
    // Values 1 and 2 match. Neither the bound 0 nor the row position of the stopped run may carry
    // over.
    QCOMPARE(dm.Query(from, {1})->Count(), 2);
    // A kept statement still in the middle of its rows would hold a read lock, and this commit
    // from another connection would be refused.
    QCOMPARE(RawDb(DbPath(*m_app)).exec("insert into tbl_keys (KeyName) values ('other')"),
             SQLITE_DONE);

    const QString insert = u"insert into tbl_keys (ID, KeyName) values (?, ?)"_s;
    // ID 1 exists already, so the statement prepares well and fails only while running. It must be
    // reset before the same text works with ID 10.
    QVERIFY_THROWS_EXCEPTION(TSQLiteError, dm.Exec(insert, {1, u"taken"_s}));
    dm.Exec(insert, {10, u"free"_s});
    QCOMPARE(dm.Scalar(u"select ID from tbl_keys where KeyName = ?"_s, {u"free"_s}), 10);

    // The 200 texts differ only in their number, and "select ? + 5" with 1 bound must give 6, so
    // an answer from another text's statement would be noticed. The second round returns to texts
    // that may have been dropped in the meantime.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 200; ++i)
            QCOMPARE(dm.Scalar(u"select ? + %1"_s.arg(i), {1}), i + 1);
}

// Runs with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TstDataManager)
#include "tst_datamanager.moc"
