// The connected transmitter: its HART device type, revisions, core processor and the capabilities the rest of the
// program asks about. One model class per supported device type; the identification that picks one reads the
// device through the pre-connect group.
#pragma once

#include <QString>
#include <memory>

#include "platform/HResult.h"

namespace quazle {

// Result codes of the identification, under the names the launch code uses.
inline constexpr zlt::HRESULT ZLT_E_DEVICE_NOT_SUPPORTED = zlt::ZLTPRO_E_CP_NOT_SUPPORTED;          // 0xE1011007
inline constexpr zlt::HRESULT ZLTPRO_E_UNSUPPORTED_DEVICE_TYPE = zlt::ZLTPRO_E_UNSUPPORTED_DEVICE;  // 0xE100021E

// HART expanded device types the program knows by name.
enum TransmitterDeviceType : int {
    DEVTYPE_TERNIK_C = 0x24,
    DEVTYPE_PLOVA = 0x25,
    DEVTYPE_TERNIK_I = 0x26,
    DEVTYPE_ROKKO_I = 0x27,
    DEVTYPE_ROKKO_A = 0x29,
    DEVTYPE_TERNIK_A = 0x2A,
    DEVTYPE_TERNIK_F = 0x2B,  // FOUNDATION Fieldbus
    DEVTYPE_ENHANCED_CORE = 0x32,
    DEVTYPE_OSPEX_A = 0x33,
    DEVTYPE_SWIVO_A = 0x34,
    DEVTYPE_SWIVO_DEVICENET = 0x36,
    DEVTYPE_WRENZO = 0x41,
};

// The enhanced core processor's type code, and the one older core processor the test cannot run on.
inline constexpr int CP_TYPE_ENHANCED = 50;
inline constexpr int CP_TYPE_REFUSED = 40;

class ZltTransmitter {
public:
    // What the pre-connect group read from the device; the starting values are the ones identification begins with.
    struct Identity {
        int deviceType = 0;
        float softwareRevision = 1.0f;
        int ceq = 0;
        int boardType = 0;
        float cpSoftwareRevision = 0.0f;
        int cpType = 0;
        bool gsvEnabled = false;
    };

    virtual ~ZltTransmitter();
    ZltTransmitter(const ZltTransmitter&) = delete;
    ZltTransmitter& operator=(const ZltTransmitter&) = delete;

    virtual int GetFloatSwapOrderCode() const { return m_nFloatSwapOrderCode; }
    // Loads the display name of the device type from the test program's string table; returns 0.
    virtual long InitName();
    // The later test generation.
    virtual bool IsQuazleSupported() const { return m_bQuazleSupported; }
    virtual bool HasEnhancedCoreAbove35() const;

    int GetDeviceType() const { return m_nDeviceType; }
    int GetCoreProcessorType() const { return m_nCPType; }
    int GetBoardType() const { return m_nBoardType; }
    bool IsGSVEnabled() const { return m_bGSVEnabled; }
    // The software revision as "%f" formats it ("5.300000").
    QString GetSoftwareRevisionString() const;

    const QString& GetName() const { return m_strName; }
    float GetSoftwareRevision() const { return m_fSoftwareRev; }
    float GetCoreProcessorSoftwareRevision() const { return m_fCPSoftwareRev; }
    int GetCEQ() const { return m_nCEQ; }

    // The output-option (short test) question of the start page: the later test generation, except that an enhanced
    // core processor (device type or core-processor type 50) answers whether its revision is above 3.5.
    bool isOutputOptionAvailable() const;

    // Identifies the connected device through a pre-connect group and hands the new model object to owner (which
    // drops what it held). Returns 0, or a failure code with owner unchanged. Defined with the pre-connect group in
    // the procedure library, whose group it needs.
    static long CreateZltTransmitter(std::unique_ptr<ZltTransmitter>& owner);

    // Builds the model object for what identification read: ZLT_E_DEVICE_NOT_SUPPORTED for the refused combinations
    // (device type 0x2B without the enhanced core, or core-processor type 40), ZLTPRO_E_UNSUPPORTED_DEVICE_TYPE for a
    // device type without a model, ZLTPRO_E_ALLOCATION when memory runs out. On success *out holds the model with
    // its name loaded and its GSV flag set; on failure *out is untouched.
    static zlt::HRESULT CreateModel(const Identity& identity, std::unique_ptr<ZltTransmitter>* out);

    // String-table id and English text of the display name of a device type (board type 5 makes 0x24 a "Dravo").
    static unsigned NameStringId(int deviceType, int boardType);
    static QString DefaultName(unsigned stringId);
    static constexpr unsigned kUnknownNameStringId = 64105;  // a device type without a model of its own

protected:
    // Stores the device type, the revisions, the core processor and the CEQ number as read; the board type stays 0.
    explicit ZltTransmitter(const Identity& identity);

    int m_nDeviceType = 0;
    QString m_strName;
    float m_fSoftwareRev = 1.0f;
    float m_fCPSoftwareRev = 0.0f;
    int m_nCPType = 0;
    int m_nCEQ = 0;
    int m_nBoardType = 0;
    // No model assigns a byte order, so floats keep the order they arrive in (1 names the unchanged order).
    int m_nFloatSwapOrderCode = 1;
    bool m_bGSVEnabled = false;
    bool m_bQuazleSupported = false;

    // Software revision at least minSoftware, and an enhanced core processor above revision 3.5.
    static bool newGenerationRule(float softwareRevision, float minSoftware, int cpType, float cpRevision);
};

// Ternik Config IO (0x24): the only model that keeps the option board type.
class ZltTernikc : public ZltTransmitter {
public:
    explicit ZltTernikc(const Identity& identity);
    ~ZltTernikc() override;
    // The model's own name text; the program does not ask for it.
    virtual QString GetSpecificName() const;
};

class ZltPlova : public ZltTransmitter {  // 0x25
public:
    explicit ZltPlova(const Identity& identity);
    ~ZltPlova() override;
    // A model-specific flag, always true; the program does not ask for it.
    virtual bool GetSpecificFlag() const;
    // The model's own name text; the program does not ask for it.
    virtual QString GetSpecificName() const;
};

class ZltTerniki : public ZltTransmitter {  // 0x26
public:
    explicit ZltTerniki(const Identity& identity);
    ~ZltTerniki() override;
};

class ZltRokkoi : public ZltTransmitter {  // 0x27
public:
    explicit ZltRokkoi(const Identity& identity);
    ~ZltRokkoi() override;
    // The model's own name text; the program does not ask for it.
    virtual QString GetSpecificName() const;
};

class ZltRokkoa : public ZltTransmitter {  // 0x29
public:
    explicit ZltRokkoa(const Identity& identity);
    ~ZltRokkoa() override;
    // A model-specific flag, always true; the program does not ask for it.
    virtual bool GetSpecificFlag() const;
};

class ZltTernika : public ZltTransmitter {  // 0x2A
public:
    explicit ZltTernika(const Identity& identity);
    ~ZltTernika() override;
};

// Fieldbus model (0x2B): the revision arrives in hundredths as a whole number; the core-processor values are not
// kept, though the support rule looks at them.
class ZltTernikf : public ZltTransmitter {
public:
    explicit ZltTernikf(const Identity& identity);
    ~ZltTernikf() override;
};

// Ospex analog (0x33): whole-number revision, no core processor, never the later generation.
class ZltOspexa : public ZltTransmitter {
public:
    explicit ZltOspexa(const Identity& identity);
    ~ZltOspexa() override;
    // A model-specific flag, always true; the program does not ask for it.
    virtual bool GetSpecificFlag() const;
};

class ZltSwivoa : public ZltTransmitter {  // 0x34
public:
    explicit ZltSwivoa(const Identity& identity);
    ~ZltSwivoa() override;
    // A model-specific flag, always true; the program does not ask for it.
    virtual bool GetSpecificFlag() const;
};

class ZltWrenzo : public ZltTransmitter {  // 0x41
public:
    explicit ZltWrenzo(const Identity& identity);
    ~ZltWrenzo() override;
    // A model-specific flag, always true; the program does not ask for it.
    virtual bool GetSpecificFlag() const;
};

}  // namespace quazle
