// The shop-list parser on its own: ranks, record fields, type errors and pages that must not
// crash it; and the end-of-results rule over the store's answers, page by page.
#include "resultsend.h"
#include "shopparser.h"

#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Feeds hand-made search pages to the shop parser and checks the records, the error flag and the
// listed flag that come back, then checks the rule that decides when a run has reached its last
// results. Page sets a list text between the "shopItems" and "apiUrl" marks the parser cuts at,
// and PageOf and Shop build such lists from records. Parse runs a new parser on each page, so no
// state passes between cases. The end-of-results cases use no page text: they fold one set of
// answers per page into a count and ask after each whether to stop.
QString Page(const QString &listText)
{
    return u"<html><script>g_page_config = {\"mods\":{\"data\":{\"shopItems\":"_s + listText +
           u",\"apiUrl\":\"//s.example/api\"}}};</script></html>"_s;
}

// The records are joined as they are, without checking or escaping, so a case can put broken JSON
// into the list.
QString PageOf(const QStringList &shops)
{
    return Page(u"["_s + shops.join(u',') + u"]"_s);
}

// The title goes into the JSON text unescaped. A quote or backslash in it has to be escaped by the
// caller.
QString Shop(const QString &title)
{
    return u"{\"title\":\"%1\"}"_s.arg(title);
}

// Every field of a record by name, for tables that name only the fields they care about.
QVariantMap Fields(const TTbInfo &t)
{
    // The keys are the names the tables use. A name missing here reads as an invalid QVariant and
    // fails the comparison, so a new field must be added before a table can name it. The position
    // is left out and checked in placesFollowThePage.
    return {
        {u"TID"_s, t.TID},
        {u"title"_s, t.title},
        {u"nick"_s, t.nick},
        {u"provcity"_s, t.provcity},
        {u"totalsold"_s, t.totalsold},
        {u"procnt"_s, t.procnt},
        {u"goodratePercent"_s, t.goodratePercent},
        {u"shopUrl"_s, t.shopUrl},
        {u"mainAuction"_s, t.mainAuction},
        {u"userRateUrl"_s, t.userRateUrl},
        {u"isTmall"_s, t.isTmall},
        {u"shopRank"_s, t.shopRank},
        {u"shopxb"_s, t.shopxb},
        {u"shopjp"_s, t.shopjp},
        {u"mas"_s, t.mas},
        {u"mg"_s, t.mg},
        {u"sas"_s, t.sas},
        {u"sg"_s, t.sg},
        {u"cas"_s, t.cas},
        {u"cg"_s, t.cg},
    };
}

TParsedPage Parse(const QString &page)
{
    // 7 is the TID every record of these tests carries, and 1 is the place of the first shop on
    // the page.
    return TShopParser(7).Parse(page, 1);
}

} // namespace

class TstShopParser : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rankFromIconClass_data();
    void rankFromIconClass();
    void readsShop_data();
    void readsShop();
    void laterShopStartsClean();
    void wrongTypeEndsRun_data();
    void wrongTypeEndsRun();
    void pageWithoutShops_data();
    void pageWithoutShops();
    void placesFollowThePage();
    void endOfResults_data();
    void endOfResults();
    void hostileInputDoesNotCrash_data();
    void hostileInputDoesNotCrash();
};

void TstShopParser::rankFromIconClass_data()
{
    QTest::addColumn<QString>("iconClass");
    QTest::addColumn<QString>("rank");
    // Ranks run in steps of five: 1 to 5 are 心, 6 to 10 钻, 11 to 15 皇冠 and 16 to 20 金冠. Rank 12
    // has 11 ranks before it, which is two full steps and one more, so it is the second of the
    // third step: 2皇冠.
    QTest::addRow("1") << u"icon-supple-level seller-rank-1"_s << u"1心"_s;
    QTest::addRow("5") << u"seller-rank-5"_s << u"5心"_s;
    QTest::addRow("6") << u"seller-rank-6"_s << u"1钻"_s;
    // "seller-rank-1" is also the beginning of "seller-rank-10". The whole number has to be read,
    // or this shop would come out as 1心.
    QTest::addRow("10 not 1") << u"seller-rank-10"_s << u"5钻"_s;
    QTest::addRow("12 not 1") << u"x seller-rank-12 y"_s << u"2皇冠"_s;
    QTest::addRow("15") << u"seller-rank-15"_s << u"5皇冠"_s;
    QTest::addRow("16") << u"seller-rank-16"_s << u"1金冠"_s;
    QTest::addRow("19 not 1") << u"seller-rank-19"_s << u"4金冠"_s;
    QTest::addRow("20 not 2") << u"seller-rank-20"_s << u"5金冠"_s;
    QTest::addRow("tianmao") << u"icon-service-tianmao"_s << u"天猫"_s;
    // The numbered rank is preferred wherever the two words stand in the class, here with tianmao
    // first.
    QTest::addRow("rank beats tianmao") << u"tianmao seller-rank-3"_s << u"3心"_s;
    QTest::addRow("case counts") << u"Seller-Rank-3 TIANMAO"_s << QString();
    QTest::addRow("none") << u"icon-other"_s << QString();
    QTest::addRow("empty") << QString() << QString();
}

void TstShopParser::rankFromIconClass()
{
    QFETCH(QString, iconClass);
    QFETCH(QString, rank);
    QCOMPARE(RankFromIconClass(iconClass), rank);
}

void TstShopParser::readsShop_data()
{
    QTest::addColumn<QString>("shop");
    QTest::addColumn<QVariantMap>("expected");

    // The scores arrive as JSON text inside a JSON string, so they are parsed twice: once as part
    // of the shop, then on their own.
    const QString dsr =
        uR"({"mas":"4.8","mg":"12.34","sas":"4.7","sg":"-1.05","cas":"4.9","cg":"0.00"})"_s;
    // The quotes are escaped in a copy so that the inner object survives as the value of dsrStr.
    // Unescaped, the first inner quote would end the string and spoil the whole list.
    QString dsrEscaped = dsr;
    dsrEscaped.replace(u"\""_s, u"\\\""_s);
    // Besides the plain fields this covers the derived ones: addresses starting with "//" get
    // "http:", the rank comes from the icon class, and the two badge texts set shopxb and shopjp.
    // The unknown member "other" is passed over without an error.
    QTest::addRow("every member")
        << (uR"({"title":"女装 \"精品\" 店🌸","nick":"卖家","provcity":"浙江 杭州",)"
            uR"("totalsold":1234,"procnt":56,"goodratePercent":"98.50%",)"
            uR"("shopUrl":"//shop1.example/x.htm","mainAuction":"连衣裙","userRateUrl":"//rate.example/r1.htm",)"
            uR"("isTmall":false,"shopIcon":{"iconClass":"seller-rank-12"},)"
            uR"("icons":[{"text":"消费者保障"},{"text":"金牌卖家"}],"dsrInfo":{"dsrStr":")"_s +
            dsrEscaped + uR"("},"other":[1,2]})"_s)
        << QVariantMap{{u"TID"_s, 7},
                       {u"title"_s, u"女装 \"精品\" 店🌸"_s},
                       {u"nick"_s, u"卖家"_s},
                       {u"provcity"_s, u"浙江 杭州"_s},
                       {u"totalsold"_s, 1234},
                       {u"procnt"_s, 56},
                       {u"goodratePercent"_s, u"98.50%"_s},
                       {u"shopUrl"_s, u"http://shop1.example/x.htm"_s},
                       {u"mainAuction"_s, u"连衣裙"_s},
                       {u"userRateUrl"_s, u"http://rate.example/r1.htm"_s},
                       {u"isTmall"_s, false},
                       {u"shopRank"_s, u"2皇冠"_s},
                       {u"shopxb"_s, true},
                       {u"shopjp"_s, true},
                       {u"mas"_s, u"4.8"_s},
                       {u"mg"_s, u"12.34"_s},
                       {u"sas"_s, u"4.7"_s},
                       {u"sg"_s, u"-1.05"_s},
                       {u"cas"_s, u"4.9"_s},
                       {u"cg"_s, u"0.00"_s}};
    // The expected map comes from a default record through Fields, so this row compares every
    // field and shows that absent members leave the defaults in place.
    QTest::addRow("nothing but a title") << Shop(u"t"_s) << Fields([] {
        TTbInfo t;
        t.TID = 7;
        t.title = u"t"_s;
        return t;
    }());
    // An empty address gets no "http:" in front, so it can still be recognised as missing.
    QTest::addRow("empty shopUrl stays empty")
        << uR"({"shopUrl":"","userRateUrl":""})"_s
        << QVariantMap{{u"shopUrl"_s, QString()}, {u"userRateUrl"_s, QString()}};
    QTest::addRow("scheme put in front whatever follows")
        << uR"({"shopUrl":"https://a/b","userRateUrl":"x"})"_s
        << QVariantMap{{u"shopUrl"_s, u"http:https://a/b"_s}, {u"userRateUrl"_s, u"http:x"_s}};
    // In a raw literal the backslashes reach the JSON parser untouched, so it is the parser that
    // decodes them.
    QTest::addRow("escapes decoded")
        << uR"({"title":"a\u4e2d\"\\\/b"})"_s << QVariantMap{{u"title"_s, u"a中\"\\/b"_s}};
    // The apostrophe turns into a blank, while +, &, ; and % vanish without one: "a+b&c;d%e"
    // becomes "abcde".
    QTest::addRow("cleaning") << uR"({"mainAuction":"Tom's a+b&c;d%e"})"_s
                              << QVariantMap{{u"mainAuction"_s, u"Tom s abcde"_s}};
    QTest::addRow("0000 cut") << uR"({"mainAuction":"童装0000批发0000"})"_s
                              << QVariantMap{{u"mainAuction"_s, u"童装"_s}};
    QTest::addRow("0000 first") << uR"({"mainAuction":"0000批发"})"_s
                                << QVariantMap{{u"mainAuction"_s, QString()}};
    // Cleaning comes before the cut. Dropping the semicolon turns "a00;00b" into "a0000b", and the
    // cut at 0000 then leaves "a". In the other order no 0000 would be found and "a0000b" would
    // stay.
    QTest::addRow("0000 made by cleaning")
        << uR"({"mainAuction":"a00;00b"})"_s << QVariantMap{{u"mainAuction"_s, u"a"_s}};
    // Numbers are cut towards zero, so -3.7 gives -3, where rounding down would give -4.
    QTest::addRow("fraction truncated") << uR"({"totalsold":12.9,"procnt":-3.7})"_s
                                        << QVariantMap{{u"totalsold"_s, 12}, {u"procnt"_s, -3}};
    QTest::addRow("exponent") << uR"({"totalsold":1.5e3})"_s << QVariantMap{{u"totalsold"_s, 1500}};
    // 1e12 is far above 2147483647. The value is held at the limit of its sign and does not wrap
    // round to an unrelated number.
    QTest::addRow("beyond 32 bits saturates")
        << uR"({"totalsold":1e12,"procnt":-1e12})"_s
        << QVariantMap{{u"totalsold"_s, std::numeric_limits<qint32>::max()},
                       {u"procnt"_s, std::numeric_limits<qint32>::min()}};
    QTest::addRow("tmall")
        << uR"({"isTmall":true,"shopIcon":{"iconClass":"icon-service-tianmao"}})"_s
        << QVariantMap{{u"isTmall"_s, true}, {u"shopRank"_s, u"天猫"_s}};
    QTest::addRow("icon without class")
        << uR"({"shopIcon":{}})"_s << QVariantMap{{u"shopRank"_s, QString()}};
    // The first text only begins with the badge name, and the second has a blank at its end, so
    // neither counts. The third entry has no text at all, which is allowed and not a type error.
    QTest::addRow("badge compared whole")
        << uR"({"icons":[{"text":"消费者保障计划"},{"text":"金牌卖家 "},{"title":"x"}]})"_s
        << QVariantMap{{u"shopxb"_s, false}, {u"shopjp"_s, false}};
    QTest::addRow("one badge") << uR"({"icons":[{"text":"金牌卖家"}]})"_s
                               << QVariantMap{{u"shopxb"_s, false}, {u"shopjp"_s, true}};
    // Score text that is no JSON only leaves the scores empty, and the shop is kept without an
    // error. Text that is valid JSON of another kind, such as "[1]", is an error in
    // wrongTypeEndsRun.
    QTest::addRow("dsrStr not JSON") << uR"({"dsrInfo":{"dsrStr":"{mas:4"}})"_s
                                     << QVariantMap{{u"mas"_s, QString()}, {u"cg"_s, QString()}};
    QTest::addRow("dsrStr empty") << uR"({"dsrInfo":{"dsrStr":""}})"_s
                                  << QVariantMap{{u"mas"_s, QString()}};
    QTest::addRow("dsrInfo without dsrStr")
        << uR"({"dsrInfo":{}})"_s << QVariantMap{{u"mas"_s, QString()}};
    QTest::addRow("some scores") << uR"({"dsrInfo":{"dsrStr":"{\"mas\":\"4.1\"}"}})"_s
                                 << QVariantMap{{u"mas"_s, u"4.1"_s}, {u"sas"_s, QString()}};
}

void TstShopParser::readsShop()
{
    QFETCH(QString, shop);
    QFETCH(QVariantMap, expected);
    const TParsedPage page = Parse(PageOf({shop}));
    QVERIFY(page.listed);
    QVERIFY(!page.error);
    QCOMPARE(page.shops.size(), 1);
    const QVariantMap got = Fields(page.shops.first());
    // Only the fields a row names are compared, so a row says nothing about the others.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(got.value(it.key()), it.value());
}

void TstShopParser::laterShopStartsClean()
{
    // The first shop sets rank, badges, a score and a sales figure, and the second has only a
    // title. If the parser reused one record without clearing it, those values would show up in
    // the second.
    const TParsedPage page = Parse(PageOf(
        {uR"({"title":"a","shopIcon":{"iconClass":"seller-rank-3"},"icons":[{"text":"消费者保障"},)"
         uR"({"text":"金牌卖家"}],"dsrInfo":{"dsrStr":"{\"mas\":\"4.8\"}"},"totalsold":5})"_s,
         Shop(u"b"_s)}));
    QCOMPARE(page.shops.size(), 2);
    TTbInfo expected;
    expected.TID = 7;
    expected.title = u"b"_s;
    QCOMPARE(Fields(page.shops.at(1)), Fields(expected));
}

// An absent member is fine, but one that is present with the wrong JSON type stops the page. Null
// counts as a wrong type, and nothing is converted: "12" is no number and 1 is no Boolean.
void TstShopParser::wrongTypeEndsRun_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("reportsBefore");
    // The stated return type makes the lambda hand back a finished QString. Where Qt is set to
    // build + lazily, a deduced type could refer to temporaries that are gone by then.
    const auto one = [](const QString &shop) -> QString { return u"["_s + shop + u"]"_s; };
    QTest::addRow("title null") << one(uR"({"title":null})"_s) << 0;
    QTest::addRow("title number") << one(uR"({"title":5})"_s) << 0;
    QTest::addRow("nick object") << one(uR"({"nick":{}})"_s) << 0;
    QTest::addRow("totalsold string") << one(uR"({"totalsold":"12"})"_s) << 0;
    QTest::addRow("procnt null") << one(uR"({"procnt":null})"_s) << 0;
    QTest::addRow("procnt Boolean") << one(uR"({"procnt":true})"_s) << 0;
    QTest::addRow("shopUrl number") << one(uR"({"shopUrl":1})"_s) << 0;
    QTest::addRow("mainAuction array") << one(uR"({"mainAuction":[]})"_s) << 0;
    QTest::addRow("isTmall string") << one(uR"({"isTmall":"true"})"_s) << 0;
    QTest::addRow("isTmall number") << one(uR"({"isTmall":1})"_s) << 0;
    QTest::addRow("shopIcon string") << one(uR"({"shopIcon":"seller-rank-3"})"_s) << 0;
    QTest::addRow("shopIcon null") << one(uR"({"shopIcon":null})"_s) << 0;
    QTest::addRow("iconClass number") << one(uR"({"shopIcon":{"iconClass":3}})"_s) << 0;
    QTest::addRow("icons object") << one(uR"({"icons":{"text":"金牌卖家"}})"_s) << 0;
    QTest::addRow("icon entry string") << one(uR"({"icons":["金牌卖家"]})"_s) << 0;
    QTest::addRow("icon text null") << one(uR"({"icons":[{"text":null}]})"_s) << 0;
    QTest::addRow("dsrInfo array") << one(uR"({"dsrInfo":[]})"_s) << 0;
    QTest::addRow("dsrStr object") << one(uR"({"dsrInfo":{"dsrStr":{}}})"_s) << 0;
    // This and the next two parse as JSON but are not objects. That is a type error, unlike text
    // that does not parse.
    QTest::addRow("dsrStr an array") << one(uR"({"dsrInfo":{"dsrStr":"[1]"}})"_s) << 0;
    QTest::addRow("dsrStr a string") << one(uR"({"dsrInfo":{"dsrStr":"\"x\""}})"_s) << 0;
    QTest::addRow("dsrStr a number") << one(uR"({"dsrInfo":{"dsrStr":"4.5"}})"_s) << 0;
    // The scores themselves must be strings; a bare 4.8 is refused.
    QTest::addRow("score number") << one(uR"({"dsrInfo":{"dsrStr":"{\"mas\":4.8}"}})"_s) << 0;
    QTest::addRow("element number") << u"[1]"_s << 0;
    QTest::addRow("element null") << u"[null]"_s << 0;
    QTest::addRow("list object") << uR"({"title":"a"})"_s << 0;
    QTest::addRow("list string") << uR"("abc")"_s << 0;
    // A null list is valid JSON between the marks, so the page has an error instead of counting as
    // one without a list.
    QTest::addRow("list null") << u"null"_s << 0;
    // The third shop has a string for totalsold. The two before it are kept, and the good one
    // after it is not read, hence 2.
    QTest::addRow("after two good shops")
        << uR"([{"title":"a"},{"title":"b"},{"title":"c","totalsold":"12"},{"title":"d"}])"_s << 2;
}

void TstShopParser::wrongTypeEndsRun()
{
    QFETCH(QString, list);
    QFETCH(int, reportsBefore);
    const TParsedPage page = Parse(Page(list));
    QVERIFY(page.error);
    QCOMPARE(page.shops.size(), reportsBefore);
}

// These pages have no readable list, which is neither an error nor an empty result: listed stays
// false. The end-of-results rule depends on this, since such a page must not count towards the
// end.
void TstShopParser::pageWithoutShops_data()
{
    QTest::addColumn<QString>("page");
    QTest::addRow("empty") << QString();
    QTest::addRow("verification page") << u"<html><body>请完成安全验证</body></html>"_s;
    // The mark is matched to the letter, colon included, so one blank before the colon hides the
    // list.
    QTest::addRow("marker with a blank") << uR"("shopItems" :[{"title":"a"}],"apiUrl":"")"_s;
    QTest::addRow("no apiUrl") << uR"("shopItems":[{"title":"a"}],"other":1)"_s;
    QTest::addRow("apiUrl right after") << uR"("shopItems":"apiUrl":1)"_s;
    QTest::addRow("nothing between") << uR"("shopItems":,"apiUrl":1)"_s;
    QTest::addRow("not JSON") << uR"("shopItems":[{"title":}],"apiUrl":1)"_s;
    // The text is taken up to "apiUrl", so it holds two arrays with a comma between them, which is
    // not one JSON value.
    QTest::addRow("two values") << uR"("shopItems":[{"title":"a"}],[1],"apiUrl":1)"_s;
    QTest::addRow("blank list") << uR"("shopItems":   ,"apiUrl":1)"_s;
    // The closing mark is looked for behind the opening one. One that stands earlier on the page
    // does not help.
    QTest::addRow("apiUrl before") << uR"("apiUrl":1,"shopItems":[{"title":"a"}])"_s;
    // The array is complete, but no comma separates it from "apiUrl", and the page still counts as
    // one without a list.
    QTest::addRow("no separator dropped wrongly") << uR"("shopItems":[{"title":"a"}]"apiUrl":1)"_s;
}

void TstShopParser::pageWithoutShops()
{
    QFETCH(QString, page);
    const TParsedPage parsed = Parse(page);
    QVERIFY(!parsed.listed);
    QVERIFY(!parsed.error);
    QCOMPARE(parsed.shops.size(), 0);
}

void TstShopParser::placesFollowThePage()
{
    // The second argument is the place of the first shop, so three shops starting at 41 get 41, 42
    // and 43.
    const TParsedPage page =
        TShopParser(7).Parse(PageOf({Shop(u"a"_s), Shop(u"b"_s), Shop(u"c"_s)}), 41);
    QCOMPARE(page.shops.size(), 3);
    QCOMPARE(page.shops.at(0).position, 41);
    QCOMPARE(page.shops.at(2).position, 43);
    // Brackets with only a blank between them are a real, empty list, so listed is true. Blanks
    // without brackets are not a list.
    const TParsedPage empty = Parse(Page(u"[ ]"_s));
    QVERIFY(empty.listed);
    QVERIFY(empty.shops.isEmpty());
}

void TstShopParser::endOfResults_data()
{
    // Each page as the store answered for its shops: n new to the keyword, k known to it
    // and seen by the run already, u known to the keyword but new to the run; "" an empty
    // list, "-" a page without a list.
    QTest::addColumn<QStringList>("pages");
    QTest::addColumn<bool>("refresh");
    QTest::addColumn<bool>("ended"); // after the last page
    QTest::addRow("new shops") << QStringList{u"nn"_s, u"nnn"_s} << false << false;
    // An ordinary run ends after two pages in a row that bring nothing new: "k" makes one and "kk"
    // the second.
    QTest::addRow("two pages of known shops") << QStringList{u"nn"_s, u"k"_s, u"kk"_s} << false
                                              << true;
    // The page without a list neither adds to the count nor clears it, so the two "k" pages still
    // follow each other.
    QTest::addRow("a page without a list changes nothing")
        << QStringList{u"k"_s, u"-"_s, u"k"_s} << false << true;
    QTest::addRow("a new shop starts again") << QStringList{u"k"_s, u"n"_s, u"k"_s} << false
                                             << false;
    // After "k" the count is at one. The mixed page does not end the run, but does not clear the
    // count either: in the next row a single "kk" page after it is enough to end.
    QTest::addRow("new and known on one page count it")
        << QStringList{u"nn"_s, u"k"_s, u"nkn"_s} << false << false;
    QTest::addRow("then known only") << QStringList{u"nn"_s, u"k"_s, u"nkn"_s, u"kk"_s} << false
                                     << true;
    QTest::addRow("two empty lists") << QStringList{u""_s, u""_s} << false << true;
    QTest::addRow("empty lists apart") << QStringList{u""_s, u"n"_s, u""_s} << false << false;
    QTest::addRow("empty lists around a page without a list")
        << QStringList{u""_s, u"-"_s, u""_s} << false << true;
    // A refresh visits shops the keyword already has, so pages full of them are its normal work.
    // Under the ordinary rule this run would stop after its second page.
    QTest::addRow("known shops do not end a refresh")
        << QStringList{u"u"_s, u"uu"_s, u"u"_s} << true << false;
    // "uk" still holds one shop the run had not seen, so it goes on. "kk" holds none, and for a
    // refresh one such page is enough.
    QTest::addRow("a refresh ends on a page the run had seen")
        << QStringList{u"u"_s, u"uk"_s, u"kk"_s} << true << true;
    // A refresh stops at its first empty list, where an ordinary run needs two.
    QTest::addRow("a refresh ends on an empty list") << QStringList{u"u"_s, u""_s} << true << true;
    QTest::addRow("nor does a page without a list") << QStringList{u"u"_s, u"-"_s} << true
                                                    << false;
    QTest::addRow("a page the run had seen ends only a refresh")
        << QStringList{u"n"_s, u"kn"_s} << false << false;
}

void TstShopParser::endOfResults()
{
    QFETCH(QStringList, pages);
    QFETCH(bool, refresh);
    QFETCH(bool, ended);
    // The count starts from its defaults and is carried from page to page through CountPage's
    // return value. It has to live outside the loop.
    TResultsCount count;
    for (qsizetype i = 0; i < pages.size(); ++i) {
        // Asked before each page, so a rule that fires too early fails here with the page number.
        // Without it a run that ended on page 1 could still pass by its last page.
        QVERIFY2(!ResultsEnded(count, refresh), qPrintable(u"ended before page %1"_s.arg(i + 1)));
        const QString &p = pages.at(i);
        TPageAnswers a;
        // An empty string is a page with an empty list, so only "-" clears listed. Its one
        // character must not be counted as a shop, hence the test on the next step.
        a.listed = p != u"-"_s;
        a.shops = a.listed ? int(p.size()) : 0;
        a.anyNew = p.contains(u'n');
        // Both k and u are known to the keyword; they differ only in whether this run has met
        // them. For "uk" this gives two shops, nothing new, something known and something unseen.
        a.anyKnown = p.contains(u'k') || p.contains(u'u');
        a.anyUnseen = p.contains(u'n') || p.contains(u'u');
        count = CountPage(count, a);
    }
    QCOMPARE(ResultsEnded(count, refresh), ended);
}

void TstShopParser::hostileInputDoesNotCrash_data()
{
    QTest::addColumn<QString>("page");
    const QString good = PageOf({uR"({"title":"a","dsrInfo":{"dsrStr":"{\"mas\":\"4\"}"}})"_s,
                                 uR"({"title":"b","icons":[{"text":"金牌卖家"}]})"_s});
    // Steps of 7 put the cut inside marks, strings, escapes and brackets in turn. The first cut
    // gives an empty page, and the complete page is not among them.
    for (qsizetype n = 0; n < good.size(); n += 7)
        QTest::addRow("truncated at %lld", qlonglong(n)) << good.left(n);
    const QString deep(100000, u'[');
    QTest::addRow("deep list") << Page(deep);
    // Unlike the unclosed list above, this one is well formed, so only its depth can stop the
    // parser. One call per level without a limit could exhaust the stack.
    QTest::addRow("deep closed list") << Page(deep + QString(100000, u']'));
    // Each "{" becomes {"a": so this is 50000 objects, one inside the other, with 1 at the core.
    QTest::addRow("deep object") << Page(u"["_s +
                                         QString(50000, u'{').replace(u"{"_s, u"{\"a\":"_s) +
                                         u"1"_s + QString(50000, u'}') + u"]"_s);
    // The outer list is shallow and parses normally. The depth appears only when the text of
    // dsrStr is parsed on its own.
    QTest::addRow("deep dsrStr") << PageOf({u"{\"dsrInfo\":{\"dsrStr\":\""_s + deep + u"\"}}"_s});
    QTest::addRow("10 MB before the list") << QString(10 * 1024 * 1024, u'x') + good;
    QTest::addRow("10 MB title") << PageOf({Shop(QString(10 * 1024 * 1024, u'y'))});
    // The mark has 12 characters, so dividing by 12 keeps the page near 10 MB with about 870000
    // marks and no "apiUrl". A parser that searched to the end again from each mark would take
    // quadratic time.
    QTest::addRow("10 MB of markers")
        << QString(10 * 1024 * 1024 / 12, u'x').replace(u"x"_s, u"\"shopItems\":"_s);
    // Half of a surrogate pair has no valid UTF-8 form, which matters when the text is converted
    // before parsing.
    QTest::addRow("lone surrogate") << PageOf({u"{\"title\":\"a"_s + QChar(0xD800) + u"b\"}"_s});
    QTest::addRow("NUL inside") << PageOf({u"{\"title\":\"a"_s + QChar(0) + u"b\"}"_s});
}

void TstShopParser::hostileInputDoesNotCrash()
{
    // Reaching the comparison is the main point, as a crash would end the program. The bound is 2
    // because the good page, from which the truncated ones are cut, has two shops.
    QFETCH(QString, page);
    // a wrong type is a clean end of the run (error set), not a crash
    QVERIFY(Parse(page).shops.size() <= 2);
}

QTEST_GUILESS_MAIN(TstShopParser)
#include "tst_shopparser.moc"
