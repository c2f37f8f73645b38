#include "wizard/HeadlessRun.h"

#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QTime>
#include <csignal>
#include <cstdio>

#include "common/AppLog.h"
#include "platform/Folders.h"
#include "platform/Strings.h"
#include "wizard/CRuruZidAVPropertySheet.h"
#include "wizard/MainFrame.h"
#include "wizard/ZltQuazleApp.h"

using namespace zlt;

namespace quazle {

namespace {

void say(const QString& text) {
    std::fprintf(stderr, "%s ZltQuazle: %s\n", qPrintable(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))),
                 text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Bounds of the waits, real seconds: the device's test takes its time on the plant's clock (two minutes at the real
// rate), the rest is reading and storing.
constexpr int kReadLimit = 120;
constexpr int kRunLimit = 600;

// The string the test page adds to a failed outcome's message to ask whether to run the test again.
constexpr unsigned kRerunQuestion = 135;

// The newest report page below the data folder's reports written since the run began; empty when there is none.
QString newestReport(qint64 sinceMs) {
    QString newest;
    qint64 newestMs = sinceMs - 1;
    QDirIterator it(Folders::dataFile(QStringLiteral("Reports")), {QStringLiteral("*.html")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo file(it.next());
        const qint64 ms = file.lastModified().toMSecsSinceEpoch();
        if (ms > newestMs) {
            newestMs = ms;
            newest = file.absoluteFilePath();
        }
    }
    return newest;
}

}  // namespace

bool HeadlessRun::Requested() { return qEnvironmentVariable(kHeadlessRunVariable) == QLatin1String("1"); }

HeadlessRun::HeadlessRun(CZltQuazleApp& app) : m_app(app) {
    PromptService::install(&m_prompts);
    connect(&m_timer, &QTimer::timeout, this, &HeadlessRun::poll);
    m_timer.start(100);
    m_stepTime.start();
    say(QStringLiteral("headless run: waiting for the host's launch"));
}

HeadlessRun::~HeadlessRun() { PromptService::install(nullptr); }

int HeadlessRun::Prompts::show(const PromptRequest& request) {
    // A failed test asks whether to run it again, Yes being its default: unattended, that would test a failing
    // meter for ever. The run tests once; the failed outcome is the result.
    const bool rerunQuestion = (request.type & 0xF) == MB_YESNO && request.text.endsWith(LoadString(kRerunQuestion));
    const int answer = rerunQuestion ? IDNO : defaultAnswer(request.type);
    static const char* const names[] = {"", "OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No"};
    say(QStringLiteral("message \"%1\": %2 (answered %3)")
            .arg(request.caption, QString(request.text).replace(QLatin1Char('\n'), QLatin1Char(' ')),
                 QLatin1String(answer >= 1 && answer <= 7 ? names[answer] : "?")));
    WriteLog(GetAppLog(), LOG_INFO, "Headless run: [%s] %s answered %d", request.caption, request.text, answer);
    return answer;
}

CRuruZidAVPropertySheet* HeadlessRun::sheet() const {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* s = qobject_cast<CRuruZidAVPropertySheet*>(w); s && s->isVisible()) return s;
    return nullptr;
}

void HeadlessRun::moveTo(Step step) {
    m_step = step;
    m_stepTime.restart();
}

bool HeadlessRun::stepTimedOut(int limitSeconds) {
    if (m_stepTime.elapsed() < qint64(limitSeconds) * 1000) return false;
    fail(QStringLiteral("no progress within %1 s").arg(limitSeconds));
    return true;
}

// Ends the program the way Ctrl+C does: open dialogs close, the launch ends, the usual shut-down runs.
void HeadlessRun::fail(const QString& why) {
    say(QStringLiteral("headless run failed: ") + why);
    WriteLog(GetAppLog(), LOG_ERROR, "Headless run failed: %s", why);
    m_timer.stop();
    m_step = Step::Done;
    ::kill(::getpid(), SIGTERM);
}

void HeadlessRun::poll() {
    CRuruZidAVPropertySheet* s = sheet();
    if (m_step != Step::FindSheet && !s) {
        if (m_step != Step::Done) fail(QStringLiteral("the wizard closed before the run ended"));
        m_timer.stop();
        return;
    }
    switch (m_step) {
        case Step::FindSheet:
            if (s) {
                // The connection-retry question too is a message box here, said and answered like the others.
                CRuruZidAVPropertySheet::SetRetryPromptFactory({});
                say(QStringLiteral("the wizard is open for %1; reading the device").arg(m_app.GetKrvTag()));
                moveTo(Step::DeviceData);
            } else if (const CMainFrame* frame = m_app.GetMainFrame(); frame && frame->LaunchesHandled() > 0 &&
                                                                       !frame->IsLaunchRunning() &&
                                                                       !frame->LastRefusal().isEmpty()) {
                // The launch came and was refused: waiting on would only hide the reason.
                fail(QStringLiteral("the host's launch was refused: ") + frame->LastRefusal());
            } else if (m_stepTime.elapsed() > qint64(kReadLimit) * 1000) {
                say(QStringLiteral("headless run failed: no launch came"));
                m_timer.stop();
                QCoreApplication::exit(1);
            }
            return;
        case Step::DeviceData:
            if (s->Page1().HasReadFailed()) return fail(QStringLiteral("the device could not be read"));
            if (!s->Page1().HasDataArrived() || s->IsSyncRunning() || m_app.IsBusy()) {
                stepTimedOut(kReadLimit);
                return;
            }
            say(QStringLiteral("device read (serial number %1); Next, Next").arg(s->GetTransmitterSerialNumber()));
            s->PressButton(ID_WIZNEXT);
            s->PressButton(ID_WIZNEXT);
            if (s->GetActivePage() != &s->Page3()) return fail(QStringLiteral("the test page did not open"));
            moveTo(Step::TestPage);
            return;
        case Step::TestPage: {
            if (m_app.IsBusy()) {
                stepTimedOut(kReadLimit);
                return;
            }
            auto* start = qobject_cast<QPushButton*>(s->Page3().GetDlgItem(CRuruZidAVPropertyPage3::IDC_START_ABORT));
            if (!start || !start->isEnabled()) return fail(QStringLiteral("the test cannot be started"));
            say(QStringLiteral("Start (with the default output choice)"));
            m_runStartMs = QDateTime::currentMSecsSinceEpoch();
            moveTo(Step::Running);
            start->click();
            return;
        }
        case Step::Running: {
            CRuruZidAVPropertyPage3& page = s->Page3();
            m_started = m_started || page.IsStarted();
            if (auto* bar = page.findChild<QProgressBar*>(); bar && bar->value() != m_lastProgress) {
                m_lastProgress = bar->value();
                if (m_lastProgress > 0) say(QStringLiteral("test progress %1 %").arg(m_lastProgress));
            }
            // The page's status line says what a window would, such as a store waiting for a locked file.
            if (const QString status = page.GetProgressStatus(); status != m_lastStatus) {
                m_lastStatus = status;
                if (!status.isEmpty()) say(QStringLiteral("status: ") + status);
            }
            if (m_started && !page.IsStarted() && !m_app.IsBusy()) {
                moveTo(Step::Outcome);
                return;
            }
            if (!m_started && m_stepTime.elapsed() > 5000 && !m_app.IsBusy())
                return fail(QStringLiteral("the test did not start"));
            stepTimedOut(kRunLimit);
            return;
        }
        case Step::Outcome:
            // The message has said why; the pages after it have nothing to show, and waiting for them would only
            // hold the run until its time limit.
            if (s->IsTestNotStored())
                return fail(
                    QStringLiteral("the result of test %1 could not be stored").arg(s->Page3().GetTestCounter()));
            if (!(s->GetWizardButtons() & PSWIZB_NEXT)) return fail(QStringLiteral("the test ended without a result"));
            say(QStringLiteral("test %1 ended; Next to its result").arg(s->Page3().GetTestCounter()));
            s->PressButton(ID_WIZNEXT);
            if (s->GetActivePage() != &s->Page4()) return fail(QStringLiteral("the result page did not open"));
            moveTo(Step::ResultPage);
            return;
        case Step::ResultPage:
            // The page reads the device's trend data before it lets the user on.
            if (m_app.IsBusy() || !(s->GetWizardButtons() & PSWIZB_NEXT)) {
                stepTimedOut(kReadLimit);
                return;
            }
            say(QStringLiteral("Next to the report"));
            s->PressButton(ID_WIZNEXT);
            if (s->GetActivePage() != &s->Page5()) return fail(QStringLiteral("the report page did not open"));
            moveTo(Step::Report);
            return;
        case Step::Report: {
            if (m_app.IsBusy()) {
                stepTimedOut(kReadLimit);
                return;
            }
            const ReportValues& values = s->Page5().Values();
            if (values.Counter() != s->Page3().GetTestCounter())
                return fail(QStringLiteral("the stored result of test %1 is not there (the report shows test %2)")
                                .arg(s->Page3().GetTestCounter())
                                .arg(values.Counter()));
            say(QStringLiteral("Save Report"));
            if (auto* save =
                    qobject_cast<QPushButton*>(s->Page5().GetDlgItem(CRuruZidAVPropertyPage5::IDC_SAVE_REPORT)))
                save->click();
            const QString report = newestReport(m_runStartMs);
            if (report.isEmpty()) return fail(QStringLiteral("no report was written"));
            say(QStringLiteral("Finish"));
            m_step = Step::Done;
            m_timer.stop();
            m_succeeded = true;
            say(QStringLiteral("stored result: test %1 of %2 in the results database %3")
                    .arg(values.Counter())
                    .arg(values.transTag, QDir::toNativeSeparators(m_app.GetDatabasePath())));
            say(QStringLiteral("report: %1").arg(QDir::toNativeSeparators(report)));
            s->PressButton(ID_WIZFINISH);
            return;
        }
        case Step::Done:
            m_timer.stop();
            return;
    }
}

}  // namespace quazle
