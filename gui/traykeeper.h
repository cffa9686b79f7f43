#pragma once
// What the tray icon does besides its menu: a click brings the window back; its tooltip
// counts the keywords collecting and paused; balloons say that closing the window kept Qarvelo
// running and, while the window is hidden, which keyword's run ended with how many new records,
// and carry the scheduler's notices where the desktop has no notification service for them.
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

class QSystemTrayIcon;
class QWidget;
class TTbInfo;

class TTrayKeeper : public QObject
{
    Q_OBJECT
public:
    // tray and window are not owned; title heads the tooltip.
    TTrayKeeper(QSystemTrayIcon *tray, QWidget *window, const QString &title,
                QObject *parent = nullptr);

    // A collector (run) of keyId started; run identifies it until RunEnded.
    void RunStarted(const QObject *run, int keyId);
    // The run paused (paused) or went on; a paused run is not counted as collecting.
    void RunPaused(const QObject *run, bool paused);
    // A record went through the store; new ones count for their keyword's run.
    void RecordStored(const TTbInfo &tb);
    // The run ended. announce: the keyword still has its panel and no newer run.
    void RunEnded(const QObject *run, const QString &key, bool announce);
    // The window went to the tray by its close button.
    void ClosedToTray();
    // A notice in a balloon (the desktop notifier's fallback); a click on it is NoticeClicked.
    void Notice(const QString &title, const QString &text);

    int Collecting() const;
    QString ToolTip() const;

Q_SIGNALS:
    void RestoreRequested();
    // Every balloon as shown, also where no tray is there to show it.
    void BalloonShown(const QString &title, const QString &text);
    // The last balloon shown was a notice, and it was clicked.
    void NoticeClicked();

private:
    void Balloon(const QString &title, const QString &text);
    void Update();

    struct TRun
    {
        int keyId = 0;
        int stored = 0;
        bool paused = false;
    };
    QSystemTrayIcon *m_tray;
    QPointer<QWidget> m_window;
    const QString m_title;
    QHash<const QObject *, TRun> m_runs;
    bool m_closeNoticeShown = false;
    bool m_lastWasNotice = false;
};
