#include "runalerts.h"

#include "datapath.h"
#include "global.h"
#include "webhook.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

QJsonObject ToJson(const TAlert &a)
{
    const auto v = [](const QVariant &x) -> QJsonValue {
        if (!x.isValid())
            return QJsonValue::Null;
        if (x.typeId() == QMetaType::LongLong)
            return double(x.toLongLong());
        return x.toString();
    };
    return {{u"id"_s, double(a.id)},   {u"keyword"_s, a.keyword}, {u"shop"_s, a.shop},
            {u"address"_s, a.address}, {u"rule"_s, a.rule},       {u"before"_s, v(a.before)},
            {u"after"_s, v(a.after)}};
}

TAlert FromJson(const QJsonObject &o)
{
    TAlert a;
    a.id = qint64(o.value(u"id"_s).toDouble());
    a.keyword = o.value(u"keyword"_s).toString();
    a.shop = o.value(u"shop"_s).toString();
    a.address = o.value(u"address"_s).toString();
    a.rule = o.value(u"rule"_s).toString();
    const auto v = [](const QJsonValue &x) -> QVariant {
        if (x.isDouble())
            return QVariant(qint64(x.toDouble()));
        if (x.isString())
            return x.toString();
        return QVariant();
    };
    a.before = v(o.value(u"before"_s));
    a.after = v(o.value(u"after"_s));
    return a;
}

// The state file: alerts not delivered yet, and the last failure.
struct TState
{
    QList<TAlert> pending;
    QString error;
    bool shown = true;
};

TState ReadState(const QString &path)
{
    TState s;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return s;
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    for (const QJsonValue &v : o.value(u"pending"_s).toArray())
        s.pending << FromJson(v.toObject());
    s.error = o.value(u"error"_s).toString();
    s.shown = o.value(u"shown"_s).toBool(true);
    return s;
}

void WriteState(const QString &path, const TState &s)
{
    QJsonArray pending;
    for (const TAlert &a : s.pending)
        pending << ToJson(a);
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return;
    f.write(QJsonDocument(
                QJsonObject{{u"pending"_s, pending}, {u"error"_s, s.error}, {u"shown"_s, s.shown}})
                .toJson());
    f.commit();
}

// One message to post: the run's alerts; the ones left over from failed messages are added
// when it is sent.
struct TJob
{
    TWebhookSettings settings;
    QString statePath;
};

// Posts messages one after another on its own thread. Destroyed at the program's end, it
// sends what it was given first (each post is bounded by the time-out).
class TPoster
{
public:
    ~TPoster()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    void Add(TJob job)
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Work(); });
        m_wake.notify_all();
    }
    bool Wait(int ms)
    {
        std::unique_lock lock(m_mutex);
        return m_idle.wait_for(lock, std::chrono::milliseconds(ms),
                               [this] { return m_jobs.empty() && !m_busy; });
    }
    std::mutex &StateMutex() { return m_stateMutex; }

private:
    void Work()
    {
        for (;;) {
            TJob job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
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
        // What waits in the state file: this run's alerts (written there when they were
        // raised) and those of messages that were not delivered.
        QList<TAlert> all;
        {
            std::lock_guard lock(m_stateMutex);
            all = ReadState(job.statePath).pending;
        }
        if (all.isEmpty())
            return; // an earlier message of this program took them along
        QString why;
        const bool sent =
            Webhook::Post(Webhook::Build(job.settings, all, QDateTime::currentDateTime()), &why);
        std::lock_guard lock(m_stateMutex);
        TState state = ReadState(job.statePath);
        if (sent) {
            QSet<qint64> posted;
            for (const TAlert &a : all)
                posted.insert(a.id);
            state.pending.removeIf([&](const TAlert &a) { return posted.contains(a.id); });
            state.error.clear();
            state.shown = true;
        } else {
            state.error = why;
            state.shown = false;
        }
        WriteState(job.statePath, state);
    }

    std::mutex m_mutex;
    std::mutex m_stateMutex;
    std::condition_variable m_wake, m_idle;
    std::deque<TJob> m_jobs;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};

TPoster &Poster()
{
    static TPoster poster;
    return poster;
}

std::function<void(const QList<TAlert> &)> &Listener()
{
    static std::function<void(const QList<TAlert> &)> listener;
    return listener;
}

QString StatePath()
{
    return GetDataPath() + QLatin1StringView(Webhook::StateFileName);
}

void Log(const QString &text)
{
    try {
        WriteLog(text);
    } catch (const std::exception &) {
    }
}

} // namespace

namespace RunAlerts {

QList<TAlert> RunEnded(TDataManager &dm, qint64 runId)
{
    QList<TAlert> alerts;
    try {
        alerts = TAlertStore::RunEnded(dm, runId, QDateTime::currentDateTime());
    } catch (const std::exception &e) {
        Log(u"alerts of run %1 not raised: %2"_s.arg(runId).arg(QString::fromUtf8(e.what())));
        return alerts;
    }
    if (alerts.isEmpty())
        return alerts;
    if (Listener())
        Listener()(alerts);
    if (const auto settings = Webhook::Load()) {
        // Kept before the post is tried, so that a program that ends first (or is killed)
        // leaves them for the next run's message.
        {
            std::lock_guard lock(Poster().StateMutex());
            TState state = ReadState(StatePath());
            state.pending << alerts;
            WriteState(StatePath(), state);
        }
        Poster().Add(TJob{*settings, StatePath()});
    }
    return alerts;
}

void SetListener(std::function<void(const QList<TAlert> &)> listener)
{
    Listener() = std::move(listener);
}

QString TakeFailure()
{
    std::lock_guard lock(Poster().StateMutex());
    TState s = ReadState(StatePath());
    if (s.error.isEmpty() || s.shown)
        return QString();
    s.shown = true;
    WriteState(StatePath(), s);
    const QString text = u"webhook: a message was not delivered (%1); %2 alert(s) wait for the "
                         "next run's message"_s.arg(s.error)
                             .arg(s.pending.size());
    Log(text);
    return text;
}

bool WaitForWebhook(int ms)
{
    return Poster().Wait(ms);
}

bool TestWebhook(QString *why)
{
    const auto settings = Webhook::Load();
    if (!settings) {
        *why = u"no webhook is set"_s;
        return false;
    }
    return TestWebhook(*settings, why);
}

bool TestWebhook(const TWebhookSettings &settings, QString *why)
{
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
