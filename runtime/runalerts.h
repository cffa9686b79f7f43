#pragma once
// What happens with alerts when a run ends, in either program: the store raises them
// (TAlertStore::RunEnded), the program is told (a tray message in the window), and the
// webhook, when one is set, gets one message with them on a thread of its own, so that a
// slow or dead receiver never holds up a collection. A message that was not delivered is
// kept (webhook-state.json in the data folder, without the address or secret) and sent
// again with the next run's; the failure is logged, and shown once.
#include "alertstore.h"

#include <QList>
#include <QString>

#include <functional>

class TDataManager;
struct TWebhookSettings;

namespace RunAlerts {

// The run with row runId ended: raises its alerts and posts them. Never throws: a failure
// here is logged and never turns a collection into a failed one.
QList<TAlert> RunEnded(TDataManager &dm, qint64 runId);

// Called on the calling thread of RunEnded with each run's alerts (the window's tray).
void SetListener(std::function<void(const QList<TAlert> &)> listener);

// The webhook's last failure, once: empty when delivered since, or shown already.
QString TakeFailure();
// Waits (at most ms) until the messages handed to the webhook are delivered or failed.
bool WaitForWebhook(int ms);
// A test message now, on the calling thread, to the stored webhook or to the given one (the
// settings dialog tries what is entered before it is stored). False with why.
bool TestWebhook(QString *why);
bool TestWebhook(const TWebhookSettings &settings, QString *why);

} // namespace RunAlerts
