#pragma once
// The main window's size, position and maximised state: on the first start from the
// screen's available area, later as the user left them (qarvelo.ini, written as they change,
// so that a program ended by the system or killed keeps them too), moved and shrunk onto
// the screen when it has become smaller.
#include <QObject>

class QTimer;
class QWidget;

class TWindowPlace : public QObject
{
    Q_OBJECT
public:
    // Places window now (before it is shown) and follows its changes.
    explicit TWindowPlace(QWidget *window);

    // The first start's size for a screen area: nearly all of it, the frame allowed for.
    static QRect FirstGeometry(const QRect &available);
    // A window's place g (without its frame) moved and shrunk into the screen area.
    static QRect OnScreen(QRect g, const QRect &available);
    // The frame a window manager adds around the window, allowed for before it is known.
    static constexpr int FrameSide = 8, FrameTop = 40;

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void Save();

    QWidget *m_window;
    QTimer *m_save;
};
