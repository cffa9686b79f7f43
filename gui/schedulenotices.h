#pragma once
// What the window's scheduler tells the person through desktop notifications: that a
// scheduled run waits at the site's wall (once per wall, with an action that opens the pass
// window), and at the end of scheduled runs what changed, one line per keyword against the
// comparison the 变化 tab shows, with the alerts the runs raised. Runs that end close
// together, or while the last such notification is still shown, share one notification.
#include "alertstore.h"
#include "collectsession.h"

#include <QHash>
#include <QObject>
#include <QTimer>

class TDataManager;
class TDesktopNotifier;
class TResultList;

// What the end of one scheduled run tells.
struct TRunReport
{
    qint32 tid = 0;
    QString keyword;
    TSessionEnd why = TSessionEnd::Error;
    TPageKind wall = TPageKind::Other;
    bool read = false;     // the run was read back from the store
    bool complete = false; // reached the end of the results
    bool suspect = false;
    qint32 run = 0;  // its number
    qint32 base = 0; // the keyword's latest healthy complete run before it; 0: none
    qint32 shops = 0;
    qsizetype added = 0, gone = 0, changed = 0; // against base
};

// The run of the summary as the store has it, and its changes against its base as
// TRunStore::Changes gives them. Never throws: a run it cannot read is reported so.
TRunReport ReportOf(TDataManager &db, const TSessionSummary &s);
// "连衣裙：新增 6 · 消失 14 · 变化 62", "可能不完整：连衣裙：…" for a suspect run, or why
// the run did not complete.
QString ReportLine(const TRunReport &r);
// A keyword or shop name for a notification line: one line, at most max characters.
QString NoticeValue(const QString &text, int max = 30);

// Shows the window's 变化 tab comparing run from with run to of the keyword on view.
void OpenChangesTab(TResultList *list, qint32 from, qint32 to);

class TScheduleNotices : public QObject
{
    Q_OBJECT
public:
    explicit TScheduleNotices(TDesktopNotifier *notifier, QObject *parent = nullptr);

    // A scheduled run of key waits at the wall: the first of this wall calls the person in;
    // timeoutMinutes says how long the runs wait.
    void WallReached(const QString &key, TPageKind kind, int timeoutMinutes);
    // The wall's time ran out: its notification says that the scheduled runs stopped.
    void WallTimedOut();
    // The wall was passed: its notification goes; the next wall calls again.
    void WallPassed();
    // Alerts a scheduled run raised, told with its end.
    void Alerts(const QList<TAlert> &alerts);
    // A scheduled run ended.
    void RunEnded(const TRunReport &report);

    // Runs that end within this many ms of the first share its notification.
    static constexpr int GatherMs = 3000;

Q_SIGNALS:
    void PassRequested();
    // The notification of ended runs was clicked: the first keyword's changes.
    void ChangesRequested(qint32 tid, qint32 from, qint32 to);

private:
    void ShowEnds();

    TDesktopNotifier *m_notifier;
    int m_wallHandle = 0;
    bool m_wallCalled = false; // this wall's notification was sent
    QString m_wallKey;
    TPageKind m_wallKind = TPageKind::Verify;
    int m_endHandle = 0;
    QList<TRunReport> m_ends;              // the runs the notification tells (or will)
    QList<TAlert> m_endAlerts;             // their alerts
    QHash<qint32, QList<TAlert>> m_alerts; // by keyword ID, until the run's end
    QTimer m_gather;
};
