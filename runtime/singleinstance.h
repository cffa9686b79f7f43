#pragma once
// One running instance per user and program folder. The running instance listens on a
// local socket; a second start connects, receives the program path of the running one,
// and when it is its own asks it to show its window, then ends.
#include <QObject>
#include <QString>

class QLocalServer;

class TSingleInstance : public QObject
{
    Q_OBJECT
public:
    // programPath: what the running instance reports and a second start compares with.
    explicit TSingleInstance(const QString &programPath, QObject *parent = nullptr);
    ~TSingleInstance() override;

    // The local socket name: "myOneTb", the user and the program folder.
    static QString InstanceName();

    enum Result
    {
        Running,      // this process is the running instance now
        HandedOver,   // another instance of this program runs and was asked to show itself
        OtherProgram, // another program answers under the name; nothing was asked
    };
    // Blocks for at most a few seconds (no window exists yet at this point).
    Result Claim();

    // True when a running instance answers under InstanceName(). It is only asked for its
    // path, never to show itself, and the name is not taken: for programs that share the
    // program folder without being the instance.
    static bool Answers(int waitMs = 2000);

Q_SIGNALS:
    // A second start asked the running instance to show its window.
    void ShowRequested();

private:
    void OnNewConnection();

    QString m_programPath;
    QLocalServer *m_server = nullptr;
};
