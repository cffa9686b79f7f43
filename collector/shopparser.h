#pragma once
// Reading the shop list of one shop-search result page into shop records.
#include "tbinfo.h"

#include <QString>

#include <functional>
#include <stdexcept>

class QJsonObject;

// The page held a value of an unexpected type: ends the collector.
class TParseError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The seller-rank label for a shop icon's class text, or empty.
QString RankFromIconClass(const QString &iconClass);

// What the parser needs from its collector. It runs on the collector's thread; the
// callbacks may block (a report waits for the main window, a check point while paused).
struct TShopParserHooks
{
    // A check point: waits while paused, then returns true when a stop has been asked.
    std::function<bool()> CheckPoint;
    // Reads the current shop's rating page into the record's review counts.
    std::function<void(TTbInfo &)> FetchRatePage;
    // Hands the record to the main window; the store sets badd before it returns.
    std::function<void(TTbInfo &)> Report;
};

// The parser keeps the end-of-results counter across the pages of one collector run.
class TShopParser
{
public:
    TShopParser(qint32 keyId, bool bhzc, TShopParserHooks hooks);

    // Reads every shop of a page source and reports it. False when a stop ended it before
    // the page's last shop was reported (the page is to be read again). Throws TParseError
    // on a value of an unexpected type; whatever the hooks throw passes through.
    bool ParseShopItems(const QString &text);

    // Shops already stored ended the results, or two pages in a row listed no shop at all.
    // A refresh ends after a page that brought no shop the run had not seen before this
    // page (the site lists its last page again past the end) or an empty list.
    bool EndOfResults() const { return bRefresh ? bseenall : inext >= 2 || iempty >= 2; }

    TTbInfo objtb;     // the one record, refilled for every shop
    qint32 inext = 0;  // pages with known shops since the last page with a new one
    qint32 iempty = 0; // pages in a row whose list was an empty array
    bool bRefresh = false;
    bool bseenall = false; // a refresh read a page with nothing new to the run
    qint32 firstPlace = 1; // the place of the page's first shop (set before each page)

private:
    void ReadShop(const QJsonObject &shop);

    qint32 m_keyId;
    bool m_bhzc;
    TShopParserHooks m_hooks;
};
