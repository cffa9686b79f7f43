// The login window against the site simulator: real Qt WebEngine on the program's profile,
// real HTTP, the simulator's login form filled in the page.
#include "browserprofile.h"
#include "fmtbweb.h"
#include "httpclient.h"
#include "pageloader.h"
#include "ratepage.h"
#include "settings.h"
#include "testsupport.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int LoadTimeoutMs = 30000;

// What the window handed over, and what it had seen when it did.
struct Handed
{
    int calls = 0;
    QString cookies;
    QString memo;
};

// "home:/x" and "login:/x" as full addresses on the home and the login host.
QString Address(QString a)
{
    if (a.startsWith(u"home:"_s))
        return a.replace(0, 5, Settings::HomeBase());
    return a.replace(0, 6, Settings::LoginBase());
}

} // namespace

class TstFmtbweb : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void loginThroughTheFormReachesTheCollectors();
    void arrivalRecordsTheLogin_data();
    void arrivalRecordsTheLogin();
    void closingWithoutLoginRecordsNothing_data();
    void closingWithoutLoginRecordsNothing();
    void twoWindowsAreIndependent();

private:
    QPointer<Tfmtbweb> Open(std::shared_ptr<Handed> &handed);
    static bool WaitForAddress(Tfmtbweb *fm, const QString &addr);
    static void SubmitLogin(Tfmtbweb *fm, const QString &user);
    // document.cookie of a search page loaded in a hidden page on the program's profile.
    QString SearchPageCookies();

    std::unique_ptr<TempAppDir> m_dir;
    SiteSim m_sim;
    QString m_loginUrl;
};

void TstFmtbweb::initTestCase()
{
    m_dir = std::make_unique<TempAppDir>();
    QVERIFY2(m_sim.start(), qPrintable(m_sim.error()));
    m_sim.applySettings();
    m_loginUrl = Settings::LoginBase() + u"/"_s;
    QVERIFY(!m_loginUrl.contains(Settings::HomeBase()));
}

void TstFmtbweb::cleanupTestCase()
{
    FreeTbLogins(); // pages before their profile
    ReleaseBrowserProfile();
}

QPointer<Tfmtbweb> TstFmtbweb::Open(std::shared_ptr<Handed> &handed)
{
    handed = std::make_shared<Handed>();
    auto fm = std::make_shared<QPointer<Tfmtbweb>>();
    *fm = ShowTbLogin(this, [handed, fm](const QString &cookies) {
        ++handed->calls;
        handed->cookies = cookies;
        if (*fm)
            handed->memo = (*fm)->Memo1->toPlainText();
    });
    return *fm;
}

bool TstFmtbweb::WaitForAddress(Tfmtbweb *fm, const QString &addr)
{
    return QTest::qWaitFor(
        [&] { return fm && fm->Memo1->toPlainText().split(u'\n').contains(addr); }, LoadTimeoutMs);
}

void TstFmtbweb::SubmitLogin(Tfmtbweb *fm, const QString &user)
{
    fm->wb1->page()->runJavaScript(u"document.getElementById('user').value = '%1';"
                                   "document.getElementById('password').value = 'secret';"
                                   "document.getElementById('login').submit();"_s.arg(user));
}

QString TstFmtbweb::SearchPageCookies()
{
    QWebEngineView view; // never shown, as the main window's hidden browser
    auto *page = new THiddenPage(BrowserProfile(), &view);
    view.setPage(page);
    TPageLoader loader(page);
    bool done = false;
    QString cookies;
    loader.Load(QUrl(Settings::SearchBase() + u"/search?q=%E5%A5%B3%E8%A3%85&s=0"_s),
                [&](const QString &, const QString &c) {
                    done = true;
                    cookies = c;
                });
    if (!QTest::qWaitFor([&] { return done; }, LoadTimeoutMs))
        return u"(no answer)"_s;
    return cookies;
}

void TstFmtbweb::loginThroughTheFormReachesTheCollectors()
{
    // Logged out, the rating page is the login page: no counts.
    const QString before = SearchPageCookies();
    QVERIFY2(!before.contains(u"sim_login"_s), qPrintable(before));

    std::shared_ptr<Handed> handed;
    QPointer<Tfmtbweb> fm = Open(handed);
    QVERIFY(fm);
    QCOMPARE(fm->windowTitle(), u"登录淘宝"_s);
    // An ordinary window within the screen, saying what to do.
    QVERIFY(!fm->isMaximized());
    QVERIFY(fm->screen()->availableGeometry().contains(fm->geometry()));
    QVERIFY(fm->lblhint->isVisible());
    QVERIFY(fm->lblhint->text().contains(u"登录"_s));
    QVERIFY(fm->lblhint->text().contains(u"自动关闭"_s));
    QVERIFY(!fm->parentWidget());
    QVERIFY(WaitForAddress(fm, m_loginUrl));
    QSignalSpy cancelled(fm.data(), &Tfmtbweb::TbLoginCancelled);

    SubmitLogin(fm, u"tester"_s);
    QTRY_VERIFY_WITH_TIMEOUT(fm.isNull(), LoadTimeoutMs);
    QCOMPARE(handed->calls, 1);
    QCOMPARE(cancelled.size(), 0);
    // The member page's own document cookies; the HttpOnly session cookie is not among them.
    QVERIFY2(handed->cookies.contains(u"sim_home=1"_s), qPrintable(handed->cookies));
    QVERIFY(!handed->cookies.contains(u"sim_session"_s));
    QVERIFY2(handed->memo.contains(Settings::HomeBase() + u"/my_taobao.htm"_s),
             qPrintable(handed->memo));

    bool posted = false;
    for (const QJsonObject &r : m_sim.requests())
        posted |= r.value(u"method"_s).toString() == u"POST"_s &&
                  r.value(u"body"_s).toString().contains(u"user=tester"_s);
    QVERIFY(posted);

    // The login is in the shared cookie store: the hidden browser's result page carries it,
    // and the collector's client gets the rating page with that cookie text.
    const QString after = SearchPageCookies();
    QVERIFY2(after.contains(u"sim_login=ok"_s), qPrintable(after));
    QVERIFY(!after.contains(u"sim_session"_s));
    THttpClient http;
    const QString rate = m_sim.base() + u"/rate/7.htm"_s;
    TTbInfo out, in;
    ParseRatePage(QString::fromUtf8(http.Get(rate, before)), out);
    QCOMPARE(out.weekok, 0);
    ParseRatePage(QString::fromUtf8(http.Get(rate, after)), in);
    QCOMPARE(in.weekok, 7); // the simulator's count for shop 7, week, good reviews
    QCOMPARE(in.yearbad, (7 * 12) % 97);
}

void TstFmtbweb::arrivalRecordsTheLogin_data()
{
    // Where the window is sent by hand, and an address it must have completed.
    QTest::addColumn<QString>("go");
    QTest::addColumn<QString>("seen");
    QTest::addRow("home page, without logging in") << u"home:/"_s << u"home:/"_s;
    QTest::addRow("my_taobao.htm on another host")
        << u"login:/my_taobao.htm?x=1"_s << u"login:/my_taobao.htm?x=1"_s;
    // The top document is not the member page; only its frame is.
    QTest::addRow("frame") << u"login:/login/framed"_s << u"login:/my_taobao.htm?in=frame"_s;
    QTest::addRow("frame of another origin")
        << u"login:/login/framed?cross=1"_s << u"home:/my_taobao.htm?in=frame"_s;
}

void TstFmtbweb::arrivalRecordsTheLogin()
{
    QFETCH(QString, go);
    QFETCH(QString, seen);

    std::shared_ptr<Handed> handed;
    QPointer<Tfmtbweb> fm = Open(handed);
    QVERIFY(WaitForAddress(fm, m_loginUrl));
    QVERIFY(fm); // the login page itself is no arrival
    fm->wb1->load(QUrl(Address(go)));
    QTRY_VERIFY_WITH_TIMEOUT(fm.isNull(), LoadTimeoutMs);
    QCOMPARE(handed->calls, 1);
    QVERIFY2(handed->memo.split(u'\n').contains(Address(seen)), qPrintable(handed->memo));
}

void TstFmtbweb::closingWithoutLoginRecordsNothing_data()
{
    QTest::addColumn<bool>("byEsc");
    QTest::addRow("close box") << false;
    QTest::addRow("Esc in the page") << true;
}

void TstFmtbweb::closingWithoutLoginRecordsNothing()
{
    QFETCH(bool, byEsc);
    std::shared_ptr<Handed> handed;
    QPointer<Tfmtbweb> fm = Open(handed);
    QVERIFY(WaitForAddress(fm, m_loginUrl));
    // Another page of the site is no arrival either.
    const QString other = Settings::LoginBase() + u"/tp/echo?elsewhere"_s;
    fm->wb1->load(QUrl(other));
    QVERIFY(WaitForAddress(fm, other));
    QVERIFY(fm);
    QCOMPARE(fm->Memo1->toPlainText().split(u'\n').first(), u"Memo1"_s);

    QSignalSpy cancelled(fm.data(), &Tfmtbweb::TbLoginCancelled);
    if (byEsc) {
        fm->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(fm));
        fm->wb1->setFocus();
        QTest::keyClick(fm->wb1->focusProxy() ? fm->wb1->focusProxy() : fm->wb1, Qt::Key_Escape);
    } else {
        fm->close();
    }
    QTRY_VERIFY_WITH_TIMEOUT(fm.isNull(), LoadTimeoutMs);
    QCOMPARE(handed->calls, 0);
    QCOMPARE(cancelled.size(), 1);
}

void TstFmtbweb::twoWindowsAreIndependent()
{
    std::shared_ptr<Handed> first, second;
    QPointer<Tfmtbweb> a = Open(first);
    QPointer<Tfmtbweb> b = Open(second);
    QVERIFY(a != b);
    QVERIFY(WaitForAddress(a, m_loginUrl));
    QVERIFY(WaitForAddress(b, m_loginUrl));

    SubmitLogin(b, u"second"_s);
    QTRY_VERIFY_WITH_TIMEOUT(b.isNull(), LoadTimeoutMs);
    QCOMPARE(second->calls, 1);
    QVERIFY(a);
    QCOMPARE(first->calls, 0);

    a->close();
    QTRY_VERIFY_WITH_TIMEOUT(a.isNull(), LoadTimeoutMs);
    QCOMPARE(first->calls, 0);
    QCOMPARE(second->calls, 1);
}

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TstFmtbweb t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_fmtbweb.moc"
