// The stiffness trend of one sensor's tests: the inlet (LPO) and outlet (RPO) change of each test in percent, the
// upper and lower limit lines, titles, axis labels and legend. Drawn with QPainter on any paint device, so the same
// code shows the graph in a window and writes the report's images; text uses one fixed font family, so an image
// depends only on its data and size.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <vector>

class QPainter;
class QRect;

namespace quazle {

struct TrendPlotPoint {
    // Label of the point on the horizontal axis (the test's run number or counter).
    QString label;
    float lpoChange = 0.0f;
    float rpoChange = 0.0f;
    // A point that is not valid is a gap in both series; it keeps its label.
    bool valid = false;
    // Tests started by this system get filled markers, tests logged by the device on its own hollow ones.
    bool byThisSystem = true;
};

struct TrendGraph {
    QString title;
    QString subtitle;
    QString xAxisLabel;
    QString yAxisLabel;
    // The limit lines are drawn at +limit and -limit (percent) when the limit is above 0.
    double limit = 0.0;
    QString upperLimitLabel;
    QString lowerLimitLabel;
    // Two entries (inlet, outlet), or four: inlet and outlet of tests logged by the device, then inlet and outlet
    // of tests started by this system.
    QStringList legend;
    // In the order they are drawn, left to right.
    std::vector<TrendPlotPoint> points;
};

class TrendPlot {
public:
    // A value equal to this marks a missing point, as the data of a test without results carries it.
    static constexpr float kNullData = -999999.0f;
    // The graph as a bitmap beside the report, and as the picture in the HTML report.
    static constexpr QSize kBitmapSize{700, 450};
    static constexpr QSize kReportImageSize{650, 450};
    // The family of every text of the graph.
    static const char* const kFontFamily;

    // Half the height of the vertical axis: 1.05 times the largest of the limit and the size of every valid
    // value, so the limit lines and all points are inside; 1 when there is neither.
    static double VerticalRange(const TrendGraph& graph);
    // The legend entries of a tab-separated string-table text (empty entries dropped, blanks trimmed).
    static QStringList LegendTexts(const QString& tabSeparated);

    static void Draw(QPainter& painter, const QRect& area, const TrendGraph& graph);
    static QImage Render(const TrendGraph& graph, QSize size);
    // Writes the graph as an image of the given size; the format follows the file's suffix (bmp, jpg, png). The
    // file is written whole or not at all. On failure the reason goes to error.
    static bool Save(const TrendGraph& graph, QSize size, const QString& path, QString* error = nullptr);
};

// The graph on screen, redrawn whenever it is shown or its data changes.
class TrendPlotWidget : public QWidget {
    Q_OBJECT
public:
    explicit TrendPlotWidget(QWidget* parent = nullptr);

    void SetGraph(TrendGraph graph);
    const TrendGraph& Graph() const { return m_graph; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TrendGraph m_graph;
};

}  // namespace quazle
