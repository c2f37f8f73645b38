// The wizard taken to its start page on a simulated device, and the test run from there as the user would: the
// Start button, the questions answered by the scripted prompts, the clock moved until the outcome is told.
#pragma once

#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "platform/Strings.h"
#include "procedure/CFCFVRunQZThread.h"
#include "tests/wizard/WizardPlant.h"

namespace quazle::test {

class WizardRun : public WizardPlant {
protected:
    using Page3 = CRuruZidAVPropertyPage3;
    using Page4 = CRuruZidAVPropertyPage4;

    // Launches the device and moves on to page 3 once the copy of its result log has ended; waits until the page
    // has the device's counter (the busy state then ends).
    Page3& toPage3(const QString& id) {
        launch(id);
        CRuruZidAVPropertySheet& s = openSheet();
        EXPECT_TRUE(waitForDeviceData());
        EXPECT_TRUE(pace([&] { return !s.IsSyncRunning(); }));
        s.PressButton(ID_WIZNEXT);
        s.PressButton(ID_WIZNEXT);
        EXPECT_EQ(s.GetActivePage(), &s.Page3());
        waitForRunThread();
        EXPECT_TRUE(waitForCounter());
        return s.Page3();
    }

    // The run thread sets up its groups in real time while the page waits for it with a limit on the clock: the
    // clock stands still until the thread is ready (or has failed), so a slow machine does not run the limit out,
    // however long it keeps the thread. A thread that needs the clock to get there (a silent device) waits on it,
    // and is paced on from there. The real-time limit only catches a hang.
    void waitForRunThread() {
        const CFCFVRunQZThread* run = wizard->Page3().GetRunThread();
        QElapsedTimer real;
        real.start();
        auto waitsOnClock = [&] {
            const std::vector<std::thread::id> workers = WorkerRegistry::instance().LiveThreadIds();
            return std::any_of(workers.begin(), workers.end(),
                               [&](std::thread::id id) { return clock.clock.waitsAhead(id); });
        };
        while (run && !run->IsReady() && !run->IsReadyFailed() && !waitsOnClock() && real.elapsed() < 60000) {
            zlt::PumpWaitingMessages();
            QThread::msleep(1);
        }
    }

    bool waitForCounter() {
        return pace([&] { return !wizardApp.app.IsBusy(); });
    }

    QPushButton* startButton() {
        return qobject_cast<QPushButton*>(wizard->Page3().GetDlgItem(Page3::IDC_START_ABORT));
    }

    // Presses Start and moves the clock until the page has classified the outcome (or was told of a failure).
    bool runOnce() {
        const int outcomes = outcomePrompts();
        startButton()->click();
        return pace([&] { return outcomePrompts() > outcomes && !wizard->Page3().IsStarted(); },
                    std::chrono::seconds(1), std::chrono::seconds(20));
    }

    // Prompts that tell the outcome of a run: passed, failed, aborted, or not started.
    int outcomePrompts() const {
        int n = 0;
        for (const auto& r : prompts.requests())
            n += r.text.startsWith(zlt::LoadString(133)) || r.text.startsWith(zlt::LoadString(134)) ||
                 r.text.startsWith(zlt::LoadString(267)) || r.text == zlt::LoadString(269) ||
                 r.text.startsWith(zlt::LoadString(64255)) || r.text == zlt::LoadString(206);
        return n;
    }

    // Every prompt text so far, for failure messages.
    std::string promptTexts() const {
        std::string out;
        for (const auto& r : prompts.requests()) out += "[" + r.text.toStdString() + "] ";
        return out;
    }

    QString lastPrompt() const {
        const auto all = prompts.requests();
        return all.empty() ? QString() : all.back().text;
    }

    // Moves the program's clock from a timer while the page waits in a loop of its own (the abort after Cancel),
    // each step once the run thread waits on the clock again: the page's limit is on the clock, so moving it while
    // a loaded machine keeps the thread from taking the abort would run the limit out.
    void advanceClockWhileWaiting() {
        pacer.restart();
        m_clockDriver = std::make_unique<QTimer>();
        QObject::connect(m_clockDriver.get(), &QTimer::timeout,
                         [this] { pacer.tryAdvance(std::chrono::milliseconds(250)); });
        m_clockDriver->start(1);
    }

    // Ends the run thread on the test's clock (it sleeps on it), then closes the sheet.
    void closeWizard() {
        m_clockDriver.reset();
        if (wizard && wizard->Page3().GetRunThread()) {
            CFCFVRunQZThread* run = wizard->Page3().GetRunThread();
            run->Stop();
            pace([&] { return run->Wait(std::chrono::milliseconds(0)); });
        }
        closeSheet();
    }

    void TearDown() override {
        closeWizard();
        WizardPlant::TearDown();
    }

    std::unique_ptr<QTimer> m_clockDriver;
};

}  // namespace quazle::test
