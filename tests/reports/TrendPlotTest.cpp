/*
 * Checks how trend graphs are drawn and saved: the reach of the vertical axis, the split of the
 * legend, the pixels and the files. Two sample graphs feed the drawing tests, and
 * TrendPlot::Render turns a graph and a size into an image that is compared with a golden file,
 * another rendering, the widget or a saved bitmap. The axis and legend tests need no image. Image
 * comparisons are exact, so a change to a sample graph or to the drawing calls for new golden
 * images.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QImageReader>
#include <QTemporaryDir>

#include "reports/TrendPlot.h"

using quazle::TrendGraph;
using quazle::TrendPlot;
using quazle::TrendPlotPoint;
using quazle::TrendPlotWidget;

namespace {

TrendPlotPoint point(const char* label, float lpo, float rpo, bool valid = true, bool byThisSystem = true) {
    return TrendPlotPoint{QString::fromLatin1(label), lpo, rpo, valid, byThisSystem};
}

// Six tests of a later-generation device: two logged by the device, one without results (a gap), one outlet value
// beyond the lower limit.
TrendGraph laterGenerationGraph() {
    TrendGraph graph;
    graph.title = QStringLiteral("Structural Integrity Normalized Stiffness");
    graph.subtitle = QStringLiteral(
        "Transmitter Model: Model 2700 FF, Transmitter Serial No.: 3141592,  Sensor Model: CMF200,  Sensor Serial "
        "No.: 14285714");
    graph.xAxisLabel = QStringLiteral("Quazle Run Counter");
    graph.yAxisLabel = QStringLiteral("Uncertainty ( %)");
    graph.limit = 4.0;
    graph.upperLimitLabel = QStringLiteral("Upper Spec Limit");
    graph.lowerLimitLabel = QStringLiteral("Lower Spec Limit");
    // The text ends in a tab, yet four entries are expected from it: the tab closes the last text
    // and does not start a fifth.
    graph.legend = TrendPlot::LegendTexts(
        QStringLiteral("Inlet Stiffness (Other Test Method)\tOutlet Stiffness (Other Test Method)\tInlet Stiffness "
                       "(Test Initiated by PLIVON)\tOutlet Stiffness (Test Initiated by PLIVON)\t"));
    // Index 3 has to stay the gap, since AGapShowsNothingOfItsValues replaces points[3]. The
    // largest valid magnitude is 4.6, above the limit of 4.0, so the axis reaches 4.6 * 1.05 =
    // 4.83.
    graph.points = {point("11", 0.4f, -0.2f, true, false),
                    point("12", 0.9f, -1.1f, true, false),
                    point("13", 1.3f, -2.0f),
                    point("14", 0.0f, 0.0f, false),
                    point("15", 2.1f, -4.6f),
                    point("16", 2.8f, -3.2f)};
    return graph;
}

// An earlier-generation device: two legend entries, one test.
TrendGraph earlierGenerationGraph() {
    // Starts from a copy, so an edit to the titles or the limit above changes both golden images.
    TrendGraph graph = laterGenerationGraph();
    graph.xAxisLabel = QStringLiteral("Quazle Counter");
    graph.legend = TrendPlot::LegendTexts(QStringLiteral(" Inlet Stiffness\tOutlet Stiffness\t"));
    graph.points = {point("7", -0.6f, 1.2f)};
    return graph;
}

// Compares with a golden image in the test data; ZLT_UPDATE_GOLDEN=1 writes the golden image instead.
void expectGolden(const QImage& actual, const QString& name) {
    const QString golden = QStringLiteral(ZLT_TEST_DATA_DIR "/") + name;
    // A non-empty value switches to writing, even 0.
    if (!qEnvironmentVariableIsEmpty("ZLT_UPDATE_GOLDEN")) {
        // ASSERT leaves this function, not the calling test, so the second golden image is still
        // handled when the first one fails.
        ASSERT_TRUE(actual.save(golden, "PNG"));
        return;
    }
    const QImage expected(golden);
    ASSERT_FALSE(expected.isNull()) << "missing golden image " << golden.toStdString();
    // QImage equality takes the pixel format into account, and the format read back from a PNG may
    // differ from the one drawn.
    const QImage got = actual.convertToFormat(expected.format());
    if (got != expected) {
        const QString saved = QDir(QString::fromLocal8Bit(qgetenv("ZLT_DATA_DIR"))).filePath(name);
        got.save(saved, "PNG");
        FAIL() << "the graph differs from " << golden.toStdString() << "; drawn: " << saved.toStdString();
    }
}

}  // namespace

TEST(TrendPlot, VerticalRangeCoversTheLimitAndEveryValidValue) {
    struct Case {
        const char* name;
        double limit;
        std::vector<TrendPlotPoint> points;
        double range;
    };
    // The expected range is the largest magnitude among the limit and the valid values, plus 5 %:
    // an inlet of -6.0 beats the limit of 4.0 and gives 6.0 * 1.05 = 6.3. With no limit and no
    // points the range is 1.0, so the axis still has a height.
    const std::vector<Case> cases = {
        {"values inside the limit", 4.0, {point("1", 1.0f, -2.5f), point("2", 3.9f, 0.0f)}, 4.2},
        {"inlet below, outlet above", 4.0, {point("1", -6.0f, 3.0f)}, 6.3},
        {"outlet holds the largest", 4.0, {point("1", 1.0f, 8.0f)}, 8.4},
        {"invalid points do not count", 4.0, {point("1", -50.0f, 60.0f, false), point("2", 1.0f, 1.0f)}, 4.2},
        {"null data does not count", 4.0, {point("1", TrendPlot::kNullData, 2.0f)}, 4.2},
        {"not a number does not count", 2.0, {point("1", std::nanf(""), 1.0f)}, 2.1},
        {"no limit", 0.0, {point("1", 0.5f, -1.0f)}, 1.05},
        {"nothing at all", 0.0, {}, 1.0},
    };
    for (const Case& c : cases) {
        TrendGraph graph;
        graph.limit = c.limit;
        graph.points = c.points;
        EXPECT_NEAR(TrendPlot::VerticalRange(graph), c.range, 1e-5) << c.name;
    }
}

TEST(TrendPlot, LegendTextsComeFromTheTabSeparatedTexts) {
    EXPECT_EQ(TrendPlot::LegendTexts(QStringLiteral(" Inlet Stiffness\tOutlet Stiffness\t")),
              (QStringList{QStringLiteral("Inlet Stiffness"), QStringLiteral("Outlet Stiffness")}));
    EXPECT_EQ(laterGenerationGraph().legend.size(), 4);
    EXPECT_TRUE(TrendPlot::LegendTexts(QString()).isEmpty());
}

TEST(TrendPlot, DrawsTheGoldenImagesInBothSizes) {
    // QFontInfo tells the font really used. With a substitute the glyphs would differ, so the test
    // stops here with a clear reason instead of failing on pixels.
    ASSERT_EQ(QFontInfo(QFont(QString::fromLatin1(TrendPlot::kFontFamily))).family(),
              QString::fromLatin1(TrendPlot::kFontFamily))
        << "the graph's font is not installed";
    expectGolden(TrendPlot::Render(laterGenerationGraph(), TrendPlot::kBitmapSize), QStringLiteral("trend-later.png"));
    expectGolden(TrendPlot::Render(earlierGenerationGraph(), TrendPlot::kReportImageSize),
                 QStringLiteral("trend-earlier.png"));
}

TEST(TrendPlot, AGapShowsNothingOfItsValues) {
    // Whatever an invalid test holds, the graph is the same; a valid one at the same place is drawn.
    TrendGraph small = laterGenerationGraph();
    TrendGraph large = laterGenerationGraph();
    // If invalid values counted, 90 would stretch the axis to 94.5 and flatten the curves, while
    // 0.5 would leave it at 4.83.
    small.points[3] = point("14", 0.5f, -0.5f, false);
    large.points[3] = point("14", 90.0f, -90.0f, false);
    const QImage smallImage = TrendPlot::Render(small, TrendPlot::kBitmapSize);
    EXPECT_EQ(smallImage, TrendPlot::Render(large, TrendPlot::kBitmapSize));
    small.points[3].valid = true;
    EXPECT_NE(smallImage, TrendPlot::Render(small, TrendPlot::kBitmapSize));
}

TEST(TrendPlot, TheWindowShowsWhatTheImageHolds) {
    TrendPlotWidget widget;
    widget.resize(TrendPlot::kReportImageSize);
    widget.SetGraph(earlierGenerationGraph());
    // The widget was given the image's size, and the grab is brought to RGB32, because QImage
    // equality compares size and format too.
    const QImage shown = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown, TrendPlot::Render(earlierGenerationGraph(), TrendPlot::kReportImageSize));
}

TEST(TrendPlot, SavesTheImagesWholeOrReportsWhy) {
    QTemporaryDir dir;
    const TrendGraph graph = laterGenerationGraph();
    struct Case {
        const char* file;
        QSize size;
        const char* format;
    };
    // The JPEG is checked by format and size alone, since its compression loses detail and a
    // comparison of pixels would fail.
    for (const Case& c :
         {Case{"QuazSI.bmp", TrendPlot::kBitmapSize, "bmp"}, Case{"QuazSI.jpg", TrendPlot::kReportImageSize, "jpeg"}}) {
        const QString path = dir.filePath(QString::fromLatin1(c.file));
        QString error;
        ASSERT_TRUE(TrendPlot::Save(graph, c.size, path, &error)) << error.toStdString();
        QImageReader reader(path);
        EXPECT_EQ(reader.format(), QByteArray(c.format)) << c.file;
        EXPECT_EQ(reader.size(), c.size) << c.file;
    }
    // The bitmap holds the drawing itself, pixel for pixel.
    EXPECT_EQ(QImage(dir.filePath(QStringLiteral("QuazSI.bmp"))).convertToFormat(QImage::Format_RGB32),
              TrendPlot::Render(graph, TrendPlot::kBitmapSize));

    QString error;
    EXPECT_FALSE(
        TrendPlot::Save(graph, TrendPlot::kBitmapSize, dir.filePath(QStringLiteral("no/such/dir/a.bmp")), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("a.bmp"))) << error.toStdString();
    // A suffix that is not supported has to be refused without leaving a file under that name.
    EXPECT_FALSE(TrendPlot::Save(graph, TrendPlot::kBitmapSize, dir.filePath(QStringLiteral("graph.tif")), &error));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("graph.tif"))));
}
