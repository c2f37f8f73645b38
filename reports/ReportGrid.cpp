/*
 * Lays out the printable report of one test on a spreadsheet widget, fills it and prints it. The
 * work goes in stages: SS_CreateObject makes the empty sheet inside a placeholder widget,
 * SS_BuildReport writes the labels and notes, SS_UpdateReport puts in the test's values and the
 * graph, and OnBnClickedBtnGenerateReport scales the sheet to the paper and prints it. The stages
 * share the sheet pointer and the flags m_created and m_built, which make a repeated create or
 * build do nothing and make an update fail before both are done. Labels and values meet only
 * through fixed column and row numbers, so a layout change has to be made in each stage.
 */
#include "reports/ReportGrid.h"

#include <QFile>
#include <QImage>
#include <QPrinter>
#include <QVBoxLayout>
#include <QWidget>
#include <cmath>

#include "common/AppLog.h"
#include "common/ZltUtility.h"
#include "platform/Prompts.h"
#include "platform/Strings.h"
#include "platform/WinTypes.h"
#include "reports/ReportPrint.h"

namespace quazle {

namespace {

constexpr unsigned IDS_JOB_NAME = 111;
constexpr unsigned IDS_SCHED_JOB_NAME = 64171;
constexpr int kLogoLeft = 322;
constexpr int kLogoRight = 323;
constexpr int kSchedulerLogoLeft = 185;
constexpr int kSchedulerLogoRight = 184;
constexpr int kPictureFromBitmap = 2228262;
constexpr int kPictureFromFile = 2228256;

// A font as the report asks for it: the height of its character cell in sheet pixels, a weight from 100 to 900.
QFont reportFont(int height, int weight, bool underline) {
    // With the division and rounding below, a height of 20 becomes 17 pixels, 16 becomes 13 and 14
    // becomes 12.
    QFont font(QStringLiteral("Liberation Sans"));
    // The character cell of this family is about 1.2 times its em size.
    font.setPixelSize(static_cast<int>(std::lround(height / 1.2)));
    // Only two weights come out of the range: 700 and above is bold, anything lower is normal.
    font.setWeight(weight >= 700 ? QFont::Bold : QFont::Normal);
    font.setUnderline(underline);
    return font;
}

// Read from the Qt resources built into the program. An id without a bitmap gives a null image,
// which the caller has to test for.
QImage logo(int id) { return QImage(QStringLiteral(":/bitmaps/%1.bmp").arg(id)); }

QString withColon(const char* label) { return QString::fromUtf8(label) + QLatin1Char(':'); }

}  // namespace

// Prepares only the fonts. There is no sheet until SS_CreateObject is given a placeholder.
ReportGrid::ReportGrid(ReportProgram program)
    : m_program(program),
      m_titleFont(reportFont(20, 700, false)),
      m_labelBoldFont(reportFont(16, 700, false)),
      m_headingFont(reportFont(16, 700, true)),
      m_normalFont(reportFont(16, 400, false)),
      m_notesHeadingFont(reportFont(14, 700, true)),
      m_notesTitleFont(reportFont(14, 700, false)),
      m_notesTextFont(reportFont(14, 400, false)) {}

// More than a query: when the sheet is gone, both flags are cleared too, so that the next create
// and build start from nothing instead of trusting the state of a lost sheet.
bool ReportGrid::GridExists() {
    if (m_spread) return true;
    m_created = m_built = false;
    return false;
}

// Deleting the sheet also takes it out of its placeholder, as Qt does for any child widget.
// Create, build and update must all run again afterwards. False means that there was no sheet to
// delete.
bool ReportGrid::DestroyGrid() {
    if (!m_spread) return false;
    delete m_spread.data();
    m_created = m_built = false;
    return true;
}

// While a sheet exists, a further call succeeds at once and does not look at the placeholder, so
// the sheet stays where it was first put.
bool ReportGrid::SS_CreateObject(QWidget* placeholder) {
    if (!GridExists() && m_created) m_created = false;
    if (m_created) return true;
    if (!placeholder) return false;

    // Held by a unique_ptr until Create has succeeded, so the early return on failure frees the
    // widget.
    auto spread = std::make_unique<TSpread>();
    if (!spread->Create(TSpread::WS_CHILD | TSpread::WS_VISIBLE | TSpread::WS_CLIPSIBLINGS | TSpread::WS_BORDER,
                        placeholder->rect(), placeholder, kGridId)) {
        return false;
    }
    m_spread = spread.release();  // owned by the placeholder from here on
    // The sheet fills its placeholder whatever size the page gives it later.
    if (!placeholder->layout()) {
        // Made only when missing, because a widget can have just one layout; an existing one is
        // used as it is.
        auto* fill = new QVBoxLayout(placeholder);
        fill->setContentsMargins(0, 0, 0, 0);
    }
    placeholder->layout()->addWidget(m_spread);
    TSpread& s = *m_spread;
    s.SetMaxCols(kCols);
    s.SetMaxRows(kRows);
    s.SetDisplaySetting(0);
    s.SetFont(-1, -1, m_normalFont, false);
    for (const auto& [property, value] : {std::pair{3, false},
                                          {4, false},
                                          {33, true},
                                          {32, true},
                                          {27, true},
                                          {5, false},
                                          {24, true},
                                          {9, false},
                                          {0, true}}) {
        s.SetBool(property, value);
    }
    s.SetCellFlag(-1, -1, 1);

    // Columns count from 1 and the arrays from 0: column 5, which holds the left-hand labels,
    // takes index 4 and is 18 wide, or 19 for the scheduler.
    static constexpr double kColWidths[kCols] = {5, 1, 1, 2, 18, 1, 23, 10, 19, 1, 24, 2};
    static constexpr double kSchedulerColWidths[kCols] = {4, 1, 1, 2, 19, 1, 24, 10, 19, 1, 25, 1};
    const double* widths = isScheduler() ? kSchedulerColWidths : kColWidths;
    for (int col = 1; col <= kCols; ++col) s.SetColWidth(col, widths[col - 1]);
    s.SetRowHeight(1, 50);
    for (int row = 2; row <= 46; ++row) s.SetRowHeight(row, 15);
    // Row 47 is the tall one for the graph. The heights of the note rows are starting values,
    // which paragraph() replaces when it can measure the text.
    for (const auto& [row, height] : {std::pair{47, 336},
                                      {48, 15},
                                      {49, 15},
                                      {50, 60},
                                      {51, 24},
                                      {52, 15},
                                      {53, 26},
                                      {54, 26},
                                      {55, 52},
                                      {56, 15},
                                      {57, 15},
                                      {58, 26},
                                      {59, 42}}) {
        s.SetRowHeight(row, height);
    }
    // Spans are given as column, row, columns, rows. The left logo takes columns 1 to 5, and the
    // title, date and time take columns 7 to 9 of the first three rows, which leaves column 11
    // free for the right logo.
    s.SSAddCellSpan(1, 1, 5, 1);
    for (int row = 1; row <= 3; ++row) s.SSAddCellSpan(7, row, 3, 1);
    s.SSAddCellSpan(1, 43, 11, 3);
    s.SSAddCellSpan(1, 47, 11, 1);
    // These are exactly the rows that SS_BuildReport fills with paragraphs, each running from
    // column 5 to 11. A paragraph added on another row needs its span here as well.
    for (int row : {50, 51, 53, 54, 55, 56, 58, 59}) s.SSAddCellSpan(5, row, 7, 1);
    s.SetRowSetting(47, 1);
    m_created = true;
    return true;
}

// The one m_cellType member is refilled for each cell, and the picture cells use it too, so
// nothing may be expected to remain in it between calls.
void ReportGrid::textCell(int col, int row, int style, const QFont& font, const QString& text) {
    m_spread->SetTypeStaticText(&m_cellType, style);
    m_spread->SetCellType(col, row, &m_cellType);
    m_spread->SetFont(col, row, font, false);
    m_spread->SetText(col, row, text);
}

void ReportGrid::labelCell(int col, int row, int style, const QFont& font, const char* label) {
    textCell(col, row, style, font, withColon(label));
}

// The text is written first because the row height is measured from it. The row then gets 4 more
// than the measured height, so 48 becomes 52.
void ReportGrid::paragraph(int col, int row, int style, const QFont& font, const QString& text) {
    textCell(col, row, style, font, text);
    double height = 0;
    // A row whose text height cannot be told keeps its fixed height.
    if (m_spread->GetMaxTextRowHeight(row, &height)) m_spread->SetRowHeight(row, height + 4);
}

// Runs once per sheet. A later call returns true without reading its arguments, so the title, the
// brand in the notes, the counter label and the factory zero label stay as first built until the
// sheet is destroyed and made again.
bool ReportGrid::SS_BuildReport(const ReportValues& values, const ReportContext& context) {
    if (m_built) return true;
    if (!GridExists()) return false;
    using namespace ReportText;
    const QString brand = Brand(values);
    TSpread& s = *m_spread;

    const int left = isScheduler() ? kSchedulerLogoLeft : kLogoLeft;
    const int right = isScheduler() ? kSchedulerLogoRight : kLogoRight;
    for (const auto& [col, id] : {std::pair{1, left}, {11, right}}) {
        const QImage picture = logo(id);
        if (picture.isNull()) continue;  // a logo that does not load leaves its cell empty
        s.SetTypePictureHandle(&m_cellType, kPictureFromBitmap, picture);
        s.SetCellType(col, 1, &m_cellType);
    }
    textCell(7, 1, 100, m_titleFont, Title(values));

    labelCell(5, 6, 34, m_labelBoldFont, kInstrumentOwner);
    labelCell(5, 7, 34, m_labelBoldFont, kCompany);
    labelCell(9, 6, 34, m_labelBoldFont, kContactName);
    labelCell(9, 7, 34, m_labelBoldFont, kTelephone);

    const auto heading = [&](int col, int row, const char* text) {
        textCell(col, row, 36, m_headingFont, QString::fromUtf8(text));
    };
    // Writes the labels downwards from firstRow: four texts from row 11 fill rows 11 to 14.
    // SS_UpdateReport puts each value two columns to the right on the same row, by number, so
    // inserting a label in the middle of a list means moving the values below it.
    const auto labels = [&](int col, int firstRow, std::initializer_list<const char*> texts) {
        int row = firstRow;
        for (const char* text : texts) labelCell(col, row++, 34, m_normalFont, text);
    };
    heading(6, 10, kTransmitterIdentification);
    labels(5, 11, {kTransTag, kTransModel, kTranSerialNum, kTransmitterId});
    heading(10, 10, kSensorIdentification);
    labels(9, 11, {kSensorModel, kSensorSerialNum});
    heading(6, 16, kFlowConfiguration);
    labels(5, 17, {kFlowDamping, kFlowCaliFactor, kMassFactor, kDensityFactor, kVolumeFactor});
    // Row 22 is the first free one after the five labels from row 17. SS_UpdateReport tests the
    // same flag before writing the value, so both calls need a context that agrees on it.
    if (context.factoryZeroAvailable) labelCell(5, 22, 34, m_normalFont, kFactoryZero);
    heading(10, 16, kDensityConfiguration);
    labels(9, 17, {kDensityDamp, "K1", "K2", "D1", "D2"});
    heading(6, 24, kTestDefinition);
    labelCell(5, 25, 34, m_normalFont, kTestName);
    labelCell(5, 26, isScheduler() ? 34 : 18, m_normalFont, kNote);
    labelCell(5, 28, 34, m_normalFont, kSpecUncertLimit);
    heading(10, 24, kSensorOperatingConditions);
    labels(9, 25, {kMassFlow, kVolumeFlow, kDensity, kTemperature, kExternalPressure, kCurrentZero});
    heading(6, 32, kTestCondition);
    labels(5, 33, {kConfigurationChanged, kZeroChanged});
    heading(10, 32, kQuazleTestResults);
    labelCell(9, 33, 34, m_normalFont, kQuazle);
    // This label depends on the test and is already a QString, so it cannot go through labelCell
    // and gets its colon here.
    textCell(9, 34, 34, m_normalFont, CounterLabel(values) + QLatin1Char(':'));

    textCell(4, 40, 17, m_notesTextFont, QString::fromUtf8(kCustomerSignature));
    s.SetBorderRange(4, 40, 7, 40, 4, 1, Qt::black);

    textCell(4, 48, 17, m_notesHeadingFont, QString::fromUtf8(kNotes));
    textCell(4, 49, 33, m_notesTitleFont, QStringLiteral("1. ") + QString::fromUtf8(kMethodology));
    paragraph(5, 50, 81, m_notesTextFont, Paragraph(64178, brand));
    paragraph(5, 51, 81, m_notesTextFont, Paragraph(64179, brand));
    textCell(4, 52, 33, m_notesTitleFont, QStringLiteral("2. ") + QString::fromUtf8(kProceduralKeys));
    int row = 53;
    // The four texts go to rows 53 to 56 in order, just above the next heading on row 57.
    for (unsigned id : {64180u, 64181u, 64182u, 64183u}) paragraph(5, row++, 81, m_notesTextFont, Paragraph(id, brand));
    textCell(4, 57, 33, m_notesTitleFont, QStringLiteral("3. ") + QString::fromUtf8(kOutcome));
    paragraph(5, 58, 81, m_notesTextFont, Paragraph(64184, brand));
    paragraph(5, 59, 81, m_notesTextFont, Paragraph(64185, brand));
    // Set only after the last cell is written, since SS_UpdateReport takes it as proof that the
    // labels are in place.
    m_built = true;
    return true;
}

// May be called again for new values, as it overwrites the same cells. It returns false until the
// sheet has been created and built; a missing graph does not make it fail.
bool ReportGrid::SS_UpdateReport(const ReportValues& values, const ReportContext& context,
                                 const std::function<bool(QString&)>& chartBitmap) {
    if (!GridExists() || !m_created || !m_built) return false;
    using namespace ReportText;
    const auto value = [&](int col, int row, const QString& text, int style = 33) {
        textCell(col, row, style, m_normalFont, text);
    };
    const ReportProgram program = m_program;
    const auto withUnit = [](const QString& number, const QString& unit) {
        return number + QStringLiteral("  ") + unit;
    };

    value(7, 2, LongDate(values.testDate), 36);
    value(7, 3, Time(values.testDate), 36);
    value(7, 6, values.instrOwner);
    value(7, 7, values.company);
    value(11, 6, values.contact);
    value(11, 7, values.phone);
    value(7, 11, values.transTag);
    value(7, 12, values.transmitterModel);
    value(7, 13, values.transmitterSerial);
    value(7, 14, values.hartDeviceId);
    value(11, 11, values.sensorModel);
    value(11, 12, values.sensorSerial);
    value(7, 17, withUnit(Number(values.flowDamping), Seconds(program)));
    value(7, 18, values.flowCal);
    value(7, 19, Number(values.massFactor));
    value(7, 20, Number(values.densityFactor));
    value(7, 21, Number(values.volFactor));
    if (context.factoryZeroAvailable) value(7, 22, withUnit(Number(values.factoryZero), MicroSeconds(program)));
    value(11, 17, withUnit(Number(values.densityDamping), Seconds(program)));
    value(11, 18, withUnit(Number(values.k1), MicroSeconds(program)));
    value(11, 19, withUnit(Number(values.k2), MicroSeconds(program)));
    value(11, 20, withUnit(Number(values.d1), DensityUnit(context, program)));
    value(11, 21, withUnit(Number(values.d2), DensityUnit(context, program)));
    value(7, 25, values.testName);
    // The note gets columns 7 and 8 of rows 26 and 27. Row 27 carries no label on this side for
    // that reason, and the next value follows on row 28.
    m_spread->SSAddCellSpan(7, 26, 2, 2);
    value(7, 26, values.testNote, 81);
    zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_INFO, "CRuruZidAVPropertyPage5::Before storing in report = %f",
                  static_cast<double>(values.uncertaintyLimit));
    value(7, 28, UncertaintyLimit(values));
    // One reading per row: the number is formatted for the program, and the stored unit code is
    // looked up in the table named for that quantity. Passing the wrong table would print a wrong
    // unit beside a right number.
    const auto process = [&](int row, double v, const char* table, int code) {
        value(11, row, withUnit(ProcessNumber(v, program), UnitName(table, code, context, program)));
    };
    process(25, values.massFlow, kMassFlowUnits, values.massFlowUnits);
    process(26, values.volFlow, kVolFlowUnits, values.volFlowUnits);
    process(27, values.density, kDensityUnits, values.densityUnits);
    process(28, values.temperature, kTempUnits, values.tempUnits);
    process(29, values.staticPress, kPressureUnits, values.pressUnits);
    value(11, 30, withUnit(Number(values.currentZero), MicroSeconds(program)));
    value(7, 33, YesNo(values.configChanged));
    value(7, 34, YesNo(values.zeroChanged));
    textCell(11, 33, 33, m_labelBoldFont, PassFail(values));
    value(11, 34, CounterValue(values));

    QString chartPath;
    // An empty function, or one that returns false, leaves the graph cell as it is. On success the
    // file at chartPath is deleted once the cell is set, so the callback must hand over a
    // temporary file of its own and never one that is to be kept.
    if (chartBitmap && chartBitmap(chartPath)) {
        m_spread->SetTypePicture(&m_cellType, kPictureFromFile, chartPath);
        m_spread->SetCellType(1, 47, &m_cellType);
        QFile::remove(chartPath);
    }
    return true;
}

// Prints to the chosen printer, whose pointer may be null and is then passed on as such. The
// result is true only when Print succeeded; otherwise the reason goes to whyNot or, without it, to
// a message box.
bool ReportGrid::OnBnClickedBtnGenerateReport(QPrinter* chosen, QString* whyNot) {
    QString reason;
    // The steps run inside a lambda so that each way of failing leaves its text in `reason` and
    // ends at the same reporting code below.
    const bool printed = [&] {
        if (!GridExists()) {
            reason = QStringLiteral("The report sheet is not available.");
            return false;
        }
        // Done before the pages are counted, so that the count is made for the paper, orientation
        // and margins of the chosen printer.
        if (chosen) m_spread->SetPageLayout(chosen->pageLayout());
        zlt::CAppLog* log = zlt::GetAppLog();
        try {
            const QString jobName = zlt::LoadString(isScheduler() ? IDS_SCHED_JOB_NAME : IDS_JOB_NAME);
            SheetPrintFormat format;
            // A failure here is only logged, because the next statement replaces the whole format
            // anyway.
            if (!m_spread->SSGetPrintOptions(&format)) zlt::WriteLog(log, zlt::LOG_ERROR, "GetPrintOptions FAILED");
            // The values are matched to the members of SheetPrintFormat by position, so this list
            // has to change together with the order of that struct.
            format = SheetPrintFormat{0,   0,   1,   0,   0, 0, 0, 18, 1,   1, 11, 63, 1, 1,
                                      0.2, 0.5, 0.2, 0.5, 0, 1, 0, 2,  1.0, 1, 1,  1,  1};
            m_spread->SSSetPrintOptions(&format);
            int pages = m_spread->SSGetPrintPageCount();
            // Shrinks the print one step at a time until it fits on two pages or the next step
            // would go below the smallest scale. The options must be set before each count, or it
            // would be made at the old scale. The 1e-9 absorbs rounding from repeated subtraction:
            // with a step of 0.05 and a minimum of 0.8, the last step could come out a hair under
            // 0.8 and be refused.
            while (pages > 2 && format.scale - kScaleStep >= kMinPrintScale - 1e-9) {
                format.scale -= kScaleStep;
                m_spread->SSSetPrintOptions(&format);
                pages = m_spread->SSGetPrintPageCount();
            }
            format.printType = 22;
            format.pageEnd = 2;
            if (pages > 2) {
                // Even the smallest scale needs more pages: print them all rather than drop the end of the report.
                zlt::WriteLog(log, zlt::LOG_ERROR, "The report needs %d pages at the smallest print scale %.3f", pages,
                              format.scale);
                format.pageEnd = pages;
            }
            // Set once more because the print type and the last page were changed after the
            // fitting loop.
            m_spread->SSSetPrintOptions(&format);
            // Kept before printing starts, so it holds the scale of the last attempt even when
            // that attempt fails.
            m_lastScale = format.scale;
            zlt::WriteLog(log, zlt::LOG_DEBUG, " P5 m_Spread.Print");
            if (m_spread->Print(jobName, &format, chosen, &reason)) {
                zlt::WriteLog(log, zlt::LOG_DEBUG, " m_Spread.Print SUCCESS ");
                return true;
            }
            zlt::WriteLog(log, zlt::LOG_ERROR, QStringLiteral("Print FAILED: ") + reason);
        } catch (const std::exception& e) {
            // Exceptions derived from std::exception end here as an ordinary failure with their
            // text as the reason; others pass on to the caller.
            zlt::WriteLog(log, zlt::LOG_INFO,
                          "Print exception occured in CRuruZidAVPropertyPage5::OnBnClickedBtnGenerateReport");
            reason = QString::fromLocal8Bit(e.what());
        }
        return false;
    }();
    if (printed) return true;
    // Makes sure that the caller or the user gets some text even when Print failed without filling
    // in a reason.
    if (reason.isEmpty()) reason = QStringLiteral("The printer gave no reason.");
    // A caller that passes whyNot takes over telling the user, and no message box appears.
    if (whyNot) {
        *whyNot = reason;
    } else {
        // The user pressed Print: say that nothing came out, and why, rather than leave them waiting at the printer.
        zlt::ZltMessageBox(0, UnableToPrintText() + QLatin1Char('\n') + reason, QString(), zlt::MB_ICONEXCLAMATION);
    }
    return false;
}

}  // namespace quazle
