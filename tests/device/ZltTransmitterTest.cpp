// The transmitter models: which model each device type gets, its name and stored revisions, whether it runs the
// later test generation, and the combinations that are refused.
#include <gtest/gtest.h>

#include <QFile>
#include <functional>
#include <string>
#include <vector>

#include "common/AppLog.h"
#include "device/ClientSideItem.h"
#include "device/ZltTransmitter.h"
#include "platform/AppContext.h"

using namespace quazle;
using zlt::HRESULT;

namespace {

// True for T itself and for a class derived from it, and false for a null pointer, since
// dynamic_cast passes null through. A table row can name an instantiation such as isA<ZltPlova>
// without calling it, because it converts to the std::function in ModelCase.
template <typename T>
bool isA(const ZltTransmitter* t) {
    return dynamic_cast<const T*>(t) != nullptr;
}

// One row pairs the identity as read from the device with what the model must report afterwards.
// The stored fields are kept apart from the read ones because some models change them: 0x2B read
// with 569.9 and core type 50 stores 569.0 and 0.
struct ModelCase {
    std::string what;
    ZltTransmitter::Identity read;
    std::function<bool(const ZltTransmitter*)> model;
    QString name;
    bool supported;
    // Compared exactly, with no tolerance, so a row has to repeat the same float literal it passes
    // to ident, or give the truncated whole number.
    float storedSw;
    int storedCpType;
    float storedCpRev;
    int storedBoard;
};

// The board type defaults to 0, and gsvEnabled keeps the default of Identity, so a test that needs
// it sets it on the returned value.
ZltTransmitter::Identity ident(int type, float sw, int cpType, float cpRev, int board = 0) {
    ZltTransmitter::Identity id;
    id.deviceType = type;
    id.softwareRevision = sw;
    id.cpType = cpType;
    id.cpSoftwareRevision = cpRev;
    id.boardType = board;
    return id;
}

// Reads the whole log file afresh on each call, so lines written earlier still count. A file that
// can't be opened gives an empty array, which looks the same as a log without the line.
QByteArray logText() {
    QFile f(zlt::GetAppLog()->GetFilePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// Rows sit on both sides of each limit. For 0x24 the software limit is inclusive and the core
// limit is not: 5.3 with 3.6 is supported, while 5.29 with 4.0 and 5.3 with 3.5 are not. An
// unsupported row still gets its model; support is a property of the model, not a condition for
// creating it.
TEST(ZltTransmitter, EveryModelByDeviceType) {
    const ModelCase cases[] = {
        {"0x24 at the thresholds", ident(0x24, 5.3f, 50, 3.6f), isA<ZltTernikc>, "TernikConfig IO", true, 5.3f, 50,
         3.6f, 0},
        {"0x24 core revision 3.5 is not above 3.5", ident(0x24, 5.3f, 50, 3.5f), isA<ZltTernikc>, "TernikConfig IO",
         false, 5.3f, 50, 3.5f, 0},
        {"0x24 software below 5.3", ident(0x24, 5.29f, 50, 4.0f), isA<ZltTernikc>, "TernikConfig IO", false, 5.29f, 50,
         4.0f, 0},
        {"0x24 with option board 5", ident(0x24, 6.0f, 50, 4.0f, 5), isA<ZltTernikc>, "Dravo", true, 6.0f, 50, 4.0f, 5},
        {"0x25 keeps no board type", ident(0x25, 5.3f, 50, 3.6f, 5), isA<ZltPlova>, "Plova", true, 5.3f, 50, 3.6f, 0},
        {"0x26", ident(0x26, 5.3f, 50, 3.6f), isA<ZltTerniki>, "TernikI", true, 5.3f, 50, 3.6f, 0},
        {"0x27 without enhanced core", ident(0x27, 6.0f, 0, 4.0f), isA<ZltRokkoi>, "RokkoI", false, 6.0f, 0, 4.0f, 0},
        {"0x29", ident(0x29, 5.3f, 50, 3.6f), isA<ZltRokkoa>, "RokkoAnalog", true, 5.3f, 50, 3.6f, 0},
        {"0x2A", ident(0x2A, 5.3f, 50, 3.6f), isA<ZltTernika>, "TernikAnalog", true, 5.3f, 50, 3.6f, 0},
        {"0x2B revision in hundredths", ident(0x2B, 570.0f, 50, 4.0f), isA<ZltTernikf>, "TernikFieldbus", true, 570.0f,
         0, 0.0f, 0},
        {"0x2B revision truncated below 570", ident(0x2B, 569.9f, 50, 4.0f), isA<ZltTernikf>, "TernikFieldbus", false,
         569.0f, 0, 0.0f, 0},
        {"0x2B core revision 3.5", ident(0x2B, 600.0f, 50, 3.5f), isA<ZltTernikf>, "TernikFieldbus", false, 600.0f, 0,
         0.0f, 0},
        {"0x33 never the later generation", ident(0x33, 7.9f, 50, 4.0f), isA<ZltOspexa>, "Ospex Analog", false, 7.0f, 0,
         0.0f, 0},
        {"0x34 at 3.8 without core processor", ident(0x34, 3.8f, 0, 0.0f), isA<ZltSwivoa>, "SwivoS Analog", true, 3.8f,
         0, 0.0f, 0},
        {"0x34 below 3.8", ident(0x34, 3.79f, 0, 0.0f), isA<ZltSwivoa>, "SwivoS Analog", false, 3.79f, 0, 0.0f, 0},
        {"0x41 at 7.2", ident(0x41, 7.2f, 50, 3.6f), isA<ZltWrenzo>, "Series Kelto", true, 7.2f, 50, 3.6f, 0},
        {"0x41 below 7.2", ident(0x41, 7.1f, 50, 3.6f), isA<ZltWrenzo>, "Series Kelto", false, 7.1f, 50, 3.6f, 0},
    };
    for (const ModelCase& c : cases) {
        std::unique_ptr<ZltTransmitter> t;
        // The assertions stop the whole test at the first row without a model, so the pointer is
        // never dereferenced when null. The checks after them let the remaining rows run, and
        // c.what tells which row failed.
        ASSERT_EQ(ZltTransmitter::CreateModel(c.read, &t), zlt::S_OK) << c.what;
        ASSERT_TRUE(t) << c.what;
        EXPECT_TRUE(c.model(t.get())) << c.what;
        EXPECT_EQ(t->GetDeviceType(), c.read.deviceType) << c.what;
        EXPECT_EQ(t->GetName(), c.name) << c.what;
        EXPECT_EQ(t->IsQuazleSupported(), c.supported) << c.what;
        EXPECT_EQ(t->GetSoftwareRevision(), c.storedSw) << c.what;
        EXPECT_EQ(t->GetCoreProcessorType(), c.storedCpType) << c.what;
        EXPECT_EQ(t->GetCoreProcessorSoftwareRevision(), c.storedCpRev) << c.what;
        EXPECT_EQ(t->GetBoardType(), c.storedBoard) << c.what;
        EXPECT_EQ(t->GetFloatSwapOrderCode(), 1) << c.what;
        EXPECT_FALSE(t->IsGSVEnabled()) << c.what;
    }
}

// Two kinds of refusal are told apart by their code: a core processor the model can't work with,
// and a device type without a model. Only the second writes the DevType line.
TEST(ZltTransmitter, RefusedAndUnknownDeviceTypesLeaveTheOwnerAlone) {
    zlt::GetAppLog()->SetLogLevel(zlt::LOG_DEBUG);
    struct Refusal {
        std::string what;
        ZltTransmitter::Identity read;
        HRESULT expected;
        // The log is searched as a whole, so a row with false here must not use a device type that
        // an earlier row has logged.
        bool devTypeLogged;
    };
    const Refusal cases[] = {
        {"0x2B with core-processor type 40", ident(0x2B, 570.0f, 40, 4.0f), ZLT_E_DEVICE_NOT_SUPPORTED, false},
        {"0x2B without a core processor", ident(0x2B, 570.0f, 0, 0.0f), ZLT_E_DEVICE_NOT_SUPPORTED, false},
        {"core-processor type 40 on a HART model", ident(0x24, 6.0f, 40, 4.0f), ZLT_E_DEVICE_NOT_SUPPORTED, false},
        {"0x30 has no model", ident(0x30, 5.0f, 50, 4.0f), ZLTPRO_E_UNSUPPORTED_DEVICE_TYPE, true},
        {"0x32 has a name but no model", ident(0x32, 5.0f, 50, 4.0f), ZLTPRO_E_UNSUPPORTED_DEVICE_TYPE, true},
    };
    for (const Refusal& c : cases) {
        std::unique_ptr<ZltTransmitter> owner;
        // The owner starts with a valid model, so a refused call that emptied or replaced it would
        // show up as a different pointer.
        ZltTransmitter::CreateModel(ident(0x34, 3.8f, 0, 0.0f), &owner);
        ZltTransmitter* before = owner.get();
        EXPECT_EQ(ZltTransmitter::CreateModel(c.read, &owner), c.expected) << c.what;
        EXPECT_EQ(owner.get(), before) << c.what;
        // The number is written in decimal, so 0x30 is looked for as "DevType = 48 SWRev = ". The
        // text after it keeps a shorter number from matching the start of a longer one.
        const QByteArray line = "DevType = " + QByteArray::number(c.read.deviceType) + " SWRev = ";
        EXPECT_EQ(logText().contains(line), c.devTypeLogged) << c.what;
    }
    // The table compares by name only; these two lines also pin the numeric values, so renumbering
    // a constant fails here.
    EXPECT_EQ(zlt::hr(0xE1011007), ZLT_E_DEVICE_NOT_SUPPORTED);
    EXPECT_EQ(zlt::hr(0xE100021E), ZLTPRO_E_UNSUPPORTED_DEVICE_TYPE);
}

TEST(ZltTransmitter, CapabilitiesAndTexts) {
    std::unique_ptr<ZltTransmitter> t;
    // Software 5.0 is below the 5.3 limit while core revision 3.6 is above 3.5, so the two
    // conditions give opposite answers below.
    ZltTransmitter::Identity id = ident(0x24, 5.0f, 50, 3.6f);
    id.gsvEnabled = true;
    ASSERT_EQ(ZltTransmitter::CreateModel(id, &t), zlt::S_OK);
    EXPECT_TRUE(t->IsGSVEnabled());
    EXPECT_EQ(t->GetSoftwareRevisionString(), "5.000000");
    // Too old for the later generation, but its enhanced core still offers the output option.
    EXPECT_FALSE(t->IsQuazleSupported());
    EXPECT_TRUE(t->HasEnhancedCoreAbove35());
    EXPECT_TRUE(t->isOutputOptionAvailable());

    // The same owner is filled again, which destroys the model it held. Here the software passes
    // and the core revision sits exactly on the limit, so the output option is refused although
    // 6.0 is well above 5.3.
    ASSERT_EQ(ZltTransmitter::CreateModel(ident(0x24, 6.0f, 50, 3.5f), &t), zlt::S_OK);
    EXPECT_FALSE(t->HasEnhancedCoreAbove35());
    EXPECT_FALSE(t->isOutputOptionAvailable());

    // Without an enhanced core the output option follows the later generation.
    ASSERT_EQ(ZltTransmitter::CreateModel(ident(0x34, 3.8f, 0, 0.0f), &t), zlt::S_OK);
    EXPECT_FALSE(t->HasEnhancedCoreAbove35());
    EXPECT_TRUE(t->isOutputOptionAvailable());

    EXPECT_EQ(ZltTransmitter::NameStringId(0x36, 0), 224u);
    // A type can have a name without having a model: CreateModel refuses 0x32, yet its name id is
    // found.
    EXPECT_EQ(ZltTransmitter::NameStringId(0x32, 0), 221u);
    EXPECT_EQ(ZltTransmitter::DefaultName(ZltTransmitter::NameStringId(0x99, 0)), "UNKNOWN");
}

namespace {
// A model whose floats arrive with their two halves exchanged.
class HalfSwappingTransmitter : public ZltTransmitter {
public:
    // Built directly from an empty identity, so none of the checks in CreateModel apply.
    HalfSwappingTransmitter() : ZltTransmitter(Identity{}) {}
    int GetFloatSwapOrderCode() const override { return 0; }
};
}  // namespace

// The context answers the connected transmitter's byte order, and keeps the bytes as they come without one.
TEST(ZltTransmitter, TheContextAnswersTheConnectedTransmittersByteOrder) {
    zlt::ScopedTestAppContext app;
    EXPECT_EQ(app.context.GetFloatSwapOrderCode(), 1) << "no transmitter: no swap";
    // The value 3 differs from both transmitters' codes, 1 and 0, so each answer below shows where
    // it came from.
    app.context.setFloatSwapOrderCode(3);
    std::unique_ptr<ZltTransmitter> plain;
    ASSERT_EQ(ZltTransmitter::CreateModel(ident(0x34, 3.8f, 0, 0.0f), &plain), zlt::S_OK);
    // The context gets a plain pointer and the test keeps ownership, so the transmitter must
    // outlive its connection.
    app.context.setConnectedTransmitter(plain.get());
    EXPECT_EQ(app.context.GetFloatSwapOrderCode(), 1) << "the transmitter's, not the stand-in's";

    HalfSwappingTransmitter swapping;
    app.context.setConnectedTransmitter(&swapping);
    EXPECT_EQ(app.context.GetFloatSwapOrderCode(), 0);
    std::uint8_t bytes[4] = {0, 1, 2, 3};
    // The item is handed only the bytes, so the order has to come from the context. Code 0 turns 0
    // 1 2 3 into 2 3 0 1: the halves change places and the order inside each half stays, unlike a
    // full reversal to 3 2 1 0.
    zlt::ClientSideItem().floatByteSwap(bytes);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 4), (std::vector<std::uint8_t>{2, 3, 0, 1}));

    // Disconnecting brings back the 3 set earlier, which shows that connecting a transmitter hides
    // that value without overwriting it.
    app.context.setConnectedTransmitter(nullptr);
    EXPECT_EQ(app.context.GetFloatSwapOrderCode(), 3);
}
