/*
 * Finds the shop list in a result page's source as the text between two markers, parses it as JSON
 * and turns each element into a shop record. Parse drives the work and calls ReadShop per shop,
 * which relies on the typed readers: an absent key gives an empty, zero or false value, a value of
 * another type throws TParseError. Parse catches that error and returns it with the shops read
 * before it, so a caller has to look at both listed and error. Nothing but the keyword's ID is
 * kept between calls.
 */
#include "shopparser.h"

#include "global.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <limits>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

[[noreturn]] void TypeError(QLatin1StringView key, const char *expected)
{
    // The view's length is passed along because a QLatin1StringView need not end in a zero.
    throw TParseError("\"" + std::string(key.data(), size_t(key.size())) + "\" is not " + expected);
}

QString ReadString(const QJsonObject &o, QLatin1StringView key)
{
    const auto it = o.constFind(key);
    if (it == o.constEnd())
        return {};
    // A key present with JSON null does not count as absent, so it throws here too.
    if (!it->isString())
        TypeError(key, "a string");
    return it->toString();
}

qint32 ReadNumber(const QJsonObject &o, QLatin1StringView key)
{
    const auto it = o.constFind(key);
    if (it == o.constEnd())
        return 0;
    if (!it->isDouble())
        TypeError(key, "a number");
    // Toward zero; a value beyond the 32-bit range saturates rather than wrapping.
    const double v = std::trunc(it->toDouble());
    // Both limits are tested before the cast, since converting an out-of-range double to an
    // integer is undefined in C++; 3000000000 gives 2147483647, and -2.9 gives -2.
    if (v >= double(std::numeric_limits<qint32>::max()))
        return std::numeric_limits<qint32>::max();
    if (v <= double(std::numeric_limits<qint32>::min()))
        return std::numeric_limits<qint32>::min();
    return qint32(v);
}

bool ReadBool(const QJsonObject &o, QLatin1StringView key)
{
    const auto it = o.constFind(key);
    if (it == o.constEnd())
        return false;
    if (!it->isBool())
        TypeError(key, "a Boolean");
    return it->toBool();
}

// A nested object or array tested for presence: nullopt when absent.
std::optional<QJsonValue> ReadNested(const QJsonObject &o, QLatin1StringView key,
                                     QJsonValue::Type type)
{
    const auto it = o.constFind(key);
    if (it == o.constEnd())
        return std::nullopt;
    if (it->type() != type)
        TypeError(key, type == QJsonValue::Object ? "an object" : "an array");
    return it.value();
}

// Parses any JSON value, not only the object or array QJsonDocument accepts on its own:
// the text is parsed as the single element of an array. nullopt when it does not parse.
std::optional<QJsonValue> ParseJsonValue(const QString &text)
{
    QByteArray wrapped;
    wrapped.reserve(text.size() + 2);
    wrapped += '[';
    wrapped += text.toUtf8();
    wrapped += ']';
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    const QJsonArray a = doc.array();
    // Empty text wraps to "[]" with no element and "1,2" to "[1,2]" with two; neither is a single
    // value.
    if (a.size() != 1)
        return std::nullopt;
    return a.at(0);
}

QString WithScheme(const QString &url)
{
    return url.isEmpty() ? url : u"http:"_s + url;
}

} // namespace

QString RankFromIconClass(const QString &iconClass)
{
    // Highest rank first, so "seller-rank-1" is tried only after "seller-rank-10".."-19".
    static const struct
    {
        const char16_t *key;
        const char16_t *label;
    } ranks[] = {
        {u"seller-rank-20", u"5金冠"}, {u"seller-rank-19", u"4金冠"}, {u"seller-rank-18", u"3金冠"},
        {u"seller-rank-17", u"2金冠"}, {u"seller-rank-16", u"1金冠"}, {u"seller-rank-15", u"5皇冠"},
        {u"seller-rank-14", u"4皇冠"}, {u"seller-rank-13", u"3皇冠"}, {u"seller-rank-12", u"2皇冠"},
        {u"seller-rank-11", u"1皇冠"}, {u"seller-rank-10", u"5钻"},   {u"seller-rank-9", u"4钻"},
        {u"seller-rank-8", u"3钻"},    {u"seller-rank-7", u"2钻"},    {u"seller-rank-6", u"1钻"},
        {u"seller-rank-5", u"5心"},    {u"seller-rank-4", u"4心"},    {u"seller-rank-3", u"3心"},
        {u"seller-rank-2", u"2心"},    {u"seller-rank-1", u"1心"},    {u"tianmao", u"天猫"},
    };
    // "tianmao" stands last, so a class text that also holds a rank key gets the rank's label.
    for (const auto &r : ranks) {
        if (iconClass.contains(QStringView(r.key)))
            return QString::fromUtf16(r.label);
    }
    return {};
}

TShopParser::TShopParser(qint32 keyId) : m_keyId(keyId) {}

TParsedPage TShopParser::Parse(const QString &text, qint32 firstPlace) const
{
    static const QString startMarker = u"\"shopItems\":"_s;
    static const QString endMarker = u"\"apiUrl\""_s;
    TParsedPage page;
    const qsizetype start = text.indexOf(startMarker);
    if (start < 0)
        return page; // not a result page (verification, login): changes nothing
    const QStringView rest = QStringView(text).mid(start + startMarker.size());
    // Searched only after the start marker. For [],"apiUrl" the result is 3, which leaves "[]", a
    // listed page with no shops; the -1 of a missing marker falls under the check below.
    const qsizetype end = rest.indexOf(endMarker);
    // The character before "apiUrl" separates the array from that key and is dropped too.
    if (end <= 1)
        return page;
    const QString listText = rest.left(end - 1).toString();

    const std::optional<QJsonValue> list = ParseJsonValue(listText);
    if (!list)
        return page;
    // Set before the type checks, so a value that parses but is not an array returns listed true
    // together with error.
    page.listed = true;
    try {
        if (!list->isArray())
            throw TParseError("the shop list is not an array");
        const QJsonArray shops = list->toArray();
        page.shops.reserve(shops.size());
        qint32 place = firstPlace;
        for (const QJsonValue &v : shops) {
            if (!v.isObject())
                throw TParseError("a shop is not an object");
            // When ReadShop throws, nothing is appended, so shops holds only completely read
            // records; with firstPlace 41 they get the places 41, 42 and so on.
            page.shops << ReadShop(v.toObject());
            page.shops.last().position = place++;
        }
    } catch (const TParseError &e) {
        page.error = e;
    }
    return page;
}

TTbInfo TShopParser::ReadShop(const QJsonObject &shop) const
{
    TTbInfo objtb;
    objtb.TID = m_keyId;
    objtb.title = ReadString(shop, "title"_L1);
    objtb.nick = ReadString(shop, "nick"_L1);
    objtb.provcity = ReadString(shop, "provcity"_L1);
    objtb.totalsold = ReadNumber(shop, "totalsold"_L1);
    objtb.procnt = ReadNumber(shop, "procnt"_L1);
    objtb.goodratePercent = ReadString(shop, "goodratePercent"_L1);
    objtb.shopUrl = WithScheme(ReadString(shop, "shopUrl"_L1));

    QString business = CleanText(ReadString(shop, "mainAuction"_L1));
    // Searched in the text CleanText returned, not in the page's own; "ab0000cd" is cut to "ab".
    const qsizetype cut = business.indexOf(u"0000"_s);
    if (cut >= 0)
        business.truncate(cut);
    objtb.mainAuction = business;

    objtb.userRateUrl = WithScheme(ReadString(shop, "userRateUrl"_L1));
    objtb.isTmall = ReadBool(shop, "isTmall"_L1);

    if (const auto icon = ReadNested(shop, "shopIcon"_L1, QJsonValue::Object))
        objtb.shopRank = RankFromIconClass(ReadString(icon->toObject(), "iconClass"_L1));

    if (const auto icons = ReadNested(shop, "icons"_L1, QJsonValue::Array)) {
        for (const QJsonValue &e : icons->toArray()) {
            if (!e.isObject())
                throw TParseError("a badge is not an object");
            // A badge with another text, or with none, sets neither flag.
            const QString t = ReadString(e.toObject(), "text"_L1);
            if (t == u"消费者保障"_s)
                objtb.shopxb = true;
            else if (t == u"金牌卖家"_s)
                objtb.shopjp = true;
        }
    }

    if (const auto dsr = ReadNested(shop, "dsrInfo"_L1, QJsonValue::Object)) {
        // The scores are JSON text inside a JSON string, so they need a second parse. Absent,
        // empty or unparsable text leaves all six score fields as they were; text that parses to
        // something other than an object throws and ends the page's list.
        const auto scores = ParseJsonValue(ReadString(dsr->toObject(), "dsrStr"_L1));
        if (scores) {
            if (!scores->isObject())
                throw TParseError("\"dsrStr\" is not an object");
            const QJsonObject s = scores->toObject();
            objtb.mas = ReadString(s, "mas"_L1);
            objtb.mg = ReadString(s, "mg"_L1);
            objtb.sas = ReadString(s, "sas"_L1);
            objtb.sg = ReadString(s, "sg"_L1);
            objtb.cas = ReadString(s, "cas"_L1);
            objtb.cg = ReadString(s, "cg"_L1);
        }
    }
    return objtb;
}
