// A client of the scheduler's automation object in a process of its own: connects to the bus given as its argument,
// holds the scheduler, says "held", and then leaves the bus when its input ends, without releasing the hold. A line
// "release" on its input releases the hold first.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QTextStream>
#include <cstdio>

namespace {

bool callAutomation(QDBusConnection& bus, const char* method) {
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("ZltQzScheduler.Application"), QStringLiteral("/ZltQzScheduler/Application"),
        QStringLiteral("ZltQzScheduler.IZltQzScheduler"), QLatin1String(method));
    const QDBusMessage reply = bus.call(call, QDBus::Block, 20000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        std::fprintf(stderr, "%s failed: %s\n", method, qPrintable(reply.errorMessage()));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <bus address>\n", argv[0]);
        return 2;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), QStringLiteral("client"));
    if (!bus.isConnected()) {
        std::fprintf(stderr, "no bus at %s\n", argv[1]);
        return 2;
    }
    if (!callAutomation(bus, "Hold")) return 1;
    std::printf("held\n");
    std::fflush(stdout);
    QTextStream input(stdin);
    QString line;
    while (input.readLineInto(&line)) {
        if (line.trimmed() == QLatin1String("release") && callAutomation(bus, "Release")) {
            std::printf("released\n");
            std::fflush(stdout);
        }
    }
    return 0;
}
