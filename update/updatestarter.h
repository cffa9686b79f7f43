#pragma once
// The main window's side of the update: the race of host probes at start-up, and the
// update thread it may start, with their end handlers on the main thread.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class TAutoUpdate;
class TCheckHost;
class TUpdateSink;

class TUpdateStarter : public QObject
{
    Q_OBJECT
public:
    // sink: receiver of the download progress reports (may be null).
    explicit TUpdateStarter(TUpdateSink *sink, QObject *parent = nullptr);
    ~TUpdateStarter() override;

    // Starts one probe per configured update host (none configured, or an installed copy
    // that its package manager updates: nothing happens).
    void StartHostProbes();
    // The same for the given hosts, in order; the third waits PaceMs(2000) before asking.
    void StartHostProbes(const QStringList &hosts);

    // The probes started, in creation order; entries turn null as probes free themselves.
    QList<QPointer<TCheckHost>> SLTH;
    // The service host once a probe has won, else empty.
    QString MainHost;

Q_SIGNALS:
    // The first probe to end has been handled; host is empty when it failed.
    void raceDecided(const QString &host);
    // The update thread has ended and UpdateDone has run.
    void updateEnded(bool bupdate);

private:
    void HostProbeDone(TCheckHost *probe);
    void UpdateDone(TAutoUpdate *thread);

    QPointer<TUpdateSink> m_sink;
    bool m_decided = false;
};
