// The program driven without a user, for a machine without a display: once the host's launch has opened the sheet,
// the driver presses through it as a user would (Next to the test page, Start with the default output choice, the
// outcome, the result and report pages, Save Report, Finish), answers each message box with its default button,
// and tells the progress and where the stored result and the report are on stderr. Off unless the environment asks
// for it (the host's headless verification does).
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

#include "wizard/ZltMsgBoxTemplate.h"

namespace quazle {

class CZltQuazleApp;
class CRuruZidAVPropertySheet;

// The environment variable that turns the driver on ("1").
inline constexpr const char* kHeadlessRunVariable = "ZLT_QUAZLE_HEADLESS_RUN";

class HeadlessRun : public QObject {
    Q_OBJECT
public:
    // Whether the environment asks for a driven run.
    static bool Requested();

    // Installs its message-box answers and starts watching for the sheet; the app must outlive it.
    explicit HeadlessRun(CZltQuazleApp& app);
    ~HeadlessRun() override;

    // Whether the run reached Finish with a stored test and a written report.
    bool Succeeded() const { return m_succeeded; }

private:
    // The steps, each waiting (polled, real time, bounded) for what the user would wait for.
    enum class Step { FindSheet, DeviceData, TestPage, Running, Outcome, ResultPage, Report, Done };

    void poll();
    bool stepTimedOut(int limitSeconds);
    void moveTo(Step step);
    void fail(const QString& why);
    CRuruZidAVPropertySheet* sheet() const;

    // Message boxes: said on stderr with the answer, the default button.
    class Prompts : public QuazlePromptService {
    public:
        int show(const zlt::PromptRequest& request) override;
    };

    CZltQuazleApp& m_app;
    Prompts m_prompts;
    QTimer m_timer;
    QElapsedTimer m_stepTime;
    Step m_step = Step::FindSheet;
    int m_lastProgress = -1;
    QString m_lastStatus;
    bool m_started = false;
    bool m_succeeded = false;
    qint64 m_runStartMs = 0;
};

}  // namespace quazle
