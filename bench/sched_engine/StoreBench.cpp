// Costs of the schedule store at the size a large plant reaches: 10,000 scheduled devices in 500 groups. Load
// plus one change with its save should stay under 200 ms; a look-up by tag far under a millisecond. The load is
// also measured at 1,000, 10,000 and 100,000 devices (groups of 20): it should grow near linearly (goal: 100,000
// under 500 ms), and the run ends with the ratios between the sizes.
//
// Run: cmake -DZLT_BENCH=ON ... && build/bench/bench_sched_engine
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QXmlStreamWriter>

#include "bench/support/Figures.h"
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"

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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    files();
    zltbench::FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    zltbench::printHeader();
    const char* sizes[3] = {"1k", "10k", "100k"};
    const std::string loads[3] = {"BM_LoadTasks/1000", "BM_LoadTasks/10000", "BM_LoadTasks/100000"};
    zltbench::printGrowth(reporter, "schedule store load, tasks", loads, sizes, 15, 0.5);
    const std::string passes[3] = {"BM_TimerPass/1000", "BM_TimerPass/10000", "BM_TimerPass/100000"};
    zltbench::printGrowth(reporter, "timer pass, tasks", passes, sizes, 15, 0, 1e6, "us");
    benchmark::Shutdown();
    return 0;
}
