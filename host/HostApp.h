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
    // The headless verification: the test program is launched for one device and driven through one complete
    // test; the host ends with it. verifyTag empty: the plant's first device.
    bool verify = false;
    QString verifyTag;
    // The plant's clock runs this many times faster than real time (0: the real clock).
    double clockRate = 0;
    // Drop the device state kept from earlier runs: the plant starts as its plant file says.
    bool resetPlant = false;
};

// Parses the arguments after the program name. False, with the reason, for an unknown option or a second plant.
bool parseHostArguments(const QStringList& args, HostOptions* options, QString* error);
QString hostUsage();

// The plant of the options: the file's or the default. Null, with a message naming the line and field of a bad
// plant file.
std::shared_ptr<Plant> loadHostPlant(const HostOptions& options, QString* error);

// Runs the host until it is closed or asked to end (SIGTERM, SIGINT, SIGHUP). The exit code: 0, 2 for bad arguments or
// a bad plant file, 3 when the bus cannot be served (another host, no bus); with --verify the test program's code (0: a
// stored result and a report), or 4 when it could not be launched. A QApplication must exist.
int runKrvHost(const QStringList& args);

}  // namespace plant
