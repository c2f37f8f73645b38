// The folders the windows write their graph images into, in the data folder. Each carries its program's process id
// in its name ("chart-<pid>-XXXXXX"), so that a start can tell the folder of a program that was killed from one
// of a program still running, and remove only the first.
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace zlt {

// A new folder of this process's own; removed with the object. Check isValid().
std::unique_ptr<QTemporaryDir> makeChartFolder();

// Removes from the data folder (or folder, when given) the chart folders whose program no longer runs, and those
// of the older naming, which carry no owner. Returns how many were removed.
int removeStaleChartFolders(const QString& folder = QString());

}  // namespace zlt
