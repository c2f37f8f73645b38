/*
 * Turns a stored test into an HTML report in a folder of its own, together with two logos and a
 * chart. SaveHtmlReport runs the steps in order: it finds or makes the folder, builds the map from
 * placeholder names to texts, saves the pictures, and then fills the template and writes the page.
 * The first step that fails ends the run with a message to the user, and the audit trail entry
 * follows after everything is written. Map values enter the page unchanged, so escaping has to
 * happen while the map is built.
 */
#include "reports/ReportGenerator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include "common/AppLog.h"
#include "common/AuditTrail.h"
#include "common/ZltUtility.h"
#include "platform/Folders.h"
#include "platform/SafeFile.h"
#include "platform/Strings.h"

namespace quazle {

namespace {

// Numbers of texts in the string table: the top report folder, the audit text for a saved report,
// the page's file name without extension, and the subfolder SaveHtmlReport uses.
constexpr unsigned IDS_REPORTS = 116;
constexpr unsigned IDS_REPORT_SAVED = 209;
constexpr unsigned IDS_REPORT_FILE = 64188;
constexpr unsigned IDS_SI = 64189;

const char* const kAuditCategory = "2A41ADC0-9266-11d5-A5B7-006008AF8E7D";
const char* const kAuditGroup = "82A7A793-91C7-11d5-A5B6-006008AF8E7D";

// The cast matters where char is signed: the byte 0xFF would compare as -1 and slip through. That
// byte does not occur in valid UTF-8, so dropping it cannot damage a character.
bool isDropped(char c) { return c == '\r' || c == '\n' || c == '\t' || static_cast<unsigned char>(c) == 0xFF; }

// A resource that cannot be opened looks like an empty one; both callers treat an empty result as
// a failure.
QByteArray resourceBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A text from a user or a device as HTML text; line breaks of a note stay line breaks.
QString escaped(const QString& text) {
    // Escaping comes first, or the break tags inserted below would be escaped as well. The pair of
    // carriage return and line feed is replaced before the single line feed, so that no carriage
    // return stays behind.
    QString html = text.toHtmlEscaped();
    html.replace(QLatin1String("\r\n"), QLatin1String("<br>"));
    html.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return html;
}

}  // namespace

// Makes a tag or serial number usable in a folder name by keeping the part before the first
// reserved or control character: "FT-101/A" gives "FT-101". A text that begins with such a
// character gives an empty one. Different tags can end up equal, which is one more reason why the
// name alone does not identify a test.
QString ReportGenerator::CutAtReservedCharacter(const QString& text) {
    static const QString reserved = QStringLiteral("*/:<>?\\|");
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (reserved.contains(text[i]) || text[i].category() == QChar::Other_Control) return text.left(i);
    }
    return text;
}

// Creates the levels one below the other under the data folder. Each level must be a single plain
// name; separators and dot names are refused because they could lead out of the data folder.
// Levels made before a refusal stay on disk.
bool ReportGenerator::MakeReportFolder(const QStringList& levels, QString& path) {
    QString current = QDir::cleanPath(zlt::Folders::dataDir());
    bool ok = true;
    for (const QString& level : levels) {
        if (level.isEmpty() || level == QLatin1String(".") || level == QLatin1String("..") ||
            level.contains(QLatin1Char('/')) || level.contains(QLatin1Char('\\'))) {
            zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "Report folder name refused: \"%s\"", level);
            return false;
        }
        current += QLatin1Char('/') + level;
        // mkdir makes one level and reports failure for a folder that already exists, hence the
        // test before it.
        if (!QFileInfo(current).isDir() && !QDir().mkdir(current)) ok = false;
    }
    if (ok) {
        // The caller's path is set once every level exists; on failure it is left as it was.
        path = current;
        zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_DEBUG, path);
    }
    return ok;
}

// Tag FT-101, serial 12345 and counter 7 give the folder "FT-101-12345-7". Cutting both texts
// removes the slashes and backslashes that MakeReportFolder would refuse, and the hyphens keep the
// name from being empty.
bool ReportGenerator::MakeReportPath(const QString& subFolder, const QString& tag, const QString& serial, int counter,
                                     QString& path) {
    const QString last =
        QStringLiteral("%1-%2-%3").arg(CutAtReservedCharacter(tag), CutAtReservedCharacter(serial)).arg(counter);
    return MakeReportFolder({zlt::LoadString(IDS_REPORTS), subFolder, last}, path);
}

// Finds the folder that belongs to exactly this test, or makes a new one. Saving the same test
// again returns the same folder, while another test with the same tag, serial and counter gets a
// numbered one.
bool ReportGenerator::MakeReportPathForTest(const QString& subFolder, const QString& tag, const QString& serial,
                                            int counter, const QString& test, QString& path) {
    const QString base =
        QStringLiteral("%1-%2-%3").arg(CutAtReservedCharacter(tag), CutAtReservedCharacter(serial)).arg(counter);
    // Built in the same way as the path in MakeReportFolder, so that the search below looks at the
    // folder that would be created.
    const QString parent = QDir::cleanPath(zlt::Folders::dataDir()) + QLatin1Char('/') + zlt::LoadString(IDS_REPORTS) +
                           QLatin1Char('/') + subFolder;
    const QByteArray note = test.toUtf8() + '\n';
    // Counters start again on a reset device and logs are merged from other stations: the name alone does not
    // tell the test. A folder without a note was made before notes were kept, and is taken as another test's.
    for (int n = 1; n <= 1000; ++n) {
        // The first candidate has the plain name, the next ones end in -2, -3 and so on up to
        // -1000.
        const QString last = n == 1 ? base : QStringLiteral("%1-%2").arg(base).arg(n);
        const QString candidate = parent + QLatin1Char('/') + last;
        if (QFileInfo::exists(candidate)) {
            // The note must match byte for byte, closing line feed included. A missing, unreadable
            // or different note moves the search on to the next number.
            QFile noteFile(candidate + QLatin1Char('/') + QLatin1String(kTestFileName));
            if (!noteFile.open(QIODevice::ReadOnly) || noteFile.readAll() != note) continue;
            path = candidate;
            return true;
        }
        if (!MakeReportFolder({zlt::LoadString(IDS_REPORTS), subFolder, last}, path)) return false;
        QString error;
        // Without its note the folder could not be recognised on the next save, so a failed note
        // fails the whole call.
        if (!zlt::writeFileAtomically(path + QLatin1Char('/') + QLatin1String(kTestFileName), note, &error)) {
            zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "The report folder %s could not note its test: %s", path,
                          error);
            return false;
        }
        return true;
    }
    zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "No report folder is free for %s in %s", base, parent);
    return false;
}

QByteArray ReportGenerator::TemplateText(int templateId) {
    return resourceBytes(QStringLiteral(":/reports/%1.html").arg(templateId));
}

// Copies the template and replaces each {%Name%} by the map's text for Name. The states live
// outside the line loop, so a name may continue on the next line; the line break is then written
// before the value. Inserted values are not scanned again, so a "{%" inside a note stays text.
void ReportGenerator::ReplacePlaceholders(const QByteArray& templateText, const ReportMap& map, QByteArray& output) {
    output.clear();
    output.reserve(templateText.size() + 4096);
    bool inPlaceholder = false;
    bool percentSeen = false;  // a '%' inside a name, which closes it when a '}' follows
    bool braceHeld = false;
    std::string name;
    qsizetype start = 0;
    while (start < templateText.size()) {
        qsizetype end = templateText.indexOf('\n', start);
        if (end < 0) end = templateText.size();
        for (qsizetype i = start; i < end; ++i) {
            const char c = templateText[i];
            if (isDropped(c)) {
                // The held brace is written before the dropped character is skipped, so "{", a tab
                // and "%" do not open a placeholder. Inside a name a dropped character simply
                // vanishes.
                if (braceHeld) output += '{';
                braceHeld = false;
                continue;
            }
            if (inPlaceholder) {
                if (c == '}' && percentSeen) {
                    const auto it = map.find(name);
                    // A name the map does not know leaves nothing in the page, neither its text
                    // nor its marks.
                    if (it != map.end()) output += it->second.toUtf8();
                    inPlaceholder = percentSeen = false;
                } else if (c == '%') {
                    percentSeen = true;
                } else {
                    percentSeen = false;
                    // A '%' that does not close the name is itself left out of it: "a%b" is looked
                    // up as "ab".
                    name += c;
                }
                continue;
            }
            if (braceHeld) {
                braceHeld = false;
                if (c == '%') {
                    inPlaceholder = true;
                    percentSeen = false;
                    name.clear();
                } else {
                    output += '{';
                    output += c;
                }
                continue;
            }
            if (c == '{')
                braceHeld = true;
            else
                output += c;
        }
        // A '{' at the very end of a line is text: it opens nothing on the next line.
        if (braceHeld) output += '{';
        braceHeld = false;
        // Each line ends in a single line feed, whatever ending the template had; a last line
        // without one gains it.
        output += '\n';
        start = end + 1;
    }
}

bool ReportGenerator::WriteReportFile(const QByteArray& text, const QString& path) {
    QString error;
    if (zlt::writeFileAtomically(path, text, &error)) return true;
    zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "The report could not be written: %s", error);
    return false;
}

// A missing or empty template fails before anything is written, so an existing report at the path
// stays.
bool ReportGenerator::GenerateReport(const ReportMap& map, const QString& path, int templateId) {
    const QByteArray templateText = TemplateText(templateId);
    if (templateText.isEmpty()) return false;
    QByteArray report;
    ReplacePlaceholders(templateText, map, report);
    return WriteReportFile(report, path);
}

// Writes a bitmap resource as a file, with a file header rebuilt from the information header. The
// sizes are calculated from width, height and colour depth, so the size and offset fields of the
// resource's own file header play no part.
bool ReportGenerator::SaveBitmapResource(int bitmapId, const QString& path) {
    const QByteArray file = resourceBytes(QStringLiteral(":/bitmaps/%1.bmp").arg(bitmapId));
    constexpr int kFileHeader = 14, kInfoHeader = 40;
    // Guarantees a whole 40-byte information header, so the reads at offsets 4, 8 and 14 stay
    // inside the data.
    if (file.size() < kFileHeader + kInfoHeader) return false;
    const QByteArray dib = file.mid(kFileHeader);
    const auto* p = reinterpret_cast<const uchar*>(dib.constData());
    const qint64 width = qFromLittleEndian<qint32>(p + 4);
    const qint64 height = qFromLittleEndian<qint32>(p + 8);
    const int bits = qFromLittleEndian<quint16>(p + 14);
    // A colour table has four bytes per entry: 2 entries for 1 bit, 16 for 4 bits and 256 for 8
    // bits. Other depths are taken to have none.
    const qint64 palette = bits == 1 ? 8 : bits == 4 ? 64 : bits == 8 ? 1024 : 0;
    // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits are 15 bytes and take 16,
    // and 10 pixels of 1 bit are 2 bytes and take 4.
    const qint64 rowSize = ((width * bits + 7) / 8 + 3) / 4 * 4;
    // A negative height marks an image stored from the top row down; its size counts the rows all
    // the same.
    const qint64 imageSize = rowSize * (height < 0 ? -height : height);
    const qint64 body = kInfoHeader + palette + imageSize;
    // A bitmap shorter than its header says is damaged: nothing is read beyond its end.
    if (width <= 0 || imageSize <= 0 || body > dib.size()) return false;

    uchar header[kFileHeader] = {'B', 'M'};
    // Offset 2 holds the file size and offset 10 the start of the pixels, for an 8-bit image 14 +
    // 40 + 1024 = 1078. The bytes between them stay zero.
    qToLittleEndian<quint32>(static_cast<quint32>(kFileHeader + body), header + 2);
    qToLittleEndian<quint32>(static_cast<quint32>(kFileHeader + kInfoHeader + palette), header + 10);
    // Bytes after the calculated image are cut off, so the file's length agrees with its header.
    const QByteArray bytes = QByteArray(reinterpret_cast<const char*>(header), kFileHeader) + dib.left(body);
    QString error;
    if (zlt::writeFileAtomically(path, bytes, &error)) return true;
    zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "A report picture could not be written: %s", error);
    return false;
}

// Builds the texts for the template's placeholders; a key must equal the name in the template
// exactly, or its place stays empty. Texts from users and devices go through escaped, whereas
// numbers, labels and prepared paragraphs are inserted as they come.
ReportMap BuildReportMap(const ReportValues& v, const ReportContext& context) {
    using namespace ReportText;
    const QString brand = Brand(v);
    const QString title = Title(v);
    const ReportProgram program = v.program;
    const bool scheduler = program == ReportProgram::Scheduler;
    // The scheduler's template is UTF-8 and takes the sign as it is.
    const QString micro =
        scheduler ? MicroSeconds(program) : MicroSeconds(program).replace(QChar(0x00B5), QLatin1String("&micro;"));
    const QString seconds = Seconds(program);
    const QString density = DensityUnit(context, program);
    // The scheduler's report always has the factory zero row.
    const bool factoryZero = scheduler || context.factoryZeroAvailable;
    const auto with = [](const QString& number, const QString& unit) { return number + QLatin1Char(' ') + unit; };
    const auto label = [](const char* text) { return QString::fromUtf8(text); };

    ReportMap m;
    // The title is copied for each use because replace changes the string it is called on. A
    // window title cannot show tags, so its line breaks become spaces.
    m["WindowTitle"] = QString(title).replace(QLatin1Char('\n'), QLatin1Char(' '));
    m["Title"] = QString(title).replace(QLatin1Char('\n'), QLatin1String("<br>"));
    // Bare file names, which the page resolves in its own folder. They must equal the names under
    // which SaveHtmlReport saves the pictures.
    m["ZozudiVuri"] = QStringLiteral("zozudivuri.bmp");
    m["RovOvov"] = QStringLiteral("rovovov.bmp");
    m["Date"] = escaped(LongDate(v.testDate));
    m["Time"] = Time(v.testDate);
    // Fills two placeholders from one name: "K1" gets the label and "K1Val" the value.
    const auto pair = [&](const char* name, const char* text, const QString& value) {
        m[name] = label(text);
        m[std::string(name) + "Val"] = value;
    };
    pair("InstrumentOwner", kInstrumentOwner, escaped(v.instrOwner));
    pair("Company", kCompany, escaped(v.company));
    pair("ContactName", kContactName, escaped(v.contact));
    pair("Telephone", kTelephone, escaped(v.phone));
    m["TransmitterIdentification"] = label(kTransmitterIdentification);
    pair("TransTag", kTransTag, escaped(v.transTag));
    pair("TransModel", kTransModel, escaped(v.transmitterModel));
    pair("TranSerialNum", kTranSerialNum, escaped(v.transmitterSerial));
    pair("TransmitterID", kTransmitterId, escaped(v.hartDeviceId));
    m["SensorIdentification"] = label(kSensorIdentification);
    pair("SensorModel", kSensorModel, escaped(v.sensorModel));
    pair("SensorSerialNum", kSensorSerialNum, escaped(v.sensorSerial));
    m["FlowConfiguration"] = label(kFlowConfiguration);
    pair("FlowDamping", kFlowDamping, with(Number(v.flowDamping), seconds));
    pair("FlowCaliFactor", kFlowCaliFactor, escaped(v.flowCal));
    pair("MassFactor", kMassFactor, Number(v.massFactor));
    pair("DensityFactor", kDensityFactor, Number(v.densityFactor));
    pair("VolumeFactor", kVolumeFactor, Number(v.volFactor));
    // The factory zero's label carries its own colon, so a device without one leaves no stray colon.
    m["FactoryZero"] = factoryZero ? label(kFactoryZero) + QLatin1Char(':') : QString();
    const QString zeroGap = scheduler ? QStringLiteral("  ") : QStringLiteral(" ");
    // Put together by hand because the gap before the unit differs: two spaces for the scheduler,
    // one otherwise.
    m["FactoryZeroVal"] = factoryZero ? Number(v.factoryZero) + zeroGap + micro : QString();
    m["DensityConfiguration"] = label(kDensityConfiguration);
    pair("DensityDamp", kDensityDamp, with(Number(v.densityDamping), seconds));
    pair("K1", "K1", with(Number(v.k1), micro));
    pair("K2", "K2", with(Number(v.k2), micro));
    pair("D1", "D1", with(Number(v.d1), density));
    pair("D2", "D2", with(Number(v.d2), density));
    m["TestDefinition"] = label(kTestDefinition);
    pair("TestName", kTestName, escaped(v.testName));
    pair("Note", kNote, escaped(v.testNote));
    pair("SpecUncertLimit", kSpecUncertLimit, UncertaintyLimit(v));
    m["SensorOperatingConditions"] = label(kSensorOperatingConditions);
    // Joins a process value to the name of its unit, which is looked up by code in the table for
    // that quantity.
    const auto process = [&](double value, const char* table, int code) {
        return with(ProcessNumber(value, program), escaped(UnitName(table, code, context, program)));
    };
    pair("MassFlow", kMassFlow, process(v.massFlow, kMassFlowUnits, v.massFlowUnits));
    pair("VolumeFlow", kVolumeFlow, process(v.volFlow, kVolFlowUnits, v.volFlowUnits));
    pair("Density", kDensity, process(v.density, kDensityUnits, v.densityUnits));
    pair("Temperature", kTemperature, process(v.temperature, kTempUnits, v.tempUnits));
    pair("ExternalPressure", kExternalPressure, process(v.staticPress, kPressureUnits, v.pressUnits));
    pair("CurrentZero", kCurrentZero, with(Number(v.currentZero), micro));
    m["TestCondition"] = label(kTestCondition);
    pair("ConfigurationChanged", kConfigurationChanged, YesNo(v.configChanged));
    pair("ZeroChanged", kZeroChanged, YesNo(v.zeroChanged));
    m["QuazleTestResults"] = label(kQuazleTestResults);
    pair("Quazle", kQuazle, PassFail(v));
    m["QuazleCounter"] = CounterLabel(v);
    m["QuazleCounterVal"] = CounterValue(v);
    m["CustomerSignature"] = label(kCustomerSignature);
    // Must equal the file name handed to saveChart.
    m["Chart"] = QStringLiteral("SIGraph.jpg");
    m["ReportNotes"] = label(kNotes);
    m["Notes1Title"] = label(kMethodology);
    m["Notes1Para1"] = zlt::LoadString(64178);
    m["Notes1Para2"] = Paragraph(64179, brand);
    m["Notes2Title"] = label(kProceduralKeys);
    m["Notes2Para1"] = Paragraph(64180, brand);
    m["Notes2Para2"] = Paragraph(64181, brand);
    // The plus-minus sign becomes its numeric entity, plain ASCII that reads the same in any page
    // encoding.
    m["Notes2Para3"] = zlt::LoadString(64182).replace(QChar(0x00B1), QLatin1String("&#177;"));
    m["Notes2Para4"] = Paragraph(64183, brand);
    m["Notes3Title"] = label(kOutcome);
    m["Notes3Para1"] = Paragraph(64184, brand);
    m["Notes3Para2"] = Paragraph(64185, brand);
    return m;
}

// Saves the report of the loaded test and returns true when the page and all three pictures are
// written. Without a loaded test it returns false with a log entry and shows no message.
bool SaveHtmlReport(const ReportValues& values, const ReportContext& context,
                    const std::function<bool(const QString&)>& saveChart, QString* folder) {
    zlt::CAppLog* log = zlt::GetAppLog();
    if (!values.loaded) {
        zlt::WriteLog(log, zlt::LOG_INFO, "No stored test is shown: no report saved");
        return false;
    }
    const QDateTime& d = values.testDate;
    zlt::WriteLog(log, zlt::LOG_DEBUG, "%04d%02d%02d-%02d%02d%02d", d.date().year(), d.date().month(), d.date().day(),
                  d.time().hour(), d.time().minute(), d.time().second());

    ReportGenerator generator;
    // Each failing step below leaves through this, so the user sees one message per attempt. Files
    // already written stay in the folder.
    const auto fail = [&] {
        zlt::ZltMessageBox(0, QString::fromUtf8(ReportText::kUnableToSave), QString(), 0);
        return false;
    };
    QString path;
    // The stored test as the device and the database know it: device, sensor, counter and the stored test date.
    const QString test = QStringList{values.hartDeviceId, values.sensorSerial, QString::number(values.Counter()),
                                     values.testDate.toString(Qt::ISODateWithMs)}
                             .join(QLatin1Char('|'));
    // Saving the same test again therefore writes into its earlier folder and replaces the files
    // there.
    if (!generator.MakeReportPathForTest(zlt::LoadString(IDS_SI), values.transTag, values.transmitterSerial,
                                         values.Counter(), test, path)) {
        return fail();
    }
    const QString page = zlt::LoadString(IDS_REPORT_FILE) + QStringLiteral(".html");
    const ReportMap map = BuildReportMap(values, context);
    if (!QFileInfo(path).isDir() && !QDir().mkpath(path)) return fail();
    // The pictures come before the page, so a failed picture ends the run before a page that
    // refers to it is written.
    if (!generator.SaveBitmapResource(ReportGenerator::kLogoLeftId, path + QStringLiteral("/zozudivuri.bmp")))
        return fail();
    if (!generator.SaveBitmapResource(ReportGenerator::kLogoRightId, path + QStringLiteral("/rovovov.bmp")))
        return fail();
    // An empty function counts as a failed chart; calling it would throw.
    if (!saveChart || !saveChart(path + QStringLiteral("/SIGraph.jpg"))) return fail();
    if (!generator.GenerateReport(map, path + QLatin1Char('/') + page)) return fail();

    const QString saved = zlt::LoadString(IDS_REPORT_SAVED);
    // Reached after the page is on disk, so the audit trail lists no report that failed on the
    // way.
    zlt::ZltUtility::WriteToAuditTrail(QLatin1String(kAuditGroup), QLatin1String(kAuditCategory), saved);
    zlt::WriteLog(log, zlt::LOG_DEBUG, saved);
    // The folder is optional for the caller and is set on success alone.
    if (folder) *folder = path;
    return true;
}

}  // namespace quazle
