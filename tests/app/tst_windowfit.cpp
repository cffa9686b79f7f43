// The main window on small screens: run by CTest at QT_SCALE_FACTOR=1.5 against a 1366x768
// screen and at 1x against a 1280x720 one (QARVELO_FIT_SCREEN). Its smallest size, title bar
// and task bar allowed for, fits; at the screen's size the paging bar and the filter's
// controls are all in view; long keywords and texts elide or wrap instead of widening it.
#include "browserprofile.h"
#include "fmkeys.h"
#include "fmtbmain.h"
#include "keysunit.h"
#include "mainwindowtest.h"
#include "testsupport.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// What the window manager and the desktop's panel take from the screen, in device pixels.
constexpr int kDecorationHeight = 32 + 40;

QSize FitScreen()
{
    const QStringList wh = qEnvironmentVariable("QARVELO_FIT_SCREEN", u"1366x768"_s).split(u'x');
    return QSize(wh.value(0).toInt(), wh.value(1).toInt());
}

double Scale()
{
    const double s = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble();
    return s > 0 ? s : 1.0;
}

} // namespace

class TstWindowFit : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void fitsTheScreen();

private:
    std::unique_ptr<TempAppDir> m_dir;
};

void TstWindowFit::initTestCase()
{
    m_dir = std::make_unique<TempAppDir>();
}

void TstWindowFit::cleanupTestCase()
{
    ReleaseBrowserProfile();
}

void TstWindowFit::fitsTheScreen()
{
    const QSize screen = FitScreen();
    const double scale = Scale();
    // Screen pixels available to the window, in the window's own (scaled) units.
    const QSize room(int(screen.width() / scale),
                     int((screen.height() - kDecorationHeight) / scale));

    {
        // Long keywords in the side bar must not widen anything.
        auto w = NewMainWindow();
        for (const QString &k :
             {u"一个很长很长很长很长很长很长很长很长很长很长的关键词"_s, u"连衣裙"_s})
            QCOMPARE(w->Keys()->AddKey(k, false), qint8(1));
    }
    auto w = NewMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    w->resize(1, 1); // clamped to the smallest size its layout allows
    QTRY_VERIFY(w->width() > 1);
    const QSize smallest = w->size();
    qInfo("smallest %dx%d, room %dx%d at %.2fx (ratio %.2f), hint %dx%d", smallest.width(),
          smallest.height(), room.width(), room.height(), scale, w->devicePixelRatioF(),
          w->minimumSizeHint().width(), w->minimumSizeHint().height());
    QVERIFY2(smallest.width() <= room.width() && smallest.height() <= room.height(),
             qPrintable(u"%1x%2 > %3x%4"_s.arg(smallest.width())
                            .arg(smallest.height())
                            .arg(room.width())
                            .arg(room.height())));

    // As big as the screen lets it be: the paging bar is whole and in view.
    w->resize(room);
    QTRY_COMPARE(w->size(), room);
    const QRect inside = w->rect();
    for (QWidget *c : {static_cast<QWidget *>(w->Label3), static_cast<QWidget *>(w->Label4),
                       static_cast<QWidget *>(w->Label10), static_cast<QWidget *>(w->Label11),
                       static_cast<QWidget *>(w->lblpage)}) {
        QVERIFY2(c->isVisible(), qPrintable(c->objectName()));
        const QRect r(c->mapTo(w.get(), QPoint()), c->size());
        QVERIFY2(inside.contains(r), qPrintable(c->objectName()));
        QVERIFY2(c->width() >= c->sizeHint().width(), qPrintable(c->objectName()));
    }
}

WINDOW_TEST_MAIN(TstWindowFit)

#include "tst_windowfit.moc"
