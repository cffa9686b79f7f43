#pragma once
// Ctrl-C and the termination request of the system, delivered as a signal on the main
// thread, so that a command-line run can stop its work at a safe point instead of dying in
// the middle of it. The only unit of the program that knows about POSIX signals.
#include <QObject>

class QSocketNotifier;

class TStopSignals : public QObject
{
    Q_OBJECT
public:
    // Takes over SIGINT and SIGTERM (on Windows: Ctrl-C, Ctrl-Break and closing the console)
    // until destroyed; the previous handling then comes back. One instance at a time.
    explicit TStopSignals(QObject *parent = nullptr);
    ~TStopSignals() override;

    static constexpr int Interrupt = 2;  // SIGINT, Ctrl-C
    static constexpr int Terminate = 15; // SIGTERM, Ctrl-Break, console closed

Q_SIGNALS:
    // On the main thread, once per request; sig is Interrupt or Terminate.
    void StopRequested(int sig);

private:
    void OnReadable();

    QSocketNotifier *m_notifier = nullptr;
};
