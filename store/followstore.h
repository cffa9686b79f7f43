#pragma once
// Followed shops: one shop across keywords, the shops a person follows, and where each of
// them stands in every keyword whose runs saw it.
//
// A shop is the same in two keywords when its address is the same once scheme, query and
// fragment are dropped and the host is in lower case; a shop without an address is known by
// its seller nick. Within a keyword the record stays the shop, as the keyword store has it.
// The identity of every record is kept in a table of its own (tbl_shopkeys), brought up to
// date by the writer when the store opens and when a run ends from the queue of records the
// file's triggers fill (tbl_shopkeys_due), so that the reads find a shop's records across
// all keywords by an index instead of reading every record.
//
// The tables are the store's own (tbl_followed, tbl_shopkeys, tbl_shopkeys_due), made when
// the database is opened for writing; a build that knows none of them still opens the file.
// Every function works on the given connection and throws TSQLiteError.
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

class TDataManager;

// Where a shop stands in one keyword: the keyword's latest healthy complete run and the one
// before it, or, when the latest one did not see the shop, the latest one that did.
struct TShopPlacement
{
    qint32 tid = 0;
    QString keyword;
    qint32 runNo = 0; // the run position and the figures come from
    QDateTime seen;   // when that run started
    bool seenInLatest = false;
    qint32 position = 0;
    qint32 totalsold = 0;
    QString goodratePercent;
    QString shopRank;
    QString title; // the record's name in that keyword
    // Newer minus older, against the previous healthy complete run; none when the shop
    // was not in both (or not seen by the latest run).
    std::optional<qint32> positionChange;
    std::optional<qint32> totalsoldChange;
};

struct TFollowedShop
{
    qint64 id = 0;
    QString key;     // its identity (ShopKey)
    QString title;   // the name it had when it was followed
    QString address; // its address as stored then (empty: known by nick)
    QDateTime added;
    QList<TShopPlacement> keywords; // by keyword name
};

// One point of a shop's history in a keyword.
struct TShopHistoryPoint
{
    qint32 runNo = 0;
    QDateTime started;
    qint32 position = 0;
    qint32 totalsold = 0;
};

struct TShopHistoryLine
{
    qint32 tid = 0;
    QString keyword;
    QList<TShopHistoryPoint> points; // oldest first
};

namespace TFollowStore {

// The identity: "address" (host lower case, no scheme, query or fragment), else
// "nick:" + nick; empty when the record has neither.
QString ShopKey(const QString &shopUrl, const QString &nick);

// Brings the identities of the keyword's records up to date (tid 0: all keywords): the
// records the file's triggers queued since the last time (stored, or readdressed).
void SyncKeys(TDataManager &dm, qint32 tid);
// Looks at every record and every identity, as for a file whose identities no trigger kept:
// what is missing or stale is made again and what has no record goes. Writes nothing when
// all is up to date.
void SyncAllKeys(TDataManager &dm);
// Whether the file has the tables (a file only ever opened by an older build has not).
bool HaveTables(TDataManager &dm);

// The result of a follow or unfollow.
struct TFollowResult
{
    enum Status
    {
        Done,
        Already,   // follow: followed already; unfollow: not followed
        NotFound,  // no record of the keyword (or no followed shop) by that name or address
        Ambiguous, // several shops by that name: see candidates
    } status = NotFound;
    TFollowedShop shop;
    QList<TFollowedShop> candidates; // Ambiguous: title and address of each
};
// Follows the keyword's shop named shop: its stored name or its address.
TFollowResult Follow(TDataManager &dm, qint32 tid, const QString &shop);
// Follows the keyword's record of that name.
TFollowResult FollowRecord(TDataManager &dm, qint32 tid, const QString &title);
// Unfollows the followed shop named shop (its name or address); a name two followed shops
// share is refused with both as candidates.
TFollowResult Unfollow(TDataManager &dm, const QString &shop);
bool UnfollowKey(TDataManager &dm, const QString &key);

// The followed shops, by name, with where each stands in every keyword that saw it.
QList<TFollowedShop> Followed(TDataManager &dm);
// Whether the keyword's record of that name is followed.
bool IsFollowed(TDataManager &dm, qint32 tid, const QString &title);
// The identity of the keyword's record of that name (empty: no such record).
QString KeyOfRecord(TDataManager &dm, qint32 tid, const QString &title);

// Where shops stand in the keywords that saw them, by identity (keys without a placement
// are left out). The same reads the followed view and the alerts use.
QHash<QString, QList<TShopPlacement>> Placements(TDataManager &dm, const QStringList &keys);

// A shop's places over the healthy complete runs of every keyword that saw it.
QList<TShopHistoryLine> History(TDataManager &dm, const QString &key);

} // namespace TFollowStore
