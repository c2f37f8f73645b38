// Cost of the trend graph of a device with 1,000 stored tests: drawn into the report's two images and written as
// the bitmap and the JPEG, and drawn alone. A user should never notice it (goal: well under 100 ms each).
//
// Run: cmake -DZLT_BENCH=ON ... && build/bench/bench_reports
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include "bench/support/Figures.h"
#include "common/PrintfFormat.h"
#include "platform/Strings.h"
#include "reports/TrendPlot.h"

using namespace quazle;

namespace {

// The texts are the test program's own, so the graph is the one a user sees.
TrendGraph thousandTests() {
    TrendGraph graph;
    graph.title = zlt::LoadString(173);
    graph.subtitle = QString::fromUtf8(zlt::formatPrintfArgs(zlt::LoadString(174).toUtf8().constData(), "Model 2700 FF",
                                                             "3141592", "CMF200", "14285714"));
    graph.xAxisLabel = zlt::LoadString(64201);
    graph.yAxisLabel = zlt::LoadString(176);
    graph.limit = 4.0;
    graph.upperLimitLabel = zlt::LoadString(177);
    graph.lowerLimitLabel = zlt::LoadString(178);
    graph.legend = TrendPlot::LegendTexts(zlt::LoadString(249));
    for (int i = 0; i < 1000; ++i) {
        const float drift = static_cast<float>(i) / 400.0f;
        graph.points.push_back({QString::number(1000 + i), drift + static_cast<float>(i % 7) * 0.1f,
                                -drift - static_cast<float>(i % 5) * 0.1f, i % 50 != 7, i % 3 != 0});
    }
    return graph;
}

void BM_SaveReportImages1000(benchmark::State& state) {
    const TrendGraph graph = thousandTests();
    QTemporaryDir dir;
    for (auto _ : state) {
        const bool ok = TrendPlot::Save(graph, TrendPlot::kBitmapSize, dir.filePath(QStringLiteral("QuazSI.bmp"))) &&
                        TrendPlot::Save(graph, TrendPlot::kReportImageSize, dir.filePath(QStringLiteral("QuazSI.jpg")));
        if (!ok) state.SkipWithError("the images could not be written");
    }
}
BENCHMARK(BM_SaveReportImages1000)->Unit(benchmark::kMillisecond);

void BM_DrawBitmap1000(benchmark::State& state) {
    const TrendGraph graph = thousandTests();
    for (auto _ : state) benchmark::DoNotOptimize(TrendPlot::Render(graph, TrendPlot::kBitmapSize));
}
BENCHMARK(BM_DrawBitmap1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    zltbench::initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    zltbench::FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    zltbench::printHeader();
    zltbench::printRatio(reporter, "the program's query of a device's 1,000 tests", "BM_ProgramQuery1000",
                         "BM_BareSqliteQuery1000", "bare SQLite", 1.25);
    // No outside program makes this report: its time is shown, held to no ratio.
    if (reporter.has("BM_HtmlReport1000"))
        std::printf("  HTML report of 1,000 tests (for information): %.1f / %.1f ms\n",
                    reporter.min("BM_HtmlReport1000") * 1e3, reporter.median("BM_HtmlReport1000") * 1e3);
    benchmark::Shutdown();
    return 0;
}
