// Where the main window opens, under a real window manager: the test starts its own Xvfb
// with the screen CTest names (QARVELO_PLACE_SCREEN) and openbox on it, so that the window
// has a frame, and compares that frame with the screen's available area, at the scale CTest
// sets (QT_SCALE_FACTOR). The first start fits the screen; later starts restore a moved,
// resized or maximised window, and a place saved on a larger screen is brought onto this one.
#include "browserprofile.h"
#include "fmtbmain.h"
#include "mainwindowtest.h"
#include "testsupport.h"
#include "uisettings.h"

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <unistd.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

QString ScreenSize()
{
    return qEnvironmentVariable("QARVELO_PLACE_SCREEN", u"1366x768"_s);
}

// The frame as the window manager drew it, inside the screen's available area.
void VerifyOnScreen(QWidget *w)
{
    const QRect avail = w->screen()->availableGeometry();
    const QRect frame = w->frameGeometry();
    qInfo("frame %d,%d %dx%d in %d,%d %dx%d", frame.x(), frame.y(), frame.width(),
          frame.height(), avail.x(), avail.y(), avail.width(), avail.height());
    QVERIFY2(avail.contains(frame),
             qPrintable(u"frame %1,%2 %3x%4 beyond %5x%6"_s.arg(frame.x())
                            .arg(frame.y())
                            .arg(frame.width())
                            .arg(frame.height())
                            .arg(avail.width())
                            .arg(avail.height())));
}

// Shown and framed by the window manager (its frame is wider than the window).
bool Framed(QWidget *w)
{
    return QTest::qWaitForWindowExposed(w) &&
           QTest::qWaitFor([w] { return w->frameGeometry().height() > w->geometry().height(); },
                           10000);
}

} // namespace

class TstWindowPlace : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void cleanupTestCase();
    void firstStartFitsTheScreen();
    void secondStartRestores();
    void placeFromALargerScreenIsBroughtOnScreen();

private:
    std::unique_ptr<TempAppDir> m_dir;
    std::unique_ptr<MsgBoxRecorder> m_boxes;
};

void TstWindowPlace::init()
{
    m_dir = std::make_unique<TempAppDir>();
    m_boxes = std::make_unique<MsgBoxRecorder>();
}

void TstWindowPlace::cleanup()
{
    m_boxes.reset();
    m_dir.reset();
}

void TstWindowPlace::cleanupTestCase()
{
    ReleaseBrowserProfile();
}

void TstWindowPlace::firstStartFitsTheScreen()
{
    auto w = NewMainWindow();
    QVERIFY(Framed(w.get()));
    VerifyOnScreen(w.get());
    // Large enough for a day's work: nearly all of a small screen.
    const QRect avail = w->screen()->availableGeometry();
    QVERIFY2(w->width() >= avail.width() * 8 / 10 && w->height() >= avail.height() * 8 / 10,
             qPrintable(u"%1x%2"_s.arg(w->width()).arg(w->height())));
}

void TstWindowPlace::secondStartRestores()
{
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    QRect moved;
    {
        auto w = NewMainWindow();
        QVERIFY(Framed(w.get()));
        const QString first = UiSettings::Value(u"window/geometry"_s).toString();
        w->resize(avail.width() * 2 / 3, avail.height() * 2 / 3);
        w->move(avail.left() + 30, avail.top() + 20);
        QTRY_VERIFY(w->pos() == QPoint(avail.left() + 30, avail.top() + 20));
        moved = w->geometry();
        // Written while the window is open, as a killed program leaves it.
        QTRY_VERIFY(UiSettings::Value(u"window/geometry"_s).toString() != first);
        QTRY_COMPARE(w->geometry(), moved); // settled
    }
    {
        auto w = NewMainWindow();
        QVERIFY(Framed(w.get()));
        QTRY_COMPARE(w->geometry(), moved);
        VerifyOnScreen(w.get());
        w->showMaximized();
        QTRY_VERIFY(w->isMaximized());
        QTRY_VERIFY(w->width() > moved.width());
        const QString saved = UiSettings::Value(u"window/geometry"_s).toString();
        QTRY_VERIFY(UiSettings::Value(u"window/geometry"_s).toString() != saved);
    }
    auto w = NewMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QTRY_VERIFY(w->isMaximized());
    QTRY_VERIFY(w->width() > moved.width());
    VerifyOnScreen(w.get());
    // Back to normal: the size and place it had before.
    w->showNormal();
    QTRY_COMPARE(w->geometry(), moved);
}

void TstWindowPlace::placeFromALargerScreenIsBroughtOnScreen()
{
    {
        // Saved on a screen larger than this one: far right, taller than this screen.
        QWidget big;
        big.setGeometry(1700, 900, 1800, 1200);
        UiSettings::SetValue(u"window/geometry"_s, QString::fromLatin1(big.saveGeometry().toBase64()));
    }
    auto w = NewMainWindow();
    QVERIFY(Framed(w.get()));
    VerifyOnScreen(w.get());
}

int main(int argc, char *argv[])
{
    // An X server of the screen asked for, and openbox on it, before the application.
    const QString screen = ScreenSize() + u"x24"_s;
    QProcess xvfb;
    int fds[2];
    if (pipe(fds) != 0)
        return 2;
    xvfb.setProgram(u"Xvfb"_s);
    xvfb.setArguments({u"-displayfd"_s, QString::number(fds[1]), u"-screen"_s, u"0"_s, screen,
                       u"-nolisten"_s, u"tcp"_s});
    xvfb.setChildProcessModifier([fds] { close(fds[0]); });
    xvfb.start();
    close(fds[1]);
    QByteArray display;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        display += c;
    close(fds[0]);
    if (display.isEmpty()) {
        fprintf(stderr, "Xvfb did not start\n");
        return 2;
    }
    qputenv("DISPLAY", ":" + display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    QProcess openbox;
    openbox.start(u"openbox"_s, {u"--sm-disable"_s});
    // openbox has taken the screen once the root window names it.
    const bool wm = QTest::qWaitFor(
        [] {
            QProcess p;
            p.start(u"xprop"_s, {u"-root"_s, u"_NET_SUPPORTING_WM_CHECK"_s});
            return p.waitForFinished(5000) && p.readAll().contains("window id");
        },
        20000);
    if (!wm) {
        fprintf(stderr, "openbox did not start\n");
        return 2;
    }
    int rc = 0;
    {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        TstWindowPlace t;
        rc = QTest::qExec(&t, argc, argv);
    }
    openbox.terminate();
    openbox.waitForFinished(5000);
    xvfb.terminate();
    xvfb.waitForFinished(5000);
    return rc;
}

#include "tst_windowplace.moc"
