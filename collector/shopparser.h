#pragma once
// Reading the shop list of one shop-search result page into shop records.
#include "tbinfo.h"

#include <QString>

#include <QList>

#include <optional>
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

// A result page's shops as the page lists them.
struct TParsedPage
{
    bool listed = false;  // the page held a shop list (empty or not)
    QList<TTbInfo> shops; // in the page's order: the keyword's ID and the place set
    // A value of an unexpected type ended the list: shops holds those before it. The
    // collector stores them and ends.
    std::optional<TParseError> error;
};

// Reads a result page's source into shop records; it asks nobody anything.
class TShopParser
{
public:
    explicit TShopParser(qint32 keyId);

    // firstPlace: the place of the page's first shop. A page without a readable list gives
    // none (listed false); a value of an unexpected type ends it with error set.
    TParsedPage Parse(const QString &text, qint32 firstPlace) const;

private:
    TTbInfo ReadShop(const QJsonObject &shop) const;

    qint32 m_keyId;
};
