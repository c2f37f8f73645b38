// krv-host as a program: the command line, the plant it serves, its place on the session bus and its window.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

namespace plant {

class Plant;

struct HostOptions {
    QString plantFile;   // empty: the built-in default plant
    bool window = true;  // false: serve without a window (also when there is no display)
    bool help = false;
};

// Parses the arguments after the program name. False, with the reason, for an unknown option or a second plant.
bool parseHostArguments(const QStringList& args, HostOptions* options, QString* error);
QString hostUsage();

// The plant of the options: the file's or the default. Null, with a message naming the line and field of a bad
// plant file.
std::shared_ptr<Plant> loadHostPlant(const HostOptions& options, QString* error);

// Runs the host until it is closed or asked to end (SIGTERM, SIGINT). The exit code: 0, 2 for bad arguments or a
// bad plant file, 3 when the bus cannot be served (another host, no bus). A QApplication must exist.
int runKrvHost(const QStringList& args);

}  // namespace plant
