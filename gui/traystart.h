#pragma once
// Starting to the tray: qarvelo --tray, and the XDG autostart entry (登录时启动到托盘) that
// starts it so at login.
#include <QString>

class QAction;
class QMenu;
class QWidget;

namespace TrayStart {

// The window of a --tray start: left hidden with its tray icon where the desktop has a
// system tray; elsewhere (GNOME without an extension has none) shown minimised, since
// hidden it could not be reached. Returns the reason in that case, else an empty text.
QString Start(QWidget *window, bool trayAvailable);

// $XDG_CONFIG_HOME/autostart (~/.config/autostart) / invalid.qarvelo.Qarvelo.desktop.
QString EntryPath();
bool Enabled();
// The entry's text: starts program with --tray.
QString EntryText(const QString &program);
// Writes (on) or removes (off) the entry. False with the reason in *why when it failed.
bool Set(bool on, const QString &program, QString *why);

// The tray menu's checkable 登录时启动到托盘, inserted before before: it writes or removes the
// entry for this program; a failure is said in a message box under caption.
void AddMenuAction(QMenu *menu, QAction *before, const QString &caption);

} // namespace TrayStart
