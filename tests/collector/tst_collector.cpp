// The collector thread against the site simulator. A test host stands for the main window:
// it answers page loads with a plain HTTP GET and keeps an in-memory store that takes a
// shop once per keyword.
#include "collecthost.h"
#include "gethtmldata.h"
#include "global.h"
#include "httpclient.h"
#include "testsupport.h"

#include <QHostAddress>
#include <QPointer>
#include <QScopeGuard>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

struct Event
{
    int kind;
    int page = 0;  // kinds 1 and 3
    QString url;   // kind 1
    QString title; // kind 2
    bool badd = false;
};

// The job a page's event carries (a load, a page's end, a wall).
const TPageInfo *JobOf(const TCollectEvent &event)
{
    if (const auto *e = std::get_if<TLoadPageEvent>(&event))
        return e->job;
    if (const auto *e = std::get_if<TPageDoneEvent>(&event))
        return e->job;
    return std::get<TWallEvent>(event).job;
}

class TestHost : public TCollectHost
{
public:
    QList<Event> events;
    QSet<QPair<QString, int>> store;
    QList<TTbInfo> records;
    bool holdLoads = false;
    QString cookies = u"cna=test"_s; // the page's cookie text, as the browser would give it
    std::optional<TCollectReply> heldReply;
    TPageInfo *heldPage = nullptr;
    std::function<void(const Event &, const TCollectReply &)> afterEvent;
    THttpClient http;

    void CollectEvent(const TCollectEvent &event, const TCollectReply &reply) override
    {
        if (const auto *known = std::get_if<TShopKnownEvent>(&event)) {
            // a look-up, not an event of the run
            TShopLookup *q = known->lookup;
            q->known = store.contains({q->tb->title, q->tb->TID});
            reply.Done();
            return;
        }
        const int kind = CollectKind(event);
        Event e{kind};
        if (const auto *record = std::get_if<TShopRecordEvent>(&event)) {
            TTbInfo *tb = record->tb;
            const QPair<QString, int> key(tb->title, tb->TID);
            if (!store.contains(key)) {
                store.insert(key);
                tb->badd = true;
            }
            records << *tb;
            e.title = tb->title;
            e.badd = tb->badd;
        } else {
            const TPageInfo *page = JobOf(event);
            e.page = page->Page;
            e.url = page->Url;
        }
        events << e;
        const auto *load = std::get_if<TLoadPageEvent>(&event);
        if (load && holdLoads) {
            heldReply = reply;
            heldPage = load->job;
        } else {
            if (load)
                Serve(load->job);
            reply.Done();
        }
        if (afterEvent)
            afterEvent(e, reply);
    }

    void ReleaseLoad()
    {
        Serve(heldPage);
        heldPage = nullptr;
        std::exchange(heldReply, std::nullopt)->Done();
    }

    void Serve(TPageInfo *page)
    {
        page->HtmlCode = QString::fromUtf8(http.Get(page->Url, {}));
        page->Cookies = cookies;
    }

    QList<int> kinds() const
    {
        QList<int> out;
        for (const Event &e : events)
            out << e.kind;
        return out;
    }
    QList<int> offsets() const
    {
        QList<int> out;
        for (const Event &e : events) {
            if (e.kind == COLLECT_LOAD_PAGE)
                out << e.url.section(u"&s="_s, -1).toInt();
        }
        return out;
    }
    QList<int> pagesDone() const
    {
        QList<int> out;
        for (const Event &e : events) {
            if (e.kind == COLLECT_PAGE_DONE)
                out << e.page;
        }
        return out;
    }
    int count(int kind) const { return int(kinds().count(kind)); }
};

// Events of one collector come page by page: a load, its records, then page done.
bool WellOrdered(const QList<int> &kinds)
{
    int expect = COLLECT_LOAD_PAGE;
    for (int k : kinds) {
        if (expect == COLLECT_LOAD_PAGE) {
            if (k != COLLECT_LOAD_PAGE)
                return false;
            expect = COLLECT_SHOP_RECORD;
        } else if (k == COLLECT_PAGE_DONE) {
            expect = COLLECT_LOAD_PAGE;
        } else if (k != COLLECT_SHOP_RECORD) {
            return false;
        }
    }
    return true;
}

struct Run
{
    QPointer<TGetHtmlData> collector;
    bool ended = false;
    TPageInfo job;
};

} // namespace

class TstCollector : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void runsToItsEnd_data();
    void runsToItsEnd();
    void pageLayoutIsRead();
    void verificationPageWaits();
    void strangePagesEndRun();
    void stopDuringWait();
    void pauseHolds_data();
    void pauseHolds();
    void stopWhileLoadPending();
    void hostDestroyedWhileWaiting();
    void reviewCounts_data();
    void reviewCounts();
    void failedRatingRequestEndsRun();
    void ratingRequestsWaitForTheLock();
    void ratingStaysWithTheMarketplace();

private:
    void start(Run &run, TestHost *host, const QString &key, int page = 1, bool bhzc = false,
               TRatePageLock lock = CreateRatePageLock());
    QList<QJsonObject> rateRequests() const;
    SiteSim m_sim;
};

void TstCollector::initTestCase()
{
    QVERIFY2(m_sim.start(), qPrintable(m_sim.error()));
    m_sim.applySettings();
}

void TstCollector::start(Run &run, TestHost *host, const QString &key, int page, bool bhzc,
                         TRatePageLock lock)
{
    TPageInfo job;
    job.Key = key;
    job.KeyID = 5;
    job.Page = page;
    job.PHandle = host->Handle();
    job.bhzc = bhzc;
    run.collector = new TGetHtmlData(job, std::move(lock));
    connect(run.collector, &TGetHtmlData::OnTerminate, this, [&run](TGetHtmlData *c) {
        run.ended = true;
        run.job = c->Job();
    });
}

void TstCollector::runsToItsEnd_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("startPage");
    QTest::addColumn<QString>("encodedKey");
    QTest::addColumn<QList<int>>("offsets");
    QTest::addColumn<QList<int>>("pagesDone");
    QTest::addColumn<int>("newShops");
    QTest::addColumn<int>("knownShops");

    const QString nz = u"%E5%A5%B3%E8%A3%85"_s;
    // Past the last page the site repeats it: two pages of known shops end the run.
    QTest::addRow("three pages") << u"女装"_s << 1 << nz << QList<int>{0, 20, 40, 60, 80}
                                 << QList<int>{2, 3, 4, 5, 6} << 53 << 26;
    QTest::addRow("page 0 reads page 1") << u"女装"_s << 0 << nz << QList<int>{0, 20, 40, 60, 80}
                                         << QList<int>{2, 3, 4, 5, 6} << 53 << 26;
    QTest::addRow("resumed at page 3")
        << u"女装"_s << 3 << nz << QList<int>{40, 60, 80} << QList<int>{4, 5, 6} << 13 << 26;
    QTest::addRow("blank in the keyword")
        << u"demo shop"_s << 1 << u"demo%20shop"_s << QList<int>{0, 20, 40, 60, 80}
        << QList<int>{2, 3, 4, 5, 6} << 45 << 10;
    QTest::addRow("no result: two empty lists")
        << u"无结果"_s << 1 << u"%E6%97%A0%E7%BB%93%E6%9E%9C"_s << QList<int>{0, 20}
        << QList<int>{2, 3} << 0 << 0;
    // The shop before the wrong value is stored; the page is not done.
    QTest::addRow("wrong type on page 2")
        << u"类型错误"_s << 1 << u"%E7%B1%BB%E5%9E%8B%E9%94%99%E8%AF%AF"_s << QList<int>{0, 20}
        << QList<int>{2} << 23 << 0;
    // A page not loaded is not done: the run resumes on it.
    QTest::addRow("empty source") << u"空白页"_s << 1 << u"%E7%A9%BA%E7%99%BD%E9%A1%B5"_s
                                  << QList<int>{0} << QList<int>{} << 0 << 0;
}

void TstCollector::runsToItsEnd()
{
    QFETCH(QString, key);
    QFETCH(int, startPage);
    QFETCH(QString, encodedKey);
    QFETCH(QList<int>, offsets);
    QFETCH(QList<int>, pagesDone);
    QFETCH(int, newShops);
    QFETCH(int, knownShops);

    TestHost host;
    Run run;
    start(run, &host, key, startPage);
    QTRY_VERIFY_WITH_TIMEOUT(run.ended, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(run.collector.isNull(), 5000); // it freed itself

    QCOMPARE(host.offsets(), offsets);
    QCOMPARE(host.pagesDone(), pagesDone);
    QVERIFY(WellOrdered(host.kinds()));
    int added = 0;
    for (const TTbInfo &r : host.records)
        added += r.badd ? 1 : 0;
    QCOMPARE(added, newShops);
    QCOMPARE(int(host.records.size()) - added, knownShops);
    QCOMPARE(run.job.Page, pagesDone.isEmpty() ? qMax(1, startPage) : pagesDone.last());

    const QString first = host.events.first().url;
    QCOMPARE(first, m_sim.base() +
                        u"/search?app=shopsearch&ie=utf8&search_type=shop&commend=all&q="_s +
                        encodedKey + u"&_input_charset=utf-8&s="_s + QString::number(offsets[0]));
    // The site saw the keyword as it was typed.
    const QList<QJsonObject> requests = m_sim.requests();
    QVERIFY(!requests.isEmpty());
    QVERIFY(requests.last().value(u"query"_s).toString().contains(u"q="_s + encodedKey));
}

void TstCollector::pageLayoutIsRead()
{
    // What the simulator writes for one shop arrives in the record as read.
    TestHost host;
    Run run;
    start(run, &host, u"女装"_s);
    QTRY_VERIFY_WITH_TIMEOUT(run.ended, 30000);
    QVERIFY(host.records.size() >= 20);
    const TTbInfo &fifth = host.records.at(4);
    QCOMPARE(fifth.title, u"女装旗舰店5号"_s);
    QCOMPARE(fifth.TID, 5);
    QCOMPARE(fifth.totalsold, 12);
    QVERIFY(fifth.userRateUrl.startsWith(u"http://127.0.0.1:"_s));
    QCOMPARE(fifth.mainAuction, u"“双引号” \"直引号\" 🌸 鲜花"_s);
    QCOMPARE(host.records.at(1).mainAuction, u"Tom s 小店配件饰品100正品"_s);
    QCOMPARE(host.records.at(2).mainAuction, u"童装"_s);
    QCOMPARE(host.records.at(0).shopRank, u"天猫"_s);
    QVERIFY(host.records.at(0).shopxb && host.records.at(0).shopjp);
    QCOMPARE(host.records.at(16).shopUrl, QString());
}

void TstCollector::verificationPageWaits()
{
    // A wall is neither read nor walked past: the collector reports it once and waits, with
    // the page still to read, until it is passed; then it asks for the same page again.
    TestHost host;
    Run run;
    auto gate = std::make_shared<TWallGate>();
    TPageInfo job;
    job.Key = u"验证页"_s;
    job.KeyID = 5;
    job.Page = 2;
    job.PHandle = host.Handle();
    run.collector = new TGetHtmlData(job, CreateRatePageLock(), gate);
    connect(run.collector, &TGetHtmlData::OnTerminate, this, [&run](TGetHtmlData *c) {
        run.ended = true;
        run.job = c->Job();
    });
    QTRY_COMPARE_WITH_TIMEOUT(host.count(COLLECT_WALL), 1, 30000);
    QVERIFY(gate->IsUp());
    QCOMPARE(gate->Kind(), TPageKind::Verify);
    QVERIFY(gate->Url().contains(u"s=20"_s));
    // Passed (the simulator's page stays a wall): the same page once more, and a wait again.
    gate->Pass(u"x5sec=passed"_s);
    QTRY_COMPARE_WITH_TIMEOUT(host.count(COLLECT_WALL), 2, 30000);
    QCOMPARE(host.offsets(), (QList<int>{20, 20}));
    run.collector->Terminate();
    QTRY_VERIFY_WITH_TIMEOUT(run.ended, 30000);
    QCOMPARE(host.kinds(), (QList<int>{1, 4, 1, 4}));
    QCOMPARE(run.job.Page, 2);
}

void TstCollector::strangePagesEndRun()
{
    // Page 1 holds shops; from page 2 on an error page. It is asked for again, never walked
    // past (its shops would be missing from a run that still completes); three answers in a
    // row end the run, and the page to resume from is that page.
    TestHost host;
    Run run;
    start(run, &host, u"异常页"_s);
    QTRY_VERIFY_WITH_TIMEOUT(run.ended, 30000);
    QCOMPARE(host.offsets(), (QList<int>{0, 20, 20, 20}));
    QCOMPARE(host.pagesDone(), (QList<int>{2}));
    QCOMPARE(host.count(COLLECT_SHOP_RECORD), 20);
    QCOMPARE(run.job.Page, 2);
    QVERIFY(run.job.StrangeUrl.endsWith(u"&s=20"_s));
    QCOMPARE(run.job.StrangeTitle, u"系统繁忙"_s);
}

void TstCollector::stopDuringWait()
{
    // The specified pace, ten times over: the wait between pages is far longer than any
    // bound below, so only the stop can end it.
    const QByteArray pace = qgetenv("QARVELO_PACE_PERCENT");
    qputenv("QARVELO_PACE_PERCENT", "1000");
    auto restore = qScopeGuard([&] { qputenv("QARVELO_PACE_PERCENT", pace); });

    TestHost host;
    Run run;
    start(run, &host, u"女装"_s);
    host.afterEvent = [&](const Event &e, const TCollectReply &) {
        if (e.kind == COLLECT_PAGE_DONE)
            QTimer::singleShot(0, run.collector, [&] { run.collector->Terminate(); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(run.ended, 15000);
    QCOMPARE(host.count(COLLECT_LOAD_PAGE), 1);
    QCOMPARE(host.count(COLLECT_SHOP_RECORD), 20);
    QCOMPARE(host.pagesDone(), QList<int>{2});
    QCOMPARE(host.kinds().last(), int(COLLECT_PAGE_DONE));
}

void TstCollector::pauseHolds_data()
{
    QTest::addColumn<bool>("thenStop");
    QTest::addRow("resume goes on") << false;
    QTest::addRow("stop while paused") << true;
}

void TstCollector::pauseHolds()
{
    QFETCH(bool, thenStop);
    TestHost host;
    host.holdLoads = true;
    Run run;
    start(run, &host, u"女装"_s);
    QTRY_VERIFY_WITH_TIMEOUT(host.heldReply.has_value(), 10000);
    run.collector->Pause();
    host.holdLoads = false;
    host.ReleaseLoad();
    // Paused at the check point before the first shop: it cannot send anything now.
    QTRY_VERIFY_WITH_TIMEOUT(run.collector->IsWaitingPaused(), 10000);
    QCOMPARE(host.kinds(), QList<int>{COLLECT_LOAD_PAGE});
    QVERIFY(!run.ended);

    if (thenStop) {
        run.collector->Terminate();
        QTRY_VERIFY_WITH_TIMEOUT(run.ended, 10000);
        // No shop read: the page is not done, as after any stop inside a page, and stays the
        // one to resume from.
        QCOMPARE(host.kinds(), QList<int>{COLLECT_LOAD_PAGE});
        QCOMPARE(run.job.Page, 1);
        return;
    }
    run.collector->Resume();
    QTRY_VERIFY_WITH_TIMEOUT(run.ended, 30000);
    QCOMPARE(host.pagesDone(), (QList<int>{2, 3, 4, 5, 6}));
    QCOMPARE(host.store.size(), 53);
}

void TstCollector::stopWhileLoadPending()
{
    TestHost host;
    host.holdLoads = true;
    Run run;
    start(run, &host, u"女装"_s, 2);
    QTRY_VERIFY_WITH_TIMEOUT(host.heldReply.has_value(), 10000);
    run.collector->Terminate();
    host.ReleaseLoad();
    QTRY_VERIFY_WITH_TIMEOUT(run.ended, 10000);
    // The page came in but no shop of it was read: it is not done, and stays the one to
    // resume from.
    QCOMPARE(host.kinds(), QList<int>{COLLECT_LOAD_PAGE});
    QCOMPARE(run.job.Page, 2);
}

void TstCollector::hostDestroyedWhileWaiting()
{
    auto *host = new TestHost;
    host->holdLoads = true;
    Run run;
    start(run, host, u"女装"_s);
    QTRY_VERIFY_WITH_TIMEOUT(host->heldReply.has_value(), 10000);
    delete host;
    // Released, it ends and frees itself without a word to the host that is gone.
    QTRY_VERIFY_WITH_TIMEOUT(run.collector.isNull(), 10000);
    QVERIFY(!run.ended);
}

QList<QJsonObject> TstCollector::rateRequests() const
{
    QList<QJsonObject> out;
    for (const QJsonObject &r : m_sim.requests()) {
        if (r.value(u"path"_s).toString().startsWith(u"/rate"_s)) // redirects too
            out << r;
    }
    return out;
}

namespace {

// The simulator's count for a shop's rating page (tools/sitesim/site_rating.py).
QList<int> SimCounts(const QString &userRateUrl)
{
    const qint64 id = userRateUrl.section(u'/', -1).section(u'.', 0, 0).toLongLong();
    QList<int> out;
    for (int i = 0; i < 12; ++i)
        out << int((id * (i + 1)) % 97);
    return out;
}

QList<int> CountsOf(const TTbInfo &t)
{
    return {t.weekok,  t.weeknormal,  t.weekbad,  t.monthok, t.monthnormal, t.monthbad,
            t.byearok, t.byearnormal, t.byearbad, t.yearok,  t.yearnormal,  t.yearbad};
}

} // namespace

void TstCollector::reviewCounts_data()
{
    QTest::addColumn<QString>("cookies");
    QTest::addColumn<bool>("loggedIn");
    QTest::addRow("logged in") << u"sim_login=ok; cna=test"_s << true;
    QTest::addRow("logged out: login page instead") << u"cna=test"_s << false;
}

void TstCollector::reviewCounts()
{
    QFETCH(QString, cookies);
    QFETCH(bool, loggedIn);
    const qsizetype before = rateRequests().size();
    TestHost host;
    host.cookies = cookies;
    Run run;
    start(run, &host, u"女装"_s, 1, true);
    host.afterEvent = [&](const Event &e, const TCollectReply &) {
        if (e.kind == COLLECT_PAGE_DONE)
            run.collector->Terminate();
    };
    QTRY_VERIFY_WITH_TIMEOUT(run.ended, 30000);
    QCOMPARE(host.records.size(), 20);

    const QList<QJsonObject> requests = rateRequests().mid(before);
    QSet<QString> requested;
    for (const QJsonObject &r : requests) {
        requested << r.value(u"path"_s).toString();
        const QString cookie = r.value(u"headers"_s).toObject().value(u"Cookie"_s).toString();
        for (const QString &c : cookies.split(u"; "_s))
            QVERIFY2(cookie.split(u"; "_s).contains(c), qPrintable(cookie));
    }
    // The client keeps what the site set and sends it in the same header.
    QVERIFY(requests.size() > 1);
    QVERIFY(requests.last()
                .value(u"headers"_s)
                .toObject()
                .value(u"Cookie"_s)
                .toString()
                .contains(u"rate_seen=1"_s));
    QCOMPARE(requests.first().value(u"headers"_s).toObject().value(u"User-Agent"_s).toString(),
             QString::fromLatin1(THttpClient::UserAgent));

    for (const TTbInfo &r : host.records) {
        const QString path = QUrl(r.userRateUrl).path();
        if (r.isTmall) {
            QVERIFY(!requested.contains(path));
            QCOMPARE(CountsOf(r), QList<int>(12, 0));
        } else {
            QVERIFY(requested.contains(path));
            QCOMPARE(CountsOf(r), loggedIn ? SimCounts(r.userRateUrl) : QList<int>(12, 0));
        }
    }
}

void TstCollector::failedRatingRequestEndsRun()
{
    TestHost host;
    host.cookies = u"sim_login=ok"_s;
    const TRatePageLock lock = CreateRatePageLock();
    Run run;
    start(run, &host, u"评分错误"_s, 1, true, lock);
    QTRY_VERIFY_WITH_TIMEOUT(run.ended, 30000);
    // The shop whose rating page failed is not stored and its page is not done.
    QCOMPARE(host.records.size(), 2);
    QCOMPARE(host.pagesDone(), QList<int>());
    QVERIFY(lock->try_lock()); // released on the way out
    lock->unlock();
}

void TstCollector::ratingRequestsWaitForTheLock()
{
    TestHost host;
    host.cookies = u"sim_login=ok"_s;
    const TRatePageLock lock = CreateRatePageLock();
    lock->lock();
    const qsizetype before = rateRequests().size();
    Run run;
    start(run, &host, u"女装"_s, 1, true, lock);
    host.afterEvent = [&](const Event &e, const TCollectReply &) {
        if (e.kind == COLLECT_PAGE_DONE)
            run.collector->Terminate();
    };
    // The first shop is a Tmall shop and needs no rating page; the second one waits.
    QTRY_VERIFY_WITH_TIMEOUT(host.records.size() == 1, 10000);
    QCOMPARE(rateRequests().size(), before);
    lock->unlock();
    QTRY_VERIFY_WITH_TIMEOUT(run.ended, 30000);
    QCOMPARE(host.records.size(), 20);
    QVERIFY(rateRequests().size() > before);
}

// Rating pages carry the login cookies: a listing that names another host, or a redirect
// to one, reaches that host not at all; the shop is stored without its counts.
void TstCollector::ratingStaysWithTheMarketplace()
{
    // Another loopback address: another host, which only a listener of our own answers.
    QTcpServer away;
    QVERIFY2(away.listen(QHostAddress(u"127.0.0.2"_s)), qPrintable(away.errorString()));
    int connections = 0;
    connect(&away, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *s = away.nextPendingConnection()) {
            ++connections;
            s->close();
            s->deleteLater();
        }
    });
    TempAppDir app; // for its log
    bWriteLog = true;
    const auto logOff = qScopeGuard([] { bWriteLog = false; });
    TestHost host;
    host.cookies = u"sim_login=ok; cna=test"_s;
    host.http.Get(m_sim.base() + u"/sim/rate-away?host=127.0.0.2:%1"_s.arg(away.serverPort()), {});
    const qsizetype before = rateRequests().size();
    Run run;
    start(run, &host, u"外站评分"_s, 1, true);
    host.afterEvent = [&](const Event &e, const TCollectReply &) {
        if (e.kind == COLLECT_PAGE_DONE)
            run.collector->Terminate();
    };
    QTRY_VERIFY_WITH_TIMEOUT(run.ended, 30000);
    QCOMPARE(host.records.size(), 5);
    QCOMPARE(run.job.RateUnread, 2);

    // Shop 2 names the other host, shop 3 is sent there; shop 4 is moved on the same host.
    QCOMPARE(QUrl(host.records.at(1).userRateUrl).port(), int(away.serverPort()));
    QCOMPARE(CountsOf(host.records.at(1)), QList<int>(12, 0));
    QCOMPARE(CountsOf(host.records.at(2)), QList<int>(12, 0));
    QCOMPARE(CountsOf(host.records.at(3)), SimCounts(host.records.at(3).userRateUrl));
    QCOMPARE(CountsOf(host.records.at(4)), SimCounts(host.records.at(4).userRateUrl));
    QStringList paths;
    for (const QJsonObject &r : rateRequests().mid(before)) {
        paths << r.value(u"path"_s).toString();
        // The login cookie follows the redirect on the marketplace's host.
        QVERIFY(r.value(u"headers"_s)
                    .toObject()
                    .value(u"Cookie"_s)
                    .toString()
                    .contains(u"sim_login=ok"_s));
    }
    QVERIFY2(paths.size() == 4 && paths.at(0).startsWith(u"/rate-away/"_s) &&
                 paths.at(1).startsWith(u"/rate-moved/"_s) && paths.at(2).startsWith(u"/rate/"_s),
             qPrintable(paths.join(u' ')));

    // Both ways away lead to one host: noted once.
    QFile log(app.path() + u"logs.txt"_s);
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll().count("127.0.0.2"), 1);

    // Whatever reached the listener had arrived by now; it does count a caller.
    QCOMPARE(connections, 0);
    QTcpSocket probe;
    probe.connectToHost(QHostAddress(u"127.0.0.2"_s), away.serverPort());
    QVERIFY(probe.waitForConnected(5000));
    QTRY_COMPARE(connections, 1);
}

QTEST_GUILESS_MAIN(TstCollector)
#include "tst_collector.moc"
