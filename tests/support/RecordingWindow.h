// A window for tests that records every message posted or sent to it, with the clock time it arrived and whether it
// arrived on the GUI thread, and lets a subclass answer some of them.
#pragma once

#include <QCoreApplication>
#include <QThread>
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
        bool onGuiThread;
    };

    std::vector<Message> messages() const {
        std::lock_guard lock(m_lock);
        return m_messages;
    }
    std::vector<Message> messages(UINT msg) const {
        std::vector<Message> out;
        for (const Message& m : messages())
            if (m.msg == msg) out.push_back(m);
        return out;
    }
    int count(UINT msg) const { return static_cast<int>(messages(msg).size()); }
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
            const bool onGuiThread = qApp && QThread::currentThread() == qApp->thread();
            m_messages.push_back({msg, wParam, lParam, Clock::instance().now(), onGuiThread});
        }
        onMessage(msg, wParam);
        return 0;
    }

private:
    mutable std::mutex m_lock;  // guards m_messages
    std::vector<Message> m_messages;
};

}  // namespace zlt::test
