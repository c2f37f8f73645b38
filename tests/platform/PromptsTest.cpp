/*
 * Checks how prompts raised through showPrompt get their answers along three routes. With a
 * scripted service in place, requests are recorded and answered by a responder, a script or a
 * default. With no service and no display, the box goes to stderr and its default button is the
 * answer. With the offscreen switch set, a real QMessageBox appears on the GUI thread, and a
 * polling timer clicks it. The GUI tests therefore need the GUI thread to keep processing events
 * while a worker waits for its answer.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <future>
#include <thread>

#include "platform/Messages.h"
#include "platform/Prompts.h"

using namespace zlt;

namespace {

TEST(Prompts, DefaultAnswerIsTheBoxDefaultButton) {
    struct Case {
        std::uint32_t type;
        int answer;
    };
    // MB_DEFBUTTONn picks the n-th button in the order of the box: Abort, Retry, Ignore with
    // MB_DEFBUTTON2 gives IDRETRY. Without such a flag the first button counts, and icon or
    // foreground flags leave the answer alone.
    const Case cases[] = {
        {MB_OK, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
        {MB_RETRYCANCEL, IDRETRY},
        {MB_OK | MB_DEFBUTTON3, IDOK},  // no third button: the first one
        {MB_ICONWARNING | MB_SETFOREGROUND, IDOK},
    };
    for (const Case& c : cases) EXPECT_EQ(defaultAnswer(c.type), c.answer) << std::hex << c.type;
}

TEST(Prompts, ScriptedServiceRecordsAndAnswersInOrderFromAnyThread) {
    ScopedScriptedPrompts prompts;
    prompts.service.script({IDNO, IDCANCEL});
    EXPECT_EQ(showPrompt(QStringLiteral("first"), QStringLiteral("Quazle"), MB_YESNO, 0x10004), IDNO);
    EXPECT_EQ(showPrompt(QStringLiteral("second"), QStringLiteral("Quazle"), MB_YESNOCANCEL), IDCANCEL);
    // The script held two answers and both are used up, so this prompt falls back to its own
    // default, the second button of Yes/No.
    EXPECT_EQ(showPrompt(QStringLiteral("third"), QStringLiteral("Quazle"), MB_YESNO | MB_DEFBUTTON2), IDNO);
    prompts.service.setDefaultAnswer(IDRETRY);
    EXPECT_EQ(showPrompt(QStringLiteral("fourth"), QString(), MB_RETRYCANCEL), IDRETRY);

    const auto requests = prompts.service.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].text, QStringLiteral("first"));
    EXPECT_EQ(requests[0].caption, QStringLiteral("Quazle"));
    EXPECT_EQ(requests[0].type, std::uint32_t(MB_YESNO));
    EXPECT_EQ(requests[0].owner, 0x10004);

    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([i] { showPrompt(QString::number(i), QString(), MB_OK); });
    // The count includes the four prompts from above, so this waits for 12 in all.
    EXPECT_TRUE(prompts.service.waitForPrompts(4 + kThreads));
    for (auto& t : threads) t.join();
    EXPECT_EQ(prompts.service.count(), 4 + kThreads);
    EXPECT_FALSE(prompts.service.waitForPrompts(100, std::chrono::milliseconds(1)));
}

TEST(Prompts, ResponderCanHoldThePromptingThread) {
    ScopedScriptedPrompts prompts;
    std::promise<int> release;
    // The lambda below is not mutable, so what it captures is const. A shared_future can be read
    // through a const get(), a plain future cannot.
    auto released = release.get_future().share();
    prompts.service.setResponder([released](const PromptRequest& r) -> std::optional<int> {
        // An empty result passes the prompt on to the script; a value answers it directly.
        if (r.text != QLatin1String("hold")) return std::nullopt;
        return released.get();
    });
    prompts.service.script({IDNO});
    auto worker = std::async(std::launch::async, [] { return showPrompt("hold", QString(), MB_YESNO); });
    // The prompt is counted before the responder has answered. Otherwise this wait could not
    // succeed, as the worker is held until set_value below.
    ASSERT_TRUE(prompts.service.waitForPrompts(1));
    EXPECT_EQ(worker.wait_for(std::chrono::milliseconds(5)), std::future_status::timeout);
    EXPECT_EQ(showPrompt(QStringLiteral("other"), QString(), MB_YESNO), IDNO);  // the script is not consumed above
    release.set_value(IDYES);
    EXPECT_EQ(worker.get(), IDYES);
}

TEST(Prompts, WithoutADisplayTheBoxIsLoggedAndAnsweredWithItsDefault) {
    PromptService::install(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(showPrompt(QStringLiteral("Failed to start the OPC Server!"), QStringLiteral("Quazle PLIVON v2.4"),
                         MB_ICONERROR | MB_SETFOREGROUND),
              IDOK);
    EXPECT_EQ(showPrompt(QStringLiteral("Discard?"), QString(), MB_YESNO | MB_DEFBUTTON2), IDNO);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to start the OPC Server!"), std::string::npos) << err;
    EXPECT_NE(err.find("Quazle PLIVON v2.4"), std::string::npos) << err;
}

// Real boxes on the offscreen platform, answered by clicking their buttons.
class GuiPromptsTest : public ::testing::Test {
protected:
    void SetUp() override {
        PromptService::install(nullptr);
        // SetUp has no service installed, so with this switch showPrompt opens real boxes.
        // TearDown clears it again because the environment belongs to the whole process.
        qputenv("ZLT_PROMPTS_OFFSCREEN", "1");
        // Answers each box that appears with the button named by `click`, noting what it showed.
        connect();
    }
    void TearDown() override { qunsetenv("ZLT_PROMPTS_OFFSCREEN"); }

    // Polls every 2 ms on the GUI thread. The tick also fires inside the event loop of an open
    // modal box, which is the only time there is something to click.
    void connect() {
        m_timer.setInterval(2);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            shownText = box->text();
            shownCaption = box->windowTitle();
            shownIcon = box->icon();
            shownThread = box->thread();
            // button() gives null when the box lacks the wanted button. The box then stays open,
            // so `click` must name one that the box under test has.
            if (QAbstractButton* b = box->button(click)) b->click();
        });
        m_timer.start();
    }

    QMessageBox::StandardButton click = QMessageBox::No;
    QString shownText;
    QString shownCaption;
    QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
    QThread* shownThread = nullptr;

private:
    QTimer m_timer;
};

TEST_F(GuiPromptsTest, BoxFromAWorkerRunsOnTheGuiThreadAndReturnsTheClickedButton) {
    // The GUI thread waits in 1 ms slices and pumps in between, because both the box and the
    // clicking timer run on its event loop.
    auto worker = std::async(std::launch::async, [] {
        return showPrompt(QStringLiteral("Continue?"), QStringLiteral("Quazle"), MB_YESNO | MB_ICONQUESTION);
    });
    while (worker.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) PumpWaitingMessages();
    // The default answer for this type would be IDYES, so IDNO can only come from the click.
    EXPECT_EQ(worker.get(), IDNO);
    EXPECT_EQ(shownText, QStringLiteral("Continue?"));
    EXPECT_EQ(shownCaption, QStringLiteral("Quazle"));
    EXPECT_EQ(shownIcon, QMessageBox::Question);
    EXPECT_EQ(shownThread, QApplication::instance()->thread());
}

// Asks the user from inside the message handler and returns the button as the result of the
// message, so the sender stays blocked until the box is answered.
class MessageWindowWithPrompt : public MessageWindow {
protected:
    LRESULT windowProc(UINT, WPARAM, LPARAM, std::unique_ptr<MessagePayload>) override {
        return showPrompt(QStringLiteral("Write failed"), QStringLiteral("Quazle"), MB_RETRYCANCEL | MB_ICONWARNING);
    }
};

// The GUI thread waits in a send to a worker whose handler asks the user: the box must still appear.
TEST_F(GuiPromptsTest, BoxFromAWorkerWhileTheGuiThreadWaitsOnThatWorker) {
    // A Retry/Cancel box has no No button, so the fixture's preset would never close it.
    click = QMessageBox::Retry;
    QThread worker;
    worker.start();
    auto* window = new MessageWindowWithPrompt;
    window->moveToThread(&worker);
    EXPECT_EQ(SendMessage(window->hwnd(), WM_USER), LRESULT(IDRETRY));
    // IDRETRY is also this type's default answer, so the recorded text is what shows that a box
    // really appeared.
    EXPECT_EQ(shownText, QStringLiteral("Write failed"));
    // Through our own queue: Qt's blocking queued call hands over where the thread checker cannot see it.
    callOnThread(window->thread(), [window] {
        // The window lives on the worker thread and is deleted there, while that thread's event
        // loop still runs; after quit() nothing would carry out the call.
        delete window;
        return LRESULT(0);
    });
    worker.quit();
    // A QThread must have finished before its object is destroyed at the end of this scope.
    worker.wait();
}

}  // namespace
