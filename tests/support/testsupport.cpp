#include "testsupport.h"

#include "global.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>

TempAppDir::TempAppDir() : m_previous(qgetenv("QARVELO_APP_DIR"))
{
    qputenv("QARVELO_APP_DIR", QFile::encodeName(m_dir.path()));
}

TempAppDir::~TempAppDir()
{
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
    stop();
    m_log = m_dir.path() + QStringLiteral("/requests.jsonl");
    QFile::remove(m_log);
    m_proc = std::make_unique<QProcess>();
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
    QByteArray out;
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (!m_proc->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            if (m_proc->state() != QProcess::Running)
                break;
            continue;
        }
        out += m_proc->readAllStandardOutput();
        const int i = out.indexOf("LISTENING ");
        const int nl = out.indexOf('\n', i);
        if (i >= 0 && nl > i) {
            m_port = out.mid(i + 10, nl - i - 10).trimmed().toInt();
            return m_port > 0;
        }
    }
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
    SetMsgBoxHook([this](const QString &text, const QString &caption, int kind) {
        m_boxes.push_back({text, caption, kind});
        if (kind == MSG_QUESTION && !m_answers.empty()) {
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
