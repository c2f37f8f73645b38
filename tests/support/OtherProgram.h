// The other program on one meter: a server object of its own on the plant (so, to the device, another master) that
// sets the output state and starts a test the way the programs do, and can end it again.
#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "platform/OpcDa.h"
#include "simulator/Plant.h"

namespace zlt::test {

// Plays a second master through a server connection separate from the one under test. Starting a
// test picks the device and sends two writes in the form its protocol needs, a byte frame for HART
// or named items otherwise; aborting sends one more to the device kept from the last start. Both
// forms end in one routine that builds a group, adds one item, writes it synchronously and removes
// the group, so no group is meant to outlast a write.
class OtherProgram {
public:
    explicit OtherProgram(std::shared_ptr<plant::Plant> plant) : m_plant(std::move(plant)) {
        ComPtr<IUnknown> unk;
        // When activation fails, m_server stays null and start() returns false.
        if (SUCCEEDED(plant::activatePlantServer(m_plant, unk.put()))) unk.queryInterface(&m_server);
    }

    // HART: command 245 with the output state, then the start; Fieldbus: OUTPUT_STATE_QZ, then ENABLE_QZ. True when
    // the device took both.
    bool start(const QString& deviceId, int outputState = 1) {
        // Kept for abort(), which takes no id and so acts on the device of the latest start()
        // call.
        m_device = m_plant->device(deviceId);
        if (!m_server || !m_device) return false;
        // The second byte, 6, counts the bytes after it. The frames differ only in the third, 0
        // then 1, and && holds back the second unless the first was accepted.
        if (m_device->protocol() == plant::Protocol::HART)
            return frame(deviceId, {0xF5, 6, 0, std::uint8_t(outputState), 0x3D, 0x23, 0xD7, 0x0A}) &&
                   frame(deviceId, {0xF5, 6, 1, std::uint8_t(outputState), 0x3D, 0x23, 0xD7, 0x0A});
        return write(deviceId, QStringLiteral("OUTPUT_STATE_QZ"), Variant::fromI2(std::int16_t(outputState))) &&
               write(deviceId, QStringLiteral("ENABLE_QZ"), Variant::fromI4(1));
    }
    // Ends the test it started.
    bool abort() {
        if (!m_device) return false;
        const QString id = m_device->id();
        if (m_device->protocol() == plant::Protocol::HART)
            return frame(id, {0xF5, 6, 0, std::uint8_t(m_device->status().outputState), 0x3D, 0x23, 0xD7, 0x0A});
        return write(id, QStringLiteral("ENABLE_QZ"), Variant::fromI4(0));
    }

private:
    bool writeItem(const QString& itemId, const Variant& value, bool frameItem) {
        ComPtr<IUnknown> unk;
        OPCHANDLE hGroup = 0;
        DWORD rate = 0;
        if (FAILED(m_server->AddGroup(QStringLiteral("OTHER_PROGRAM"), false, 1000, 1, nullptr, nullptr, 0, &hGroup,
                                      &rate, IOPCItemMgt::iid, unk.put())))
            return false;
        ComPtr<IOPCItemMgt> mgt;
        ComPtr<IOPCSyncIO> sync;
        if (FAILED(unk.queryInterface(&mgt)) || FAILED(mgt.queryInterface(&sync))) return false;
        OPCITEMDEF def;
        def.szItemID = itemId;
        def.hClient = 1;
        if (frameItem) def.vtRequestedDataType = VT_ARRAY | VT_UI1;
        std::vector<OPCITEMRESULT> results;
        std::vector<HRESULT> errors;
        // The call can succeed while the item is refused, so the item's own result is checked
        // before its handle is used.
        if (FAILED(mgt->AddItems({def}, &results, &errors)) || errors.empty() || FAILED(errors[0])) return false;
        errors.clear();
        const HRESULT call = sync->Write({results[0].hServer}, {value}, &errors);
        bool ok = SUCCEEDED(call) && !errors.empty() && SUCCEEDED(errors[0]);
        // A successful write only shows that the server took the frame; the device's answer is
        // read back through the same item. It counts as accepted with at least four bytes and a
        // zero third byte: F5 02 00 00 passes, F5 02 05 00 does not.
        if (ok && frameItem) {
            std::vector<OPCITEMSTATE> states;
            errors.clear();
            ok = SUCCEEDED(sync->Read(OPC_DS_CACHE, {results[0].hServer}, &states, &errors)) && !states.empty() &&
                 states[0].vDataValue.bytes().size() >= 4 && states[0].vDataValue.bytes()[2] == 0;
        }
        m_server->RemoveGroup(hGroup, true);
        return ok;
    }
    bool frame(const QString& deviceId, std::vector<std::uint8_t> bytes) {
        return writeItem(m_plant->itemId(deviceId, plant::kFrameItemName), Variant::fromBytes(std::move(bytes)), true);
    }
    bool write(const QString& deviceId, const QString& item, const Variant& value) {
        return writeItem(m_plant->itemId(deviceId, item), value, false);
    }

    std::shared_ptr<plant::Plant> m_plant;
    ComPtr<IOPCServer> m_server;
    std::shared_ptr<plant::SimulatedDevice> m_device;
};

}  // namespace zlt::test
