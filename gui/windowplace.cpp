#include "windowplace.h"

#include "uisettings.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace {

const QString kGeometryKey = u"window/geometry"_s;
// Changes are written once a drag or resize pauses this long.
constexpr int kSaveDelayMs = 300;

} // namespace

TWindowPlace::TWindowPlace(QWidget *window) : QObject(window), m_window(window)
{
    m_save = new QTimer(this);
    m_save->setSingleShot(true);
    m_save->setInterval(kSaveDelayMs);
    connect(m_save, &QTimer::timeout, this, &TWindowPlace::Save);

    const QByteArray saved =
        QByteArray::fromBase64(UiSettings::Value(kGeometryKey).toString().toLatin1());
    if (saved.isEmpty() || !window->restoreGeometry(saved)) {
        if (const QScreen *s = QGuiApplication::primaryScreen())
            window->setGeometry(FirstGeometry(s->availableGeometry()));
    } else if (const QScreen *s = window->screen();
               s && !s->availableGeometry().contains(window->geometry())) {
        // Saved on a larger screen (or a larger resolution): Qt brings only the title bar
        // back; the whole frame goes onto the screen, shrunk as far as needed. A place that
        // was on this screen is kept as it was.
        window->setGeometry(OnScreen(window->geometry(), s->availableGeometry()));
    }
    window->installEventFilter(this);
}

QRect TWindowPlace::OnScreen(QRect g, const QRect &available)
{
    const QRect inner = available.adjusted(FrameSide, FrameTop, -FrameSide, -FrameSide);
    g.setSize(g.size().boundedTo(inner.size()));
    g.moveLeft(qBound(inner.left(), g.left(), inner.right() + 1 - g.width()));
    g.moveTop(qBound(inner.top(), g.top(), inner.bottom() + 1 - g.height()));
    return g;
}

QRect TWindowPlace::FirstGeometry(const QRect &available)
{
    // On a small screen all of it; on a large one a little less, centred.
    const QSize room = available.size() - QSize(2 * FrameSide, FrameTop + FrameSide);
    const QSize size(qMin(room.width(), qMax(available.width() * 9 / 10, 1200)),
                     qMin(room.height(), qMax(available.height() * 9 / 10, 760)));
    QRect g(QPoint(), size);
    g.moveCenter(available.center());
    // The title bar on the screen.
    g.moveTop(qMax(g.top(), available.top() + FrameTop));
    return g;
}

bool TWindowPlace::eventFilter(QObject *o, QEvent *e)
{
    if (o == m_window) {
        switch (e->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange:
            if (m_window->isVisible())
                m_save->start();
            break;
        case QEvent::Hide:
            // Ending the program hides the window first: what is pending is written now.
            if (m_save->isActive())
                Save();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(o, e);
}

void TWindowPlace::Save()
{
    m_save->stop();
    UiSettings::SetValue(kGeometryKey, QString::fromLatin1(m_window->saveGeometry().toBase64()));
}
