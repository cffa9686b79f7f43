#include "pageloader.h"

#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <algorithm>

using namespace Qt::StringLiterals;

THiddenPage::THiddenPage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
    QWebEngineSettings *s = settings();
    s->setAttribute(QWebEngineSettings::AutoLoadImages, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, true);
    setAudioMuted(true);
}

namespace {

// The live document after its scripts ran, its cookie text and its address.
const QString kReadScript = u"[document.documentElement ? document.documentElement.innerHTML : '',"
                            " document.cookie || '', location.href]"_s;

constexpr int kReadGuardMs = 5000;

} // namespace

TPageLoader::TPageLoader(QWebEnginePage *page, int timeoutMs, QObject *parent)
    : QObject(parent), m_timeoutMs(timeoutMs)
{
    Init();
    Attach(page);
}

TPageLoader::TPageLoader(std::function<QWebEngineProfile *()> profile, int timeoutMs,
                         QObject *parent)
    : QObject(parent), m_profile(std::move(profile)), m_timeoutMs(timeoutMs)
{
    Init();
}

void TPageLoader::Init()
{
    m_timer.setSingleShot(true);
    m_readGuard.setSingleShot(true);
    m_idle.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &TPageLoader::OnTimeout);
    connect(&m_readGuard, &QTimer::timeout, this, [this] { Finish({}, {}); });
    connect(&m_idle, &QTimer::timeout, this, &TPageLoader::OnIdle);
}

void TPageLoader::Attach(QWebEnginePage *page)
{
    m_page = page;
    connect(page, &QWebEnginePage::loadStarted, this, &TPageLoader::OnLoadStarted);
    connect(page, &QWebEnginePage::loadFinished, this, &TPageLoader::OnLoadFinished);
}

TPageLoader::~TPageLoader()
{
    // Queued answers go unanswered: whoever waits on them learns that nobody will.
    m_queue.clear();
    m_cur = {};
    m_busy = false;
    // An own browser goes with the loader, before the profile it runs on; what its page
    // says on the way out reaches no one.
    if (m_view) {
        if (m_page)
            disconnect(m_page, nullptr, this, nullptr);
        delete m_view;
    }
}

void TPageLoader::ReleaseWhenIdle(int idleMs, std::function<bool()> inUse)
{
    m_idle.stop();
    m_idle.setInterval(std::max(idleMs, 0));
    m_inUse = std::move(inUse);
    if (!m_busy && m_view && idleMs > 0)
        m_idle.start();
}

void TPageLoader::MakeBrowser()
{
    // Never shown, and in no window: a browser view inside one makes every repaint of that
    // window a composition of the whole (tens of milliseconds per result count on a
    // software-rendered display).
    auto *view = new QWebEngineView;
    view->setObjectName(u"WB1"_s);
    view->resize(400, 300);
    view->setFocusPolicy(Qt::NoFocus);
    view->setContextMenuPolicy(Qt::NoContextMenu);
    auto *page = new THiddenPage(m_profile(), view);
    view->setPage(page);
    m_view = view;
    Attach(page);
    Q_EMIT BrowserMade();
}

void TPageLoader::OnIdle()
{
    if (m_busy || !m_queue.empty() || !m_view)
        return;
    if (m_inUse && m_inUse()) {
        m_idle.start(); // a run between two of its loads, or waiting at a wall
        return;
    }
    // Gone rather than discarded: a discarded page loads its last address again when it is
    // next used, a request to the site that no collector asked for.
    m_page = nullptr;
    delete m_view; // with its page; the renderer process ends with it
    Q_EMIT BrowserReleased();
}

void TPageLoader::Load(const QUrl &url, TPageLoaded done)
{
    m_queue.push_back({url, std::move(done)});
    if (!m_busy)
        StartNext();
}

void TPageLoader::StartNext()
{
    if (m_busy || m_queue.empty())
        return;
    if (!m_page && m_profile)
        MakeBrowser();
    if (!m_page)
        return;
    m_idle.stop();
    m_cur = std::move(m_queue.front());
    m_queue.pop_front();
    m_busy = true;
    m_timedOut = false;
    m_waitStart = true;
    ++m_serial;
    m_timer.start(m_timeoutMs);
    m_page->load(m_cur.url);
}

void TPageLoader::OnLoadStarted()
{
    // A page without a shown view counts as hidden: its timers crawl and animation frames
    // never come, so the site's scripts would lag behind the load.
    if (m_page)
        m_page->setVisible(true);
    m_waitStart = false;
}

void TPageLoader::OnLoadFinished(bool)
{
    // The end of a load that was replaced by the current one says nothing about it.
    if (!m_busy || m_waitStart || m_timedOut || m_readGuard.isActive())
        return;
    m_timer.stop();
    ReadDocument();
}

void TPageLoader::OnTimeout()
{
    if (!m_busy)
        return;
    m_timedOut = true;
    if (m_page)
        m_page->triggerAction(QWebEnginePage::Stop);
    ReadDocument();
}

void TPageLoader::ReadDocument()
{
    if (!m_cur.done) { // nobody waits for the source of a plain navigation
        Finish({}, {});
        return;
    }
    if (!m_page) {
        Finish({}, {});
        return;
    }
    const quint64 serial = m_serial;
    const QUrl wanted = m_cur.url;
    const bool timedOut = m_timedOut;
    QPointer<TPageLoader> self(this);
    m_readGuard.start(kReadGuardMs);
    m_page->runJavaScript(kReadScript, QWebEngineScript::ApplicationWorld,
                          [self, serial, wanted, timedOut](const QVariant &v) {
                              // Also called with nothing when the page goes away first.
                              if (!self || self->m_serial != serial || !self->m_busy)
                                  return;
                              const QVariantList r = v.toList();
                              if (r.size() != 3) {
                                  self->Finish({}, {});
                                  return;
                              }
                              // After a time-out the document may still be the previous
                              // page's: only the requested address's own document counts.
                              if (timedOut && QUrl(r.at(2).toString()) != wanted) {
                                  self->Finish({}, {});
                                  return;
                              }
                              self->Finish(r.at(0).toString() + u"\r\n"_s, r.at(1).toString(),
                                           QUrl(r.at(2).toString()));
                          });
}

void TPageLoader::Finish(const QString &html, const QString &cookies, const QUrl &docUrl)
{
    if (!m_busy)
        return;
    m_timer.stop();
    m_readGuard.stop();
    Item done = std::move(m_cur);
    m_cur = {};
    m_busy = false;
    const bool timedOut = m_timedOut;
    if (m_timedOut && m_page) // leave no half-loaded page running into the next load
        m_page->triggerAction(QWebEnginePage::Stop);
    m_docUrl = docUrl;
    if (done.done)
        done.done(html, cookies);
    m_docUrl.clear();
    Q_EMIT Served(done.url, timedOut);
    StartNext();
    if (!m_busy && m_view && m_idle.interval() > 0)
        m_idle.start();
}
