#pragma once
// The site's wall (its verification page, its login) shared by every collector of the
// program. A collector that meets a wall raises it; while it is up no collector sends the
// site a request: each waits here before its next page load or rating request. The main
// window lowers it once a person has passed the wall.
#include "pagekind.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class TWallGate
{
public:
    enum class TWaitEnd
    {
        Open,    // the wall was passed (or was never up)
        Stopped, // the caller's stop flag was set
        Shut,    // the gate's owner is gone
    };

    // Collector thread. The first wall raised stays the one shown until it is passed.
    void Raise(TPageKind kind, const QString &url);
    // Collector thread: waits while the wall is up. Wake() re-checks stop.
    TWaitEnd Wait(const std::atomic<bool> &stop);
    // Wakes every waiter so that it re-checks its stop flag.
    void Wake();

    // Main thread: the wall was passed; cookies is the passing document's cookie text (may
    // be empty), which the rating reads then send.
    void Pass(const QString &cookies);
    // The owner is gone: every waiter ends, and later waits end at once.
    void Shut();

    bool IsUp() const;
    TPageKind Kind() const;
    QString Url() const;
    // Increases with every pass; a collector compares it to take the new cookies once.
    quint64 Passes() const;
    QString Cookies() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_up = false;
    bool m_shut = false;
    TPageKind m_kind = TPageKind::Other;
    QString m_url;
    QString m_cookies;
    quint64 m_passes = 0;
};

using TWallGateRef = std::shared_ptr<TWallGate>;
