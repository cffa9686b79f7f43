// Followed shops and alerts on a real database file: one shop across keywords, where a
// followed shop stands in each keyword, and the alerts a run raises against the keyword's
// previous healthy complete run. Runs are made the way a collection makes them.
#include "alertstore.h"
#include "datamanager.h"
#include "followstore.h"
#include "keysunit.h"
#include "rawdb.h"
#include "runstore.h"
#include "storefixture.h"
#include "testsupport.h"

#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

struct TShop
{
    QString title;
    QString url;
    qint32 sold = 100;
    QString rate = u"99.0%"_s;
    QString rank = u"3钻"_s;
};

// 30 shops "店1".."店30" at places 1..30; "关注店" (followed in the tests) is the third.
QList<TShop> Market()
{
    QList<TShop> m;
    for (int i = 1; i <= 30; ++i)
        m << TShop{u"店%1"_s.arg(i), u"https://shop%1.example.com/"_s.arg(i), 100 + i};
    m[2] = TShop{u"关注店"_s, u"https://Watched.Example.com/index.htm?spm=1#top"_s, 100};
    return m;
}

qsizetype IndexOf(const QList<TShop> &m, const QString &title)
{
    for (qsizetype i = 0; i < m.size(); ++i)
        if (m.at(i).title == title)
            return i;
    return -1;
}

// An alert as the tables below name it: "rule:shop:before>after".
QString Name(const TAlert &a)
{
    const auto v = [](const QVariant &x) { return x.isValid() ? x.toString() : u"-"_s; };
    return u"%1:%2:%3>%4"_s.arg(a.rule, a.shop, v(a.before), v(a.after));
}

} // namespace

class TstFollowStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void shopKey_data();
    void shopKey();
    void followAndUnfollow();
    void placementsAcrossKeywords();
    void alerts_data();
    void alerts();
    void suspectRunsRaiseNone();
    void goneAndBack();
    void identitiesFollowWritesOfAnyBuild_data();
    void identitiesFollowWritesOfAnyBuild();

private:
    qint32 AddKey(const QString &name)
    {
        m_keys->AddKey(name, false);
        return m_keys->GetKey(name)->ID;
    }
    // A whole run of the keyword that saw shops in this order; returns the alerts its end
    // raised.
    QList<TAlert> Run(qint32 tid, const QList<TShop> &shops, TRunEnd end = TRunEnd::Results);

    std::unique_ptr<TempAppDir> m_app;
    std::shared_ptr<TDataManager> m_dm;
    std::unique_ptr<TKeysUnit> m_keys;
};

void TstFollowStore::init()
{
    m_app = std::make_unique<TempAppDir>();
    QVERIFY(m_app->isValid());
    ReopenStore(m_dm, m_keys);
}

void TstFollowStore::cleanup()
{
    CloseStore(m_dm, m_keys);
    m_app.reset();
}

QList<TAlert> TstFollowStore::Run(qint32 tid, const QList<TShop> &shops, TRunEnd end)
{
    const TRunInfo r = TRunStore::BeginRun(*m_dm, tid, true);
    // One commit for the run's shops: the test waits for the disk once, not per shop.
    m_dm->Transaction([&] {
        for (qsizetype i = 0; i < shops.size(); ++i) {
            TTbInfo tb;
            tb.TID = tid;
            tb.title = shops.at(i).title;
            tb.shopUrl = shops.at(i).url;
            tb.nick = shops.at(i).title + u"的掌柜"_s;
            tb.provcity = u"浙江 杭州"_s;
            tb.position = qint32(i + 1);
            tb.totalsold = shops.at(i).sold;
            tb.procnt = 10;
            tb.goodratePercent = shops.at(i).rate;
            tb.shopRank = shops.at(i).rank;
            tb.mainAuction = u"连衣裙"_s;
            tb.mas = tb.sas = tb.cas = u"4.8"_s;
            TRunStore::StoreShop(*m_keys, tb, r.ID, r.Refresh, false);
        }
    });
    TRunStore::EndRun(*m_dm, r.ID, end);
    return TAlertStore::RunEnded(*m_dm, r.ID, QDateTime::currentDateTime());
}

void TstFollowStore::shopKey_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("key");
    QTest::addRow("scheme, query and fragment dropped, host lower case")
        << u"HTTPS://Shop1.Example.COM/Path/A?x=1#f"_s << u"n"_s << u"shop1.example.com/Path/A"_s;
    QTest::addRow("protocol-relative")
        << u"//shop1.example.com/"_s << QString() << u"shop1.example.com"_s;
    QTest::addRow("no scheme") << u"shop1.example.com"_s << QString() << u"shop1.example.com"_s;
    QTest::addRow("a :// inside the path is no scheme")
        << u"shop1.example.com/go?u=http://x"_s << QString() << u"shop1.example.com/go"_s;
    QTest::addRow("no address: the nick") << QString() << u" 掌柜 "_s << u"nick:掌柜"_s;
    QTest::addRow("only a query: the nick") << u"?spm=1"_s << u"掌柜"_s << u"nick:掌柜"_s;
    QTest::addRow("neither") << QString() << QString() << QString();
}

void TstFollowStore::shopKey()
{
    QFETCH(QString, url);
    QFETCH(QString, nick);
    QFETCH(QString, key);
    QCOMPARE(TFollowStore::ShopKey(url, nick), key);
}

void TstFollowStore::followAndUnfollow()
{
    const qint32 a = AddKey(u"连衣裙"_s);
    const qint32 b = AddKey(u"半身裙"_s);
    QList<TShop> m = Market();
    Run(a, m);
    // The same name in the other keyword at another address: two shops of one name.
    m[2].url = u"https://other.example.com/"_s;
    Run(b, m);

    using R = TFollowStore::TFollowResult;
    QCOMPARE(TFollowStore::Follow(*m_dm, a, u"没有的店"_s).status, R::NotFound);
    const R byName = TFollowStore::Follow(*m_dm, a, u"关注店"_s);
    QCOMPARE(byName.status, R::Done);
    QCOMPARE(byName.shop.key, u"watched.example.com/index.htm"_s);
    QCOMPARE(TFollowStore::Follow(*m_dm, a, u"关注店"_s).status, R::Already);
    // By address, written another way.
    const R byAddress = TFollowStore::Follow(*m_dm, b, u"http://OTHER.example.com/?a=b"_s);
    QCOMPARE(byAddress.status, R::Done);
    QCOMPARE(byAddress.shop.title, u"关注店"_s);
    QVERIFY(TFollowStore::IsFollowed(*m_dm, b, u"关注店"_s));
    QVERIFY(!TFollowStore::IsFollowed(*m_dm, b, u"店1"_s));

    const R twice = TFollowStore::Unfollow(*m_dm, u"关注店"_s);
    QCOMPARE(twice.status, R::Ambiguous);
    QCOMPARE(twice.candidates.size(), 2);
    QCOMPARE(TFollowStore::Followed(*m_dm).size(), 2);
    QCOMPARE(TFollowStore::Unfollow(*m_dm, u"https://other.example.com"_s).status, R::Done);
    QCOMPARE(TFollowStore::Unfollow(*m_dm, u"关注店"_s).status, R::Done);
    QCOMPARE(TFollowStore::Unfollow(*m_dm, u"关注店"_s).status, R::NotFound);
    QVERIFY(TFollowStore::Followed(*m_dm).isEmpty());
}

void TstFollowStore::placementsAcrossKeywords()
{
    const qint32 a = AddKey(u"连衣裙"_s);
    const qint32 b = AddKey(u"半身裙"_s);
    QList<TShop> m = Market();
    Run(a, m);
    Run(b, m);
    QVERIFY(TFollowStore::Follow(*m_dm, a, u"关注店"_s).status ==
            TFollowStore::TFollowResult::Done);

    // Keyword a: the shop moves from 3 to 7 and sells 30 more. Keyword b: under a new name
    // at the same address, written with other letter case and query; then a run without it.
    QList<TShop> ma = m;
    TShop w = ma.takeAt(2);
    w.sold += 30;
    ma.insert(6, w);
    Run(a, ma);
    QList<TShop> mb = m;
    mb[2].title = u"关注店改名"_s;
    mb[2].url = u"http://watched.EXAMPLE.com/index.htm?spm=9"_s;
    mb[2].rank = u"1皇冠"_s;
    Run(b, mb);
    QList<TShop> gone = m;
    gone.removeAt(2);
    Run(b, gone);

    const QList<TFollowedShop> f = TFollowStore::Followed(*m_dm);
    QCOMPARE(f.size(), 1);
    QCOMPARE(f[0].keywords.size(), 2);
    const TShopPlacement &pb = f[0].keywords[0]; // 半身裙 sorts first
    const TShopPlacement &pa = f[0].keywords[1];
    QCOMPARE(pa.keyword, u"连衣裙"_s);
    QVERIFY(pa.seenInLatest);
    QCOMPARE(pa.runNo, 2);
    QCOMPARE(pa.position, 7);
    QCOMPARE(pa.positionChange, std::optional<qint32>(4));
    QCOMPARE(pa.totalsoldChange, std::optional<qint32>(30));
    // Not seen by b's latest run: run 2, where the renamed record was seen.
    QCOMPARE(pb.keyword, u"半身裙"_s);
    QVERIFY(!pb.seenInLatest);
    QCOMPARE(pb.runNo, 2);
    QCOMPARE(pb.position, 3);
    QCOMPARE(pb.title, u"关注店改名"_s);
    QCOMPARE(pb.shopRank, u"1皇冠"_s);
    QVERIFY(!pb.positionChange);

    const QList<TShopHistoryLine> h = TFollowStore::History(*m_dm, f[0].key);
    QCOMPARE(h.size(), 2);
    QCOMPARE(h[0].points.size(), 2); // b: runs 1 and 2 saw it, run 3 did not
    QCOMPARE(h[1].points.size(), 2);
    QCOMPARE(h[1].points[1].position, 7);
}

void TstFollowStore::alerts_data()
{
    // The followed shop's next run, against the market's first: its place, sales, good rate
    // and rank; a shop of the keyword moved into the top 20; the place threshold.
    QTest::addColumn<int>("place");
    QTest::addColumn<int>("sold");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("rank");
    QTest::addColumn<int>("climber"); // 0, or the place 店25 moves to
    QTest::addColumn<int>("placeThreshold");
    QTest::addColumn<QStringList>("expected");
    const QString r = u"99.0%"_s, k = u"3钻"_s;
    QTest::addRow("nothing moved") << 3 << 100 << r << k << 0 << 5 << QStringList();
    QTest::addRow("down 5 places")
        << 8 << 100 << r << k << 0 << 5 << QStringList{u"place:关注店:3>8"_s};
    QTest::addRow("down 4 places") << 7 << 100 << r << k << 0 << 5 << QStringList();
    QTest::addRow("down 4 places, threshold 4")
        << 7 << 100 << r << k << 0 << 4 << QStringList{u"place:关注店:3>7"_s};
    QTest::addRow("up 2 places, threshold 2")
        << 1 << 100 << r << k << 0 << 2 << QStringList{u"place:关注店:3>1"_s};
    QTest::addRow("sales +20 %%") << 3 << 120 << r << k << 0 << 5
                                 << QStringList{u"sales:关注店:100>120"_s};
    QTest::addRow("sales -20 %%") << 3 << 80 << r << k << 0 << 5
                                 << QStringList{u"sales:关注店:100>80"_s};
    QTest::addRow("sales +19 %%") << 3 << 119 << r << k << 0 << 5 << QStringList();
    QTest::addRow("good rate -0.5")
        << 3 << 100 << u"98.5%"_s << k << 0 << 5 << QStringList{u"goodrate:关注店:99.0%>98.5%"_s};
    QTest::addRow("good rate -0.4") << 3 << 100 << u"98.6%"_s << k << 0 << 5 << QStringList();
    QTest::addRow("good rate up") << 3 << 100 << u"99.9%"_s << k << 0 << 5 << QStringList();
    QTest::addRow("rank changed") << 3 << 100 << r << u"1皇冠"_s << 0 << 5
                                  << QStringList{u"rank:关注店:3钻>1皇冠"_s};
    QTest::addRow("into the top 20")
        << 3 << 100 << r << k << 18 << 5 << QStringList{u"top_entry:店25:25>18"_s};
    QTest::addRow("to the 21st place: no entry") << 3 << 100 << r << k << 21 << 5 << QStringList();
    QTest::addRow("several at once")
        << 9 << 150 << u"97.0%"_s << u"1皇冠"_s << 2 << 5
        << QStringList{u"top_entry:店25:25>2"_s, u"place:关注店:3>9"_s, u"sales:关注店:100>150"_s,
                       u"goodrate:关注店:99.0%>97.0%"_s, u"rank:关注店:3钻>1皇冠"_s};
}

void TstFollowStore::alerts()
{
    QFETCH(int, place);
    QFETCH(int, sold);
    QFETCH(QString, rate);
    QFETCH(QString, rank);
    QFETCH(int, climber);
    QFETCH(int, placeThreshold);
    QFETCH(QStringList, expected);

    const qint32 tid = AddKey(u"连衣裙"_s);
    QList<TShop> m = Market();
    QVERIFY(Run(tid, m).isEmpty()); // a first run has nothing to compare with
    QVERIFY(TFollowStore::Follow(*m_dm, tid, u"关注店"_s).status ==
            TFollowStore::TFollowResult::Done);
    TAlertThresholds th;
    th.place = placeThreshold;
    TAlertStore::SetThresholds(*m_dm, th);
    QCOMPARE(TAlertStore::Thresholds(*m_dm), th);

    if (climber != 0)
        m.move(IndexOf(m, u"店25"_s), climber - 1);
    TShop w = m.takeAt(IndexOf(m, u"关注店"_s));
    w.sold = sold;
    w.rate = rate;
    w.rank = rank;
    m.insert(place - 1, w);
    const QList<TAlert> raised = Run(tid, m);
    QStringList names;
    for (const TAlert &a : raised)
        names << Name(a);
    QCOMPARE(names, expected);

    // Stored as raised, unread, and listing them leaves them so.
    const QList<TAlert> stored = TAlertStore::Alerts(*m_dm, {}, true);
    QCOMPARE(stored.size(), expected.size());
    for (const TAlert &a : stored) {
        QVERIFY(names.contains(Name(a)));
        QCOMPARE(a.keyword, u"连衣裙"_s);
        QCOMPARE(a.runNo, 2);
        QVERIFY(!a.read);
        if (a.rule != u"top_entry"_s)
            QCOMPARE(a.address, u"https://Watched.Example.com/index.htm?spm=1#top"_s);
        QCOMPARE(a.before.typeId() == QMetaType::LongLong,
                 a.rule != u"goodrate"_s && a.rule != u"rank"_s);
    }
    QCOMPARE(TAlertStore::UnreadCount(*m_dm), expected.size());
    TAlertStore::MarkRead(*m_dm);
    QCOMPARE(TAlertStore::UnreadCount(*m_dm), 0);
    QCOMPARE(TAlertStore::Alerts(*m_dm).size(), expected.size());
}

void TstFollowStore::suspectRunsRaiseNone()
{
    const qint32 tid = AddKey(u"连衣裙"_s);
    const QList<TShop> m = Market();
    Run(tid, m);
    QVERIFY(TFollowStore::Follow(*m_dm, tid, u"关注店"_s).status ==
            TFollowStore::TFollowResult::Done);
    // Stopped after ten shops: incomplete. Then a complete run of ten: too few, suspect.
    QVERIFY(Run(tid, m.mid(3, 10), TRunEnd::Stopped).isEmpty());
    QVERIFY(Run(tid, m.mid(3, 10)).isEmpty());
    QCOMPARE(TRunStore::Runs(*m_dm, tid).last().Health, std::optional(TRunHealth::Suspect));
    // A person's word later raises nothing either.
    QVERIFY(TRunStore::MarkHealthy(*m_dm, tid, TRunStore::Runs(*m_dm, tid).last().RunNo));
    QVERIFY(TAlertStore::Alerts(*m_dm).isEmpty());
    // The next healthy run is compared with the run marked healthy.
    const QList<TAlert> next = Run(tid, m);
    QStringList names;
    for (const TAlert &a : next)
        names << Name(a);
    QVERIFY2(names.contains(u"back:关注店:->-"_s), qPrintable(names.join(u' ')));
}

void TstFollowStore::goneAndBack()
{
    const qint32 tid = AddKey(u"连衣裙"_s);
    QList<TShop> m = Market();
    QList<TShop> without = m;
    without.removeAt(2);
    without << TShop{u"新店"_s, u"https://new.example.com/"_s, 50};
    Run(tid, m);
    QVERIFY(TFollowStore::Follow(*m_dm, tid, u"关注店"_s).status ==
            TFollowStore::TFollowResult::Done);
    // Gone, and the 21st shop moved up into the top 20.
    QStringList names;
    for (const TAlert &a : Run(tid, without))
        names << Name(a);
    QCOMPARE(names, (QStringList{u"top_entry:店21:21>20"_s, u"gone:关注店:->-"_s}));
    // Back at the 3rd place: the followed shop is back, and it entered the top 20.
    QList<TAlert> back = Run(tid, m);
    names.clear();
    for (const TAlert &a : back)
        names << Name(a);
    QCOMPARE(names, (QStringList{u"top_entry:关注店:->3"_s, u"back:关注店:->-"_s}));
}

// Records another build writes (one that knows nothing of shop identities) have their identity
// as they stand after the next writer's open: stored, readdressed, deleted. On a file with the
// triggers the queue says which; a file whose identities no trigger kept (the tables of an
// earlier build, without the triggers) has every record looked at once and gets the triggers.
void TstFollowStore::identitiesFollowWritesOfAnyBuild_data()
{
    QTest::addColumn<bool>("triggers");
    QTest::addRow("queued by the triggers") << true;
    QTest::addRow("file without the triggers") << false;
}

void TstFollowStore::identitiesFollowWritesOfAnyBuild()
{
    QFETCH(bool, triggers);
    const qint32 tid = AddKey(u"连衣裙"_s);
    Run(tid, Market());
    const QString path = m_dm->FileName();
    CloseStore(m_dm, m_keys);
    {
        RawDb raw(path);
        if (!triggers)
            for (const char *sql :
                 {"drop trigger trg_infos_key_added", "drop trigger trg_infos_key_changed",
                  "drop trigger trg_infos_key_gone", "drop table tbl_shopkeys_due"})
                QCOMPARE(raw.exec(sql), SQLITE_DONE);
        QCOMPARE(raw.exec("insert into tbl_infos (TID, title, shopUrl, nick) values (?, 'new', "
                          "'https://NEW.example.com/x?y=1', 'n')",
                          {tid}),
                 SQLITE_DONE);
        QCOMPARE(raw.exec("update tbl_infos set shopUrl = 'https://moved.example.com/' where "
                          "shopUrl = 'https://shop1.example.com/'"),
                 SQLITE_DONE);
        QCOMPARE(raw.exec("delete from tbl_infos where shopUrl = 'https://shop2.example.com/'"),
                 SQLITE_DONE);
    }
    ReopenStore(m_dm, m_keys);
    {
        RawDb raw(path);
        QCOMPARE(raw.scalar("select count(*) from tbl_infos"), "30");
        QCOMPARE(raw.scalar("select count(*) from tbl_shopkeys s join tbl_infos i on i.ID = "
                            "s.InfoID and i.TID = s.TID and s.Url is i.shopUrl and s.Nick is "
                            "i.nick"),
                 "30");
        QCOMPARE(raw.scalar("select count(*) from tbl_shopkeys"), "30");
        QCOMPARE(raw.scalar("select count(*) from tbl_shopkeys where ShopKey in "
                            "('new.example.com/x', 'moved.example.com', 'shop1.example.com', "
                            "'shop2.example.com')"),
                 "2");
        QCOMPARE(raw.scalar("select count(*) from tbl_shopkeys_due"), "0");
        QCOMPARE(raw.scalar("select count(*) from sqlite_master where type = 'trigger'"), "3");
    }
    const auto moved = TFollowStore::Follow(*m_dm, tid, u"http://MOVED.example.com"_s);
    QCOMPARE(moved.status, TFollowStore::TFollowResult::Done);
    QCOMPARE(moved.shop.title, u"店1"_s);

    // This build's own writes are queued too, and a run's end takes them off the queue.
    Run(tid, Market());
    QCOMPARE(RawDb(path).scalar("select count(*) from tbl_shopkeys_due"), "0");
    QCOMPARE(RawDb(path).scalar("select count(*) from tbl_shopkeys where ShopKey = "
                                "'shop2.example.com'"),
             "1");
}

QTEST_GUILESS_MAIN(TstFollowStore)
#include "tst_followstore.moc"
