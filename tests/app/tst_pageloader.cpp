// The hidden page loader against the site simulator: real Qt WebEngine, real HTTP.
#include "browserprofile.h"
#include "pageloader.h"
#include "testsupport.h"

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

struct Answer
{
    bool done = false;
    QString html;
    QString cookies;
};

} // namespace

class TstPageLoader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void queuedLoadsEachGetTheirOwnPage();
    void sourceIsTheDocumentAfterScripts_data();
    void sourceIsTheDocumentAfterScripts();
    void cookiesAreTheDocumentCookies();
    void boundedWaitHandsBackWhatTheDocumentHolds_data();
    void boundedWaitHandsBackWhatTheDocumentHolds();
    void loaderGoneLeavesQueuedLoadsUnanswered();
    void ownBrowserLetGoWhileIdleAndMadeAgain();

private:
    std::shared_ptr<Answer> Load(TPageLoader &loader, const QString &pathAndQuery);
    QString Url(const QString &pathAndQuery) const { return m_sim.base() + pathAndQuery; }

    std::unique_ptr<TempAppDir> m_dir;
    SiteSim m_sim;
    // The same arrangement as the main window: a view that is never shown, its own page
    // on the program's profile.
    std::unique_ptr<QWebEngineView> m_view;
    THiddenPage *m_page = nullptr;
};

void TstPageLoader::initTestCase()
{
    m_dir = std::make_unique<TempAppDir>();
    QVERIFY2(m_sim.start(), qPrintable(m_sim.error()));
    m_view = std::make_unique<QWebEngineView>();
    m_page = new THiddenPage(BrowserProfile(), m_view.get());
    m_view->setPage(m_page);
}

void TstPageLoader::cleanupTestCase()
{
    m_view.reset(); // pages before their profile
    ReleaseBrowserProfile();
}

std::shared_ptr<Answer> TstPageLoader::Load(TPageLoader &loader, const QString &pathAndQuery)
{
    auto a = std::make_shared<Answer>();
    loader.Load(QUrl(Url(pathAndQuery)), [a](const QString &html, const QString &cookies) {
        a->done = true;
        a->html = html;
        a->cookies = cookies;
    });
    return a;
}

void TstPageLoader::queuedLoadsEachGetTheirOwnPage()
{
    TPageLoader loader(m_page);
    QList<QUrl> served;
    connect(&loader, &TPageLoader::Served, this, [&](const QUrl &u, bool) { served << u; });
    QList<std::shared_ptr<Answer>> answers;
    QStringList paths;
    // Requested at once, as collectors do; the slow ones must not let a later load in.
    for (int i = 0; i < 6; ++i) {
        paths << (i % 2 ? u"/tp/slow?ms=400&n=%1"_s.arg(i) : u"/tp/echo?n=%1"_s.arg(i));
        answers << Load(loader, paths.last());
    }
    QCOMPARE(loader.Pending(), 6);
    QTRY_VERIFY_WITH_TIMEOUT(answers.last()->done, 60000);
    for (int i = 0; i < answers.size(); ++i) {
        QVERIFY(answers[i]->done);
        QVERIFY2(answers[i]->html.contains(u"<div id=\"addr\">"_s + paths[i].toHtmlEscaped() +
                                           u"</div>"_s),
                 qPrintable(answers[i]->html));
        QVERIFY(answers[i]->html.endsWith(u"\r\n"_s));
        QCOMPARE(served.value(i), QUrl(Url(paths[i])));
    }
    QCOMPARE(loader.Pending(), 0);
    // The server saw the pages in the order asked, each only after the one before it.
    QStringList seen;
    for (const QJsonObject &r : m_sim.requests()) {
        const QString p = r.value(u"path"_s).toString();
        if (p == u"/tp/echo"_s || p == u"/tp/slow"_s)
            seen << p + u"?"_s + r.value(u"query"_s).toString();
    }
    QCOMPARE(seen, paths);
}

void TstPageLoader::sourceIsTheDocumentAfterScripts_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("expected");
    QTest::addRow("written at DOMContentLoaded and by a late script")
        << u"/tp/script?q=abc"_s << QStringList{u"WRITTEN /tp/script?q=abc"_s, u"LATE"_s};
}

void TstPageLoader::sourceIsTheDocumentAfterScripts()
{
    QFETCH(QString, path);
    QFETCH(QStringList, expected);
    TPageLoader loader(m_page);
    auto a = Load(loader, path);

    QTRY_VERIFY_WITH_TIMEOUT(a->done, 30000);
    for (const QString &e : expected)
        QVERIFY2(a->html.contains(e), qPrintable(a->html));
}

void TstPageLoader::cookiesAreTheDocumentCookies()
{
    TPageLoader loader(m_page);
    auto a = Load(loader, u"/tp/echo?cookietest"_s);
    QTRY_VERIFY_WITH_TIMEOUT(a->done, 30000);
    QVERIFY2(a->cookies.contains(u"tp_cookietest=1"_s), qPrintable(a->cookies));
    QVERIFY(!a->cookies.contains(u"tp_secret"_s)); // HttpOnly stays out of document.cookie
}

void TstPageLoader::boundedWaitHandsBackWhatTheDocumentHolds_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected"); // empty: nothing comes back
    QTest::addRow("document started, never finished") << u"/tp/stall?a"_s << u"PARTIAL"_s;
    // Nothing of the page arrived: the previous page's document must not stand in for it.
    QTest::addRow("no answer at all") << u"/tp/never?a"_s << QString();
}

void TstPageLoader::boundedWaitHandsBackWhatTheDocumentHolds()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    TPageLoader loader(m_page, 2000);
    QSignalSpy served(&loader, &TPageLoader::Served);
    auto first = Load(loader, u"/tp/echo?before"_s);
    auto stuck = Load(loader, path);
    auto after = Load(loader, u"/tp/echo?after"_s);
    QTRY_VERIFY_WITH_TIMEOUT(after->done, 30000);
    QVERIFY(first->html.contains(u"/tp/echo?before"_s));
    QVERIFY(stuck->done);
    if (expected.isEmpty())
        QCOMPARE(stuck->html, QString());
    else
        QVERIFY2(stuck->html.contains(expected), qPrintable(stuck->html));
    QVERIFY(!stuck->html.contains(u"/tp/echo?before"_s));
    QVERIFY2(after->html.contains(u"/tp/echo?after"_s), qPrintable(after->html));
    QCOMPARE(served.size(), 3);
    QCOMPARE(served.at(1).at(1).toBool(), true);
    QCOMPARE(served.at(2).at(1).toBool(), false);
}

void TstPageLoader::loaderGoneLeavesQueuedLoadsUnanswered()
{
    auto loader = std::make_unique<TPageLoader>(m_page);
    int calls = 0;
    auto guard = std::make_shared<int>(0);
    std::weak_ptr<int> watch = guard;
    loader->Load(QUrl(Url(u"/tp/slow?ms=300&gone=1"_s)),
                 [&calls, guard](const QString &, const QString &) { ++calls; });
    loader->Load(QUrl(Url(u"/tp/echo?gone=2"_s)),
                 [&calls, guard](const QString &, const QString &) { ++calls; });
    guard.reset();
    QVERIFY(!watch.expired());
    loader.reset();
    QVERIFY(watch.expired()); // the queued answers were released, not kept
    // Whatever the page still reports of the load it was running reaches no one.
    QSignalSpy finished(m_page, &QWebEnginePage::loadFinished);
    finished.wait(3000);
    QCOMPARE(calls, 0);
}

void TstPageLoader::ownBrowserLetGoWhileIdleAndMadeAgain()
{
    auto loader = std::make_unique<TPageLoader>(BrowserProfile);
    bool running = true;
    int asked = 0;
    loader->ReleaseWhenIdle(100, [&] {
        ++asked;
        return running;
    });
    QSignalSpy made(loader.get(), &TPageLoader::BrowserMade);
    QSignalSpy released(loader.get(), &TPageLoader::BrowserReleased);
    QVERIFY(!loader->Page()); // nothing made before a load comes

    auto first = Load(*loader, u"/tp/echo?idlekept"_s);
    QTRY_VERIFY_WITH_TIMEOUT(first->done, 30000);
    QVERIFY2(first->html.contains(u"/tp/echo?idlekept"_s), qPrintable(first->html));
    QCOMPARE(made.size(), 1);
    QPointer<QWebEnginePage> page = loader->Page();
    QVERIFY(page);
    // Idle, but something still needs the browser (a run between two loads): kept.
    QTRY_VERIFY_WITH_TIMEOUT(asked >= 2, 10000);
    QCOMPARE(released.size(), 0);
    QCOMPARE(loader->Page(), page.data());

    running = false;
    QTRY_COMPARE_WITH_TIMEOUT(released.size(), 1, 10000);
    QVERIFY(page.isNull()); // gone, not only hidden: its renderer ends with it
    QVERIFY(!loader->Page());

    // The next load makes a new browser on the same profile: the site's cookie is still there.
    running = true;
    auto second = Load(*loader, u"/tp/echo?after"_s);
    QTRY_VERIFY_WITH_TIMEOUT(second->done, 30000);
    QVERIFY2(second->html.contains(u"/tp/echo?after"_s), qPrintable(second->html));
    QVERIFY2(second->cookies.contains(u"tp_idlekept=1"_s), qPrintable(second->cookies));
    QCOMPARE(made.size(), 2);

    // The loader takes its browser with it, before the profile goes.
    page = loader->Page();
    QVERIFY(page);
    loader.reset();
    QVERIFY(page.isNull());
}

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TstPageLoader t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_pageloader.moc"
