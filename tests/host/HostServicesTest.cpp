// The host's other services: the device export as the scheduler reads it, and the audit log that every program's
// events reach whole, from several threads and several processes, even when the disk fills up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdlib>
#include <thread>

#include "HostFixture.h"
#include "common/AppLog.h"
#include "common/AuditTrail.h"
#include "common/DeviceExport.h"
#include "database/TestInfoSIRecord.h"
#include "device/ZltTransmitter.h"
#include "host/ProgramLauncher.h"
#include "platform/Prompts.h"
#include "scheduler/device/CKrvDeviceList.h"
#include "simulator/DeviceExport.h"
#include "simulator/HostSocket.h"
#include "tests/support/PlantSetup.h"

using namespace zlt;
using namespace hosttest;

namespace {

const char* const kWriterVariable = "ZLT_HOST_TEST_AUDIT_WRITER";

AuditEventData event(const QString& tag, const QString& reason = QStringLiteral("Quazle Started")) {
    return {QString::fromLatin1(kAuditCategoryTest), QStringLiteral("operator"),
            QStringLiteral("Quazle PLIVON v2.4"),    reason,
            QString::fromLatin1(kAuditGroupProgram), tag};
}

// The audit log's lines, each parsed; a line that is not a whole JSON object fails the test.
std::vector<QJsonObject> auditLines() {
    std::vector<QJsonObject> lines;
    const QByteArray text = readFile(auditLogPath());
    EXPECT_TRUE(text.isEmpty() || text.endsWith('\n'));
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty()) continue;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.constData();
        lines.push_back(doc.object());
    }
    return lines;
}

int countTag(const std::vector<QJsonObject>& lines, const QString& tag) {
    return int(std::count_if(lines.begin(), lines.end(), [&](const QJsonObject& o) {
        return o.value(QString::fromLatin1(kAuditPropDeviceTag)).toString() == tag;
    }));
}

class HostServices : public RemotePlantTest {
protected:
    // This process's activations of the host's classes go to the host on the test bus.
    void routeToHost(const char* progId, std::function<HRESULT(IUnknown**)> make) {
        m_routes.push_back(std::make_unique<ScopedClassRegistration>(
            QString::fromLatin1(progId), [make](const QString&, IUnknown** out) { return make(out); }));
    }
    void routeAuditToHost() {
        routeToHost(kAuditEventProgId, [](IUnknown** out) {
            *out = createAuditEvent().detach();
            return S_OK;
        });
        routeToHost(kAuditBrokerProgId, [this](IUnknown** out) { return client->createAuditBroker(out); });
    }
    void TearDown() override {
        m_routes.clear();
        RemotePlantTest::TearDown();
    }

private:
    std::vector<std::unique_ptr<ScopedClassRegistration>> m_routes;
};

TEST_F(HostServices, TheSchedulerReadsTheHostsExport) {
    routeToHost(kDeviceExportProgId, [this](IUnknown** out) { return client->createDeviceExport(out); });
    ScopedScriptedPrompts prompts;
    qzsched::CKrvDeviceList list;
    ASSERT_EQ(list.ExportDeviceList(), S_OK);
    EXPECT_EQ(prompts.service.count(), 0);

    const qzsched::CKrvDeviceList reader;
    QStringList tarsell;
    for (const auto& device : plant->devices()) {
        const auto& c = device->config();
        const QDomElement node = reader.FindDeviceNode(c.tag);
        ASSERT_FALSE(node.isNull()) << c.tag.toStdString();
        const QString krvId = node.attribute(QStringLiteral("KRVId"));
        const QString protocol = node.attribute(QStringLiteral("Protocol"));
        tarsell << protocol + QStringLiteral("--") + c.tag;
        // The device type comes out of the host's id by the scheduler's rule.
        EXPECT_EQ(qzsched::CKrvDeviceList::DeviceTypeFromKrvId(krvId, protocol), unsigned(c.deviceType))
            << krvId.toStdString();
        EXPECT_EQ(node.attribute(QStringLiteral("DevRev")).toInt(), c.deviceRevision);
        // And the scheduler's item ids, built on that id, reach the device.
        simtest::ClientGroup g = addGroup();
        OPCITEMDEF def;
        def.szItemID = plant->itemId(krvId, QStringLiteral("K1"));
        std::vector<OPCITEMRESULT> results;
        std::vector<HRESULT> errors;
        ASSERT_EQ(g.mgt->AddItems({def}, &results, &errors), S_OK) << def.szItemID.toStdString();
        EXPECT_EQ(read(g, results[0].hServer), read(g, results[0].hServer));
    }
    EXPECT_EQ(reader.GetTarsellDevices(), tarsell);

    // A request that is not an export request is refused by the host, as in process.
    ComPtr<IUnknown> unk;
    ASSERT_EQ(client->createDeviceExport(unk.put()), S_OK);
    ComPtr<IKrvDeviceExport> exporter;
    ASSERT_EQ(unk.queryInterface(&exporter), S_OK);
    Variant answer;
    EXPECT_EQ(exporter->ExportDeviceParams(QStringLiteral("<Other/>"), &answer), E_INVALIDARG);
    EXPECT_TRUE(answer.isEmpty());
}

// The host's export names each device's model, maker and plant server as the test program and the host's launch
// do, so the scheduler, which shows the export, agrees with them.
TEST_F(HostServices, TheExportNamesDevicesAsTheTestProgramAndTheLaunchDo) {
    routeToHost(kDeviceExportProgId, [this](IUnknown** out) { return client->createDeviceExport(out); });
    ScopedScriptedPrompts prompts;
    ASSERT_EQ(qzsched::CKrvDeviceList().ExportDeviceList(), S_OK);
    const qzsched::CKrvDeviceList reader;
    int named = 0;
    for (const auto& device : plant->devices()) {
        const plant::DeviceConfig& c = device->config();
        const QDomElement node = reader.FindDeviceNode(c.tag);
        ASSERT_FALSE(node.isNull()) << c.tag.toStdString();
        const QRegularExpressionMatch launched =
            QRegularExpression(QStringLiteral("<PLANTSERVERNAME>([^<]*)</PLANTSERVERNAME>"))
                .match(plant::ProgramLauncher::launchText(c, QStringLiteral("operator")));
        ASSERT_TRUE(launched.hasMatch());
        EXPECT_FALSE(launched.captured(1).isEmpty());
        EXPECT_EQ(node.attribute(QStringLiteral("PlantServer")), launched.captured(1)) << c.tag.toStdString();
        EXPECT_EQ(node.attribute(QStringLiteral("Manufacturer")), QString::fromLatin1(kManufacturerName));
        std::unique_ptr<quazle::ZltTransmitter> transmitter;
        if (quazle::ZltTransmitter::CreateModel(test::transmitterIdentity(c), &transmitter) != S_OK) continue;
        EXPECT_EQ(node.attribute(QStringLiteral("DevType")), transmitter->GetName()) << c.tag.toStdString();
        ++named;
    }
    EXPECT_GT(named, 5);
    EXPECT_EQ(reader.FindDeviceNode(QStringLiteral("FT-107")).attribute(QStringLiteral("DevType")), "Dravo");
}

TEST_F(HostServices, EventsOfManyWritersReachTheLogWhole) {
    routeAuditToHost();
    QFile::remove(auditLogPath());
    constexpr int kEach = 60;
    std::vector<std::thread> writers;
    for (const char* tag : {"FT-101", "FT-102", "FT-103"})
        writers.emplace_back([tag] {
            for (int i = 0; i < kEach; ++i)
                writeAuditEvent(event(QString::fromLatin1(tag), QStringLiteral("line %1 \"quoted\"\n").arg(i)));
        });
    for (auto& w : writers) w.join();
    const auto lines = auditLines();
    ASSERT_EQ(lines.size(), 3u * kEach);
    for (const char* tag : {"FT-101", "FT-102", "FT-103"}) EXPECT_EQ(countTag(lines, tag), kEach);
    EXPECT_EQ(lines[0].value(QString::fromLatin1(kAuditPropCategory)).toString(),
              QString::fromLatin1(kAuditCategoryTest));
    EXPECT_FALSE(lines[0].value(QStringLiteral("time")).toString().isEmpty());

    // The host's refusals come back as they would in process; a host that is gone is a failed send.
    AuditEventData noGroup = event("FT-101");
    noGroup.groupId.clear();
    EXPECT_EQ(writeAuditEvent(noGroup), AuditWriteResult::Refused);
    endHost();
    EXPECT_EQ(writeAuditEvent(event("FT-101")), AuditWriteResult::Refused);
    EXPECT_EQ(auditLines().size(), 3u * kEach);
}

// The writer stamps every event with its own time; an event that names that stamp (in any case, with blanks), or one
// whose line would be too large as written, is refused whole by the host's entry and by the broker, and the log does
// not grow.
// A caller that keeps sending events the host refuses (here one naming the stamp, dressed in an invisible joiner)
// is refused each time, but the host's log tells of it once, with the count of the rest written as the host ends.
TEST_F(HostServices, RefusedEventsAreLoggedOnceWithACount) {
    QFile::remove(auditLogPath());
    const auto refusalLines = [skip = readFile(GetAppLog()->GetFilePath()).size()] {
        QList<QByteArray> lines;
        for (const QByteArray& line : readFile(GetAppLog()->GetFilePath()).mid(skip).split('\n'))
            if (const qsizetype at = line.indexOf("krv-host: WriteAuditEvent refused"); at >= 0) lines << line.mid(at);
        return lines;
    };
    const AuditEventData sound = event("FT-101");
    const QStringList names = {kAuditPropCategory,
                               kAuditPropUser,
                               kAuditPropSource,
                               kAuditPropReason,
                               kAuditPropGroup,
                               kAuditPropDeviceTag,
                               QStringLiteral(u"ti\u034Fme")};
    const QStringList values = {sound.categoryId,
                                sound.userName,
                                sound.sourceApplication,
                                sound.reason,
                                sound.groupId,
                                sound.deviceTag,
                                QStringLiteral("1999-01-01T00:00:00.000Z")};
    constexpr int kCalls = 2000;
    for (int i = 0; i < kCalls; ++i) {
        QDBusMessage reply;
        ASSERT_TRUE(client->callHost(QStringLiteral("WriteAuditEvent"), {names, values}, &reply));
        ASSERT_EQ(reply.arguments().value(0).toInt(), 5013);
    }
    EXPECT_FALSE(QFile::exists(auditLogPath()));
    ASSERT_EQ(refusalLines().size(), 1);
    EXPECT_TRUE(refusalLines()[0].startsWith("krv-host: WriteAuditEvent refused: an event of 7 properties"))
        << refusalLines()[0].constData();

    endHost();
    const auto lines = refusalLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("krv-host: WriteAuditEvent refused %1 more times since the last "
                                                   "such line")
                                        .arg(kCalls - 1)
                                        .toUtf8()))
        << lines[1].constData();
}

// A client that floods the host with damaged OPC requests, on the bus and on the socket, is refused each time, but
// the host's log tells of it once, with the count of the rest written as the host ends.
TEST_F(HostServices, DamagedRequestsAreLoggedOnceWithACount) {
    const auto refusalLines = [skip = readFile(GetAppLog()->GetFilePath()).size()] {
        QList<QByteArray> lines;
        for (const QByteArray& line : readFile(GetAppLog()->GetFilePath()).mid(skip).split('\n'))
            if (const qsizetype at = line.indexOf("krv-host: OPC request refused"); at >= 0) lines << line.mid(at);
        return lines;
    };
    constexpr int kOnTheBus = 1000;
    for (int i = 0; i < kOnTheBus; ++i) {
        QDBusMessage reply;
        client->callHost(QStringLiteral("Opc"), {QByteArrayLiteral("\x07")}, &reply);
        ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    }
    QDBusConnection mine = bus.connect();
    const QDBusMessage asked = mine.call(QDBusMessage::createMethodCall(
        plant::wire::kHostBusName, plant::wire::kHostPath, plant::wire::kHostInterface, plant::wire::kOpcSocketMethod));
    const QString socketName = asked.arguments().value(0).toString();
    ASSERT_FALSE(socketName.isEmpty()) << asked.errorMessage().toStdString();
    // A damaged request ends its connection: each is sent on a new one.
    constexpr int kOnTheSocket = 50;
    for (int i = 0; i < kOnTheSocket; ++i) {
        plant::wire::OpcSocket damaged;
        QString error;
        const QDeadlineTimer deadline(10000);
        ASSERT_TRUE(damaged.open(socketName, mine.baseService(), deadline, &error)) << error.toStdString();
        QByteArray answer;
        EXPECT_FALSE(damaged.call(QByteArrayLiteral("\x07"), &answer, deadline));
    }
    ASSERT_EQ(refusalLines().size(), 1) << refusalLines().join('\n').toStdString();
    EXPECT_TRUE(refusalLines()[0].startsWith("krv-host: OPC request refused: damaged, from "))
        << refusalLines()[0].constData();

    endHost();
    const auto lines = refusalLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(
        lines[1].startsWith(QStringLiteral("krv-host: OPC request refused %1 more times since the last such line")
                                .arg(kOnTheBus + kOnTheSocket - 1)
                                .toUtf8()))
        << lines[1].constData();
}

TEST_F(HostServices, AnEventCannotSetItsOwnTimeNorGrowTheLogWithoutBound) {
    QFile::remove(auditLogPath());
    const AuditEventData sound = event("FT-101");
    const QStringList names = {kAuditPropCategory, kAuditPropUser,  kAuditPropSource,
                               kAuditPropReason,   kAuditPropGroup, kAuditPropDeviceTag};
    const QStringList values = {sound.categoryId, sound.userName, sound.sourceApplication,
                                sound.reason,     sound.groupId,  sound.deviceTag};
    const auto writeOverBus = [&](const QStringList& n, const QStringList& v) {
        QDBusMessage reply;
        if (!client->callHost(QStringLiteral("WriteAuditEvent"), {n, v}, &reply) ||
            reply.type() != QDBusMessage::ReplyMessage)
            return -1;
        return reply.arguments().at(0).toInt();
    };

    QStringList manyNames = names, manyValues = values;
    for (int i = 0; i < 40; ++i) {
        manyNames << QStringLiteral("Extra%1").arg(i);
        manyValues << QStringLiteral("x");
    }
    const auto withReason = [&](const QString& reason) {
        QStringList v = values;
        v[3] = reason;
        return v;
    };
    const QString stamp = QStringLiteral("1999-01-01T00:00:00.000Z");
    const struct {
        const char* what;
        QStringList names, values;
    } refused[] = {
        {"a time of the caller's", names + QStringList{"time"}, values + QStringList{stamp}},
        {"a time of the caller's, first", QStringList{"time"} + names, QStringList{stamp} + values},
        {"a time in capitals", names + QStringList{"Time"}, values + QStringList{stamp}},
        {"a time with a blank after it", names + QStringList{"time "}, values + QStringList{stamp}},
        {"a time with blanks and a tab", names + QStringList{" T I\tME"}, values + QStringList{stamp}},
        {"a value of 1 MB", names, withReason(QString(1 << 20, QLatin1Char('x')))},
        // 5,000 characters, but six bytes each once escaped: a line of 30 kB.
        {"5,000 control characters", names, withReason(QString(5000, QChar(1)))},
        // 6,000 characters of three bytes each in UTF-8.
        {"6,000 euro signs", names, withReason(QString(6000, QChar(0x20AC)))},
        {"too many properties", manyNames, manyValues},
        {"a time in Cyrillic letters", names + QStringList{QStringLiteral(u"tim\u0435")}, values + QStringList{stamp}},
        {"a time behind a right-to-left override", names + QStringList{QStringLiteral(u"\u202Eemit")},
         values + QStringList{stamp}},
        {"a property named twice", names + QStringList{kAuditPropReason}, values + QStringList{"second reason"}},
        {"a property without a name", names + QStringList{QString()}, values + QStringList{"x"}},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(writeOverBus(c.names, c.values), 5013) << c.what;
        EXPECT_TRUE(auditLines().empty()) << c.what;
    }
    // Names that only look like the stamp's are the caller's own.
    EXPECT_EQ(writeOverBus(names + QStringList{"times", "timer"}, values + QStringList{"2", "3"}), AUDIT_STATUS_OK);
    // Near the limit as written: 2,000 control characters make 12 kB of line and are kept whole.
    EXPECT_EQ(writeOverBus(names, withReason(QString(2000, QChar(1)))), AUDIT_STATUS_OK);
    for (const QByteArray& line : readFile(auditLogPath()).split('\n')) EXPECT_LE(line.size(), kAuditMaxLineBytes);
    const auto near = auditLines();
    ASSERT_EQ(near.size(), 2u);
    EXPECT_EQ(near[1].value(QString::fromLatin1(kAuditPropReason)).toString(), QString(2000, QChar(1)));
    QFile::remove(auditLogPath());

    // The broker itself refuses such an event, whoever made it: one naming the stamp, and one whose line would be
    // too long once written.
    const struct {
        const char* what;
        QString name, value;
        std::int16_t propertyStatus;
    } forgedCases[] = {
        {"the stamp", QStringLiteral("time"), stamp, 5009},
        {"the stamp in capitals", QStringLiteral("TIME"), stamp, 5009},
        {"the stamp after a tab", QStringLiteral("\ttime"), stamp, 5009},
        {"5,000 control characters", QStringLiteral("Extra"), QString(5000, QChar(1)), 5013},
    };
    for (const auto& c : forgedCases) {
        const ComPtr<IKrvAtEventWriter> forged = createAuditEvent();
        std::int16_t status = 0;
        for (qsizetype i = 0; i < names.size(); ++i) forged->SetProperty(names[i], values[i], &status);
        ASSERT_EQ(forged->SetProperty(c.name, c.value, &status), S_OK);
        EXPECT_EQ(status, c.propertyStatus) << c.what;
        ComPtr<IKrvAtEvent> data;
        ASSERT_EQ(forged.queryInterface(&data), S_OK);
        ASSERT_EQ(createAuditLogBroker()->WriteEvent(data.get(), &status), S_OK);
        EXPECT_EQ(status, 5013) << c.what;
        EXPECT_TRUE(auditLines().empty()) << c.what;
    }

    // Separators of lines in a value are written escaped: one event stays one line to any reader.
    EXPECT_EQ(writeOverBus(names, withReason(QStringLiteral(u"first\u2028second\u0085third"))), AUDIT_STATUS_OK);
    const QByteArray written = readFile(auditLogPath());
    EXPECT_EQ(QString::fromUtf8(written).split(QRegularExpression(QStringLiteral(u"[\n\u0085\u2028\u2029]"))).size(), 2)
        << written.constData();
    ASSERT_EQ(auditLines().size(), 1u);
    EXPECT_EQ(auditLines()[0].value(QString::fromLatin1(kAuditPropReason)).toString(),
              QStringLiteral(u"first\u2028second\u0085third"));
    QFile::remove(auditLogPath());

    // A sound event is written, with the writer's time.
    EXPECT_EQ(writeOverBus(names, values), AUDIT_STATUS_OK);
    const auto lines = auditLines();
    ASSERT_EQ(lines.size(), 1u);
    const QDateTime stamped =
        QDateTime::fromString(lines[0].value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
    EXPECT_TRUE(stamped.isValid());
    EXPECT_LE(std::abs(stamped.secsTo(Clock::wall().currentDateTimeUtc())), 60);
}

// A line that does not fit on the disk is taken back whole; the next one that fits is written.
TEST(AuditLog, AFullDiskLeavesNoHalfLine) {
    registerAuditBroker();
    QFile::remove(auditLogPath());
    ASSERT_EQ(writeAuditEvent(event("FT-101")), AuditWriteResult::Written);
    const qint64 size = QFileInfo(auditLogPath()).size();

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto savedSignal = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = rlim_t(size + size / 2);  // room for half a line more
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const AuditWriteResult full = writeAuditEvent(event("FT-102"));
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedSignal);

    EXPECT_EQ(full, AuditWriteResult::Refused);
    EXPECT_EQ(QFileInfo(auditLogPath()).size(), size);
    ASSERT_EQ(writeAuditEvent(event("FT-103")), AuditWriteResult::Written);
    const auto lines = auditLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(countTag(lines, "FT-102"), 0);
    ComRegistry::instance().unregisterClass(QString::fromLatin1(kAuditEventProgId));
    ComRegistry::instance().unregisterClass(QString::fromLatin1(kAuditBrokerProgId));
}

// Two programs that write the same log at once (each with its own broker) leave only whole lines.
TEST(AuditLog, TwoProcessesWritingAtOnceLeaveWholeLines) {
    QFile::remove(auditLogPath());
    const QString dataDir = qEnvironmentVariable("ZLT_DATA_DIR");
    std::vector<std::unique_ptr<ChildRun>> children;
    for (const char* writer : {"A", "B"}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZLT_KEEP_TEST_ENV"), QStringLiteral("1"));
        env.insert(QStringLiteral("ZLT_DATA_DIR"), dataDir);
        env.insert(QString::fromLatin1(kWriterVariable), QString::fromLatin1(writer));
        children.push_back(std::make_unique<ChildRun>(QStringLiteral("AuditLog.DISABLED_ChildWriter"), env));
    }
    for (auto& child : children) EXPECT_TRUE(child->passed()) << child->output();
    const auto lines = auditLines();
    EXPECT_EQ(lines.size(), 400u);
    EXPECT_EQ(countTag(lines, "A"), 200);
    EXPECT_EQ(countTag(lines, "B"), 200);
}

TEST(AuditLog, DISABLED_ChildWriter) {
    const QString writer = qEnvironmentVariable(kWriterVariable);
    if (writer.isEmpty()) GTEST_SKIP() << "runs only as a child of TwoProcessesWritingAtOnceLeaveWholeLines";
    registerAuditBroker();
    // Long reasons make each line several kilobytes, so two writers would interleave without the lock.
    const QString reason(3000, QLatin1Char('x'));
    for (int i = 0; i < 200; ++i) ASSERT_EQ(writeAuditEvent(event(writer, reason)), AuditWriteResult::Written);
}

}  // namespace
