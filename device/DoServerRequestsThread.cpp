#include "device/DoServerRequestsThread.h"

#include <exception>
#include <unordered_map>

#include "common/AppLog.h"
#include "device/ServerRequestQueue.h"
#include "device/ZltGroup.h"
#include "platform/Clock.h"

namespace quazle {

using namespace zlt;

namespace {

// A time stamp with a zero half is one the server did not set: it stands for "now".
bool isUnset(const FILETIME& ft) { return ft.dwLowDateTime == 0 || ft.dwHighDateTime == 0; }

QDateTime localTimeOf(const FILETIME& ft) {
    if (isUnset(ft)) return Clock::instance().currentDateTimeLocal();
    return dateTimeFromFileTime(ft).toTimeZone(Clock::instance().timeZone());
}

bool isTransmitterCommError(HRESULT error) {
    return error == KRV_E_DEVICE_COMM_ERROR || error == KRV_E_TRANSMITTER_COMM;
}

}  // namespace

DoServerRequestsThread::DoServerRequestsThread(ServerRequestQueue& queue, QObject* parent)
    : MessageThread(parent), m_queue(queue) {
    setObjectName(QStringLiteral("DoServerRequestsThread"));
}

// Ended here, while ExitInstance is still this class's: it frees what waits in the queue.
DoServerRequestsThread::~DoServerRequestsThread() { endAndWait(); }

bool DoServerRequestsThread::InitInstance() {
    // Data must reach the pages ahead of the worker threads that poll the device.
    QThread::currentThread()->setPriority(QThread::HighPriority);
    return true;
}

int DoServerRequestsThread::ExitInstance(int loopResult) {
    // Records still queued at exit are not processed, but they are freed.
    m_queue.Clear();
    return loopResult;
}

void DoServerRequestsThread::OnThreadMessage(UINT msg, WPARAM, LPARAM, std::unique_ptr<MessagePayload>) {
    switch (msg) {
        case WM_PROCESS_SERVER_DATA:
            OnProcessServerData();
            break;
        case WM_QUIT_SERVER_THREAD:
            OnQuitThread();
            break;
        default:
            break;
    }
}

void DoServerRequestsThread::OnQuitThread() { PostQuitMessage(0); }

bool DoServerRequestsThread::windowAccepts(const OPCDataCallback::ServerData& record) const {
    if (record.ownerWindow == 0) return true;
    if (!IsWindow(record.ownerWindow)) return false;
    int answer = 0;
    return SendMessage(record.ownerWindow, WM_QUERY_ACCEPT_UPDATE, 0, reinterpret_cast<LPARAM>(&answer)) ==
           WINDOW_ACCEPTS_UPDATE;
}

void DoServerRequestsThread::OnProcessServerData() {
    ServerRequestQueue::Record record;
    if (!m_queue.PopFront(record)) {
        m_queue.ReleaseProcessing();
        return;
    }
    try {
        // Asked before the group is pinned: the window's thread may be the one about to destroy the group.
        if (windowAccepts(*record) && record->sink) {
            record->sink->WithGroup([&](ZltGroup& group) {
                if (&group != record->group || group.GetClientGroupHandle() != record->groupHandle ||
                    !ZltGroup::ClientGroupExists(record->groupHandle))
                    return;
                applyRecord(group, *record);
            });
        }
    } catch (const std::exception& e) {
        WriteLog(GetAppLog(), LOG_ERROR, "Exception in DoServerRequestsThread::OnProcessServerData: %s", e.what());
    } catch (...) {
        WriteLog(GetAppLog(), LOG_ERROR, "Exception in DoServerRequestsThread::OnProcessServerData");
    }
    m_queue.ReleaseProcessing();
    // The record (and its hold on the sink) goes here, on this thread.
}

void DoServerRequestsThread::applyRecord(ZltGroup& group, OPCDataCallback::ServerData& record) {
    const HRESULT firstError = record.errors.empty() ? S_OK : record.errors.front();

    if (record.kind == WRITE_COMPLETE) {
        if (record.ownerWindow != 0)
            PostMessage(record.ownerWindow, group.GetWriteCompleteMessage(), 0, static_cast<LPARAM>(firstError));
        return;
    }
    if (record.kind != DATA_CHANGE && record.kind != READ_COMPLETE) return;

    if (!record.timeStamps.empty()) {
        FILETIME first = record.timeStamps.front();
        if (group.IsStaleUpdate(&first)) return;
    }

    group.WithItemsLocked([&](const std::vector<ClientSideItem*>& items) {
        std::unordered_map<OPCHANDLE, ClientSideItem*> byHandle;
        for (ClientSideItem* item : items) {
            item->SetChanged(false);
            byHandle.emplace(item->GetClientHandle(), item);
        }
        for (std::size_t i = 0; i < record.clientHandles.size(); ++i) {
            const auto found = byHandle.find(record.clientHandles[i]);
            if (found == byHandle.end()) {
                WriteLog(GetAppLog(), LOG_ERROR, "ZltGroup::FindItemUsingClientHandle returned NULL");
                continue;
            }
            ClientSideItem* item = found->second;
            const FILETIME stamp = record.timeStamps[i];
            if (!isUnset(stamp) && item->IsStaleUpdate(stamp)) continue;
            item->ApplyServerData(record.values[i], record.qualities[i], localTimeOf(stamp), record.markAllChanged);
        }
    });

    if (!record.errors.empty()) {
        if (isTransmitterCommError(firstError)) {
            if (!group.GetTransmitterCommError()) {
                group.SetTransmitterCommError(true);
                WriteLog(GetAppLog(), LOG_ERROR,
                         "Async Read failed due to ZLTPRO_E_TRANSMITTER_COMM_ERROR, pErrors[0] = %x",
                         static_cast<std::uint32_t>(firstError));
            }
        } else {
            group.SetTransmitterCommError(false);
        }
    }

    // The message is the last use of the group: once its window has it, the window may destroy the group.
    group.SetLastCompletion(record.kind);
    if (record.ownerWindow != 0) NotifyOwner(record.ownerWindow, group.GetDataMessage(), group);
}

void DoServerRequestsThread::NotifyOwner(HWND owner, UINT msg, ZltGroup& group) {
    PostMessage(owner, msg, 0, reinterpret_cast<LPARAM>(&group));
}

}  // namespace quazle
