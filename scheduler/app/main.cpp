// ZltQzScheduler, the scheduler: runs scheduled tests unattended from its tray-resident main dialog, and takes new
// tasks and the host's launch on the session bus.
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/AppLog.h"
#include "platform/DisplayCheck.h"
#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "platform/TerminateSignal.h"
#include "scheduler/app/ZltQzSchedulerApp.h"
#include "scheduler/app/ZltQzSchedulerDlg.h"
#include "scheduler/device/CKrvDeviceList.h"
#include "wizard/ZltMsgBoxTemplate.h"

namespace {

// ZLT_REPORT_FIRST_PAINT=1: once the main dialog is first painted, "first-paint <ms>" on stderr, the milliseconds
// since the process started; once the host's device list is stored after it, "device-list-stored <ms>
// longest-stall <ms> cpu <ms>", with the longest time the dialog's thread did not turn its event loop in between
// and how much of it that thread ran (the rest it waited for a processor or a lock). The watch starts when the
// paint pass has ended: the pass itself is in the first paint's time (the start-up benchmark reads both).
class FirstPaintReport : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
        QWidget* dialog = static_cast<QWidget*>(watched)->window();
        if (!qobject_cast<qzsched::CZltQzSchedulerDlg*>(dialog)) return false;
        qApp->removeEventFilter(this);
        // After the whole paint pass this event belongs to.
        QPointer<QWidget> painted(dialog);
        QTimer::singleShot(0, this, [this, painted] {
            std::fprintf(stderr, "first-paint %.0f\n", msSinceStart());
            if (painted) watchUntilListStored(painted);
        });
        return false;
    }

private:
    void watchUntilListStored(QWidget* dialog) {
        QObject* exporter = dialog->findChild<QObject*>(QLatin1String(qzsched::CKrvDeviceList::kExportObjectName));
        if (!exporter) {
            std::fprintf(stderr, "device-list-stored %.0f longest-stall 0 cpu 0\n", msSinceStart());
            return;
        }
        m_sinceTick.start();
        m_cpuAtTick = threadCpuMs();
        m_ticks.setInterval(2);
        m_ticks.setTimerType(Qt::PreciseTimer);
        connect(&m_ticks, &QTimer::timeout, this, [this] { tick(); });
        m_ticks.start();
        connect(exporter, &QObject::destroyed, this, [this] {
            m_ticks.stop();
            tick();
            std::fprintf(stderr, "device-list-stored %.0f longest-stall %lld cpu %.0f\n", msSinceStart(),
                         static_cast<long long>(m_longestStallMs), m_longestStallCpuMs);
        });
    }
    void tick() {
        const qint64 stall = m_sinceTick.restart();
        const double cpu = threadCpuMs();
        if (stall > m_longestStallMs) {
            m_longestStallMs = stall;
            m_longestStallCpuMs = cpu - m_cpuAtTick;
        }
        m_cpuAtTick = cpu;
    }
    static double threadCpuMs() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    }

    QTimer m_ticks;
    QElapsedTimer m_sinceTick;
    qint64 m_longestStallMs = 0;
    double m_longestStallCpuMs = 0;
    double m_cpuAtTick = 0;

    static double msSinceStart() {
        // The process's start, in clock ticks since boot, is the 22nd field of /proc/self/stat.
        FILE* f = std::fopen("/proc/self/stat", "r");
        if (!f) return -1;
        char buffer[1024] = {};
        const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
        std::fclose(f);
        const char* p = std::strrchr(buffer, ')');
        if (n == 0 || !p) return -1;
        unsigned long long start = 0;
        for (int field = 2; field < 22 && p; ++field) p = std::strchr(p + 1, ' ');
        if (!p || std::sscanf(p + 1, "%llu", &start) != 1) return -1;
        timespec now{};
        clock_gettime(CLOCK_BOOTTIME, &now);
        return (double(now.tv_sec) + double(now.tv_nsec) / 1e9 - double(start) / double(sysconf(_SC_CLK_TCK))) * 1e3;
    }
};

}  // namespace

int main(int argc, char** argv) {
    QStringList raw;
    for (int i = 1; i < argc; ++i) raw << QString::fromLocal8Bit(argv[i]);
    if (!zlt::checkDisplay("ZltQzScheduler", zlt::onlyRegistration(raw))) return 2;
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZltQzScheduler"));
    // Hidden to the tray the dialog has no visible window, and the program goes on.
    QApplication::setQuitOnLastWindowClosed(false);
    FirstPaintReport firstPaint;
    if (qEnvironmentVariableIntValue("ZLT_REPORT_FIRST_PAINT") == 1) qapp.installEventFilter(&firstPaint);
    quazle::QuazlePromptService prompts;
    zlt::PromptService::install(&prompts);
    int code = 0;
    {
        qzsched::CZltQzSchedulerApp app;
        // Asked to end, the scheduler closes as its Close button does once answered Yes: open boxes and dialogs are
        // closed, the main dialog ends, and the usual shut-down stops the threads and writes the audit trail.
        zlt::onTerminateSignal([&app] {
            zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_INFO, "Asked to end; closing");
            qzsched::CZltQzSchedulerDlg* main = app.GetMainDialogObject();
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible() && dialog != main)
                    dialog->done(QDialog::Rejected);
            if (main)
                main->OnCancel();
            else
                zlt::quitApplication(0);
        });
        QStringList args = QApplication::arguments();
        args.removeFirst();
        code = app.Run(args);
    }
    zlt::PromptService::install(nullptr);
    return code;
}
