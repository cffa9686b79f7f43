// Sorting and filtering a keyword's records in the store, checked against Python's sorted()
// and a Python filter over the same database file.
#include "datamanager.h"
#include "exportdataset.h"
#include "keyoverview.h"
#include "keysunit.h"
#include "listoracle.h"
#include "listquery.h"
#include "testdb.h"
#include "testsupport.h"

#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Keeps the order of the list, which is what the sort tests compare.
QStringList Titles(const TTbInfoList &list)
{
    QStringList out;
    for (const auto &r : list)
        out << r->title;
    return out;
}

} // namespace

// The database is filled once and then only read, and Python is asked once for the answers to
// every sort and filter. A data row is just an index, which picks the query here and its answer in
// m_oracle.
class TstListQuery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void sortMatchesPython_data();
    void sortMatchesPython();
    void filterMatchesPython_data();
    void filterMatchesPython();
    void overviewMatchesPython();
    void textSearchComparesWholeCharacters_data();
    void textSearchComparesWholeCharacters();

private:
    std::unique_ptr<TempAppDir> m_app;
    std::unique_ptr<TKeysUnit> m_keys;
    qint32 m_tid = 0;
    // Python's answers, with sorts and filters in the order of m_sorts and m_filters. Reordering a
    // list after initTestCase would break the match.
    QJsonObject m_oracle;
    QList<std::pair<int, bool>> m_sorts;
    QList<TListQuery> m_filters;
    QStringList m_filterNames;
};

void TstListQuery::initTestCase()
{
    m_app = std::make_unique<TempAppDir>();
    TestDb() = std::make_shared<TDataManager>(u"Data.dll"_s);
    m_keys = std::make_unique<TKeysUnit>(TestDb());
    QCOMPARE(m_keys->AddKey(u"k1"_s, false), 1);
    QCOMPARE(m_keys->AddKey(u"k2"_s, false), 1);
    m_tid = m_keys->GetKey(u"k1"_s)->ID;
    const qint32 other = m_keys->GetKey(u"k2"_s)->ID;
    // The two keywords' records interleave, so a query that forgets the keyword shows.
    for (int i = 0; i < 130; ++i) {
        TTbInfo r = ListRecord(m_tid, i);
        m_keys->AddKeyItem(r);
        // Each record must count as new. A repeated name would be skipped as a duplicate, and the
        // expected total of 130 would be missed.
        QVERIFY(r.badd);
        // The second keyword gets 13 records, for i = 0, 10 and so on up to 120.
        if (i % 10 == 0) {
            TTbInfo o = ListRecord(other, i);
            m_keys->AddKeyItem(o);
        }
    }

    // 28 fields in both directions make 56 sorts.
    for (int field = 1; field <= 28; ++field)
        for (bool desc : {false, true})
            m_sorts.append({field, desc});

    // Appends the query and its name together, so the two lists stay in step. The queries start
    // from NewestFirst, so the expected lists run from the newest record to the oldest.
    const auto filter = [this](const char *name, const QString &text, bool tmall, qint64 min) {
        TListQuery q = TListQuery::NewestFirst();
        q.text = text;
        q.tmallOnly = tmall;
        q.minSales = min;
        m_filters << q;
        m_filterNames << QString::fromLatin1(name);
    };
    filter("chinese text in title", u"店铺"_s, false, 0);
    filter("region", u"浙江"_s, false, 0);
    filter("region with its space", u"江 苏"_s, false, 0);
    filter("nick, any case", u"nick旺旺"_s, false, 0);
    filter("main products", u"连衣裙"_s, false, 0);
    filter("latin lower finds upper", u"tom"_s, false, 0);
    filter("latin upper finds lower", u"TOM'S"_s, false, 0);
    filter("single quote", u"'"_s, false, 0);
    filter("percent", u"%"_s, false, 0);
    filter("underscore", u"_"_s, false, 0);
    filter("comment dashes", u"--"_s, false, 0);
    filter("comment start", u"/*"_s, false, 0);
    filter("injection text", u"' or 1=1 --"_s, false, 0);
    // In code page 936 the second byte of a Chinese character can equal a Latin letter. A search
    // by bytes would then find "a" inside a character, so these filters compare against Python's
    // search by characters.
    filter("a is not inside a character", u"a"_s, false, 0);
    filter("T is not inside a character", u"T"_s, false, 0);
    filter("character with a Latin byte", u"華產"_s, false, 0);
    filter("emoji", u"🌸"_s, false, 0);
    filter("no match", u"没有这个店"_s, false, 0);
    filter("tmall only", QString(), true, 0);
    filter("min sales", QString(), false, 40);
    // Like the text without a match above, this covers the empty result, where the total must be
    // 0.
    filter("min sales above all", QString(), false, 1000000);
    filter("text and tmall", u"店铺"_s, true, 0);
    filter("all three", u"nick"_s, true, 30);

    QJsonArray sorts, filters;
    for (const auto &s : std::as_const(m_sorts))
        sorts.append(QJsonArray{s.first, s.second});
    for (const TListQuery &q : std::as_const(m_filters))
        filters.append(
            QJsonObject{{u"text"_s, q.text}, {u"tmall"_s, q.tmallOnly}, {u"min"_s, q.minSales}});
    QString error;
    // Python gets the file's name and opens the database itself, so the records must be stored
    // before this call.
    m_oracle = RunListOracle(QJsonObject{{u"db"_s, TestDb()->FileName()},
                                         {u"tid"_s, m_tid},
                                         {u"sorts"_s, sorts},
                                         {u"filters"_s, filters},
                                         {u"overview"_s, true}},
                             &error);
    // An empty answer means that the helper failed, and its error text is shown. A failure here
    // makes Qt Test skip the tests that depend on the answers.
    QVERIFY2(!m_oracle.isEmpty(), qPrintable(error));
}

void TstListQuery::cleanupTestCase()
{
    // The store goes before the connection it uses, and both before the folder that holds the
    // file.
    m_keys.reset();
    TestDb().reset();
    TestDb().reset();
    m_app.reset();
}

void TstListQuery::sortMatchesPython_data()
{
    QTest::addColumn<int>("index");
    // Qt Test calls this after initTestCase, so the list is already filled.
    for (int i = 0; i < m_sorts.size(); ++i)
        QTest::addRow("position %d %s", m_sorts[i].first, m_sorts[i].second ? "desc" : "asc") << i;
}

// Every page in turn, and the export data set, give the order Python's stable sorted()
// gives: numbers held as text as numbers, ties oldest first in both directions.
void TstListQuery::sortMatchesPython()
{
    QFETCH(int, index);
    TListQuery q;
    q.sortField = m_sorts[index].first;
    q.sortDesc = m_sorts[index].second;
    const QStringList expected = ToStrings(m_oracle[u"sorts"_s].toArray().at(index));
    // Checks Python's answer first, so that an empty or short answer is reported as such and not
    // as a wrong order.
    QCOMPARE(expected.size(), 130);

    QStringList paged;
    int sum = -1;
    // With 50 records to a page, the 130 records fill pages of 50, 50 and 30.
    for (int page = 1; page <= 3; ++page)
        paged += Titles(m_keys->LoadKeyList(m_tid, q, page, sum));
    QCOMPARE(sum, 130);
    QCOMPARE(paged, expected);

    // Only the first field is switched on and the rest stay 0, so each exported line holds just
    // the shop name.
    TFieldSelection titleOnly{};
    titleOnly[0] = 1;
    QStringList exported = ExportDataSet(*TestDb(), m_tid, u"店铺名称"_s, titleOnly, q);
    // The first line is not a record, so it is dropped before the comparison.
    exported.removeFirst();
    QCOMPARE(exported, expected);
}

void TstListQuery::filterMatchesPython_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < m_filters.size(); ++i)
        QTest::newRow(qPrintable(m_filterNames[i])) << i;
}

void TstListQuery::filterMatchesPython()
{
    QFETCH(int, index);
    const TListQuery q = m_filters[index];
    const QStringList expected = ToStrings(m_oracle[u"filters"_s].toArray().at(index));

    QStringList shown;
    int sum = -1;
    // Three pages are enough for a filter that lets all 130 records through. With fewer matches
    // the later pages are empty and add nothing.
    for (int page = 1; page <= 3; ++page)
        shown += Titles(m_keys->LoadKeyList(m_tid, q, page, sum));
    // The total counts the records that pass the filter and not the keyword's 130.
    QCOMPARE(sum, expected.size());
    QCOMPARE(shown, expected);

    // The export of the same filter: oldest first, as an export without a sort is.
    TFieldSelection titleOnly{};
    titleOnly[0] = 1;
    // Only the direction changes, so the export must give Python's newest-first list exactly
    // backwards.
    TListQuery oldestFirst = q;
    oldestFirst.sortDesc = false;
    QStringList exported = ExportDataSet(*TestDb(), m_tid, u"店铺名称"_s, titleOnly, oldestFirst);
    exported.removeFirst();
    QStringList reversed(expected.crbegin(), expected.crend());
    QCOMPARE(exported, reversed);
}

void TstListQuery::overviewMatchesPython()
{
    const QJsonObject want = m_oracle[u"overview"_s].toObject();
    const TKeyOverview o = LoadKeyOverview(*TestDb(), m_tid);
    QCOMPARE(o.total, want[u"total"_s].toInteger());
    QCOMPARE(o.tmall, want[u"tmall"_s].toInteger());
    QCOMPARE(o.other, o.total - o.tmall);
    QCOMPARE(o.reviewsRead, want[u"reviewsRead"_s].toInteger());
    // Kept as a list, so the order of the regions is compared along with their counts.
    QList<std::pair<QString, qint64>> regions;
    for (const QJsonValue &r : want[u"regions"_s].toArray())
        regions.append({r[0].toString(), r[1].toInteger()});
    QCOMPARE(o.regions, regions);
    for (int i = 0; i < 7; ++i)
        QCOMPARE(o.sales[size_t(i)], want[u"sales"_s][i].toInteger());
    const QJsonObject ranks = want[u"ranks"_s].toObject();
    // The loop starts from the store's ranks and would not notice a missing one, so the sizes are
    // compared first. JSON objects keep no order of their own, hence the separate check of the
    // order below.
    QCOMPARE(o.ranks.size(), ranks.size());
    QStringList order;
    for (const auto &r : o.ranks) {
        QCOMPARE(r.second, ranks[r.first].toInteger());
        order << r.first;
    }
    // Rank symbols rise from hearts to gold crowns; a shop without a rank comes last.
    QCOMPARE(order, (QStringList{u"心"_s, u"钻"_s, u"皇冠"_s, u"金冠"_s, u"天猫"_s, QString()}));
}

void TstListQuery::textSearchComparesWholeCharacters_data()
{
    QTest::addColumn<QString>("hay");
    QTest::addColumn<QString>("needle");
    QTest::addColumn<bool>("found");
    QTest::addRow("latin any case") << u"Tom's 小店"_s << u"TOM"_s << true;
    QTest::addRow("A inside 華") << u"華"_s << u"A"_s << false;
    QTest::addRow("a inside 產") << u"產"_s << u"a"_s << false;
    QTest::addRow("_ inside 開") << u"開店"_s << u"_"_s << false;
    // The letter after the Chinese character is a character of its own and must be found, unlike
    // the one inside it in the rows above.
    QTest::addRow("after a two-byte character") << u"華a"_s << u"A"_s << true;
    QTest::addRow("four-byte character") << u"鲜花🌸x"_s << u"🌸X"_s << true;
    QTest::addRow("needle longer than text") << u"ab"_s << u"abc"_s << false;
    QTest::addRow("empty needle") << u"ab"_s << QString() << true;
    // Folding covers Latin letters. The simplified and the traditional form of a character stay
    // different.
    QTest::addRow("chinese not folded") << u"店铺"_s << u"店舖"_s << false;
}

// The text filter on single values, through SQLite like the list's query.
void TstListQuery::textSearchComparesWholeCharacters()
{
    QFETCH(QString, hay);
    QFETCH(QString, needle);
    QFETCH(bool, found);
    const auto held = TestDb()->Hold();
    // The needle is the first argument and the text the second. qv_contains is not built into
    // SQLite, so the query has to run on the store's connection.
    const auto t = TestDb()->Query(u"select qv_contains(?, ?)"_s, {needle, hay});
    QCOMPARE(t->FieldAsInteger(0) == 1, found);
}

QTEST_GUILESS_MAIN(TstListQuery)
#include "tst_listquery.moc"
