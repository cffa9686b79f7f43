// The main window's figures: from process start to the window shown with 1,000 stored
// keywords, peak memory of the program with its browser processes, the longest
// main-thread stall while ten collectors run at once against the site simulator, and the
// wait for a run's first result page with the hidden browser kept and let go while idle.
#include "browserprofile.h"
#include "datamanager.h"
#include "fmtbmain.h"
#include "keysunit.h"
#include "pageloader.h"
#include "testsupport.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

// The database the benchmark opened, as its helpers reach it.
static std::shared_ptr<TDataManager> &TestDb()
{
    static std::shared_ptr<TDataManager> db;
    return db;
}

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

// From the start of the real program's process to its window painted, with 1,000 stored
// keywords (the program reports the paint on request).
void BM_StartupWith1000Keywords(benchmark::State &state)
{
    TempAppDir dir;
    {
        TestDb() = std::make_shared<TDataManager>(u"Data.dll"_s);
        {
            TKeysUnit keys(TestDb());
            for (int i = 0; i < 1000; ++i)
                keys.AddKey(u"关键词 %1"_s.arg(i), false);
        }
        TestDb().reset();
        TestDb().reset();
    }
    const QString exe = QCoreApplication::applicationDirPath() + u"/../app/qarvelo"_s;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QARVELO_REPORT_SHOWN"_s, u"1"_s);
    env.insert(u"QARVELO_HOME_BASE"_s, u"http://127.0.0.1:9"_s); // nothing to fetch
    for (auto _ : state) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.setStandardErrorFile(QProcess::nullDevice());
        QElapsedTimer t;
        t.start();
        p.start(exe, {});
        QByteArray out;
        bool shown = false;
        while (!shown && p.waitForReadyRead(30000)) {
            out += p.readAllStandardOutput();
            shown = out.contains("qarvelo: window shown");
        }
        const double secs = t.nsecsElapsed() / 1e9;
        p.kill();
        p.waitForFinished(10000);
        if (!shown) {
            state.SkipWithError("the program did not report its window");
            return;
        }
        state.SetIterationTime(secs);
    }
}

// A main window made and shown on the current data folder; null (the benchmark skipped
// with the reason) when it cannot start.
std::unique_ptr<Tfmtbmain> ShownWindow(benchmark::State &state)
{
    auto w = std::make_unique<Tfmtbmain>();
    QString error;
    if (!w->FormCreate(&error)) {
        state.SkipWithError(qPrintable(error));
        return nullptr;
    }
    w->show();
    return w;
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
        auto w = ShownWindow(state);
        if (!w)
            return;
        QTest::qWaitForWindowExposed(w.get(), 20000);
        QElapsedTimer total;
        total.start();
        for (int i = 0; i < 10; ++i) {
            w->SearchWork(u"bench %1"_s.arg(i));
        }
        // The gaps between two ticks of a 5 ms timer: the longest is the longest stall.
        QElapsedTimer gap;
        gap.start();
        QList<qint64> gaps;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
            gaps << gap.nsecsElapsed();
            gap.restart();
        });
        tick.start(5);
        QTest::qWaitFor([] { return Tfmtbmain::LiveCollectors() == 0; }, 180000);
        state.SetIterationTime(total.nsecsElapsed() / 1e9);
        std::sort(gaps.begin(), gaps.end());
        if (!gaps.isEmpty()) {
            state.counters["longest_stall_ms"] = gaps.last() / 1e6;
            state.counters["stall_p999_ms"] = gaps.at(gaps.size() * 999 / 1000) / 1e6;
        }
        state.counters["stalls_over_30ms"] = double(
            std::count_if(gaps.cbegin(), gaps.cend(), [](qint64 g) { return g > 30'000'000; }));
        state.counters["peak_mem_MiB"] = PeakMiBWithChildren();
    }
    ReleaseBrowserProfile();
}

// From a keyword started in the window to its first result page read, in a window whose
// start has settled: state.range(0) 0 keeps the hidden browser from start (as a window
// that never lets it go), 1 lets it go first, so that the run makes it again.
void BM_FirstPageOfARun(benchmark::State &state)
{
    SiteSim sim;
    if (!sim.start()) {
        state.SkipWithError(qPrintable(sim.error()));
        return;
    }
    sim.applySettings();
    const bool letGo = state.range(0) == 1;
    int n = 0;
    double toRequestMs = 0;
    for (auto _ : state) {
        TempAppDir dir;
        auto w = ShownWindow(state);
        if (!w)
            return;
        TPageLoader *loader = w->Loader();
        loader->SetIdleMs(letGo ? 100 : 0);
        int served = 0;
        bool searchServed = false;
        QObject::connect(loader, &TPageLoader::Served, loader, [&](const QUrl &u, bool) {
            ++served;
            searchServed = searchServed || u.path() == u"/search"_s;
        });
        // The home page at start, then (let go) the browser gone.
        if (!QTest::qWaitFor([&] { return served > 0 && (!letGo || !loader->Page()); }, 30000)) {
            state.SkipWithError("the start did not settle");
            return;
        }
        const QString key = u"bench first %1"_s.arg(++n);
        QElapsedTimer t;
        t.start();
        const qint64 started = QDateTime::currentMSecsSinceEpoch();
        w->SearchWork(key);
        if (!QTest::qWaitFor([&] { return searchServed; }, 30000)) {
            state.SkipWithError("no result page was read");
            return;
        }
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        // The part before the site saw the request: the browser made, if it was let go.
        for (const QJsonObject &r : sim.requests()) {
            const double at = r.value(u"time"_s).toDouble() * 1000;
            if (r.value(u"path"_s).toString() == u"/search"_s && at >= double(started)) {
                toRequestMs += at - double(started);
                break;
            }
        }
        QTest::qWaitFor([] { return Tfmtbmain::LiveCollectors() == 0; }, 60000);
    }
    state.counters["to_request_ms"] =
        benchmark::Counter(toRequestMs, benchmark::Counter::kAvgIterations);
    ReleaseBrowserProfile();
}

} // namespace

BENCHMARK(BM_StartupWith1000Keywords)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPageOfARun)
    ->ArgName("browser_let_go")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(5)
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
