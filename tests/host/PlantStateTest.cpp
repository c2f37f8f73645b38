// The host's kept device state when it cannot be written (a full disk, a read-only data folder): starts are refused
// as a busy device refuses them, the host says why, and a device's counter never goes back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>

#include "common/ItemCatalogue.h"
#include "host/PlantState.h"
#include "platform/Clock.h"
#include "platform/SafeFile.h"
#include "simulator/Plant.h"

using namespace plant;

namespace {

constexpr std::uint8_t kAccessRestricted = 16;

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void failWrites() {
    zlt::setSafeFileWriteHookForTest([](int, const char*, unsigned long) {
        errno = ENOSPC;
        return -1L;
    });
}

struct HookReset {
    ~HookReset() { zlt::setSafeFileWriteHookForTest(nullptr); }
};

// The ways a device is told to start, each answering whether it started.
struct StartWay {
    const char* what;
    const char* device;
    std::function<bool(SimulatedDevice&)> start;
};

const StartWay kStartWays[] = {
    {"HART command 245", "HART-101",
     [](SimulatedDevice& d) {
         const auto reply = d.executeCommand({0xF5, 6, 1, 0, 0x3D, 0x23, 0xD7, 0x0A});
         EXPECT_TRUE(reply.size() >= 3 && (reply[2] == 0 || reply[2] == kAccessRestricted));
         return reply.size() >= 3 && reply[2] == 0;
     }},
    {"Fieldbus enable write", "FF-201",
     [](SimulatedDevice& d) {
         const ItemRef enable{zlt::ItemCatalogue::builtIn().find(QStringLiteral("ENABLE_QZ"))};
         const zlt::HRESULT h = d.write(enable, zlt::Variant::fromI4(1));
         EXPECT_TRUE(h == zlt::S_OK || h == zlt::E_FAIL);
         return h == zlt::S_OK;
     }},
    {"local operator", "HART-101", [](SimulatedDevice& d) { return d.startTest(1); }},
};

class PlantStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("krv-plant-state.json"));
        plant = Plant::createDefault();
    }
    // The host's start: the state taken back, then kept.
    std::unique_ptr<PlantState> start(std::shared_ptr<Plant> p) {
        auto state = std::make_unique<PlantState>(p, path);
        state->restore(false, [this](const QString& text) { said << text; });
        QObject::connect(state.get(), &PlantState::problemChanged, [this](const QString& text) { told << text; });
        state->keep(60 * 60 * 1000);
        return state;
    }
    void finishRun(SimulatedDevice& d) {
        clock.clock.advance(std::chrono::seconds(int(d.config().testDurationSeconds) + 5));
        ASSERT_FALSE(d.status().running);
    }

    zlt::ScopedVirtualClock clock;
    QTemporaryDir dir;
    QString path;
    std::shared_ptr<Plant> plant;
    QStringList said;
    QStringList told;
    HookReset reset;
};

}  // namespace

TEST_F(PlantStateTest, StartsAreRefusedAsBusyWhileTheStateCannotBeWrittenAndTakenWhenItCan) {
    auto state = start(plant);
    for (const StartWay& way : kStartWays) {
        SCOPED_TRACE(way.what);
        told.clear();
        auto device = plant->device(QLatin1String(way.device));
        ASSERT_TRUE(device);
        const QByteArray kept = readAll(path);
        ASSERT_FALSE(kept.isEmpty());

        failWrites();
        EXPECT_FALSE(way.start(*device));
        EXPECT_FALSE(device->status().running);
        EXPECT_TRUE(state->problem().contains(QStringLiteral("no test is started"))) << state->problem().toStdString();
        EXPECT_TRUE(state->problem().contains(QStringLiteral("No space left"))) << state->problem().toStdString();
        EXPECT_FALSE(way.start(*device));
        ASSERT_EQ(told.size(), 1) << "told once, not at every refused start";
        EXPECT_EQ(readAll(path), kept);

        zlt::setSafeFileWriteHookForTest(nullptr);
        EXPECT_TRUE(way.start(*device));
        EXPECT_TRUE(device->status().running);
        EXPECT_TRUE(state->problem().isEmpty());
        EXPECT_EQ(told, (QStringList{told.front(), QString()}));
        finishRun(*device);
    }
}

// A run was given its number, its end could not be written, and the host ended (or was killed): the next host
// goes on after that number, even though the file never saw the run end.
TEST_F(PlantStateTest, ARunNumberGivenOutIsNeverGivenOutAgain) {
    auto state = start(plant);
    auto device = plant->device(QStringLiteral("HART-101"));
    const int before = device->status().counter;
    ASSERT_TRUE(device->startTest(1));
    finishRun(*device);
    EXPECT_EQ(device->status().counter, before + 1);
    failWrites();
    EXPECT_FALSE(state->save());
    state.reset();  // its last save fails too
    zlt::setSafeFileWriteHookForTest(nullptr);

    auto restarted = Plant::createDefault();
    auto again = start(restarted);
    auto same = restarted->device(QStringLiteral("HART-101"));
    EXPECT_EQ(same->status().counter, before + 1);
    ASSERT_TRUE(same->startTest(1));
    finishRun(*same);
    EXPECT_EQ(same->status().counter, before + 2);
    EXPECT_EQ(same->log().front().runNumber, before + 2);
}

// The real case: a data folder the host may read but not write. Run as an unprivileged user, since root writes
// anywhere.
TEST_F(PlantStateTest, AReadOnlyDataFolderRefusesStartsAndSaysSo) {
    {
        auto state = start(plant);  // a state kept while the folder was writable
    }
    const QByteArray kept = readAll(path);
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadOther | QFileDevice::ReadGroup);
    for (QFileInfo up(dir.path()); !up.isRoot(); up = QFileInfo(up.absolutePath()))
        QFile::setPermissions(up.absoluteFilePath(), QFile::permissions(up.absoluteFilePath()) | QFileDevice::ExeOther);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(10);
        auto restarted = Plant::createDefault();
        auto state = start(restarted);
        if (!said.join(u'\n').contains(QStringLiteral("go on from their kept state"))) ::_exit(1);
        if (state->problem().isEmpty() || told.size() != 1) ::_exit(2);
        auto device = restarted->device(QStringLiteral("HART-101"));
        const auto reply = device->executeCommand({0xF5, 6, 1, 0, 0x3D, 0x23, 0xD7, 0x0A});
        if (reply.size() < 3 || reply[2] != kAccessRestricted || device->status().running) ::_exit(3);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readAll(path), kept);
}

// The kept state follows a change of one device within the interval, written on the state's own thread (the
// window's thread never waits for it): that device's part changes, every other device's part stays as it was but
// for its power-on time, and the file is taken back whole by the next host.
TEST_F(PlantStateTest, AChangeIsKeptByTheWriterAndOnlyThatDevicesPartChanges) {
    const auto devicesOf = [](const QByteArray& json) {
        QMap<QString, QJsonObject> byId;
        for (const QJsonValue& v : QJsonDocument::fromJson(json).object().value("devices").toArray()) {
            QJsonObject device = v.toObject();
            device.remove("powerOnSeconds");
            byId.insert(device.value("id").toString(), device);
        }
        return byId;
    };
    auto state = std::make_unique<PlantState>(plant, path);
    state->keep(20);
    const auto before = devicesOf(readAll(path));
    ASSERT_EQ(before.size(), qsizetype(plant->devices().size()));
    auto device = plant->device(QStringLiteral("HART-101"));
    ASSERT_TRUE(device->setValue(QStringLiteral("STIFFNESS_LIMIT_SETPOINT"), zlt::Variant::fromR4(0.25f)));
    // Waits for the writer's state, not for a time.
    QMap<QString, QJsonObject> after;
    for (int i = 0; i < 6000; ++i) {
        after = devicesOf(readAll(path));
        if (after.value("HART-101") != before.value("HART-101")) break;
        QThread::msleep(10);
    }
    ASSERT_NE(after.value("HART-101"), before.value("HART-101"));
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (it.key() != QLatin1String("HART-101")) {
            EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();
        }
    state.reset();

    auto restarted = Plant::createDefault();
    auto again = start(restarted);
    EXPECT_TRUE(said.join(u'\n').contains(QStringLiteral("go on from their kept state")))
        << said.join(u'\n').toStdString();
    EXPECT_FLOAT_EQ(
        restarted->device(QStringLiteral("HART-101"))->value(QStringLiteral("STIFFNESS_LIMIT_SETPOINT")).fltVal(),
        0.25f);
}

// A large plant's state is not written whole for one device's change: the change goes into the journal beside it
// (the whole state stays as it was), a run number given out too, and the next host takes both back. Written whole
// again, the state holds them and the journal goes; a journal line of an earlier whole state is not taken back.
TEST_F(PlantStateTest, ALargePlantsChangesGoToTheJournalAndAreTakenBack) {
    const QString journal = path + QStringLiteral(".changes");
    constexpr qint64 kLarge = 1024;  // the default plant's state counts as large
    auto state = std::make_unique<PlantState>(plant, path, kLarge);
    state->restore(false, [this](const QString& text) { said << text; });
    state->keep(60 * 60 * 1000);
    const QByteArray whole = readAll(path);
    auto device = plant->device(QStringLiteral("HART-101"));
    ASSERT_TRUE(device->setValue(QStringLiteral("STIFFNESS_LIMIT_SETPOINT"), zlt::Variant::fromR4(0.25f)));
    ASSERT_TRUE(state->save());
    EXPECT_EQ(readAll(path), whole);
    EXPECT_EQ(readAll(journal).count('\n'), 1);
    const int before = device->status().counter;
    ASSERT_TRUE(device->startTest(1));  // its run number goes into the journal before the start is taken
    EXPECT_EQ(readAll(journal).count('\n'), 2);
    EXPECT_EQ(readAll(path), whole);
    state.reset();  // killed before the run ended: the file never saw it end

    const auto restartedHost = [&] {
        auto restarted = Plant::createDefault();
        said.clear();
        auto again = std::make_unique<PlantState>(restarted, path, kLarge);
        again->restore(false, [this](const QString& text) { said << text; });
        return std::pair{restarted, std::move(again)};
    };
    {
        auto [restarted, again] = restartedHost();
        auto same = restarted->device(QStringLiteral("HART-101"));
        EXPECT_FLOAT_EQ(same->value(QStringLiteral("STIFFNESS_LIMIT_SETPOINT")).fltVal(), 0.25f);
        EXPECT_EQ(same->status().counter, before + 1) << said.join(u'\n').toStdString();
        again->keep(60 * 60 * 1000);  // written whole at its start
        EXPECT_FALSE(QFile::exists(journal));
    }
    // A journal left from before the last whole write (its removal failed) changes nothing.
    QJsonObject old = plant->device(QStringLiteral("HART-101"))->saveState();
    QJsonObject values = old.value("values").toObject();
    values.insert("STIFFNESS_LIMIT_SETPOINT", "0.5");
    old.insert("values", values);
    const QByteArray stale =
        QByteArray("{\"generation\":0,\"device\":") + QJsonDocument(old).toJson(QJsonDocument::Compact) + "}\n";
    ASSERT_TRUE(zlt::writeFileAtomically(journal, stale));
    auto [restarted, again] = restartedHost();
    EXPECT_FLOAT_EQ(
        restarted->device(QStringLiteral("HART-101"))->value(QStringLiteral("STIFFNESS_LIMIT_SETPOINT")).fltVal(),
        0.25f);
}

namespace {

// A plant large enough to have its whole state written in the background.
QByteArray largePlantJson() {
    QByteArray json = "{\"devices\": [";
    for (std::size_t i = 0; i < PlantState::kDevicesWrittenInBackground; ++i)
        json += QStringLiteral(
                    "%1{\"id\": \"D%2\", \"protocol\": \"HART\", \"deviceType\": 36, \"swRev\": 6.0, "
                    "\"cpType\": 50, \"cpSwRev\": 4.0, \"hartDeviceId\": %2, \"serialNumber\": %2, "
                    "\"test\": {\"loggedRuns\": 3}}")
                    .arg(i ? "," : "")
                    .arg(i)
                    .toUtf8();
    return json + "]}";
}

// Whether the host ends at once after the changes, or once its whole state is on disk.
class LargePlantState : public PlantStateTest, public ::testing::WithParamInterface<bool> {
protected:
    std::shared_ptr<Plant> largePlant() {
        QString error;
        auto p = Plant::fromJson(largePlantJson(), &error);
        EXPECT_TRUE(p) << error.toStdString();
        return p;
    }
    // Waits for the background writer's state, not for a time.
    static bool wholeWritten(const PlantState& state) {
        for (int i = 0; i < 60000 && state.writingWholeInBackground(); ++i) QThread::msleep(10);
        return !state.writingWholeInBackground();
    }
};

}  // namespace

// A large plant's state is written whole on a thread of its own after keep(), while a value written and a run
// number given out meanwhile go into the journal of changes: whether the host ends before that whole state is on
// disk or after it, the next host takes back both, and every other device as it was.
TEST_P(LargePlantState, ChangesMadeWhileTheWholeStateIsWrittenAreKeptWhenTheHostEnds) {
    const bool waitForWhole = GetParam();
    auto p = largePlant();
    auto state = start(p);
    auto changed = p->device(QStringLiteral("D7"));
    auto started = p->device(QStringLiteral("D1500"));
    const int before = started->status().counter;
    ASSERT_TRUE(changed->setValue(QStringLiteral("STIFFNESS_LIMIT_SETPOINT"), zlt::Variant::fromR4(0.25f)));
    ASSERT_TRUE(state->save());
    ASSERT_TRUE(started->startTest(1));  // its run number is kept before the start is taken
    EXPECT_TRUE(state->problem().isEmpty()) << state->problem().toStdString();
    if (waitForWhole) {
        ASSERT_TRUE(wholeWritten(*state));
        const QJsonObject whole = QJsonDocument::fromJson(readAll(path)).object();
        EXPECT_EQ(whole.value("devices").toArray().size(), qsizetype(PlantState::kDevicesWrittenInBackground));
        // The journal holds only lines that follow the whole state now on disk.
        const QByteArray generation = "{\"generation\":" + QByteArray::number(whole.value("generation").toInt()) + ",";
        for (const QByteArray& line : readAll(path + QStringLiteral(".changes")).split('\n')) {
            if (!line.isEmpty()) {
                EXPECT_TRUE(line.startsWith(generation)) << line.left(40).toStdString();
            }
        }
    }
    state.reset();  // the host ends; the run never ended

    auto restarted = largePlant();
    said.clear();
    auto again = std::make_unique<PlantState>(restarted, path);
    again->restore(false, [this](const QString& text) { said << text; });
    EXPECT_TRUE(said.join(u'\n').contains(QStringLiteral("go on from their kept state")))
        << said.join(u'\n').toStdString();
    EXPECT_FALSE(said.join(u'\n').contains(QStringLiteral("not taken back"))) << said.join(u'\n').toStdString();
    EXPECT_FLOAT_EQ(restarted->device(QStringLiteral("D7"))->value(QStringLiteral("STIFFNESS_LIMIT_SETPOINT")).fltVal(),
                    0.25f);
    EXPECT_EQ(restarted->device(QStringLiteral("D1500"))->status().counter, before + 1);
    EXPECT_EQ(restarted->device(QStringLiteral("D9"))->saveState().value("counter"),
              p->device(QStringLiteral("D9"))->saveState().value("counter"));
}

INSTANTIATE_TEST_SUITE_P(Ends, LargePlantState, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("OnceTheWholeStateIsOnDisk") : std::string("AtOnce");
                         });
