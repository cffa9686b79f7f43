// qarvelo-cli collect: one keyword from its resume page to the end of the results, served
// through the same TCollectService, page loader and browser profile as the window.
#include "browserprofile.h"
#include "clicommands.h"
#include "clicommon.h"
#include "clijson.h"
#include "cliprogress.h"
#include "cliterminal.h"
#include "collectservice.h"
#include "collectsession.h"
#include "datamanager.h"
#include "datapath.h"
#include "diagnostics.h"
#include "gethtmldata.h"
#include "keysunit.h"
#include "pageloader.h"
#include "runalerts.h"
#include "runstore.h"
#include "settings.h"
#include "stopsignals.h"
#include "termtext.h"
#include "wallguard.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QUrl>
#include <QWebEngineProfile>

#include <cstdlib>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace Cli {

namespace {

QString StoreFailedText(const TSQLiteError &e)
{
    return u"the database %1 could not be written: %2"_s.arg(
        e.file().isEmpty() ? DatabasePath() : e.file(), e.message());
}

} // namespace

int Collect(const QString &key, const TCollectOptions &opts)
{
    if (Diagnostics::BrowserRefusedAsRoot())
        return BrowserRefusal();
    TStoreSession store;
    if (!store.Open(TDataStore::TMode::Write))
        return store.OpenError();

    TKeyInfo *ki = store.Find(key);
    if (!ki) {
        qint8 added = 0;
        if (const int rc = store.Write([&] { added = store.keys->AddKey(key, opts.reviews); }))
            return rc;
        if (added != 1) {
            Err(u"qarvelo-cli: the keyword \"%1\" could not be added."_s.arg(TerminalText(key)));
            return ExitFailed;
        }
        ki = store.Find(key);
    } else {
        // Another program holding the file past the busy wait stops the run before its
        // first request rather than after it.
        if (const int rc = store.Write([] {}))
            return rc;
        if (opts.reviews && ki->bHzc != 1)
            Err(u"qarvelo-cli: \"%1\" keeps its review option (off); --reviews applies to new "
                "keywords only."_s.arg(TerminalText(ki->KeyName)));
    }

    const QString platform = QGuiApplication::platformName();
    const bool windows = !opts.noWindow && platform != u"offscreen"_s && platform != u"minimal"_s;
    int stopSignal = 0;
    int notStarted = 0; // the exit status when the run could not be opened
    TSessionSummary ended;

    {
        std::unique_ptr<QWebEnginePage> page(new THiddenPage(BrowserProfile(), nullptr));
        TPageLoader loader(page.get());
        TCollectService service(&loader, store.keys);
        // As the window does at start: the home page first, so that the site's cookies are
        // set before the first result page.
        loader.Load(QUrl(Settings::HomeBase() + u"/"_s), {});

        QEventLoop loop;
        TStopSignals stops;
        TWallGuard guard(windows);
        TCollectSession session(service, guard.Gate(), CreateRatePageLock());
        bool storeTold = false;
        QObject::connect(&service, &TCollectService::StoreFailed, &loop,
                         [&](qint32, const TSQLiteError &e) {
                             if (std::exchange(storeTold, true))
                                 return;
                             Err(u"qarvelo-cli: "_s + StoreFailedText(e) +
                                 u". Collecting stopped before the next request to the site."_s);
                         });
        try {
            session.Start({ki->KeyName, ki->ID, ki->SearchPage, ki->bHzc == 1, opts.refresh});
        } catch (const TSQLiteError &e) {
            notStarted = StoreError(e);
        }
        TCollectProgress progress(ki->KeyName, session.Summary().firstPage,
                                  opts.quiet || notStarted          ? TCollectProgress::Silent
                                  : CliTerminal::StderrIsTerminal() ? TCollectProgress::Live
                                                                    : TCollectProgress::Lines);
        QObject::connect(page.get(), &QWebEnginePage::loadStarted, &progress,
                         [&] { progress.SetWaiting(TCollectWait::PageLoad); });
        // After a result page, a keyword with review counts reads its shops' rating pages;
        // the first load served is the home page.
        int served = 0;
        QObject::connect(&loader, &TPageLoader::Served, &progress, [&] {
            progress.SetWaiting(ki->bHzc == 1 && served++ > 0 ? TCollectWait::RatePage
                                                              : TCollectWait::Nothing);
        });
        QObject::connect(&session, &TCollectSession::RecordStored, &progress,
                         [&](const TTbInfo &tb) { progress.RecordStored(tb.badd); });
        QObject::connect(&session, &TCollectSession::PageDone, &progress,
                         [&](const TPageInfo &job) {
                             progress.PageDone(job.Page, !job.HtmlCode.isEmpty());
                         });
        // With a display the person passes the wall in the window; without one, or once the
        // window is closed unpassed, the run stops there with the page still to read.
        QObject::connect(&session, &TCollectSession::WallReached, &guard, [&](const TPageInfo &j) {
            Err(u"qarvelo-cli: page %1: the site asks for %2."_s.arg(j.Page).arg(
                j.WallKind == TPageKind::Login ? u"a login"_s : u"a verification"_s));
            progress.SetWaiting(TCollectWait::Wall);
            guard.WallReached(j);
            if (!windows)
                session.StopAtWall();
        });
        QObject::connect(&guard, &TWallGuard::Abandoned, &loop, [&] { session.StopAtWall(); });
        QObject::connect(&stops, &TStopSignals::StopRequested, &loop, [&](int sig) {
            if (stopSignal != 0) {
                progress.Finish();
                Err(u"qarvelo-cli: quitting at once; the saved resume page names the page "
                    "being read."_s);
                std::_Exit(128 + sig); // no statement is running: writes happen on this thread
            }
            stopSignal = sig;
            Err(u"qarvelo-cli: stopping at the collector's next check point (again to quit at "
                "once)."_s);
            session.Stop();
        });
        QObject::connect(&session, &TCollectSession::Ended, &loop,
                         [&](const TSessionSummary &s) {
                             ended = s;
                             loop.quit();
                         });
        if (!notStarted)
            loop.exec();
    }
    // The service has waited for the webhook; what it could not do is said once, here.
    if (const QString failed = RunAlerts::TakeFailure(); !failed.isEmpty())
        Err(u"qarvelo-cli: "_s + TerminalText(failed));
    ReleaseBrowserProfile();
    if (notStarted)
        return notStarted;

    TCollectSummary sum;
    sum.pages = ended.pages;
    sum.added = ended.added;
    sum.known = ended.known;
    sum.id = ki->ID;
    sum.keyword = ki->KeyName;
    sum.run = ended.run;
    if (ended.health)
        sum.health = RunHealthName(*ended.health);
    sum.reasons = ended.reasons;
    sum.gone = ended.gone;
    try {
        if (ended.verdictError)
            throw *ended.verdictError;
        store.Row(ki->ID, sum.stored, sum.resumePage);
    } catch (const TSQLiteError &e) {
        // The summary still says what was stored: this run is the only writer, and the
        // store counted what the database took.
        StoreError(e, false);
        sum.stored = store.keys->Count(ki->ID);
        sum.resumePage = ended.resumePage;
    }
    int rc = ExitOk;
    if (ended.storeError) {
        sum.ended = u"store_failed"_s;
        sum.endedText = u"stopped: "_s + StoreFailedText(*ended.storeError);
        rc = ExitFailed;
    } else if (stopSignal != 0) {
        sum.ended = u"stopped"_s;
        sum.endedText = u"stopped"_s;
        rc = 128 + stopSignal;
    } else {
        switch (ended.why) {
        case TSessionEnd::Wall:
            sum.ended =
                ended.wall == TPageKind::Login ? u"login_needed"_s : u"verification_needed"_s;
            sum.endedText =
                ended.wall == TPageKind::Login
                    ? u"the site asks for a login: run \"qarvelo-cli login\", then collect again"_s
                    : u"the site asks for a verification: run collect again where a display is "
                      "and pass it in the window"_s;
            rc = ExitPersonNeeded;
            break;
        case TSessionEnd::StrangePages:
            sum.ended = u"strange_pages"_s;
            sum.endedText =
                u"ended: %1 pages in a row were not result pages, the last %2 (%3)"_s.arg(
                    QString::number(TGetHtmlData::MaxStrangePages), ended.strangeUrl,
                    ended.strangeTitle);
            rc = ExitFailed;
            break;
        case TSessionEnd::Error:
        case TSessionEnd::StoreFailed:
            sum.ended = u"error"_s;
            sum.endedText = u"ended by an error on page %1"_s.arg(ended.page);
            rc = ExitFailed;
            break;
        case TSessionEnd::PageNotLoaded:
            sum.ended = u"page_not_loaded"_s;
            sum.endedText = u"ended: page %1 could not be loaded"_s.arg(ended.page);
            rc = ExitFailed;
            break;
        case TSessionEnd::Results:
        case TSessionEnd::Stopped:
            sum.ended = u"end_of_results"_s;
            sum.endedText = u"end of results"_s;
            break;
        }
    }
    sum.exitStatus = rc;
    sum.rateUnread = ended.rateUnread;
    if (opts.summary)
        *opts.summary = SummaryJson(sum);
    else if (opts.json)
        PrintJson(SummaryJson(sum));
    if (!opts.json)
        Err(SummaryLine(sum));
    return rc;
}

} // namespace Cli
