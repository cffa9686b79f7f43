#pragma once
// Serves the collectors' page loads in the hidden browser, one at a time, without a
// nested event loop: a load is started here, and its reply is completed once the page
// has finished (or the wait bound has passed) and its source and cookies are read.
#include "pagesource.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>

#include <deque>
#include <functional>

class QWebEngineProfile;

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

    // page is not owned and must outlive the loader's use of it.
    explicit TPageLoader(QWebEnginePage *page, int timeoutMs = DefaultTimeoutMs,
                         QObject *parent = nullptr);
    ~TPageLoader() override;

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

private:
    struct Item
    {
        QUrl url;
        TPageLoaded done; // none for a plain navigation
    };

    void StartNext();
    void OnLoadStarted();
    void OnLoadFinished(bool ok);
    void OnTimeout();
    void ReadDocument();
    void Finish(const QString &html, const QString &cookies, const QUrl &docUrl = {});

    QPointer<QWebEnginePage> m_page;
    int m_timeoutMs;
    std::deque<Item> m_queue;
    Item m_cur;
    bool m_busy = false;
    bool m_waitStart = false; // the current load has not reported its start yet
    bool m_timedOut = false;
    quint64 m_serial = 0; // tells the answer of the current load from stale ones
    QTimer m_timer;       // the wait bound
    QTimer m_readGuard;   // the document read must answer too
    QUrl m_docUrl;
};
