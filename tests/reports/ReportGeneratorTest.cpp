/*
 * Checks report saving from its parts up to whole saves. The first tests call ReportGenerator
 * directly for placeholders, folder names, logos and the template; the later ones load a stored
 * test through ResultsFile, then build the value map or run SaveHtmlReport, with scripted prompts
 * and audit trail where those matter. The tests share the reports folder on disk, and several
 * remove it themselves because the same tag, serial number and counter lead to the same folder
 * name.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtEndian>

#include "common/AuditTrail.h"
#include "platform/Folders.h"
#include "platform/Prompts.h"
#include "reports/ReportGenerator.h"
#include "reports/TrendPlot.h"
#include "tests/reports/ReportFixture.h"

using quazle::ReportContext;
using quazle::ReportGenerator;
using quazle::ReportMap;
using quazle::ReportValues;

namespace {

// A file that cannot be opened reads as empty, so a missing golden file shows up as a mismatch
// with empty text.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// cleanPath drops a trailing slash and doubled separators, so the tests can compare folders as
// plain strings.
QString reportsRoot() { return QDir::cleanPath(zlt::Folders::dataDir()) + QStringLiteral("/Reports/SI"); }

// The sheet's part of a save: the trend graph as the report's JPEG.
bool saveChart(const QString& path) {
    // The points are fixed, not taken from the stored test. Callers check the picture's presence
    // or size, not what it draws.
    quazle::TrendGraph graph;
    graph.title = QStringLiteral("Structural Integrity Normalized Stiffness");
    graph.limit = 4.0;
    graph.points = {{QStringLiteral("6"), 0.4f, -0.2f, true, true}, {QStringLiteral("7"), 2.0f, -0.75f, true, true}};
    return quazle::TrendPlot::Save(graph, quazle::TrendPlot::kReportImageSize, path);
}

// Compares with a golden file in the test data; ZLT_UPDATE_GOLDEN=1 writes the golden file instead.
void expectGolden(const QByteArray& actual, const QString& name) {
    const QString golden = QStringLiteral(ZLT_TEST_DATA_DIR "/") + name;
    // In update mode nothing is compared: the test passes once the file is written, so a second
    // run without the variable is needed to check anything.
    if (!qEnvironmentVariableIsEmpty("ZLT_UPDATE_GOLDEN")) {
        QFile file(golden);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(actual);
        return;
    }
    // As std::string, both texts are printed readably by gtest when they differ.
    EXPECT_EQ(actual.toStdString(), readAll(golden).toStdString()) << name.toStdString();
}

}  // namespace

TEST(ReportGenerator, FillsPlaceholdersLineByLine) {
    const ReportMap map{{"Name", QStringLiteral("Zürich <b>")}, {"AB", QStringLiteral("ab")}};
    struct Case {
        const char* templ;
        QByteArray expected;
    };
    // Expected bytes are exact, line ends included. In the case where a name crosses a line, the
    // LF comes out before the value, because the line ends while the name is still being
    // collected: "{%Na", line end, "me%}!" gives an empty line and then the value of Name.
    for (const Case& c : {
             Case{"<p>{%Name%}</p>\r\n", QByteArray("<p>Z\xC3\xBCrich <b></p>\n")},  // UTF-8, no escaping here
             Case{"\t\t<td>{%Missing%}</td>\r\n", "<td></td>\n"},                    // indentation and CR dropped
             Case{"a\r\nb", "a\nb\n"},                                               // every line ends in one LF
             Case{"x{\r\ny", "x{\ny\n"},                                             // '{' before a dropped character
             Case{"x{\ny", "x{\ny\n"},                                               // '{' ending a line is kept
             Case{"a { b }\n", "a { b }\n"},                                         // CSS braces stay
             Case{"{%A%B%}\n", "ab\n"},                                              // '%' inside a name is skipped
             Case{"{%Na\r\nme%}!\n", "\nZ\xC3\xBCrich <b>!\n"},                      // a name may cross a line
             Case{"50% off\xFF\n", "50% off\n"},                                     // 0xFF dropped, '%' outside kept
             Case{"{x}{%AB%}\n", "{x}ab\n"},
         }) {
        QByteArray out;
        ReportGenerator::ReplacePlaceholders(QByteArray(c.templ), map, out);
        EXPECT_EQ(out, c.expected) << c.templ;
    }
}

TEST(ReportGenerator, FolderNamesStayInsideTheReportsFolder) {
    struct Case {
        QString tag;
        QString serial;
        int counter;
        QString folder;
    };
    // Built from a QChar because a zero inside a C string literal would end the conversion to
    // QString there.
    const QString nul = QString(QChar(0));
    // Tag and serial number are each cut at the first character a folder name may not hold, then
    // joined with the counter: "A/B:1" keeps "A" and gives "A-1234567-3". A part may still be
    // "..", but the joined name is then "..-1234567-1", an ordinary folder name and not a step
    // upwards.
    for (const Case& c : {
             Case{"FT-101", "1234567", 12, "FT-101-1234567-12"},
             Case{"A/B:1", "1234567", 3, "A-1234567-3"},
             Case{"../../etc", "1234567", 1, "..-1234567-1"},
             Case{"FT\\..\\..", "..", 2, "FT-..-2"},
             Case{"tag*?<>|", "12/../../x", 4, "tag-12-4"},
             Case{"", "", 0, "--0"},
             Case{"line" + nul + "cut", "99\n88", 5, "line-99-5"},
         }) {
        ReportGenerator generator;
        QString path;
        ASSERT_TRUE(generator.MakeReportPath(QStringLiteral("SI"), c.tag, c.serial, c.counter, path))
            << c.folder.toStdString();
        EXPECT_EQ(path, reportsRoot() + QLatin1Char('/') + c.folder);
        EXPECT_TRUE(QFileInfo(path).isDir());
        // The parent must be the reports root itself, so a folder made higher up or deeper down
        // fails here.
        EXPECT_EQ(QFileInfo(path).dir().absolutePath(), reportsRoot());
    }
    // Levels given directly to MakeReportFolder are refused, not cut, when they are empty, a dot
    // name or hold a separator. On refusal the output path must keep its old value, which is why
    // it starts with a recognisable text.
    ReportGenerator generator;
    QString path = QStringLiteral("unchanged");
    for (const char* level : {"..", ".", "", "a/b"}) {
        EXPECT_FALSE(generator.MakeReportFolder({QStringLiteral("Reports"), QString::fromLatin1(level)}, path));
        EXPECT_EQ(path, QStringLiteral("unchanged"));
    }
}

TEST(ReportGenerator, LogoFileIsTheBitmapBehindAFileHeader) {
    QTemporaryDir dir;
    ReportGenerator generator;
    for (int id : {ReportGenerator::kLogoLeftId, ReportGenerator::kLogoRightId}) {
        // Both logos go to the same path, so the second save must also replace an existing file
        // completely.
        const QString path = dir.filePath(QStringLiteral("logo.bmp"));
        ASSERT_TRUE(generator.SaveBitmapResource(id, path));
        const QByteArray resource = readAll(QStringLiteral(":/bitmaps/%1.bmp").arg(id));
        const QByteArray file = readAll(path);
        ASSERT_EQ(file.size(), resource.size());
        EXPECT_EQ(file.left(2), QByteArray("BM"));
        // A bitmap file starts with a 14-byte header: "BM", the file size at offset 2 and the
        // start of the pixels at offset 10. With the 40-byte info header and no colour table the
        // pixels start at 14 + 40 = 54.
        EXPECT_EQ(qFromLittleEndian<quint32>(file.constData() + 2), static_cast<quint32>(file.size()));
        EXPECT_EQ(qFromLittleEndian<quint32>(file.constData() + 10), 54u);  // 24-bit: no colour table
        // From byte 14 on, the saved file must equal the resource; the header before that is
        // checked field by field above.
        EXPECT_EQ(file.mid(14), resource.mid(14));
        EXPECT_EQ(QImageReader(path).size(), QSize(438, 269));
    }
    // An unknown id must fail without leaving an empty file behind.
    EXPECT_FALSE(generator.SaveBitmapResource(99999, dir.filePath(QStringLiteral("none.bmp"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("none.bmp"))));
}

// Every report shows the same two logos whatever its outcome, beside the verdict: neither of either program may read
// as one (a pass's green or a fail's red).
TEST(ReportGenerator, LogosShowNoVerdictColour) {
    for (int id : {ReportGenerator::kLogoLeftId, ReportGenerator::kLogoRightId, 185, 184}) {
        SCOPED_TRACE(id);
        const QImage logo(QStringLiteral(":/bitmaps/%1.bmp").arg(id));
        ASSERT_FALSE(logo.isNull());
        int verdictPixels = 0;
        for (int y = 0; y < logo.height(); ++y)
            for (int x = 0; x < logo.width(); ++x) {
                const QColor c = logo.pixelColor(x, y);
                // A pixel counts when green or red exceeds both other channels by more than 40.
                // Green 180 over red and blue 60 counts (180 > 100); green 150 over 120 does not
                // (150 < 160), so greys and faint tints pass.
                verdictPixels +=
                    c.green() > std::max(c.red(), c.blue()) + 40 || c.red() > std::max(c.green(), c.blue()) + 40;
            }
        EXPECT_EQ(verdictPixels, 0);
    }
}

TEST(ReportGenerator, TemplateHasEveryPlaceholderOfTheMap) {
    const QByteArray templ = ReportGenerator::TemplateText(ReportGenerator::kTemplateId);
    ASSERT_FALSE(templ.isEmpty());
    // Empty values are enough here: the map must hold all its names even when there is nothing to
    // show for them.
    const ReportMap map = quazle::BuildReportMap(ReportValues{}, ReportContext{});
    EXPECT_EQ(map.size(), 96u);
    for (const auto& [name, value] : map) {
        EXPECT_EQ(templ.count(QByteArray("{%") + name.c_str() + "%}"), 1) << name;
    }
    // The loop proves that each name of the map stands once in the template. The equal total then
    // proves the reverse, that the template has no placeholder the map does not fill.
    EXPECT_EQ(templ.count("{%"), 96);
}

// The report of a stored test of each protocol and test generation, against its golden file.
TEST(ReportGenerator, ReportOfAStoredTestMatchesItsGoldenFile) {
    // Dates and numbers in the page follow the user's locale, so it is pinned before the page is
    // built; otherwise the golden files would match on some machines only.
    reporttest::EnglishLocale locale;
    struct Case {
        const char* name;
        int protocol;
        bool later;
        bool factoryZero;
        const char* folder;
    };
    for (const Case& c : {Case{"hart-earlier", 1, false, true, "FT-101-3141592-7"},
                          Case{"hart-later", 1, true, false, "FT-101-3141592-12"},
                          Case{"fieldbus-earlier", 2, false, false, "FT-101-3141592-7"},
                          Case{"fieldbus-later", 2, true, true, "FT-101-3141592-12"}}) {
        SCOPED_TRACE(c.name);
        reporttest::ResultsFile file;
        // The default row has idQZCount 7 and idRunNumber 0. A later-generation case sets
        // idRunNumber to 12, and the counter that ends the folder name changes with it, from -7 to
        // -12.
        file.add(reporttest::storedTest(c.later ? QVariantMap{{"idRunNumber", 12}} : QVariantMap{}));
        const ReportValues values = file.newest(c.later ? 1 : 0);
        // The context holds a pointer to the fixture's database, so the fixture must outlive the
        // save.
        const ReportContext context{c.factoryZero, c.protocol, &file.db};
        // Created before the save so that the event written during it is caught.
        zlt::ScriptedAuditTrail audit;
        QString folder;
        ASSERT_TRUE(quazle::SaveHtmlReport(values, context, saveChart, &folder));
        EXPECT_EQ(folder, reportsRoot() + QLatin1Char('/') + QLatin1String(c.folder));
        expectGolden(readAll(folder + QStringLiteral("/Report.html")), QStringLiteral("report-%1.html").arg(c.name));
        EXPECT_EQ(QImageReader(folder + QStringLiteral("/SIGraph.jpg")).size(), QSize(650, 450));
        EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/zozudivuri.bmp")));
        EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/rovovov.bmp")));
        const auto events = audit.eventsWritten();
        ASSERT_EQ(events.size(), 1u);
        const zlt::AuditProperties& event = events[0];
        // Looks for the pair anywhere in the event, so the order of the properties and any further
        // ones do not matter.
        EXPECT_NE(std::find(event.begin(), event.end(),
                            std::pair{QStringLiteral("EventReason"), QStringLiteral("Report has been saved.")}),
                  event.end());
        // The HART and fieldbus cases use the same two folder names, so a report left here could
        // satisfy the file checks of a later case.
        QDir(reportsRoot()).removeRecursively();
        QFile::remove(dbtest::defaultDbPath());
    }
}

TEST(ReportGenerator, ValuesFromUsersAndDevicesAreEscaped) {
    reporttest::EnglishLocale locale;
    reporttest::ResultsFile file;
    file.add(reporttest::storedTest({{"txtInstrOwner", "<script>alert(1)</script>"},
                                     {"txtCompany", "Smith & Sons \"Ltd\""},
                                     {"txtTestNote", "line one\nline <two>"},
                                     {"txtFlowCal", "<b>60</b>"},
                                     {"txtTransTag", "<i>FT</i>"}}));
    ReportValues values = file.newest(0);
    // The fixture sets the model itself after loading the row, so the markup has to be put in here
    // and not in the stored test.
    values.sensorModel = QStringLiteral("CMF<200>");
    const ReportMap map = quazle::BuildReportMap(values, {false, 1, &file.db});
    EXPECT_EQ(map.at("InstrumentOwnerVal"), QStringLiteral("&lt;script&gt;alert(1)&lt;/script&gt;"));
    EXPECT_EQ(map.at("CompanyVal"), QStringLiteral("Smith &amp; Sons &quot;Ltd&quot;"));
    // The line break becomes a tag while the user's own angle brackets are escaped. Escaping
    // therefore has to come before the tag is inserted, or the tag would show up as text.
    EXPECT_EQ(map.at("NoteVal"), QStringLiteral("line one<br>line &lt;two&gt;"));
    EXPECT_EQ(map.at("FlowCaliFactorVal"), QStringLiteral("&lt;b&gt;60&lt;/b&gt;"));
    EXPECT_EQ(map.at("TransTagVal"), QStringLiteral("&lt;i&gt;FT&lt;/i&gt;"));
    EXPECT_EQ(map.at("SensorModelVal"), QStringLiteral("CMF&lt;200&gt;"));
    // The program's own markup stays markup.
    EXPECT_EQ(map.at("Title"), QStringLiteral("Quazle<br>Structural Integrity Method"));
    EXPECT_EQ(map.at("CurrentZeroVal"), QStringLiteral("-0.25000 &micro;s"));
    EXPECT_TRUE(map.at("Notes2Para3").contains(QStringLiteral("&#177;4.0%")));
    EXPECT_EQ(map.at("TemperatureVal"), QStringLiteral("21.40000 °C"));
    // The context says that there is no factory zero to show. at() throws for an unknown name, so
    // these lines also prove that the entries exist and are merely empty; without them the
    // placeholders would have no value.
    EXPECT_TRUE(map.at("FactoryZero").isEmpty());
    EXPECT_TRUE(map.at("FactoryZeroVal").isEmpty());
}

TEST(ReportGenerator, SavingTwiceRewritesTheSameFolder) {
    reporttest::ResultsFile file;
    file.add(reporttest::storedTest());
    ReportValues values = file.newest(0);
    QString first, second;
    ASSERT_TRUE(quazle::SaveHtmlReport(values, {}, saveChart, &first));
    // The name changes but the test date does not, and the save must still count as one of the
    // same test. The new name in the page below shows that the file was really rewritten.
    values.testName = QStringLiteral("Renamed check");
    ASSERT_TRUE(quazle::SaveHtmlReport(values, {}, saveChart, &second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(QDir(first).entryList(QDir::Files).size(), 5);  // the page, the graph, two logos, the test's note
    EXPECT_TRUE(readAll(first + QStringLiteral("/Report.html")).contains("Renamed check"));
}

// Counters start again on a device that was reset: a report of another stored test with the same tag, serial
// number and counter gets a folder of its own and leaves the earlier report as it was; the same test's report is
// saved again into its own folder. A folder made before folders noted their test counts as another test's.
TEST(ReportGenerator, AReportOfAnotherTestNeverReplacesAnEarlierOne) {
    QDir(reportsRoot()).removeRecursively();
    const QString base = reportsRoot() + QStringLiteral("/FT-101-3141592-7");
    reporttest::ResultsFile file;
    file.add(reporttest::storedTest(
        {{"txtTestName", "First"}, {"dtsTestDate", zlt::dateToDbText(QDateTime(QDate(2026, 1, 5), QTime(9, 0)))}}));
    // Must be read before the second row is added, because newest() would then return the March
    // test.
    ReportValues first = file.newest(0);
    file.add(reporttest::storedTest(
        {{"txtTestName", "Second"}, {"dtsTestDate", zlt::dateToDbText(QDateTime(QDate(2026, 3, 5), QTime(9, 0)))}}));
    ReportValues second = file.newest(0);
    // Guards the premise: the tests differ in date but share counter 7, so both ask for the same
    // folder name.
    ASSERT_NE(first.testDate, second.testDate);
    ASSERT_EQ(first.Counter(), second.Counter());

    QString folder;
    ASSERT_TRUE(quazle::SaveHtmlReport(first, {}, saveChart, &folder));
    EXPECT_EQ(folder, base);
    ASSERT_TRUE(quazle::SaveHtmlReport(second, {}, saveChart, &folder));
    EXPECT_EQ(folder, base + QStringLiteral("-2"));
    EXPECT_TRUE(readAll(base + QStringLiteral("/Report.html")).contains("First"));
    EXPECT_TRUE(readAll(base + QStringLiteral("-2/Report.html")).contains("Second"));
    // Saving both again shows that a test finds its own folder: the first is not put off by "-2"
    // existing, and the second passes over the base folder and reuses "-2" instead of opening a
    // third.
    ASSERT_TRUE(quazle::SaveHtmlReport(first, {}, saveChart, &folder));
    EXPECT_EQ(folder, base);
    ASSERT_TRUE(quazle::SaveHtmlReport(second, {}, saveChart, &folder));
    EXPECT_EQ(folder, base + QStringLiteral("-2"));

    ASSERT_TRUE(QDir(reportsRoot()).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(base));
    // The temporary QFile closes at the end of the statement and leaves an empty page. The folder
    // has no note of its test, so the save must go to "-2" and leave this page empty.
    ASSERT_TRUE(QFile(base + QStringLiteral("/Report.html")).open(QIODevice::WriteOnly));
    ASSERT_TRUE(quazle::SaveHtmlReport(second, {}, saveChart, &folder));
    EXPECT_EQ(folder, base + QStringLiteral("-2"));
    EXPECT_EQ(readAll(base + QStringLiteral("/Report.html")), QByteArray());
}

TEST(ReportGenerator, FailedStepTellsTheUserAndWritesNoEvent) {
    QDir(reportsRoot()).removeRecursively();
    reporttest::ResultsFile file;
    file.add(reporttest::storedTest());
    const ReportValues values = file.newest(0);
    zlt::ScopedScriptedPrompts prompts;
    zlt::ScriptedAuditTrail audit;

    // The graph cannot be made: the logos written before it stay, the page is not written.
    QString folder;
    // The failing callback stands for a graph that cannot be written.
    EXPECT_FALSE(quazle::SaveHtmlReport(
        values, {}, [](const QString&) { return false; }, &folder));
    // Stops the test here if there is no prompt, since the next line reads the first request.
    ASSERT_EQ(prompts.service.count(), 1);
    EXPECT_EQ(prompts.service.requests()[0].text, QStringLiteral("Unable to save the reports."));
    const QString expected = reportsRoot() + QStringLiteral("/FT-101-3141592-7");
    EXPECT_TRUE(QFile::exists(expected + QStringLiteral("/rovovov.bmp")));
    EXPECT_FALSE(QFile::exists(expected + QStringLiteral("/Report.html")));
    EXPECT_TRUE(audit.eventsWritten().empty());

    // A reports folder nobody may write to.
    QDir(reportsRoot()).removeRecursively();
    const QString reports = QDir::cleanPath(zlt::Folders::dataDir()) + QStringLiteral("/Reports");
    ASSERT_TRUE(QDir().mkpath(reports));
    // Without write permission on the parent, the SI folder below it cannot be created, so this
    // save fails at its first step.
    ASSERT_TRUE(QFile::setPermissions(reports, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    {
        // A privileged user can write despite the permission bits, so the save runs under this
        // guard. The block ends it before the permissions are restored.
        dbtest::ScopedNoFileOverride asPlainUser;
        ASSERT_TRUE(asPlainUser.ok());
        EXPECT_FALSE(quazle::SaveHtmlReport(values, {}, saveChart, &folder));
    }
    QFile::setPermissions(reports, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The count runs on from the first failure: one prompt for each of the two failed saves.
    EXPECT_EQ(prompts.service.count(), 2);
    EXPECT_FALSE(QFileInfo::exists(reportsRoot()));
    EXPECT_TRUE(audit.eventsWritten().empty());
}

TEST(ReportGenerator, NothingIsSavedWithoutALoadedTest) {
    zlt::ScopedScriptedPrompts prompts;
    zlt::ScriptedAuditTrail audit;
    bool chartAsked = false;
    // The callback records that it was called and reports success, so a save that went too far
    // would be noticed and not hidden by a failing graph.
    EXPECT_FALSE(quazle::SaveHtmlReport(ReportValues{}, {}, [&](const QString&) { return chartAsked = true; }));
    EXPECT_FALSE(chartAsked);
    // Expects that no reports folder existed beforehand; the test above ends with it removed.
    EXPECT_FALSE(QFileInfo::exists(reportsRoot()));
    // Unlike a failed step, having no loaded test makes the save return false without telling the
    // user.
    EXPECT_EQ(prompts.service.count(), 0);
    EXPECT_TRUE(audit.eventsWritten().empty());
}
