// A window for tests that records every message posted or sent to it, with the clock time it arrived, and lets a
// subclass answer some of them.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/Clock.h"
#include "platform/Messages.h"

namespace zlt::test {

class RecordingWindow : public MessageWindow {
public:
    struct Message {
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
        Clock::time_point at;
    };

    std::vector<Message> messages() const {
        std::lock_guard lock(m_lock);
        return m_messages;
    }
    int count(UINT msg, WPARAM wParam) const {
        int n = 0;
        for (const Message& m : messages()) n += m.msg == msg && m.wParam == wParam;
        return n;
    }

protected:
    // Runs on the window's thread after the message was recorded.
    virtual void onMessage(UINT /*msg*/, WPARAM /*wParam*/) {}

    LRESULT windowProc(UINT msg, WPARAM wParam, LPARAM lParam, std::unique_ptr<MessagePayload>) override {
        {
            std::lock_guard lock(m_lock);
            m_messages.push_back({msg, wParam, lParam, Clock::instance().now()});
        }
        onMessage(msg, wParam);
        return 0;
    }

private:
    mutable std::mutex m_lock;  // guards m_messages
    std::vector<Message> m_messages;
};

}  // namespace zlt::test
