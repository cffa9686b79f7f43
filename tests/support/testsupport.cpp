/*
 * Puts a test into a controlled world: environment variables point the program at a temporary
 * folder and at a local simulator process, a hook answers message boxes, and child programs run
 * with their output captured. The simulator is started first, its port is read from its output,
 * and the addresses built from that port are then put in the environment, so settings must be
 * applied again after each start. Children see these values only if their environment is taken
 * afterwards. The helper class for pseudo-terminals serves RunProgram alone.
 */
#include "testsupport.h"

#include "global.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTimer>
#include <QUrlQuery>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

TempAppDir::TempAppDir() : m_previous(qgetenv("QARVELO_APP_DIR"))
{
    qputenv("QARVELO_APP_DIR", QFile::encodeName(m_dir.path()));
}

TempAppDir::~TempAppDir()
{
    // An earlier value that was empty is treated like one that was not set: the variable is
    // removed.
    if (m_previous.isEmpty())
        qunsetenv("QARVELO_APP_DIR");
    else
        qputenv("QARVELO_APP_DIR", m_previous);
}

QString TempAppDir::path() const { return m_dir.path() + QLatin1Char('/'); }

QString SourceDir()
{
    const QString s = qEnvironmentVariable("QARVELO_SOURCE_DIR");
    return s.isEmpty() ? QStringLiteral(".") : s;
}

SiteSim::SiteSim() = default;

SiteSim::~SiteSim() { stop(); }

bool SiteSim::start(const QStringList &extraArgs)
{
    // Makes a second start a clean restart: the old process is ended, and its log is deleted below
    // so that requests() reports this run only.
    stop();
    m_log = m_dir.path() + QStringLiteral("/requests.jsonl");
    QFile::remove(m_log);
    m_proc = std::make_unique<QProcess>();
    // Keeps stderr out of the text searched for the port, and leaves it to be read for the error
    // message.
    m_proc->setProcessChannelMode(QProcess::SeparateChannels);
    m_proc->setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    const QString script = SourceDir() + QStringLiteral("/tools/sitesim/sitesim.py");
    QStringList args{script, QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--log"),
                     m_log, QStringLiteral("--parent-pid"),
                     QString::number(QCoreApplication::applicationPid())};
    args += extraArgs;
    m_proc->start(QStringLiteral("python3"), args);
    if (!m_proc->waitForStarted(10000)) {
        m_error = QStringLiteral("sitesim did not start: ") + m_proc->errorString();
        return false;
    }
    // Output is collected across reads because the port line may arrive in pieces. It counts only
    // once its line end is there, so a port cut short is never taken.
    QByteArray out;
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        // The wait is kept at 1 ms or more. A wait that brings nothing ends the loop only if the
        // process has gone; otherwise the deadline decides.
        if (!m_proc->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            if (m_proc->state() != QProcess::Running)
                break;
            continue;
        }
        out += m_proc->readAllStandardOutput();
        const int i = out.indexOf("LISTENING ");
        const int nl = out.indexOf('\n', i);
        if (i >= 0 && nl > i) {
            // For "LISTENING 40123\n", i is 0 and nl is 15, so five characters from index 10 are
            // taken: 40123. Text that is no number gives 0 and so a failed start.
            m_port = out.mid(i + 10, nl - i - 10).trimmed().toInt();
            return m_port > 0;
        }
    }
    // Must come before stop(), which destroys the process and its unread stderr. stop() leaves
    // m_error alone, so the reason survives.
    m_error = QStringLiteral("sitesim did not report its port: ") +
              QString::fromLocal8Bit(m_proc->readAllStandardError());
    stop();
    return false;
}

void SiteSim::stop()
{
    if (!m_proc)
        return;
    if (m_proc->state() != QProcess::NotRunning) {
        m_proc->terminate();
        if (!m_proc->waitForFinished(3000)) {
            m_proc->kill();
            m_proc->waitForFinished(3000);
        }
    }
    // The log's path and file stay, so requests() still works after a stop.
    m_proc.reset();
    m_port = 0;
}

QString SiteSim::base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

void SiteSim::applySettings() const
{
    const QByteArray b = base().toUtf8();
    qputenv("QARVELO_SEARCH_BASE", b);
    qputenv("QARVELO_LOGIN_BASE", b);
    // The home page must have an origin the login page's address does not contain.
    qputenv("QARVELO_HOME_BASE", QStringLiteral("http://localhost:%1").arg(m_port).toUtf8());
}

void SiteSim::applyKitSettings() const
{
    const auto origin = [this](const char *name) {
        return QStringLiteral("http://%1.kit.localhost:%2")
            .arg(QLatin1String(name))
            .arg(m_port)
            .toUtf8();
    };
    qputenv("QARVELO_SEARCH_BASE", origin("s"));
    qputenv("QARVELO_LOGIN_BASE", origin("login"));
    qputenv("QARVELO_HOME_BASE", origin("www"));
}

QJsonDocument SiteSim::control(const QString &path,
                               std::initializer_list<std::pair<QString, QString>> query) const
{
    QUrlQuery q;
    for (const auto &[k, v] : query)
        q.addQueryItem(k, v);
    QUrl url(base() + path);
    url.setQuery(q);
    QNetworkAccessManager nam;
    // Declared after nam, so the reply is destroyed before the manager that made it.
    std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(url)));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // With the loop as its context, the timer is dropped when the loop goes out of scope, so it
    // cannot fire into a later call.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    return QJsonDocument::fromJson(reply->isFinished() ? reply->readAll() : QByteArray());
}

QList<QJsonObject> SiteSim::requests() const
{
    QList<QJsonObject> out;
    QFile f(m_log);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        out << QJsonDocument::fromJson(line).object();
    }
    return out;
}

MsgBoxRecorder::MsgBoxRecorder()
{
    // The hook holds this object's address, so the destructor has to take it out. It sets an empty
    // hook, not one that was there before.
    SetMsgBoxHook([this](const QString &text, const QString &caption, int kind) {
        m_boxes.push_back({text, caption, kind});
        // Only the low byte of kind is compared, so flags in higher bits do not matter. Other
        // boxes get OK and leave the queued answers for the next question.
        if ((kind & 0xff) == MSG_QUESTION && !m_answers.empty()) {
            const int a = m_answers.front();
            m_answers.pop_front();
            return a;
        }
        return int(ID_OK);
    });
}

MsgBoxRecorder::~MsgBoxRecorder() { SetMsgBoxHook({}); }

QStringList MsgBoxRecorder::texts() const
{
    QStringList out;
    for (const Box &b : m_boxes)
        out << b.text;
    return out;
}

QString BuiltProgram(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../../app/") + name;
}

namespace {

// A pseudo-terminal for a child's stderr, of the given width.
class Pty
{
public:
    explicit Pty(int columns)
    {
        winsize ws{};
        ws.ws_row = 40;
        ws.ws_col = ushort(columns);
        if (openpty(&m_master, &m_slave, nullptr, nullptr, &ws) != 0) {
            m_master = m_slave = -1;
            return;
        }
        // Lets Drain() return when nothing is waiting instead of blocking the run loop.
        fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
        fcntl(m_master, F_SETFD, FD_CLOEXEC);
        // Neither descriptor passes to a started program by itself. The copy dup2 makes on stderr
        // does not carry this flag, so that one stays open in the child.
        fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    }
    ~Pty()
    {
        CloseSlave();
        if (m_master >= 0)
            ::close(m_master);
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;
    bool isValid() const { return m_master >= 0; }

    void AttachAsStderr(QProcess &p)
    {
        // Taken by value: the modifier runs in the child process, between fork and exec.
        const int slave = m_slave;
        p.setChildProcessModifier([slave] { ::dup2(slave, STDERR_FILENO); });
    }
    // The child holds the terminal now; once it and its helpers are gone, reads end.
    void CloseSlave()
    {
        if (m_slave >= 0)
            ::close(m_slave);
        // Makes a second call harmless, as the destructor calls this again.
        m_slave = -1;
    }
    // Everything written to the terminal so far.
    QByteArray Drain()
    {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0)
                break;
            m_data.append(buf, n);
        }
        return m_data;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    QByteArray m_data;
};

} // namespace

RunResult RunProgram(const QString &program, const QStringList &args, const RunOptions &options)
{
    RunResult r;
    std::unique_ptr<Pty> pty;
    if (options.ptyColumns > 0) {
        pty = std::make_unique<Pty>(options.ptyColumns);
        if (!pty->isValid()) {
            r.err = QStringLiteral("no pseudo-terminal");
            return r;
        }
    }
    QProcess p;
    p.setProcessEnvironment(options.env);
    if (pty)
        pty->AttachAsStderr(p);
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        r.err = p.errorString();
        return r;
    }
    r.started = true;
    // Only after the start, since the child needs the slave open for its dup2.
    if (pty)
        pty->CloseSlave();
    const auto read = [&] {
        r.out += QString::fromUtf8(p.readAllStandardOutput());
        // Drain() returns everything since the start, so it replaces err, while the pipe gives
        // only what is new and is appended.
        r.err = pty ? QString::fromUtf8(pty->Drain())
                    : r.err + QString::fromUtf8(p.readAllStandardError());
    };
    const QDeadlineTimer deadline(options.timeoutMs);
    while (p.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        // Events get up to 20 ms, then the process up to 20 ms, so watch sees fresh output about
        // every 40 ms at the latest, unless a handler takes longer.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        p.waitForFinished(20);
        read();
        if (options.watch)
            options.watch(p, r);
    }
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
        read();
        r.timedOut = true;
        return r;
    }
    // Picks up what the last turn missed, or everything if the program ended before the loop
    // began.
    read();
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

std::unique_ptr<QProcess> StartProgram(const QString &program, const QStringList &args,
                                       const QProcessEnvironment &env, bool forward)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(forward ? QProcess::ForwardedChannels : QProcess::SeparateChannels);
    // Does not wait: a program that cannot be started shows only in the returned process's state
    // and error.
    p->start(program, args);
    return p;
}

void StopProgram(QProcess &p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(10000);
    }
}
