// krv-host: the stand-in for the device-management host. Serves the simulated plant to the programs over the
// session bus and launches them for a device.
#include <QApplication>

#include "host/HostApp.h"

int main(int argc, char** argv) {
    // Without a display the host still serves the plant, on the offscreen platform and without a window.
    const bool display = !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (!display && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("krv-host"));
    QStringList args = QApplication::arguments();
    args.removeFirst();
    return plant::runKrvHost(args);
}
