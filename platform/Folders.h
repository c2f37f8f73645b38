// Where the programs keep their files. "Beside the program" means the data folder: ZLT_DATA_DIR when set, else
// the executable's folder when writable, else the user's application-data folder. The configuration folder
// (registry file, data sources) is ZLT_CONFIG_DIR when set, else the data folder.
#pragma once

#include <QString>

namespace zlt::Folders {

QString dataDir();
QString configDir();
// Path of a file in the data folder.
QString dataFile(const QString& name);
// Path of a file in the configuration folder.
QString configFile(const QString& name);

}  // namespace zlt::Folders
