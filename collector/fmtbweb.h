#pragma once
// The site login window. It shows the login page on the program's one browser profile, so
// a login made here reaches the hidden browser's page loads and their cookies. Arriving at
// the home page or at "my_taobao.htm" (in any frame) counts as a completed login: the
// window hands over the document's cookie text and closes.
#include <QWebEnginePage>
#include <QWidget>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QStackedWidget;
class QWebEngineProfile;
class QWebEngineView;

// The login window's page: reports every sub-frame document that becomes ready, which
// Qt WebEngine has no signal for.
class TLoginPage : public QWebEnginePage
{
    Q_OBJECT
public:
    TLoginPage(QWebEngineProfile *profile, QObject *parent);

Q_SIGNALS:
    void FrameReady(const QUrl &url);

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message,
                                  int lineNumber, const QString &sourceID) override;
};

class Tfmtbweb : public QWidget
{
    Q_OBJECT
public:
    explicit Tfmtbweb(QWidget *parent = nullptr);
    ~Tfmtbweb() override;

    // Navigates wb1 to the login page ("/" of the login host).
    void OpenLoginPage();

    QLabel *lblhint = nullptr; // what to do here, above the page
    QStackedWidget *PageControl1 = nullptr;
    QWidget *TabSheet1 = nullptr;
    QWebEngineView *wb1 = nullptr;
    QWidget *TabSheet2 = nullptr;
    QPlainTextEdit *Memo1 = nullptr; // the address of every completed document

Q_SIGNALS:
    // The login is complete; cookies is the current document's cookie text.
    void TbLoginDone(const QString &cookies);
    // The window was closed (its close box, Esc) before a login was recognised.
    void TbLoginCancelled();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    void wb1DocumentComplete(const QUrl &url);

    bool m_done = false;    // a login was recognised; later arrivals change nothing
    bool m_closing = false; // closed or being destroyed: a late cookie read records nothing
};

using TSetTbCookies = std::function<void(const QString &cookies)>;

// Opens a new login window (never reuses one) at an ordinary size within the screen, brings
// it to the front once and shows it non-modal; it frees itself when closed. setTbCookies runs, in
// the context of receiver, when the login is complete.
Tfmtbweb *ShowTbLogin(const QObject *receiver, TSetTbCookies setTbCookies);

// Deletes every open login window: their pages must go before the browser profile.
void FreeTbLogins();
