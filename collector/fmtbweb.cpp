#include "fmtbweb.h"

#include "browserprofile.h"
#include "settings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

namespace {

// Sub-frames report their address through the console; the prefix tells these lines from
// the page's own logging.
const QString FramePrefix = QStringLiteral("qarvelo-login-frame-ready:");

// A world of its own, so page scripts can neither see the reporter nor replace its console.
constexpr quint32 ReporterWorld = QWebEngineScript::UserWorld + 1;

QWebEngineScript FrameReporter()
{
    QWebEngineScript s;
    s.setName(QStringLiteral("qarvelo-login-frame-ready"));
    s.setInjectionPoint(QWebEngineScript::DocumentReady);
    s.setWorldId(ReporterWorld);
    s.setRunsOnSubFrames(true);
    // The top document is reported by loadFinished; only frames come this way.
    s.setSourceCode(QStringLiteral("if (window.top !== window) console.log(%1 + location.href);")
                        .arg(QStringLiteral("'") + FramePrefix + QStringLiteral("'")));
    return s;
}

} // namespace

TLoginPage::TLoginPage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
    scripts().insert(FrameReporter());
}

void TLoginPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level,
                                          const QString &message, int lineNumber,
                                          const QString &sourceID)
{
    if (message.startsWith(FramePrefix)) {
        Q_EMIT FrameReady(QUrl(message.mid(FramePrefix.size())));
        return;
    }
    QWebEnginePage::javaScriptConsoleMessage(level, message, lineNumber, sourceID);
}

Tfmtbweb::Tfmtbweb(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("fmtbweb"));
    setWindowTitle(QStringLiteral("登录淘宝"));
    setAttribute(Qt::WA_DeleteOnClose); // FormClose: closing frees the window
    setFont(QFont(QStringLiteral("Tahoma"), 8));

    PageControl1 = new QStackedWidget(this);
    TabSheet1 = new QWidget;
    TabSheet2 = new QWidget;
    wb1 = new QWebEngineView(TabSheet1);
    // Never the view's default page: that one is on the off-the-record profile.
    auto *page = new TLoginPage(BrowserProfile(), wb1);
    wb1->setPage(page);
    Memo1 = new QPlainTextEdit(QStringLiteral("Memo1"), TabSheet2);

    for (auto [sheet, child] : {std::pair<QWidget *, QWidget *>{TabSheet1, wb1},
                                std::pair<QWidget *, QWidget *>{TabSheet2, Memo1}}) {
        auto *l = new QVBoxLayout(sheet);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(child);
        PageControl1->addWidget(sheet);
    }
    lblhint = new QLabel(
        QStringLiteral("请在下方页面登录淘宝。登录成功后本窗口会自动关闭；按 Esc 键可关闭本窗口。"),
        this);
    lblhint->setObjectName(QStringLiteral("lblhint"));
    lblhint->setWordWrap(true);
    lblhint->setContentsMargins(8, 6, 8, 6);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    l->addWidget(lblhint);
    l->addWidget(PageControl1, 1);
    resize(751, 574);
    // Esc closes the window, also while the page has the focus.
    auto *esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    esc->setContext(Qt::WindowShortcut);
    connect(esc, &QShortcut::activated, this, &QWidget::close);

    connect(page, &QWebEnginePage::loadFinished, this,
            [this](bool) { wb1DocumentComplete(wb1->url()); });
    connect(page, &TLoginPage::FrameReady, this, &Tfmtbweb::wb1DocumentComplete);
    FormCreate();
}

Tfmtbweb::~Tfmtbweb()
{
    // The page may answer a pending cookie read while it is destroyed: let it go while
    // this window is still whole.
    m_closing = true;
    delete wb1;
}

void Tfmtbweb::FormCreate()
{
    OpenLoginPage();
    PageControl1->setCurrentWidget(TabSheet1);
}

void Tfmtbweb::OpenLoginPage()
{
    wb1->load(QUrl(Settings::LoginBase() + QStringLiteral("/")));
}

void Tfmtbweb::closeEvent(QCloseEvent *event)
{
    const bool cancelled = !m_done && !m_closing;
    m_closing = true;
    QWidget::closeEvent(event);
    if (cancelled)
        Q_EMIT TbLoginCancelled();
}

void Tfmtbweb::wb1DocumentComplete(const QUrl &url)
{
    const QString addr = url.toString();
    Memo1->appendPlainText(addr);
    if (m_done || m_closing)
        return;
    if (!addr.contains(Settings::HomeBase()) && !addr.contains(QStringLiteral("my_taobao.htm")))
        return;
    m_done = true;
    // The top document's cookies, whichever frame arrived; what a script there would see.
    wb1->page()->runJavaScript(QStringLiteral("document.cookie"), ReporterWorld,
                               [this](const QVariant &v) {
                                   if (m_closing)
                                       return;
                                   Q_EMIT TbLoginDone(v.toString());
                                   close();
                               });
}

Tfmtbweb *ShowTbLogin(const QObject *receiver, TSetTbCookies setTbCookies)
{
    auto *fm = new Tfmtbweb;
    QObject::connect(fm, &Tfmtbweb::TbLoginDone, receiver, std::move(setTbCookies));
    // No owner: centred over the active window (or the screen) for when it is restored.
    const QWidget *over = QApplication::activeWindow();
    const QRect screen = over && over->screen() ? over->screen()->availableGeometry()
                         : fm->screen()         ? fm->screen()->availableGeometry()
                                                : QRect();
    // Big enough for the login page, never beyond the screen.
    if (screen.isValid())
        fm->resize(fm->size().boundedTo(screen.size() * 9 / 10));
    const QRect area = over ? over->frameGeometry() : screen;
    if (area.isValid()) {
        QRect g(QPoint(), fm->size());
        g.moveCenter(area.center());
        if (screen.isValid()) // centred over the window, but on the screen
            g.moveTo(
                qBound(screen.left(), g.left(), qMax(screen.left(), screen.right() - g.width())),
                qBound(screen.top(), g.top(), qMax(screen.top(), screen.bottom() - g.height())));
        fm->move(g.topLeft());
    }
    fm->show();
    // In front of the other windows once, then an ordinary window.
    fm->raise();
    fm->activateWindow();
    return fm;
}

void FreeTbLogins()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<Tfmtbweb *>(w))
            delete w;
}
