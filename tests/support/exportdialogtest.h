#pragma once
// The export dialog runs modally inside the click that opens it: a test acts on it once it
// is up, from the event loop the dialog runs.
#include "frmword.h"

#include <QTimer>
#include <QWidget>

#include <functional>

// Calls act once with the dialog, the first time one of owner's children is shown.
inline void WhenDialogShows(QWidget *owner, std::function<void(Tfmword *)> act)
{
    auto *timer = new QTimer(owner);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, owner, [timer, owner, act] {
        auto *fm = owner->findChild<Tfmword *>();
        if (!fm || !fm->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        act(fm);
    });
    timer->start();
}
