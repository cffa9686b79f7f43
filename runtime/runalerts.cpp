/*
 * Ends a collection run together with its alerts and passes what waits in the store's outbox to a
 * webhook. EndRun commits, tells the listener and calls Deliver, which checks settings and outbox
 * on the calling thread and hands a job to the one TPoster. Its worker thread reads the outbox,
 * posts, and marks alerts as delivered only after a successful post. Queue, busy flag and last
 * failure are shared under one mutex, which is released while a message is being sent.
 */
#include "runalerts.h"

#include "datamanager.h"
#include "datapath.h"
#include "global.h"
#include "webhook.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

void Log(const QString &text)
{
    // Failures to log are swallowed because the poster's thread logs too, and an exception leaving
    // a thread function would terminate the program.
    try {
        WriteLog(text);
    } catch (const std::exception &) {
    }
}

QString ErrorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// The store is borrowed, so it has to stay open until the job is done; the settings are those
// loaded when the job was made.
struct TJob
{
    TDataManager *dm = nullptr;
    TWebhookSettings settings;
};

// Posts the outbox of a store, one message after another, on its own thread. Destroyed at
// the program's end, it sends what it was given first (each post is bounded by the
// time-out); a store's owner calls Finish before closing it.
class TPoster
{
public:
    ~TPoster()
    {
        {
            // Set under the mutex, so the worker cannot miss it between testing its condition and
            // going to sleep.
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        // Not joinable when no job was ever added.
        if (m_thread.joinable())
            m_thread.join();
    }
    void Add(TJob job)
    {
        // Only queued jobs are compared. Work has already popped the one being sent, so alerts
        // that arrive during a send get a job of their own, in case that send read the outbox too
        // early to see them.
        std::lock_guard lock(m_mutex);
        // A job not begun yet posts the whole outbox already.
        for (const TJob &j : m_jobs)
            if (j.dm == job.dm && j.settings == job.settings)
                return;
        m_jobs.push_back(std::move(job));
        // Started with the first job and under the lock, so two callers cannot both start it.
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Work(); });
        m_wake.notify_all();
    }
    bool Wait(int ms)
    {
        std::unique_lock lock(m_mutex);
        // An empty queue is not enough, since the job in hand has left it already. False means
        // that ms passed first.
        return m_idle.wait_for(lock, std::chrono::milliseconds(ms),
                               [this] { return m_jobs.empty() && !m_busy; });
    }
    void WaitAll()
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_jobs.empty() && !m_busy; });
    }
    // Said once: kept until taken, and logged.
    void Said(const QString &text)
    {
        // Logged before the lock is taken, so a slow log holds up neither Add nor the worker. A
        // later failure replaces one not yet taken.
        Log(text);
        std::lock_guard lock(m_mutex);
        m_failure = text;
    }
    QString TakeFailure()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_failure, QString());
    }

private:
    void Work()
    {
        for (;;) {
            TJob job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
                // The queue decides, not m_stop: with two jobs left at the program's end both are
                // still sent, and the pass after them returns.
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
                // Set in the same locked section as the pop, or a waiter could see an empty queue
                // and no busy worker while a post is about to use the store.
                m_busy = true;
            }
            Send(job);
            {
                std::lock_guard lock(m_mutex);
                m_busy = false;
            }
            m_idle.notify_all();
        }
    }
    void Send(const TJob &job)
    {
        // A list longer than one message takes a few, each with what fits.
        for (int message = 0; message < 5; ++message) {
            // Read afresh for each message. With 25 alerts waiting and 10 fitting each time, three
            // messages go out and the fourth pass finds nothing; what five messages cannot carry
            // waits for a later job.
            QList<TAlert> waiting;
            try {
                waiting = TAlertStore::Outbox(*job.dm);
            } catch (const std::exception &e) {
                Said(u"webhook: the alerts that wait could not be read (%1)"_s.arg(ErrorText(e)));
                return;
            }
            if (waiting.isEmpty())
                return;
            const Webhook::TRequest r =
                Webhook::Build(job.settings, waiting, QDateTime::currentDateTime());
            QString why;
            if (!Webhook::Post(r, &why)) {
                Said(u"webhook: a message was not delivered (%1); %2 alert(s) wait for the next "
                     "run's message"_s.arg(why)
                         .arg(waiting.size()));
                try {
                    TAlertStore::SetDeliveryFailure(*job.dm, why);
                } catch (const std::exception &) {
                    // said above; the alerts wait in the outbox all the same
                }
                return;
            }
            QList<qint64> posted;
            // The message holds the first r.included alerts of the list: with 7 waiting and 5
            // included, the ids at 0 to 4 are marked.
            for (qsizetype i = 0; i < r.included; ++i)
                posted << waiting.at(i).id;
            try {
                // Marked after the post, never before: an interruption between the two repeats
                // alerts instead of dropping them.
                TAlertStore::Delivered(*job.dm, posted);
            } catch (const std::exception &e) {
                Said(u"webhook: a message was delivered but could not be marked so (%1); its %2 "
                     "alert(s) may be posted again"_s.arg(ErrorText(e))
                         .arg(posted.size()));
                return;
            }
            // With nothing marked, the next pass would read the same list and post the same
            // message again.
            if (posted.isEmpty())
                return;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake, m_idle;
    std::deque<TJob> m_jobs;
    bool m_busy = false;
    bool m_stop = false;
    QString m_failure;
    std::thread m_thread;
};

TPoster &Poster()
{
    // Made on first use, which C++ keeps to one thread, and destroyed at the program's end, where
    // the destructor drains the queue.
    static TPoster poster;
    return poster;
}

std::function<void(const QList<TAlert> &)> &Listener()
{
    static std::function<void(const QList<TAlert> &)> listener;
    return listener;
}

// The alerts an older build kept waiting in its state file go into the outbox; the file
// goes once they are in. A file that is not a regular one is left alone, and said.
void TakeOverStateFile(TDataManager &dm)
{
    const QString path = GetDataPath() + QLatin1StringView(Webhook::StateFileName);
    QString why;
    const auto bytes = Webhook::ReadRegularFile(path, 16 << 20, &why);
    if (!bytes) {
        if (!why.isEmpty())
            Poster().Said(u"webhook: "_s + why);
        return;
    }
    QList<qint64> ids;
    const QJsonArray pending =
        QJsonDocument::fromJson(*bytes).object().value(u"pending"_s).toArray();
    // A missing or non-numeric id reads as 0 and is skipped.
    for (const QJsonValue &v : pending)
        if (const double id = v.toObject().value(u"id"_s).toDouble(); id > 0)
            ids << qint64(id);
    try {
        TAlertStore::Queue(dm, ids);
    } catch (const std::exception &e) {
        Poster().Said(u"webhook: the alerts of %1 could not be taken into the store (%2)"_s.arg(
            QLatin1StringView(Webhook::StateFileName), ErrorText(e)));
        return;
    }
    // Reached only when Queue did not throw; otherwise the file stays and the next Deliver tries
    // again.
    QFile::remove(path);
}

} // namespace

namespace RunAlerts {

QList<TAlert> EndRun(TDataManager &dm, qint64 runId, TRunEnd end)
{
    // With a webhook set (or something in its file's place, which Deliver says) the alerts
    // wait in the outbox from the moment they exist.
    const bool queue = Webhook::Present();
    QList<TAlert> alerts;
    dm.Transaction([&] {
        TRunStore::EndRun(dm, runId, end);
        alerts = TAlertStore::RunEnded(dm, runId, QDateTime::currentDateTime(), queue);
    });
    // After the commit, so the listener hears only of stored alerts. If the transaction throws,
    // neither it nor Deliver runs.
    if (!alerts.isEmpty() && Listener())
        Listener()(alerts);
    // Called even when this run raised no alerts, because earlier ones may still wait.
    Deliver(dm);
    return alerts;
}

void Deliver(TDataManager &dm)
{
    // Comes before the count below, so that alerts taken over now are posted now.
    TakeOverStateFile(dm);
    QString why;
    const auto settings = Webhook::Load(&why);
    if (!settings) {
        // Load reports two cases without settings: an empty why means none are set, anything else
        // is a problem to tell.
        if (why.isEmpty())
            return; // no webhook
        Poster().Said(u"webhook: "_s + why + u"; the alerts wait in the store"_s);
        try {
            TAlertStore::SetDeliveryFailure(dm, why);
        } catch (const std::exception &) {
        }
        return;
    }
    try {
        // An empty outbox needs no job, and so no thread.
        if (TAlertStore::OutboxCount(dm) == 0)
            return;
    } catch (const std::exception &e) {
        Poster().Said(u"webhook: the alerts that wait could not be read (%1)"_s.arg(ErrorText(e)));
        return;
    }
    Poster().Add(TJob{&dm, *settings});
}

void SetListener(std::function<void(const QList<TAlert> &)> listener)
{
    Listener() = std::move(listener);
}

QString TakeFailure()
{
    return Poster().TakeFailure();
}

QString Waiting(TDataManager &dm)
{
    // Without a webhook the answer is empty even if the store still holds waiting alerts.
    if (!Webhook::Present())
        return QString();
    const qint32 n = TAlertStore::OutboxCount(dm);
    if (n == 0)
        return QString();
    const QString failure = TAlertStore::DeliveryFailure(dm);
    // The failure text goes in with the last arg, so a "%1" inside it is not taken for a place to
    // fill.
    return u"webhook: %1 alert(s) wait to be posted%2; they go with the next run's message"_s
        .arg(n)
        .arg(failure.isEmpty() ? QString()
                               : u" (the last message was not delivered: %1)"_s.arg(
                                     Webhook::OneLine(failure)));
}

bool WaitForWebhook(int ms)
{
    return Poster().Wait(ms);
}

void Finish()
{
    Poster().WaitAll();
}

bool TestWebhook(QString *why)
{
    const auto settings = Webhook::Load(why);
    if (!settings) {
        if (why->isEmpty())
            *why = u"no webhook is set"_s;
        return false;
    }
    return TestWebhook(*settings, why);
}

bool TestWebhook(const TWebhookSettings &settings, QString *why)
{
    // Checked first, so unusable settings post nothing. The test bypasses outbox and poster, and
    // the caller waits for the outcome.
    if (const QString bad = Webhook::Check(settings); !bad.isEmpty()) {
        *why = bad;
        return false;
    }
    const Webhook::TRequest r =
        Webhook::BuildText(settings, u"「Qarvelo提醒」测试消息：提醒会这样发到这里。"_s, {},
                           QDateTime::currentDateTime());
    return Webhook::Post(r, why);
}

} // namespace RunAlerts
