/*
 * Implements two recorders that stand in for the wizard during a run, one for values and one for
 * messages. The value recorder keeps inputs, results and a read counter behind one lock and passes
 * whole copies in and out, so worker and reader share no references. The message recorder stores
 * what windowProc receives, and its wait calls pump the calling thread's messages until the stored
 * list satisfies a condition.
 */
#include "procedure/RunResults.h"

#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>

namespace quazle {

void RunResultsRecorder::SetRunInputs(const RunQZSheetInputs& inputs) {
    std::lock_guard lock(m_valuesLock);
    m_inputs = inputs;
}

RunQZSheetInputs RunResultsRecorder::GetRunInputs() const {
    std::lock_guard lock(m_valuesLock);
    // GetRunInputs is const, so the counter is mutable; it changes under the same lock as the
    // copy.
    ++m_inputReads;
    return m_inputs;
}

int RunResultsRecorder::InputReads() const {
    std::lock_guard lock(m_valuesLock);
    return m_inputReads;
}

void RunResultsRecorder::SetAbortCode(int code) {
    std::lock_guard lock(m_valuesLock);
    m_results.abortCode = code;
}

void RunResultsRecorder::SetAbortState(int state) {
    std::lock_guard lock(m_valuesLock);
    m_results.abortState = state;
}

void RunResultsRecorder::SetTestPassed(int passed) {
    std::lock_guard lock(m_valuesLock);
    m_results.testPassed = passed;
}

void RunResultsRecorder::SetFCFVCounter(int counter) {
    std::lock_guard lock(m_valuesLock);
    m_results.fcfvCounter = counter;
}

void RunResultsRecorder::SetRunNumber(int runNumber) {
    std::lock_guard lock(m_valuesLock);
    m_results.runNumber = runNumber;
}

RunResultsRecorder::Results RunResultsRecorder::GetResults() const {
    std::lock_guard lock(m_valuesLock);
    return m_results;
}

void RunResultsRecorder::ClearResults() {
    std::lock_guard lock(m_valuesLock);
    // A fresh Results empties the optionals, so "never reported" differs from a reported 0. The
    // inputs and the read count stay.
    m_results = Results();
}

RunMessageRecorder::RunMessageRecorder(QObject* parent) : zlt::MessageWindow(parent) {}

// Unregisters while the list, handler and lock that windowProc uses still exist.
RunMessageRecorder::~RunMessageRecorder() { unregisterWindow(); }

std::vector<RunMessageRecorder::Message> RunMessageRecorder::Messages() const {
    std::lock_guard lock(m_messagesLock);
    return m_messages;
}

std::vector<RunMessageRecorder::Message> RunMessageRecorder::Messages(zlt::UINT msg) const {
    std::vector<Message> out;
    std::lock_guard lock(m_messagesLock);
    std::copy_if(m_messages.begin(), m_messages.end(), std::back_inserter(out),
                 [msg](const Message& m) { return m.msg == msg; });
    return out;
}

int RunMessageRecorder::Count(zlt::UINT msg) const { return static_cast<int>(Messages(msg).size()); }

void RunMessageRecorder::Clear() {
    std::lock_guard lock(m_messagesLock);
    m_messages.clear();
}

void RunMessageRecorder::SetHandler(std::function<void(const Message&)> handler) {
    std::lock_guard lock(m_messagesLock);
    m_handler = std::move(handler);
}

bool RunMessageRecorder::WaitFor(const std::function<bool(const std::vector<Message>&)>& pred,
                                 std::chrono::milliseconds limit) {
    QDeadlineTimer deadline(limit.count());
    for (;;) {
        zlt::PumpWaitingMessages();
        // pred gets a copy taken under the lock, so it may itself call Messages() or Count().
        if (pred(Messages())) return true;
        // One last check lets a condition that came true since the check above still count. With a
        // limit of 0 the messages are pumped once before giving up.
        if (deadline.hasExpired()) return pred(Messages());
        QThread::msleep(1);
    }
}

bool RunMessageRecorder::WaitForMessage(zlt::UINT msg, std::optional<zlt::WPARAM> wParam,
                                        std::chrono::milliseconds limit) {
    return WaitFor(
        [&](const std::vector<Message>& messages) {
            return std::any_of(messages.begin(), messages.end(),
                               [&](const Message& m) { return m.msg == msg && (!wParam || m.wParam == *wParam); });
        },
        limit);
}

zlt::LRESULT RunMessageRecorder::windowProc(zlt::UINT msg, zlt::WPARAM wParam, zlt::LPARAM lParam,
                                            std::unique_ptr<zlt::MessagePayload>) {
    const Message m{msg, wParam, lParam};
    std::function<void(const Message&)> handler;
    {
        std::lock_guard lock(m_messagesLock);
        // Copied under the lock but called outside it: the mutex is not recursive, so a handler
        // calling Messages() or SetHandler() would otherwise deadlock.
        handler = m_handler;
    }
    if (handler) handler(m);
    std::lock_guard lock(m_messagesLock);
    m_messages.push_back(m);
    return 0;
}

}  // namespace quazle
