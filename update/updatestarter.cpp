#include "updatestarter.h"

#include "autoupdate.h"
#include "checkhost.h"
#include "datapath.h"
#include "global.h"
#include "settings.h"
#include "updatesink.h"

#include <QProcess>

using namespace Qt::StringLiterals;

TUpdateStarter::TUpdateStarter(TUpdateSink *sink, QObject *parent) : QObject(parent), m_sink(sink)
{
}

TUpdateStarter::~TUpdateStarter() = default;

void TUpdateStarter::StartHostProbes()
{
    // The package manager updates an installed copy: nothing is checked or downloaded.
    if (IsInstalledCopy())
        return;
    StartHostProbes(Settings::UpdateHosts());
}

void TUpdateStarter::StartHostProbes(const QStringList &hosts)
{
    for (qsizetype i = 0; i < hosts.size() && i < 3; ++i) {
        auto *probe = new TCheckHost(hosts.at(i), i == 2 ? Settings::PaceMs(2000) : 0);
        // The end handler is attached before the start, so no end goes unnoticed; it is
        // queued ahead of the probe's own deletion.
        connect(
            probe, &QThread::finished, this, [this, probe] { HostProbeDone(probe); },
            Qt::QueuedConnection);
        connect(probe, &QThread::finished, probe, &QObject::deleteLater);
        SLTH.push_back(probe);
        probe->start();
    }
}

void TUpdateStarter::HostProbeDone(TCheckHost *probe)
{
    // Ends queued before the race was decided arrive here too: they are not heard.
    if (m_decided)
        return;
    m_decided = true;
    if (probe->Conned) {
        MainHost = probe->GetMainHost;
        auto *upd = new TAutoUpdate(MainHost, m_sink.data());
        connect(
            upd, &QThread::finished, this, [this, upd] { UpdateDone(upd); }, Qt::QueuedConnection);
        connect(upd, &QThread::finished, upd, &QObject::deleteLater);
        upd->start();
    }
    for (const QPointer<TCheckHost> &p : std::as_const(SLTH)) {
        if (!p)
            continue;
        disconnect(p, &QThread::finished, this, nullptr);
        p->Stop();
    }
    Q_EMIT raceDecided(MainHost);
}

void TUpdateStarter::UpdateDone(TAutoUpdate *thread)
{
    const bool bupdate = thread->bupdate;
    if (bupdate) {
        const QString dir = GetDataPath();
        SaveTextFile(GetExeName(), dir + u"upinfo.up"_s);
        // The updater does the rest; whether it starts is not our concern.
        QProcess::startDetached(dir + u"update.exe"_s, {});
    }
    Q_EMIT updateEnded(bupdate);
}
