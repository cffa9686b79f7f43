#pragma once
// Passing the site simulator's slider verification in the pass window, as a person would.
#include "wallpass.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

// The visible top-level windows of type T.
template <typename T> QList<QPointer<T>> VisibleTopLevel()
{
    QList<QPointer<T>> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *t = qobject_cast<T *>(w); t && t->isVisible())
            out << t;
    return out;
}

// Waits for the one verification window, presses its "slider" once the walled page has
// loaded, and waits for the window to go (the wall passed). False when any step times out.
inline bool PressSlider(int timeoutMs = 120000)
{
    if (!QTest::qWaitFor([] { return VisibleTopLevel<TfmWallPass>().size() == 1; }, timeoutMs))
        return false;
    QPointer<TfmWallPass> pass = VisibleTopLevel<TfmWallPass>().first();
    bool pressed = false;
    const auto press = [&] {
        if (!pass)
            return true;
        pass->wb1->page()->runJavaScript(
            QStringLiteral("(function(){var b=document.getElementById('nc_1_n1z');"
                           "if(!b)return false;if(!window.pressed){window.pressed=1;b.click();}"
                           "return true;})()"),
            [&pressed](const QVariant &v) { pressed = pressed || v.toBool(); });
        return pressed;
    };
    return QTest::qWaitFor(press, timeoutMs) &&
           QTest::qWaitFor([&] { return pass.isNull(); }, timeoutMs);
}

// Pass windows a test left open go before the browser profile.
inline void ClosePassWindows()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<TfmWallPass *>(w))
            delete w;
}
