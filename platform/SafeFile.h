#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <functional>

namespace zlt {

// Writes `data` to `path` through a temporary file in the same folder and a rename. Every write is checked, the
// data is synced and its size on disk confirmed before the rename, so a full disk or a failed write leaves the
// previous file as it was. A buffered writer (QSaveFile included) can report success for a small write that never
// reached a full disk and rename an empty file over the old one; this is why user data goes through here.
// `permissions` empty: a new file gets the usual mode and an existing file keeps its own.
// Returns true on success; otherwise `error` (when given) says what went wrong, in words for the user.
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr,
                         QFileDevice::Permissions permissions = {});

// Test seam: replaces the system's write(2) for the files written above (nullptr restores it). Lets a test make a
// disk "fill up" after a given number of bytes without a real small filesystem.
using SafeFileWriteHook = std::function<long(int fd, const char* data, unsigned long size)>;
void setSafeFileWriteHookForTest(SafeFileWriteHook hook);

}  // namespace zlt
