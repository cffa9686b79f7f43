/*
 * Draws one keyword's panel and turns its clicks into calls on the main window or on the running
 * collector. The main window does the work on the store, the record list and the export; the panel
 * keeps the record count, the page position and which buttons show. WorkObj is the link to a
 * running collector and may be null, so it is tested before each use. Two states overlap on the
 * status label: the run itself and a wall that waits for a person, whose text wins while
 * m_wallNeed is set.
 */
#include "fmkeys.h"

#include "fmtbmain.h"
#include "gethtmldata.h"
#include "global.h"
#include "wallguard.h"

#include <QCheckBox>
#include <QHash>
#include <QIcon>
#include <QMouseEvent>
#include <QStyle>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {

// A palette, not a style sheet: a thousand panels with style sheets start slowly.
void SetTextColor(QWidget *w, const QColor &c)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    w->setPalette(p);
}

// A standard icon is looked up in the icon theme, which is slow: a thousand panels at
// start-up spent most of their time there. Each is looked up once.
QIcon StandardIcon(const QStyle *style, int icon)
{
    // Keyed by the icon number alone: the style of the first caller decides the picture for all
    // later panels.
    static QHash<int, QIcon> cache;
    auto it = cache.find(icon);
    if (it == cache.end())
        it = cache.insert(icon, style->standardIcon(QStyle::StandardPixmap(icon)));
    return *it;
}

} // namespace

void TClickLabel::mouseReleaseEvent(QMouseEvent *e)
{
    QLabel::mouseReleaseEvent(e);
    // Qt sends the release to the label that was pressed, even when the mouse has left it; the
    // rect test lets a user drag off the label to cancel.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        Q_EMIT clicked();
}

Tfmkeys::Tfmkeys(Tfmtbmain *main, QWidget *parent) : QFrame(parent), m_main(main)
{
    setFixedSize(194, 70);
    setCursor(Qt::PointingHandCursor);
    setAutoFillBackground(true);

    GroupBox1 = new QFrame(this);
    GroupBox1->setObjectName(u"GroupBox1"_s);
    GroupBox1->setFrameShape(QFrame::HLine);
    GroupBox1->setFrameShadow(QFrame::Sunken);
    GroupBox1->setGeometry(4, 1, 185, 3);

    lblkeys = new TClickLabel(u"关键词"_s, this);
    lblkeys->setObjectName(u"lblkeys"_s);
    QFont bold = lblkeys->font();
    bold.setBold(true);
    lblkeys->setFont(bold);
    SetTextColor(lblkeys, QColor(0x80, 0, 0));
    lblkeys->setGeometry(15, 7, 150, 16);

    lblcount = new TClickLabel(u"已采集0条记录"_s, this);
    lblcount->setObjectName(u"lblcount"_s);
    SetTextColor(lblcount, Qt::gray);
    lblcount->setGeometry(15, 26, 128, 16);

    lblstat = new TClickLabel(u"未开始"_s, this);
    lblstat->setObjectName(u"lblstat"_s);
    SetTextColor(lblstat, QColor(0, 0x80, 0x80));
    lblstat->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblstat->setGeometry(144, 26, 47, 16);

    // Start and stop share one spot, as do pause and continue further down. The handlers must show
    // one of a pair and hide the other, or the two buttons lie on top of each other.
    btnstart = SpeedButton(u"btnstart"_s, 15, 45, u"开始采集"_s, QStyle::SP_MediaPlay);
    btnstop = SpeedButton(u"btnstop"_s, 15, 45, u"停止采集"_s, QStyle::SP_MediaStop);
    btndel = SpeedButton(u"btndel"_s, 42, 45, u"删除关键词"_s, QStyle::SP_TrashIcon);
    btnclear =
        SpeedButton(u"btnclear"_s, 69, 45, u"清空已采集数据"_s, QStyle::SP_DialogResetButton);
    btnexport = SpeedButton(u"btnexport"_s, 96, 45, u"导出数据"_s, QStyle::SP_DialogSaveButton);
    btnparse = SpeedButton(u"btnparse"_s, 171, 6, u"暂停采集"_s, QStyle::SP_MediaPause);
    btncontinue = SpeedButton(u"btncontinue"_s, 171, 6, u"继续采集"_s, QStyle::SP_MediaSeekForward);
    btnwall = SpeedButton(u"btnwall"_s, 123, 45, u"打开验证页面"_s, QStyle::SP_MessageBoxWarning);
    btnstop->hide();
    btnparse->hide();
    btncontinue->hide();
    btnwall->hide();

    // Left unconnected here: a click on the box does nothing until SetEvent is called.
    chkpl = new QCheckBox(u"评论"_s, this);
    chkpl->setObjectName(u"chkpl"_s);
    chkpl->setToolTip(u"获取好中差评数量"_s);
    chkpl->setGeometry(149, 46, 45, 18);

    for (TClickLabel *l : {lblkeys, lblcount, lblstat})
        connect(l, &TClickLabel::clicked, this, &Tfmkeys::lblkeysClick);
    connect(btnstart, &QToolButton::clicked, this, &Tfmkeys::btnstartClick);
    connect(btnstop, &QToolButton::clicked, this, &Tfmkeys::btnstopClick);
    connect(btndel, &QToolButton::clicked, this, &Tfmkeys::btndelClick);
    connect(btnclear, &QToolButton::clicked, this, &Tfmkeys::btnclearClick);
    connect(btnexport, &QToolButton::clicked, this, &Tfmkeys::btnexportClick);
    connect(btnparse, &QToolButton::clicked, this, &Tfmkeys::btnparseClick);
    connect(btncontinue, &QToolButton::clicked, this, &Tfmkeys::btncontinueClick);
    connect(btnwall, &QToolButton::clicked, this, &Tfmkeys::btnwallClick);
}

QToolButton *Tfmkeys::SpeedButton(const QString &name, int x, int y, const QString &hint, int icon)
{
    auto *b = new QToolButton(this);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setToolTip(hint);
    b->setIcon(StandardIcon(style(), icon));
    b->setGeometry(x, y, 20, 20);
    return b;
}

void Tfmkeys::mouseReleaseEvent(QMouseEvent *e)
{
    QFrame::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton)
        lblkeysClick();
}

// May be called repeatedly: the stored connection keeps chkplClick from being attached twice and
// then running twice per click.
void Tfmkeys::SetEvent()
{
    if (!m_chkplConn)
        m_chkplConn = connect(chkpl, &QCheckBox::clicked, this, &Tfmkeys::chkplClick);
}

// Adds ic to the record count when it is positive; with 0 it only works out the page count and the
// label anew. Pages hold 50 records and a started page counts: 100 records give 2 pages, 101 give
// 2 + 1 = 3, and none give 0.
void Tfmkeys::CalPage(int ic)
{
    if (ic > 0)
        iSumCount += ic;
    iAllPage = iSumCount / 50 + (iSumCount % 50 ? 1 : 0);
    lblcount->setText(u"已采集%1条记录"_s.arg(iSumCount));
}

void Tfmkeys::FirstPage()
{
    ipageno = 1;
    LoadPage();
}

void Tfmkeys::PrePage()
{
    ipageno = qMax(1, ipageno - 1);
    LoadPage();
}

// Held at iAllPage, which is as fresh as the last CalPage: on page 3 of 3 it loads page 3 again.
void Tfmkeys::NextPage()
{
    ipageno = qMin(iAllPage, ipageno + 1);
    LoadPage();
}

void Tfmkeys::LastPage()
{
    ipageno = iAllPage;
    LoadPage();
}

// The common end of all page moves: callers set ipageno first, and iCurPage follows it here.
// CalPage(0) brings the page count and label in line with iSumCount before the main window shows
// the page position.
void Tfmkeys::LoadPage()
{
    iCurPage = ipageno;
    m_main->LoadKeyList(KeyName(), ipageno, iSumCount);
    CalPage(0);
    m_main->Showpage();
}

// Leaves ipageno alone, so a keyword opened again comes back on the page it was last showing.
void Tfmkeys::lblkeysClick()
{
    m_main->SetEditText(KeyName(), this);
    LoadPage();
}

void Tfmkeys::btnstartClick()
{
    btnstart->hide();
    btnstop->show();
    btnparse->show();
    m_main->SearchWork(KeyName());
    lblstat->setText(u"搜索中..."_s);
}

void Tfmkeys::btnstopClick()
{
    btnstart->show();
    btnwall = SpeedButton(u"btnwall"_s, 123, 45, u"打开验证页面"_s, QStyle::SP_MessageBoxWarning);
    btnstop->hide();
    btnparse->hide();
    btncontinue->hide();
    btnwall->hide();
    // The pointer is dropped right after Terminate, so a later pause or resume click can't reach a
    // collector that is already ending.
    if (WorkObj) {
        WorkObj->Terminate();
        WorkObj = nullptr;
    }
}

void Tfmkeys::btnparseClick()
{
    btnparse->hide();
    btncontinue->show();
    // At a wall the label keeps naming what is needed; the pause still reaches the collector.
    if (!m_wallNeed)
        lblstat->setText(u"已暂停"_s);
    if (WorkObj)
        WorkObj->Pause();
}

void Tfmkeys::btncontinueClick()
{
    // Resuming asks nothing: a question about stopping has no place on this button.
    btnparse->show();
    btncontinue->hide();
    if (!m_wallNeed)
        lblstat->setText(u"搜索中..."_s);
    if (WorkObj)
        WorkObj->Resume();
    // Waiting at a wall, it can only go on once a person passes it.
    if (m_wallNeed)
        btnwallClick();
}

void Tfmkeys::btnwallClick()
{
    if (TWallGuard *g = m_main->WallGuard())
        g->OpenPassWindow();
}

// Sets the flag that keeps pause and continue from overwriting this text. ClearWallNeed is its
// counterpart and undoes the flag, the red colour and the button.
void Tfmkeys::ShowWallNeed(const QString &need)
{
    m_wallNeed = true;
    lblstat->setText(need);
    SetTextColor(lblstat, QColor(0xC0, 0, 0));
    btnwall->show();
}

void Tfmkeys::ClearWallNeed()
{
    // Without a wall shown there is nothing to undo, and going on would replace a label such as
    // the paused one with the searching text.
    if (!m_wallNeed)
        return;
    m_wallNeed = false;
    // The same teal the constructor gives the label.
    SetTextColor(lblstat, QColor(0, 0x80, 0x80));
    btnwall->hide();
    // With no collector attached, the label keeps its text and only the colour changes back.
    if (WorkObj)
        lblstat->setText(u"搜索中..."_s);
}

void Tfmkeys::btndelClick()
{
    if (ShowMsg(u"确定要删除此关键词吗，同时将删除所有已获取的记录！"_s, u"提示"_s, MSG_QUESTION) ==
        ID_CANCEL)
        return;
    m_main->DelKeys(KeyName()); // frees this panel later, once this click is over
}

void Tfmkeys::btnclearClick()
{
    if (ShowMsg(u"确定清空所有已获取的记录吗？"_s, u"提示"_s, MSG_QUESTION) == ID_CANCEL)
        return;
    if (!m_main->DelKeyItems(KeyName()))
        return; // said why; the panel keeps what the database keeps
    // Reached only after the main window reports the records deleted. The count must restart at 0
    // here, since CalPage only ever adds to it, and the next opening of the keyword starts from
    // page 1.
    iSumCount = 0;
    ipageno = 1;
    iCurPage = 1;
    lblcount->setText(u"已采集%1条记录"_s.arg(0));
}

void Tfmkeys::btnexportClick()
{
    m_main->ExportExcel(KeyName());
}

void Tfmkeys::chkplClick(bool checked)
{
    if (m_main->SetHzc(KeyName(), checked))
        return;
    disconnect(m_chkplConn);
    m_chkplConn = {};
    chkpl->setChecked(false);
    SetEvent();
}
