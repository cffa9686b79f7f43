#include "fmkeys.h"

#include "collectsession.h"
#include "global.h"
#include "keyschedule.h"
#include "plaintext.h"
#include "standardicon.h"

#include <QApplication>
#include <QCheckBox>
#include <QHash>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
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

} // namespace

TClickLabel::TClickLabel(QWidget *parent) : TClickLabel(QString(), parent) {}

TClickLabel::TClickLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
}

void TClickLabel::mouseReleaseEvent(QMouseEvent *e)
{
    QLabel::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        Q_EMIT clicked();
}

void TClickLabel::SetKeyboardLink()
{
    setFocusPolicy(Qt::StrongFocus);
}

void TClickLabel::keyPressEvent(QKeyEvent *e)
{
    const int k = e->key();
    if ((focusPolicy() & Qt::TabFocus) &&
        (k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Space)) {
        Q_EMIT clicked();
        return;
    }
    QLabel::keyPressEvent(e);
}

void TClickLabel::SetElided(bool on)
{
    m_elided = on;
    if (on)
        setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
    updateGeometry();
    update();
}

QSize TClickLabel::minimumSizeHint() const
{
    if (!m_elided)
        return QLabel::minimumSizeHint();
    return {fontMetrics().horizontalAdvance(u"…"_s) * 3, QLabel::minimumSizeHint().height()};
}

void TClickLabel::paintEvent(QPaintEvent *e)
{
    if (!m_elided) {
        QLabel::paintEvent(e);
    } else {
        const QString full = text();
        const QRect r = contentsRect();
        const QString shown = fontMetrics().elidedText(full, Qt::ElideRight, r.width());
        // The whole text is a hover away wherever it is cut.
        setToolTip(shown == full ? QString() : PlainToolTip(full));
        QPainter p(this);
        p.setPen(palette().color(foregroundRole()));
        p.setFont(font());
        p.drawText(r, int(alignment()), shown);
    }
    if (hasFocus()) {
        // A link reached by the keyboard shows where it is.
        QPainter p(this);
        QStyleOptionFocusRect o;
        o.initFrom(this);
        o.backgroundColor = palette().color(QPalette::Window);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &o, &p, this);
    }
}

Tfmkeys::Tfmkeys(QWidget *parent) : QFrame(parent)
{
    // As wide as the side bar; the controls on the right follow its edge (resizeEvent).
    setFixedHeight(88);
    setMinimumWidth(150);
    resize(194, 88);
    setCursor(Qt::PointingHandCursor);
    setAutoFillBackground(true);
    // Tab reaches the panel on view (the window makes it the one stop among the panels);
    // the arrow keys move between panels and through a panel's controls.
    setFocusPolicy(Qt::StrongFocus);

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
    lblkeys->SetElided(true);

    lblcount = new TClickLabel(u"已采集0条记录"_s, this);
    lblcount->setObjectName(u"lblcount"_s);
    SetTextColor(lblcount, Qt::gray);
    lblcount->setGeometry(15, 26, 128, 16);

    lblstat = new TClickLabel(u"未开始"_s, this);
    lblstat->setObjectName(u"lblstat"_s);
    SetTextColor(lblstat, QColor(0, 0x80, 0x80));
    lblstat->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblstat->setGeometry(144, 26, 47, 16);
    lblstat->SetElided(true);

    btnstart = SpeedButton(u"btnstart"_s, 15, 45, u"开始采集"_s, QStyle::SP_MediaPlay);
    btnstop = SpeedButton(u"btnstop"_s, 15, 45, u"停止采集"_s, QStyle::SP_MediaStop);
    btndel = SpeedButton(u"btndel"_s, 42, 45, u"删除关键词"_s, QStyle::SP_TrashIcon);
    btnclear =
        SpeedButton(u"btnclear"_s, 69, 45, u"清空已采集数据"_s, QStyle::SP_DialogResetButton);
    btnexport = SpeedButton(u"btnexport"_s, 96, 45, u"导出数据"_s, QStyle::SP_DialogSaveButton);
    btnparse = SpeedButton(u"btnparse"_s, 171, 6, u"暂停采集"_s, QStyle::SP_MediaPause);
    btncontinue = SpeedButton(u"btncontinue"_s, 171, 6, u"继续采集"_s, QStyle::SP_MediaSeekForward);
    btnwall = SpeedButton(u"btnwall"_s, 123, 45, u"打开验证页面"_s, QStyle::SP_MessageBoxWarning);
    btnrefresh = SpeedButton(u"btnrefresh"_s, 123, 45,
                             u"重新采集：从第1页起再采集一次，记为新的一次采集，可在“变化”中比较。"
                             "已采集过的店铺更新销量等数据，但保留原有的好中差评数量"
                             "（只读取新店铺的评价）。"_s,
                             QStyle::SP_BrowserReload);
    btnstop->hide();
    btnparse->hide();
    btncontinue->hide();
    btnwall->hide();

    chkpl = new QCheckBox(u"评论"_s, this);
    chkpl->setObjectName(u"chkpl"_s);
    chkpl->setToolTip(u"获取好中差评数量"_s);
    chkpl->setGeometry(149, 46, 45, 18);

    scheduleRow = new TKeyScheduleRow(this);
    scheduleRow->setGeometry(15, 66, 176, 20);
    scheduleRow->Button()->installEventFilter(this);

    // Out of the Tab order: ← and → reach them from the panel (ArrowKey).
    for (QAbstractButton *b : std::initializer_list<QAbstractButton *>{
             btnstart, btnstop, btndel, btnclear, btnexport, btnrefresh, btnwall, btnparse,
             btncontinue, chkpl}) {
        b->setFocusPolicy(Qt::ClickFocus);
        b->installEventFilter(this);
    }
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
    connect(btnrefresh, &QToolButton::clicked, this, &Tfmkeys::btnrefreshClick);
    UpdateLook();
}

QToolButton *Tfmkeys::SpeedButton(const QString &name, int x, int y, const QString &hint, int icon)
{
    auto *b = new QToolButton(this);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setToolTip(hint);
    b->setIcon(StandardIcon(style(), QStyle::StandardPixmap(icon)));
    b->setGeometry(x, y, 20, 20);
    return b;
}

void Tfmkeys::mouseReleaseEvent(QMouseEvent *e)
{
    QFrame::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton)
        lblkeysClick();
}

void Tfmkeys::keyPressEvent(QKeyEvent *e)
{
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        lblkeysClick();
        return;
    default:
        if (!ArrowKey(e->key()))
            QFrame::keyPressEvent(e);
    }
}

bool Tfmkeys::eventFilter(QObject *o, QEvent *e)
{
    // A button would move along the Tab order with the arrows, out of the panel.
    if (e->type() == QEvent::KeyPress && ArrowKey(static_cast<QKeyEvent *>(e)->key()))
        return true;
    return QFrame::eventFilter(o, e);
}

bool Tfmkeys::ArrowKey(int key)
{
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
        Q_EMIT MoveRequested(key == Qt::Key_Up ? -1 : 1);
        return true;
    }
    if (key != Qt::Key_Left && key != Qt::Key_Right)
        return false;
    // The panel itself, then its controls left to right, top row last.
    QList<QWidget *> stops{this};
    for (QWidget *w :
         std::initializer_list<QWidget *>{btnstart, btnstop, btndel, btnclear, btnexport,
                                          btnrefresh, btnwall, chkpl, btnparse, btncontinue})
        if (w->isVisibleTo(this) && !(w == btnrefresh && btnwall->isVisibleTo(this)))
            stops << w;
    const qsizetype at = qMax<qsizetype>(0, stops.indexOf(QApplication::focusWidget()));
    const qsizetype n = stops.size();
    const qsizetype next = (at + (key == Qt::Key_Right ? 1 : n - 1)) % n;
    stops.at(next)->setFocus(Qt::TabFocusReason);
    return true;
}

void Tfmkeys::resizeEvent(QResizeEvent *e)
{
    QFrame::resizeEvent(e);
    const int w = width();
    GroupBox1->setGeometry(4, 1, w - 9, 3);
    lblkeys->setGeometry(15, 7, qMax(20, w - 15 - 28), 16);
    LayoutCountRow();
    btnparse->move(w - 23, 6);
    btncontinue->move(w - 23, 6);
    chkpl->move(w - 45, 46);
    scheduleRow->setGeometry(15, 66, qMax(40, w - 18), 20);
}

void Tfmkeys::SetSelected(bool on)
{
    m_selected = on;
    UpdateLook();
}

void Tfmkeys::UpdateLook()
{
    // One mark: the keyword on view stands out. The keyboard moves the view with it (↑, ↓),
    // so a second frame for the focus would only muddle which keyword is shown.
    QPalette p = palette();
    p.setColor(QPalette::Window, m_selected ? QColor(0xd6, 0xe8, 0xfb) : QColor(Qt::white));
    setPalette(p);
}

void Tfmkeys::LayoutCountRow()
{
    const int w = width();
    const int right = w - 3;
    const int count = lblcount->fontMetrics().horizontalAdvance(lblcount->text()) + 6;
    const int need = qMax(47, lblstat->fontMetrics().horizontalAdvance(lblstat->text()) + 2);
    const int stat = qMax(47, qMin(need, right - 15 - count));
    lblcount->setGeometry(15, 26, qMax(20, right - stat - 15), 16);
    lblstat->setGeometry(right - stat, 26, stat, 16);
}

QString Tfmkeys::StandingText(const TKeyStanding &s)
{
    switch (s.state) {
    case TKeyStanding::Done:
        return s.when.isValid() ? u"已完成 %1"_s.arg(s.when.toString(u"MM-dd"_s)) : u"已完成"_s;
    case TKeyStanding::Unfinished:
        return u"未完成（第%1页）"_s.arg(s.page);
    case TKeyStanding::NotStarted:
        break;
    }
    return u"未开始"_s;
}

void Tfmkeys::ShowStanding(const TKeyStanding &s)
{
    lblstat->setText(StandingText(s));
    LayoutCountRow();
}

void Tfmkeys::ShowRunning(const QString &status)
{
    btnstart->hide();
    btnstop->show();
    btnparse->show();
    btncontinue->hide();
    lblstat->setText(status);
}

void Tfmkeys::SetEvent()
{
    if (!m_chkplConn)
        m_chkplConn = connect(chkpl, &QCheckBox::clicked, this, &Tfmkeys::chkplClick);
}

void Tfmkeys::SetCount(int count)
{
    lblcount->setText(u"已采集%1条记录"_s.arg(count));
    LayoutCountRow();
}

void Tfmkeys::SetSession(TCollectSession *session)
{
    m_session = session;
}

TCollectSession *Tfmkeys::Session() const
{
    return m_session;
}

bool Tfmkeys::IsCollecting() const
{
    return m_session && m_session->IsRunning();
}

bool Tfmkeys::IsPaused() const
{
    return m_session && m_session->IsPaused();
}

void Tfmkeys::lblkeysClick()
{
    Q_EMIT Selected();
}

// As the start button, but the window begins a new run from page 1. A keyword that is
// still collecting (or paused) keeps its run and has to be stopped first.
void Tfmkeys::btnrefreshClick()
{
    if (IsCollecting())
        return;
    Q_EMIT RefreshRequested();
}

// The window shows the run once it has begun (ShowRunning); a start the database refuses
// leaves the panel as it was.
void Tfmkeys::btnstartClick()
{
    Q_EMIT StartRequested();
}

void Tfmkeys::btnstopClick()
{
    btnstart->show();
    btnstop->hide();
    btnparse->hide();
    btncontinue->hide();
    btnwall->hide();
    // A stopped keyword waits at no wall.
    if (m_wallNeed) {
        m_wallNeed = false;
        SetTextColor(lblstat, QColor(0, 0x80, 0x80));
    }
    Q_EMIT StopRequested();
}

void Tfmkeys::btnparseClick()
{
    btnparse->hide();
    btncontinue->show();
    if (!m_wallNeed)
        lblstat->setText(u"已暂停"_s);
    Q_EMIT PauseRequested();
}

void Tfmkeys::btncontinueClick()
{
    // Resuming asks nothing: a question about stopping has no place on this button.
    btnparse->show();
    btncontinue->hide();
    if (!m_wallNeed)
        lblstat->setText(u"搜索中..."_s);
    Q_EMIT ResumeRequested();
    // Waiting at a wall, it can only go on once a person passes it.
    if (m_wallNeed)
        btnwallClick();
}

void Tfmkeys::btnwallClick()
{
    Q_EMIT WallPassRequested();
}

bool Tfmkeys::CollectingUnpaused() const
{
    return IsCollecting() && !IsPaused();
}

void Tfmkeys::ShowWallNeed(const QString &need)
{
    m_wallNeed = true;
    lblstat->setText(need);
    SetTextColor(lblstat, QColor(0xC0, 0, 0));
    btnwall->show();
    btnwall->raise(); // over 重新采集, which shares its place
}

void Tfmkeys::ClearWallNeed()
{
    if (!m_wallNeed)
        return;
    m_wallNeed = false;
    SetTextColor(lblstat, QColor(0, 0x80, 0x80));
    btnwall->hide();
    if (IsCollecting())
        lblstat->setText(IsPaused() ? u"已暂停"_s : u"搜索中..."_s);
}

void Tfmkeys::btndelClick()
{
    if (ShowMsg(u"确定要删除此关键词“%1”吗，同时将删除所有已获取的记录！"_s.arg(KeyName()),
                u"提示"_s, MSG_QUESTION_CANCEL) == ID_CANCEL)
        return;
    Q_EMIT DeleteRequested(); // the window frees this panel later, once this click is over
}

void Tfmkeys::btnclearClick()
{
    if (ShowMsg(u"确定清空“%1”所有已获取的记录吗？"_s.arg(KeyName()), u"提示"_s,
                MSG_QUESTION_CANCEL) == ID_CANCEL)
        return;
    Q_EMIT ClearRequested();
}

void Tfmkeys::btnexportClick()
{
    Q_EMIT ExportRequested();
}

void Tfmkeys::chkplClick(bool checked)
{
    Q_EMIT ReviewsToggled(checked);
}

void Tfmkeys::UntickReviews()
{
    disconnect(m_chkplConn);
    m_chkplConn = {};
    chkpl->setChecked(false);
    SetEvent();
}
