// The site's walls end to end: the real main window and qarvelo-cli against the simulator's
// slider verification, login wall and expiring login, served on separate host names of one
// cookie domain. Each test has its own simulator, program folder and browser profile, so no
// pass cookie or login carries from one test to the next.
#include "browserprofile.h"
#include "codepage.h"
#include "fmkeys.h"
#include "fmtbmain.h"
#include "fmtbweb.h"
#include "global.h"
#include "keysunit.h"
#include "mainwindowtest.h"
#include "rawdb.h"
#include "settings.h"
#include "testsupport.h"
#include "runstore.h"
#include "wallguard.h"
#include "wallpass.h"
#include "wallpasstest.h"

#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>
#include <QWebEngineView>

#include <array>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kCollectMs = 120000;
constexpr int kLoadMs = 30000;
const QString kDemo = u"demo shop"_s; // 45 shops on three pages
const QString kNvzhuang = u"女装"_s;  // 53 shops on three pages

// Result-page requests for one offset, and requests to the verification service's pages.
int SearchRequests(const SiteSim &sim, int offset)
{
    int n = 0;
    for (const QJsonObject &r : sim.requests()) {
        if (r.value(u"path"_s).toString() == u"/search"_s &&
            QUrlQuery(r.value(u"query"_s).toString()).queryItemValue(u"s"_s).toInt() == offset)
            ++n;
    }
    return n;
}

int PathRequests(const SiteSim &sim, const QString &prefix)
{
    int n = 0;
    for (const QJsonObject &r : sim.requests())
        n += r.value(u"path"_s).toString().startsWith(prefix) ? 1 : 0;
    return n;
}

QList<int> RateShopIds(const SiteSim &sim)
{
    static const QRegularExpression re(u"^/rate/(\\d+)\\.htm$"_s);
    QList<int> out;
    for (const QJsonObject &r : sim.requests()) {
        const auto m = re.match(r.value(u"path"_s).toString());
        if (m.hasMatch())
            out << m.captured(1).toInt();
    }
    return out;
}

// What the simulator's rating page of the shop shows (tools/sitesim/site_rating.py).
std::array<qint32, 12> SimulatorCounts(int shopId)
{
    std::array<qint32, 12> out{};
    for (int i = 0; i < 12; ++i)
        out[size_t(i)] = qint32((qint64(shopId) * (i + 1)) % 97);
    return out;
}

// The keyword's stored shops as another program reads the database file: each shop's id
// (from its rating address), Tmall flag and twelve counts.
struct StoredShop
{
    int id = 0;
    bool tmall = false;
    std::array<qint32, 12> counts{};
};

QList<StoredShop> StoredShops(const QString &key)
{
    RawDb db(GetExePath() + u"Data/Data.dll"_s);
    SqliteStmt st = db.prepare(
        "select i.userRateUrl, i.isTmall, weekok, weeknormal, weekbad, monthok, monthnormal, "
        "monthbad, byearok, byearnormal, byearbad, yearok, yearnormal, yearbad from tbl_infos i "
        "join tbl_keys k on k.ID = i.TID where k.KeyName = ?");
    const QByteArray name = CodePage::ToDb(key);
    sqlite3_bind_text(st.get(), 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    static const QRegularExpression re(u"/rate/(\\d+)\\.htm$"_s);
    QList<StoredShop> out;
    while (sqlite3_step(st.get()) == SQLITE_ROW) {
        StoredShop s;
        const auto *url = reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0));
        s.id = re.match(CodePage::FromDb(QByteArray(url ? url : ""))).captured(1).toInt();
        s.tmall = sqlite3_column_int(st.get(), 1) != 0;
        for (int i = 0; i < 12; ++i)
            s.counts[size_t(i)] = sqlite3_column_int(st.get(), 2 + i);
        out << s;
    }
    return out;
}

int ResumePage(const QString &key)
{
    RawDb db(GetExePath() + u"Data/Data.dll"_s);
    SqliteStmt st = db.prepare("select SearchPage from tbl_keys where KeyName = ?");
    const QByteArray name = CodePage::ToDb(key);
    sqlite3_bind_text(st.get(), 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    return sqlite3_step(st.get()) == SQLITE_ROW ? sqlite3_column_int(st.get(), 0) : -1;
}

// Fills and sends the simulator's login form in a login window, as a person would.
void LogInThrough(Tfmtbweb *fm)
{
    fm->wb1->page()->runJavaScript(u"document.getElementById('user').value = 'tester';"
                                   "document.getElementById('password').value = 'secret';"
                                   "document.getElementById('login').submit();"_s);
}

} // namespace

class TstWalls : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void sliderWallPassedInTheWindow();
    void twoKeywordsWaitOnOneWall();
    void oneTimeVerificationSkipsNothing();
    void loginWallOpensTheLoginWindow();
    void expiredLoginStoresNoUnreadCounts();
    void strangePagesEndTheRun();
    void knownShopsCostNoRatingRequest();
    void closedUnpassedWindowPausesTheKeyword();
    void stoppedAtTheWallIsFiledAsWall_data();
    void stoppedAtTheWallIsFiledAsWall();
    void cliStopsAtTheWall_data();
    void cliStopsAtTheWall();

private:
    void StartSim(const QStringList &flags);
    // Waits for the verification window on the wall and drags its "slider".
    void PressSlider();
    // Opens the login window from the main review box and logs in there.
    void LogIn(Tfmtbmain &w);

    std::unique_ptr<SiteSim> m_sim;
    std::unique_ptr<TempAppDir> m_dir;
    std::unique_ptr<MsgBoxRecorder> m_boxes;
};

void TstWalls::init()
{
    m_dir = std::make_unique<TempAppDir>();
    m_boxes = std::make_unique<MsgBoxRecorder>();
}

void TstWalls::cleanup()
{
    QTRY_VERIFY_WITH_TIMEOUT(Tfmtbmain::LiveCollectors() == 0, 30000);
    FreeTbLogins();
    for (const auto &p : VisibleTopLevel<TfmWallPass>())
        delete p.data();
    ReleaseBrowserProfile(); // the next test gets a cookie store of its own
    m_boxes.reset();
    m_sim.reset();
    m_dir.reset();
}

void TstWalls::StartSim(const QStringList &flags)
{
    m_sim = std::make_unique<SiteSim>();
    QVERIFY2(m_sim->start(flags), qPrintable(m_sim->error()));
    m_sim->applyKitSettings();
}

void TstWalls::PressSlider()
{
    QTRY_COMPARE_WITH_TIMEOUT(VisibleTopLevel<TfmWallPass>().size(), 1, kCollectMs);
    QCOMPARE(VisibleTopLevel<TfmWallPass>().first()->windowTitle(), u"安全验证"_s);
    QVERIFY(::PressSlider(kLoadMs));
}

void TstWalls::LogIn(Tfmtbmain &w)
{
    QTest::mouseClick(w.chkhzc, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(VisibleTopLevel<Tfmtbweb>().size(), 1, kLoadMs);
    QPointer<Tfmtbweb> fm = VisibleTopLevel<Tfmtbweb>().first();
    QTRY_VERIFY_WITH_TIMEOUT(fm->Memo1->toPlainText().contains(Settings::LoginBase()), kLoadMs);
    LogInThrough(fm);
    QTRY_VERIFY_WITH_TIMEOUT(fm.isNull(), kLoadMs);
    QVERIFY(w.WebInfo().BLogined);
}

void TstWalls::sliderWallPassedInTheWindow()
{
    StartSim({u"--slider-from"_s, u"2"_s});
    auto w = NewMainWindow();
    Tfmkeys *f = StartKeyword(*w, kDemo);
    QVERIFY(f);
    QTRY_COMPARE_WITH_TIMEOUT(f->lblstat->text(), u"需要验证"_s, kCollectMs);
    QVERIFY(f->btnwall->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(VisibleTopLevel<TfmWallPass>().size(), 1, kLoadMs);
    // The keyword waits: page 1 was read whole, page 2 asked for once and not read on.
    QCOMPARE(StoredShops(kDemo).size(), 20);
    QCOMPARE(SearchRequests(*m_sim, 20), 1);
    QCOMPARE(SearchRequests(*m_sim, 40), 0);
    QCOMPARE(ResumePage(kDemo), 2);
    // The README's picture, when asked for (scripts/screenshots).
    if (const QString dir = qEnvironmentVariable("QARVELO_SCREENSHOT_DIR"); !dir.isEmpty()) {
        f->lblkeysClick(); // the keyword's shops in the list beside its panel
        QVERIFY(w->grab().save(dir + u"/walls.png"_s));
    }

    PressSlider();
    QVERIFY(WaitKeywordEnded(*w, kDemo, kCollectMs));
    QCOMPARE(StoredShops(kDemo).size(), 45);
    QVERIFY(!f->btnwall->isVisible());
    // One request into the wall from the collector; the window's page was the walled one.
    QCOMPARE(PathRequests(*m_sim, u"/_____tmd_____/slide"_s), 1);
}

void TstWalls::twoKeywordsWaitOnOneWall()
{
    StartSim({u"--slider-from"_s, u"2"_s});
    auto w = NewMainWindow();
    Tfmkeys *a = StartKeyword(*w, kDemo);
    Tfmkeys *b = StartKeyword(*w, kNvzhuang);
    QVERIFY(a && b);
    QTRY_VERIFY_WITH_TIMEOUT(a->ShowsWallNeed() && b->ShowsWallNeed(), kCollectMs);
    QCOMPARE(VisibleTopLevel<TfmWallPass>().size(), 1);
    // Neither walks on while the wall stands: each asked for page 2 at most once.
    QVERIFY(SearchRequests(*m_sim, 20) <= 2);
    QCOMPARE(SearchRequests(*m_sim, 40), 0);

    PressSlider();
    QVERIFY(WaitKeywordEnded(*w, kDemo, kCollectMs));
    QVERIFY(WaitKeywordEnded(*w, kNvzhuang, kCollectMs));
    QCOMPARE(StoredShops(kDemo).size(), 45);
    QCOMPARE(StoredShops(kNvzhuang).size(), 53);
    QCOMPARE(PathRequests(*m_sim, u"/_____tmd_____/slide"_s), 1);
}

void TstWalls::oneTimeVerificationSkipsNothing()
{
    // Page 1 answers a verification page once; the window's own look at it finds the result
    // page again, which passes it without a person.
    StartSim({u"--verify-once"_s, u"1"_s});
    auto w = NewMainWindow();
    QVERIFY(StartKeyword(*w, kDemo));
    QVERIFY(WaitKeywordEnded(*w, kDemo, kCollectMs));
    QCOMPARE(StoredShops(kDemo).size(), 45);
    QTRY_VERIFY_WITH_TIMEOUT(VisibleTopLevel<TfmWallPass>().isEmpty(), kLoadMs);
}

void TstWalls::loginWallOpensTheLoginWindow()
{
    StartSim({u"--search-login"_s});
    auto w = NewMainWindow();
    Tfmkeys *f = StartKeyword(*w, kDemo);
    QVERIFY(f);
    QTRY_COMPARE_WITH_TIMEOUT(VisibleTopLevel<Tfmtbweb>().size(), 1, kCollectMs);
    QCOMPARE(f->lblstat->text(), u"需要登录"_s);
    QPointer<Tfmtbweb> fm = VisibleTopLevel<Tfmtbweb>().first();
    QTRY_VERIFY_WITH_TIMEOUT(fm->Memo1->toPlainText().contains(Settings::LoginBase()), kLoadMs);
    QCOMPARE(StoredShops(kDemo).size(), 0);
    LogInThrough(fm);
    QTRY_VERIFY_WITH_TIMEOUT(fm.isNull(), kLoadMs);
    QVERIFY(WaitKeywordEnded(*w, kDemo, kCollectMs));
    QCOMPARE(StoredShops(kDemo).size(), 45);
    QVERIFY(w->WebInfo().BLogined);
}

void TstWalls::expiredLoginStoresNoUnreadCounts()
{
    // The login lasts four rating pages; then rating pages send the visitor to the login host.
    StartSim({u"--login-expires-after"_s, u"4"_s});
    auto w = NewMainWindow();
    LogIn(*w);
    QVERIFY(w->chkhzc->isChecked()); // the new keyword collects review counts
    Tfmkeys *f = StartKeyword(*w, kDemo);
    QVERIFY(f);
    QTRY_COMPARE_WITH_TIMEOUT(VisibleTopLevel<Tfmtbweb>().size(), 1, kCollectMs);
    QCOMPARE(f->lblstat->text(), u"需要登录"_s);
    // Waiting: no shop whose rating page answered the login redirect was stored.
    for (const StoredShop &s : StoredShops(kDemo)) {
        if (!s.tmall)
            QCOMPARE(s.counts, SimulatorCounts(s.id));
    }
    QPointer<Tfmtbweb> fm = VisibleTopLevel<Tfmtbweb>().first();
    QTRY_VERIFY_WITH_TIMEOUT(fm->Memo1->toPlainText().contains(Settings::LoginBase()), kLoadMs);
    LogInThrough(fm);
    QTRY_VERIFY_WITH_TIMEOUT(fm.isNull(), kLoadMs);
    QVERIFY(WaitKeywordEnded(*w, kDemo, kCollectMs));

    const QList<StoredShop> shops = StoredShops(kDemo);
    QCOMPARE(shops.size(), 45);
    for (const StoredShop &s : shops) {
        const std::array<qint32, 12> none{};
        QCOMPARE(s.counts, s.tmall ? none : SimulatorCounts(s.id));
    }
}

void TstWalls::strangePagesEndTheRun()
{
    StartSim({});
    auto w = NewMainWindow();
    const QString key = u"异常页"_s; // page 1 holds shops, then error pages
    QVERIFY(StartKeyword(*w, key));
    QVERIFY(WaitKeywordEnded(*w, key, kCollectMs));
    QCOMPARE(StoredShops(key).size(), 20);
    QCOMPARE(ResumePage(key), 2);
    QCOMPARE(SearchRequests(*m_sim, 80), 0);
    QCOMPARE(m_boxes->boxes().size(), 1);
    const QString text = m_boxes->boxes().first().text;
    QVERIFY2(text.contains(u"系统繁忙"_s) && text.contains(u"&s=20"_s), qPrintable(text));
}

void TstWalls::knownShopsCostNoRatingRequest()
{
    // Five shops on one page (one Tmall shop); later pages list them again, and the run
    // ends on those known shops. Each non-Tmall shop's rating page is asked for once.
    StartSim({});
    auto w = NewMainWindow();
    LogIn(*w);
    const QString key = u"少量店铺"_s;
    QVERIFY(StartKeyword(*w, key));
    QVERIFY(WaitKeywordEnded(*w, key, kCollectMs));
    QVERIFY(SearchRequests(*m_sim, 20) >= 1); // the known shops were listed again
    QList<int> ids = RateShopIds(*m_sim);
    QCOMPARE(ids.size(), 4);
    QCOMPARE(QSet<int>(ids.begin(), ids.end()).size(), 4);

    // A second run from page 1 (a half-read keyword read again) asks for none.
    w->Keys()->SearchPage(w->Keys()->GetKey(key)->ID, 1);
    w->Keys()->GetKey(key)->SearchPage = 1;
    Tfmkeys *f = w->FindKeyFrameByName(key);
    QTest::mouseClick(f->btnstart, Qt::LeftButton);
    QVERIFY(WaitKeywordEnded(*w, key, kCollectMs));
    QCOMPARE(RateShopIds(*m_sim).size(), 4);
}

void TstWalls::closedUnpassedWindowPausesTheKeyword()
{
    StartSim({u"--slider-from"_s, u"2"_s});
    auto w = NewMainWindow();
    Tfmkeys *f = StartKeyword(*w, kDemo);
    QVERIFY(f);
    QTRY_COMPARE_WITH_TIMEOUT(VisibleTopLevel<TfmWallPass>().size(), 1, kCollectMs);
    VisibleTopLevel<TfmWallPass>().first()->close();
    QCOMPARE(SearchRequests(*m_sim, 20), 1);
    QTRY_VERIFY_WITH_TIMEOUT(f->btncontinue->isVisible(), kLoadMs);
    QCOMPARE(f->lblstat->text(), u"需要验证"_s);
    QVERIFY(VisibleTopLevel<TfmWallPass>().isEmpty());
    // Resuming offers the page again; passing it lets the keyword go on to its end.
    QTest::mouseClick(f->btncontinue, Qt::LeftButton);
    PressSlider();
    QVERIFY(WaitKeywordEnded(*w, kDemo, kCollectMs));
    QCOMPARE(StoredShops(kDemo).size(), 45);
}

void TstWalls::stoppedAtTheWallIsFiledAsWall_data()
{
    QTest::addColumn<bool>("closeWindowFirst"); // the keyword pauses at the wall then
    QTest::addRow("pass window open") << false;
    QTest::addRow("pass window closed unpassed") << true;
}

void TstWalls::stoppedAtTheWallIsFiledAsWall()
{
    QFETCH(bool, closeWindowFirst);
    StartSim({u"--slider-from"_s, u"2"_s});
    auto w = NewMainWindow();
    Tfmkeys *f = StartKeyword(*w, kDemo);
    QVERIFY(f);
    QTRY_COMPARE_WITH_TIMEOUT(VisibleTopLevel<TfmWallPass>().size(), 1, kCollectMs);
    if (closeWindowFirst) {
        VisibleTopLevel<TfmWallPass>().first()->close();
        QTRY_VERIFY_WITH_TIMEOUT(f->btncontinue->isVisible(), kLoadMs);
    }
    QTest::mouseClick(f->btnstop, Qt::LeftButton);
    QVERIFY(WaitKeywordEnded(*w, kDemo, kCollectMs));
    const QList<TRunInfo> runs = TRunStore::Runs(w->Keys()->Db(), f->KeyID);
    QCOMPARE(runs.size(), 1);
    QVERIFY(runs.first().End.has_value());
    QCOMPARE(RunEndName(*runs.first().End), RunEndName(TRunEnd::Wall));
    QCOMPARE(ResumePage(kDemo), 2);
}

void TstWalls::cliStopsAtTheWall_data()
{
    QTest::addColumn<QStringList>("simFlags");
    QTest::addColumn<QString>("platform"); // the CLI's QT_QPA_PLATFORM
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("asked");
    QTest::addRow("slider, no display") << QStringList{u"--slider-from"_s, u"2"_s} << u"offscreen"_s
                                        << QStringList{} << u"a verification"_s;
    QTest::addRow("slider, --no-window") << QStringList{u"--slider-from"_s, u"2"_s} << QString()
                                         << QStringList{u"--no-window"_s} << u"a verification"_s;
    QTest::addRow("login, no display")
        << QStringList{u"--search-login"_s} << u"offscreen"_s << QStringList{} << u"a login"_s;
}

void TstWalls::cliStopsAtTheWall()
{
    QFETCH(QStringList, simFlags);
    QFETCH(QString, platform);
    QFETCH(QStringList, extra);
    QFETCH(QString, asked);
    StartSim(simFlags);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (platform.isEmpty())
        env.remove(u"QT_QPA_PLATFORM"_s);
    else
        env.insert(u"QT_QPA_PLATFORM"_s, platform);
    RunOptions o;
    o.env = env;
    o.timeoutMs = kCollectMs;
    const RunResult r =
        RunProgram(BuiltProgram(u"qarvelo-cli"_s), QStringList{u"collect"_s, kDemo} + extra, o);
    QVERIFY(r.started);
    const QString &err = r.err;
    QVERIFY2(r.code == 3, qPrintable(err));
    QVERIFY2(err.contains(u"asks for "_s + asked), qPrintable(err));
    QVERIFY2(err.contains(asked == u"a login"_s ? u"qarvelo-cli login"_s : u"display"_s),
             qPrintable(err));
    const bool slider = simFlags.first() == u"--slider-from"_s;
    QCOMPARE(ResumePage(kDemo), slider ? 2 : 1);
    QCOMPARE(StoredShops(kDemo).size(), slider ? 20 : 0);
    // Exactly one request into the standing wall, none past it.
    QCOMPARE(SearchRequests(*m_sim, slider ? 20 : 0), 1);
    QCOMPARE(SearchRequests(*m_sim, slider ? 40 : 20), 0);
    QVERIFY(PathRequests(*m_sim, u"/_____tmd_____/punish"_s) <= 1);
}

QTEST_MAIN(TstWalls)
#include "tst_walls.moc"
