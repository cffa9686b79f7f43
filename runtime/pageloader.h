#pragma once
// Serves the collectors' page loads in the hidden browser, one at a time, without a
// nested event loop: a load is started here, and its reply is completed once the page
// has finished (or the wait bound has passed) and its source and cookies are read.
// The window's loader makes its browser for a load and lets it go once nothing runs: a
// loaded page keeps the browser's compositor ticking at the display's frame rate (60
// wake-ups a second), hidden, frozen or on about:blank alike; a page that is gone does not.
#include "pagesource.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>

#include <deque>
#include <functional>

class QWebEngineProfile;
class QWebEngineView;

// A page that never opens windows or dialogs and loads no images: nobody looks at it.
class THiddenPage : public QWebEnginePage
{
    Q_OBJECT
public:
    THiddenPage(QWebEngineProfile *profile, QObject *parent);

protected:
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }
    void javaScriptAlert(const QUrl &, const QString &) override {}
    bool javaScriptConfirm(const QUrl &, const QString &) override { return false; }
    bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override
    {
        return false;
    }
    QStringList chooseFiles(FileSelectionMode, const QStringList &, const QStringList &) override
    {
        return {};
    }
};

class TPageLoader : public QObject, public TPageSource
{
    Q_OBJECT
public:
    static constexpr int DefaultTimeoutMs = 60000;
    // How long an own browser may sit unused before it is let go: longer than the pauses
    // between a run's loads at the specified pace, so a run keeps its browser even unasked.
    static constexpr int DefaultIdleMs = 30000;

    // page is not owned and must outlive the loader's use of it.
    explicit TPageLoader(QWebEnginePage *page, int timeoutMs = DefaultTimeoutMs,
                         QObject *parent = nullptr);
    // A loader with a browser of its own: a THiddenPage on profile() in a view that is never
    // shown, made when a load comes. It stays while loads come; see ReleaseWhenIdle.
    TPageLoader(std::function<QWebEngineProfile *()> profile, int timeoutMs = DefaultTimeoutMs,
                QObject *parent = nullptr);
    ~TPageLoader() override;

    // An own browser is let go once no load has been queued or running for idleMs (> 0) and
    // inUse (when given) says nothing needs it any more; asked again every idleMs while it
    // does. The next load makes a new one on the same profile (cookies and cache are the
    // profile's, so nothing of the site's is lost). Without this call, or on a page given,
    // the browser stays.
    void ReleaseWhenIdle(int idleMs, std::function<bool()> inUse = {});
    // The idle time alone (tests shorten it); the inUse of ReleaseWhenIdle stays.
    void SetIdleMs(int idleMs) { ReleaseWhenIdle(idleMs, m_inUse); }
    // The page loads go to, or null while an own browser is let go.
    QWebEnginePage *Page() const { return m_page; }

    // The live document's innerHTML (after its scripts ran) plus a line break, and
    // document.cookie; both empty when the page could not be read.
    using TPageLoaded = TPageSource::TPageLoaded;

    // Queues a load of url; done runs on this thread when it is served. Loads never
    // overlap. A load still queued when the loader is destroyed is dropped unanswered.
    // An empty done makes a plain navigation (the home page at start-up).
    void Load(const QUrl &url, TPageLoaded done) override;

    int Pending() const { return int(m_queue.size()) + (m_busy ? 1 : 0); }
    // Inside a done callback: the address of the document that was read (after redirects),
    // or empty when none was.
    QUrl DocumentUrl() const override { return m_docUrl; }

Q_SIGNALS:
    // One queued load has been answered (tests and the benchmark watch it).
    void Served(const QUrl &url, bool timedOut);
    // An own browser was made for a load, or let go while idle.
    void BrowserMade();
    void BrowserReleased();

private:
    struct Item
    {
        QUrl url;
        TPageLoaded done; // none for a plain navigation
    };

    void Init();
    void Attach(QWebEnginePage *page);
    void MakeBrowser();
    void StartNext();
    void OnIdle();
    void OnLoadStarted();
    void OnLoadFinished(bool ok);
    void OnTimeout();
    void ReadDocument();
    void Finish(const QString &html, const QString &cookies, const QUrl &docUrl = {});

    QPointer<QWebEnginePage> m_page;
    std::function<QWebEngineProfile *()> m_profile; // set: the browser is the loader's own
    QPointer<QWebEngineView> m_view;                // an own browser's view, holding its page
    std::function<bool()> m_inUse;
    int m_timeoutMs;
    std::deque<Item> m_queue;
    Item m_cur;
    bool m_busy = false;
    bool m_waitStart = false; // the current load has not reported its start yet
    bool m_timedOut = false;
    quint64 m_serial = 0; // tells the answer of the current load from stale ones
    QTimer m_timer;       // the wait bound
    QTimer m_readGuard;   // the document read must answer too
    QTimer m_idle;        // an own browser's time left unused
    QUrl m_docUrl;
};
