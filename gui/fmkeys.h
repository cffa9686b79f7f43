#pragma once
// The panel of one keyword in the main window's side bar: the keyword, its count and
// status, and its own controls.
#include "runstore.h"
#include "wallguard.h"

#include <QFrame>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>

class QCheckBox;
class QToolButton;
class TCollectSession;
class TKeyScheduleRow;

// A label that reports a click, as the panel's and the paging bar's labels do. With
// SetElided it cuts a text too long for it with "…" and shows the whole as its tooltip,
// and it asks for no width of its own.
class TClickLabel : public QLabel
{
    Q_OBJECT
public:
    // Plain text only: some show a keyword.
    explicit TClickLabel(QWidget *parent = nullptr);
    explicit TClickLabel(const QString &text, QWidget *parent = nullptr);
    void SetElided(bool on);
    // A link the keyboard reaches by Tab; Enter or Space clicks it.
    void SetKeyboardLink();
    QSize minimumSizeHint() const override;
Q_SIGNALS:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    bool m_elided = false;
};

// The panel is a view: what the user asks of it goes out as signals, which the main window
// carries out on the keyword's collection session; it knows no window. Whether the keyword
// collects or is paused is the session's to say. Its count is the store's count of the
// keyword's records, which the window hands it; the result list owns the paging of the
// keyword it shows.
class Tfmkeys : public QFrame, public TWallPanel
{
    Q_OBJECT
public:
    explicit Tfmkeys(QWidget *parent);

    int KeyID = 0;

    QFrame *GroupBox1;
    TClickLabel *lblkeys;
    TClickLabel *lblcount;
    TClickLabel *lblstat;
    QToolButton *btnstart;
    QToolButton *btnstop;
    QToolButton *btndel;
    QToolButton *btnclear;
    QToolButton *btnexport;
    QToolButton *btnparse;    // pauses
    QToolButton *btncontinue; // resumes
    QToolButton *btnwall; // shown while the keyword waits at the site's wall: opens its page
    QCheckBox *chkpl;     // read the review counts of this keyword's shops
    // "重新采集": a new run from page 1 (under btnwall, in the same place)
    QToolButton *btnrefresh;
    TKeyScheduleRow *scheduleRow; // the schedule and its next time, and the button setting it

    QString KeyName() const { return lblkeys->text(); }

    void SetEvent();
    // The keyword's count of records as the store has it (TKeysUnit::Count).
    void SetCount(int count);
    // The keyword's collection, from its start until the window lets it go (at its end, a
    // stop or a delete); a stopped one may still be winding down. Freed by the window.
    void SetSession(TCollectSession *session);
    TCollectSession *Session() const;
    // The session runs (collecting or paused) and was not stopped.
    bool IsCollecting() const;
    // Where the keyword stands as the database has it (after a start, or once cleared):
    // 未开始, 已完成 with the last run's date, or 未完成 with the page it goes on from.
    void ShowStanding(const TKeyStanding &s);
    static QString StandingText(const TKeyStanding &s);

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
    void btnrefreshClick();
    // The window refused the review counts: the box goes back to unticked, silently.
    void UntickReviews();
    // A collector runs for the keyword, however it was started: stop and pause offered.
    void ShowRunning(const QString &status);
    // The keyword is the one the list shows.
    void SetSelected(bool on);
    bool IsSelected() const { return m_selected; }

    // TWallPanel: the keyword waits at the site's wall; the status says what is needed
    // ("需要验证"). ClearWallNeed: the wall was passed, back to collecting.
    qint32 WallKeyId() const override { return KeyID; }
    bool CollectingUnpaused() const override;
    void ShowWallNeed(const QString &need) override;
    void ClearWallNeed() override;
    void PauseCollecting() override { btnparseClick(); }
    bool ShowsWallNeed() const { return m_wallNeed; }
    bool IsPaused() const;

Q_SIGNALS:
    void Selected();        // show this keyword
    void StartRequested();  // collect it
    void StopRequested();   // its collector ends
    void PauseRequested();  // its collector pauses
    void ResumeRequested(); // its collector goes on
    void DeleteRequested(); // confirmed by the user: the keyword and its records go
    void ClearRequested();  // confirmed by the user: its records go
    void ExportRequested(); // export its records
    void ReviewsToggled(bool checked);
    void WallPassRequested(); // open the wall's pass window
    void RefreshRequested();  // collect it again from page 1, as a new run
    // ↑ and ↓: the panel above (-1) or below (+1).
    void MoveRequested(int step);

protected:
    void mouseReleaseEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void UpdateLook();
    // The count and the status share a row: the status takes what its text needs.
    void LayoutCountRow();
    // The arrow keys, on the panel or one of its controls: ← and → go through the panel's
    // visible controls, ↑ and ↓ to the next panel. False for another key.
    bool ArrowKey(int key);
    QToolButton *SpeedButton(const QString &name, int x, int y, const QString &hint, int icon);

    bool m_wallNeed = false;
    bool m_selected = false;
    QPointer<TCollectSession> m_session;
    QMetaObject::Connection m_chkplConn;
};
