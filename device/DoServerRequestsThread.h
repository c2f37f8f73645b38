// The request thread: one per process, with its own message loop. Each WM_PROCESS_SERVER_DATA takes one record
// from the request queue, asks the group's owner window whether it takes updates now, applies the values to the
// group's items and tells the window with a posted message. WM_QUIT_SERVER_THREAD ends the loop.
#pragma once

#include "device/OPCDataCallback.h"
#include "platform/Messages.h"

namespace quazle {

class ServerRequestQueue;

// Sent to a group's owner window before its data is applied; any answer but WINDOW_ACCEPTS_UPDATE drops the record.
inline constexpr zlt::UINT WM_QUERY_ACCEPT_UPDATE = 0x470;
inline constexpr zlt::LRESULT WINDOW_ACCEPTS_UPDATE = 10;

class DoServerRequestsThread : public zlt::MessageThread {
    Q_OBJECT
public:
    // The queue must outlive the thread.
    explicit DoServerRequestsThread(ServerRequestQueue& queue, QObject* parent = nullptr);
    ~DoServerRequestsThread() override;

    // Handles the oldest record of the queue (the work of one WM_PROCESS_SERVER_DATA). Runs on the request thread.
    void OnProcessServerData();

protected:
    bool InitInstance() override;
    void OnThreadMessage(zlt::UINT msg, zlt::WPARAM wParam, zlt::LPARAM lParam,
                         std::unique_ptr<zlt::MessagePayload> payload) override;
    int ExitInstance(int loopResult) override;
    // Tells the owner window that its group holds new data. Called once the record is wholly applied: nothing of
    // the group is touched after it.
    virtual void NotifyOwner(zlt::HWND owner, zlt::UINT msg, zlt::ZltGroup& group);

private:
    void OnQuitThread();
    // Whether the record may be applied: its window still exists and accepts updates.
    bool windowAccepts(const OPCDataCallback::ServerData& record) const;
    void applyRecord(zlt::ZltGroup& group, OPCDataCallback::ServerData& record);

    ServerRequestQueue& m_queue;
};

}  // namespace quazle
