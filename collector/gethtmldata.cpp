#include "gethtmldata.h"

#include "global.h"
#include "settings.h"

#include "collecthost.h"
#include "pagekind.h"
#include "ratepage.h"

#include <thread>

using namespace Qt::StringLiterals;

namespace {

// The main window is gone: the collector ends without touching anything else.
struct THostGone
{
};

// The run ends with the page being read left unread, not done: a stop while waiting at a
// wall, or a run of pages that were neither result pages nor walls.
struct TRunEndsUnread
{
};

// The host could not store a record or the page's end: nothing more is read, so nothing
// more is lost, and the resume page stays before the page.
struct TStoreRefused
{
};

} // namespace

TGetHtmlData::TGetHtmlData(const TPageInfo &obj, TRatePageLock ratePageLock, TWallGateRef wallGate)
    : parser(obj.KeyID),
      m_ratePageLock(ratePageLock ? std::move(ratePageLock) : CreateRatePageLock()),
      m_wallGate(wallGate ? std::move(wallGate) : std::make_shared<TWallGate>()),
      m_loginHost(SettingsLoginHost())
{
    objpage.Copy(obj);
    objhttp.SetAllowedHosts(m_rateHosts);
    m_wallPasses = m_wallGate->Passes();
    // finished is emitted on the collector's thread; this object lives on the main thread,
    // so the end handler and the deletion run there.
    connect(this, &QThread::finished, this, [this] {
        if (!m_hostGone)
            Q_EMIT OnTerminate(this);
        deleteLater();
    });
    start();
}

TGetHtmlData::~TGetHtmlData()
{
    wait();
}

void TGetHtmlData::Terminate()
{
    {
        std::lock_guard lock(m_flagMutex);
        m_stop = true;
    }
    m_flagCond.notify_all();
    m_wallGate->Wake();
}

void TGetHtmlData::Pause()
{
    std::lock_guard lock(m_flagMutex);
    m_pause = true;
}

void TGetHtmlData::Resume()
{
    {
        std::lock_guard lock(m_flagMutex);
        m_pause = false;
    }
    m_flagCond.notify_all();
}

bool TGetHtmlData::CheckPoint()
{
    std::unique_lock lock(m_flagMutex);
    if (m_pause && !m_stop) {
        m_waitingPaused = true;
        m_flagCond.wait(lock, [this] { return m_stop || !m_pause; });
        m_waitingPaused = false;
    }
    return m_stop;
}

// Returns true when a stop ended the wait.
bool TGetHtmlData::WaitBetweenPages()
{
    const auto step = std::chrono::milliseconds(Settings::PaceMs(PageWaitStepMs));
    for (int i = 0; i < PageWaitSteps; ++i) {
        {
            std::unique_lock lock(m_flagMutex);
            if (m_flagCond.wait_for(lock, step, [this] { return bool(m_stop); }))
                return true;
        }
        if (CheckPoint())
            return true;
    }
    return false;
}

void TGetHtmlData::Send(const TCollectEvent &event)
{
    switch (AskCollectHost(objpage.PHandle, event)) {
    case TCollectAnswer::Served:
        return;
    case TCollectAnswer::Refused:
        objpage.StoreFailed = true;
        Terminate();
        throw TStoreRefused{};
    case TCollectAnswer::Gone:
        m_hostGone = true;
        throw THostGone{};
    }
}

void TGetHtmlData::run()
{
    // Errors end the collector silently; the end handler runs as for any other end.
    try {
        Execute();
    } catch (const TRunEndsUnread &) {
    } catch (const TStoreRefused &) {
    } catch (...) {
    }
}

void TGetHtmlData::Execute()
{
    if (objpage.Page <= 0)
        objpage.Page = 1;
    while (!CheckPoint()) {
        const TPageRead read = ReadSearchPage();
        // Stopped within the page, or the page not loaded: it stays the page to resume from.
        if (read == TPageRead::Cut)
            break;
        // Every shop of the page is stored (with its review counts, read or marked unread):
        // only now may the resume page move past it. A strange page is asked for again
        // after the pause: walking past it would leave its shops out of a run that still
        // reaches the end.
        if (read == TPageRead::Whole) {
            if (ResultsEnded(m_results, objpage.bRefresh)) {
                objpage.ReachedEnd = true;
                Terminate();
            }
            ++objpage.Page;
            Send(TPageDoneEvent{&objpage});
        }
        if (WaitBetweenPages())
            break;
    }
}

TGetHtmlData::TPageRead TGetHtmlData::ReadSearchPage()
{
    const qint64 offset = qMax<qint64>(0, (qint64(objpage.Page) - 1) * 20);
    objpage.Url = Settings::SearchBase() +
                  u"/search?app=shopsearch&ie=utf8&search_type=shop&commend=all&q="_s +
                  QString::fromLatin1(UrlEncode(objpage.Key.toUtf8(), false)) +
                  u"&_input_charset=utf-8&s="_s + QString::number(offset);
    // A wall is waited at, never walked past: the same page is read again once it is passed.
    TPageKind kind;
    for (;;) {
        WaitAtWall();
        objpage.FinalUrl.clear();
        Send(TLoadPageEvent{&objpage});
        if (objpage.HtmlCode.isEmpty()) {
            Terminate();
            return TPageRead::Cut;
        }
        const QString url = objpage.FinalUrl.isEmpty() ? objpage.Url : objpage.FinalUrl;
        kind = ClassifyResultPage(url, objpage.HtmlCode, m_loginHost);
        if (kind != TPageKind::Verify && kind != TPageKind::Login)
            break;
        m_wallGate->Raise(kind, url);
    }
    if (kind == TPageKind::Result) {
        m_strangePages = 0;
        return StoreShops(parser.Parse(objpage.HtmlCode, qint32(offset + 1)));
    }
    // Not a result page: it changes nothing, and is not saved as done, so the resume page
    // stays on it. Several in a row mean the site answers something this program does not
    // know; asking on would never end.
    if (++m_strangePages >= MaxStrangePages) {
        objpage.StrangeUrl = objpage.FinalUrl.isEmpty() ? objpage.Url : objpage.FinalUrl;
        objpage.StrangeTitle = PageTitle(objpage.HtmlCode);
        Terminate();
        throw TRunEndsUnread{}; // no page done: the resume page stays on it
    }
    return TPageRead::Strange;
}

// Each shop of a result page, with its review counts when the keyword wants them, goes to
// the store; what the store answers counts toward the end of the results once the page is
// whole.
TGetHtmlData::TPageRead TGetHtmlData::StoreShops(TParsedPage page)
{
    TPageAnswers answers;
    answers.listed = page.listed;
    answers.shops = int(page.shops.size());
    const qint32 firstPlace = page.shops.isEmpty() ? 0 : page.shops.first().position;
    for (TTbInfo &tb : page.shops) {
        // Only before a shop: once the last one is stored the page is whole.
        if (CheckPoint())
            return TPageRead::Cut;
        if (objpage.bhzc && !tb.isTmall)
            FetchRatePage(tb);
        Send(TShopRecordEvent{&tb});
        (tb.badd ? answers.anyNew : answers.anyKnown) = true;
        // A shop the run saw on this page or a later one (this page read again after the
        // run was cut off) is not what the site repeats past the end.
        if (tb.bfirst || tb.badd || tb.seenAt >= firstPlace)
            answers.anyUnseen = true;
    }
    if (page.error)
        throw *page.error; // the page is not done; the run ends
    m_results = CountPage(m_results, answers);
    return TPageRead::Whole;
}

// Before every request to the site: while a wall is up, tell the main window this keyword
// waits at it, and wait until it is passed or the collector is stopped.
void TGetHtmlData::WaitAtWall()
{
    if (m_wallGate->IsUp()) {
        objpage.WallKind = m_wallGate->Kind();
        objpage.WallUrl = m_wallGate->Url();
        Send(TWallEvent{&objpage});
        switch (m_wallGate->Wait(m_stop)) {
        case TWallGate::TWaitEnd::Shut:
            m_hostGone = true;
            throw THostGone{};
        case TWallGate::TWaitEnd::Stopped:
            objpage.EndedAtWall = true;
            throw TRunEndsUnread{};
        case TWallGate::TWaitEnd::Open:
            break;
        }
        // Paused while waiting: stay paused before the request.
        if (CheckPoint())
            throw TRunEndsUnread{};
    }
    const quint64 passes = m_wallGate->Passes();
    if (passes != m_wallPasses) {
        m_wallPasses = passes;
        const QString cookies = m_wallGate->Cookies();
        if (!cookies.isEmpty())
            objpage.Cookies = cookies;
    }
}

bool TGetHtmlData::IsKnownShop(const TTbInfo &tb)
{
    TShopLookup q{&tb, false};
    Send(TShopKnownEvent{&q});
    return q.known;
}

void TGetHtmlData::RateHostRefused(const QString &host)
{
    // Stored with counts 0, and said so in the run's summary.
    ++objpage.RateUnread;
    if (!m_refusedRateHosts.contains(host)) {
        m_refusedRateHosts << host;
        WriteLog(u"rating pages on %1 not read: not one of the marketplace's hosts"_s.arg(host));
    }
}

void TGetHtmlData::FetchRatePage(TTbInfo &tb)
{
    if (tb.userRateUrl.isEmpty())
        return;
    // Its counts would be thrown away with the record: spare the site the request.
    if (IsKnownShop(tb))
        return;
    // The request carries the login cookies: only to the marketplace's hosts, over the
    // result page's scheme.
    const QUrl rateUrl =
        RateFetchUrl(tb.userRateUrl, objpage.FinalUrl.isEmpty() ? objpage.Url : objpage.FinalUrl);
    if (!m_rateHosts.Allows(rateUrl)) {
        RateHostRefused(rateUrl.host().isEmpty() ? u"(an address without a host)"_s
                                                 : rateUrl.host());
        return;
    }
    for (;;) {
        WaitAtWall();
        QByteArray body;
        QString finalUrl;
        QString refused;
        {
            // Held through the pause so that across all collectors every rating request is
            // followed by 2 to 5 s without one; a failed request leaves at once and
            // releases it.
            std::lock_guard lock(*m_ratePageLock);
            try {
                body = objhttp.Get(rateUrl.toString(), objpage.Cookies, &finalUrl);
            } catch (const THostRefused &e) {
                refused = e.Host; // a redirect away from the marketplace
            }
            std::this_thread::sleep_for(
                std::chrono::milliseconds(Settings::PaceMs(RandomRangeNum(5, 2) * 1000)));
        }
        if (!refused.isEmpty()) {
            RateHostRefused(refused);
            return;
        }
        const QString text = QString::fromUtf8(body);
        const TPageKind kind = ClassifyRatePage(finalUrl, text, m_loginHost);
        switch (kind) {
        case TPageKind::Result:
            ParseRatePage(text, tb);
            return;
        case TPageKind::Verify:
        case TPageKind::Login:
            // Counts it did not read are never stored: the shop waits with the wall.
            m_wallGate->Raise(kind, finalUrl);
            continue;
        case TPageKind::Other:
            ++objpage.RateUnread; // stored with counts 0, and said so in the run's summary
            tb.rateUnread = true;
            return;
        }
    }
}
