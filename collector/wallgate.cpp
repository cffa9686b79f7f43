/*
 * One mutex guards the gate's state, and a condition variable holds collectors in Wait until Pass
 * lowers the wall, Shut ends the gate or Wake makes them test stop again. Shut is never undone
 * here, while a passed wall can be raised again.
 */
#include "wallgate.h"

void TWallGate::Raise(TPageKind kind, const QString &url)
{
    std::lock_guard lock(m_mutex);
    if (m_up)
        return;
    m_up = true;
    m_kind = kind;
    m_url = url;
}

TWallGate::TWaitEnd TWallGate::Wait(const std::atomic<bool> &stop)
{
    std::unique_lock lock(m_mutex);
    m_cond.wait(lock, [&] { return !m_up || m_shut || stop; });
    // The order decides: Shut wins over a set stop flag, and a set flag is reported even when no
    // wall is up.
    if (m_shut)
        return TWaitEnd::Shut;
    if (stop)
        return TWaitEnd::Stopped;
    return TWaitEnd::Open;
}

void TWallGate::Wake()
{
    { // the waiter's predicate is read under the lock: take it so the wake is not lost
        std::lock_guard lock(m_mutex);
    }
    m_cond.notify_all();
}

void TWallGate::Pass(const QString &cookies)
{
    {
        std::lock_guard lock(m_mutex);
        m_up = false;
        m_url.clear();
        // Empty text keeps the earlier cookies, yet the pass is still counted.
        if (!cookies.isEmpty())
            m_cookies = cookies;
        ++m_passes;
    }
    m_cond.notify_all();
}

void TWallGate::Shut()
{
    {
        std::lock_guard lock(m_mutex);
        m_shut = true;
    }
    m_cond.notify_all();
}

bool TWallGate::IsUp() const
{
    std::lock_guard lock(m_mutex);
    return m_up;
}

TPageKind TWallGate::Kind() const
{
    std::lock_guard lock(m_mutex);
    return m_kind;
}

QString TWallGate::Url() const
{
    std::lock_guard lock(m_mutex);
    return m_url;
}

quint64 TWallGate::Passes() const
{
    std::lock_guard lock(m_mutex);
    return m_passes;
}

QString TWallGate::Cookies() const
{
    std::lock_guard lock(m_mutex);
    return m_cookies;
}
