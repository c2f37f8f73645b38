/*
 * Lays out and paints the trend graph from the edges inwards: titles push the top down, legend and
 * axis texts push the bottom up, and the rectangle left between them becomes the plot. Draw does
 * the painting; Render runs it on a bitmap, Save encodes that bitmap into a file, and the widget
 * runs it for its paint events, so screen and file share one layout. VerticalRange fixes the scale
 * before ticks, lines and markers are placed, and isGap decides for scale, lines and markers alike
 * which values count.
 */
#include "reports/TrendPlot.h"

#include <QBuffer>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "platform/SafeFile.h"

namespace quazle {

const char* const TrendPlot::kFontFamily = "Liberation Sans";

namespace {

const QColor kInletColour(0, 0, 128);
const QColor kOutletColour(255, 0, 0);
const QColor kLimitColour(255, 0, 0);
const QColor kGridColour(225, 225, 225);
const QColor kTextColour(0, 0, 0);

constexpr double kPad = 8.0;
constexpr double kTick = 4.0;
constexpr double kMarker = 7.0;

QFont plotFont(int pixelSize, bool bold = false) {
    QFont font(QString::fromLatin1(TrendPlot::kFontFamily));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    // Hinting follows the screen's settings otherwise; without it the glyphs are the same on every machine.
    font.setHintingPreference(QFont::PreferNoHinting);
    // Without merging, a character the family lacks is not borrowed from another installed font,
    // which could change text widths and so the layout.
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

// Judged for each series on its own, so a point can have an inlet value and an outlet gap. The
// exact comparison with kNullData works because -999999 has an exact float representation.
bool isGap(const TrendPlotPoint& point, bool inlet) {
    const float value = inlet ? point.lpoChange : point.rpoChange;
    return !point.valid || !std::isfinite(value) || value == TrendPlot::kNullData;
}

// A step of 1, 2, 2.5 or 5 times a power of ten that divides the span into about the wanted number of parts.
double niceStep(double span, int parts, int* decimals) {
    // The span must be above 0, since its logarithm is taken; VerticalRange sees to that. For a
    // span of 42 in 8 parts, raw is 5.25 and magnitude 1; none of the four factors reaches 5.25,
    // so the step stays at the default of 10.
    const double raw = span / parts;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = 10.0 * magnitude;
    for (const double factor : {1.0, 2.0, 2.5, 5.0}) {
        if (factor * magnitude >= raw) {
            step = factor * magnitude;
            break;
        }
    }
    // As many decimals as the step needs (2.5 one, 0.25 two, 5 none).
    *decimals = 0;
    // The tolerance absorbs binary rounding in the product, and the limit of 6 ends the search for
    // steps that do not come out whole.
    while (*decimals < 6) {
        const double scaled = step * std::pow(10.0, *decimals);
        if (std::fabs(scaled - std::round(scaled)) < 1e-6) break;
        ++*decimals;
    }
    return step;
}

QString tickText(double value, int decimals) {
    // A rounding residue just below zero or a negative zero would otherwise be printed with a
    // minus sign.
    if (std::fabs(value) < 1e-12) value = 0.0;
    return QString::number(value, 'f', decimals);
}

// Leaves its own pen and brush set on the painter, so callers choose theirs again afterwards.
// Hollow markers are filled with white rather than left open, which hides the series line running
// beneath them.
void drawMarker(QPainter& painter, QPointF centre, bool inlet, bool filled) {
    const QColor colour = inlet ? kInletColour : kOutletColour;
    painter.setPen(QPen(colour, 1.2));
    painter.setBrush(filled ? QBrush(colour) : QBrush(Qt::white));
    const QRectF box(centre.x() - kMarker / 2, centre.y() - kMarker / 2, kMarker, kMarker);
    if (inlet)
        painter.drawEllipse(box);
    else
        painter.drawRect(box);
}

// The four markers drawn once each and stamped at every point: a device with a thousand tests would otherwise spend
// most of the drawing on them.
class MarkerStamps {
public:
    MarkerStamps() {
        // Kinds 0 to 3 are inlet filled, inlet hollow, outlet filled and outlet hollow. Stamp
        // computes its index by the same numbering, so the two must change together.
        for (int kind = 0; kind < 4; ++kind) {
            QImage& stamp = m_stamps[kind];
            stamp = QImage(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
            stamp.fill(Qt::transparent);
            QPainter painter(&stamp);
            painter.setRenderHint(QPainter::Antialiasing, true);
            drawMarker(painter, QPointF(kSide / 2.0, kSide / 2.0), kind < 2, kind % 2 == 0);
        }
    }
    // The position is rounded to whole pixels so that the stamp is copied without being blurred; a
    // marker may therefore sit up to half a pixel off its line's end.
    void Stamp(QPainter& painter, QPointF centre, bool inlet, bool filled) const {
        painter.drawImage(QPoint(qRound(centre.x() - kSide / 2.0), qRound(centre.y() - kSide / 2.0)),
                          m_stamps[(inlet ? 0 : 2) + (filled ? 0 : 1)]);
    }

private:
    // Leaves 2 pixels around the 7 pixel marker for the pen's width and the smoothed edge, and
    // must grow with kMarker.
    static constexpr int kSide = 11;
    QImage m_stamps[4];
};

struct LegendEntry {
    QString text;
    bool inlet;
    bool filled;
    double width;
};

}  // namespace

double TrendPlot::VerticalRange(const TrendGraph& graph) {
    // A limit that is zero, negative or not finite does not count here, just as Draw shows no
    // limit lines for it. With a limit of 20 and a largest value of -30 the result is 31.5.
    double largest = graph.limit > 0.0 && std::isfinite(graph.limit) ? graph.limit : 0.0;
    for (const TrendPlotPoint& point : graph.points) {
        if (!isGap(point, true)) largest = std::max(largest, std::fabs(double(point.lpoChange)));
        if (!isGap(point, false)) largest = std::max(largest, std::fabs(double(point.rpoChange)));
    }
    return largest > 0.0 ? 1.05 * largest : 1.0;
}

// Draw reads the entries by position, so the order of the parts decides each one's colour and
// marker.
QStringList TrendPlot::LegendTexts(const QString& tabSeparated) {
    QStringList texts;
    for (const QString& part : tabSeparated.split(QLatin1Char('\t'), Qt::SkipEmptyParts)) {
        const QString text = part.trimmed();
        if (!text.isEmpty()) texts << text;
    }
    return texts;
}

void TrendPlot::Draw(QPainter& painter, const QRect& area, const TrendGraph& graph) {
    // Matched by a restore on both ways out, so the caller gets its pen, font and clip back.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.fillRect(area, Qt::white);
    painter.setPen(kTextColour);

    const QRectF outer = QRectF(area).adjusted(kPad, kPad, -kPad, -kPad);
    // These two close in on the plot as each text takes its room. Each block must be measured
    // before the next is placed, so the order of the steps below is the layout.
    double top = outer.top();
    double bottom = outer.bottom();
    // The font is set first because boundingRect measures with the painter's current font. Only
    // the height used after wrapping is added to top, so a long title pushes everything below it
    // further down.
    const auto wrapped = [&](const QString& text, const QFont& font) {
        painter.setFont(font);
        painter.setPen(kTextColour);
        const QRectF box(outer.left(), top, outer.width(), outer.height());
        const QRectF used = painter.boundingRect(box, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text);
        painter.drawText(box, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text);
        top += used.height();
    };
    if (!graph.title.isEmpty()) wrapped(graph.title, plotFont(15, true));
    top += 2;
    if (!graph.subtitle.isEmpty()) wrapped(graph.subtitle, plotFont(11));
    top += 8;

    // The legend at the bottom.
    const QFont legendFont = plotFont(11);
    const QFontMetricsF legendMetrics(legendFont);
    // With four entries the first pair gets hollow markers and the second pair filled ones; with
    // fewer there is no such distinction and all are filled.
    const bool byOrigin = graph.legend.size() >= 4;
    std::vector<LegendEntry> entries;
    for (int i = 0; i < graph.legend.size() && i < 4; ++i) {
        const QString& text = graph.legend[i];
        // The 22 pixels are the 18 pixel sample line and a gap of 4 before the text.
        entries.push_back({text, i % 2 == 0, !byOrigin || i >= 2, 22.0 + legendMetrics.horizontalAdvance(text)});
    }
    // One row when every entry fits; otherwise two columns, so the inlet entries stand above each other.
    double oneRow = -16.0;
    for (const LegendEntry& entry : entries) oneRow += entry.width + 16.0;
    // An empty legend normally gives 0 columns; the loops that divide by columns run over the
    // entries and so are not entered then.
    const std::size_t columns = oneRow <= outer.width() ? entries.size() : 2;
    std::vector<double> columnWidth(std::max<std::size_t>(columns, 1), 0.0);
    for (std::size_t i = 0; i < entries.size(); ++i)
        columnWidth[i % columns] = std::max(columnWidth[i % columns], entries[i].width);
    double gridWidth = -16.0;
    for (const double width : columnWidth) gridWidth += width + 16.0;
    // Rounded up: 3 entries in 2 columns take 2 rows.
    const std::size_t rows = columns == 0 ? 0 : (entries.size() + columns - 1) / columns;
    const double legendLine = legendMetrics.height() + 2.0;
    // Raised before drawing, so the rows are placed downwards from the new bottom.
    bottom -= legendLine * static_cast<double>(rows);
    painter.setFont(legendFont);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const LegendEntry& entry = entries[i];
        double x = outer.left() + (outer.width() - gridWidth) / 2.0;
        for (std::size_t column = 0; column < i % columns; ++column) x += columnWidth[column] + 16.0;
        const double y = bottom + 2.0 + legendLine * static_cast<double>(i / columns);
        const double middle = y + legendLine / 2.0;
        painter.setPen(QPen(entry.inlet ? kInletColour : kOutletColour, 1.5));
        painter.drawLine(QPointF(x, middle), QPointF(x + 18.0, middle));
        drawMarker(painter, QPointF(x + 9.0, middle), entry.inlet, entry.filled);
        painter.setPen(kTextColour);
        painter.drawText(QRectF(x + 22.0, y, entry.width, legendLine), Qt::AlignLeft | Qt::AlignVCenter, entry.text);
    }

    const QFont axisFont = plotFont(12, true);
    const QFont tickFont = plotFont(11);
    const QFontMetricsF axisMetrics(axisFont);
    const QFontMetricsF tickMetrics(tickFont);
    // The room for the axis label is taken before that of the tick labels, which puts the label
    // below them.
    if (!graph.xAxisLabel.isEmpty()) bottom -= axisMetrics.height() + 4.0;
    const double xAxisLabelTop = bottom + 2.0;
    bottom -= tickMetrics.height() + kTick + 2.0;

    const double range = VerticalRange(graph);
    int decimals = 0;
    const double step = niceStep(2.0 * range, 8, &decimals);
    QStringList tickTexts;
    std::vector<double> tickValues;
    // Each tick is a whole multiple of the step rather than a running sum, so errors do not build
    // up and the middle tick is exactly 0, which the grid relies on to draw it darker. The small
    // tolerances keep a tick that falls on the very end of the range. A range of 21 with step 10
    // gives -20, -10, 0, 10 and 20.
    for (long k = static_cast<long>(std::ceil(-range / step - 1e-9)); k * step <= range + 1e-9; ++k) {
        tickValues.push_back(static_cast<double>(k) * step);
        tickTexts << tickText(static_cast<double>(k) * step, decimals);
    }
    // The widest tick text decides the plot's left edge, which is why the scale is worked out
    // before the plot rectangle.
    double tickWidth = 0.0;
    for (const QString& text : tickTexts) tickWidth = std::max(tickWidth, tickMetrics.horizontalAdvance(text));

    double left = outer.left();
    if (!graph.yAxisLabel.isEmpty()) left += axisMetrics.height() + 4.0;
    left += tickWidth + kTick + 4.0;
    const double right = outer.right() - 8.0;
    const QRectF plot(left, top, right - left, bottom - top);
    // Titles and legend are already painted by now; only the plot is left out. The steps below
    // also rely on this check, since a plot without width would make the label spacing divide by
    // zero.
    if (plot.width() < 10.0 || plot.height() < 10.0) {
        painter.restore();
        return;
    }
    // Pixels grow downwards, so +range maps to the top edge, 0 to the middle and -range to the
    // bottom edge.
    const auto mapY = [&](double value) { return plot.top() + (range - value) / (2.0 * range) * plot.height(); };

    // The axis labels.
    painter.setFont(axisFont);
    painter.setPen(kTextColour);
    if (!graph.xAxisLabel.isEmpty())
        painter.drawText(QRectF(plot.left(), xAxisLabelTop, plot.width(), axisMetrics.height()),
                         Qt::AlignHCenter | Qt::AlignTop, graph.xAxisLabel);
    if (!graph.yAxisLabel.isEmpty()) {
        painter.save();
        // After the turn the text runs upwards along the left edge, so the plot's height serves as
        // the width in which it is centred.
        painter.translate(outer.left(), plot.center().y());
        painter.rotate(-90.0);
        painter.drawText(QRectF(-plot.height() / 2.0, 0.0, plot.height(), axisMetrics.height()),
                         Qt::AlignHCenter | Qt::AlignTop, graph.yAxisLabel);
        painter.restore();
    }

    // Grid and the vertical axis's scale.
    painter.setFont(tickFont);
    for (std::size_t i = 0; i < tickValues.size(); ++i) {
        const double y = mapY(tickValues[i]);
        painter.setPen(QPen(tickValues[i] == 0.0 ? QColor(160, 160, 160) : kGridColour, 1.0));
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(kTextColour);
        painter.drawLine(QPointF(plot.left() - kTick, y), QPointF(plot.left(), y));
        painter.drawText(QRectF(plot.left() - kTick - 3.0 - tickWidth, y - tickMetrics.height() / 2.0, tickWidth,
                                tickMetrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, tickTexts[static_cast<int>(i)]);
    }

    // The points' labels, every n-th one when they would overlap.
    const std::size_t count = graph.points.size();
    // Points are spaced evenly in list order, whatever time lies between the tests. Each sits in
    // the middle of its slot, so a single point lands in the centre of the plot.
    const double slot = count > 0 ? plot.width() / static_cast<double>(count) : plot.width();
    const auto mapX = [&](std::size_t index) { return plot.left() + (static_cast<double>(index) + 0.5) * slot; };
    double labelWidth = 0.0;
    for (const TrendPlotPoint& point : graph.points)
        labelWidth = std::max(labelWidth, tickMetrics.horizontalAdvance(point.label));
    // With 100 points on 600 pixels a slot is 6 wide; labels of 24 plus 6 spacing need 5 slots, so
    // every fifth point is labelled.
    const std::size_t every = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil((labelWidth + 6.0) / slot)));
    painter.setPen(kTextColour);
    for (std::size_t i = 0; i < count; i += every) {
        const double x = mapX(i);
        painter.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + kTick));
        painter.drawText(
            QRectF(x - labelWidth / 2.0 - 3.0, plot.bottom() + kTick + 1.0, labelWidth + 6.0, tickMetrics.height()),
            Qt::AlignHCenter | Qt::AlignTop, graph.points[i].label);
    }

    // Widened by a marker's size so that a marker at the edge of the plot is not cut in half.
    painter.setClipRect(plot.adjusted(-kMarker, -kMarker, kMarker, kMarker));
    // Limit lines, labelled at their right ends on the inner side, where there is always room.
    if (graph.limit > 0.0 && std::isfinite(graph.limit)) {
        painter.setFont(tickFont);
        const double upper = mapY(graph.limit);
        const double lower = mapY(-graph.limit);
        painter.setPen(QPen(kLimitColour, 1.5, Qt::DashLine));
        painter.drawLine(QPointF(plot.left(), upper), QPointF(plot.right(), upper));
        painter.drawLine(QPointF(plot.left(), lower), QPointF(plot.right(), lower));
        painter.setPen(kLimitColour);
        const double textHeight = tickMetrics.height();
        painter.drawText(QRectF(plot.left(), upper + 1.0, plot.width() - 4.0, textHeight),
                         Qt::AlignRight | Qt::AlignTop, graph.upperLimitLabel);
        painter.drawText(QRectF(plot.left(), lower - textHeight - 1.0, plot.width() - 4.0, textHeight),
                         Qt::AlignRight | Qt::AlignBottom, graph.lowerLimitLabel);
    }

    // Both series: lines between neighbouring points, broken at every gap, then the markers on top.
    for (const bool inlet : {true, false}) {
        // Collected per series and drawn in one call. A valid point between two gaps gets no line
        // and shows only as a marker; the outlet is drawn second and covers the inlet where they
        // cross.
        std::vector<QLineF> lines;
        for (std::size_t i = 1; i < count; ++i) {
            const TrendPlotPoint& from = graph.points[i - 1];
            const TrendPlotPoint& to = graph.points[i];
            if (isGap(from, inlet) || isGap(to, inlet)) continue;
            lines.emplace_back(QPointF(mapX(i - 1), mapY(inlet ? from.lpoChange : from.rpoChange)),
                               QPointF(mapX(i), mapY(inlet ? to.lpoChange : to.rpoChange)));
        }
        painter.setPen(QPen(inlet ? kInletColour : kOutletColour, 1.5, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        painter.drawLines(lines.data(), static_cast<int>(lines.size()));
    }
    // Stamped after the lines of both series, so no line crosses a marker.
    const MarkerStamps stamps;
    for (const bool inlet : {true, false}) {
        for (std::size_t i = 0; i < count; ++i) {
            const TrendPlotPoint& point = graph.points[i];
            if (isGap(point, inlet)) continue;
            stamps.Stamp(painter, QPointF(mapX(i), mapY(inlet ? point.lpoChange : point.rpoChange)), inlet,
                         point.byThisSystem);
        }
    }
    painter.setClipping(false);

    painter.setPen(QPen(kTextColour, 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(plot);
    painter.restore();
}

QImage TrendPlot::Render(const TrendGraph& graph, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    Draw(painter, image.rect(), graph);
    // The painter has to let go of the image before it is returned.
    painter.end();
    return image;
}

// The cheap checks come first, and the image is encoded in memory before the target is touched, so
// a failed encoding leaves an existing file as it was. A null error pointer is allowed.
bool TrendPlot::Save(const TrendGraph& graph, QSize size, const QString& path, QString* error) {
    const auto fail = [&](const QString& reason) {
        if (error) *error = reason;
        return false;
    };
    // Lower-cased, so a suffix such as JPG is accepted too.
    const QString suffix = QFileInfo(path).suffix().toLower();
    const char* format = suffix == QLatin1String("bmp")                                      ? "BMP"
                         : suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg") ? "JPG"
                         : suffix == QLatin1String("png")                                    ? "PNG"
                                                                                             : nullptr;
    if (!format) return fail(QStringLiteral("%1: not a bmp, jpg or png file").arg(path));
    if (size.isEmpty()) return fail(QStringLiteral("%1: empty image size").arg(path));
    const QImage image = Render(graph, size);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Quality 90 applies to JPEG only; -1 leaves the other formats at Qt's default.
    if (!image.save(&buffer, format, format[0] == 'J' ? 90 : -1))
        return fail(QStringLiteral("%1: the image could not be written").arg(path));
    // A graph goes into a folder made for it; one that is missing is not made here.
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir()) return fail(QStringLiteral("%1: the folder %2 does not exist").arg(path, folder));
    QString reason;
    if (!zlt::writeFileAtomically(path, bytes, &reason)) return fail(reason);
    return true;
}

// Tells Qt not to clear the background before painting. This holds only as long as Draw fills its
// whole area first.
TrendPlotWidget::TrendPlotWidget(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void TrendPlotWidget::SetGraph(TrendGraph graph) {
    m_graph = std::move(graph);
    // Only asks for a repaint; the new graph appears once the event loop delivers the paint event.
    update();
}

void TrendPlotWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    TrendPlot::Draw(painter, rect(), m_graph);
}

}  // namespace quazle
