// Export of a full keyword: 65,535 records with all 28 positions, read from a real database
// and written with the progress reports to the main thread, in each format: the whole export
// and its parts (the data set, the writer alone). Beside them, in the same run, the peers
// writing the same cells from memory: python3-xlwt (.xls), python3-openpyxl in write-only
// mode (.xlsx) and Python's csv module, each syncing and renaming its file as the writers do.
#include "csvwriter.h"
#include "datamanager.h"
#include "excelfile.h"
#include "exportdataset.h"
#include "exportsink.h"
#include "keysunit.h"
#include "xlsxfile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

#include <time.h>

// The database the benchmark opened, as its helpers reach it.
static std::shared_ptr<TDataManager> &TestDb()
{
    static std::shared_ptr<TDataManager> db;
    return db;
}

using namespace Qt::StringLiterals;

namespace {

constexpr int Records = 65535;

struct Collection
{
    QTemporaryDir dir;
    std::unique_ptr<TKeysUnit> keys;
    qint32 tid = 0;
    TFieldSelection all{};
    QString title;
};

Collection *g_data = nullptr;

// CPU seconds of the whole process, every thread: on a shared machine the wall time follows
// the other load, this much less.
double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

TTbInfo Shop(int i)
{
    TTbInfo s;
    s.title = u"韩版女装旗舰店%1"_s.arg(i);
    s.nick = u"旺旺%1号"_s.arg(i);
    s.provcity = u"浙江 杭州"_s;
    s.totalsold = 1000 + i;
    s.procnt = i % 500;
    s.goodratePercent = u"99.%1%"_s.arg(i % 10);
    s.shopUrl = u"//shop%1.taobao.com"_s.arg(100000 + i);
    s.mainAuction = u"连衣裙 半身裙 T恤"_s;
    s.userRateUrl = u"//rate.taobao.com/user-rate-%1.htm"_s.arg(i);
    s.isTmall = i % 3 == 0;
    s.shopRank = u"s_red_%1"_s.arg(i % 5 + 1);
    s.shopxb = i % 2 == 0;
    s.shopjp = i % 4 == 1;
    s.mas = u"4.8"_s;
    s.mg = u"12.5"_s;
    s.sas = u"4.7"_s;
    s.sg = u"-3.1"_s;
    s.cas = u"4.9"_s;
    s.cg = u"0.00"_s;
    s.weekok = i % 97;
    s.monthok = i % 991;
    s.byearok = i;
    s.yearok = 2 * i;
    return s;
}

void Setup()
{
    g_data = new Collection;
    qputenv("QARVELO_APP_DIR", QFile::encodeName(g_data->dir.path()));
    TestDb() = std::make_shared<TDataManager>(u"Data.dll"_s);
    g_data->keys = std::make_unique<TKeysUnit>(TestDb());
    g_data->keys->AddKey(u"连衣裙"_s, false);
    g_data->tid = g_data->keys->GetKey(u"连衣裙"_s)->ID;
    // One transaction: the set-up is not what is measured.
    TestDb()->Exec(u"begin"_s);
    for (int i = 1; i <= Records; ++i) {
        TTbInfo s = Shop(i);
        s.TID = g_data->tid;
        g_data->keys->AddKeyItem(s);
    }
    TestDb()->Exec(u"commit"_s);
    g_data->all.fill(1);
    QStringList titles;
    for (const TExportField &f : ExportFields)
        titles << QString::fromUtf16(f.Title);
    g_data->title = titles.join(u'\t');
}

class CountingSink : public TExportSink
{
public:
    QEventLoop *loop = nullptr;
    qint64 lines = 0;
    QString error;
    void ExportEvent(int kind, qint64 value, const TExportDone &done) override
    {
        if (kind == EXPORT_PROGRESS)
            lines = value;
        if (kind == EXPORT_FINISHED) {
            error = done.error;
            loop->quit();
        }
    }
};

struct XlwtTimes
{
    double write_s = -1;   // as python measures its own xlwt work
    double process_s = -1; // the whole interpreter run, reading the cells included
};

// The same cells written by xlwt: python reads the data set lines, cuts them into cells by
// the writer's rule, and times the sheet writes and the save.
XlwtTimes RunXlwt(const QStringList &data)
{
    static const char script[] = R"(
import re, sys, time, xlwt
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
rows = []
for line in lines:
    cells = re.split("\r\n|\r|\n", line.replace("\t", "\r"))
    if cells and cells[-1] == "":
        cells.pop()
    if cells:
        rows.append(cells)
t0 = time.perf_counter()
book = xlwt.Workbook(encoding="utf-8")
sheet = book.add_sheet("Sheet1")
for r, cells in enumerate(rows):
    for c, text in enumerate(cells):
        sheet.write(r, c, text)
book.save(sys.argv[2])
print(time.perf_counter() - t0)
)";
    XlwtTimes t;
    const QString in = g_data->dir.filePath(u"cells.txt"_s);
    QFile f(in);
    if (!f.open(QIODevice::WriteOnly))
        return t;
    f.write(data.join(u'\n').toUtf8());
    f.close();
    const QString python =
        QFile::exists(u"/usr/bin/python3"_s) ? u"/usr/bin/python3"_s : u"python3"_s;
    QProcess p;
    QElapsedTimer timer;
    timer.start();
    p.start(python,
            {u"-c"_s, QString::fromLatin1(script), in, g_data->dir.filePath(u"xlwt.xls"_s)});
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        return t;
    t.process_s = timer.nsecsElapsed() / 1e9;
    t.write_s = p.readAllStandardOutput().trimmed().toDouble();
    return t;
}

// The table's cells as JSON rows (numbers of numeric fields as numbers), for the peers.
QString WriteCellsJson(const TExportTable &t)
{
    QJsonArray rows;
    QJsonArray titles;
    for (const QString &title : t.Titles)
        titles.append(title);
    rows.append(titles);
    for (qsizetype r = 0; r < t.RowCount(); ++r) {
        QJsonArray row;
        for (int c = 0; c < t.ColCount(); ++c) {
            const QByteArrayView cell = t.Cell(r, c);
            if (t.Numeric.at(c) && TExportTable::IsWholeNumber(cell))
                row.append(cell.toLongLong());
            else
                row.append(QString::fromUtf8(cell));
        }
        rows.append(row);
    }
    const QString path = g_data->dir.filePath(u"cells.json"_s);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(QJsonDocument(rows).toJson(QJsonDocument::Compact));
    return path;
}

// A peer's own timing of its write (the cells already in memory): wall and CPU seconds, or -1.
struct PeerTimes
{
    double wall_s = -1;
    double cpu_s = -1;
};

PeerTimes RunPeer(const char *script, const QString &cells, const QString &out)
{
    const QString python =
        QFile::exists(u"/usr/bin/python3"_s) ? u"/usr/bin/python3"_s : u"python3"_s;
    QProcess p;
    p.start(python, {u"-c"_s, QString::fromLatin1(script), cells, out});
    PeerTimes t;
    if (!p.waitForFinished(900000) || p.exitCode() != 0)
        return t;
    const QList<QByteArray> figures = p.readAllStandardOutput().trimmed().split(' ');
    if (figures.size() == 2) {
        t.wall_s = figures.at(0).toDouble();
        t.cpu_s = figures.at(1).toDouble();
    }
    return t;
}

// The peers do what the writers do with their file: write it beside the chosen name, sync
// it to disk and rename it into place (TTableWriter's QSaveFile), so that both sides pay for
// the same disk work.
const char OpenpyxlScript[] = R"(
import json, os, sys, time, openpyxl
rows = json.load(open(sys.argv[1], encoding="utf-8"))
t0, c0 = time.perf_counter(), time.process_time()
tmp = sys.argv[2] + ".part"
wb = openpyxl.Workbook(write_only=True)
ws = wb.create_sheet("Sheet1")
for row in rows:
    ws.append(row)
wb.save(tmp)
with open(tmp, "rb+") as f:
    os.fdatasync(f.fileno())
os.replace(tmp, sys.argv[2])
print(time.perf_counter() - t0, time.process_time() - c0)
)";

const char CsvScript[] = R"(
import csv, json, os, sys, time
rows = json.load(open(sys.argv[1], encoding="utf-8"))
t0, c0 = time.perf_counter(), time.process_time()
tmp = sys.argv[2] + ".part"
with open(tmp, "w", encoding="utf-8-sig", newline="") as f:
    csv.writer(f, lineterminator="\r\n").writerows(rows)
    f.flush()
    os.fdatasync(f.fileno())
os.replace(tmp, sys.argv[2])
print(time.perf_counter() - t0, time.process_time() - c0)
)";

// Waits for the writer's end; true when every record was reported written without error.
bool AwaitWriter(CountingSink &sink, QEventLoop &loop)
{
    sink.loop = &loop;
    loop.exec();
    return sink.lines == Records && sink.error.isEmpty();
}

void BM_ExportDataSetPlusWriter(benchmark::State &state)
{
    const QString file = g_data->dir.filePath(u"export.xls"_s);
    QStringList lastData;
    double total = 0;
    double cpu = 0;
    for (auto _ : state) {
        QEventLoop loop;
        CountingSink sink;
        sink.loop = &loop;
        QElapsedTimer timer;
        timer.start();
        const double cpu0 = ProcessCpuSeconds();
        const QStringList data = ExportDataSet(*TestDb(), g_data->tid, g_data->title, g_data->all);
        // What WriteExport does for .xls after building the data set; the list is shared, not copied.
        new TExcelFile(sink.Handle(), file, true, data);
        loop.exec();
        const double s = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        total += s;
        cpu += ProcessCpuSeconds() - cpu0;
        if (sink.lines != Records)
            state.SkipWithError("not every record was written");
        lastData = data;
    }
    static const XlwtTimes xlwt = RunXlwt(lastData);
    const double qarvelo = total / double(state.iterations());
    state.counters["records"] = Records;
    state.counters["cells"] = double(Records + 1) * ExportFieldCount;
    state.counters["qarvelo_s"] = qarvelo;
    state.counters["process_cpu_s"] = cpu / double(state.iterations());
    state.counters["xlwt_s"] = xlwt.write_s;
    state.counters["xlwt_process_s"] = xlwt.process_s;
    if (xlwt.write_s > 0)
        state.counters["xlwt_over_qarvelo"] = xlwt.write_s / qarvelo;
}
BENCHMARK(BM_ExportDataSetPlusWriter)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The parts of the .xls export: the data set alone, and the writer alone on a built one.
void BM_XlsDataSet(benchmark::State &state)
{
    for (auto _ : state) {
        const QStringList data = ExportDataSet(*TestDb(), g_data->tid, g_data->title, g_data->all);
        if (data.size() != Records + 1)
            state.SkipWithError("records missing");
    }
}
BENCHMARK(BM_XlsDataSet)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_XlsWriter(benchmark::State &state)
{
    const QStringList data = ExportDataSet(*TestDb(), g_data->tid, g_data->title, g_data->all);
    const QString file = g_data->dir.filePath(u"writer.xls"_s);
    for (auto _ : state) {
        QEventLoop loop;
        CountingSink sink;
        QElapsedTimer timer;
        timer.start();
        new TExcelFile(sink.Handle(), file, true, data);
        if (!AwaitWriter(sink, loop))
            state.SkipWithError("not every record was written");
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
}
BENCHMARK(BM_XlsWriter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// .xlsx and CSV: the whole export (table from the database plus writer), and the writer
// alone against its peer writing the same cells.
template <typename Start>
void WholeExport(benchmark::State &state, const QString &name, Start start)
{
    const QString file = g_data->dir.filePath(name);
    double cpu = 0;
    for (auto _ : state) {
        QEventLoop loop;
        CountingSink sink;
        QElapsedTimer timer;
        timer.start();
        const double cpu0 = ProcessCpuSeconds();
        TExportTable t = ExportTable(*TestDb(), g_data->tid, g_data->title, g_data->all);
        start(sink.Handle(), file, std::move(t));
        if (!AwaitWriter(sink, loop))
            state.SkipWithError("not every record was written");
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        cpu += ProcessCpuSeconds() - cpu0;
    }
    state.counters["bytes"] = double(QFileInfo(file).size());
    state.counters["process_cpu_s"] = cpu / double(state.iterations());
}

template <typename Start>
void WriterAgainstPeer(benchmark::State &state, const QString &name, Start start,
                       const char *peerScript, const char *peerName)
{
    const TExportTable table = ExportTable(*TestDb(), g_data->tid, g_data->title, g_data->all);
    const QString file = g_data->dir.filePath(name);
    double total = 0;
    double cpu = 0;
    for (auto _ : state) {
        TExportTable t = table;
        QEventLoop loop;
        CountingSink sink;
        QElapsedTimer timer;
        timer.start();
        const double cpu0 = ProcessCpuSeconds();
        start(sink.Handle(), file, std::move(t));
        if (!AwaitWriter(sink, loop))
            state.SkipWithError("not every record was written");
        const double s = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        total += s;
        cpu += ProcessCpuSeconds() - cpu0;
    }
    const PeerTimes peer =
        RunPeer(peerScript, WriteCellsJson(table), g_data->dir.filePath(u"peer-"_s + name));
    const double qarvelo = total / double(state.iterations());
    const double qarveloCpu = cpu / double(state.iterations());
    const std::string p(peerName);
    state.counters["cells"] = double(Records + 1) * ExportFieldCount;
    state.counters["qarvelo_s"] = qarvelo;
    state.counters["qarvelo_cpu_s"] = qarveloCpu;
    state.counters[p + "_s"] = peer.wall_s;
    state.counters[p + "_cpu_s"] = peer.cpu_s;
    if (peer.wall_s > 0)
        state.counters["qarvelo_over_" + p] = qarvelo / peer.wall_s;
    if (peer.cpu_s > 0)
        state.counters["qarvelo_over_" + p + "_cpu"] = qarveloCpu / peer.cpu_s;
}

void StartXlsx(const TExportHandle &h, const QString &file, TExportTable t)
{
    new TXlsxFile(h, file, u"连衣裙"_s, std::move(t));
}

void StartCsv(const TExportHandle &h, const QString &file, TExportTable t)
{
    new TCsvFile(h, file, std::move(t));
}

void BM_XlsxExport(benchmark::State &state)
{
    WholeExport(state, u"export.xlsx"_s, StartXlsx);
}
BENCHMARK(BM_XlsxExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_XlsxWriter(benchmark::State &state)
{
    WriterAgainstPeer(state, u"writer.xlsx"_s, StartXlsx, OpenpyxlScript, "openpyxl_write_only");
}
BENCHMARK(BM_XlsxWriter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CsvExport(benchmark::State &state)
{
    WholeExport(state, u"export.csv"_s, StartCsv);
}
BENCHMARK(BM_CsvExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CsvWriter(benchmark::State &state)
{
    WriterAgainstPeer(state, u"writer.csv"_s, StartCsv, CsvScript, "python_csv");
}
BENCHMARK(BM_CsvWriter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Setup();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_data->keys.reset();
    TestDb().reset();
    delete g_data;
    return 0;
}
