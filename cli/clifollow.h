#pragma once
// qarvelo-cli's followed shops and alerts: follow, unfollow, followed, alerts.
#include <QString>
#include <QStringList>

namespace Cli {

bool IsFollowCommand(const QString &cmd);
// Runs the command with its arguments (after the command's name); returns the exit status.
int FollowCommand(const QString &cmd, const QStringList &args);

} // namespace Cli
