/*
 * Keeps a table of the running collectors, keyed by the run object's address, and derives the
 * tray's tooltip and the end-of-run balloon from it. RunStarted adds an entry, RunPaused and
 * RecordStored change it, and RunEnded removes it; the tooltip is rewritten whenever the counts
 * may have changed. All balloons go through Balloon, which also signals the text it showed.
 */
#include "traykeeper.h"

#include "plaintext.h"
#include "tbinfo.h"

#include <QSystemTrayIcon>
#include <QWidget>

#include <algorithm>

using namespace Qt::StringLiterals;

TTrayKeeper::TTrayKeeper(QSystemTrayIcon *tray, QWidget *window, const QString &title,
                         QObject *parent)
    : QObject(parent), m_tray(tray), m_window(window), m_title(title)
{
    connect(m_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A left click or a double click; the right click opens the menu.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    Q_EMIT RestoreRequested();
            });
    connect(m_tray, &QSystemTrayIcon::messageClicked, this, [this] {
        // messageClicked does not say which balloon was clicked, so the flag remembers what kind
        // the last one was.
        if (m_lastWasNotice)
            Q_EMIT NoticeClicked();
    });
    Update();
}

int TTrayKeeper::Collecting() const
{
    return int(
        std::count_if(m_runs.cbegin(), m_runs.cend(), [](const TRun &r) { return !r.paused; }));
}

QString TTrayKeeper::ToolTip() const
{
    const int collecting = Collecting();
    const int paused = int(m_runs.size()) - collecting;
    QString state =
        collecting ? u"正在采集%1个关键词"_s.arg(collecting) : u"没有正在采集的关键词"_s;
    // Three runs with one paused give "正在采集2个关键词，1个已暂停".
    if (paused)
        state += u"，%1个已暂停"_s.arg(paused);
    return m_title + u'\n' + state;
}

void TTrayKeeper::Update()
{
    m_tray->setToolTip(ToolTip());
}

void TTrayKeeper::Balloon(const QString &title, const QString &text)
{
    // The text names a keyword.
    m_lastWasNotice = false;
    const QString shownTitle = NotificationText(title), shownText = NotificationText(text);
    m_tray->showMessage(shownTitle, shownText, QSystemTrayIcon::Information, 8000);
    Q_EMIT BalloonShown(shownTitle, shownText);
}

void TTrayKeeper::RunStarted(const QObject *run, int keyId)
{
    m_runs.insert(run, TRun{keyId, 0});
    Update();
}

void TTrayKeeper::RunPaused(const QObject *run, bool paused)
{
    const auto it = m_runs.find(run);
    // A run that is unknown or already in this state changes nothing, so the tooltip is left
    // alone.
    if (it == m_runs.end() || it->paused == paused)
        return;
    it->paused = paused;
    Update();
}

void TTrayKeeper::RecordStored(const TTbInfo &tb)
{
    if (!tb.badd)
        return;
    // Records carry a keyword ID and not a run, so if two runs of one keyword are in the table,
    // both count the record.
    for (TRun &r : m_runs)
        if (r.keyId == tb.TID)
            ++r.stored;
}

void TTrayKeeper::RunEnded(const QObject *run, const QString &key, bool announce)
{
    const auto it = m_runs.constFind(run);
    if (it == m_runs.cend())
        return;
    // Read before erase(), which invalidates the iterator.
    const int stored = it->stored;
    m_runs.erase(it);
    Update();
    // m_window is a QPointer and turns null once the window is destroyed; a minimised window
    // counts as hidden.
    if (announce && m_window && (!m_window->isVisible() || m_window->isMinimized()))
        Balloon(u"采集结束"_s, u"“%1”采集结束，本次存储了%2条新记录。"_s.arg(key).arg(stored));
}

void TTrayKeeper::ClosedToTray()
{
    if (m_closeNoticeShown)
        return;
    m_closeNoticeShown = true;
    Balloon(m_title, u"Qarvelo 仍在托盘中运行，进行中的采集不会停止。"
                     u"要退出，请右键点击托盘图标，选择“退出”。"_s);
}

void TTrayKeeper::Notice(const QString &title, const QString &text)
{
    Balloon(title, text);
    // Set after Balloon, which clears the flag for every balloon; the other way round, clicks on
    // notices would be lost.
    m_lastWasNotice = true;
}
