// qarvelo-cli collect: one keyword from its resume page to the end of the results, served
// through the same TCollectService, page loader and browser profile as the window.
#include "browserprofile.h"
#include "clicommands.h"
#include "clicommon.h"
#include "clijson.h"
#include "cliprogress.h"
#include "cliterminal.h"
#include "collectservice.h"
#include "datamanager.h"
#include "datapath.h"
#include "diagnostics.h"
#include "gethtmldata.h"
#include "keysunit.h"
#include "pageloader.h"
#include "runstore.h"
#include "settings.h"
#include "stopsignals.h"
#include "termtext.h"
#include "wallguard.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>
#include <QWebEngineProfile>

#include <cstdlib>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace Cli {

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

    TCollectSummary sum;
    TRunInfo run;
    bool terminated = false;
    TPageInfo ended; // the collector's job at its end
    int stopSignal = 0;
    QString storeError; // what the database did not take, and why
    std::optional<TPageKind> wall; // a person is needed and none is there
    const QString platform = QGuiApplication::platformName();
    const bool windows = !opts.noWindow && platform != u"offscreen"_s && platform != u"minimal"_s;

    TPageInfo job;
    job.Key = ki->KeyName;
    job.KeyID = ki->ID;
    job.Page = ki->SearchPage;
    job.bhzc = ki->bHzc == 1;
    try {
        run = TCollectService::OpenRun(job, opts.refresh);
    } catch (const TSQLiteError &e) {
        return StoreError(e);
    }
    qint64 savedPage = job.Page;

    {
        std::unique_ptr<QWebEnginePage> page(new THiddenPage(BrowserProfile(), nullptr));
        TPageLoader loader(page.get());
        TCollectService service(&loader, store.keys);
        service.TrackRun(job, run);
        job.PHandle = &service;
        TCollectProgress progress(ki->KeyName, job.Page,
                                  opts.quiet                        ? TCollectProgress::Silent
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
        service.StoreFailed = [&](const TSQLiteError &e) {
            if (!storeError.isEmpty())
                return;
            storeError = u"the database %1 could not be written: %2"_s.arg(
                e.file().isEmpty() ? DatabasePath() : e.file(), e.message());
            Err(u"qarvelo-cli: "_s + storeError +
                u". Collecting stopped before the next request to the site."_s);
        };
        QObject::connect(&service, &TCollectService::RecordStored, &progress,
                         [&](const TTbInfo &tb) { progress.RecordStored(tb.badd); });
        QObject::connect(&service, &TCollectService::PageDone, &progress,
                         [&](const TPageInfo &job) {
                             savedPage = job.Page;
                             progress.PageDone(job.Page, !job.HtmlCode.isEmpty());
                         });

        // As the window does at start: the home page first, so that the site's cookies are
        // set before the first result page.
        loader.Load(QUrl(Settings::HomeBase() + u"/"_s), {});

        QEventLoop loop;
        TStopSignals stops;
        TWallGuard guard(windows);
        QPointer<TGetHtmlData> collector =
            new TGetHtmlData(job, CreateRatePageLock(), guard.Gate());
        // With a display the person passes the wall in the window; without one, or once the
        // window is closed unpassed, the run stops there with the page still to read.
        const auto stopAtWall = [&] {
            wall = guard.Gate()->Kind();
            if (collector)
                collector->Terminate();
        };
        QObject::connect(&service, &TCollectService::WallReached, &guard, [&](const TPageInfo &j) {
            Err(u"qarvelo-cli: page %1: the site asks for %2."_s.arg(j.Page).arg(
                j.WallKind == TPageKind::Login ? u"a login"_s : u"a verification"_s));
            progress.SetWaiting(TCollectWait::Wall);
            guard.WallReached(j);
            if (!windows)
                stopAtWall();
        });
        QObject::connect(&guard, &TWallGuard::Abandoned, &loop, stopAtWall);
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
            if (collector)
                collector->Terminate();
        });
        QObject::connect(collector, &TGetHtmlData::OnTerminate, &loop, [&](TGetHtmlData *c) {
            terminated = c->IsTerminated();
            ended.Copy(c->Job());
            ended.HtmlCode = c->Job().HtmlCode;
            ended.RateUnread = c->Job().RateUnread;
            ended.StrangeUrl = c->Job().StrangeUrl;
            ended.StrangeTitle = c->Job().StrangeTitle;
            ended.ReachedEnd = c->Job().ReachedEnd;
            ended.StoreFailed = c->Job().StoreFailed;
            loop.quit();
        });
        loop.exec();
        // How the run ended: a wall without a person, or a signal, decides over the rest.
        const TRunEnd end = wall              ? TRunEnd::Wall
                            : stopSignal != 0 ? TRunEnd::Stopped
                                              : TCollectService::RunEndOf(terminated, ended);
        // A failed write of the run's end leaves it open: the next collect goes on with it.
        service.EndRun(ended, end);
        sum.pages = progress.Pages();
        sum.added = progress.Added();
        sum.known = progress.Known();
    }
    ReleaseBrowserProfile();

    sum.id = ki->ID;
    sum.keyword = ki->KeyName;
    sum.run = run.RunNo;
    try {
        store.Row(ki->ID, sum.stored, sum.resumePage);
        // Gone: the previous healthy complete run's shops this one did not see, once it
        // completes.
        const QList<TRunInfo> runs = TRunStore::Runs(ki->ID);
        qint32 healthyBefore = 0;
        for (const TRunInfo &r : runs) {
            if (r.RunNo == run.RunNo) {
                if (r.Health) {
                    sum.health = RunHealthName(*r.Health);
                    for (const TRunReason &why : r.Reasons)
                        sum.reasons << why.Text;
                }
                if (r.Complete && healthyBefore != 0)
                    sum.gone = TRunStore::GoneCount(ki->ID, healthyBefore, run.RunNo);
                break;
            }
            if (r.Complete && r.Health != TRunHealth::Suspect)
                healthyBefore = r.RunNo;
        }
    } catch (const TSQLiteError &e) {
        // The summary still says what was stored: this run is the only writer, and only
        // what the database took was counted.
        StoreError(e, false);
        sum.stored = ki->datacount + sum.added;
        sum.resumePage = savedPage;
    }
    int rc = ExitOk;
    if (!storeError.isEmpty()) {
        sum.ended = u"store_failed"_s;
        sum.endedText = u"stopped: "_s + storeError;
        rc = ExitFailed;
    } else if (stopSignal != 0) {
        sum.ended = u"stopped"_s;
        sum.endedText = u"stopped"_s;
        rc = 128 + stopSignal;
    } else if (wall) {
        sum.ended = *wall == TPageKind::Login ? u"login_needed"_s : u"verification_needed"_s;
        sum.endedText =
            *wall == TPageKind::Login
                ? u"the site asks for a login: run \"qarvelo-cli login\", then collect again"_s
                : u"the site asks for a verification: run collect again where a display is "
                  "and pass it in the window"_s;
        rc = ExitPersonNeeded;
    } else if (!ended.StrangeUrl.isEmpty()) {
        sum.ended = u"strange_pages"_s;
        sum.endedText = u"ended: %1 pages in a row were not result pages, the last %2 (%3)"_s.arg(
            QString::number(TGetHtmlData::MaxStrangePages), ended.StrangeUrl, ended.StrangeTitle);
        rc = ExitFailed;
    } else if (!terminated) {
        sum.ended = u"error"_s;
        sum.endedText = u"ended by an error on page %1"_s.arg(ended.Page);
        rc = ExitFailed;
    } else if (ended.HtmlCode.isEmpty()) {
        sum.ended = u"page_not_loaded"_s;
        sum.endedText = u"ended: page %1 could not be loaded"_s.arg(ended.Page);
        rc = ExitFailed;
    } else {
        sum.ended = u"end_of_results"_s;
        sum.endedText = u"end of results"_s;
    }
    sum.exitStatus = rc;
    sum.rateUnread = ended.RateUnread;
    if (opts.summary)
        *opts.summary = SummaryJson(sum);
    else if (opts.json)
        PrintJson(SummaryJson(sum));
    if (!opts.json)
        Err(SummaryLine(sum));
    return rc;
}

} // namespace Cli
