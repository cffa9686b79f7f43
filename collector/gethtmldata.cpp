#include "gethtmldata.h"

#include "global.h"
#include "settings.h"

#include "collecthost.h"
#include "ratepage.h"

#include <thread>

using namespace Qt::StringLiterals;

namespace {

// The main window is gone: the collector ends without touching anything else.
struct THostGone
{
};

} // namespace

TGetHtmlData::TGetHtmlData(const TPageInfo &obj, TRatePageLock ratePageLock)
    : parser(obj.KeyID, obj.bhzc,
             TShopParserHooks{[this] { return CheckPoint(); },
                              [this](TTbInfo &tb) { FetchRatePage(tb); },
                              [this](TTbInfo &tb) { Send(COLLECT_SHOP_RECORD, &tb); }}),
      m_ratePageLock(ratePageLock ? std::move(ratePageLock) : CreateRatePageLock())
{
    objpage.Copy(obj);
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

void TGetHtmlData::Send(int kind, void *obj)
{
    if (!SendCollectEvent(objpage.PHandle, kind, obj)) {
        m_hostGone = true;
        throw THostGone{};
    }
}

void TGetHtmlData::run()
{
    // Errors end the collector silently; the end handler runs as for any other end.
    try {
        Execute();
    } catch (...) {
    }
}

void TGetHtmlData::Execute()
{
    if (objpage.Page <= 0)
        objpage.Page = 1;
    while (!CheckPoint()) {
        ReadSearchPage();
        if (parser.EndOfResults())
            Terminate();
        ++objpage.Page;
        Send(COLLECT_PAGE_DONE, &objpage);
        if (WaitBetweenPages())
            break;
    }
}

void TGetHtmlData::ReadSearchPage()
{
    const qint64 offset = qMax<qint64>(0, (qint64(objpage.Page) - 1) * 20);
    objpage.Url = Settings::SearchBase() +
                  u"/search?app=shopsearch&ie=utf8&search_type=shop&commend=all&q="_s +
                  QString::fromLatin1(UrlEncode(objpage.Key.toUtf8(), false)) +
                  u"&_input_charset=utf-8&s="_s + QString::number(offset);
    Send(COLLECT_LOAD_PAGE, &objpage);
    if (objpage.HtmlCode.isEmpty())
        Terminate();
    else
        parser.ParseShopItems(objpage.HtmlCode);
}

void TGetHtmlData::FetchRatePage(TTbInfo &tb)
{
    if (tb.userRateUrl.isEmpty())
        return;
    QByteArray body;
    {
        // Held through the pause so that across all collectors every rating request is
        // followed by 2 to 5 s without one; a failed request leaves at once and releases it.
        std::lock_guard lock(*m_ratePageLock);
        body = objhttp.Get(tb.userRateUrl, objpage.Cookies);
        std::this_thread::sleep_for(
            std::chrono::milliseconds(Settings::PaceMs(RandomRangeNum(5, 2) * 1000)));
    }
    const QString text = QString::fromUtf8(body);
    if (!text.isEmpty())
        ParseRatePage(text, tb);
}
