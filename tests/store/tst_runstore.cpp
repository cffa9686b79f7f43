// Runs and observations on a real database file in a temporary program folder: how runs
// begin and end, what a shop's storing writes, the changes between two runs, old databases,
// and that clear and delete leave nothing behind.
#include "datamanager.h"
#include "keysunit.h"
#include "rawdb.h"
#include "runstore.h"
#include "storefixture.h"
#include "testdb.h"
#include "testsupport.h"

#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

TTbInfo Shop(qint32 tid, const QString &title, qint32 position, qint32 sold)
{
    TTbInfo r;
    r.TID = tid;
    r.title = title;
    r.position = position;
    r.totalsold = sold;
    r.procnt = sold / 10;
    r.goodratePercent = u"98.0%"_s;
    r.shopRank = u"1钻"_s;
    r.mas = u"4.8"_s;
    r.sas = u"4.7"_s;
    r.cas = u"4.9"_s;
    return r;
}

// The columns a table has, as a build from before runs reads them.
QByteArray Columns(const RawDb &db, const char *table)
{
    QByteArray out;
    const QByteArray sql = QByteArray("select name from pragma_table_info('") + table + "')";
    for (const QByteArray &c : db.column(sql.constData()))
        out += c + ',';
    return out;
}

const char kOldKeys[] = "ID,KeyName,datacount,SearchPage,bHzc,";
const char kOldInfos[] =
    "ID,TID,title,nick,provcity,totalsold,procnt,goodratePercent,shopUrl,mainAuction,"
    "userRateUrl,isTmall,shopRank,shopxb,shopjp,mas,mg,sas,sg,cas,cg,weekok,weeknormal,weekbad,"
    "monthok,monthnormal,monthbad,byearok,byearnormal,byearbad,yearok,yearnormal,yearbad,";

} // namespace

class TstRunStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void runsBeginContinueAndEnd();
    void storingObservesOncePerRun();
    void refreshTakesLatestValuesKeepsCounts();
    void changesBetweenTwoRuns();
    void oldDatabaseBecomesRunOne();
    void clearAndDeleteLeaveNoOrphans();
    void runsLeftByAnOlderBuildAreDropped();
    void listChangesAndSeries();
    void health_data();
    void health();
    void olderRunsAreJudgedOnce();
    void listKeepsTheCurrentShops_data();
    void listKeepsTheCurrentShops();
    void whereAKeywordStands();

private:
    void restart();
    qint32 AddKey(const QString &name, bool reviews = false);
    QString DbPath() const { return m_app->path() + u"Data/Data.dll"_s; }

    std::unique_ptr<TempAppDir> m_app;
    std::shared_ptr<TDataManager> m_dm;
    std::unique_ptr<TKeysUnit> m_keys;
};

void TstRunStore::init()
{
    m_app = std::make_unique<TempAppDir>();
    QVERIFY(m_app->isValid());
    restart();
}

void TstRunStore::cleanup()
{
    CloseStore(m_dm, m_keys);
    m_app.reset();
}

void TstRunStore::restart()
{
    ReopenStore(m_dm, m_keys);
}

qint32 TstRunStore::AddKey(const QString &name, bool reviews)
{
    if (m_keys->AddKey(name, reviews) != 1)
        return 0;
    return m_keys->GetKey(name)->ID;
}

void TstRunStore::runsBeginContinueAndEnd()
{
    const qint32 k = AddKey(u"行情"_s);
    // A refresh of a keyword never collected is its plain first run.
    TRunInfo r = TRunStore::BeginRun(*TestDb(), k, true);
    QCOMPARE(r.RunNo, 1);
    QVERIFY(!r.Refresh);
    QVERIFY(r.Started.isValid());
    TTbInfo s = Shop(k, u"甲"_s, 1, 10);
    TRunStore::StoreShop(*m_keys, s, r.ID, r.Refresh, false);
    TRunStore::PageStored(*TestDb(), k, r.ID, 2);

    // Stopped, then started again: the same run, from the page stored last, with no verdict
    // while it runs.
    TRunStore::EndRun(*TestDb(), r.ID, TRunEnd::Stopped);
    QVERIFY(TRunStore::Runs(*TestDb(), k)[0].Health == TRunHealth::Suspect);
    restart();
    TRunInfo again = TRunStore::BeginRun(*TestDb(), k, false);
    QCOMPARE(again.ID, r.ID);
    QCOMPARE(again.RunNo, 1);
    QVERIFY(!again.Opened);
    QVERIFY(again.End == TRunEnd::Stopped);
    QVERIFY(!again.Complete);
    QVERIFY(!TRunStore::Runs(*TestDb(), k)[0].Health);
    QCOMPARE(TRunStore::ResumePage(*TestDb(), k), 2);
    TRunStore::PageStored(*TestDb(), k, r.ID, 3);
    TRunStore::EndRun(*TestDb(), r.ID, TRunEnd::Results);

    // Started once more after it completed: a complete run is closed, so this is a new run,
    // a refresh from page 1 whether asked for or not.
    again = TRunStore::BeginRun(*TestDb(), k, false);
    QCOMPARE(again.RunNo, 2);
    QVERIFY(again.Opened);
    QVERIFY(again.Refresh);
    QCOMPARE(TRunStore::ResumePage(*TestDb(), k), 1);
    TRunStore::EndRun(*TestDb(), again.ID, TRunEnd::Stopped);

    const TRunInfo refresh = TRunStore::BeginRun(*TestDb(), k, true);
    QCOMPARE(refresh.RunNo, 3);
    QVERIFY(refresh.Refresh);
    TRunStore::EndRun(*TestDb(), refresh.ID, TRunEnd::Wall);

    const QList<TRunInfo> runs = TRunStore::Runs(*TestDb(), k);
    QCOMPARE(runs.size(), 3);
    QCOMPARE(runs[0].Pages, 2);
    QCOMPARE(runs[0].Shops, 1);
    QCOMPARE(runs[0].NewShops, 1);
    QVERIFY(runs[0].Complete);
    QVERIFY(runs[0].End == TRunEnd::Results);
    QVERIFY(runs[0].Ended.isValid());
    QVERIFY(runs[0].Health == TRunHealth::Ok);
    QVERIFY(!runs[2].Complete);
    QVERIFY(runs[2].End == TRunEnd::Wall);
    QVERIFY(runs[2].Health == TRunHealth::Suspect);
    QCOMPARE(runs[2].Reasons.value(0).Code, u"ended_early"_s);
    QVERIFY2(runs[2].Reasons.value(0).Text.contains(u"wall"_s),
             qPrintable(runs[2].Reasons.value(0).Text));
    QCOMPARE(TRunStore::CompleteRuns(*TestDb(), k), QList<qint32>{1});
    // Times carry their offset.
    QVERIFY(
        TRunStore::TimeText(runs[0].Started).contains(QRegularExpression(u"[+-]\\d\\d:\\d\\d$"_s)));
}

void TstRunStore::storingObservesOncePerRun()
{
    const qint32 k = AddKey(u"行情"_s);
    const TRunInfo r = TRunStore::BeginRun(*TestDb(), k, false);
    TTbInfo a = Shop(k, u"甲"_s, 1, 10);
    TRunStore::StoreShop(*m_keys, a, r.ID, false, false);
    QVERIFY(a.badd);
    QVERIFY(a.bfirst);
    // Listed again further on (the site repeats its last page): neither stored nor observed
    // again, and its first place stays.
    TTbInfo again = Shop(k, u"甲"_s, 21, 10);
    TRunStore::StoreShop(*m_keys, again, r.ID, false, false);
    QVERIFY(!again.badd);
    QVERIFY(!again.bfirst);

    RawDb db(DbPath());
    QCOMPARE(db.scalar("select count(*) from tbl_infos"), "1");
    QCOMPARE(db.scalar("select count(*) from tbl_observations"), "1");
    QCOMPARE(db.scalar("select position from tbl_observations"), "1");
    QCOMPARE(db.scalar("select Shops || ',' || NewShops from tbl_runs"), "1,1");
    QCOMPARE(db.scalar("select datacount from tbl_keys"), "1");
}

void TstRunStore::refreshTakesLatestValuesKeepsCounts()
{
    const qint32 k = AddKey(u"行情"_s, true);
    const TRunInfo one = TRunStore::BeginRun(*TestDb(), k, false);
    TTbInfo a = Shop(k, u"甲"_s, 1, 10);
    a.weekok = 7;
    a.nick = u"旧"_s;
    TRunStore::StoreShop(*m_keys, a, one.ID, false, true);
    TRunStore::EndRun(*TestDb(), one.ID, TRunEnd::Results);

    const TRunInfo two = TRunStore::BeginRun(*TestDb(), k, true);
    TTbInfo b = Shop(k, u"甲"_s, 3, 55);
    b.nick = u"新"_s;
    b.weekok = 0; // a known shop's counts are not read in a refresh
    // A page whose format changed: empty and 0 never blank what is stored.
    b.procnt = 0;
    b.goodratePercent.clear();
    b.mas.clear();
    TRunStore::StoreShop(*m_keys, b, two.ID, true, false);
    QVERIFY(!b.badd);
    QVERIFY(b.bfirst);

    int sum = 0;
    const TTbInfoList list = m_keys->LoadKeyList(k, TListQuery::NewestFirst(), 1, sum);
    QCOMPARE(sum, 1);
    QCOMPARE(list[0]->totalsold, 55);
    QCOMPARE(list[0]->nick, u"新"_s);
    QCOMPARE(list[0]->weekok, 7);
    QCOMPARE(list[0]->procnt, 1);
    QCOMPARE(list[0]->goodratePercent, u"98.0%"_s);
    QCOMPARE(list[0]->mas, u"4.8"_s);
    RawDb db(DbPath());
    // Run 1 read the counts of its new shop; run 2 read none.
    QCOMPARE(db.column("select coalesce(weekok, 'none') from tbl_observations order by RunID"),
             (QList<QByteArray>{"7", "none"}));
    // The observation keeps what the page said.
    QCOMPARE(db.column("select procnt || '/' || goodratePercent || '/' || mas from "
                       "tbl_observations order by RunID"),
             (QList<QByteArray>{"1/98.0%/4.8", "0//"}));
}

void TstRunStore::changesBetweenTwoRuns()
{
    const qint32 k = AddKey(u"行情"_s);
    const auto run = [&](bool refresh, const QList<TTbInfo> &shops) {
        const TRunInfo r = TRunStore::BeginRun(*TestDb(), k, refresh);
        for (TTbInfo s : shops)
            TRunStore::StoreShop(*m_keys, s, r.ID, refresh, false);
        TRunStore::EndRun(*TestDb(), r.ID, TRunEnd::Results);
    };
    TTbInfo rankUp = Shop(k, u"丁"_s, 4, 40);
    run(false, {Shop(k, u"甲"_s, 1, 10), Shop(k, u"乙"_s, 2, 20), Shop(k, u"丙"_s, 3, 30), rankUp,
                Shop(k, u"戊"_s, 5, 50)});
    rankUp.position = 5;
    rankUp.shopRank = u"2钻"_s;
    rankUp.goodratePercent = u"97.5%"_s;
    rankUp.cas = u"4.1"_s;
    TTbInfo items = Shop(k, u"戊"_s, 6, 50);
    items.procnt = 99;
    items.sas = u"4.6"_s;
    // 乙 left, 己 came in second, 甲 sold more, 丙 kept everything but its place.
    run(true, {Shop(k, u"甲"_s, 1, 25), Shop(k, u"己"_s, 2, 60), Shop(k, u"丙"_s, 3, 30), rankUp,
               items, Shop(k, u"庚"_s, 4, 70)});

    const TRunChanges c = TRunStore::Changes(*TestDb(), k, 1, 2);
    QCOMPARE(c.added.size(), size_t(2));
    QCOMPARE(c.added[0].title, u"己"_s);
    QCOMPARE(c.added[1].title, u"庚"_s);
    QCOMPARE(c.added[1].after->position, 4);
    QCOMPARE(c.added[1].after->totalsold, 70);
    QCOMPARE(c.gone.size(), size_t(1));
    QCOMPARE(c.gone[0].title, u"乙"_s);
    QCOMPARE(c.gone[0].before->position, 2);
    QCOMPARE(c.changed.size(), size_t(3));
    QCOMPARE(c.changed[0].title, u"甲"_s);
    QCOMPARE(c.changed[0].changed, unsigned(TShopChange::Totalsold | TShopChange::Procnt));
    QCOMPARE(c.changed[1].title, u"丁"_s);
    QCOMPARE(c.changed[1].changed, unsigned(TShopChange::Position | TShopChange::Goodrate |
                                            TShopChange::Rank | TShopChange::Cas));
    QCOMPARE(c.changed[1].before->cas, u"4.9"_s);
    QCOMPARE(c.changed[1].after->cas, u"4.1"_s);
    QCOMPARE(c.changed[1].before->shopRank, u"1钻"_s);
    QCOMPARE(c.changed[1].after->shopRank, u"2钻"_s);
    QCOMPARE(c.changed[2].title, u"戊"_s);
    QCOMPARE(c.changed[2].changed,
             unsigned(TShopChange::Position | TShopChange::Procnt | TShopChange::Sas));
    QCOMPARE(c.changed[2].before->sas, u"4.7"_s);
    QCOMPARE(c.changed[2].after->sas, u"4.6"_s);
    QCOMPARE(TRunStore::GoneCount(*TestDb(), k, 1, 2), 1);

    // The same run against itself: nothing.
    const TRunChanges none = TRunStore::Changes(*TestDb(), k, 2, 2);
    QVERIFY(none.added.empty() && none.gone.empty() && none.changed.empty());
}

void TstRunStore::oldDatabaseBecomesRunOne()
{
    // A database as a build from before runs leaves it: its two tables, records, no runs.
    m_keys.reset();
    TestDb().reset();
    m_dm.reset();
    QFile::remove(DbPath());
    {
        RawDb db(DbPath());
        QCOMPARE(db.exec("CREATE TABLE tbl_keys (ID INTEGER PRIMARY KEY, KeyName TEXT, datacount "
                         "INTEGER, SearchPage INTEGER, bHzc INTEGER)"),
                 SQLITE_DONE);
        QCOMPARE(
            db.exec("CREATE TABLE tbl_infos (ID INTEGER PRIMARY KEY, TID INTEGER, title TEXT, "
                    "nick TEXT, provcity TEXT, totalsold INTEGER, procnt INTEGER, goodratePercent "
                    "TEXT, shopUrl TEXT, mainAuction TEXT, userRateUrl TEXT, isTmall INTEGER, "
                    "shopRank TEXT, shopxb INTEGER, shopjp INTEGER, mas TEXT, mg TEXT, sas TEXT, "
                    "sg TEXT, cas TEXT, cg TEXT, weekok INTEGER, weeknormal INTEGER, weekbad "
                    "INTEGER, monthok INTEGER, monthnormal INTEGER, monthbad INTEGER, byearok "
                    "INTEGER, byearnormal INTEGER, byearbad INTEGER, yearok INTEGER, yearnormal "
                    "INTEGER, yearbad INTEGER)"),
            SQLITE_DONE);
        db.exec("insert into tbl_keys values (1, 'old', 3, 2, 1), (2, 'empty', 0, 1, 0)");
        // Stored out of title order: the place follows the order of storing.
        db.exec("insert into tbl_infos (ID, TID, title, totalsold, isTmall, weekok) values "
                "(5, 1, 'c', 30, 0, 4), (9, 1, 'a', 10, 1, 0), (12, 1, 'b', 20, 0, 2)");
    }
    restart();
    RawDb db(DbPath());
    QCOMPARE(Columns(db, "tbl_keys"), QByteArray(kOldKeys));
    QCOMPARE(Columns(db, "tbl_infos"), QByteArray(kOldInfos));

    const QList<TRunInfo> runs = TRunStore::Runs(*TestDb(), 1);
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs[0].RunNo, 1);
    QVERIFY(runs[0].Complete);
    QVERIFY(runs[0].Adopted);
    QVERIFY(!runs[0].Started.isValid());
    QCOMPARE(runs[0].Shops, 3);
    QCOMPARE(runs[0].Pages, 1);
    QVERIFY(TRunStore::Runs(*TestDb(), 2).isEmpty());
    QCOMPARE(db.column("select position || ':' || coalesce(weekok, '-') from tbl_observations "
                       "order by InfoID"),
             (QList<QByteArray>{"1:4", "2:-", "3:2"})); // a Tmall shop has no counts read

    // A second start adopts nothing more.
    restart();
    QCOMPARE(db.scalar("select count(*) from tbl_runs"), "1");

    // The first refresh compares with those records.
    const TRunInfo two = TRunStore::BeginRun(*TestDb(), 1, true);
    QCOMPARE(two.RunNo, 2);
    TTbInfo b = Shop(1, u"b"_s, 1, 25);
    b.procnt = 0;
    b.goodratePercent.clear();
    b.shopRank.clear();
    b.mas.clear();
    b.sas.clear();
    b.cas.clear();
    TRunStore::StoreShop(*m_keys, b, two.ID, true, false);
    TRunStore::EndRun(*TestDb(), two.ID, TRunEnd::Results);
    const TRunChanges c = TRunStore::Changes(*TestDb(), 1, 1, 2);
    QCOMPARE(c.gone.size(), size_t(2));
    QCOMPARE(c.changed.size(), size_t(1));
    QCOMPARE(c.changed[0].before->totalsold, 20);
    QCOMPARE(c.changed[0].after->totalsold, 25);
    QCOMPARE(c.changed[0].changed, unsigned(TShopChange::Position | TShopChange::Totalsold));
}

void TstRunStore::clearAndDeleteLeaveNoOrphans()
{
    const qint32 a = AddKey(u"甲"_s), b = AddKey(u"乙"_s);
    for (qint32 k : {a, b})
        for (bool refresh : {false, true}) {
            const TRunInfo r = TRunStore::BeginRun(*TestDb(), k, refresh);
            for (int i = 0; i < 3; ++i) {
                TTbInfo s = Shop(k, u"店%1"_s.arg(i), i + 1, i);
                TRunStore::StoreShop(*m_keys, s, r.ID, refresh, false);
            }
            TRunStore::EndRun(*TestDb(), r.ID, TRunEnd::Results);
        }
    RawDb db(DbPath());
    const char *orphans =
        "select (select count(*) from tbl_observations o where not exists (select 1 from "
        "tbl_runs r where r.ID = o.RunID) or not exists (select 1 from tbl_infos i where i.ID = "
        "o.InfoID)) + (select count(*) from tbl_runs r where not exists (select 1 from tbl_keys "
        "k where k.ID = r.TID))";
    QCOMPARE(db.scalar("select count(*) from tbl_observations"), "12");

    const qint64 lastRun = TRunStore::Runs(*TestDb(), a).last().ID;
    m_keys->ClearKeyList(a);
    QCOMPARE(db.scalar(orphans), "0");
    QCOMPARE(db.scalar("select count(*) from tbl_runs where TID = 1"), "0");
    QCOMPARE(db.scalar("select count(*) from tbl_observations"), "6");
    // Collected again after a clear: run 1 again.
    QCOMPARE(TRunStore::BeginRun(*TestDb(), a, true).RunNo, 1);
    // A collector that ran on through the clear: the rest of its run leaves no observation.
    TTbInfo late = Shop(a, u"迟到"_s, 7, 7);
    TRunStore::StoreShop(*m_keys, late, lastRun, true, false);
    QVERIFY(late.badd);
    QVERIFY(!late.bfirst);
    QCOMPARE(db.scalar(orphans), "0");

    m_keys->ClearKeyList(b);
    m_keys->DelKeys(u"乙"_s);
    QCOMPARE(db.scalar(orphans), "0");
    QCOMPARE(db.scalar("select count(*) from tbl_observations"), "0");
}

void TstRunStore::runsLeftByAnOlderBuildAreDropped()
{
    const qint32 a = AddKey(u"甲"_s), b = AddKey(u"乙"_s), c = AddKey(u"丙"_s);
    for (qint32 k : {a, b, c}) {
        const TRunInfo r = TRunStore::BeginRun(*TestDb(), k, false);
        if (k != c) { // 丙 is a keyword without results: its run saw nothing
            TTbInfo s = Shop(k, u"店"_s, 1, 1);
            TRunStore::StoreShop(*m_keys, s, r.ID, false, false);
        }
        TRunStore::EndRun(*TestDb(), r.ID, TRunEnd::Results);
    }
    {
        // What a build without runs does on clear (甲) and on delete (乙).
        RawDb db(DbPath());
        db.exec("delete from tbl_infos where TID in (1, 2)");
        db.exec("delete from tbl_keys where ID = 2");
    }
    restart();
    RawDb db(DbPath());
    QCOMPARE(db.column("select TID from tbl_runs order by TID"), QList<QByteArray>{"3"});
    QCOMPARE(db.scalar("select count(*) from tbl_observations"), "0");
}

void TstRunStore::listChangesAndSeries()
{
    const qint32 k = AddKey(u"行情"_s);
    const auto run = [&](bool refresh, const QList<TTbInfo> &shops, TRunEnd end) {
        const TRunInfo r = TRunStore::BeginRun(*TestDb(), k, refresh);
        for (TTbInfo s : shops)
            TRunStore::StoreShop(*m_keys, s, r.ID, refresh, false);
        TRunStore::EndRun(*TestDb(), r.ID, end);
    };
    run(false, {Shop(k, u"甲"_s, 1, 10), Shop(k, u"乙"_s, 2, 20), Shop(k, u"丙"_s, 3, 30)},
        TRunEnd::Results);
    QVERIFY(TRunStore::ListChanges(*TestDb(), k, {u"甲"_s}).isEmpty()); // nothing to compare with
    run(true, {Shop(k, u"丙"_s, 1, 35), Shop(k, u"丁"_s, 2, 5), Shop(k, u"甲"_s, 3, 10)},
        TRunEnd::Results);
    // A refresh stopped on its first page is suspect: the columns stay on the two healthy
    // runs.
    run(true, {Shop(k, u"丁"_s, 1, 9)}, TRunEnd::Stopped);
    const QStringList titles{u"甲"_s, u"乙"_s, u"丙"_s, u"丁"_s};
    auto cols = TRunStore::ListChanges(*TestDb(), k, titles);
    QCOMPARE(cols.size(), 4);
    QVERIFY(cols.value(u"丁"_s).isNew);
    QCOMPARE(cols.value(u"丙"_s).soldDelta, 5);
    QCOMPARE(cols.value(u"丙"_s).placeDelta, 2);
    QCOMPARE(cols.value(u"甲"_s).placeDelta, -2);
    QCOMPARE(cols.value(u"乙"_s).goneSince, 2);

    // Going on again, it is under way: the columns follow it as far as it went. 甲 and 丙
    // wait for it to reach them; 乙 is gone since run 2.
    TRunStore::BeginRun(*TestDb(), k, false);
    cols = TRunStore::ListChanges(*TestDb(), k, titles);
    QCOMPARE(cols.size(), 2);
    QCOMPARE(cols.value(u"丁"_s).soldDelta, 4);
    QCOMPARE(cols.value(u"丁"_s).placeDelta, 1);
    QVERIFY(!cols.value(u"丁"_s).isNew);
    QVERIFY(!cols.value(u"丁"_s).Gone());
    QCOMPARE(cols.value(u"乙"_s).goneSince, 2);
    QCOMPARE(cols.value(u"乙"_s).lastSeen, 1);
    // The list keeps the shops of run 2 and of the stopped run after it; by the sales
    // change only 丁 has one yet.
    TListQuery q = TListQuery::NewestFirst();
    q.currentOnly = true;
    for (const auto &[sort, order] : {std::pair{TListQuery::NoChange, u"丁丙甲"_s},
                                      std::pair{TListQuery::SalesChange, u"丁甲丙"_s}}) {
        q.changeSort = sort;
        int count = 0;
        QString got;
        for (const auto &r : m_keys->LoadKeyList(k, q, 1, count))
            got += r->title;
        QCOMPARE(got, order);
        QCOMPARE(count, 3);
    }

    const QList<TRunPoint> s = TRunStore::Series(*TestDb(), k);
    QCOMPARE(s.size(), 3);
    QCOMPARE(s[0].Shops, 3);
    QVERIFY(!s[0].Gone);
    QCOMPARE(s[1].NewShops, 1);
    QVERIFY(s[1].Gone == 1);
    QVERIFY(!s[2].Gone);

    const QList<THistoryPoint> h = TRunStore::History(*TestDb(), k, u"丁"_s);
    QCOMPARE(h.size(), 2);
    QCOMPARE(h[0].RunNo, 2);
    QCOMPARE(h[1].position, 1);
    QCOMPARE(h[1].totalsold, 9);
}

void TstRunStore::health_data()
{
    // Run 1: ten shops, every field filled, complete. Run 2 as the row says.
    QTest::addColumn<int>("shops");
    QTest::addColumn<int>("emptySold"); // shops of run 2 with sales 0
    QTest::addColumn<int>("unread");    // shops of run 2 whose review counts went unread
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QString>("code"); // empty: ok
    QTest::addColumn<QString>("field");
    QTest::addRow("unchanged") << 10 << 0 << 0 << true << QString() << QString();
    QTest::addRow("60 %% of the shops") << 6 << 0 << 0 << true << QString() << QString();
    QTest::addRow("under 60 %%") << 5 << 0 << 0 << true << u"few_shops"_s << QString();
    QTest::addRow("sales 20 %% filled") << 10 << 8 << 0 << true << QString() << QString();
    QTest::addRow("sales under 20 %% filled")
        << 10 << 9 << 0 << true << u"field_empty"_s << u"totalsold"_s;
    QTest::addRow("10 %% unread") << 10 << 0 << 1 << true << QString() << QString();
    QTest::addRow("over 10 %% unread") << 10 << 0 << 2 << true << u"reviews_unread"_s << QString();
    QTest::addRow("stopped") << 10 << 0 << 0 << false << u"ended_early"_s << QString();
}

void TstRunStore::health()
{
    QFETCH(int, shops);
    QFETCH(int, emptySold);
    QFETCH(int, unread);
    QFETCH(bool, complete);
    QFETCH(QString, code);
    QFETCH(QString, field);
    const qint32 k = AddKey(u"行情"_s, true);
    // Each run's shops are new to the keyword (review counts are read for new shops only).
    const auto run = [&](int n, int noSales, int unreadCounts, TRunEnd end) {
        const TRunInfo r = TRunStore::BeginRun(*TestDb(), k, true);
        for (int i = 0; i < n; ++i) {
            TTbInfo s = Shop(k, u"店%1-%2"_s.arg(r.RunNo).arg(i), i + 1, i < noSales ? 0 : 100);
            s.procnt = 5;
            s.rateUnread = i < unreadCounts;
            TRunStore::StoreShop(*m_keys, s, r.ID, r.Refresh, true);
        }
        TRunStore::EndRun(*TestDb(), r.ID, end);
        return r.RunNo;
    };
    run(10, 0, 0, TRunEnd::Results);
    run(shops, emptySold, unread, complete ? TRunEnd::Results : TRunEnd::Stopped);

    const TRunInfo two = TRunStore::Runs(*TestDb(), k).value(1);
    QCOMPARE(two.RatesAsked, shops);
    QCOMPARE(two.RatesUnread, unread);
    const TRunStore::TComparison c = TRunStore::DefaultComparison(*TestDb(), k);
    if (code.isEmpty()) {
        QVERIFY(two.Health == TRunHealth::Ok);
        QVERIFY(two.Reasons.isEmpty());
        QCOMPARE(c.from, 1);
        QCOMPARE(c.to, 2);
        QVERIFY(c.skipped.isEmpty());
        return;
    }
    QVERIFY(two.Health == TRunHealth::Suspect);
    QCOMPARE(two.Reasons.size(), 1);
    QCOMPARE(two.Reasons[0].Code, code);
    QCOMPARE(two.Reasons[0].Field, field);
    QCOMPARE(TRunStore::Judge(*TestDb(), k, 2).second, two.Reasons);
    // Left out: one healthy run is nothing to compare, and the suspect one is named.
    QCOMPARE(c.from, 0);
    QCOMPARE(c.to, 0);
    QCOMPARE(c.skipped.size(), 1);
    QCOMPARE(c.skipped[0].RunNo, 2);
    QCOMPARE(c.skipped[0].Reasons, QStringList{two.Reasons[0].Text});

    // A healthy run after it: the two around it are compared, the older suspect one is not
    // named; the gone counts of the overview skip it too.
    run(10, 0, 0, TRunEnd::Results);
    const TRunStore::TComparison after = TRunStore::DefaultComparison(*TestDb(), k);
    QCOMPARE(after.from, 1);
    QCOMPARE(after.to, 3);
    QVERIFY(after.skipped.isEmpty());
    const QList<TRunPoint> series = TRunStore::Series(*TestDb(), k);
    QVERIFY(!series[1].Gone);
    QCOMPARE(series[2].Gone, std::optional<qint32>(10));

    // A person's word: a complete run counts as healthy; an incomplete one cannot be marked.
    QCOMPARE(TRunStore::MarkHealthy(*TestDb(), k, 2), complete);
    if (complete) {
        const TRunInfo marked = TRunStore::Runs(*TestDb(), k).value(1);
        QVERIFY(marked.Health == TRunHealth::Ok);
        QVERIFY(marked.MarkedOk);
        QCOMPARE(TRunStore::DefaultComparison(*TestDb(), k).from, 2);
    }
}

void TstRunStore::olderRunsAreJudgedOnce()
{
    const qint32 k = AddKey(u"行情"_s);
    for (int n : {10, 4}) {
        const TRunInfo r = TRunStore::BeginRun(*TestDb(), k, n == 4);
        for (int i = 0; i < n; ++i) {
            TTbInfo s = Shop(k, u"店%1"_s.arg(i), i + 1, 100);
            TRunStore::StoreShop(*m_keys, s, r.ID, r.Refresh, false);
        }
        TRunStore::EndRun(*TestDb(), r.ID, TRunEnd::Results);
    }
    // The runs table as a build without verdicts made it.
    CloseStore(m_dm, m_keys);
    {
        RawDb db(DbPath());
        for (const char *c : {"Health", "Reasons", "MarkedOk", "RatesAsked", "RatesUnread"})
            QCOMPARE(
                db.exec(
                    QByteArray(QByteArray("alter table tbl_runs drop column ") + c).constData()),
                SQLITE_DONE);
    }
    restart();
    const QList<TRunInfo> runs = TRunStore::Runs(*TestDb(), k);
    QVERIFY(runs[0].Health == TRunHealth::Ok);
    QVERIFY(runs[1].Health == TRunHealth::Suspect);
    QCOMPARE(runs[1].Reasons.value(0).Code, u"few_shops"_s);
    // Once: a verdict stored is not made again (a person's mark stays).
    QVERIFY(TRunStore::MarkHealthy(*TestDb(), k, 2));
    restart();
    QVERIFY(TRunStore::Runs(*TestDb(), k)[1].Health == TRunHealth::Ok);
    // An older build still reads and writes the runs by their first columns.
    RawDb db(DbPath());
    QCOMPARE(db.exec("insert into tbl_runs (TID, RunNo, Started, Refresh) values (1, 3, 'x', 1)"),
             SQLITE_DONE);
    QCOMPARE(db.scalar("select count(*) from tbl_runs where Health is null"), "1");
}

// Run 1 saw 甲 乙 丙 丁; run 2 (a refresh) lost 乙, found 戊, and 丙 sold 15 more and
// climbed two places, 甲 sold 2 more and fell one, 丁 stayed as it was.
void TstRunStore::listKeepsTheCurrentShops_data()
{
    QTest::addColumn<bool>("currentOnly");
    QTest::addColumn<int>("changeSort");
    QTest::addColumn<bool>("desc");
    QTest::addColumn<QString>("order");
    const int sales = TListQuery::SalesChange, place = TListQuery::PlaceChange;
    QTest::addRow("newest first, 只看本次") << true << 0 << true << u"戊丁丙甲"_s;
    QTest::addRow("newest first, 含已消失") << false << 0 << true << u"戊丁丙乙甲"_s;
    QTest::addRow("sales change, descending") << true << sales << true << u"丙甲丁戊"_s;
    QTest::addRow("sales change, ascending") << true << sales << false << u"丁甲丙戊"_s;
    QTest::addRow("place change, descending") << true << place << true << u"丙丁甲戊"_s;
    // Shops without a difference come last either way, oldest first.
    QTest::addRow("sales change, 含已消失") << false << sales << true << u"丙甲丁乙戊"_s;
}

void TstRunStore::listKeepsTheCurrentShops()
{
    QFETCH(bool, currentOnly);
    QFETCH(int, changeSort);
    QFETCH(bool, desc);
    QFETCH(QString, order);
    const qint32 k = AddKey(u"行情"_s);
    const auto run = [&](bool refresh, const QList<TTbInfo> &shops) {
        const TRunInfo r = TRunStore::BeginRun(*TestDb(), k, refresh);
        for (TTbInfo s : shops)
            TRunStore::StoreShop(*m_keys, s, r.ID, refresh, false);
        TRunStore::EndRun(*TestDb(), r.ID, TRunEnd::Results);
    };
    run(false, {Shop(k, u"甲"_s, 1, 10), Shop(k, u"乙"_s, 2, 20), Shop(k, u"丙"_s, 3, 30),
                Shop(k, u"丁"_s, 4, 40)});
    // One complete run: nothing is gone yet.
    QCOMPARE(TRunStore::CurrentShops(*TestDb(), k), qint64(4));
    run(true, {Shop(k, u"丙"_s, 1, 45), Shop(k, u"甲"_s, 2, 12), Shop(k, u"戊"_s, 3, 5),
               Shop(k, u"丁"_s, 4, 40)});

    TListQuery q = TListQuery::NewestFirst();
    q.currentOnly = currentOnly;
    q.changeSort = TListQuery::TChangeSort(changeSort);
    q.sortDesc = desc;
    int count = 0;
    QString got;
    for (const auto &r : m_keys->LoadKeyList(k, q, 1, count))
        got += r->title;
    QCOMPARE(got, order);
    QCOMPARE(count, int(order.size()));
    QCOMPARE(TRunStore::CurrentShops(*TestDb(), k), qint64(4));
    QCOMPARE(TRunStore::MissedRuns(*TestDb(), k, u"乙"_s), QList<qint32>{2});
    QCOMPARE(TRunStore::MissedRuns(*TestDb(), k, u"戊"_s), QList<qint32>{});
}

void TstRunStore::whereAKeywordStands()
{
    const qint32 k = AddKey(u"行情"_s);
    QCOMPARE(TRunStore::Standing(*TestDb(), k).state, TKeyStanding::NotStarted);
    QCOMPARE(TRunStore::CurrentShops(*TestDb(), k), qint64(-1));
    QVERIFY(TRunStore::ListRuns(*TestDb(), k).current.isEmpty());

    const TRunInfo first = TRunStore::BeginRun(*TestDb(), k, false);
    TTbInfo a = Shop(k, u"甲"_s, 1, 10);
    TRunStore::StoreShop(*m_keys, a, first.ID, false, false);
    m_keys->SearchPage(k, 2);
    // Under way, and after a stop or a kill: it goes on from the page the store holds.
    QCOMPARE(TRunStore::Standing(*TestDb(), k).state, TKeyStanding::Unfinished);
    QCOMPARE(TRunStore::Standing(*TestDb(), k).page, 2);
    TRunStore::EndRun(*TestDb(), first.ID, TRunEnd::Stopped);
    QCOMPARE(TRunStore::Standing(*TestDb(), k).state, TKeyStanding::Unfinished);
    TRunStore::EndRun(*TestDb(), first.ID, TRunEnd::Results);
    const TKeyStanding done = TRunStore::Standing(*TestDb(), k);
    QCOMPARE(done.state, TKeyStanding::Done);
    QCOMPARE(done.when, TRunStore::Runs(*TestDb(), k).last().Ended);
    QVERIFY(done.when.isValid());
    restart(); // read back from the file
    QCOMPARE(TRunStore::Standing(*TestDb(), k).state, TKeyStanding::Done);
}

QTEST_GUILESS_MAIN(TstRunStore)
#include "tst_runstore.moc"
