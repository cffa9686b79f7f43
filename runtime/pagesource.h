#pragma once
// Where the collect service has a collector's result page loaded: the hidden browser
// (TPageLoader) in both programs, a loader of saved pages in tests.
#include <QString>
#include <QUrl>

#include <functional>

class TPageSource
{
public:
    // Receives the document's source and its cookie text; both empty when the page could
    // not be read.
    using TPageLoaded = std::function<void(const QString &html, const QString &cookies)>;

    // Queues a load of url; done runs on the main thread once it is served, loads one at a
    // time. An empty done makes a plain navigation.
    virtual void Load(const QUrl &url, TPageLoaded done) = 0;
    // Inside a done callback: the address of the document that was read (after redirects),
    // or empty when none was.
    virtual QUrl DocumentUrl() const = 0;

protected:
    ~TPageSource() = default;
};
