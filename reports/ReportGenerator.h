// The report of one test as a folder of files: an HTML page filled from a template the program carries, the trend
// graph as a JPEG image and the two logo bitmaps. ReportGenerator does the file work (folder, template filling,
// bitmap files); SaveHtmlReport gathers the shown test's values into the placeholder map and drives the steps.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <string>

#include "reports/ReportValues.h"

namespace quazle {

// Placeholder name to value. A name that was never set is replaced by nothing.
using ReportMap = std::map<std::string, QString>;

class ReportGenerator {
public:
    // The test program's template (resource 134) and the logos (bitmaps 322 and 323).
    static constexpr int kTemplateId = 134;
    static constexpr int kLogoLeftId = 322;
    static constexpr int kLogoRightId = 323;

    ReportGenerator() = default;
    virtual ~ReportGenerator() = default;

    // The folder <data folder>/Reports/<subFolder>/<tag>-<serial>-<counter>, each level created when missing (a
    // level that cannot be created fails the result; the later ones are still tried). The tag and the serial
    // number are cut before the first character of "*/:<>?\|", so no value can leave the reports folder.
    bool MakeReportPath(const QString& subFolder, const QString& tag, const QString& serial, int counter,
                        QString& path);
    // The same folder for one stored test, named by `test` (any text that tells the test apart): when a folder of
    // that name holds the report of another test, the report gets a folder of its own, "<tag>-<serial>-<counter>-2"
    // and so on, so one test's report never replaces another's. The folder notes its test in kTestFileName.
    bool MakeReportPathForTest(const QString& subFolder, const QString& tag, const QString& serial, int counter,
                               const QString& test, QString& path);
    static constexpr const char* kTestFileName = "Test.txt";
    // The same for any list of levels below the data folder; "", "." and ".." are refused as levels.
    bool MakeReportFolder(const QStringList& levels, QString& path);
    // A text as a folder name part: cut before the first character of "*/:<>?\|" (control characters too).
    static QString CutAtReservedCharacter(const QString& text);

    // Fills the template with the map and writes it; true when the file was written.
    bool GenerateReport(const ReportMap& map, const QString& path, int templateId = kTemplateId);
    // The filling alone: CR, LF, TAB and 0xFF dropped, one LF after each template line, "{%Name%}" replaced by the
    // name's value in UTF-8.
    static void ReplacePlaceholders(const QByteArray& templateText, const ReportMap& map, QByteArray& output);
    // Writes the text whole (a temporary file renamed over the old one); false when it cannot be written.
    bool WriteReportFile(const QByteArray& text, const QString& path);
    // Writes a bitmap of the program as a BMP file: the file header, then the bitmap's header, colours and pixels
    // as they are. False when the bitmap is missing or damaged, or the file cannot be written.
    bool SaveBitmapResource(int bitmapId, const QString& path);

    // The template of an id; empty when the program has none.
    static QByteArray TemplateText(int templateId);
};

// The placeholder map of the shown test: labels as they are, values from users and devices HTML-escaped.
ReportMap BuildReportMap(const ReportValues& values, const ReportContext& context);

// Saves the report of the shown test into its folder: the two logos, the graph (saveChart writes the JPEG to the
// path it is given), the page, then the audit event. A failed step tells the user and ends the save. Values never
// loaded from a stored test are not saved (logged). The folder goes to `folder` when given.
bool SaveHtmlReport(const ReportValues& values, const ReportContext& context,
                    const std::function<bool(const QString&)>& saveChart, QString* folder = nullptr);

}  // namespace quazle
