// Review counts end to end: the main window's review options, the real login window, the
// collectors' rating requests, all against the site simulator with a real database.
//
// The test program has one browser profile, so one cookie store: the test that needs the
// logged-out site runs before the first login, and checks that its requests were indeed
// made without the login cookie.
#include "browserprofile.h"
#include "fmkeys.h"
#include "fmtbmain.h"
#include "fmtbweb.h"
#include "global.h"
#include "keysunit.h"
#include "mainwindowtest.h"
#include "settings.h"
#include "testdb.h"
#include "testsupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>
#include <QWebEngineView>

#include <array>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kCollectMs = 90000;
constexpr int kLoadMs = 30000;
const QString kFewShops = u"少量店铺"_s; // five shops, the first a Tmall shop

struct RateRequest
{
    double time;
    int shopId;
    QString cookie;
};

QList<RateRequest> RateRequests(const SiteSim &sim)
{
    static const QRegularExpression re(u"^/rate/(\\d+)\\.htm$"_s);
    QList<RateRequest> out;
    for (const QJsonObject &r : sim.requests()) {
        const auto m = re.match(r.value(u"path"_s).toString());
        if (m.hasMatch())
            out << RateRequest{r.value(u"time"_s).toDouble(), m.captured(1).toInt(),
                               r.value(u"headers"_s).toObject().value(u"Cookie"_s).toString()};
    }
    return out;
}

int ShopId(const TTbInfo &tb)
{
    static const QRegularExpression re(u"/rate/(\\d+)\\.htm$"_s);
    return re.match(tb.userRateUrl).captured(1).toInt();
}

// The twelve counts in the order week, month, half year, before; good, neutral, bad.
std::array<qint32, 12> Counts(const TTbInfo &tb)
{
    return {tb.weekok,  tb.weeknormal,  tb.weekbad,  tb.monthok, tb.monthnormal, tb.monthbad,
            tb.byearok, tb.byearnormal, tb.byearbad, tb.yearok,  tb.yearnormal,  tb.yearbad};
}

// What the simulator's rating page of the shop shows (tools/sitesim/site_rating.py).
std::array<qint32, 12> SimulatorCounts(int shopId)
{
    std::array<qint32, 12> out{};
    for (int i = 0; i < 12; ++i)
        out[size_t(i)] = qint32((qint64(shopId) * (i + 1)) % 97);
    return out;
}

QList<QPointer<Tfmtbweb>> LoginWindows()
{
    QList<QPointer<Tfmtbweb>> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *fm = qobject_cast<Tfmtbweb *>(w))
            out << fm;
    return out;
}

// Restores an environment variable on every way out of a test.
class EnvGuard
{
public:
    EnvGuard(const char *name, const QByteArray &value) : m_name(name), m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~EnvGuard() { qputenv(m_name, m_old); }

private:
    const char *m_name;
    QByteArray m_old;
};

} // namespace

class TstReviewCounts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void mainBoxOffersLoginWhileLoggedOut();
    void loggedOutCountsStayZero();
    // Its second row logs in: after the test that needs the logged-out site.
    void tickingPanelWhileLoggedOutOpensTheLogin_data();
    void tickingPanelWhileLoggedOutOpensTheLogin();
    void loginThenEveryOtherShopGetsItsCounts();
    void ratingPageErrorEndsTheRun();
    void realPaceSpacesRatingRequests();

private:
    // Logs in through the login window that clicking the main review box opens; leaves
    // that box ticked.
    void LogIn(Tfmtbmain &w);
    TTbInfoList Stored(Tfmtbmain &w, const QString &key);

    SiteSim m_sim;
    std::unique_ptr<TempAppDir> m_profileDir; // the browser profile's, for the whole run
    std::unique_ptr<TempAppDir> m_dir;        // each test's database
    std::unique_ptr<MsgBoxRecorder> m_boxes;
};

void TstReviewCounts::initTestCase()
{
    QVERIFY2(m_sim.start(), qPrintable(m_sim.error()));
    m_sim.applySettings();
    m_profileDir = std::make_unique<TempAppDir>();
    QVERIFY(BrowserProfile());
}

void TstReviewCounts::init()
{
    m_dir = std::make_unique<TempAppDir>();
    m_boxes = std::make_unique<MsgBoxRecorder>();
}

void TstReviewCounts::cleanup()
{
    QTRY_VERIFY_WITH_TIMEOUT(Tfmtbmain::LiveCollectors() == 0, 30000);
    FreeTbLogins();
    m_boxes.reset();
    m_dir.reset();
}

void TstReviewCounts::cleanupTestCase()
{
    FreeTbLogins();
    ReleaseBrowserProfile();
}

void TstReviewCounts::LogIn(Tfmtbmain &w)
{
    QVERIFY(!w.WebInfo().BLogined);
    const int before = LoginWindows().size();
    QTest::mouseClick(w.chkhzc, Qt::LeftButton);
    QVERIFY(w.chkhzc->isChecked());
    const auto open = LoginWindows();
    QCOMPARE(open.size(), before + 1);
    QPointer<Tfmtbweb> fm = open.last();
    const QString loginUrl = Settings::LoginBase() + u"/"_s;
    QTRY_VERIFY_WITH_TIMEOUT(fm->Memo1->toPlainText().split(u'\n').contains(loginUrl), kLoadMs);
    // The simulator's form, filled and sent in the page as a user would.
    fm->wb1->page()->runJavaScript(u"document.getElementById('user').value = 'tester';"
                                   "document.getElementById('password').value = 'secret';"
                                   "document.getElementById('login').submit();"_s);
    QTRY_VERIFY_WITH_TIMEOUT(fm.isNull(), kLoadMs);
    QVERIFY(w.WebInfo().BLogined);
    QVERIFY2(w.WebInfo().Cookies.contains(u"sim_home=1"_s), qPrintable(w.WebInfo().Cookies));
}

TTbInfoList TstReviewCounts::Stored(Tfmtbmain &w, const QString &key)
{
    TKeyInfo *k = w.Keys()->GetKey(key);
    if (!k)
        return {};
    int sum = 0;
    return w.Keys()->LoadKeyList(k->ID, TListQuery::NewestFirst(), 1, sum);
}

void TstReviewCounts::tickingPanelWhileLoggedOutOpensTheLogin_data()
{
    QTest::addColumn<bool>("logIn");
    QTest::addRow("closed without a login") << false;
    QTest::addRow("logged in") << true;
}

void TstReviewCounts::tickingPanelWhileLoggedOutOpensTheLogin()
{
    QFETCH(bool, logIn);
    auto w = NewMainWindow();
    Tfmkeys *f = StartKeyword(*w, kFewShops); // without review counts: the main box is unticked
    QVERIFY(f);
    QVERIFY(WaitKeywordEnded(*w, kFewShops, kCollectMs));
    QVERIFY(!f->chkpl->isChecked());

    // The panel's box works as the top one: the login window with its instruction, no
    // question first.
    m_boxes->clear();
    QTest::mouseClick(f->chkpl, Qt::LeftButton);
    QVERIFY(m_boxes->boxes().isEmpty());
    QVERIFY(f->chkpl->isChecked());
    const auto open = LoginWindows();
    QCOMPARE(open.size(), 1);
    QPointer<Tfmtbweb> fm = open.first();
    QVERIFY(fm->lblhint->isVisible());
    QVERIFY(fm->lblhint->text().startsWith(u"请在下方页面登录淘宝"_s));
    // A second tick (after an untick) raises the same window.
    QTest::mouseClick(f->chkpl, Qt::LeftButton);
    QTest::mouseClick(f->chkpl, Qt::LeftButton);
    QCOMPARE(LoginWindows().size(), 1);

    if (logIn) {
        const QString loginUrl = Settings::LoginBase() + u"/"_s;
        QTRY_VERIFY_WITH_TIMEOUT(fm->Memo1->toPlainText().split(u'\n').contains(loginUrl), kLoadMs);
        fm->wb1->page()->runJavaScript(u"document.getElementById('user').value = 'tester';"
                                       "document.getElementById('password').value = 'secret';"
                                       "document.getElementById('login').submit();"_s);
    } else {
        fm->close();
    }
    QTRY_VERIFY_WITH_TIMEOUT(fm.isNull(), kLoadMs);
    QCOMPARE(w->WebInfo().BLogined, logIn);
    QCOMPARE(f->chkpl->isChecked(), logIn);
    QCOMPARE(m_boxes->texts(),
             logIn ? QStringList{}
                   : QStringList{u"没有登录淘宝，已取消勾选“%1”的“评论”。"_s.arg(kFewShops)});
    QCOMPARE(w->Keys()->GetKey(kFewShops)->bHzc, logIn ? 1 : 0);
    TKeysUnit fromDisk(w->Keys()->SharedDb());
    QCOMPARE(fromDisk.GetKey(kFewShops)->bHzc, logIn ? 1 : 0);
    QVERIFY(!w->chkhzc->isChecked()); // the other box is untouched
}

void TstReviewCounts::mainBoxOffersLoginWhileLoggedOut()
{
    auto w = NewMainWindow();
    // Ticking opens the login window; unticking opens none.
    QTest::mouseClick(w->chkhzc, Qt::LeftButton);
    QVERIFY(w->chkhzc->isChecked());
    QCOMPARE(LoginWindows().size(), 1);
    QTest::mouseClick(w->chkhzc, Qt::LeftButton);
    QVERIFY(!w->chkhzc->isChecked());
    QTest::mouseClick(w->chkhzc, Qt::LeftButton);
    const auto open = LoginWindows();
    QCOMPARE(open.size(), 1);
    QVERIFY(m_boxes->boxes().isEmpty());
    QCOMPARE(open.first()->windowTitle(), u"登录淘宝"_s);

    // Closed without a login: nothing recorded, the box unticked, and said so once.
    for (const auto &fm : open)
        fm->close();
    QTRY_VERIFY_WITH_TIMEOUT(LoginWindows().isEmpty(), kLoadMs);
    QVERIFY(!w->WebInfo().BLogined);
    QVERIFY(!w->chkhzc->isChecked());
    QCOMPARE(m_boxes->texts(), QStringList{u"没有登录淘宝，已取消勾选“采集好中差评数量”。"_s});
}

void TstReviewCounts::loggedOutCountsStayZero()
{
    auto w = NewMainWindow();
    QTest::mouseClick(w->chkhzc, Qt::LeftButton); // ticked; the login window is left unused
    QVERIFY(w->chkhzc->isChecked());
    FreeTbLogins();
    StartKeyword(*w, kFewShops);
    QVERIFY(WaitKeywordEnded(*w, kFewShops, kCollectMs));

    const TTbInfoList shops = Stored(*w, kFewShops);
    QCOMPARE(int(shops.size()), 5);
    for (const auto &tb : shops)
        QCOMPARE(Counts(*tb), (std::array<qint32, 12>{}));
    // The rating pages were asked for, without a login, and answered with the login page.
    const QList<RateRequest> rates = RateRequests(m_sim);
    QVERIFY(!rates.isEmpty());
    for (const RateRequest &r : rates)
        QVERIFY2(!r.cookie.contains(u"sim_login"_s), qPrintable(r.cookie));
}

void TstReviewCounts::loginThenEveryOtherShopGetsItsCounts()
{
    auto w = NewMainWindow();
    LogIn(*w);
    const int ratesBefore = RateRequests(m_sim).size();
    StartKeyword(*w, kFewShops);
    QVERIFY(WaitKeywordEnded(*w, kFewShops, kCollectMs));

    const TTbInfoList shops = Stored(*w, kFewShops);
    QCOMPARE(int(shops.size()), 5);
    const QList<RateRequest> rates = RateRequests(m_sim).mid(ratesBefore);
    QSet<int> requested;
    for (const RateRequest &r : rates) {
        requested << r.shopId;
        // The hidden browser's cookies carry the login made in the login window.
        QVERIFY2(r.cookie.contains(u"sim_login=ok"_s), qPrintable(r.cookie));
    }
    int tmall = 0;
    for (const auto &tb : shops) {
        const int id = ShopId(*tb);
        QVERIFY(id > 0);
        if (tb->isTmall) {
            ++tmall;
            QVERIFY(!requested.contains(id));
            QCOMPARE(Counts(*tb), (std::array<qint32, 12>{}));
        } else {
            QVERIFY(requested.contains(id));
            QCOMPARE(Counts(*tb), SimulatorCounts(id));
        }
    }
    QCOMPARE(tmall, 1);

    // Logged in, the panel's box sets the option without asking.
    Tfmkeys *f = w->FindKeyFrameByName(kFewShops);
    QVERIFY(f->chkpl->isChecked());
    m_boxes->clear();
    QTest::mouseClick(f->chkpl, Qt::LeftButton);
    QVERIFY(!f->chkpl->isChecked());
    QTest::mouseClick(f->chkpl, Qt::LeftButton);
    QVERIFY(f->chkpl->isChecked());
    QVERIFY(m_boxes->boxes().isEmpty());
    QVERIFY(LoginWindows().isEmpty());
    TKeysUnit fromDisk(w->Keys()->SharedDb());
    QCOMPARE(fromDisk.GetKey(kFewShops)->bHzc, 1);
}

void TstReviewCounts::ratingPageErrorEndsTheRun()
{
    const QString key = u"评分错误"_s; // its third shop's rating page answers status 500
    auto w = NewMainWindow();
    LogIn(*w);
    StartKeyword(*w, key);
    QVERIFY(WaitKeywordEnded(*w, key, kCollectMs));

    // The first two shops are stored, the failing one and every later one are not.
    QCOMPARE(int(Stored(*w, key).size()), 2);
    bool failed = false;
    for (const RateRequest &r : RateRequests(m_sim))
        failed |= r.shopId == 0;
    QVERIFY(failed);
    // No further page was asked for, and the page to resume from is still the first.
    for (const QJsonObject &r : m_sim.requests()) {
        if (r.value(u"path"_s).toString() != u"/search"_s)
            continue;
        const QUrlQuery q(r.value(u"query"_s).toString());
        if (q.queryItemValue(u"q"_s, QUrl::FullyDecoded) == key)
            QCOMPARE(q.queryItemValue(u"s"_s), u"0"_s);
    }
    TKeysUnit fromDisk(w->Keys()->SharedDb());
    QCOMPARE(fromDisk.GetKey(key)->SearchPage, 1);
}

void TstReviewCounts::realPaceSpacesRatingRequests()
{
    EnvGuard pace("QARVELO_PACE_PERCENT", "100");
    auto w = NewMainWindow();
    LogIn(*w);
    const int ratesBefore = RateRequests(m_sim).size();
    const QStringList keys{kFewShops, u"小店铺"_s}; // one page each, six rating pages in all
    for (const QString &k : keys)
        QVERIFY(StartKeyword(*w, k));
    // Once both first pages are stored, both collectors have had their rating pages read
    // side by side.
    QVERIFY(QTest::qWaitFor(
        [&] { return Stored(*w, keys[0]).size() == 5 && Stored(*w, keys[1]).size() == 3; },
        kCollectMs));
    for (const QString &k : keys)
        QTest::mouseClick(w->FindKeyFrameByName(k)->btnstop, Qt::LeftButton);
    for (const QString &k : keys)
        QVERIFY(WaitKeywordEnded(*w, k, kCollectMs));
    QTRY_VERIFY_WITH_TIMEOUT(Tfmtbmain::LiveCollectors() == 0, kCollectMs);

    const QList<RateRequest> rates = RateRequests(m_sim).mid(ratesBefore);
    QSet<int> requested;
    for (const RateRequest &r : rates)
        requested << r.shopId;
    // Both keywords had every other shop's rating page read in that stretch...
    int others = 0;
    for (const QString &k : keys) {
        for (const auto &tb : Stored(*w, k)) {
            if (!tb->isTmall) {
                ++others;
                QVERIFY2(requested.contains(ShopId(*tb)), qPrintable(k));
            }
        }
    }
    QCOMPARE(others, 6);
    // ...and no two of those requests came less than 2 s apart.
    for (int i = 1; i < rates.size(); ++i)
        QVERIFY2(rates[i].time - rates[i - 1].time >= 2.0,
                 qPrintable(u"rating requests %1 and %2 came %3 s apart"_s.arg(i - 1).arg(i).arg(
                     rates[i].time - rates[i - 1].time)));
}

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TstReviewCounts t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_reviewcounts.moc"
