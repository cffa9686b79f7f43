#pragma once
// What happens with alerts when a run ends, in either program: the run's end and its alerts
// commit together (TRunStore::EndRun, TAlertStore::RunEnded in one transaction), the
// program is told (a tray message in the window), and the webhook, when one is set, gets
// what waits in the store's outbox on a thread of its own, so that a slow or dead receiver
// never holds up a collection. What was not delivered stays in the outbox and goes with the
// next run's message; the failure is kept in the store (shown by `qarvelo-cli alerts`) and
// said once by the program it happened in.
#include "alertstore.h"
#include "runstore.h"

#include <QList>
#include <QString>

#include <functional>

class TDataManager;
struct TWebhookSettings;

namespace RunAlerts {

// Ends the run with row runId: its verdict, its shops' identities, its alerts and, when a
// webhook is set, their place in the outbox commit in one transaction. Then the listener is
// told and the outbox goes to the webhook (Deliver). Throws TSQLiteError, when none of it
// was stored.
QList<TAlert> EndRun(TDataManager &dm, qint64 runId, TRunEnd end);
// Posts what waits in dm's outbox on the webhook's thread (nothing without a webhook). The
// alerts an older build left in webhook-state.json are put in the outbox first.
void Deliver(TDataManager &dm);

// Called on the calling thread of EndRun with each run's alerts (the window's tray).
void SetListener(std::function<void(const QList<TAlert> &)> listener);

// This program's last webhook failure, once: empty when there was none since.
QString TakeFailure();
// What waits for the webhook, and why the last message was not delivered; empty when
// nothing waits. Reads only.
QString Waiting(TDataManager &dm);
// Waits (at most ms) until the messages handed to the webhook are delivered or failed.
bool WaitForWebhook(int ms);
// Waits until no post uses a store any more; called before a store that was given to
// Deliver closes (each post is bounded by the time-out).
void Finish();
// A test message now, on the calling thread, to the stored webhook or to the given one (the
// settings dialog tries what is entered before it is stored). False with why.
bool TestWebhook(QString *why);
bool TestWebhook(const TWebhookSettings &settings, QString *why);

} // namespace RunAlerts
