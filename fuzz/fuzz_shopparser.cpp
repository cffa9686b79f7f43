// Result pages are written by strangers. Any bytes in: only TParseError may escape, every
// record keeps the parser's type rules, the records match the shop list that the page's
// markers cut out, and the end-of-results count moves as the page says.
#include "resultsend.h"
#include "shopparser.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

constexpr qint32 kKeyId = 4711;

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_shopparser: %s\n", what);
        std::abort();
    }
}

bool IsRankLabel(const QString &s)
{
    static const QStringList labels = {u""_s,      u"5金冠"_s, u"4金冠"_s, u"3金冠"_s, u"2金冠"_s,
                                       u"1金冠"_s, u"5皇冠"_s, u"4皇冠"_s, u"3皇冠"_s, u"2皇冠"_s,
                                       u"1皇冠"_s, u"5钻"_s,   u"4钻"_s,   u"3钻"_s,   u"2钻"_s,
                                       u"1钻"_s,   u"5心"_s,   u"4心"_s,   u"3心"_s,   u"2心"_s,
                                       u"1心"_s,   u"天猫"_s};
    return labels.contains(s);
}

bool CleanBusiness(const QString &s)
{
    for (const QChar c : s) {
        if (c == u'\'' || c == u'+' || c == u'&' || c == u';' || c == u'%')
            return false;
    }
    return !s.contains(u"0000"_s);
}

bool AddressForm(const QString &s)
{
    return s.isEmpty() || (s.startsWith(u"http:"_s) && s.size() > 5);
}

// The shop list as the page's markers delimit it, cut from the UTF-8 bytes rather than the
// decoded text: the first "shopItems": up to the separator before the next "apiUrl".
// Empty when there is no such list.
QByteArray ListBytes(const QByteArray &page)
{
    static const QByteArray start = "\"shopItems\":";
    static const QByteArray end = "\"apiUrl\"";
    const qsizetype s = page.indexOf(start);
    if (s < 0)
        return {};
    const qsizetype from = s + start.size();
    const qsizetype e = page.indexOf(end, from);
    if (e < 0 || e - from < 2)
        return {};
    return page.mid(from, e - from - 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Only well-formed UTF-8 is compared with the byte-level cut: elsewhere the decoder's
    // replacement characters change lengths and marker positions.
    const QByteArray page(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromUtf8(page);
    const bool wellFormed = text.toUtf8() == page;

    const TParsedPage parsed = TShopParser(kKeyId).Parse(text, 1);
    const bool threw = parsed.error.has_value();
    QList<TTbInfo> reports = parsed.shops;
    // Every third shop is already stored, the others are new.
    for (int i = 0; i < reports.size(); ++i)
        reports[i].badd = i % 3 != 1;
    TResultsCount count;
    count.knownPages = 1; // a page before this one held known shops only
    if (!threw) {
        TPageAnswers answers;
        answers.listed = parsed.listed;
        answers.shops = int(reports.size());
        for (const TTbInfo &r : reports)
            (r.badd ? answers.anyNew : answers.anyKnown) = true;
        count = CountPage(count, answers);
    }

    bool anyNew = false;
    bool anyKnown = false;
    for (int i = 0; i < reports.size(); ++i) {
        const TTbInfo &r = reports.at(i);
        Check(r.TID == kKeyId, "record without the keyword's ID");
        Check(AddressForm(r.shopUrl) && AddressForm(r.userRateUrl), "address without scheme");
        Check(CleanBusiness(r.mainAuction), "main business not cleaned");
        Check(IsRankLabel(r.shopRank), "rank that is no label");
        Check(r.position == i + 1, "place not the shop's place on the page");
        Check(r.weekok == 0 && r.weeknormal == 0 && r.weekbad == 0 && r.monthok == 0 &&
                  r.yearbad == 0,
              "review counts not cleared");
        (r.badd ? anyNew : anyKnown) = true;
    }

    if (!wellFormed)
        return 0;
    // Any JSON value is a list text that parses; wrapped in an array to read scalars too.
    const QByteArray list = ListBytes(page);
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson("[" + list + "]", &err);
    if (list.isEmpty() || err.error != QJsonParseError::NoError || doc.array().size() != 1) {
        Check(reports.isEmpty(), "shops reported from a page without a list");
        return 0;
    }
    if (!doc.array().at(0).isArray()) {
        Check(threw && reports.isEmpty(), "a list that is not an array was read");
        return 0;
    }
    const QJsonArray shops = doc.array().at(0).toArray();
    Check(reports.size() <= shops.size(), "more shops reported than listed");
    if (threw)
        return 0;
    Check(reports.size() == shops.size(), "listed shops left unreported");
    for (int i = 0; i < shops.size(); ++i) {
        const QJsonObject o = shops.at(i).toObject();
        Check(reports.at(i).title == o.value("title"_L1).toString(), "title of another shop");
        Check(reports.at(i).isTmall == o.value("isTmall"_L1).toBool(),
              "Tmall flag of another shop");
    }
    const qint32 expected = (anyNew ? 0 : 1) + (anyKnown ? 1 : 0);
    Check(count.knownPages == expected, "end-of-results counter off");
    Check(count.emptyPages == (shops.isEmpty() ? 1 : 0), "empty-page counter off");
    return 0;
}
