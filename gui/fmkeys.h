#pragma once
// The panel of one keyword in the main window's side bar: the keyword, its count and
// status, its own controls, and the paging state of its records in the result list.
#include <QFrame>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>

class QCheckBox;
class QToolButton;
class TGetHtmlData;
class Tfmtbmain;

// A label that reports a click, as the panel's and the paging bar's labels do.
class TClickLabel : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;
Q_SIGNALS:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *e) override;
};

class Tfmkeys : public QFrame
{
    Q_OBJECT
public:
    Tfmkeys(Tfmtbmain *main, QWidget *parent);

    int iAllPage = 0;
    int iSumCount = 0;
    int iCurPage = 1;
    int KeyID = 0;
    QPointer<TGetHtmlData> WorkObj; // running or paused collector; frees itself

    QFrame *GroupBox1;
    TClickLabel *lblkeys;
    TClickLabel *lblcount;
    TClickLabel *lblstat;
    QToolButton *btnstart;
    QToolButton *btnstop;
    QToolButton *btndel;
    QToolButton *btnclear;
    QToolButton *btnexport;
    QToolButton *btnparse;
    QToolButton *btncontinue;
    QToolButton *btnwall; // shown while the keyword waits at the site's wall: opens its page
    QCheckBox *chkpl;

    QString KeyName() const { return lblkeys->text(); }
    int PageNo() const { return ipageno; }

    void SetEvent();
    void CalPage(int ic);
    void FirstPage();
    void PrePage();
    void NextPage();
    void LastPage();
    void LoadPage();

    void lblkeysClick();
    void btnstartClick();
    void btnstopClick();
    void btnparseClick();
    void btncontinueClick();
    void btndelClick();
    void btnclearClick();
    void btnexportClick();
    void chkplClick(bool checked);
    void btnwallClick();

    // The keyword waits at the site's wall: the status says what is needed ("需要验证").
    void ShowWallNeed(const QString &need);
    // The wall was passed: back to collecting, if the need was shown.
    void ClearWallNeed();
    bool ShowsWallNeed() const { return m_wallNeed; }

protected:
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    QToolButton *SpeedButton(const QString &name, int x, int y, const QString &hint, int icon);

    Tfmtbmain *m_main;
    int ipageno = 1;
    bool m_wallNeed = false;
    QMetaObject::Connection m_chkplConn;
};
