/*
 * Passes a wall met by the collecting service on to the guard, and puts the guard's answers on the
 * keyword panels: the need shown, cleared once passed, or the keyword paused when the person gives
 * up.
 */
#include "wallpanels.h"

#include "collectservice.h"
#include "fmkeys.h"
#include "fmtbmain.h"
#include "gethtmldata.h"
#include "wallguard.h"

#include <QToolButton>

void ConnectWallPanels(TWallGuard *guard, TCollectService *service, Tfmtbmain *w)
{
    QObject::connect(service, &TCollectService::WallReached, guard, &TWallGuard::WallReached);
    QObject::connect(guard, &TWallGuard::NeedShown, w, [guard, w](qint32 keyId, TPageKind kind) {
        Tfmkeys *f = w->FindKeyFrame(keyId);
        if (!f)
            return;
        f->ShowWallNeed(TWallGuard::NeedText(kind));
        // A keyword that meets the wall after it was abandoned pauses at once; a visible
        // btncontinue marks one already paused, which is not clicked again.
        if (guard->IsAbandoned() && f->WorkObj && !f->btncontinue->isVisible())
            f->btnparseClick();
    });
    QObject::connect(guard, &TWallGuard::Passed, w, [w](TPageKind kind, const QString &cookies) {
        if (kind == TPageKind::Login)
            w->SetTbCookies(cookies);
        for (Tfmkeys *f : w->KeyFrames())
            f->ClearWallNeed();
    });
    // Closed without passing: the waiting keywords pause, with the need still shown.
    QObject::connect(guard, &TWallGuard::Abandoned, w, [guard, w] {
        for (Tfmkeys *f : w->KeyFrames()) {
            if (guard->IsWaiting(f->KeyID) && f->WorkObj && !f->btncontinue->isVisible())
                f->btnparseClick();
        }
    });
}
