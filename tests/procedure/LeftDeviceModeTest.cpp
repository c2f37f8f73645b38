// The record of a diagnostic block's mode a program found before it took the block out of service, and how the next
// contact with the meter puts a block a run left out of service back: a device answering as scripted, the record a
// real file in a data folder of the test's own.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <optional>

#include "device/DeviceLease.h"
#include "procedure/LeftDeviceMode.h"

using namespace quazle;

namespace {

const QString kDevice = QStringLiteral("/DeviceID/000310 2B 3410201");
const QString kTag = QStringLiteral("FT-201");

class LeftBlockMode : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_saved = qgetenv("ZLT_DATA_DIR");
        qputenv("ZLT_DATA_DIR", m_dir.path().toLocal8Bit());
    }
    void TearDown() override { qputenv("ZLT_DATA_DIR", m_saved); }

    // Keeps what this process found: the block was in mode `found` before it was set out of service.
    void keep(int found = 8) {
        LeftDeviceMode r;
        r.deviceId = kDevice;
        r.tag = kTag;
        r.blockModeFound = found;
        QString error;
        ASSERT_TRUE(LeftDeviceMode::save(r, &error)) << error.toStdString();
    }
    bool kept() const { return QFile::exists(LeftDeviceMode::pathFor(kDevice)); }

    // A device that answers as scripted and records the modes written to it.
    struct Device {
        bool testing = false;
        int mode = kBlockOutOfService;  // -1: unreadable
        bool takesWrites = true;
        std::vector<int> written;
        LeftModeAccess access() {
            return {[this] { return testing; }, [this] { return mode; },
                    [this](int m) {
                        if (!takesWrites) return false;
                        written.push_back(m);
                        mode = m;
                        return true;
                    }};
        }
    };

    QTemporaryDir m_dir;
    QByteArray m_saved;
};

}  // namespace

// Every way the next contact can find the meter: what it does to the block, whether the record stays for the next
// contact, and what the user is told.
TEST_F(LeftBlockMode, TheNextContactPutsTheBlockBackOrSaysHowToReturnIt) {
    using Kind = PutBackOutcome::Kind;
    struct Case {
        const char* name;
        bool record;
        bool testing;  // the device shows a test in progress
        int mode;      // the block's mode now; -1 unreadable
        bool takesWrites;
        Kind kind;
        std::vector<int> written;
        bool recordAfter;
        QString textHas;  // empty: no text
    };
    constexpr int oos = kBlockOutOfService;
    const Case cases[] = {
        {"no record", false, false, oos, true, Kind::Nothing, {}, false, {}},
        {"left out of service", true, false, oos, true, Kind::PutBack, {8}, false, {}},
        {"the left test still runs", true, true, oos, true, Kind::StillTesting, {}, true, QStringLiteral("mode 8")},
        {"the mode cannot be read", true, false, -1, true, Kind::Failed, {}, true, QStringLiteral("to mode 8")},
        {"somebody changed the mode since", true, false, 16, true, Kind::NoLongerSet, {}, false, {}},
        {"the block refuses the mode",
         true,
         false,
         oos,
         false,
         Kind::Failed,
         {},
         true,
         QStringLiteral("could not be put back to its previous mode 8")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LeftDeviceMode::remove(kDevice);
        if (c.record) keep(8);
        Device device{c.testing, c.mode, c.takesWrites, {}};
        const PutBackOutcome out = putBackLeftBlockMode(kDevice, kTag, device.access(), CallerLease::NotTaken);
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(device.written, c.written);
        EXPECT_EQ(kept(), c.recordAfter);
        if (c.textHas.isEmpty()) {
            EXPECT_TRUE(out.text.isEmpty()) << out.text.toStdString();
        } else {
            EXPECT_TRUE(out.text.contains(c.textHas)) << out.text.toStdString();
            EXPECT_TRUE(out.text.contains(QStringLiteral("host's device tools"))) << out.text.toStdString();
        }
    }
}

// Both programs key the record alike: the test program names the device by its moniker, the scheduler by the
// host's id alone. An id with path characters stays a file in the record folder.
TEST_F(LeftBlockMode, OneRecordADeviceWhicheverProgramNamesIt) {
    keep(4);
    const std::optional<LeftDeviceMode> read = LeftDeviceMode::load(QStringLiteral("000310 2B 3410201"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->blockModeFound, 4);
    EXPECT_EQ(read->tag, kTag);
    const QString odd = LeftDeviceMode::pathFor(QStringLiteral("../../etc/x"));
    EXPECT_EQ(QFileInfo(odd).absolutePath(), QFileInfo(LeftDeviceMode::pathFor(kDevice)).absolutePath());
}

// A record is that of a run going on while another program holds the meter's lease: the block is not touched, even
// by a program that holds no lease itself. Once the lease is let go, the next contact puts the block back, though
// the program that wrote the record still runs (a scheduler whose put-back failed goes on running); a caller that
// holds the lease itself has it put back at once.
TEST_F(LeftBlockMode, TheMetersLeaseNotTheWritersProcessTellsARunGoesOn) {
    QProcess writer;
    writer.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(writer.waitForStarted());
    const auto keepOfRunningWriter = [&] {
        const QJsonObject o{{"deviceId", QStringLiteral("000310 2B 3410201")},
                            {"tag", kTag},
                            {"program", QStringLiteral("/usr/bin/sleep")},
                            {"processId", double(writer.processId())},
                            {"machine", QSysInfo::machineHostName()},
                            {"blockModeFound", 8},
                            {"blockModeSet", kBlockOutOfService}};
        QDir().mkpath(QFileInfo(LeftDeviceMode::pathFor(kDevice)).absolutePath());
        QFile f(LeftDeviceMode::pathFor(kDevice));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(o).toJson());
    };
    keepOfRunningWriter();
    {
        zlt::DeviceLease other(QStringLiteral("000310 2B 3410201"), QStringLiteral("ZltQzScheduler"));
        ASSERT_EQ(other.take(), zlt::DeviceLease::Result::Taken);
        Device device;
        EXPECT_EQ(putBackLeftBlockMode(kDevice, kTag, device.access(), CallerLease::NotTaken).kind,
                  PutBackOutcome::Kind::Nothing);
        EXPECT_TRUE(device.written.empty());
        EXPECT_TRUE(kept());
    }

    const struct {
        const char* name;
        CallerLease lease;
    } cases[] = {{"a caller without the lease", CallerLease::NotTaken}, {"the lease's holder", CallerLease::Held}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keepOfRunningWriter();
        std::optional<zlt::DeviceLease> own;
        if (c.lease == CallerLease::Held) {
            own.emplace(kDevice, QStringLiteral("ZltQuazle"));
            ASSERT_EQ(own->take(), zlt::DeviceLease::Result::Taken);
        }
        Device device;
        EXPECT_EQ(putBackLeftBlockMode(kDevice, kTag, device.access(), c.lease).kind, PutBackOutcome::Kind::PutBack);
        EXPECT_EQ(device.written, std::vector<int>{8});
        EXPECT_FALSE(kept());
    }
    EXPECT_EQ(writer.state(), QProcess::Running) << "the record's writer ran throughout";
    writer.kill();
    writer.waitForFinished();
}

// A record that cannot be read is set aside for a look and the user is told to check the block; it is never taken
// for a mode to write.
TEST_F(LeftBlockMode, ADamagedRecordIsSetAsideAndTold) {
    QDir().mkpath(QFileInfo(LeftDeviceMode::pathFor(kDevice)).absolutePath());
    for (const QByteArray& content :
         {QByteArray("{\"deviceId\": \"000310 2B 3410201\", \"blockModeFound\": 999}"), QByteArray("not json")}) {
        SCOPED_TRACE(content.toStdString());
        QFile f(LeftDeviceMode::pathFor(kDevice));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        Device device;
        const PutBackOutcome out = putBackLeftBlockMode(kDevice, kTag, device.access(), CallerLease::NotTaken);
        EXPECT_EQ(out.kind, PutBackOutcome::Kind::Failed);
        EXPECT_TRUE(out.text.contains(QStringLiteral("Out Of Service"))) << out.text.toStdString();
        EXPECT_TRUE(device.written.empty());
        EXPECT_FALSE(kept());
    }
    const QStringList aside =
        QFileInfo(LeftDeviceMode::pathFor(kDevice)).dir().entryList({QStringLiteral("*.damaged-*")}, QDir::Files);
    EXPECT_EQ(aside.size(), 2) << aside.join(' ').toStdString();
}
