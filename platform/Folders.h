// Where the programs keep their files. "Beside the program" means the data folder: ZLT_DATA_DIR when set, else
// the executable's folder when writable, else the user's application-data folder (the same for every program).
// The configuration folder (registry file, data sources) is ZLT_CONFIG_DIR when set, else the data folder.
#pragma once

#include <QString>

namespace zlt::Folders {

QString dataDir();
// The user's application-data folder the programs share when neither ZLT_DATA_DIR nor their own folder serves.
QString userDataDir();
QString configDir();
// Path of a file in the data folder.
QString dataFile(const QString& name);
// Path of a file in the configuration folder.
QString configFile(const QString& name);

}  // namespace zlt::Folders
