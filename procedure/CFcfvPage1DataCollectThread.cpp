/*
 * Runs one reading of the device configuration on a worker thread and posts the outcome to a
 * window. StartReader sets up a self-deleting worker; on that thread Run calls ReadConfiguration,
 * which creates the server group, reads its items synchronously and, only if both steps gave S_OK
 * and no stop was asked, lets CopyToSheet fill the sheet. Run then posts the result on success and
 * failure alike, so the sheet is written before the window hears of it.
 */
#include "procedure/CFcfvPage1DataCollectThread.h"

#include <memory>
#include <new>

#include "common/AppLog.h"
#include "platform/AppContext.h"
#include "platform/Messages.h"

using namespace zlt;

namespace quazle {

// The sheet is borrowed, not owned. A null one is accepted here and turns into E_POINTER in
// ReadConfiguration.
CFcfvPage1DataCollectThread::CFcfvPage1DataCollectThread(ISheetValues* sheet) : m_pSheet(sheet) {}

CFcfvPage1DataCollectThread::~CFcfvPage1DataCollectThread() = default;

bool CFcfvPage1DataCollectThread::StartReader(ISheetValues* sheet, HWND owner) {
    // The nothrow form gives null when memory runs out, which the check below relies on; the
    // unique_ptr frees the reader on a failed start.
    std::unique_ptr<CFcfvPage1DataCollectThread> reader(new (std::nothrow) CFcfvPage1DataCollectThread(sheet));
    if (!reader) {
        WriteLog(GetAppLog(), LOG_ERROR, "CFcfvPage1DataCollectThread: could not create the reader");
        return false;
    }
    reader->SetComFlag(true);
    // Owner and auto-delete must be set before Start, since the thread may finish and delete the
    // object before Start returns.
    reader->SetOwnerWindow(owner);
    reader->SetAutoDelete(true);
    if (!reader->Start()) {
        // Start failed before any phase ran, so the object is still ours to free.
        WriteLog(GetAppLog(), LOG_ERROR, "CFcfvPage1DataCollectThread: could not start the reader");
        return false;
    }
    // Only the pointer is dropped here; the object may already be gone, so nothing may be read
    // through it.
    reader.release();  // it deletes itself after its last phase
    return true;
}

void CFcfvPage1DataCollectThread::Run() {
    const HRESULT result = ReadConfiguration();
    m_result = result;
    if (result != S_OK) {
        WriteLog(GetAppLog(), LOG_ERROR, "CFcfvPage1DataCollectThread: device configuration not read, result = %x",
                 static_cast<std::uint32_t>(result));
    }
    // The code travels as 32 unsigned bits: E_POINTER arrives as 0x80004003, without sign
    // extension in a wider wParam.
    if (!PostMessage(m_hOwner, WM_P1_DEVICE_DATA, P1DeviceDataWParam(result), 0)) {
        WriteLog(GetAppLog(), LOG_ERROR, "CFcfvPage1DataCollectThread: page 1 is gone, completion not delivered");
    }
}

HRESULT CFcfvPage1DataCollectThread::ReadConfiguration() {
    ZltGroupFcfvP1DeviceConfigThread* group = m_pGroup.GetGroup();
    if (!group) return ZLTPRO_E_ALLOCATION;
    if (!m_pSheet) return E_POINTER;

    // Without its server group the read below would find nothing to read and report success over empty values.
    HRESULT result = group->Init(0, 0, 0, false);
    if (result != S_OK) {
        WriteLog(GetAppLog(), LOG_ERROR, "CFcfvPage1DataCollectThread: group not created on the server");
        return result;
    }
    result = group->MsgSyncReadAllItems();
    if (result != S_OK) {
        // This test only adds a log line; the read's failure code is returned either way.
        if (IAppContext::instance().ConnectionRetryState() == RETRY_STATE_CLOSE) {
            WriteLog(GetAppLog(), LOG_ERROR,
                     "CFcfvPage1DataCollectThread: the user closed the wizard while the "
                     "device did not answer");
        }
        return result;
    }
    // Program exit asked the worker to stop; the sheet may be going away.
    if (IsStopRequested()) return ZLTPRO_S_NO_RESPONSE;
    CopyToSheet(*group);
    return S_OK;
}

void CFcfvPage1DataCollectThread::CopyToSheet(ZltGroupFcfvP1DeviceConfigThread& group) {
    IFcfvP1DeviceCfgThread& device = group;
    SheetDeviceConfig config;
    // Results of the single reads are not checked: a value that does not convert already reads "0".
    device.GetSensorModel(config.sensorModel);
    device.GetSensorSerial(config.sensorSerialNumber);
    device.GetSerialNumber(config.transmitterSerialNumber);
    device.GetHartDeviceID(config.hartDeviceId);
    device.GetDuvaVezOdozod(config.flowCal);
    // For other protocols transmitterTag keeps its SheetDeviceConfig default.
    if (IAppContext::instance().getProtocol() == PROTOCOL_HART) {
        QString tag;
        device.GetTag(tag);
        config.transmitterTag = tag;
    }
    device.GetMassFlowDamping(config.flowDamping);
    device.GetMassFlowFactor(config.massFactor);
    device.GetDensFactor(config.densityFactor);
    device.GetVolRateFactor(config.volumeFactor);
    config.fd = device.GetFD();
    config.densityTempCoeff = device.GetDCoef();
    config.flowPressureFactor = device.GetFlowPresFactor();
    config.densityPressureFactor = device.GetDensPresFactor();
    device.GetDensDamping(config.densityDamping);
    device.GetK1(config.k1);
    device.GetK2(config.k2);
    device.GetD1(config.d1);
    device.GetD2(config.d2);
    device.GetCurZero(config.currentZero);
    device.GetFactoryZero(config.factoryZero);
    config.factoryZeroAvailable = device.IsFactoryZeroAvailable();
    // One call hands over the filled structure, after the last getter has run.
    m_pSheet->SetDeviceConfiguration(config);
}

}  // namespace quazle
