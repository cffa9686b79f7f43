#pragma once
// The collector's records: one shop, one collection job, the login state, and the
// numbers of the messages collectors, export and update send to the main window.
#include "blockingcall.h"
#include "pagekind.h"
#include "shoprecord.h"

#include <QString>
#include <QtGlobal>

// Message numbers and kinds, kept as the named constants of the window messages they
// stand for.
enum : int
{
    WM_COLLECT_EVENT = 0x0BE2,
    WM_EXPORT_EVENT = 0x0BE4,
    WM_UPDATE_EVENT = 0x07FC,
    WM_SHOW_INSTANCE = 0x87DB,
};
enum : int
{
    COLLECT_LOAD_PAGE = 1,
    COLLECT_SHOP_RECORD = 2,
    COLLECT_PAGE_DONE = 3,
    // The collector waits at the site's wall (TPageInfo: WallKind, WallUrl); answered at once.
    COLLECT_WALL = 4,
    // Is this shop already stored for the keyword? (TShopLookup); asked before its rating read.
    COLLECT_SHOP_KNOWN = 5,
};

// One collection job and the per-page exchange with the main window.
class TPageInfo
{
public:
    QString Key;
    qint32 KeyID = 0;
    qint32 Page = 0;                 // 1-based page to read next; below 1 counts as 1
    TCallHandle PHandle;             // the collect host the collector sends its events to
    QString HtmlCode;                // written by the main window in reply to COLLECT_LOAD_PAGE
    QString Url;                     // written by the collector before COLLECT_LOAD_PAGE
    QString Cookies;                 // written by the main window with HtmlCode
    bool bhzc = false;               // read review counts from each shop's rating page
    QString FinalUrl;                // written with HtmlCode: the document's final address

    // Set by the collector for COLLECT_WALL: the wall it waits at and the walled address.
    TPageKind WallKind = TPageKind::Other;
    QString WallUrl;
    // Set by the collector when pages that were neither result pages nor walls ended its run:
    // the last one's address and title.
    QString StrangeUrl, StrangeTitle;
    // Shops of this run whose rating read came back as neither the review area nor a wall;
    // they were stored with counts 0.
    qint32 RateUnread = 0;
    // A refresh: read from page 1 until a page brings no shop this run has not seen yet.
    bool bRefresh = false;
    // Set by the collector when its end-of-results rule ended the run.
    bool ReachedEnd = false;
    // Set by the collector when it was stopped while waiting at the site's wall.
    bool EndedAtWall = false;
    // Set by the collector when the main window could not store a record or the page's end:
    // the run stopped there, before any further request.
    bool StoreFailed = false;

    // Takes the job from src; the exchange fields of this object stay as they are.
    void Copy(const TPageInfo &src)
    {
        Key = src.Key;
        Page = src.Page;
        KeyID = src.KeyID;
        bhzc = src.bhzc;
        bRefresh = src.bRefresh;
        PHandle = src.PHandle;
    }
};

// The question of COLLECT_SHOP_KNOWN: the main window sets known when the keyword has the shop.
struct TShopLookup
{
    const TTbInfo *tb = nullptr;
    bool known = false;
};

// The user's login state on the shop site; one instance per process, never saved.
class TTbWebInfo
{
public:
    bool BLogined = false;
    QString Cookies;
};
