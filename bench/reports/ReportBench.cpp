// Cost of a device's report when the device has 1,000 stored tests: the database query of its tests alone, the
// HTML report with its graph of every test (folder, logos, JPEG, page), and the report sheet built, filled and
// printed into a PDF file. Goal: the HTML report well under 200 ms beside the query.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QWidget>
#include <memory>

#include "database/CDatabase.h"
#include "database/CFcfvDBIF.h"
#include "database/PlivonDatabaseUpdate.h"
#include "database/RecordColumns.h"
#include "database/Recordsets.h"
#include "reports/ReportGenerator.h"
#include "reports/ReportGrid.h"
#include "reports/TrendPlot.h"

using namespace quazle;

namespace {

// Times three jobs over one temporary results database, which is built and filled the first time a
// benchmark asks for it and then shared by all of them. Each round of every benchmark goes through
// the same query helper, which turns the stored rows into trend points and can also fill the
// report values from the first row. The two report benchmarks repeat that query inside their timed
// loops, so their figures include its cost; the query benchmark gives the share to subtract.
const QString kDevice = QStringLiteral("0x26 0x2A 0x00A3F1C2");
// Device and sensor are written into every row and passed again to the query, so both sides must
// use these same constants or no test is found.
const QString kSensor = QStringLiteral("14285714");
constexpr int kTests = 1000;

QString jet(const QString& path) {
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;").arg(path);
}

// A results file with the device's tests and the data folder the reports go to, made once for every benchmark.
struct Plant {
    QTemporaryDir dir;
    CFcfvDBIF db;
    Plant() {
        qputenv("ZLT_DATA_DIR", dir.path().toUtf8());
        qputenv("ZLT_CONFIG_DIR", dir.path().toUtf8());
        const QString path = dir.filePath(QStringLiteral("results.db"));
        zlt::RunDatabaseVersionCheck(
            jet(path), jet(path), [&](const zlt::VersionRecord& r) { return zlt::CheckVersionRecordOn(jet(path), r); });
        {
            // This scope ends the transaction and the filling connection before the shared
            // connection opens the file below.
            zlt::CDatabase raw;
            raw.OpenEx(jet(path));
            // One transaction around all the inserts spares a separate commit for each of the
            // 1,000 rows.
            zlt::ScopedTransaction tx(raw);
            QSqlQuery q(raw.connection());
            q.prepare(QStringLiteral(
                "INSERT INTO tblTestInfo_SI (dtsTestDate, idQZCount, idRunNumber, txtCPHartDeviceID, txtSensorSerial, "
                "txtTransTag, idMassFlowUnits, idVolFlowUnits, idDensityUnits, idTempUnits, idStaticPressUnits, "
                "dfpUncertaintyLimit, bQZState, idAbortStatus, dfpLPONormalizedData, dfpRPONormalizedData, "
                "txtInstrOwner, txtTestName) VALUES (?, ?, ?, ?, ?, 'FT-101', 73, 19, 91, 32, 2, 0.04, 1, 0, ?, ?, "
                "'Plant North', 'Check')"));
            for (int i = 0; i < kTests; ++i) {
                // Values bind by position, so these calls must keep the order of the question
                // marks in the statement. Tests lie one day apart: i = 0 is 1 January 2020 and i =
                // 999 is 26 September 2022.
                q.addBindValue(zlt::dateToDbText(QDateTime(QDate(2020, 1, 1), QTime(8, 0)).addDays(i)));
                q.addBindValue(i + 1);
                q.addBindValue(i + 1);
                q.addBindValue(kDevice);
                q.addBindValue(kSensor);
                // Dividing by a double keeps the fractions, so the two series drift apart
                // steadily: the last row, i = 999, holds 2.4975 here and -1.998 in the next
                // column.
                q.addBindValue(i / 400.0);
                q.addBindValue(-i / 500.0);
                if (!q.exec()) qFatal("cannot store the tests: %s", qPrintable(q.lastError().text()));
            }
            if (!tx.Commit()) qFatal("cannot store the tests");
        }
        if (db.OpenConnect(jet(path), 1033) != 0) qFatal("cannot open the results file");
    }
};

Plant& plant() {
    // A function-local static is built on the first call, not at program start, and every later
    // call returns the same object.
    static Plant p;
    return p;
}

// The query and walk the report page does: the newest usable test, and a trend point of every test.
TrendGraph queryTests(ReportValues* values) {
    TrendGraph graph;
    zlt::CqlkpTestResultsSI* rs = plant().db.GetTestResults_SI(kDevice, kSensor, 1);
    bool first = true;
    for (; rs && !rs->IsEOF(); rs->MoveNext()) {
        // Only the first row fills the report values, and a caller that needs just the points
        // passes null. A null recordset skips the loop and gives a graph without points.
        if (first && values) values->LoadRecord(*rs);
        first = false;
        const TrendInfo point = TrendPointOfRecord(*rs, true);
        graph.points.push_back({QString::number(point.id), point.lpoChange, point.rpoChange, true, true});
    }
    graph.limit = 4.0;
    return graph;
}

void BM_QueryTests1000(benchmark::State& state) {
    // Checks the row count once before timing starts; this call also gets the database built
    // outside the measured loop.
    if (queryTests(nullptr).points.size() != kTests) state.SkipWithError("the tests were not all read");
    for (auto _ : state) benchmark::DoNotOptimize(queryTests(nullptr));
}
BENCHMARK(BM_QueryTests1000)->Unit(benchmark::kMillisecond);

void BM_HtmlReport1000(benchmark::State& state) {
    for (auto _ : state) {
        ReportValues values;
        const TrendGraph graph = queryTests(&values);
        // The callback draws the graph at the path the report hands it, so the JPEG is part of the
        // measured time.
        const bool ok = SaveHtmlReport(values, {true, 1, &plant().db}, [&](const QString& path) {
            return TrendPlot::Save(graph, TrendPlot::kReportImageSize, path);
        });
        if (!ok) state.SkipWithError("the report could not be saved");
    }
}
BENCHMARK(BM_HtmlReport1000)->Unit(benchmark::kMillisecond);

void BM_SheetPrintedToPdf1000(benchmark::State& state) {
    QTemporaryDir out;
    for (auto _ : state) {
        ReportValues values;
        const TrendGraph graph = queryTests(&values);
        QWidget placeholder;
        placeholder.resize(700, 400);
        ReportGrid grid;
        grid.SS_CreateObject(&placeholder);
        grid.Spread()->SetPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
        // Layout and output file are set before the print handler runs at the end of the round, so
        // that it prints to this PDF; each round reuses the same file name.
        grid.Spread()->SetPrintToFile(out.filePath(QStringLiteral("report.pdf")));
        const ReportContext context{true, 1, &plant().db};
        grid.SS_BuildReport(values, context);
        // Unlike the HTML callback, this one chooses the image path itself and hands it back
        // through the reference.
        grid.SS_UpdateReport(values, context, [&](QString& path) {
            path = out.filePath(QStringLiteral("chart.bmp"));
            return TrendPlot::Save(graph, TrendPlot::kBitmapSize, path);
        });
        if (!grid.OnBnClickedBtnGenerateReport()) state.SkipWithError("the report could not be printed");
    }
}
BENCHMARK(BM_SheetPrintedToPdf1000)->Unit(benchmark::kMillisecond);

}  // namespace
