#pragma once
// Test support: a temporary program folder, the site simulator, message-box answers.
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <deque>
#include <memory>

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
    // Next answers for kind-4 boxes, used in order; when none is queued the answer is OK.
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
