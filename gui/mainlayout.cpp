// The main window's controls and their places: top bar, side bar and list side by side
// in a splitter, the tray icon, the window's shortcuts.
#include "fmtbmain.h"

#include "appicon.h"
#include "exportprogress.h"
#include "fmkeys.h"
#include "makerinfo.h"
#include "resultlist.h"
#include "uisettings.h"
#include "windowplace.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

const QString kSideBarKey = u"window/sidebar"_s;

// A wrapping label as high as its text at its width: the layout would otherwise size it for
// its narrowest width and leave an empty band under it on a wide window.
class TFitHeight : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Resize) {
            auto *l = static_cast<QLabel *>(o);
            const int h = l->heightForWidth(l->width());
            if (h > 0 && l->maximumHeight() != h)
                l->setFixedHeight(h);
        }
        return false;
    }
};

// The window's keys win over a text box's own: a line edit takes Ctrl+E as "end of line"
// and would swallow the export just where Ctrl+F leaves the cursor.
class TWindowKeys : public QObject
{
public:
    TWindowKeys(QWidget *window, QList<QKeySequence> keys)
        : QObject(window), m_window(window), m_keys(std::move(keys))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() != QEvent::ShortcutOverride)
            return false;
        auto *w = qobject_cast<QWidget *>(o);
        if (!w || w->window() != m_window)
            return false;
        const auto *k = static_cast<QKeyEvent *>(e);
        if (!m_keys.contains(QKeySequence(k->keyCombination())))
            return false;
        e->ignore(); // not taken by the widget: the window's shortcut runs
        return true;
    }

private:
    QWidget *m_window;
    QList<QKeySequence> m_keys;
};

QFrame *Line(QFrame::Shape shape, const QString &name, QWidget *parent)
{
    auto *f = new QFrame(parent);
    f->setObjectName(name);
    f->setFrameShape(shape);
    f->setFrameShadow(QFrame::Sunken);
    f->setLineWidth(1);
    if (shape == QFrame::HLine)
        f->setFixedHeight(3);
    else
        f->setFixedWidth(3);
    return f;
}

} // namespace

void Tfmtbmain::BuildLayout()
{
    setFont(QFont(u"Tahoma"_s, 8));
    auto *central = new QWidget(this);
    setCentralWidget(central);
    auto *root = new QVBoxLayout(central);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Top bar: search box and button, the review option, the support contact.
    Panel1 = new QWidget(central);
    Panel1->setObjectName(u"Panel1"_s);
    auto *top = new QVBoxLayout(Panel1);
    top->setContentsMargins(12, 8, 12, 0);
    auto *row1 = new QHBoxLayout;
    Label1 = new QLabel(u"搜索关键词："_s, Panel1);
    Label1->setObjectName(u"Label1"_s);
    edtkeys = new QLineEdit(Panel1);
    edtkeys->setObjectName(u"edtkeys"_s);
    edtkeys->setPlaceholderText(u"请输入要查找的关键词"_s);
    // At most the classic 300, less on a narrow window.
    edtkeys->setMinimumWidth(120);
    edtkeys->setMaximumWidth(300);
    btnsearch = new QPushButton(u"开始搜索"_s, Panel1);
    btnsearch->setObjectName(u"btnsearch"_s);
    Image1 = new QLabel(Panel1);
    Image1->setObjectName(u"Image1"_s);
    Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
    Label9 = new TClickLabel(u"客服QQ:"_s + kSupportQQ, Panel1);
    Label9->setObjectName(u"Label9"_s);
    Label9->setCursor(Qt::PointingHandCursor);
    row1->addWidget(Label1);
    row1->addWidget(edtkeys, 1);
    row1->addWidget(btnsearch);
    row1->addStretch();
    row1->addWidget(Image1);
    row1->addWidget(Label9);
    // A support line that reaches nobody is worse than none.
    Image1->setVisible(!kSupportQQ.isEmpty());
    Label9->setVisible(!kSupportQQ.isEmpty());
    top->addLayout(row1);
    // The review option's long caption wraps: a check box cannot, so a label beside the box
    // carries it and ticks the box when clicked.
    chkhzc = new QCheckBox(Panel1);
    chkhzc->setObjectName(u"chkhzc"_s);
    lblhzc = new TClickLabel(
        u"采集“好中差”评数量(需登录淘宝，查询速度稍慢，需在开始搜索前勾选，进行中的任务要停止后重新开始)"_s,
        Panel1);
    lblhzc->setObjectName(u"lblhzc"_s);
    lblhzc->setWordWrap(true);
    lblhzc->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblhzc->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    connect(lblhzc, &TClickLabel::clicked, chkhzc, &QCheckBox::click);
    lblhzc->installEventFilter(new TFitHeight(lblhzc));
    auto *row2 = new QHBoxLayout;
    row2->addWidget(chkhzc, 0, Qt::AlignTop);
    row2->addWidget(lblhzc, 1);
    top->addLayout(row2); // no stretch: the line follows the option's last line
    top->addWidget(Line(QFrame::HLine, u"GroupBox1"_s, Panel1));
    root->addWidget(Panel1);

    // Side bar and list share the width as the user drags it; the side bar's width is kept.
    body = new QSplitter(Qt::Horizontal, central);
    body->setObjectName(u"body"_s);
    body->setChildrenCollapsible(false);
    root->addWidget(body, 1);

    // Side bar: the keyword panels, newest at the top.
    Panel3 = new QWidget(central);
    Panel3->setObjectName(u"Panel3"_s);
    Panel3->setMinimumWidth(150);
    auto *side = new QHBoxLayout(Panel3);
    side->setContentsMargins(0, 0, 0, 0);
    side->setSpacing(0);
    auto *sideCol = new QVBoxLayout;
    sideCol->setSpacing(0);
    Panel4 = new QWidget(Panel3);
    Panel4->setObjectName(u"Panel4"_s);
    Panel4->setStyleSheet(u"background: white;"_s);
    auto *head = new QHBoxLayout(Panel4);
    Label2 = new QLabel(u"搜索历史"_s, Panel4);
    Label2->setObjectName(u"Label2"_s);
    QFont hf(u"Tahoma"_s, 10);
    hf.setBold(true);
    Label2->setFont(hf);
    head->addWidget(Label2);
    sideCol->addWidget(Panel4);
    sbox = new QScrollArea(Panel3);
    sbox->setObjectName(u"sbox"_s);
    sbox->setFrameShape(QFrame::NoFrame);
    sbox->setWidgetResizable(true);
    sbox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sbox->setFocusPolicy(Qt::NoFocus); // no Tab stop of its own: the panels are the stops
    // A palette, not a style sheet, so that a panel can colour itself as selected.
    auto *sboxInner = new QWidget;
    QPalette white = sboxInner->palette();
    white.setColor(QPalette::Window, Qt::white);
    sboxInner->setPalette(white);
    sboxInner->setAutoFillBackground(true);
    m_sboxLayout = new QVBoxLayout(sboxInner);
    m_sboxLayout->setContentsMargins(0, 0, 0, 0);
    m_sboxLayout->setSpacing(0);
    m_sboxLayout->addStretch();
    sbox->setWidget(sboxInner);
    sideCol->addWidget(sbox, 1);
    side->addLayout(sideCol, 1);
    side->addWidget(Line(QFrame::VLine, u"GroupBox2"_s, Panel3));
    body->addWidget(Panel3);

    // Client area: the result list, the export progress, the paging bar.
    Panel2 = new QWidget(central);
    Panel2->setObjectName(u"Panel2"_s);
    auto *client = new QVBoxLayout(Panel2);
    client->setContentsMargins(0, 0, 0, 0);
    client->setSpacing(0);
    m_list = new TResultList(Panel2);
    connect(m_list, &TResultList::CountRead, this, [this](qint32 keyId, int count) {
        if (Tfmkeys *f = FindKeyFrame(keyId))
            f->SetCount(count);
    });
    client->addWidget(m_list, 1);
    lvlist = m_list->lvlist;
    Panel6 = m_list->Panel6;
    Label3 = m_list->Label3;
    Label4 = m_list->Label4;
    Label10 = m_list->Label10;
    Label11 = m_list->Label11;
    lblpage = m_list->lblpage;
    Label12 = m_list->Label12;
    Label13 = m_list->Label13;
    Label13->setText(kMakerName + u" "_s + kMakerUrl);
    Label13->setVisible(!kMakerUrl.isEmpty());
    pnlexport = new TExportPanel(Panel2);
    m_list->AddAboveBar(pnlexport);
    body->addWidget(Panel2);
    body->setStretchFactor(1, 1);
    body->setSizes({UiSettings::Value(kSideBarKey, 185 + 3 + 16).toInt(), 700});
    connect(body, &QSplitter::splitterMoved, this,
            [this] { UiSettings::SetValue(kSideBarKey, body->sizes().value(0)); });

    // Tray icon and its menu.
    setWindowIcon(AppIcon());
    TrayIcon1 = new QSystemTrayIcon(AppIcon(), this);
    TrayIcon1->setObjectName(u"TrayIcon1"_s);
    popsys = new QMenu(this);
    popsys->setObjectName(u"popsys"_s);
    N1 = popsys->addAction(u"显示界面"_s);
    N1->setObjectName(u"N1"_s);
    popsys->addSeparator()->setObjectName(u"N2"_s);
    N3 = popsys->addAction(u"退出"_s);
    N3->setObjectName(u"N3"_s);
    TrayIcon1->setContextMenu(popsys);

    connect(btnsearch, &QPushButton::clicked, this, &Tfmtbmain::btnsearchClick);
    connect(edtkeys, &QLineEdit::returnPressed, this, &Tfmtbmain::btnsearchClick);
    connect(chkhzc, &QCheckBox::clicked, this, &Tfmtbmain::chkhzcClick);
    connect(Label9, &TClickLabel::clicked, this, &Tfmtbmain::Label9Click);
    connect(Label13, &TClickLabel::clicked, this, &Tfmtbmain::Label13Click);
    connect(N1, &QAction::triggered, this, &Tfmtbmain::ShowMainForm);
    connect(N3, &QAction::triggered, this, &Tfmtbmain::N3Click);

    // Keys for what is done all day: the filter, the export, a new keyword.
    auto shortcut = [this](const QKeySequence &keys, auto fn) {
        auto *s = new QShortcut(keys, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, fn);
    };
    new TWindowKeys(this, {QKeySequence(Qt::CTRL | Qt::Key_F), QKeySequence(Qt::CTRL | Qt::Key_E),
                           QKeySequence(Qt::CTRL | Qt::Key_N), QKeySequence(Qt::CTRL | Qt::Key_L)});
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_F), [this] { m_list->FocusFilter(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_E), [this] {
        if (objframe)
            ExportRecords(objframe->KeyName());
    });
    for (const QKeySequence &k :
         {QKeySequence(Qt::CTRL | Qt::Key_N), QKeySequence(Qt::CTRL | Qt::Key_L)})
        shortcut(k, [this] {
            edtkeys->setFocus(Qt::ShortcutFocusReason);
            edtkeys->selectAll();
        });

    new TWindowPlace(this);
}
