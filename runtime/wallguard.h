#pragma once
// The site's wall for the whole program: the gate every collector waits at, the one window
// in which a person passes it (the verification page, or the login window), and which
// keywords wait. Owned by the main window or by qarvelo-cli collect.
#include "tbinfo.h"
#include "wallgate.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>

// A keyword's place on screen as the guard sees it: the window's keyword panel.
class TWallPanel
{
public:
    virtual qint32 WallKeyId() const = 0;
    // Its collector runs and is not paused.
    virtual bool CollectingUnpaused() const = 0;
    virtual void ShowWallNeed(const QString &need) = 0;
    virtual void ClearWallNeed() = 0;
    // Pauses its collector, as its pause button does.
    virtual void PauseCollecting() = 0;

protected:
    ~TWallPanel() = default;
};

class TWallGuard : public QObject
{
    Q_OBJECT
public:
    // Without windows (no display) a wall is only reported: whoever owns the guard decides.
    explicit TWallGuard(bool showWindows, QObject *parent = nullptr);
    // Every collector waiting at the gate ends; the pass window closes.
    ~TWallGuard() override;

    const TWallGateRef &Gate() const { return m_gate; }

    // Connected to TCollectService::WallReached: the keyword waits; opens the pass window
    // unless one is open or the person closed it without passing.
    void WallReached(const TPageInfo &job);
    // Opens the pass window for the standing wall (the panel's offer, or a resume).
    void OpenPassWindow();
    // The keyword's collector ended: it waits no more.
    void Forget(qint32 keyId) { m_waiting.remove(keyId); }

    bool IsWaiting(qint32 keyId) const { return m_waiting.contains(keyId); }
    bool IsAbandoned() const { return m_abandoned; }
    QWidget *PassWindow() const { return m_window; }

    // Shows the wall on the panels panels() lists while it stands and clears it once passed;
    // a pass window closed without passing pauses the keywords waiting at the wall, and
    // any that meets it afterwards.
    void ShowOnPanels(std::function<QList<TWallPanel *>()> panels);

    // "需要验证" or "需要登录".
    static QString NeedText(TPageKind kind);

Q_SIGNALS:
    // A keyword waits at the wall: show what is needed.
    void NeedShown(qint32 keyId, TPageKind kind);
    // The wall was passed; the waiting keywords go on. cookies: the passing document's.
    void Passed(TPageKind kind, const QString &cookies);
    // The pass window was closed without passing: the waiting keywords are to pause.
    void Abandoned();

private:
    void OnPassed(const QString &cookies);
    void OnWindowGone();

    TWallGateRef m_gate;
    bool m_showWindows;
    bool m_abandoned = false;
    QPointer<QWidget> m_window;
    QSet<qint32> m_waiting;
    std::function<QList<TWallPanel *>()> m_panels;
};
