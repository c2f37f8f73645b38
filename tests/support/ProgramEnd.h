// The end of a program a test started (krv-host, the test program, the scheduler): asked to end as a user or the
// system asks (SIGTERM), waited for, and its output read for the sanitizers' reports, which a sanitizer build
// prints at the program's end. Each function returns what went wrong (empty when nothing did): a program that did
// not end within the bound (then killed), or a report; the tests fail on it. No test framework here: the benchmarks
// start programs too.
#pragma once

#include <signal.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QThread>

namespace zlt::test {

// Long enough for a loaded machine and a sanitizer build: a program that has not ended by then does not end.
inline constexpr int kProgramEndLimitMs = 30000;

// The first sanitizer report in a program's output, from its first line on (empty when there is none).
inline QString sanitizerReport(const QString& output) {
    static const QRegularExpression start(
        QStringLiteral(
            "^.*(ERROR: (AddressSanitizer|LeakSanitizer|ThreadSanitizer)|WARNING: ThreadSanitizer|runtime error:).*$"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch found = start.match(output);
    return found.hasMatch() ? output.mid(found.capturedStart(), 4000) : QString();
}

// Ends a started program with SIGTERM and waits for it; output gives what it wrote, read after its end.
template <typename Output>
QString endProgram(QProcess& process, const QString& what, Output output) {
    QString problem;
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(kProgramEndLimitMs)) {
            problem =
                QStringLiteral("%1 did not end within %2 s of SIGTERM\n").arg(what).arg(kProgramEndLimitMs / 1000);
            process.kill();
            process.waitForFinished(5000);
        }
    }
    if (const QString report = sanitizerReport(output()); !report.isEmpty())
        problem += QStringLiteral("%1 reported:\n%2").arg(what, report);
    return problem;
}

// Whether a process the test did not start itself (one a bus daemon started) is gone; a zombie has ended too.
inline bool processGone(qint64 pid) {
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) == "Z";
}

// Ends such a process with SIGTERM and waits for it (killed when it did not end in time).
inline QString endProcess(qint64 pid, const QString& what) {
    if (processGone(pid)) return {};
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    QElapsedTimer timer;
    timer.start();
    while (!processGone(pid)) {
        if (timer.elapsed() > kProgramEndLimitMs) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            return QStringLiteral("%1 did not end within %2 s of SIGTERM").arg(what).arg(kProgramEndLimitMs / 1000);
        }
        QThread::msleep(10);
    }
    return {};
}

}  // namespace zlt::test
