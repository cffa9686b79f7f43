// What the site answered with, told from the final address and the page source.
#include "pagekind.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Checks how a page's address and source together decide its kind, using literal strings with no
// server or browser. Each data slot fills a table of address, source and expected kind, and the
// slot of the same name runs once per row and compares the classifier's answer. Both tables draw
// on the same sample list, slider and login form, and pass the same login host. The last two slots
// cover how that host is chosen and how a title is read. The metatype declaration lets the kind be
// a column type.
Q_DECLARE_METATYPE(TPageKind)

class TstPageKind : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void resultPage_data();
    void resultPage();
    void ratePage_data();
    void ratePage();
    void loginHost();
    void title();
};

namespace {
const QString kLogin = u"login.kit.localhost"_s;
const QString kSearch = u"http://s.kit.localhost:8080/search?q=x&s=20"_s;
// The item title holds "punish" on purpose: a word inside a real list must not turn it into a
// verification page.
const QString kList =
    uR"(<script>g={"shopItems":[{"title":"punish 店"}],"apiUrl":"//x"}</script>)"_s;
const QString kSlider = uR"(<div id="nc_1_wrapper"><span id="nc_1_n1z"></span></div>)"_s;
// Mixed case and single quotes keep the password field check from depending on one way of writing
// it.
const QString kLoginForm =
    uR"(<form><input name="user"><INPUT id=p TYPE='password' name=password></form>)"_s;
} // namespace

void TstPageKind::resultPage_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("source");
    QTest::addColumn<TPageKind>("kind");
    QTest::addRow("result list") << kSearch << kList << TPageKind::Result;
    // The list's presence decides, not its length, so a search without hits is still a result.
    QTest::addRow("empty result list")
        << kSearch << uR"("shopItems":[],"apiUrl":"")"_s << TPageKind::Result;
    // A list wins over any word in it, and over an address that looks walled.
    QTest::addRow("list with wall words") << u"http://s.kit.localhost/_____tmd_____/punish"_s
                                          << kList + kLoginForm << TPageKind::Result;
    // The body holds no slider, so the address alone must give Verify; the next row is the
    // reverse.
    QTest::addRow("punish address")
        << u"http://s.kit.localhost/_____tmd_____/punish?x5secdata=ab&url=x"_s << u"<p>请稍候</p>"_s
        << TPageKind::Verify;
    QTest::addRow("slider in page at own address") << kSearch << kSlider << TPageKind::Verify;
    // The upper-case host must still match the lower-case kLogin.
    QTest::addRow("ended on login host")
        << u"https://LOGIN.kit.localhost/?redirectURL=x"_s << u"<p>x</p>"_s << TPageKind::Login;
    QTest::addRow("login form elsewhere") << kSearch << kLoginForm << TPageKind::Login;
    QTest::addRow("error page") << kSearch << u"<title>系统繁忙</title><h1>稍后再试</h1>"_s
                                << TPageKind::Other;
    // "password" appears only in the name, while the type is text.
    QTest::addRow("text input is no login form")
        << kSearch << u"<input type=\"text\" name=\"passwordhint\">"_s << TPageKind::Other;
    QTest::addRow("nothing") << QString() << QString() << TPageKind::Other;
    QTest::addRow("list marker without colon")
        << kSearch << u"\"shopItems\" []"_s << TPageKind::Other;
}

void TstPageKind::resultPage()
{
    QFETCH(QString, url);
    QFETCH(QString, source);
    QFETCH(TPageKind, kind);
    QCOMPARE(ClassifyResultPage(url, source, kLogin), kind);
}

void TstPageKind::ratePage_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("source");
    QTest::addColumn<TPageKind>("kind");
    const QString rate = u"http://rate.kit.localhost/rate/5.htm"_s;
    QTest::addRow("review area") << rate << u"<div id=\"J_show_list\"><tr>总数</tr></div>"_s
                                 << TPageKind::Result;
    QTest::addRow("redirected to login")
        << u"http://login.kit.localhost/?redirectURL=r"_s << u"<p>登录</p>"_s << TPageKind::Login;
    QTest::addRow("login form in place") << rate << kLoginForm << TPageKind::Login;
    QTest::addRow("slider") << rate << kSlider << TPageKind::Verify;
    QTest::addRow("empty body") << rate << QString() << TPageKind::Other;
    // A result list is not a rating page.
    QTest::addRow("result list") << rate << kList << TPageKind::Other;
}

void TstPageKind::ratePage()
{
    QFETCH(QString, url);
    QFETCH(QString, source);
    QFETCH(TPageKind, kind);
    QCOMPARE(ClassifyRatePage(url, source, kLogin), kind);
}

void TstPageKind::loginHost()
{
    // The hosts differ, so the login host comes back bare, without scheme or port 80.
    QCOMPARE(LoginHostForClassify(u"http://login.kit.localhost:80"_s, kSearch), kLogin);
    // One host for both: only the login form can tell, or every page would be a login.
    QCOMPARE(LoginHostForClassify(u"http://127.0.0.1:9"_s, u"http://127.0.0.1:9"_s), QString());
    // With an empty login host, the address match must stay off.
    QCOMPARE(ClassifyResultPage(u"http://127.0.0.1:9/search"_s, u"<p/>"_s, QString()),
             TPageKind::Other);
}

void TstPageKind::title()
{
    // Outer whitespace is trimmed, the inner space stays.
    QCOMPARE(PageTitle(u"<html><head><TITLE lang=zh>\n 系统 繁忙 \n</TITLE>"_s), u"系统 繁忙"_s);
    QCOMPARE(PageTitle(u"<p>no title</p>"_s), QString());
}

QTEST_GUILESS_MAIN(TstPageKind)
#include "tst_pagekind.moc"
