#pragma once
// The alerts' webhook: a chat robot (or any receiver of JSON) that gets one message per run
// with the run's alerts. The address and the secret hold the robot's token, so they live in
// a file of their own in the data folder, readable by the user only (mode 0600 whatever the
// umask), and are never written to the log or shown. The file is read only when it is a
// regular file: a pipe, device, folder or link in its place is refused without waiting on
// it.
//
// Shop names and keywords are the site's text: in a robot's message they are made inert
// for that robot (no mention, link or markup of theirs works) and kept to one line.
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
// Where an older build kept the alerts that waited (now the store's outbox); read once, as
// the settings file is read, and removed.
inline constexpr char StateFileName[] = "webhook-state.json";

QStringList Kinds();
// Empty when the settings can be used; else why not (an address other than http or https).
QString Check(const TWebhookSettings &s);
// The data folder's webhook file; none when there is none, or (with why) when it cannot be
// used: not a regular file, unreadable, or not valid settings.
std::optional<TWebhookSettings> Load(QString *why = nullptr);
// Whether something is in the settings file's place, usable or not.
bool Present();
// The bytes of a regular file (at most maxBytes), read without following a link and
// without waiting on a pipe or device in its place; none with why otherwise (why empty:
// there is no such file).
std::optional<QByteArray> ReadRegularFile(const QString &path, qint64 maxBytes, QString *why);
// Writes the file with mode 0600 from the start (never readable by others, not even for a
// moment). Returns false with why.
bool Save(const TWebhookSettings &s, QString *why);
bool Remove();

// The message text: 「Qarvelo提醒」, then a line per alert, cut to the kind's limit with
// "…另有N条". What an alert says ("排名 12 → 5"), and its line in a message (with its
// keyword and shop); the window's 提醒 list and tray message show the same texts.
QString RuleText(const TAlert &a);
QString AlertLine(const TAlert &a);
// included: how many of the alerts (the first ones) have their line in the text; a line too
// long for the message has its keyword and shop shortened (with …), never left out.
QString MessageText(const QString &kind, const QList<TAlert> &alerts, qsizetype *included = nullptr);
// Largest message text (UTF-8 bytes) the kind's robot takes.
int TextLimit(const QString &kind);
// Site text as it goes into the kind's message: one line, no more than maxBytes of UTF-8
// (cut with …), and for a chat robot no mention (@, <at>), link or markup that works.
QString Inert(const QString &kind, const QString &text, int maxBytes);
// A receiver's text as it may be shown: one line (control characters as spaces), at most
// 200 characters.
QString OneLine(const QString &text);

// One request: the address (with the signature where the kind puts it there) and the body.
struct TRequest
{
    QString url;
    QByteArray body;
    // The members of the robot's answer of which one at least must be there (errcode;
    // Feishu's code or StatusCode); empty for the generic kind. Every code the answer has
    // must be 0.
    QStringList codeNames;
    // How many of the alerts (the first ones) are in the message.
    qsizetype included = 0;
};
// now: the signature's time.
TRequest Build(const TWebhookSettings &s, const QList<TAlert> &alerts, const QDateTime &now);
TRequest BuildText(const TWebhookSettings &s, const QString &text, const QList<TAlert> &alerts,
                   const QDateTime &now);

// Posts it and waits at most the time-out (QARVELO_WEBHOOK_TIMEOUT_MS, default 10 s). True
// only when the answer is HTTP 200 and each of its errcode, code and StatusCode is 0 where
// it has one; else false with why (one line, never naming the address).
bool Post(const TRequest &r, QString *why);
int TimeoutMs();

} // namespace Webhook
