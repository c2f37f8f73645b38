// Plant files: the built-in default plant, faults scripted in a file, and the messages for broken files.
#include <QFile>
#include <QTemporaryDir>

#include "PlantFixture.h"
#include "simulator/PlantJson.h"

using namespace simtest;

namespace {

// Checks the built-in plant for the variety that other tests draw on, by tallying its devices and
// then looking at single ones.
TEST(PlantFile, DefaultPlantHoldsEveryModelBothProtocolsAndTheRefusedCombinations) {
    ScopedVirtualClock clock;
    const auto plant = plant::Plant::createDefault();
    ASSERT_TRUE(plant);
    // A set, because several devices may share a type and only its presence matters.
    QSet<int> types;
    int hart = 0, ff = 0, later = 0, earlier = 0;
    for (const auto& d : plant->devices()) {
        types.insert(d->deviceType());
        (d->protocol() == plant::Protocol::HART ? hart : ff)++;
        (d->laterGeneration() ? later : earlier)++;
    }
    for (int t : {0x24, 0x25, 0x26, 0x27, 0x29, 0x2A, 0x2B, 0x33, 0x34, 0x41, 0x30})
        EXPECT_TRUE(types.contains(t)) << t;
    // Lower bounds, not exact numbers, so devices can be added to the default plant without a
    // change here.
    EXPECT_GE(hart, 5);
    EXPECT_GE(ff, 3);
    EXPECT_GE(later, 4);
    EXPECT_GE(earlier, 4);
    EXPECT_EQ(plant->device("HART-191")->config().cpType, 40);
    EXPECT_TRUE(plant->device("FF-202")->itk());
    EXPECT_EQ(plant->itemId("HART-101", "SERIAL_NUMBER"), "/DeviceID/HART-101/Param/final_assembly_number/Value");
    // The Fieldbus path depends on the device as well as the item: for the ITK device FF-202 the
    // run number is found in TRANSDUCER1600.
    EXPECT_EQ(plant->itemId("FF-202", "FCF_RUN_NUMBER_"),
              "/DeviceID/FF-202/BLOCK/TRANSDUCER1600/PARAM/FRF_QZ_Counter/Value");
    EXPECT_EQ(plant->itemId("FF-201", "HART_Frame"), "");
}

// The rows go from broken JSON, through fields that are unknown, missing or of the wrong kind, to
// values out of range and faults naming a device that is not there. Each must give no plant and a
// message that leads to the place.
TEST(PlantFile, BrokenFilesAreRejectedNamingLineAndField) {
    ScopedVirtualClock clock;
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"{\"devices\": [\n", "line 2: unexpected end of the document"},
        {"{\"devices\": []} x", "line 1: text after the end of the document"},
        {"{\"devices\": [], \"devices\": []}", "line 1: field \"devices\" given twice"},
        {"[]", "line 1: expected an object"},
        {"{\"device\": []}", "line 1, field device: unknown field"},
        {"{\"devices\": {}}", "line 1, field devices: expected a list"},
        {"{\"devices\": [\n {\"protocol\": \"HART\", \"deviceType\": 36}]}", "line 2, field devices[0].id: missing"},
        {"{\"devices\": [\n {\"id\": \"A\",\n  \"protocol\": \"Profibus\", \"deviceType\": 36}]}",
         "line 3, field devices[0].protocol: expected \"HART\" or \"FF\""},
        {"{\"devices\": [{\"id\": \"A\", \"protocol\": \"HART\", \"deviceType\": 300}]}",
         "field devices[0].deviceType: 300 is outside 0 to 255"},
        {"{\"devices\": [{\"id\": \"A\", \"protocol\": \"HART\", \"deviceType\": \"0xZZ\"}]}",
         "field devices[0].deviceType: \"0xZZ\" is not a number"},
        {"{\"devices\": [{\"id\": \"A\", \"protocol\": \"HART\", \"deviceType\": 36.5}]}",
         "field devices[0].deviceType: expected a whole number"},
        {"{\"devices\": [{\"id\": \"A/B\", \"protocol\": \"HART\", \"deviceType\": 36}]}", "field devices[0].id"},
        {"{\"devices\": [{\"id\": \"A\", \"protocol\": \"HART\", \"deviceType\": 36},\n"
         " {\"id\": \"A\", \"protocol\": \"FF\", \"deviceType\": 43}]}",
         "line 2, field devices[1].id: \"A\" given twice"},
        {"{\"devices\": [{\"id\": \"A\", \"protocol\": \"HART\", \"deviceType\": 36,\n \"colour\": 1}]}",
         "line 2, field devices[0].colour: unknown field"},
        {"{\"devices\": [{\"id\": \"A\", \"protocol\": \"HART\", \"deviceType\": 36,\n"
         " \"params\": {\n  \"K1\": \"soft\"}}]}",
         "line 3, field devices[0].params.K1: \"soft\" is not a R4 value"},
        {"{\"devices\": [{\"id\": \"A\", \"protocol\": \"HART\", \"deviceType\": 36, \"params\": {\"K9\": 1}}]}",
         "field devices[0].params.K9: not an item of the catalogue"},
        {"{\"devices\": [{\"id\": \"A\", \"protocol\": \"HART\", \"deviceType\": 36, \"types\": {\"K1\": \"Q\"}}]}",
         "field devices[0].types.K1: expected a type name"},
        {"{\"devices\": [{\"id\": \"A\", \"protocol\": \"HART\", \"deviceType\": 36, \"flowCal\": \"1.0\"}]}",
         "field devices[0].flowCal: expected ten characters"},
        {"{\"devices\": [{\"id\": \"A\", \"protocol\": \"HART\", \"deviceType\": 36,\n"
         " \"sensor\": {\"condition\": \"rusty\"}}]}",
         "line 2, field devices[0].sensor.condition: expected healthy, eroded, corroded, coated or damaged"},
        {"{\"devices\": [{\"id\": \"A\", \"protocol\": \"HART\", \"deviceType\": 36,\n"
         " \"sensor\": {\"lpo\": {\"stiffness\": -3}}}]}",
         "line 2, field devices[0].sensor.lpo.stiffness: -3 is outside"},
        {"{\"devices\": [{\"id\": \"A\", \"protocol\": \"HART\", \"deviceType\": 36,\n"
         " \"test\": {\"abort\": {\"atFraction\": 0.5}}}]}",
         "line 2, field devices[0].test.abort.code: missing"},
        {"{\"devices\": [], \"faults\": [{\"kind\": \"gremlins\"}]}",
         "field faults[0].kind: unknown fault \"gremlins\""},
        {"{\"devices\": [], \"faults\": [{\"kind\": \"silent-device\", \"device\": \"B\"}]}",
         "field faults[0].device: no device \"B\""},
        {"{\"devices\": [], \"faults\": [{\"kind\": \"silent-device\", \"code\": true}]}",
         "field faults[0].code: expected a number"},
        {"{\"devices\": [{\"id\": \"A\", \"tag\": \"unterminated}]}", "line 1: text without its closing quote"},
        // The device counts power-on seconds in 32 bits: past about 1.19 million hours the counter would overflow.
        {"{\"devices\": [{\"id\": \"A\", \"protocol\": \"HART\", \"deviceType\": 36, \"powerOnHours\": 1200000}]}",
         "field devices[0].powerOnHours: 1.2e+06 is outside 0 to"},
        {"{\"devices\": [{\"id\": \"A\", \"protocol\": \"HART\", \"deviceType\": 36, \"hoursSincePowerUp\": -1}]}",
         "field devices[0].hoursSincePowerUp: -1 is outside 0 to"},
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_FALSE(plant::Plant::fromJson(c.text, &error)) << c.text;
        // The message only has to contain the wanted text, which lets a row leave out the line
        // number or the limits of a range.
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.message))) << error.toStdString() << "\n  wanted: " << c.message;
    }
    QString error;
    EXPECT_FALSE(plant::Plant::fromFile("/nonexistent/plant.json", &error));
    // With many plant files about, line and field are not enough, so the path goes in front of the
    // message.
    EXPECT_TRUE(error.startsWith("/nonexistent/plant.json: ")) << error.toStdString();
}

// Inputs the fuzzer found: text the reader used to turn into something else without a word.
TEST(PlantFile, TextIsUtf8AndNumbersAreJson) {
    ScopedVirtualClock clock;
    const auto device = [](const QByteArray& field) {
        return "{\"devices\": [{\"id\": \"A\", \"protocol\": \"HART\", \"deviceType\": 36, " + field + "}]}";
    };
    struct Case {
        QByteArray text;
        const char* message;
    };
    // Byte B5 cannot begin a UTF-8 character, and C3 needs a second byte where the closing quote
    // follows. The escapes are a first surrogate half alone, then both halves in the wrong order.
    // 082 has a digit after its leading zero.
    const Case refused[] = {
        {device("\"tag\": \"FT-\xB5\""), "line 1: text that is not UTF-8"},
        {device("\"tag\": \"FT-\xC3\""), "line 1: text that is not UTF-8"},
        {device("\"tag\": \"\\ud83d\""), "line 1: \\u escape of half a character"},
        {device("\"tag\": \"\\ude00\\ud83d\""), "line 1: \\u escape of half a character"},
        {"{\"devices\": [],\n \"faults\": [{\"kind\": \"response-code\", \"command\": 082}]}",
         "line 2: number with a leading zero"},
    };
    for (const auto& c : refused) {
        QString error;
        EXPECT_FALSE(plant::Plant::fromJson(c.text, &error)) << c.text.toStdString();
        EXPECT_EQ(error, QString::fromUtf8(c.message)) << c.text.toStdString();
    }
    QString error;
    // The accepted counterparts: C2 B5 is the micro sign as two raw bytes, and d83d with de00 in
    // the right order joins to U+1F600.
    const auto p = plant::Plant::fromJson(device("\"tag\": \"\xC2\xB5-\\ud83d\\ude00-\\u00e4\""), &error);
    ASSERT_TRUE(p) << error.toStdString();
    EXPECT_EQ(p->device("A")->config().tag, QStringLiteral("\u00b5-\U0001F600-\u00e4"));
    // A zero is refused only when another digit follows it, so 0.5 and 0e1 are read. parseJson
    // takes a bare list here, which Plant::fromJson refuses because a plant file must be an
    // object.
    EXPECT_TRUE(plant::parseJson("[0, -0, 0.5, 10, 0e1]", &error)) << error.toStdString();
}

// Damages the default plant's text at random and requires one of two outcomes: a plant, or a
// message that names a line.
TEST(PlantFile, GarbageNeverCrashesTheReader) {
    ScopedVirtualClock clock;
    const QByteArray good = plant::Plant::defaultPlantJson();
    // The fixed seed gives the same 300 texts in each run, so a failure can be repeated.
    plant::SeededNoise noise(7);
    for (int i = 0; i < 300; ++i) {
        QByteArray text = good;
        const int edits = 1 + int(noise.next() % 4);
        for (int k = 0; k < edits; ++k) {
            // Taken from the present size for each edit, since the edits before it may have
            // shortened or lengthened the text. Four removals of at most 20 bytes take away 80 at
            // most, far too few to empty it and make the divisor zero.
            const int at = int(noise.next() % std::uint64_t(text.size()));
            switch (noise.next() % 3) {
                case 0:
                    text[at] = char(noise.next());
                    break;
                case 1:
                    text.remove(at, 1 + int(noise.next() % 20));
                    break;
                default:
                    // Opens a list, an object, a text and an escape with two of its four digits,
                    // so the reader is left inside several constructs at once.
                    text.insert(at, "[{\"\\u12");
                    break;
            }
        }
        QString error;
        const auto p = plant::Plant::fromJson(text, &error);
        // Some edits do no harm, such as a changed letter in a tag, so a plant is as good a result
        // as an error.
        EXPECT_TRUE(p || error.startsWith("line ")) << error.toStdString();
    }
    QString error;
    // A reader that recursed once per bracket without a limit would run out of stack here, which
    // no error return could report.
    EXPECT_FALSE(plant::parseJson(QByteArray(100000, '['), &error));
    EXPECT_EQ(error, "line 1: nested too deeply");
}

// Has a name of its own because GoogleTest wants one fixture class per suite, and PlantFile is
// already used with plain TEST.
class PlantFileFaults : public PlantTest {};

// Runs a scripted abort, a silence and a refused command against the virtual clock. The order of
// reads and advances is part of the test, as each step relies on the time and the fault counts
// left by the ones before.
TEST_F(PlantFileFaults, FaultsScriptedInTheFileRunOnTheClock) {
    QTemporaryDir dir;
    QFile file(dir.filePath("plant.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({
  "devices": [
    {"id": "TX-1", "protocol": "HART", "deviceType": "0x24", "swRev": 6.0, "cpType": 50, "cpSwRev": 4.0,
     "params": {"K1": 4800.5, "TAG": "PUMP-7"}, "test": {"durationSeconds": 30, "abort": {"atFraction": 0.5, "code": 5}}}
  ],
  "faults": [
    {"kind": "silent-device", "device": "TX-1", "start": 60, "duration": 30, "code": "0x8004F003"},
    {"kind": "response-code", "device": "TX-1", "item": "HART_Frame", "command": 245, "code": 11, "count": 1}
  ]
})");
    // Closed before the plant is read, since buffered text might not have reached the file yet.
    file.close();
    QString error;
    usePlant(plant::Plant::fromFile(file.fileName(), &error));
    ClientGroup g = addGroup();
    addItems(g, "TX-1", {"K1", "TAG", plant::kFrameItemName});
    EXPECT_EQ(read(g, g.handles[0]), Variant::fromR4(4800.5f));
    EXPECT_EQ(read(g, g.handles[1]), Variant::fromBstr("PUMP-7"));
    EXPECT_EQ(hart(g, g.handles[2], cmd245(1, 1)).at(2), 11);  // refused once
    // The fault has count 1 and is used up by the first command, so the same command now goes
    // through and the run can start.
    EXPECT_EQ(hart(g, g.handles[2], cmd245(1, 1)).at(2), 0);
    // The abort comes at 0.5 of 30 seconds, that is after 15; 16 is just past it and well before
    // the silence at 60.
    advance(16);
    EXPECT_EQ(hart(g, g.handles[2], {0xA6, 0x01, 0x00}).at(4 + 9), 5);  // the scripted abort
    // 16 + 45 = 61 seconds, inside the silence from 60 to 90.
    advance(45);
    HRESULT e = S_OK;
    EXPECT_TRUE(read(g, g.handles[0], &e).isEmpty());
    EXPECT_EQ(e, KRV_E_DEVICE_COMM_ERROR);
    // 61 + 30 = 91 seconds, just after the silence ends.
    advance(30);
    // e still holds the communication error of the read before, so S_OK below shows that this read
    // has set it.
    read(g, g.handles[0], &e);
    EXPECT_EQ(e, S_OK);
}

// Every third device is Fieldbus and the others HART, while odd numbers get device revision 7 and
// even ones 6, so the two properties vary independently.
TEST_F(PlantFileFaults, ALargePlantResolvesEveryDevice) {
    QByteArray json = "{\"devices\": [";
    for (int i = 0; i < 500; ++i) {
        json += QStringLiteral(
                    "%1{\"id\": \"D%2\", \"protocol\": \"%3\", \"deviceType\": %4, \"swRev\": %5, "
                    "\"cpType\": 50, \"cpSwRev\": 4.0, \"deviceRevision\": %6}")
                    .arg(i ? "," : "")
                    .arg(i)
                    .arg(i % 3 ? "HART" : "FF")
                    .arg(i % 3 ? 36 : 43)
                    .arg(i % 3 ? "6.0" : "570")
                    .arg(i % 2 ? 7 : 6)
                    .toUtf8();
    }
    json += "]}";
    QString error;
    usePlant(plant::Plant::fromJson(json, &error));
    ASSERT_EQ(plant->devices().size(), 500u);
    ClientGroup g = addGroup();
    std::vector<OPCITEMDEF> defs;
    // A step of 7 shares no factor with 2 or 3, so the sample meets each mix of protocol and
    // revision: D0, D7, D14 and D21 already cover the four. Up to D497 it makes 72 items.
    for (int i = 0; i < 500; i += 7) {
        OPCITEMDEF d;
        d.szItemID = plant->itemId(QStringLiteral("D%1").arg(i), "SERIAL_NUMBER");
        defs.push_back(d);
    }
    std::vector<OPCITEMRESULT> results;
    std::vector<HRESULT> errors;
    // In OPC, AddItems returns S_FALSE when some of the items fail, so S_OK stands for the whole
    // sample.
    EXPECT_EQ(g.mgt->AddItems(defs, &results, &errors), S_OK);
}

}  // namespace

// A plant file of thousands of devices (read a device at a time on several threads) names the line and field of a
// fault in one of its devices as a small one does, and reads texts holding braces, brackets and quotes as they are.
TEST(PlantFile, ALargeFileNamesTheLineOfAFaultyDeviceAndReadsEveryText) {
    constexpr int kDevices = 12000;
    // Well inside the list, so a wrong count of the lines or devices read before it would show in
    // the message.
    constexpr int kFaulty = 5123;
    // Builds the whole file with the given text in place of device 5123. The other tags hold
    // braces, brackets and escaped quotes, as in T{["7"]}, which must not be taken for the end of
    // a device.
    const auto plantText = [](const QByteArray& faulty) {
        QByteArray json = "{\"name\": \"large\",\n \"devices\": [\n";
        for (int i = 0; i < kDevices; ++i) {
            json += i ? ",\n" : "";
            json += i == kFaulty ? faulty
                                 : QByteArray("{\"id\": \"D") + QByteArray::number(i) + "\", \"tag\": \"T{[\\\"" +
                                       QByteArray::number(i) +
                                       "\\\"]}\",\n  \"protocol\": \"HART\", \"deviceType\": 36, \"serialNumber\": " +
                                       QByteArray::number(i) + "}";
        }
        return json + "\n]}";
    };
    // Each device before the faulty one takes two lines, after the two lines that open the file.
    const int line = 3 + 2 * kFaulty;
    const struct {
        const char* what;
        QByteArray faulty;
        QString error;
    } cases[] = {
        {"a field of the wrong kind", "{\"id\": \"X\",\n \"protocol\": \"HART\", \"deviceType\": \"x\"}",
         QStringLiteral("line %1, field devices[%2].deviceType: expected a number").arg(line + 1).arg(kFaulty)},
        {"a missing comma", "{\"id\": \"X\"\n \"protocol\": \"HART\"}",
         QStringLiteral("line %1: expected ',' or '}'").arg(line + 1)},
        {"a brace too many", "{\"id\": \"X\", \"protocol\": \"HART\", \"deviceType\": 36}}",
         QStringLiteral("line %1: expected ',' or ']'").arg(line)},
        {"a line break in a text", "{\"id\": \"X{\n\", \"protocol\": \"HART\", \"deviceType\": 36}",
         QStringLiteral("line %1: line break inside a text").arg(line)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        EXPECT_FALSE(plant::Plant::fromJson(plantText(c.faulty), &error));
        // Compared in full, so both the line and the index 5123 must be those of the whole file,
        // not of a part read separately.
        EXPECT_EQ(error.toStdString(), c.error.toStdString());
    }
    QString error;
    // The same builder with a good device in the gap. It keeps the id and tag pattern of its
    // neighbours, so the loop below can treat it like them.
    const auto p = plant::Plant::fromJson(
        plantText("{\"id\": \"D5123\", \"tag\": \"T{[\\\"5123\\\"]}\", \"protocol\": \"HART\", \"deviceType\": 36}"),
        &error);
    ASSERT_TRUE(p) << error.toStdString();
    ASSERT_EQ(p->devices().size(), std::size_t(kDevices));
    // The first device, the replaced one and the last.
    for (const int i : {0, kFaulty, kDevices - 1})
        EXPECT_EQ(p->device(QStringLiteral("D%1").arg(i))->config().tag, QStringLiteral("T{[\"%1\"]}").arg(i));
}
