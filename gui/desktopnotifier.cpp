/*
 * Sends notices to the desktop's notification service over D-Bus and hands them to a balloon
 * callback when that fails. Show and Close append to the queue m_calls, and Next works on its
 * front: a show first asks for the capabilities, then goes through Notify or Fallback and ends in
 * Done, which starts the next call. m_ids links the caller's handles to the service's ids, and the
 * service's signals are translated back through it.
 */
#include "desktopnotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace {

const QString kService = u"org.freedesktop.Notifications"_s;
const QString kPath = u"/org/freedesktop/Notifications"_s;
const QString kInterface = u"org.freedesktop.Notifications"_s;
constexpr int kCallMs = 5000; // a service that answers later counts as none

QDBusMessage Call(const QString &method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

} // namespace

TDesktopNotifier::TDesktopNotifier(TBalloon balloon, std::function<QDBusConnection()> bus,
                                   QObject *parent)
    : QObject(parent), m_balloon(std::move(balloon)), m_busOf(std::move(bus))
{
}

// Counts UTF-16 units, the ellipsis included: with max 80, a text of 100 keeps 79 and the mark. If
// the 79th is the first half of a surrogate pair, only 78 are kept.
QString TDesktopNotifier::Cut(const QString &text, int max)
{
    if (text.size() <= max)
        return text;
    qsizetype at = max - 1;
    if (at > 0 && text.at(at - 1).isHighSurrogate())
        --at; // never half a character
    return text.left(at) + u'…';
}

// Cutting comes before escaping, so an entity is never split, though the result may exceed
// MaxBody. The ampersand is replaced first; otherwise the one in a fresh &lt; would be escaped
// again.
QString TDesktopNotifier::BodyFor(const QString &text, bool markup)
{
    QString s = Cut(text, MaxBody);
    if (markup) {
        // The service reads a subset of HTML: the text must stay text.
        s.replace(u'&', u"&amp;"_s);
        s.replace(u'<', u"&lt;"_s);
        s.replace(u'>', u"&gt;"_s);
    }
    return s;
}

// Handles start at 1, as 0 means none. With an idle queue and no bus, Fallback runs inside this
// call, so Delivered is emitted before the caller has the handle.
int TDesktopNotifier::Show(const TNotice &notice, int replaces)
{
    const int handle = replaces ? replaces : ++m_lastHandle;
    m_calls.push_back(TCall{handle, notice, false});
    Next();
    return handle;
}

// Queued behind a show of the same handle, so that the service's id is known by the time the close
// is handled.
void TDesktopNotifier::Close(int handle)
{
    m_calls.push_back(TCall{handle, {}, true});
    Next();
}

bool TDesktopNotifier::IsShown(int handle) const
{
    if (handle == 0)
        return false;
    // The last call still on its way for the handle decides: a close asked for after a show
    // whose answer has not come yet ends it as surely as one after the answer.
    for (auto it = m_calls.crbegin(); it != m_calls.crend(); ++it)
        if (it->handle == handle)
            return !it->close;
    return m_ids.contains(handle);
}

void TDesktopNotifier::BalloonClicked()
{
    if (m_balloonHandle)
        Q_EMIT ActionInvoked(m_balloonHandle, u"default"_s);
}

// m_connected records that the attempt was made, not that it worked: m_busOf is called once, and
// later calls report the state of that same bus.
bool TDesktopNotifier::Connect()
{
    if (m_connected)
        return m_bus.isConnected();
    m_connected = true;
    m_bus = m_busOf();
    if (!m_bus.isConnected())
        return false;
    // Only the service's own signals: the sender must own its name.
    m_bus.connect(kService, kPath, kInterface, u"ActionInvoked"_s, this,
                  SLOT(OnActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, u"NotificationClosed"_s, this,
                  SLOT(OnClosed(uint, uint)));
    return true;
}

void TDesktopNotifier::Next()
{
    if (m_busy || m_calls.empty())
        return;
    const TCall call = m_calls.front();
    // A close does not wait for an answer, so it leaves m_busy alone and goes straight on. A
    // handle without an id, such as a balloon's, sends nothing.
    if (call.close) {
        const auto it = m_ids.constFind(call.handle);
        if (it != m_ids.cend() && Connect())
            m_bus.asyncCall(Call(u"CloseNotification"_s) << *it, kCallMs);
        m_ids.remove(call.handle);
        m_calls.pop_front();
        Next();
        return;
    }
    // Set before Fallback can emit Delivered: a slot that calls Show then only adds to the queue.
    m_busy = true;
    if (!Connect()) {
        Fallback(call);
        return;
    }
    auto *w =
        new QDBusPendingCallWatcher(m_bus.asyncCall(Call(u"GetCapabilities"_s), kCallMs), this);
    connect(w, &QDBusPendingCallWatcher::finished, this, [this, w, call] {
        w->deleteLater();
        const QDBusPendingReply<QStringList> caps = *w;
        if (caps.isError() || !caps.value().contains(u"actions"_s))
            Fallback(call);
        else
            Notify(call, caps.value().contains(u"body-markup"_s));
    });
}

void TDesktopNotifier::Notify(const TCall &call, bool markup)
{
    QStringList actions;
    for (const auto &[key, label] : call.notice.actions)
        actions << key << label;
    const QVariantMap hints{{u"desktop-entry"_s, u"invalid.qarvelo.Qarvelo"_s},
                            {u"urgency"_s, QVariant::fromValue(uchar(1))}};
    QDBusMessage m = Call(u"Notify"_s);
    // An id of 0 asks for a new notification. As the time-out, 0 means it does not expire and -1
    // leaves the choice to the service.
    m << u"Qarvelo"_s << m_ids.value(call.handle, 0u) << u"qarvelo"_s
      << Cut(call.notice.title, MaxTitle) << BodyFor(call.notice.body, markup) << actions << hints
      << qint32(call.notice.persistent ? 0 : -1);
    auto *w = new QDBusPendingCallWatcher(m_bus.asyncCall(m, kCallMs), this);
    connect(w, &QDBusPendingCallWatcher::finished, this, [this, w, call] {
        w->deleteLater();
        const QDBusPendingReply<uint> id = *w;
        if (id.isError()) {
            m_ids.remove(call.handle);
            Fallback(call);
            return;
        }
        m_ids.insert(call.handle, id.value());
        Q_EMIT Delivered(call.handle, true);
        Done();
    });
}

// Dropping the id makes a later Close send nothing. The call is still queued while Delivered is
// emitted, so IsShown turns false only after Done, unless another show for the handle is waiting.
void TDesktopNotifier::Fallback(const TCall &call)
{
    m_ids.remove(call.handle);
    m_balloonHandle = call.handle;
    if (m_balloon)
        m_balloon(Cut(call.notice.title, MaxTitle), Cut(call.notice.body, MaxBody));
    Q_EMIT Delivered(call.handle, false);
    Done();
}

void TDesktopNotifier::Done()
{
    m_calls.pop_front();
    m_busy = false;
    Next();
}

// An id that is not in m_ids, such as that of another program's notification, gives 0 and is
// ignored.
void TDesktopNotifier::OnActionInvoked(uint id, const QString &action)
{
    const int handle = m_ids.key(id, 0);
    if (handle)
        Q_EMIT ActionInvoked(handle, action);
}

// Next drops the id when it handles a Close, so Closed is not emitted for a notification taken
// away that way.
void TDesktopNotifier::OnClosed(uint id, uint)
{
    const int handle = m_ids.key(id, 0);
    if (!handle)
        return;
    m_ids.remove(handle);
    Q_EMIT Closed(handle);
}
