#pragma once
// Test support: a temporary program folder, the site simulator, message-box answers, and
// running the built programs.
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

// A fresh program folder for one test; QARVELO_APP_DIR points at it while it lives.
class TempAppDir
{
public:
    TempAppDir();
    ~TempAppDir();
    QString path() const; // with a trailing "/"
    bool isValid() const { return m_dir.isValid(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
};

// The local site simulator (tools/sitesim), started on a free port and stopped on every
// way out of the test: by the destructor, and by itself when the test process dies.
class SiteSim
{
public:
    SiteSim();
    ~SiteSim();
    // Starts it; extra arguments go to sitesim.py. Returns false with a reason in error().
    bool start(const QStringList &extraArgs = {});
    void stop();
    int port() const { return m_port; }
    QString base() const; // "http://127.0.0.1:PORT"
    // Points the site settings (search, login, home) at this simulator.
    void applySettings() const;
    // The same on the separate host names of one cookie domain (s., login., www.kit.localhost;
    // rating pages on rate.kit.localhost), as the real site serves them.
    void applyKitSettings() const;
    // Every request logged so far, oldest first.
    QList<QJsonObject> requests() const;
    // Asks one of the simulator's control addresses (/sim/...); its JSON answer, empty when
    // none came within 30 s.
    QJsonDocument control(const QString &path,
                          std::initializer_list<std::pair<QString, QString>> query = {}) const;
    QString logPath() const { return m_log; }
    QString error() const { return m_error; }

private:
    std::unique_ptr<QProcess> m_proc;
    QTemporaryDir m_dir;
    QString m_log;
    QString m_error;
    int m_port = 0;
};

// Answers every ShowMsg while it lives and records what was asked.
class MsgBoxRecorder
{
public:
    struct Box
    {
        QString text;
        QString caption;
        int kind;
    };
    MsgBoxRecorder();
    ~MsgBoxRecorder();
    // Next answers for questions (kind 4, MSG_QUESTION_CANCEL), used in order; when none is
    // queued the answer is OK.
    void queueAnswer(int answer) { m_answers.push_back(answer); }
    const QList<Box> &boxes() const { return m_boxes; }
    QStringList texts() const;
    void clear() { m_boxes.clear(); }

private:
    QList<Box> m_boxes;
    std::deque<int> m_answers;
};

// The source tree (for tools and fixtures), from the test's environment.
QString SourceDir();

// A program the build makes: qarvelo and qarvelo-cli are in build/app, and every test runs
// from a folder two levels below the build folder.
QString BuiltProgram(const QString &name);

// What a program run left.
struct RunResult
{
    int code = -1; // its exit code; -1 when it crashed, was killed at the time-out or never ran
    QString out;
    QString err; // stderr, or everything the pseudo-terminal received
    bool started = false;
    bool timedOut = false;
};

struct RunOptions
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    int timeoutMs = 120000;
    // Above 0: the program's stderr is a pseudo-terminal this many columns wide.
    int ptyColumns = 0;
    // Called on every turn while it runs, with the process and the output so far.
    std::function<void(QProcess &, const RunResult &)> watch;
};

// Runs program to its end, killing it at the time-out. This process's event loop keeps
// turning meanwhile, so that it can answer the program as a running window would.
RunResult RunProgram(const QString &program, const QStringList &args,
                     const RunOptions &options = {});

// Starts a program that is to keep running (a window); the caller ends it with StopProgram.
// Its output goes to this process's, or with forward false stays to be read.
std::unique_ptr<QProcess>
StartProgram(const QString &program, const QStringList &args = {},
             const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
             bool forward = true);
// Asks it to end, then kills it if it has not within ten seconds.
void StopProgram(QProcess &p);
