#pragma once
// Desktop notifications: org.freedesktop.Notifications on the session bus where its service
// offers actions, else the tray's balloon (no service, no actions, or a call that failed).
// Calls go out one at a time and never wait on the service, so a slow or hung service holds
// up nothing but the notifications; each asks the service's capabilities first, so a service
// started or replaced since is taken as it is now. Needs no display.
#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <utility>

struct TNotice
{
    QString title; // plain text
    QString body;  // plain text; lines end with '\n'
    // Key and label; the key "default" is a click on the notification itself.
    QList<std::pair<QString, QString>> actions;
    bool persistent = false; // stays until the person closes it: it asks for them
};

class TDesktopNotifier : public QObject
{
    Q_OBJECT
public:
    using TBalloon = std::function<void(const QString &title, const QString &text)>;
    // bus: called at the first notice (the session bus; tests give a private one).
    TDesktopNotifier(TBalloon balloon, std::function<QDBusConnection()> bus,
                     QObject *parent = nullptr);

    // Shows the notice. With replaces (a handle Show returned) the service updates that
    // notification in place while it still shows it. Returns the notice's handle.
    int Show(const TNotice &notice, int replaces = 0);
    // Takes the service's notification away (a balloon goes by itself).
    void Close(int handle);
    // Still on its way, or shown by the service and not closed.
    bool IsShown(int handle) const;
    // The tray's balloon was clicked: the default action of the last balloon shown.
    void BalloonClicked();

    static constexpr int MaxTitle = 80, MaxBody = 1000; // characters
    // A text cut to max characters, "…" at the cut.
    static QString Cut(const QString &text, int max);
    // The body as the service gets it: cut, and escaped where the service reads markup.
    static QString BodyFor(const QString &text, bool markup);

Q_SIGNALS:
    void ActionInvoked(int handle, const QString &action);
    void Closed(int handle);
    // Where a notice went: the service (true) or the balloon.
    void Delivered(int handle, bool service);

private Q_SLOTS:
    // The service's signals (Qt DBus connects them by name only).
    void OnActionInvoked(uint id, const QString &action);
    void OnClosed(uint id, uint reason);

private:
    struct TCall
    {
        int handle = 0;
        TNotice notice;
        bool close = false;
    };
    void Next();
    void Notify(const TCall &call, bool markup);
    void Fallback(const TCall &call);
    void Done();
    bool Connect();

    TBalloon m_balloon;
    std::function<QDBusConnection()> m_busOf;
    QDBusConnection m_bus{QString()};
    bool m_connected = false;
    std::deque<TCall> m_calls;
    bool m_busy = false;
    QHash<int, uint> m_ids; // handle → the service's id, while it shows it
    int m_lastHandle = 0;
    int m_balloonHandle = 0; // the last balloon's notice
};
