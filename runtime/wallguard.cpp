#include "wallguard.h"

#include "fmtbweb.h"
#include "wallpass.h"

#include <QUrl>

using namespace Qt::StringLiterals;

TWallGuard::TWallGuard(bool showWindows, QObject *parent)
    : QObject(parent), m_gate(std::make_shared<TWallGate>()), m_showWindows(showWindows)
{
}

TWallGuard::~TWallGuard()
{
    m_gate->Shut();
    if (m_window) {
        disconnect(m_window, nullptr, this, nullptr);
        delete m_window.data(); // its page must go before the browser profile
    }
}

QString TWallGuard::NeedText(TPageKind kind)
{
    return kind == TPageKind::Login ? u"需要登录"_s : u"需要验证"_s;
}

void TWallGuard::WallReached(const TPageInfo &job)
{
    m_waiting.insert(job.KeyID);
    Q_EMIT NeedShown(job.KeyID, job.WallKind);
    if (!m_abandoned)
        OpenPassWindow();
}

void TWallGuard::OpenPassWindow()
{
    m_abandoned = false;
    if (!m_showWindows || m_window || !m_gate->IsUp())
        return;
    if (m_gate->Kind() == TPageKind::Login) {
        m_window = ShowTbLogin(this, [this](const QString &cookies) { OnPassed(cookies); });
    } else {
        auto *w = new TfmWallPass(QUrl(m_gate->Url()));
        connect(w, &TfmWallPass::Passed, this, &TWallGuard::OnPassed);
        w->show();
        w->raise();
        w->activateWindow();
        m_window = w;
    }
    connect(m_window, &QObject::destroyed, this, &TWallGuard::OnWindowGone);
}

void TWallGuard::OnPassed(const QString &cookies)
{
    // The window closes itself; a wall met again before it is gone needs a new one.
    if (m_window) {
        disconnect(m_window, &QObject::destroyed, this, &TWallGuard::OnWindowGone);
        m_window = nullptr;
    }
    const TPageKind kind = m_gate->Kind();
    m_waiting.clear();
    m_abandoned = false;
    m_gate->Pass(cookies);
    Q_EMIT Passed(kind, cookies);
}

void TWallGuard::OnWindowGone()
{
    if (!m_gate->IsUp())
        return; // closed after the pass
    m_abandoned = true;
    Q_EMIT Abandoned();
}

void TWallGuard::ShowOnPanels(std::function<QList<TWallPanel *>()> panels)
{
    m_panels = std::move(panels);
    connect(this, &TWallGuard::NeedShown, this, [this](qint32 keyId, TPageKind kind) {
        for (TWallPanel *p : m_panels()) {
            if (p->WallKeyId() != keyId)
                continue;
            p->ShowWallNeed(NeedText(kind));
            if (m_abandoned && p->CollectingUnpaused())
                p->PauseCollecting();
            return;
        }
    });
    connect(this, &TWallGuard::Passed, this, [this] {
        for (TWallPanel *p : m_panels())
            p->ClearWallNeed();
    });
    connect(this, &TWallGuard::Abandoned, this, [this] {
        for (TWallPanel *p : m_panels())
            if (IsWaiting(p->WallKeyId()) && p->CollectingUnpaused())
                p->PauseCollecting();
    });
}
