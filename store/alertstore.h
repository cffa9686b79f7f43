#pragma once
// Alerts: what changed past a threshold between a keyword's run that ended complete and
// healthy and the keyword's previous healthy complete run. Raised once, when the run ends
// (RunEnded); a run judged suspect, or cut short, raises none, and a run a person marks
// healthy later raises none either.
//
// Rules: a shop in the top N of the newer run that was not in the older one's top N (any
// shop of the keyword); for a followed shop, its place moved by N or more either way, its
// sales changed by N % or more (older sales above 0), its good rate dropped by N points or
// more, its seller rank changed, gone from the results, back in them.
//
// Tables of their own (tbl_alerts, tbl_alertsettings, tbl_alertoutbox), made with the
// followed shops' when the database is opened for writing. Functions throw TSQLiteError.
//
// The outbox: the alerts that wait to be posted to the webhook. An alert goes in with the
// alerts of its run (in their transaction, so a run that ended has its alerts raised and
// queued, or neither) and out only after the robot's answer said the message that held it
// was taken. A program that dies between the post and that answer's record posts it again:
// delivery is at least once.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

class TDataManager;

struct TAlertThresholds
{
    qint32 top = 20;       // top_entry: the first N places
    qint32 place = 5;      // place: moved by at least N places
    double sales = 20;     // sales: changed by at least N percent
    double goodrate = 0.5; // goodrate: dropped by at least N points
    bool operator==(const TAlertThresholds &) const = default;
};

struct TAlert
{
    qint64 id = 0;
    QDateTime time;
    qint32 tid = 0;
    qint32 runNo = 0; // the newer run
    QString keyword;
    QString shop;
    QString address;
    QString rule; // top_entry, place, sales, goodrate, rank, gone, back
    // Numbers for top_entry (before: null when the shop is new), place and sales; texts for
    // goodrate and rank; null for gone and back.
    QVariant before;
    QVariant after;
    bool read = false;
};

namespace TAlertStore {

TAlertThresholds Thresholds(TDataManager &dm);
void SetThresholds(TDataManager &dm, const TAlertThresholds &t);

// Called once when a run ends: keys the keyword's records for the followed shops, and when
// the run is complete and healthy, stores and returns the alerts against the keyword's
// previous healthy complete run. now: the alerts' time.
// queue: the alerts also go into the outbox. Inside a transaction of the caller's, the
// alerts commit with it.
QList<TAlert> RunEnded(TDataManager &dm, qint64 runId, const QDateTime &now, bool queue = false);

// The alerts that wait for the webhook, oldest first.
QList<TAlert> Outbox(TDataManager &dm);
qint32 OutboxCount(TDataManager &dm);
// Puts alerts (by ID; ones that are not stored are left out) into the outbox.
void Queue(TDataManager &dm, const QList<qint64> &ids);
// The message that held them was taken: they leave the outbox, and the failure is cleared.
void Delivered(TDataManager &dm, const QList<qint64> &ids);
// Why the webhook's last message was not delivered; empty once one is.
QString DeliveryFailure(TDataManager &dm);
void SetDeliveryFailure(TDataManager &dm, const QString &why);

// Alerts, newest first: since (invalid: all), only unread ones. Never marks them read.
QList<TAlert> Alerts(TDataManager &dm, const QDateTime &since = {}, bool unreadOnly = false);
qint32 UnreadCount(TDataManager &dm);
// ids empty: all.
void MarkRead(TDataManager &dm, const QList<qint64> &ids = {});

} // namespace TAlertStore
