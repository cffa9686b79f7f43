#pragma once
// The alerts' webhook: a chat robot (or any receiver of JSON) that gets one message per run
// with the run's alerts. The address and the secret hold the robot's token, so they live in
// a file of their own in the data folder, readable by the user only (mode 0600), and are
// never written to the log or shown.
#include "alertstore.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

struct TWebhookSettings
{
    QString kind; // generic, dingtalk, wecom, feishu
    QString url;
    QString secret; // empty: the robot signs nothing
    bool operator==(const TWebhookSettings &) const = default;
};

namespace Webhook {

inline constexpr char FileName[] = "webhook.json";
inline constexpr char StateFileName[] = "webhook-state.json";

QStringList Kinds();
// Empty when the settings can be used; else why not (an address other than http or https).
QString Check(const TWebhookSettings &s);
// The data folder's webhook file; none when there is none (or it is not readable).
std::optional<TWebhookSettings> Load();
// Writes the file with mode 0600 from the start (never readable by others, not even for a
// moment). Returns false with why.
bool Save(const TWebhookSettings &s, QString *why);
bool Remove();

// The message text: 「Qarvelo提醒」, then a line per alert, cut to the kind's limit with
// "…另有N条". What an alert says ("排名 12 → 5"), and its line in a message (with its
// keyword and shop); the window's 提醒 list and tray message show the same texts.
QString RuleText(const TAlert &a);
QString AlertLine(const TAlert &a);
QString MessageText(const QString &kind, const QList<TAlert> &alerts);
// Largest message text (UTF-8 bytes) the kind's robot takes.
int TextLimit(const QString &kind);

// One request: the address (with the signature where the kind puts it there) and the body.
struct TRequest
{
    QString url;
    QByteArray body;
    // The member of the robot's answer that must be 0 (errcode, code); empty for the generic
    // kind, whose answer counts when it is HTTP 200 and has no non-zero errcode or code.
    QString codeName;
};
// now: the signature's time.
TRequest Build(const TWebhookSettings &s, const QList<TAlert> &alerts, const QDateTime &now);
TRequest BuildText(const TWebhookSettings &s, const QString &text, const QList<TAlert> &alerts,
                   const QDateTime &now);

// Posts it and waits at most the time-out (QARVELO_WEBHOOK_TIMEOUT_MS, default 10 s). True
// only when the answer is HTTP 200 and its errcode (or code) is 0 where it has one; else
// false with why (never naming the address).
bool Post(const TRequest &r, QString *why);
int TimeoutMs();

} // namespace Webhook
