// The keyword and record store on a real database file in a temporary program folder.
#include "datamanager.h"
#include "keysunit.h"
#include "rawdb.h"
#include "storefixture.h"
#include "testdb.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStringEncoder>
#include <QTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <sys/types.h>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// Fills in just the keyword number and the shop name, the two values that AddKeyItem uses to
// recognise a duplicate. The caller needs a named variable for the result, because AddKeyItem
// reports back through its badd field.
TTbInfo Shop(qint32 tid, const QString &title)
{
    TTbInfo r;
    r.TID = tid;
    r.title = title;
    return r;
}

// One keyword row as the database holds it now.
struct KeyRow
{
    // The -1 values stand for "no such row". A fresh keyword's row reads 0, 1, 0, so a missing row
    // can't be mistaken for a new one.
    qint64 datacount = -1, SearchPage = -1, bHzc = -1;
    bool operator==(const KeyRow &) const = default;
};

// Reads the row from the database and not from the loaded entries in SLKeys, so a test can tell
// when the two differ. An unknown id gives KeyRow{}, which the deletion tests compare against.
KeyRow ReadKeyRow(qint32 id)
{
    // The lock spans both the query and the reading of its fields. It is declared before the
    // result, so the result is destroyed first and the lock is released last.
    const auto held = TestDb()->Hold();
    auto t =
        TestDb()->Query(u"select datacount, SearchPage, bHzc from tbl_keys where ID=?"_s, {id});
    if (t->Eof())
        return {};
    return {t->FieldAsInteger(0), t->FieldAsInteger(1), t->FieldAsInteger(2)};
}

QStringList Titles(const TTbInfoList &list)
{
    QStringList out;
    for (const auto &r : list)
        out << r->title;
    return out;
}

// Gives QCOMPARE a readable text when two rows differ. It has to stay in KeyRow's namespace to be
// found by argument-dependent lookup, and it returns a qstrdup copy because Qt Test frees the text
// with delete[].
char *toString(const KeyRow &r)
{
    return qstrdup(QByteArray("{datacount " + QByteArray::number(r.datacount) + ", SearchPage " +
                              QByteArray::number(r.SearchPage) + ", bHzc " +
                              QByteArray::number(r.bHzc) + "}"));
}

} // namespace

// Qt Test runs init and cleanup around each test function, so each one starts with an empty
// database in a folder of its own. That is why the tests can write the IDs 1 and 2 as plain
// numbers: they belong to the first and second keyword added.
class TstKeysUnit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void addKeyAndCaseRules();
    void loadKeysAfterRestart();
    void getKeyHandsOverOwnership();
    void duplicatesPerKeyword();
    void recordRoundTrip();
    void pagingNewestFirst();
    void countFollowsTheDatabaseResumePageStays();
    void clearAndDelete();
    void hostileNames_data();
    void hostileNames();
    void lockedFile();
    void startupFailureNamesPath();
    void codePage936Fixture();
    void exportQueryWhileStoring();
    void nothingLostOnKill();

private:
    void restart();
    // Declared first and so destroyed last: the database file lies in this folder, and the
    // connection and store below use it.
    std::unique_ptr<TempAppDir> m_app;
    // A second owner of the connection beside TestDb(). A test that needs the file closed has to
    // reset both, and the store as well.
    std::shared_ptr<TDataManager> m_dm;
    std::unique_ptr<TKeysUnit> m_keys;
};

void TstKeysUnit::init()
{
    m_app = std::make_unique<TempAppDir>();
    // A failed check returns from init at once, so no store is opened in a folder that could not
    // be made.
    QVERIFY(m_app->isValid());
    restart();
}

void TstKeysUnit::cleanup()
{
    // The store and its connection go before the folder, because removing the folder deletes the
    // database file they have open.
    CloseStore(m_dm, m_keys);
    m_app.reset();
}

// What the program does at its next start: a fresh connection and a fresh load.
void TstKeysUnit::restart()
{
    // Both members are passed by reference and may hold other objects afterwards. References to
    // *m_keys or SLKeys and entry pointers taken before this call must be fetched again.
    ReopenStore(m_dm, m_keys);
}

void TstKeysUnit::addKeyAndCaseRules()
{
    TKeysUnit &k = *m_keys;
    // AddKey answers 1 for a keyword it stored and -1 for one that the database already has with
    // the same case. The second argument becomes bHzc, and the refused call below does not change
    // it.
    QCOMPARE(k.AddKey(u"ABC"_s, true), qint8(1));
    QCOMPARE(k.AddKey(u"ABC"_s, false), qint8(-1));
    QCOMPARE(k.SLKeys.size(), 1);
    // The list ignores case, the database does not: abc is a keyword of its own.
    QCOMPARE(k.GetKey(u"abc"_s)->KeyName, u"ABC"_s);
    QCOMPARE(k.AddKey(u"abc"_s, false), qint8(1));
    QCOMPARE(k.SLKeys.size(), 2);
    QCOMPARE(k.GetKey(u"abc"_s)->KeyName, u"ABC"_s); // the first entry wins
    QCOMPARE(k.SLKeys.at(0)->ID, 1);
    QCOMPARE(k.SLKeys.at(1)->ID, 2);
    QCOMPARE(k.SLKeys.at(0)->bHzc, 1);
    QCOMPARE(k.SLKeys.at(1)->bHzc, 0);
    QCOMPARE(k.SLKeys.at(1)->SearchPage, 1);
    QCOMPARE(k.SLKeys.at(1)->datacount, 0);
    QVERIFY(!k.GetKey(u"ab"_s));
    // The row agrees with the new list entry checked above: no records, resume page 1, flag off.
    QCOMPARE(ReadKeyRow(2), (KeyRow{0, 1, 0}));

    // SetKeyHzc matches the name with its case. Row 1 is 1 from AddKey already, so the second call
    // is the one that tells the rows apart: clearing ABC turns row 1 to 0 while row 2 stays at 1.
    k.SetKeyHzc(u"abc"_s, true);
    QCOMPARE(ReadKeyRow(2).bHzc, 1);
    QCOMPARE(ReadKeyRow(1).bHzc, 1);
    k.SetKeyHzc(u"ABC"_s, false);
    QCOMPARE(ReadKeyRow(1).bHzc, 0);
    QCOMPARE(ReadKeyRow(2).bHzc, 1);
    QCOMPARE(k.SLKeys.at(0)->bHzc, 1); // the caller keeps the entry in step
}

void TstKeysUnit::loadKeysAfterRestart()
{
    QCOMPARE(m_keys->AddKey(u"one"_s, false), qint8(1));
    QCOMPARE(m_keys->AddKey(u"two"_s, true), qint8(1));
    QCOMPARE(m_keys->AddKey(u"three"_s, false), qint8(1));
    // Deleting the middle keyword leaves a gap, IDs 1 and 3, so the checks after the restart can
    // tell an ID from a position in the list.
    m_keys->DelKeys(u"two"_s);
    // Page 12 and one record give keyword 3 values that differ from a new row's, so the reload has
    // something to prove.
    m_keys->SearchPage(3, 12);
    TTbInfo r = Shop(3, u"s"_s);
    m_keys->AddKeyItem(r);
    restart();
    // Taken after the restart, and a reference, so the entry that AddKey appends further down
    // shows up as l.at(2) without fetching the list again.
    const QList<TKeyInfo *> &l = m_keys->SLKeys;
    QCOMPARE(l.size(), 2);
    QCOMPARE(l.at(0)->KeyName, u"one"_s);
    QCOMPARE(l.at(1)->KeyName, u"three"_s);
    QCOMPARE(l.at(1)->ID, 3);
    QCOMPARE(l.at(1)->SearchPage, 12);
    QCOMPARE(l.at(1)->datacount, 1);
    // A new keyword still gets a number above every existing one.
    QCOMPARE(m_keys->AddKey(u"four"_s, false), qint8(1));
    // The number is 4 and not the freed 2. DelKeys leaves a keyword's records in place, so a
    // reused number could give the new keyword the records of the old one.
    QCOMPARE(l.at(2)->ID, 4);
}

void TstKeysUnit::getKeyHandsOverOwnership()
{
    QCOMPARE(m_keys->AddKey(u"a"_s, false), qint8(1));
    QCOMPARE(m_keys->AddKey(u"b"_s, false), qint8(1));
    // With true as second argument GetKey removes the entry from SLKeys and the caller must free
    // it, here through the unique_ptr. The lookup ignores case as before, so "A" finds "a".
    std::unique_ptr<TKeyInfo> taken(m_keys->GetKey(u"A"_s, true));
    QVERIFY(taken);
    QCOMPARE(taken->KeyName, u"a"_s);
    QCOMPARE(m_keys->SLKeys.size(), 1);
    QVERIFY(!m_keys->GetKey(u"a"_s));
    QCOMPARE(ReadKeyRow(taken->ID), (KeyRow{0, 1, 0})); // the row stays
}

void TstKeysUnit::duplicatesPerKeyword()
{
    TKeysUnit &k = *m_keys;
    QCOMPARE(k.AddKey(u"k1"_s, false), qint8(1));
    QCOMPARE(k.AddKey(u"k2"_s, false), qint8(1));

    // AddKeyItem sets badd on the caller's record when it stores it. A duplicate is no error:
    // nothing is thrown and badd keeps its value, which is why the test tries both false and true
    // beforehand.
    TTbInfo a = Shop(1, u"Shop"_s);
    k.AddKeyItem(a);
    QVERIFY(a.badd);
    TTbInfo dup = Shop(1, u"Shop"_s);
    k.AddKeyItem(dup);
    QVERIFY(!dup.badd);
    dup.badd = true; // a duplicate leaves the flag as the caller set it
    k.AddKeyItem(dup);
    QVERIFY(dup.badd);

    TTbInfo other = Shop(2, u"Shop"_s); // same name, other keyword
    k.AddKeyItem(other);
    QVERIFY(other.badd);
    TTbInfo upper = Shop(1, u"SHOP"_s); // the database compares case
    k.AddKeyItem(upper);
    QVERIFY(upper.badd);

    // A missing name counts as a name: the first such record is stored and the second is a
    // duplicate. In SQL a NULL is not equal to another NULL, so a plain comparison with NULL would
    // let the second one in.
    TTbInfo empty1 = Shop(1, QString());
    k.AddKeyItem(empty1);
    QVERIFY(empty1.badd);
    TTbInfo empty2 = Shop(1, QString());
    k.AddKeyItem(empty2);
    QVERIFY(!empty2.badd);

    int sum = 0;
    // Six calls were made for keyword 1 and three of them stored a record: Shop, SHOP and the
    // empty name. The list shows them in the reverse of that order.
    QCOMPARE(Titles(k.LoadKeyList(1, TListQuery::NewestFirst(), 1, sum)),
             QStringList({QString(), u"SHOP"_s, u"Shop"_s}));
    QCOMPARE(sum, 3);
    QCOMPARE(Titles(k.LoadKeyList(2, TListQuery::NewestFirst(), 1, sum)), QStringList({u"Shop"_s}));
    QCOMPARE(ReadKeyRow(1).datacount, 3); // only new records count
    QCOMPARE(ReadKeyRow(2).datacount, 1);
    // Count answers from the loaded entry, the two checks above from the database row. AddKeyItem
    // has to move both together.
    QCOMPARE(k.Count(1), 3);
    QCOMPARE(k.Count(2), 1);
}

void TstKeysUnit::recordRoundTrip()
{
    QCOMPARE(m_keys->AddKey(u"k"_s, true), qint8(1));
    TTbInfo r;
    r.TID = 1;
    // The apostrophe would end a text literal if the name were pasted into the SQL, and the
    // Chinese characters must survive the conversion to the stored encoding and back.
    r.title = u"店铺'名"_s;
    r.nick = u"nick"_s;
    r.provcity = u"浙江 杭州"_s;
    r.totalsold = 123456;
    // A negative number has to keep its sign on the way through the database.
    r.procnt = -7;
    r.goodratePercent = u"99.50%"_s;
    r.shopUrl = u"//shop1.example/"_s;
    r.mainAuction = u"女装"_s;
    r.userRateUrl = u"//rate.example/1"_s;
    r.isTmall = true;
    r.shopRank = u"0123"_s; // a text column keeps its leading zero
    r.shopxb = false;
    r.shopjp = true;
    r.mas = u"4.8"_s;
    r.mg = u"+1.2%"_s;
    r.sas = u"4.7"_s;
    r.sg = u"-0.3%"_s;
    r.cas = u"4.9"_s;
    r.cg = QString();
    // Each of the twelve counters gets a value of its own, so two columns swapped in the insert or
    // in the reading would show. The last is the largest signed 32-bit number, which checks the
    // upper end of the range.
    r.weekok = 1;
    r.weeknormal = 2;
    r.weekbad = 3;
    r.monthok = 4;
    r.monthnormal = 5;
    r.monthbad = 6;
    r.byearok = 7;
    r.byearnormal = 8;
    r.byearbad = 9;
    r.yearok = 10;
    r.yearnormal = 11;
    r.yearbad = 2147483647;
    m_keys->AddKeyItem(r);
    QVERIFY(r.badd);
    int sum = 0;
    const TTbInfoList list = m_keys->LoadKeyList(1, TListQuery::NewestFirst(), 1, sum);
    QCOMPARE(list.size(), size_t(1));
    // The record as stored is the expected value, apart from badd, which tells the caller about
    // one AddKeyItem call and is false on a loaded record.
    TTbInfo expected = r;
    expected.badd = false; // never stored
    QCOMPARE(*list.front(), expected);

    // The first record had isTmall set, so this one covers the other value. As the newest record
    // it is at the front of the list.
    TTbInfo notTmall = Shop(1, u"b"_s);
    m_keys->AddKeyItem(notTmall);
    QCOMPARE(m_keys->LoadKeyList(1, TListQuery::NewestFirst(), 1, sum).front()->isTmall, false);

    QCOMPARE(TKeysUnit::YesNoText(1), u"是"_s);
    QCOMPARE(TKeysUnit::YesNoText(0), u"否"_s);
    // Only 1 reads as yes. Another non-zero number such as 2 gives the text for no.
    QCOMPARE(TKeysUnit::YesNoText(2), u"否"_s);
}

void TstKeysUnit::pagingNewestFirst()
{
    QCOMPARE(m_keys->AddKey(u"k"_s, false), qint8(1));
    QCOMPARE(m_keys->AddKey(u"other"_s, false), qint8(1));
    {
        // One transaction keeps this fast; the order of IDs is what the paging relies on.
        RawDb raw(m_dm->FileName());
        QCOMPARE(raw.exec("BEGIN"), SQLITE_DONE);
        // Keyword 1 gets s1 to s120. After s40, s80 and s120 a record for keyword 2 is put in
        // between, so the IDs of keyword 1 have gaps and a page can't be worked out from ID
        // ranges.
        for (int i = 1; i <= 120; ++i) {
            const QByteArray title = "s" + QByteArray::number(i);
            QCOMPARE(raw.exec("insert into tbl_infos (TID, title) values (1, ?)", {title}),
                     SQLITE_DONE);
            if (i % 40 == 0)
                QCOMPARE(raw.exec("insert into tbl_infos (TID, title) values (2, ?)", {title}),
                         SQLITE_DONE);
        }
        QCOMPARE(raw.exec("COMMIT"), SQLITE_DONE);
    }
    // Starting from -1 shows that the call really set the total. The same reset comes before the
    // later pages.
    int sum = -1;
    const QStringList p1 = Titles(m_keys->LoadKeyList(1, TListQuery::NewestFirst(), 1, sum));
    QCOMPARE(sum, 120);
    // A page holds 50 records: page 1 shows s120 to s71, page 2 s70 to s21, and page 3 the
    // remaining 20, s20 to s1.
    QCOMPARE(p1.size(), 50);
    QCOMPARE(p1.first(), u"s120"_s);
    QCOMPARE(p1.last(), u"s71"_s);
    sum = -1;
    const QStringList p2 = Titles(m_keys->LoadKeyList(1, TListQuery::NewestFirst(), 2, sum));
    QCOMPARE(sum, 120);
    QCOMPARE(p2.size(), 50);
    QCOMPARE(p2.first(), u"s70"_s);
    sum = -1;
    const QStringList p3 = Titles(m_keys->LoadKeyList(1, TListQuery::NewestFirst(), 3, sum));
    QCOMPARE(sum, 120);
    QCOMPARE(p3.size(), 20);
    QCOMPARE(p3.last(), u"s1"_s);
    sum = -1;
    // A page past the end is empty but still reports the full total, so the caller can find its
    // way back to a page that exists.
    QVERIFY(m_keys->LoadKeyList(1, TListQuery::NewestFirst(), 4, sum).empty());
    QCOMPARE(sum, 120);
    // Page 0 is treated as page 1.
    QCOMPARE(Titles(m_keys->LoadKeyList(1, TListQuery::NewestFirst(), 0, sum)), p1);
    QCOMPARE(sum, 120);
    QCOMPARE(Titles(m_keys->LoadKeyList(2, TListQuery::NewestFirst(), 1, sum)),
             QStringList({u"s120"_s, u"s80"_s, u"s40"_s}));
    QCOMPARE(sum, 3);
    // A keyword number without records gives an empty list and a total of 0 and does not throw.
    QVERIFY(m_keys->LoadKeyList(99, TListQuery::NewestFirst(), 1, sum).empty());
    QCOMPARE(sum, 0);
}

// The loaded keyword's count is the database's as the store goes on (the records it commits,
// the counts it reads); its resume page is what was loaded until the next load.
void TstKeysUnit::countFollowsTheDatabaseResumePageStays()
{
    QCOMPARE(m_keys->AddKey(u"k"_s, false), qint8(1));
    for (int i = 0; i < 3; ++i) {
        TTbInfo r = Shop(1, QString::number(i));
        m_keys->AddKeyItem(r);
    }
    TTbInfo known = Shop(1, u"0"_s);
    m_keys->AddKeyItem(known); // not a second record
    // SearchPage writes only the database row. The row reads 7 at once, while the loaded entry
    // keeps 1 until the restart below.
    m_keys->SearchPage(1, 7);
    QCOMPARE(ReadKeyRow(1), (KeyRow{3, 7, 0}));
    QCOMPARE(m_keys->GetKey(u"k"_s)->SearchPage, 1);
    QCOMPARE(m_keys->Count(1), 3);
    // An unknown keyword counts as 0.
    QCOMPARE(m_keys->Count(99), 0);
    restart();
    QCOMPARE(m_keys->GetKey(u"k"_s)->SearchPage, 7);
    QCOMPARE(m_keys->Count(1), 3);

    // A counter an older build left wrong shows until the records are counted.
    TestDb()->Exec(u"update tbl_keys set datacount = 9 where ID = 1"_s);
    restart();
    QCOMPARE(m_keys->Count(1), 9);
    int sum = 0;
    // Loading without a filter counts the keyword's records, and the result replaces the loaded
    // counter: Count drops from 9 to 3.
    m_keys->LoadKeyList(1, TListQuery::NewestFirst(), 1, sum);
    QCOMPARE(m_keys->Count(1), 3);
    TListQuery q = TListQuery::NewestFirst();
    q.text = u"1"_s;
    // The wrong counter is put back and loaded again, so the filtered load below has a value that
    // it must leave alone.
    TestDb()->Exec(u"update tbl_keys set datacount = 9 where ID = 1"_s);
    restart();
    m_keys->LoadKeyList(1, q, 1, sum); // a filter's count is not the keyword's
    // The records are named 0, 1 and 2, so the text "1" matches one of them.
    QCOMPARE(sum, 1);
    QCOMPARE(m_keys->Count(1), 9);
    // RecordCount counts the rows and corrects the loaded counter as well, so Count gives 3 from
    // here on.
    QCOMPARE(m_keys->RecordCount(1), 3);
    QCOMPARE(m_keys->Count(1), 3);
}

void TstKeysUnit::clearAndDelete()
{
    QCOMPARE(m_keys->AddKey(u"a"_s, true), qint8(1));
    QCOMPARE(m_keys->AddKey(u"b"_s, false), qint8(1));
    // Both keywords get the same five shop names, so a clear that went by name instead of keyword
    // number would also empty the other one.
    for (int i = 0; i < 5; ++i) {
        TTbInfo ra = Shop(1, QString::number(i));
        m_keys->AddKeyItem(ra);
        TTbInfo rb = Shop(2, QString::number(i));
        m_keys->AddKeyItem(rb);
    }
    m_keys->SearchPage(1, 4);
    restart(); // the entry of "a" now shows datacount 5, SearchPage 4

    m_keys->ClearKeyList(1);
    int sum = -1;
    QVERIFY(m_keys->LoadKeyList(1, TListQuery::NewestFirst(), 1, sum).empty());
    QCOMPARE(sum, 0);
    // Clearing resets the counter to 0 and the resume page to 1 but keeps the flag, which was set
    // when the keyword was added.
    QCOMPARE(ReadKeyRow(1), (KeyRow{0, 1, 1}));
    QCOMPARE(m_keys->Count(1), 0);
    // The loaded entry follows the database for the count only. Its resume page still shows the 4
    // from the last load.
    QCOMPARE(m_keys->GetKey(u"a"_s)->SearchPage, 4);
    m_keys->LoadKeyList(2, TListQuery::NewestFirst(), 1, sum);
    QCOMPARE(sum, 5); // the other keyword keeps its records
    // A cleared keyword takes the same shops again.
    TTbInfo again = Shop(1, u"0"_s);
    m_keys->AddKeyItem(again);
    QVERIFY(again.badd);

    // Deleting as the keyword panel does: take the entry, clear, delete the row, free it.
    std::unique_ptr<TKeyInfo> b(m_keys->GetKey(u"b"_s, true));
    // The entry has left the list but still supplies the number and the name for both calls. The
    // records must be cleared separately, since DelKeys removes only the keyword's row.
    m_keys->ClearKeyList(b->ID);
    m_keys->DelKeys(b->KeyName);
    QCOMPARE(ReadKeyRow(2), KeyRow{});
    m_keys->LoadKeyList(2, TListQuery::NewestFirst(), 1, sum);
    QCOMPARE(sum, 0);
    QCOMPARE(m_keys->SLKeys.size(), 1);
    // DelKeys itself touches neither records nor the list.
    m_keys->DelKeys(u"a"_s);
    QCOMPARE(ReadKeyRow(1), KeyRow{});
    QCOMPARE(m_keys->SLKeys.size(), 1);
    m_keys->LoadKeyList(1, TListQuery::NewestFirst(), 1, sum);
    // The shop that was stored again after the clear is still there, although its keyword's row is
    // gone.
    QCOMPARE(sum, 1);
}

// Names that mean something to SQL or to a LIKE pattern, plus control characters. Each must act as
// plain text wherever it is stored, compared or deleted.
void TstKeysUnit::hostileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addRow("quote") << u"Bob's shop"_s;
    QTest::addRow("quote-or") << u"x' or '1'='1"_s;
    QTest::addRow("semicolon-drop") << u"a'; delete from tbl_keys; --"_s;
    QTest::addRow("line-comment") << u"k' --"_s;
    QTest::addRow("block-comment") << u"k' /*"_s;
    QTest::addRow("control-chars") << u"a\tb\nc\x07\x1b"_s;
    QTest::addRow("percent-underscore") << u"%_"_s;
}

void TstKeysUnit::hostileNames()
{
    QFETCH(QString, name);
    TKeysUnit &k = *m_keys;
    // This keyword takes ID 1 and serves as a witness: calls made with the odd name must leave its
    // row unchanged.
    QCOMPARE(k.AddKey(u"plain"_s, false), qint8(1));
    QCOMPARE(k.AddKey(name, false), qint8(1));
    QCOMPARE(k.AddKey(name, false), qint8(-1));
    const qint32 id = k.GetKey(name)->ID;
    QCOMPARE(id, 2);
    k.SetKeyHzc(name, true);
    QCOMPARE(ReadKeyRow(1).bHzc, 0);
    QCOMPARE(ReadKeyRow(2).bHzc, 1);

    // Each keyword gets the odd name twice and an ordinary name once, which stores two records.
    // The ordinary name must count as new, so a stored "%_" may not act as a pattern that matches
    // it.
    for (qint32 tid : {1, id}) {
        TTbInfo r = Shop(tid, name);
        r.nick = name;
        k.AddKeyItem(r);
        QVERIFY(r.badd);
        TTbInfo dup = Shop(tid, name);
        k.AddKeyItem(dup);
        QVERIFY(!dup.badd);
        TTbInfo plain = Shop(tid, u"plain shop"_s);
        k.AddKeyItem(plain);
        QVERIFY(plain.badd);
    }
    int sum = 0;
    const TTbInfoList list = k.LoadKeyList(id, TListQuery::NewestFirst(), 1, sum);
    QCOMPARE(sum, 2);
    // The odd name was stored first, so with the newest record in front it is at the back.
    QCOMPARE(list.back()->title, name);
    QCOMPARE(list.back()->nick, name);

    restart();
    QCOMPARE(m_keys->GetKey(name)->KeyName, name);
    m_keys->DelKeys(name);
    QCOMPARE(ReadKeyRow(2), KeyRow{});
    // The witness keeps its row and its count of 2 after the other keyword is deleted.
    QCOMPARE(ReadKeyRow(1), (KeyRow{2, 1, 0}));
    m_keys->LoadKeyList(1, TListQuery::NewestFirst(), 1, sum);
    QCOMPARE(sum, 2);
}

void TstKeysUnit::lockedFile()
{
    TKeysUnit &k = *m_keys;
    QCOMPARE(k.AddKey(u"k"_s, false), qint8(1));
    TTbInfo first = Shop(1, u"first"_s);
    k.AddKeyItem(first);
    k.SearchPage(1, 3);
    // One record and resume page 3: the row as it must still read after each refused call below.
    const KeyRow before{1, 3, 0};
    RawDb other(m_dm->FileName());

    // Another program writing: reads still work; every write waits the busy wait out, then
    // fails, and nothing is counted, added or marked as stored.
    m_dm->SetBusyWait(50);
    // BEGIN IMMEDIATE takes SQLite's write lock at once but lets other connections go on reading,
    // so ReadKeyRow works before the rollback.
    QCOMPARE(other.exec("BEGIN IMMEDIATE"), SQLITE_DONE);
    QVERIFY_THROWS_EXCEPTION(TSQLiteError, k.AddKey(u"new"_s, true));
    // The list must grow only once the row is written. Otherwise it would show a keyword that the
    // database does not have.
    QCOMPARE(k.SLKeys.size(), 1);
    TTbInfo r = Shop(1, u"second"_s);
    QVERIFY_THROWS_EXCEPTION(TSQLiteError, k.AddKeyItem(r));
    // badd may be set only after the record is committed, because callers take it as the sign that
    // the record was stored.
    QVERIFY(!r.badd);
    QVERIFY_THROWS_EXCEPTION(TSQLiteError, k.SearchPage(1, 9));
    QVERIFY_THROWS_EXCEPTION(TSQLiteError, k.SetKeyHzc(u"k"_s, true));
    QVERIFY_THROWS_EXCEPTION(TSQLiteError, k.ClearKeyList(1));
    QVERIFY_THROWS_EXCEPTION(TSQLiteError, k.DelKeys(u"k"_s));
    QCOMPARE(ReadKeyRow(1), before);
    QCOMPARE(other.exec("ROLLBACK"), SQLITE_DONE);

    // Another program holding the file exclusively: reads fail too.
    QCOMPARE(other.exec("BEGIN EXCLUSIVE"), SQLITE_DONE);
    // An exclusive transaction shuts out readers in SQLite's rollback journal modes but not in WAL
    // mode, so these checks also depend on the journal mode of the store.
    QVERIFY_THROWS_EXCEPTION(TSQLiteError, k.AddKey(u"new"_s, true));
    QCOMPARE(k.SLKeys.size(), 1);
    TTbInfo blocked = Shop(1, u"third"_s);
    QVERIFY_THROWS_EXCEPTION(TSQLiteError, k.AddKeyItem(blocked));
    QVERIFY(!blocked.badd);
    int sum = -1;
    QVERIFY_THROWS_EXCEPTION(TSQLiteError, k.LoadKeyList(1, TListQuery::NewestFirst(), 1, sum));
    QVERIFY_THROWS_EXCEPTION(TSQLiteError, k.LoadKeys());
    QCOMPARE(other.exec("ROLLBACK"), SQLITE_DONE);

    // The store still works, and the lock released on every way out.
    bool free = false;
    // Another thread has to ask, because a thread that already owns a mutex learns nothing
    // reliable by trying it again. The join comes before free is read, so the variable needs no
    // lock.
    std::thread([&] { free = TestDb()->TryHold().owns_lock(); }).join();
    QVERIFY(free);
    QCOMPARE(Titles(k.LoadKeyList(1, TListQuery::NewestFirst(), 1, sum)),
             QStringList({u"first"_s}));
    QCOMPARE(ReadKeyRow(1), before);
}

void TstKeysUnit::startupFailureNamesPath()
{
    // Only the store goes. The connection stays open, so the second TKeysUnit below fails while
    // reading the keywords and not while opening the file.
    m_keys.reset();
    RawDb other(m_dm->FileName());
    QCOMPARE(other.exec("BEGIN EXCLUSIVE"), SQLITE_DONE);
    m_dm->SetBusyWait(50);
    const QString path = QDir::toNativeSeparators(m_dm->FileName());
    // The catch block is needed for the wording: the message must name the file, with the
    // platform's separators, and say that it is locked.
    try {
        TKeysUnit keys(TestDb());
        QFAIL("the keywords were read");
    } catch (const TSQLiteError &e) {
        const QString text = QString::fromUtf8(e.what());
        QVERIFY2(text.contains(path) && text.contains(u"locked"_s), qPrintable(text));
    }
    // Opening the locked file fails the same way.
    try {
        TDataManager dm(u"Data.dll"_s);
        QFAIL("the database opened");
    } catch (const TSQLiteError &e) {
        const QString text = QString::fromUtf8(e.what());
        QVERIFY2(text.contains(path) && text.contains(u"locked"_s), qPrintable(text));
    }
}

// A database as an installation on a code page 936 system wrote it.
void TstKeysUnit::codePage936Fixture()
{
    // The store and both owners of the connection are released so that the file is closed before
    // it is deleted and written anew.
    m_keys.reset();
    TestDb().reset();
    m_dm.reset();
    const QString path = m_app->path() + u"Data/Data.dll"_s;
    QVERIFY(QFile::remove(path));
    const QString keyword = u"连衣裙"_s;
    const QString title = u"韩都衣舍旗舰店"_s;
    const QString prov = u"山东 济南"_s;
    {
        QStringEncoder gbk("GBK");
        RawDb raw(path);
        QCOMPARE(raw.exec("CREATE TABLE tbl_keys (ID INTEGER PRIMARY KEY, KeyName TEXT, "
                          "datacount INTEGER, SearchPage INTEGER, bHzc INTEGER)"),
                 SQLITE_DONE);
        QCOMPARE(raw.exec("CREATE TABLE tbl_infos (ID INTEGER PRIMARY KEY, TID INTEGER, "
                          "title TEXT, nick TEXT, provcity TEXT, totalsold INTEGER, "
                          "procnt INTEGER, goodratePercent TEXT, shopUrl TEXT, "
                          "mainAuction TEXT, userRateUrl TEXT, isTmall INTEGER, "
                          "shopRank TEXT, shopxb INTEGER, shopjp INTEGER, mas TEXT, mg TEXT, "
                          "sas TEXT, sg TEXT, cas TEXT, cg TEXT, weekok INTEGER, "
                          "weeknormal INTEGER, weekbad INTEGER, monthok INTEGER, "
                          "monthnormal INTEGER, monthbad INTEGER, byearok INTEGER, "
                          "byearnormal INTEGER, byearbad INTEGER, yearok INTEGER, "
                          "yearnormal INTEGER, yearbad INTEGER)"),
                 SQLITE_DONE);
        // Number 5 differs from the 1 that a first keyword gets, so the checks below show that the
        // stored ID is used. The name is bound as GBK bytes, which are not valid UTF-8.
        QCOMPARE(raw.exec("insert into tbl_keys values (5, ?, 1, 3, 1)",
                          {QByteArray(gbk.encode(keyword))}),
                 SQLITE_DONE);
        QCOMPARE(raw.exec("insert into tbl_infos (TID, title, provcity, isTmall) "
                          "values (5, ?, ?, 1)",
                          {QByteArray(gbk.encode(title)), QByteArray(gbk.encode(prov))}),
                 SQLITE_DONE);
    }
    restart();
    QCOMPARE(m_keys->SLKeys.size(), 1);
    QCOMPARE(m_keys->SLKeys.at(0)->KeyName, keyword);
    // The keyword counts as known, so the comparison has to work against the old bytes and not
    // only against text that this program wrote.
    QCOMPARE(m_keys->AddKey(keyword, false), qint8(-1));
    int sum = 0;
    const TTbInfoList list = m_keys->LoadKeyList(5, TListQuery::NewestFirst(), 1, sum);
    QCOMPARE(sum, 1);
    QCOMPARE(list.front()->title, title);
    QCOMPARE(list.front()->provcity, prov);
    QVERIFY(list.front()->isTmall);
    TTbInfo dup = Shop(5, title); // found as stored by the old installation
    m_keys->AddKeyItem(dup);
    QVERIFY(!dup.badd);

    // A shop name with a character code page 936 lacks comes back whole.
    TTbInfo emoji = Shop(5, u"花花小店🌸"_s);
    m_keys->AddKeyItem(emoji);
    QVERIFY(emoji.badd);
    TTbInfo emojiDup = Shop(5, u"花花小店🌸"_s);
    m_keys->AddKeyItem(emojiDup);
    QVERIFY(!emojiDup.badd);
    // If the emoji had been replaced by a question mark on storing, this name would be a
    // duplicate. It is stored as a third record instead.
    TTbInfo question = Shop(5, u"花花小店?"_s);
    m_keys->AddKeyItem(question);
    QVERIFY(question.badd);
    QCOMPARE(Titles(m_keys->LoadKeyList(5, TListQuery::NewestFirst(), 1, sum)),
             QStringList({u"花花小店?"_s, u"花花小店🌸"_s, title}));
}

// The export worker queries the same connection while the main thread stores records; the
// connection's lock keeps either from running inside the other's statement or transaction.
void TstKeysUnit::exportQueryWhileStoring()
{
    QCOMPARE(m_keys->AddKey(u"k1"_s, false), qint8(1));
    QCOMPARE(m_keys->AddKey(u"k2"_s, false), qint8(1));
    // The two atomics are shared while both threads run. failure is written only by the worker and
    // read by the main thread after the join, so it needs no lock.
    std::atomic<bool> stop{false};
    std::atomic<int> queries{0};
    QString failure;
    std::thread worker([&] {
        qsizetype last = 0;
        while (!stop && failure.isEmpty()) {
            std::unique_ptr<TSQLiteTable> t;
            try {
                // The lock ends with the try block, so the rows are walked while the main thread
                // may be storing again. The result must not depend on the connection by then.
                const auto held = TestDb()->Hold();
                t = TestDb()->Query(u"select * from tbl_infos where TID=? order by ID"_s, {1});
            } catch (const std::exception &e) {
                failure = QString::fromUtf8(e.what());
                break;
            }
            // Records are only added during this test, so a smaller count than last time means
            // that a query missed some.
            if (t->Count() < last)
                failure = u"records went missing"_s;
            last = t->Count();
            // Each row must have the 33 columns of tbl_infos and belong to keyword 1. Anything
            // else would come from a statement of the other thread.
            for (; !t->Eof() && failure.isEmpty(); t->Next())
                if (t->ColCount() != 33 || t->FieldAsInteger(u"TID"_s) != 1)
                    failure = u"a row of another statement"_s;
            ++queries;
        }
    });
    // Storing starts only after the worker has finished one query, so that the two really overlap.
    QTRY_VERIFY_WITH_TIMEOUT(queries > 0, 10000);
    for (int i = 0; i < 40; ++i) {
        // Even numbers go to keyword 1 and odd ones to keyword 2, 20 records each.
        TTbInfo r = Shop(1 + i % 2, QString::number(i));
        m_keys->AddKeyItem(r);
        QVERIFY(r.badd);
    }
    stop = true;
    worker.join();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    int sum = 0;
    m_keys->LoadKeyList(1, TListQuery::NewestFirst(), 1, sum);
    QCOMPARE(sum, 20);
    QCOMPARE(ReadKeyRow(1).datacount, 20);
}

// A writer killed in the middle of its work loses nothing that it had reported as stored.
void TstKeysUnit::nothingLostOnKill()
{
    // This process closes its own connection first, so the child is the only one of the two with
    // the file open.
    m_keys.reset();
    TestDb().reset();
    m_dm.reset();

    QProcess child;
    // Error output must not mix with the names on standard output, since each line there counts as
    // a stored record.
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QStringLiteral(STORE_WRITER_PATH), {});
    QVERIFY2(child.waitForStarted(10000), qPrintable(child.errorString()));
    QByteArray out;
    QDeadlineTimer deadline(60000);
    while (out.count('\n') < 100 && !deadline.hasExpired()) {
        // A wait that ends without data stops the loop only if the child has ended too. The lower
        // bound of 1 keeps the timeout from reaching -1, which would wait without limit.
        if (!child.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))) &&
            child.state() != QProcess::Running)
            break;
        out += child.readAllStandardOutput();
    }
    QVERIFY2(out.count('\n') >= 100, child.readAllStandardError().constData());
    // SIGKILL can't be caught, so the child has no chance to commit, roll back or close the file.
    QCOMPARE(::kill(pid_t(child.processId()), SIGKILL), 0);
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    // Lines printed before the kill may still be waiting in the pipe. They were reported as stored
    // and must be checked too.
    out += child.readAllStandardOutput();

    // Only whole lines were printed after a store call returned.
    QList<QByteArray> printed = out.split('\n');
    // What follows the last newline is either empty or a line cut short by the kill: "a\nb\nc"
    // splits into a, b and c, and c is dropped.
    printed.removeLast();
    QVERIFY(printed.size() >= 100);

    RawDb raw(m_app->path() + u"Data/Data.dll"_s);
    // Reading through a new connection also lets SQLite undo a transaction that the kill left half
    // written, before the contents are judged.
    QCOMPARE(raw.scalar("PRAGMA integrity_check"), "ok");
    const QList<QByteArray> stored = raw.column("select title from tbl_infos");
    // The set makes the lookups quick. The size is still taken from the list, where a title stored
    // twice would count twice.
    const QSet<QByteArray> storedSet(stored.begin(), stored.end());
    for (const QByteArray &t : std::as_const(printed))
        QVERIFY2(storedSet.contains(t), t.constData());
    // At most the one record in flight when the kill came is stored but not reported.
    QVERIFY(stored.size() <= printed.size() + 1);
    // Each record is committed together with its keyword's counter.
    QCOMPARE(raw.scalar("select datacount from tbl_keys where ID=1").toLongLong(),
             qint64(stored.size()));
}

QTEST_GUILESS_MAIN(TstKeysUnit)
#include "tst_keysunit.moc"
