/*
 * Turns the identity read from a device into the model object that answers for its capabilities
 * and name. CreateModel refuses unsupported combinations, picks the subclass by device type, then
 * fills in the name and the GSV flag before handing the object over. The base constructor copies
 * the raw revisions and core type, and each subclass constructor then adjusts them where needed
 * and settles whether Quazle is supported. The later capability queries work from those stored
 * values, not from the identity.
 */
#include "device/ZltTransmitter.h"

#include <cmath>
#include <new>

#include "common/AppLog.h"
#include "common/TransmitterNames.h"

namespace quazle {

using namespace zlt;

// The class and the name table each define the id for an unknown name; the build stops if they
// drift apart.
static_assert(ZltTransmitter::kUnknownNameStringId == kUnknownTransmitterNameId);

// The board type and the GSV flag are not taken from the identity here: ZltTernikc stores the
// board type and CreateModel sets the flag.
ZltTransmitter::ZltTransmitter(const Identity& identity)
    : m_nDeviceType(identity.deviceType),
      m_fSoftwareRev(identity.softwareRevision),
      m_fCPSoftwareRev(identity.cpSoftwareRevision),
      m_nCPType(identity.cpType),
      m_nCEQ(identity.ceq) {}

ZltTransmitter::~ZltTransmitter() = default;

bool ZltTransmitter::newGenerationRule(float softwareRevision, float minSoftware, int cpType, float cpRevision) {
    // Single-precision on purpose: a revision read as 5.3 must pass "at least 5.3", and 3.5 must fail "above 3.5".
    return softwareRevision >= minSoftware && cpType == CP_TYPE_ENHANCED && cpRevision > 3.5f;
}

// When the device is itself the enhanced core, its own software revision is the core's revision;
// otherwise the separately stored core revision counts. Models that clear that revision to 0
// cannot pass the second test.
bool ZltTransmitter::HasEnhancedCoreAbove35() const {
    return (m_nDeviceType == DEVTYPE_ENHANCED_CORE && m_fSoftwareRev > 3.5f) ||
           (m_nCPType == CP_TYPE_ENHANCED && m_fCPSoftwareRev > 3.5f);
}

// Once an enhanced core is present its revision alone decides, so a core at 3.5 gives false
// whatever IsQuazleSupported says.
bool ZltTransmitter::isOutputOptionAvailable() const {
    if (m_nCPType == CP_TYPE_ENHANCED || m_nDeviceType == DEVTYPE_ENHANCED_CORE) return HasEnhancedCoreAbove35();
    return IsQuazleSupported();
}

// Six decimals are always written, so 5.3 becomes "5.300000".
QString ZltTransmitter::GetSoftwareRevisionString() const {
    return QString::asprintf("%f", static_cast<double>(m_fSoftwareRev));
}

unsigned ZltTransmitter::NameStringId(int deviceType, int boardType) {
    return transmitterNameStringId(deviceType, boardType);
}

QString ZltTransmitter::DefaultName(unsigned stringId) { return transmitterDefaultName(stringId); }

// Needs the final board type, so it runs after the subclass constructor has finished. It always
// returns 0.
long ZltTransmitter::InitName() {
    // From the test program's table whichever program's table is selected: the scheduler's uses these ids for
    // other texts.
    m_strName = transmitterName(m_nDeviceType, m_nBoardType);
    WriteLog(GetAppLog(), LOG_DEBUG, QStringLiteral("Transmitter Name ") + m_strName);
    return 0;
}

// On success the caller owns the model through out; on every failure out keeps what it held
// before.
HRESULT ZltTransmitter::CreateModel(const Identity& id, std::unique_ptr<ZltTransmitter>* out) {
    // Tested on the identity before anything is built, because ZltTernikf clears its stored core
    // type.
    if ((id.deviceType == DEVTYPE_TERNIK_F && id.cpType != CP_TYPE_ENHANCED) || id.cpType == CP_TYPE_REFUSED) {
        WriteLog(GetAppLog(), LOG_ERROR, "Device not supported: DevType = %d CPType = %d", id.deviceType, id.cpType);
        return ZLT_E_DEVICE_NOT_SUPPORTED;
    }

    ZltTransmitter* model = nullptr;
    // Separates an unlisted device type from a failed allocation, since both leave model null.
    bool known = true;
    switch (id.deviceType) {
        case DEVTYPE_TERNIK_C:
            model = new (std::nothrow) ZltTernikc(id);
            break;
        case DEVTYPE_PLOVA:
            model = new (std::nothrow) ZltPlova(id);
            break;
        case DEVTYPE_TERNIK_I:
            model = new (std::nothrow) ZltTerniki(id);
            break;
        case DEVTYPE_ROKKO_I:
            model = new (std::nothrow) ZltRokkoi(id);
            break;
        case DEVTYPE_ROKKO_A:
            model = new (std::nothrow) ZltRokkoa(id);
            break;
        case DEVTYPE_TERNIK_A:
            model = new (std::nothrow) ZltTernika(id);
            break;
        case DEVTYPE_TERNIK_F:
            model = new (std::nothrow) ZltTernikf(id);
            break;
        case DEVTYPE_OSPEX_A:
            model = new (std::nothrow) ZltOspexa(id);
            break;
        case DEVTYPE_SWIVO_A:
            model = new (std::nothrow) ZltSwivoa(id);
            break;
        case DEVTYPE_WRENZO:
            model = new (std::nothrow) ZltWrenzo(id);
            break;
        default:
            known = false;
            break;
    }
    // Takes ownership before the checks below, so no return path has to delete the model.
    std::unique_ptr<ZltTransmitter> owned(model);

    WriteLog(GetAppLog(), LOG_DEBUG, "DevType = %d SWRev = %f boardType = %d CEQ = %d", id.deviceType,
             static_cast<double>(id.softwareRevision), id.boardType, id.ceq);

    if (!known) {
        WriteLog(GetAppLog(), LOG_ERROR, "ZLTPRO_E_UNSUPPORTED_DEVICE_TYPE: DevType = %d", id.deviceType);
        return ZLTPRO_E_UNSUPPORTED_DEVICE_TYPE;
    }
    if (!owned) {
        WriteLog(GetAppLog(), LOG_ERROR, "ZLTPRO_E_ALLOCATION");
        return ZLTPRO_E_ALLOCATION;
    }
    owned->InitName();
    owned->m_bGSVEnabled = id.gsvEnabled;
    *out = std::move(owned);
    return S_OK;
}

// Keeps the board type because the transmitter name is looked up by device type and board type
// together.
ZltTernikc::ZltTernikc(const Identity& id) : ZltTransmitter(id) {
    m_nBoardType = id.boardType;
    m_bQuazleSupported = newGenerationRule(m_fSoftwareRev, 5.3f, m_nCPType, m_fCPSoftwareRev);
}
ZltTernikc::~ZltTernikc() = default;
QString ZltTernikc::GetSpecificName() const { return QStringLiteral("Specific_TernikC"); }

ZltPlova::ZltPlova(const Identity& id) : ZltTransmitter(id) {
    m_bQuazleSupported = newGenerationRule(m_fSoftwareRev, 5.3f, m_nCPType, m_fCPSoftwareRev);
}
ZltPlova::~ZltPlova() = default;
bool ZltPlova::GetSpecificFlag() const { return true; }
QString ZltPlova::GetSpecificName() const { return QStringLiteral("Specific_Plova"); }

ZltTerniki::ZltTerniki(const Identity& id) : ZltTransmitter(id) {
    m_bQuazleSupported = newGenerationRule(m_fSoftwareRev, 5.3f, m_nCPType, m_fCPSoftwareRev);
}
ZltTerniki::~ZltTerniki() = default;

ZltRokkoi::ZltRokkoi(const Identity& id) : ZltTransmitter(id) {
    m_bQuazleSupported = newGenerationRule(m_fSoftwareRev, 5.3f, m_nCPType, m_fCPSoftwareRev);
}
ZltRokkoi::~ZltRokkoi() = default;
QString ZltRokkoi::GetSpecificName() const { return QStringLiteral("Specific_RokkoI"); }

ZltRokkoa::ZltRokkoa(const Identity& id) : ZltTransmitter(id) {
    m_bQuazleSupported = newGenerationRule(m_fSoftwareRev, 5.3f, m_nCPType, m_fCPSoftwareRev);
}
ZltRokkoa::~ZltRokkoa() = default;
bool ZltRokkoa::GetSpecificFlag() const { return true; }

ZltTernika::ZltTernika(const Identity& id) : ZltTransmitter(id) {
    m_bQuazleSupported = newGenerationRule(m_fSoftwareRev, 5.3f, m_nCPType, m_fCPSoftwareRev);
}
ZltTernika::~ZltTernika() = default;

// The revision arrives as hundredths: 570.9 is stored as 570 and compared as 5.70, which meets the
// 5.7 minimum.
ZltTernikf::ZltTernikf(const Identity& id) : ZltTransmitter(id) {
    m_fSoftwareRev = std::trunc(id.softwareRevision);
    m_nCPType = 0;
    m_fCPSoftwareRev = 0.0f;
    // The core values come from the identity, as the members were just cleared and would fail the
    // rule.
    m_bQuazleSupported = newGenerationRule(m_fSoftwareRev / 100.0f, 5.7f, id.cpType, id.cpSoftwareRevision);
}
ZltTernikf::~ZltTernikf() = default;

// Truncates the revision and clears the core values as ZltTernikf does, but never supports Quazle,
// whatever the revisions are.
ZltOspexa::ZltOspexa(const Identity& id) : ZltTransmitter(id) {
    m_fSoftwareRev = std::trunc(id.softwareRevision);
    m_nCPType = 0;
    m_fCPSoftwareRev = 0.0f;
    m_bQuazleSupported = false;
}
ZltOspexa::~ZltOspexa() = default;
bool ZltOspexa::GetSpecificFlag() const { return true; }

// Only the device's own software revision counts here, with 3.8 included; the core's type and
// revision play no part.
ZltSwivoa::ZltSwivoa(const Identity& id) : ZltTransmitter(id) { m_bQuazleSupported = m_fSoftwareRev >= 3.8f; }
ZltSwivoa::~ZltSwivoa() = default;
bool ZltSwivoa::GetSpecificFlag() const { return true; }

// Same rule as the other core-based models, but with a software minimum of 7.2.
ZltWrenzo::ZltWrenzo(const Identity& id) : ZltTransmitter(id) {
    m_bQuazleSupported = newGenerationRule(m_fSoftwareRev, 7.2f, m_nCPType, m_fCPSoftwareRev);
}
ZltWrenzo::~ZltWrenzo() = default;
bool ZltWrenzo::GetSpecificFlag() const { return true; }

}  // namespace quazle
