// Which hosts a rating page may be read from, and over which scheme.
#include "ratehosts.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Table-driven checks of two steps a rating address passes: whether its host may be read, and
// which address is fetched. Qt Test runs each test slot once per row of the slot named with _data.
// The allows rows put a host list and a search base into the environment and build the rule from
// them, while the scheme rows pass their strings straight to RateFetchUrl.
class TstRateHosts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void allows_data()
    {
        QTest::addColumn<QString>("setting"); // QARVELO_RATE_HOSTS; empty: from the search base
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        const QString tb = u"https://s.taobao.com"_s;
        QTest::addRow("sibling of the search host")
            << QString() << tb << u"https://rate.taobao.com/user-rate-1.htm"_s << true;
        QTest::addRow("the domain itself") << QString() << tb << u"http://taobao.com/r"_s << true;
        QTest::addRow("port ignored")
            << QString() << tb << u"http://rate.taobao.com:8080/r"_s << true;
        // The host differs from rate.taobao.com only by case and the root dot, neither of which
        // changes the domain it names.
        QTest::addRow("upper case, trailing dot")
            << QString() << tb << u"http://RATE.Taobao.COM./r"_s << true;
        QTest::addRow("another host") << QString() << tb << u"http://evil.example/r"_s << false;
        // A plain ends-with test on taobao.com would accept this host, so the match has to start
        // at a dot.
        QTest::addRow("suffix without a dot")
            << QString() << tb << u"http://eviltaobao.com/r"_s << false;
        QTest::addRow("domain as a subdomain elsewhere")
            << QString() << tb << u"http://taobao.com.evil.example/r"_s << false;
        // Everything before the @ is user info, so the host compared here is evil.example.
        QTest::addRow("user part naming the domain")
            << QString() << tb << u"http://taobao.com@evil.example/r"_s << false;
        // The host alone would pass, so the refusal comes from the scheme.
        QTest::addRow("other scheme") << QString() << tb << u"ftp://rate.taobao.com/r"_s << false;
        // An address has no parent domain, so it is compared whole. Ports 5000 and 6000 differ
        // without effect.
        QTest::addRow("address: exact")
            << QString() << u"http://127.0.0.1:5000"_s << u"http://127.0.0.1:6000/r"_s << true;
        QTest::addRow("address: another")
            << QString() << u"http://127.0.0.1:5000"_s << u"http://127.0.0.2:5000/r"_s << false;
        QTest::addRow("setting replaces the default")
            << u"tmall.com; taobao.com"_s << u"http://127.0.0.1:5000"_s
            << u"https://rate.tmall.com/r"_s << true;
        QTest::addRow("setting: search host no longer implied")
            << u"tmall.com"_s << tb << u"https://rate.taobao.com/r"_s << false;
        // The entry loses its "*." and its port 8443, leaving kit.localhost, which covers
        // rate.kit.localhost on port 1. A comma separates entries here, a semicolon and a blank in
        // the tmall.com row.
        QTest::addRow("setting with ports and wildcards")
            << u"*.kit.localhost:8443,127.0.0.1:80"_s << tb << u"http://rate.kit.localhost:1/r"_s
            << true;
    }
    void allows()
    {
        QFETCH(QString, setting);
        QFETCH(QString, search);
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        // Both variables are written for every row, even with an empty value, so no row inherits
        // the previous one's. This must come before FromSettings, which works from them.
        qputenv("QARVELO_RATE_HOSTS", setting.toUtf8());
        qputenv("QARVELO_SEARCH_BASE", search.toUtf8());
        QCOMPARE(TRateHosts::FromSettings().Allows(QUrl(url)), allowed);
    }

    void scheme_data()
    {
        QTest::addColumn<QString>("listed");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("fetched"); // empty: no address
        QTest::addRow("https search")
            << u"//rate.taobao.com/u-1.htm"_s << u"https://s.taobao.com/search?q=x"_s
            << u"https://rate.taobao.com/u-1.htm"_s;
        QTest::addRow("http search")
            << u"//rate.taobao.com/u-1.htm"_s << u"http://s.taobao.com/search"_s
            << u"http://rate.taobao.com/u-1.htm"_s;
        // The search page's scheme wins over the one stored with the shop, so an http address is
        // fetched over https.
        QTest::addRow("stored http, https search")
            << u"http://rate.taobao.com/u-1.htm"_s << u"https://s.taobao.com/"_s
            << u"https://rate.taobao.com/u-1.htm"_s;
        QTest::addRow("another scheme")
            << u"file:///etc/passwd"_s << u"https://s.taobao.com/"_s << QString();
        // A path alone is not resolved against the search page. The result is empty.
        QTest::addRow("no host") << u"/rate/1.htm"_s << u"https://s.taobao.com/"_s << QString();
    }
    void scheme()
    {
        QFETCH(QString, listed);
        QFETCH(QString, page);
        QFETCH(QString, fetched);
        QCOMPARE(RateFetchUrl(listed, page).toString(), fetched);
    }
};

QTEST_GUILESS_MAIN(TstRateHosts)
#include "tst_ratehosts.moc"
