// A display of the test's own (Xvfb, its number picked by the server) on which the programs show their real
// windows, driven from outside as a user drives them: xdotool's clicks and keys, at places read from the windows'
// own geometry. The programs run with a native window for every widget, so each control's place on the screen is
// the X server's to tell, whatever the fonts make of the layout.
#pragma once

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <vector>

#include "HostFixture.h"
#include "tests/support/ProgramEnd.h"

namespace hosttest {

// A window on the display and its place on the screen.
struct ScreenWindow {
    qulonglong id = 0;
    QRect rect;
};

class Desktop {
public:
    Desktop() {
        m_server.setProcessChannelMode(QProcess::SeparateChannels);
        // -displayfd 1: the server takes a free display number and writes it once it accepts clients. -noreset:
        // the server stays as it is when its last client goes.
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), QStringLiteral("1366x768x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-noreset")});
        if (!m_server.waitForStarted(10000)) {
            m_error = QStringLiteral(
                          "Xvfb could not be started (%1): the xvfb package is needed (scripts/setup.sh "
                          "installs it)")
                          .arg(m_server.errorString());
            return;
        }
        QByteArray number;
        QElapsedTimer timer;
        timer.start();
        while (!number.contains('\n') && m_server.state() == QProcess::Running && timer.elapsed() < 60000)
            if (m_server.waitForReadyRead(1000)) number += m_server.readAllStandardOutput();
        bool ok = false;
        number.trimmed().toInt(&ok);
        if (!ok) {
            m_error = QStringLiteral("Xvfb gave no display number: ") +
                      QString::fromLocal8Bit(m_server.readAllStandardError());
            return;
        }
        m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        if (run(QStringLiteral("xdotool"), {QStringLiteral("version")}).isNull())
            m_error = QStringLiteral(
                "xdotool could not be run: the xdotool package is needed (scripts/setup.sh "
                "installs it)");
        else if (run(QStringLiteral("xwininfo"), {QStringLiteral("-root")}).isNull())
            m_error = QStringLiteral(
                "xwininfo could not be run: the x11-utils package is needed (scripts/setup.sh "
                "installs it)");
    }
    ~Desktop() {
        const QString problem = zlt::test::endProgram(m_server, QStringLiteral("Xvfb"), [] { return QString(); });
        if (!problem.isEmpty()) ADD_FAILURE() << problem.toStdString();
    }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    // A program's environment for this display: the X platform, a native window for every widget.
    QProcessEnvironment environment(QProcessEnvironment env) const {
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_USE_NATIVE_WINDOWS"), QStringLiteral("1"));
        return env;
    }

    // Runs a tool on this display and returns what it printed; a null string when it failed.
    QString run(const QString& tool, const QStringList& args) const {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        process.setProcessEnvironment(env);
        process.start(tool, args);
        if (!process.waitForStarted(10000)) return {};
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished(5000);
            return {};
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return {};
        return QString::fromLocal8Bit(process.readAllStandardOutput()) + QStringLiteral("");
    }

    // The shown top-level windows whose title matches the pattern.
    std::vector<qulonglong> windowsNamed(const QString& pattern) const {
        std::vector<qulonglong> ids;
        const QString out = run(QStringLiteral("xdotool"),
                                {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                 QStringLiteral("--maxdepth"), QStringLiteral("1"), QStringLiteral("--name"), pattern});
        for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) ids.push_back(line.toULongLong());
        return ids;
    }
    // Waits (real time, bounded) for a shown top-level window with that title; 0 when none came.
    qulonglong waitForWindow(const QString& pattern, int limitMs) const {
        qulonglong found = 0;
        eventually(
            [&] {
                const auto ids = windowsNamed(pattern);
                found = ids.empty() ? 0 : ids.front();
                return found != 0;
            },
            limitMs);
        return found;
    }
    bool waitForNoWindow(const QString& pattern, int limitMs) const {
        return eventually([&] { return windowsNamed(pattern).empty(); }, limitMs);
    }

    // The shown windows inside a top-level window (its widgets), with their places on the screen.
    std::vector<ScreenWindow> shownWidgets(qulonglong top) const {
        QSet<qulonglong> shown;
        const QString visible =
            run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--class"), QStringLiteral(".")});
        for (const QString& line : visible.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            shown.insert(line.toULongLong());
        // xwininfo's tree gives each child's size and its place on the screen ("WxH+x+y  +X+Y").
        static const QRegularExpression line(
            QStringLiteral("^\\s+(0x[0-9a-f]+) .*\\s(\\d+)x(\\d+)[+-]-?\\d+[+-]-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)\\s*$"),
            QRegularExpression::MultilineOption);
        std::vector<ScreenWindow> widgets;
        const QString tree =
            run(QStringLiteral("xwininfo"), {QStringLiteral("-tree"), QStringLiteral("-id"), QString::number(top)});
        for (auto it = line.globalMatch(tree); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            ScreenWindow w;
            w.id = m.captured(1).toULongLong(nullptr, 16);
            if (!shown.contains(w.id)) continue;
            w.rect = QRect(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
            widgets.push_back(w);
        }
        return widgets;
    }

    // Gives the window the keyboard (no window manager runs to do it) and types the keys into it.
    bool key(qulonglong window, const QString& keys) const {
        return !run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                                                QString::number(window), QStringLiteral("key"), keys})
                    .isNull();
    }
    // Clicks the left button at a place on the screen, `count` times `delayMs` apart (2: a double-click). The move
    // is not waited for: xdotool's wait never ends when the pointer is already there, and the server takes the
    // move before the clicks anyway.
    bool click(QPoint at, int count = 1, int delayMs = 80) const {
        return !run(QStringLiteral("xdotool"),
                    {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                     QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(count),
                     QStringLiteral("--delay"), QString::number(delayMs), QStringLiteral("1")})
                    .isNull();
    }

    QString display() const { return m_display; }

private:
    QProcess m_server;
    QString m_display;
    QString m_error;
};

// Widgets side by side: those whose vertical middles lie within a few pixels of each other, left to right.
inline std::vector<std::vector<ScreenWindow>> widgetRows(std::vector<ScreenWindow> widgets) {
    std::sort(widgets.begin(), widgets.end(), [](const ScreenWindow& a, const ScreenWindow& b) {
        return a.rect.center().y() != b.rect.center().y() ? a.rect.center().y() < b.rect.center().y()
                                                          : a.rect.x() < b.rect.x();
    });
    std::vector<std::vector<ScreenWindow>> rows;
    for (const ScreenWindow& w : widgets) {
        if (rows.empty() || std::abs(rows.back().front().rect.center().y() - w.rect.center().y()) > 3)
            rows.emplace_back();
        rows.back().push_back(w);
    }
    for (auto& row : rows)
        std::sort(row.begin(), row.end(),
                  [](const ScreenWindow& a, const ScreenWindow& b) { return a.rect.x() < b.rect.x(); });
    return rows;
}

// The widgets a control can be (a line of text high, not a page or a list), row by row.
inline std::vector<std::vector<ScreenWindow>> controlRows(const std::vector<ScreenWindow>& widgets) {
    std::vector<ScreenWindow> controls;
    for (const ScreenWindow& w : widgets)
        if (w.rect.height() >= 10 && w.rect.height() <= 48) controls.push_back(w);
    return widgetRows(controls);
}

// The kept state of one device in krv-host's state file; empty when there is none.
inline QJsonObject keptDevice(const TestBus& bus, const QString& id) {
    const QJsonObject root = QJsonDocument::fromJson(readFile(bus.path("data/krv-plant-state.json"))).object();
    for (const QJsonValue& d : root.value("devices").toArray())
        if (d.toObject().value("id").toString() == id) return d.toObject();
    return {};
}

}  // namespace hosttest
