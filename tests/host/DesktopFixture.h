// A display of the test's own (Xvfb, its number picked by the server) on which the programs show their real
// windows, driven from outside as a user drives them: xdotool's clicks and keys. What a window shows, and where each
// control is, is read from the accessibility bus as a screen reader reads it, by the controls' own names, so the
// places hold whatever the fonts make of the layout.
#pragma once

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "HostFixture.h"
#include "tests/support/ProgramEnd.h"

namespace hosttest {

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
                          "Xvfb could not be started (%1): the xvfb package is needed, and "
                          "scripts/setup.sh installs it")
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
        if (!run(QStringLiteral("xdotool"), {QStringLiteral("version")}))
            m_error = QStringLiteral(
                "xdotool could not be run: the xdotool package is needed, and scripts/setup.sh "
                "installs it");
    }
    ~Desktop() {
        const QString problem = zlt::test::endProgram(m_server, QStringLiteral("Xvfb"), [] { return QString(); });
        if (!problem.isEmpty()) ADD_FAILURE() << problem.toStdString();
    }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    // A program's environment for this display: the X platform.
    QProcessEnvironment environment(QProcessEnvironment env) const {
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return env;
    }

    // Runs a tool on this display and returns what it printed; nothing when it failed.
    std::optional<QString> run(const QString& tool, const QStringList& args) const {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        process.setProcessEnvironment(env);
        process.start(tool, args);
        if (!process.waitForStarted(10000)) return std::nullopt;
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished(5000);
            return std::nullopt;
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
        return QString::fromLocal8Bit(process.readAllStandardOutput());
    }

    // The shown top-level windows whose title matches the pattern.
    std::vector<qulonglong> windowsNamed(const QString& pattern) const {
        std::vector<qulonglong> ids;
        // xdotool ends with an error when no window matches.
        const QString out = run(QStringLiteral("xdotool"),
                                {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                 QStringLiteral("--maxdepth"), QStringLiteral("1"), QStringLiteral("--name"), pattern})
                                .value_or(QString());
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

    // Gives the window the keyboard (no window manager runs to do it) and types the keys into it.
    bool key(qulonglong window, const QString& keys) const {
        return run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                                               QString::number(window), QStringLiteral("key"), keys})
            .has_value();
    }
    // Clicks the left button at a place on the screen, `count` times `delayMs` apart (2: a double-click). The move
    // is not waited for: xdotool's wait never ends when the pointer is already there, and the server takes the
    // move before the clicks anyway.
    bool click(QPoint at, int count = 1, int delayMs = 80) const {
        return run(QStringLiteral("xdotool"),
                   {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                    QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(count),
                    QStringLiteral("--delay"), QString::number(delayMs), QStringLiteral("1")})
            .has_value();
    }

    QString display() const { return m_display; }

private:
    QProcess m_server;
    QString m_display;
    QString m_error;
};

// The display's accessibility bus, read as a screen reader reads the windows: the names, roles and places of the
// widgets of each program started with accessibility on (`enable`). The bus's launcher runs on the test's session
// bus and starts the bus and, once a program registers, its registry; both are ended with the launcher.
class Accessibility {
public:
    struct Node {
        QString service;
        QString path;
        QString name;
        QString role;
    };

    Accessibility(TestBus& bus, const Desktop& desktop) {
        QProcessEnvironment env = bus.environmentWithOwnRuntime();
        env.insert(QStringLiteral("DISPLAY"), desktop.display());
        m_launcher.setProcessEnvironment(env);
        m_launcher.setProcessChannelMode(QProcess::MergedChannels);
        m_launcher.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {QStringLiteral("--launch-immediately")});
        if (!m_launcher.waitForStarted(10000)) {
            m_error = QStringLiteral(
                          "the accessibility bus's launcher could not be started (%1): the "
                          "at-spi2-core package is needed, and scripts/setup.sh installs it")
                          .arg(m_launcher.errorString());
            return;
        }
        QDBusConnection session = bus.connect();
        QString address;
        eventually(
            [&] {
                const QDBusMessage reply = session.call(
                    QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                   QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
                if (reply.type() == QDBusMessage::ReplyMessage) address = reply.arguments().value(0).toString();
                return !address.isEmpty() || m_launcher.state() != QProcess::Running;
            },
            30000);
        bus.disconnect(session);
        if (address.isEmpty()) {
            m_error =
                QStringLiteral("the accessibility bus did not start: ") + QString::fromLocal8Bit(m_launcher.readAll());
            return;
        }
        m_connection = QDBusConnection::connectToBus(address, QStringLiteral("accessibility-%1").arg(quintptr(this)));
        if (!m_connection.isConnected())
            m_error = QStringLiteral("the accessibility bus cannot be reached: ") + address;
    }
    ~Accessibility() {
        // The registry is started by the accessibility bus, and outlives it: it is ended by its process id.
        qint64 registry = 0;
        if (m_connection.isConnected()) {
            const QDBusMessage reply =
                call(QDBusMessage::createMethodCall(
                         QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                         QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"))
                     << QStringLiteral("org.a11y.atspi.Registry"));
            if (reply.type() == QDBusMessage::ReplyMessage) registry = reply.arguments().value(0).toLongLong();
            QDBusConnection::disconnectFromBus(m_connection.name());
        }
        QString problem = zlt::test::endProgram(m_launcher, QStringLiteral("at-spi-bus-launcher"),
                                                [this] { return QString::fromLocal8Bit(m_launcher.readAll()); });
        if (registry > 0) problem += zlt::test::endProcess(registry, QStringLiteral("at-spi2-registryd"));
        if (!problem.isEmpty()) ADD_FAILURE() << problem.toStdString();
    }
    Accessibility(const Accessibility&) = delete;
    Accessibility& operator=(const Accessibility&) = delete;

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    // A program started with this environment shows its widgets on the accessibility bus.
    static QProcessEnvironment enable(QProcessEnvironment env) {
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        return env;
    }

    // Every widget of the registered program whose application name is `application`, parents before children.
    std::vector<Node> nodes(const QString& application) const {
        std::vector<Node> out;
        for (const auto& [service, path] :
             children(QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")))
            if (name(service, path) == application) walk(service, path, out);
        return out;
    }
    // The first widget of the program with that role (any role when empty) whose name the predicate takes.
    template <typename Pred>
    std::optional<Node> find(const QString& application, const QString& role, Pred pred) const {
        for (const Node& n : nodes(application))
            if ((role.isEmpty() || n.role == role) && pred(n.name)) return n;
        return std::nullopt;
    }
    // The middle of the first widget of the program with that role and name, once it is shown (bounded real-time
    // wait).
    std::optional<QPoint> waitForPlace(const QString& application, const QString& role, const QString& name,
                                       int limitMs = 30000) const {
        std::optional<QPoint> place;
        eventually(
            [&] {
                const auto node = find(application, role, [&](const QString& n) { return n == name; });
                const auto rect = node ? extents(*node) : std::nullopt;
                if (rect && rect->width() > 0 && rect->height() > 0) place = rect->center();
                return place.has_value();
            },
            limitMs);
        return place;
    }
    // The text a field holds (empty for a widget without text).
    QString text(const Node& node) const {
        const QDBusMessage reply =
            call(QDBusMessage::createMethodCall(node.service, node.path, QStringLiteral("org.a11y.atspi.Text"),
                                                QStringLiteral("GetText"))
                 << qint32(0) << qint32(-1));
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString() : QString();
    }
    // Its place on the screen.
    std::optional<QRect> extents(const Node& node) const {
        const QDBusMessage reply =
            call(QDBusMessage::createMethodCall(node.service, node.path, QStringLiteral("org.a11y.atspi.Component"),
                                                QStringLiteral("GetExtents"))
                 << quint32(0));
        if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
        const QDBusArgument arg = reply.arguments().value(0).value<QDBusArgument>();
        int x = 0, y = 0, w = 0, h = 0;
        arg.beginStructure();
        arg >> x >> y >> w >> h;
        arg.endStructure();
        return QRect(x, y, w, h);
    }

private:
    std::vector<std::pair<QString, QString>> children(const QString& service, const QString& path) const {
        std::vector<std::pair<QString, QString>> out;
        const QDBusMessage reply = call(QDBusMessage::createMethodCall(
            service, path, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren")));
        if (reply.type() != QDBusMessage::ReplyMessage) return out;
        const QDBusArgument arg = reply.arguments().value(0).value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            QString childService;
            QDBusObjectPath childPath;
            arg.beginStructure();
            arg >> childService >> childPath;
            arg.endStructure();
            out.emplace_back(childService, childPath.path());
        }
        arg.endArray();
        return out;
    }
    QString name(const QString& service, const QString& path) const {
        const QDBusMessage reply =
            call(QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                QStringLiteral("Get"))
                 << QStringLiteral("org.a11y.atspi.Accessible") << QStringLiteral("Name"));
        return reply.type() == QDBusMessage::ReplyMessage
                   ? reply.arguments().value(0).value<QDBusVariant>().variant().toString()
                   : QString();
    }
    void walk(const QString& service, const QString& path, std::vector<Node>& out) const {
        // A bound against a tree that refers back to itself.
        if (out.size() > 20000) return;
        const QDBusMessage role = call(QDBusMessage::createMethodCall(
            service, path, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRoleName")));
        out.push_back({service, path, name(service, path),
                       role.type() == QDBusMessage::ReplyMessage ? role.arguments().value(0).toString() : QString()});
        for (const auto& [childService, childPath] : children(service, path)) walk(childService, childPath, out);
    }

    // A program answers from its window's thread; one that is stuck is not waited for long.
    QDBusMessage call(const QDBusMessage& message) const { return m_connection.call(message, QDBus::Block, 10000); }

    QProcess m_launcher;
    QDBusConnection m_connection{QString()};
    QString m_error;
};

}  // namespace hosttest
