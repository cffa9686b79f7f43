// The main window's figures: start-up to the window shown with 1,000 stored keywords, peak
// memory of the program with its browser processes, and the longest main-thread stall
// while ten collectors run at once against the site simulator.
#include "browserprofile.h"
#include "datamanager.h"
#include "fmtbmain.h"
#include "keysunit.h"
#include "testsupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

// Peak resident memory (VmHWM) of a process, in MiB; 0 when unreadable.
double PeakMiB(const QString &pid)
{
    QFile f(u"/proc/"_s + pid + u"/status"_s);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// This process plus its descendants (the browser's helper processes).
double PeakMiBWithChildren()
{
    const QString self = QString::number(QCoreApplication::applicationPid());
    QSet<QString> tree{self};
    bool grew = true;
    const QStringList pids = QDir(u"/proc"_s).entryList({u"[0-9]*"_s}, QDir::Dirs);
    while (grew) {
        grew = false;
        for (const QString &p : pids) {
            if (tree.contains(p))
                continue;
            QFile st(u"/proc/"_s + p + u"/stat"_s);
            if (!st.open(QIODevice::ReadOnly))
                continue;
            const QByteArray s = st.readAll();
            const QList<QByteArray> f = s.mid(s.lastIndexOf(')') + 2).split(' ');
            if (f.size() > 1 && tree.contains(QString::fromLatin1(f.at(1)))) {
                tree.insert(p);
                grew = true;
            }
        }
    }
    double sum = 0;
    for (const QString &p : tree)
        sum += PeakMiB(p);
    return sum;
}

void BM_StartupWith1000Keywords(benchmark::State &state)
{
    TempAppDir dir;
    {
        objDataManager = new TDataManager(u"Data.dll"_s);
        {
            TKeysUnit keys;
            for (int i = 0; i < 1000; ++i)
                keys.AddKey(u"关键词 %1"_s.arg(i), false);
        }
        delete objDataManager;
        objDataManager = nullptr;
    }
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        auto w = std::make_unique<Tfmtbmain>();
        QString error;
        if (!w->FormCreate(&error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get(), 20000)) {
            state.SkipWithError("window not shown");
            return;
        }
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        state.counters["panels"] = double(w->KeyFrames().size());
    }
}

void BM_TenCollectorsMainThreadStall(benchmark::State &state)
{
    SiteSim sim;
    if (!sim.start()) {
        state.SkipWithError(qPrintable(sim.error()));
        return;
    }
    sim.applySettings();
    for (auto _ : state) {
        TempAppDir dir;
        auto w = std::make_unique<Tfmtbmain>();
        QString error;
        if (!w->FormCreate(&error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        w->show();
        QTest::qWaitForWindowExposed(w.get(), 20000);
        QElapsedTimer total;
        total.start();
        for (int i = 0; i < 10; ++i) {
            w->SearchWork(u"bench %1"_s.arg(i));
        }
        // The longest gap between two ticks of a 5 ms timer is the longest stall.
        QElapsedTimer gap;
        gap.start();
        qint64 worst = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
            worst = qMax(worst, gap.nsecsElapsed());
            gap.restart();
        });
        tick.start(5);
        QTest::qWaitFor([] { return Tfmtbmain::LiveCollectors() == 0; }, 180000);
        state.SetIterationTime(total.nsecsElapsed() / 1e9);
        state.counters["longest_stall_ms"] = worst / 1e6;
        state.counters["peak_mem_MiB"] = PeakMiBWithChildren();
    }
    ReleaseBrowserProfile();
}

} // namespace

BENCHMARK(BM_StartupWith1000Keywords)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenCollectorsMainThreadStall)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("QARVELO_PACE_PERCENT", "0");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
