/*
 * Turns the scheduler's events into desktop notifications of two independent kinds, each tracked
 * by its own notifier handle, where 0 means none. Wall events call the person in, rewrite that
 * call when the time runs out and take it down once the wall is passed. For ended runs, ReportOf
 * reads the store into a TRunReport, RunEnded collects reports together with the alerts handed in
 * earlier, and ShowEnds writes them as one text. Clicks come back through the notifier's
 * ActionInvoked and leave as signals.
 */
#include "schedulenotices.h"

#include "desktopnotifier.h"
#include "keychangespane.h"
#include "resultlist.h"
#include "runstore.h"
#include "webhook.h"

#include <QComboBox>
#include <QTabWidget>

using namespace Qt::StringLiterals;

namespace {

constexpr int kMaxLines = 8;  // keywords named in one notification
constexpr int kMaxAlerts = 3; // alerts named in one notification

QString WallPage(TPageKind kind)
{
    return kind == TPageKind::Login ? u"登录页"_s : u"验证页"_s;
}

} // namespace

QString NoticeValue(const QString &text, int max)
{
    // Its own line ends would make lines of their own.
    QString s = text;
    for (QChar &c : s)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = u' ';
    // Replacing comes first so that simplified() folds the new spaces: "a", a line feed, a tab and
    // "b" end as "a b", and max is spent on what is left.
    return TDesktopNotifier::Cut(s.simplified(), max);
}

TRunReport ReportOf(TDataManager &db, const TSessionSummary &s)
{
    TRunReport r;
    r.tid = s.keyId;
    r.keyword = s.keyword;
    r.why = s.why;
    r.wall = s.wall;
    r.run = s.run;
    try {
        // The base as the 变化 tab's default takes it: the latest healthy complete run.
        for (const TRunInfo &i : TRunStore::Runs(db, s.keyId)) {
            // Relies on Runs listing older runs first: with healthy complete runs 3 and 5 and a
            // suspect run 6, run 7 gets base 5, and the break keeps later runs from becoming the
            // base.
            if (i.RunNo == s.run) {
                r.read = true;
                r.complete = i.Complete;
                r.suspect = i.Health == TRunHealth::Suspect;
                r.shops = i.Shops;
                break;
            }
            if (i.Complete && i.Health != TRunHealth::Suspect)
                r.base = i.RunNo;
        }
        // Without a base there is nothing to compare with; the three counts then stay 0.
        if (r.read && r.complete && r.base != 0) {
            const TRunChanges c = TRunStore::Changes(db, s.keyId, r.base, s.run);
            r.added = qsizetype(c.added.size());
            r.gone = qsizetype(c.gone.size());
            r.changed = qsizetype(c.changed.size());
        }
    } catch (const TSQLiteError &) {
        r.read = false;
    }
    return r;
}

QString ReportLine(const TRunReport &r)
{
    const QString key = NoticeValue(r.keyword);
    // complete is asked before why, so a run that reached the end reports its counts whatever
    // ended the session.
    if (r.complete) {
        const QString head = r.suspect ? u"可能不完整："_s : QString();
        if (r.base == 0)
            return head + u"%1：首次完整采集，%2家店铺"_s.arg(key).arg(r.shops);
        return head + u"%1：新增 %2 · 消失 %3 · 变化 %4"_s.arg(key).arg(r.added).arg(r.gone).arg(
                          r.changed);
    }
    switch (r.why) {
    // Results without a complete run leaves the switch for the closing line, which tells whether
    // the run was found in the store.
    case TSessionEnd::Results:
        break;
    case TSessionEnd::Wall:
        return u"%1：停在%2，未采完，下次定时再试"_s.arg(key, WallPage(r.wall));
    case TSessionEnd::Stopped:
        return u"%1：已停止，未采完"_s.arg(key);
    case TSessionEnd::StoreFailed:
        return u"%1：数据库未能写入，已停止"_s.arg(key);
    case TSessionEnd::PageNotLoaded:
        return u"%1：页面未能加载，已停止"_s.arg(key);
    case TSessionEnd::StrangePages:
        return u"%1：连续多个页面不是搜索结果，已停止"_s.arg(key);
    case TSessionEnd::Error:
        return u"%1：采集出错，已停止"_s.arg(key);
    }
    return r.read ? u"%1：采集结束"_s.arg(key) : u"%1：采集结束，结果未能读取"_s.arg(key);
}

void OpenChangesTab(TResultList *list, qint32 from, qint32 to)
{
    list->tabs->setCurrentWidget(list->changes);
    TKeyChangesPane *pane = list->changes;
    pane->Refresh();
    // The runs the notification counted (the default pair for a healthy run).
    const int f = pane->cmbfrom->findData(from), t = pane->cmbto->findData(to);
    // Both runs must be in the lists, else neither is selected and the pair stays as Refresh left
    // it.
    if (from != 0 && f >= 0 && t >= 0) {
        pane->cmbto->setCurrentIndex(t);
        pane->cmbfrom->setCurrentIndex(f);
    }
}

TScheduleNotices::TScheduleNotices(TDesktopNotifier *notifier, QObject *parent)
    : QObject(parent), m_notifier(notifier)
{
    // Single shot, and not restarted by later runs, so a steady stream of ends cannot put the
    // notification off.
    m_gather.setSingleShot(true);
    m_gather.setInterval(GatherMs);
    connect(&m_gather, &QTimer::timeout, this, &TScheduleNotices::ShowEnds);
    connect(m_notifier, &TDesktopNotifier::ActionInvoked, this,
            [this](int handle, const QString &action) {
                // Whichever action was chosen on the wall's notification, it asks for the pass.
                // The test against 0 keeps an unset handle from matching.
                if (handle != 0 && handle == m_wallHandle) {
                    Q_EMIT PassRequested();
                } else if (handle != 0 && handle == m_endHandle && !m_ends.isEmpty() &&
                           (action == u"default"_s || action == u"changes"_s)) {
                    const TRunReport &first = m_ends.first();
                    // Only the first keyword's changes can be opened from a shared notification. A
                    // from of 0 makes OpenChangesTab leave the pair alone.
                    Q_EMIT ChangesRequested(first.tid, first.complete ? first.base : 0, first.run);
                }
            });
    connect(m_notifier, &TDesktopNotifier::Closed, this, [this](int handle) {
        if (handle == m_wallHandle)
            m_wallHandle = 0;
    });
}

void TScheduleNotices::WallReached(const QString &key, TPageKind kind, int timeoutMinutes)
{
    if (m_wallCalled)
        return; // the runs after the first wait behind the same wall
    // WallTimedOut leaves this set, so runs that meet the wall after the timeout stay quiet until
    // WallPassed.
    m_wallCalled = true;
    m_wallKey = key;
    m_wallKind = kind;
    const bool login = kind == TPageKind::Login;
    TNotice n;
    n.title = u"定时采集在%1等待"_s.arg(WallPage(kind));
    // All values go in with one arg call, so a "%2" inside the keyword is not taken for a place
    // marker.
    n.body = u"%1：请在%2窗口中完成%2，采集随后继续。%3分钟内未完成，等待的定时采集将停止。"_s.arg(
        NoticeValue(key), login ? u"登录"_s : u"验证"_s, QString::number(timeoutMinutes));
    n.actions = {{u"default"_s, u"打开窗口"_s},
                 {u"pass"_s, login ? u"打开登录窗口"_s : u"打开验证窗口"_s}};
    n.persistent = true;
    m_wallHandle = m_notifier->Show(n);
}

void TScheduleNotices::WallTimedOut()
{
    if (!m_wallHandle || !m_notifier->IsShown(m_wallHandle))
        return;
    // In place of the call: no new notification for the same wall.
    TNotice n;
    n.title = u"定时采集已在%1停止"_s.arg(WallPage(m_wallKind));
    n.body = u"%1：长时间未完成%2，等待的定时采集已停止；完成%2后定时采集恢复。"_s.arg(
        NoticeValue(m_wallKey), m_wallKind == TPageKind::Login ? u"登录"_s : u"验证"_s);
    n.actions = {
        {u"default"_s, u"打开窗口"_s},
        {u"pass"_s, m_wallKind == TPageKind::Login ? u"打开登录窗口"_s : u"打开验证窗口"_s}};
    n.persistent = true;
    m_notifier->Show(n, m_wallHandle);
}

void TScheduleNotices::WallPassed()
{
    // Cleared even when the notification is already closed and its handle is 0, so that the next
    // wall calls again.
    m_wallCalled = false;
    if (m_wallHandle)
        m_notifier->Close(m_wallHandle);
    m_wallHandle = 0;
}

void TScheduleNotices::Alerts(const QList<TAlert> &alerts)
{
    // Alerts must come in before their run's RunEnded; later ones wait for the keyword's next run
    // to end.
    for (const TAlert &a : alerts)
        m_alerts[a.tid] << a;
}

void TScheduleNotices::RunEnded(const TRunReport &report)
{
    // take() also removes them, so the next run of this keyword does not tell them again.
    const QList<TAlert> alerts = m_alerts.take(report.tid);
    if (m_endHandle && m_notifier->IsShown(m_endHandle)) {
        // Still on screen: it takes this run too.
        m_ends << report;
        m_endAlerts << alerts;
        ShowEnds();
        return;
    }
    // The first end opens a batch and starts the timer: ends at 0 s, 1 s and 2.9 s are shown
    // together at 3 s. Clearing here drops the runs of a notification that is no longer on screen.
    if (!m_gather.isActive()) {
        m_ends.clear();
        m_endAlerts.clear();
        m_endHandle = 0;
        m_gather.start();
    }
    m_ends << report;
    m_endAlerts << alerts;
}

void TScheduleNotices::ShowEnds()
{
    if (m_ends.isEmpty())
        return;
    QStringList lines;
    for (qsizetype i = 0; i < m_ends.size() && i < kMaxLines; ++i)
        lines << ReportLine(m_ends.at(i));
    // With 10 runs and 5 alerts the body has 13 lines: 8 keywords, "另有2个关键词", 3 alerts and
    // "另有2条提醒".
    if (m_ends.size() > kMaxLines)
        lines << u"…另有%1个关键词"_s.arg(m_ends.size() - kMaxLines);
    for (qsizetype i = 0; i < m_endAlerts.size() && i < kMaxAlerts; ++i) {
        TAlert a = m_endAlerts.at(i);
        a.keyword = NoticeValue(a.keyword);
        a.shop = NoticeValue(a.shop);
        lines << u"提醒："_s + Webhook::AlertLine(a);
    }
    if (m_endAlerts.size() > kMaxAlerts)
        lines << u"…另有%1条提醒"_s.arg(m_endAlerts.size() - kMaxAlerts);
    TNotice n;
    n.title =
        m_ends.size() == 1 ? u"定时采集结束"_s : u"定时采集结束：%1个关键词"_s.arg(m_ends.size());
    n.body = lines.join(u'\n');
    n.actions = {{u"default"_s, u"查看变化"_s}, {u"changes"_s, u"查看变化"_s}};
    // The handle is kept because RunEnded and the click handler compare against it; it is 0 for a
    // new batch.
    m_endHandle = m_notifier->Show(n, m_endHandle);
}
