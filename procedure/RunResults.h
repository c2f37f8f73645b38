// What the test run thread and the result-log copy hand to the wizard: the messages they send to page 3 and the
// sheet, the values the run thread reads from the sheet and the results it writes back. The wizard sheet
// implements IRunQZSheet; tests and unattended runs use RunResultsRecorder and RunMessageRecorder instead of the
// sheet and page 3.
#pragma once

#include <QString>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/Messages.h"
#include "procedure/SheetValues.h"

namespace quazle {

// Messages of the run thread to page 3 and of the result-log copy to the sheet.
enum : zlt::UINT {
    // wParam 1 finished, 0 progress; lParam low word the record in hand, high word the number of runs to copy.
    // The sheet passes the copy's exit notice on with SYNCDB_ENDED when the copy ended without finishing.
    WM_SYNCDB_PROGRESS = 0x477,
    // Sent: lParam 1 before the record is stored, 0 after.
    WM_RUNQZ_DBUPDATE = 0x49B,
    // wParam: the device's counter (the run number on the later test generation).
    WM_RUNQZ_COUNTER = 0x49C,
    // wParam: progress in percent.
    WM_RUNQZ_PROGRESS = 0x49D,
    // wParam: the run's final state, 5 (ended by an abort) or 7 (finished).
    WM_RUNQZ_STATUS = 0x49E,
    WM_RUNQZ_STARTED = 0x4A0,
    // The run thread's message member holds the text to show (may be empty).
    WM_RUNQZ_FAILED = 0x4A2,
    // Posted: wParam 1 when the store found the results file locked by another program and waits for it (payload:
    // the file, a QString), 0 once it has the file.
    WM_RUNQZ_STOREWAIT = 0x4A6,
    // Posted: wParam 1 while the start waits for another program to finish its test on the meter (payload: the
    // notice, a QString), 0 once the meter is this run's.
    WM_RUNQZ_LEASEWAIT = 0x4A7,
    // Posted while a result is stored: wParam the step (StoreStep), lParam how far it is, in percent.
    WM_RUNQZ_STORESTEP = 0x4A8,
};

// The steps of a result's store, as the wait window tells them. The later test generation waits for the device to
// log the run and reads that record; the earlier one goes straight to the data sets.
enum StoreStep : int {
    STORESTEP_LOG_WAIT = 1,
    STORESTEP_LOG_READ = 2,
    STORESTEP_DATA_SETS = 3,
    STORESTEP_WRITE = 4,
};

// wParam of WM_SYNCDB_PROGRESS as the sheet passes it to its page.
enum SyncDBProgress : int {
    SYNCDB_PROGRESS = 0,
    SYNCDB_FINISHED = 1,
    // The copy's thread ended without finishing (a record that could not be selected, a device that stopped
    // answering, a stop): nothing more comes.
    SYNCDB_ENDED = 2,
    // The copy's store waits for a results file another program keeps locked (lParam 1; payload: the file, a
    // QString), or has it again (lParam 0).
    SYNCDB_STOREWAIT = 3,
};

// RunQZState values: page 3 writes 1, 3, 4 and 8; the thread writes the rest.
enum RunQZState : int {
    RUNQZ_IDLE = -1,
    RUNQZ_START = 1,
    RUNQZ_RUNNING = 2,
    RUNQZ_STOP = 3,
    RUNQZ_ABORT = 4,
    RUNQZ_ENDED_BY_ABORT = 5,
    RUNQZ_STORE = 6,
    RUNQZ_FINISHED = 7,
    RUNQZ_READ_COUNTER = 8,
};

// Everything the run thread takes from the sheet for one run, taken as one copy when the start is given, so the
// stored record cannot mix values of two moments.
struct RunQZSheetInputs {
    // As the page-1 reading thread delivered it.
    SheetDeviceConfig device;
    // The tag the sheet reports (page 1's own field on Fieldbus) and page 1's transmitter model.
    QString transmitterTag;
    QString transmitterModel;
    // Page 2's test definition.
    QString instrumentOwner;
    QString companyName;
    QString contactName;
    QString telephone;
    QString testNote;
    QString testName;
    // Page 3's choices: output behaviour 0 held at last value, 1 held at fault, 2 continue measuring; output-state
    // code 1 outputs held, 6 measurement continues.
    int outputBehavior = 0;
    int outputStateCode = 1;
    bool configurationChanged = false;
    bool zeroChanged = false;
};

// The sheet as the run thread sees it. Called on the run thread: an implementation returns copies and must not
// touch widgets there.
class IRunQZSheet {
public:
    virtual ~IRunQZSheet() = default;

    virtual RunQZSheetInputs GetRunInputs() const = 0;

    virtual void SetAbortCode(int code) = 0;
    virtual void SetAbortState(int state) = 0;
    virtual void SetTestPassed(int passed) = 0;
    virtual void SetFCFVCounter(int counter) = 0;
    virtual void SetRunNumber(int runNumber) = 0;
};

// A sheet for tests and unattended runs: inputs set beforehand, results kept for reading.
class RunResultsRecorder : public IRunQZSheet {
public:
    struct Results {
        std::optional<int> abortCode;
        std::optional<int> abortState;
        std::optional<int> testPassed;
        std::optional<int> fcfvCounter;
        std::optional<int> runNumber;
    };

    void SetRunInputs(const RunQZSheetInputs& inputs);
    RunQZSheetInputs GetRunInputs() const override;
    // How often GetRunInputs was called.
    int InputReads() const;

    void SetAbortCode(int code) override;
    void SetAbortState(int state) override;
    void SetTestPassed(int passed) override;
    void SetFCFVCounter(int counter) override;
    void SetRunNumber(int runNumber) override;

    Results GetResults() const;
    void ClearResults();

private:
    mutable std::mutex m_valuesLock;
    RunQZSheetInputs m_inputs;
    mutable int m_inputReads = 0;
    Results m_results;
};

// A window in place of page 3 or the sheet: keeps every message it receives, in order, and answers each with 0.
// Lives on the thread that creates it (the GUI thread in tests); the waits pump that thread's messages, so sent
// messages from a worker are answered while the caller waits.
class RunMessageRecorder : public zlt::MessageWindow {
    Q_OBJECT
public:
    struct Message {
        zlt::UINT msg = 0;
        zlt::WPARAM wParam = 0;
        zlt::LPARAM lParam = 0;
        friend bool operator==(const Message&, const Message&) = default;
    };

    explicit RunMessageRecorder(QObject* parent = nullptr);
    ~RunMessageRecorder() override;

    std::vector<Message> Messages() const;
    // Only the messages with this number.
    std::vector<Message> Messages(zlt::UINT msg) const;
    int Count(zlt::UINT msg) const;
    void Clear();

    // Runs for each message on this window's thread before it is recorded (a page's reaction in tests).
    void SetHandler(std::function<void(const Message&)> handler);

    // Pumps this thread's messages until pred() holds for the recorded messages or the real-time limit passes.
    // Returns pred()'s last answer.
    bool WaitFor(const std::function<bool(const std::vector<Message>&)>& pred,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
    // Waits until a message with this number (and, when given, this wParam) has arrived.
    bool WaitForMessage(zlt::UINT msg, std::optional<zlt::WPARAM> wParam = std::nullopt,
                        std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

protected:
    zlt::LRESULT windowProc(zlt::UINT msg, zlt::WPARAM wParam, zlt::LPARAM lParam,
                            std::unique_ptr<zlt::MessagePayload> payload) override;

private:
    mutable std::mutex m_messagesLock;
    std::vector<Message> m_messages;
    std::function<void(const Message&)> m_handler;
};

}  // namespace quazle
