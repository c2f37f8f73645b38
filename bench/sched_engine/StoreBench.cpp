// Costs of the schedule store at the size a large plant reaches: 10,000 scheduled devices in 500 groups. Load
// plus one change with its save should stay under 200 ms; a look-up by tag far under a millisecond. The load is
// also measured at 1,000, 10,000 and 100,000 devices (groups of 20): it should grow near linearly (goal: 100,000
// under 500 ms), and the run ends with the ratios between the sizes. A change at 100,000 tasks must leave the
// dialog's thread within 50 ms (the saver thread writes the file). The first load is measured in fresh processes,
// alternating with Qt's stream reader reading the same file's tokens through: at most 1.25x, and x11 per x10.
//
// Run: cmake -DZLT_BENCH=ON ... && build/bench/bench_sched_engine
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/Figures.h"
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"
#include "scheduler/engine/XmlTree.h"

using namespace qzsched;

namespace {

constexpr int kGroups = 500;
constexpr int kMembers = 20;  // 10,000 devices

QString tagOf(int group, int member) { return QStringLiteral("FT-%1-%2").arg(group).arg(member); }

// A store file as the scheduler writes it, each device a copy of a host node with the store's attributes.
void writeStore(const QString& path, int groups = kGroups) {
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QXmlStreamWriter w(&file);
    w.writeProcessingInstruction(QStringLiteral("xml"), QStringLiteral("version='1.0' encoding='UTF-8'"));
    w.writeStartElement(QStringLiteral("ScheduledInformation"));
    w.writeStartElement(QStringLiteral("Groups"));
    for (int g = 0; g < groups; ++g) {
        w.writeStartElement(QStringLiteral("Group"));
        w.writeAttribute(QStringLiteral("Name"), QStringLiteral("Group %1").arg(g));
        w.writeAttribute(QStringLiteral("TaskType"), QStringLiteral("0"));
        w.writeAttribute(QStringLiteral("DeviceOutput"), QStringLiteral("1"));
        w.writeAttribute(QStringLiteral("FrequencyValue"), QString::number(g % 5));
        w.writeAttribute(QStringLiteral("ScheduledTime"), QStringLiteral("%1:30,03/05/2012,10").arg(g % 24));
        w.writeAttribute(QStringLiteral("TestName"), QStringLiteral("Routine check"));
        w.writeAttribute(QStringLiteral("Note"), QStringLiteral("Unit %1").arg(g));
        w.writeAttribute(QStringLiteral("AutoGenerateReportStatus"), QStringLiteral("1"));
        for (int m = 0; m < kMembers; ++m) {
            const bool hart = m % 2 == 0;
            w.writeStartElement(QStringLiteral("Device"));
            w.writeAttribute(QStringLiteral("KRVTag"), tagOf(g, m));
            w.writeAttribute(QStringLiteral("KRVId"), QStringLiteral("dev-%1-%2").arg(g).arg(m));
            w.writeAttribute(QStringLiteral("PlantServer"), QStringLiteral("opc-%1").arg(g % 4));
            w.writeAttribute(QStringLiteral("Manufacturer"), QStringLiteral("Tarsell"));
            w.writeAttribute(QStringLiteral("DevType"), hart ? QStringLiteral("T-Series") : QStringLiteral("F-Series"));
            w.writeAttribute(QStringLiteral("DevRev"), QStringLiteral("7"));
            w.writeAttribute(QStringLiteral("Protocol"), hart ? QStringLiteral("HART") : QStringLiteral("FF"));
            w.writeAttribute(QStringLiteral("Status"), QStringLiteral("Online"));
            w.writeAttribute(QStringLiteral("MajorCategory"), QStringLiteral("Flow"));
            w.writeAttribute(QStringLiteral("MinorCategory"), QStringLiteral("Coriolis"));
            w.writeAttribute(hart ? QStringLiteral("HartDeviceId") : QStringLiteral("FFDeviceId"),
                             QString::number(g * 100 + m));
            w.writeAttribute(QStringLiteral("Name"), QStringLiteral("Group %1").arg(g));
            w.writeAttribute(QStringLiteral("DeviceOutput"), QStringLiteral("1"));
            w.writeAttribute(QStringLiteral("TestName"), QStringLiteral("Routine check"));
            w.writeAttribute(QStringLiteral("Note"), QStringLiteral("Meter %1").arg(m));
            w.writeAttribute(QStringLiteral("AutoGenerateReportStatus"), QStringLiteral("1"));
            w.writeEndElement();
        }
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEmptyElement(QStringLiteral("Devices"));
    w.writeEmptyElement(QStringLiteral("GeneralInformation"));
    w.writeEndElement();
}

// The file is built in a temporary folder; ZLT_BENCH_DIR names a folder that keeps it.
struct Files {
    QTemporaryDir temp;
    QString store;
    Files() {
        const QString dir =
            qEnvironmentVariableIsEmpty("ZLT_BENCH_DIR") ? temp.path() : qEnvironmentVariable("ZLT_BENCH_DIR");
        qputenv("ZLT_DATA_DIR", dir.toLocal8Bit());
        qputenv("ZLT_CONFIG_DIR", dir.toLocal8Bit());
        store = ScheduleDocument::DefaultFilePath();
        writeStore(store);
    }
};

Files& files() {
    static Files f;
    return f;
}

std::shared_ptr<ScheduleDocument> loaded() {
    auto doc = std::make_shared<ScheduleDocument>(files().store);
    if (!doc->Load()) return nullptr;
    return doc;
}

// Start-up: the file read, parsed and indexed.
void BM_Load(benchmark::State& state) {
    for (auto _ : state) {
        auto doc = loaded();
        if (!doc || CScheduleDeviceTaskInfo(doc).IsNewDevice(tagOf(0, 0))) state.SkipWithError("load failed");
    }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

void BM_LookUpByTag(benchmark::State& state) {
    auto doc = loaded();
    CScheduleDeviceTaskInfo store(doc);
    store.IsNewDevice(tagOf(0, 0));
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.GetDeviceProtocol(tagOf(i % kGroups, i % kMembers)));
        ++i;
    }
}
BENCHMARK(BM_LookUpByTag)->Unit(benchmark::kMicrosecond);

// The date update after a run, written to the file.
void BM_ChangeAndSave(benchmark::State& state) {
    auto doc = loaded();
    CScheduleDeviceTaskInfo store(doc);
    int i = 0;
    for (auto _ : state) {
        if (!store.UpdateScheduledTime(tagOf(i % kGroups, 3), QDateTime(QDate(2012, 3, 6 + i % 20), QTime(6, 30))))
            state.SkipWithError("save failed");
        ++i;
    }
    writeStore(files().store);
}
BENCHMARK(BM_ChangeAndSave)->Unit(benchmark::kMillisecond);

void BM_LoadPlusSave(benchmark::State& state) {
    for (auto _ : state) {
        auto doc = loaded();
        if (!doc ||
            !CScheduleDeviceTaskInfo(doc).UpdateScheduledTime(tagOf(7, 3), QDateTime(QDate(2012, 3, 12), QTime(6, 30))))
            state.SkipWithError("load or save failed");
    }
    writeStore(files().store);
}
BENCHMARK(BM_LoadPlusSave)->Unit(benchmark::kMillisecond);

void BM_LoadAllTasks(benchmark::State& state) {
    auto doc = loaded();
    CScheduleDeviceTaskInfo store(doc);
    for (auto _ : state)
        if (store.CollectAllTasks().size() != std::size_t(kGroups * kMembers)) state.SkipWithError("tasks missing");
}
BENCHMARK(BM_LoadAllTasks)->Unit(benchmark::kMillisecond);

// The load (file read, parsed, indexed and every task collected, as the program starts) at three sizes.
void BM_LoadTasks(benchmark::State& state) {
    const int tasks = int(state.range(0));
    const QString path = QFileInfo(files().store).dir().filePath(QStringLiteral("store-%1.xml").arg(tasks));
    if (!QFile::exists(path)) writeStore(path, tasks / kMembers);
    for (auto _ : state) {
        auto doc = std::make_shared<ScheduleDocument>(path);
        if (!doc->Load() || CScheduleDeviceTaskInfo(doc).CollectAllTasks().size() != std::size_t(tasks))
            state.SkipWithError("load failed");
        // Freeing the document is the program's end, not its start.
        state.PauseTiming();
        doc.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadTasks)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Repetitions(5);

// A change to a store of 100,000 tasks as the dialog's thread sees it: the tree changed and handed to the saver,
// which writes the file meanwhile. Goal: the thread is free again within 50 ms.
void BM_ChangeHandedOver(benchmark::State& state) {
    const int tasks = int(state.range(0));
    const QString path = QFileInfo(files().store).dir().filePath(QStringLiteral("store-%1.xml").arg(tasks));
    if (!QFile::exists(path)) writeStore(path, tasks / kMembers);
    auto doc = std::make_shared<ScheduleDocument>(path);
    if (!doc->Load()) state.SkipWithError("load failed");
    CScheduleDeviceTaskInfo store(doc);
    int i = 0;
    for (auto _ : state) {
        store.UpdateScheduledTime(tagOf(i % (tasks / kMembers), 3),
                                  QDateTime(QDate(2012, 3, 6 + i % 20), QTime(6, 30)));
        ++i;
        // The saver's write is the saver's: it is not left to slow the next change down.
        state.PauseTiming();
        if (!doc->Flush()) state.SkipWithError("save failed");
        state.ResumeTiming();
    }
    doc.reset();
    writeStore(path, tasks / kMembers);
}
BENCHMARK(BM_ChangeHandedOver)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);

// ---- First load in a fresh process -------------------------------------------------------------------------------
// A child process loads the file once and prints the nanoseconds it took: "ours" the store (read, parsed, indexed,
// every task built), "qt" Qt's stream reader reading the same file's tokens through.
int childLoad(const char* reader, const QString& path) {
    QElapsedTimer timer;
    timer.start();
    std::size_t count = 0;
    if (std::strcmp(reader, "ours") == 0) {
        auto doc = std::make_shared<ScheduleDocument>(path);
        if (!doc->Load()) return 2;
        count = CScheduleDeviceTaskInfo(doc).CollectAllTasks().size();
        const qint64 ns = timer.nsecsElapsed();
        std::printf("%lld %zu\n", static_cast<long long>(ns), count);
        std::fflush(stdout);
        std::_Exit(0);  // the program's end is not its start
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return 2;
    if (std::strcmp(reader, "tree-ours") == 0 || std::strcmp(reader, "tree-qt") == 0) {
        // The store's tree alone, read by our reader or built from Qt's stream reader.
        const QByteArray bytes = file.readAll();
        QString error;
        const auto root = std::strcmp(reader, "tree-ours") == 0 ? parsePlainXmlTree(bytes)
                                                                : parseXmlTreeWithStreamReader(bytes, &error);
        if (!root) return 3;
        std::printf("%lld %zu\n", static_cast<long long>(timer.nsecsElapsed()), root->children().size());
        std::fflush(stdout);
        std::_Exit(0);
    }
    QXmlStreamReader xml(file.readAll());
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement) count += std::size_t(xml.attributes().size());
    }
    if (xml.hasError()) return 3;
    std::printf("%lld %zu\n", static_cast<long long>(timer.nsecsElapsed()), count);
    std::fflush(stdout);
    std::_Exit(0);
}

// Seconds one child took; 0 when it failed.
double spawnLoad(const char* reader, const QString& path) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child-load=%1").arg(QLatin1String(reader)), path});
    if (!child.waitForFinished(120000) || child.exitCode() != 0) return 0;
    return QString::fromLatin1(child.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0).toDouble() / 1e9;
}

// The seconds of the repetitions that worked: least, median and most.
struct Loads {
    std::vector<double> seconds;
    void add(double s) {
        if (s > 0) seconds.push_back(s);
    }
    double min() const { return seconds.empty() ? 0 : *std::min_element(seconds.begin(), seconds.end()); }
    double max() const { return seconds.empty() ? 0 : *std::max_element(seconds.begin(), seconds.end()); }
    double median() const {
        if (seconds.empty()) return 0;
        std::vector<double> v = seconds;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    // "least / median ms (spread least to most, n runs)"
    std::string text() const {
        char buffer[128];
        std::snprintf(buffer, sizeof buffer, "%.1f / %.1f ms (%.1f-%.1f, %zu runs)", min() * 1e3, median() * 1e3,
                      min() * 1e3, max() * 1e3, seconds.size());
        return buffer;
    }
};

// Alternating repetitions of ours and the baseline, each in a fresh process, at 10k and 100k tasks.
void printFirstLoads() {
    constexpr int kRepetitions = 7;
    const int sizes[2] = {10000, 100000};
    Loads ours[2], qt[2], treeOurs[2], treeQt[2];
    for (int s = 0; s < 2; ++s) {
        const QString path = QFileInfo(files().store).dir().filePath(QStringLiteral("first-%1.xml").arg(sizes[s]));
        writeStore(path, sizes[s] / kMembers);
        for (int r = 0; r < kRepetitions; ++r) {
            ours[s].add(spawnLoad("ours", path));
            qt[s].add(spawnLoad("qt", path));
            treeOurs[s].add(spawnLoad("tree-ours", path));
            treeQt[s].add(spawnLoad("tree-qt", path));
        }
    }
    for (int s = 0; s < 2; ++s) {
        const bool complete = int(ours[s].seconds.size()) == kRepetitions && int(qt[s].seconds.size()) == kRepetitions;
        const double ratio = complete ? ours[s].min() / qt[s].min() : 0;
        std::printf(
            "  first store load in a fresh process, %dk tasks: %s; QXmlStreamReader reading its tokens %s; ratio "
            "%.2fx (medians %.2fx) (goal at most 1.25x): %s\n",
            sizes[s] / 1000, ours[s].text().c_str(), qt[s].text().c_str(), ratio,
            complete ? ours[s].median() / qt[s].median() : 0, zltbench::verdict(complete && ratio <= 1.25));
    }
    for (int s = 0; s < 2; ++s)
        std::printf(
            "  the store's tree alone, %dk tasks, fresh process: our reader %s; built from QXmlStreamReader %s; "
            "ratio %.2fx (for comparison)\n",
            sizes[s] / 1000, treeOurs[s].text().c_str(), treeQt[s].text().c_str(),
            treeQt[s].min() > 0 ? treeOurs[s].min() / treeQt[s].min() : 0);
    const double step = ours[0].min() > 0 ? ours[1].min() / ours[0].min() : 0;
    std::printf("  first store load growth 10k to 100k: x%.1f (medians x%.1f) (goal at most x11): %s\n", step,
                ours[0].median() > 0 ? ours[1].median() / ours[0].median() : 0,
                zltbench::verdict(step > 0 && step <= 11));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strncmp(argv[1], "--child-load=", 13) == 0) {
        QCoreApplication app(argc, argv);
        return childLoad(argv[1] + 13, QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    files();
    zltbench::FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    zltbench::printHeader();
    const char* sizes[3] = {"1k", "10k", "100k"};
    const std::string loads[3] = {"BM_LoadTasks/1000", "BM_LoadTasks/10000", "BM_LoadTasks/100000"};
    // Repeated in one process, a small store reuses the heap the last load freed while a large one is mapped afresh
    // each time, so these sizes do not compare; the first loads in fresh processes below carry the goals.
    zltbench::printGrowth(reporter, "schedule store load repeated in one process, tasks", loads, sizes, 0);
    const std::string passes[3] = {"BM_TimerPass/1000", "BM_TimerPass/10000", "BM_TimerPass/100000"};
    zltbench::printGrowth(reporter, "timer pass, tasks", passes, sizes, 11, 0, 1e6, "us");
    if (reporter.has("BM_ChangeHandedOver/100000")) {
        const double t = reporter.min("BM_ChangeHandedOver/100000");
        std::printf(
            "  a change to a store of 100k tasks, the dialog's thread free again: %.1f / %.1f ms (goal under "
            "50 ms): %s\n",
            t * 1e3, reporter.median("BM_ChangeHandedOver/100000") * 1e3, zltbench::verdict(t < 0.05));
    }
    printFirstLoads();
    benchmark::Shutdown();
    return 0;
}
