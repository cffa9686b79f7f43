/*
 * Handles starting into the tray and the login entry that asks for it. The desktop file in the
 * user's autostart folder is itself the setting: Enabled looks for it, Set writes or removes it,
 * and the menu action shows and switches it, so no separate flag can disagree with it.
 */
#include "traystart.h"

#include "global.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QMenu>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace TrayStart {

// Returns an empty string when the tray is there, else the reason why the window was shown
// minimised.
QString Start(QWidget *window, bool trayAvailable)
{
    if (trayAvailable)
        return {}; // FormCreate showed the tray icon; the window stays hidden
    window->showMinimized();
    return u"this desktop has no system tray; started minimised instead"_s;
}

QString EntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           u"/autostart/invalid.qarvelo.Qarvelo.desktop"_s;
}

bool Enabled() { return QFileInfo::exists(EntryPath()); }

QString EntryText(const QString &program)
{
    // The desktop entry's quoting: the path in double quotes, with ", `, $ and \ escaped.
    QString quoted;
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    // In a key's value a backslash is itself escaped once more.
    quoted.replace(u"\\"_s, u"\\\\"_s);
    return u"[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Qarvelo\n"
           "Comment=Qarvelo in the tray, running the keywords' schedules\n"
           "Exec=\"%1\" --tray\n"
           "Icon=qarvelo\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n"_s.arg(quoted);
}

bool Set(bool on, const QString &program, QString *why)
{
    const QString path = EntryPath();
    if (!on) {
        // An entry that is already gone counts as removed.
        if (!QFileInfo::exists(path) || QFile::remove(path))
            return true;
        *why = u"cannot remove %1"_s.arg(QDir::toNativeSeparators(path));
        return false;
    }
    if (program.contains(u'\n') || program.contains(u'\r')) {
        *why = u"the program's path holds a line break"_s; // an entry line cannot hold it
        return false;
    }
    if (!QDir().mkpath(QFileInfo(path).path())) {
        *why = u"cannot create the folder %1"_s.arg(QDir::toNativeSeparators(QFileInfo(path).path()));
        return false;
    }
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed write
    // leaves an earlier entry as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(EntryText(program).toUtf8()) < 0 || !f.commit()) {
        *why = u"cannot write %1: %2"_s.arg(QDir::toNativeSeparators(path), f.errorString());
        return false;
    }
    return true;
}

void AddMenuAction(QMenu *menu, QAction *before, const QString &caption)
{
    auto *a = new QAction(u"登录时启动到托盘"_s, menu);
    a->setObjectName(u"autostart"_s);
    a->setCheckable(true);
    // Set before toggled is connected, so showing the present state does not write or remove the
    // entry.
    a->setChecked(Enabled());
    menu->insertAction(before, a);
    QObject::connect(a, &QAction::toggled, menu, [a, caption](bool on) {
        QString why;
        if (Set(on, QCoreApplication::applicationFilePath(), &why))
            return;
        ShowMsg(u"登录时启动到托盘未能设置：%1"_s.arg(why), caption, MSG_ERROR);
        // Without the blocker, putting the check mark back would fire toggled and run Set again.
        // The state is read anew from the disk, not just inverted.
        const QSignalBlocker quiet(a);
        a->setChecked(Enabled());
    });
}

} // namespace TrayStart
