#pragma once

#include <QByteArray>
#include <QDateTime>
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

// What readFileLimited found.
enum class LimitedRead {
    Read,        // bytes hold the whole file
    Missing,     // there is no file
    Unreadable,  // it could not be opened or read; error says why
    TooLarge,    // it is larger than the bound; nothing was read, and error says how large it is
};

// Reads a whole file of at most maxBytes. The size is judged before anything is read, and the reading stops at the
// bound should the file grow meanwhile, so a file far larger than any real one (a sparse gigabyte, say) costs
// neither memory nor time. The file itself is never changed.
// Whether a path naming no regular file (a named pipe, a device, a socket, a folder) is opened at all: a named pipe
// holds its reader until someone writes to it, which a file read at every start (a settings file) must never do.
// Refused, such a path is Unreadable, and error says what it is.
enum class SpecialFiles { Read, Refuse };

LimitedRead readFileLimited(const QString& path, qint64 maxBytes, QByteArray* bytes, QString* error = nullptr,
                            SpecialFiles special = SpecialFiles::Read);

// A free name beside `path` for a damaged file set aside: "<path>.damaged-yyyyMMdd-HHmmss" of `localNow`, with a
// counter when that name is taken, so no copy set aside replaces an earlier one.
QString damagedCopyName(const QString& path, const QDateTime& localNow);

// A size for a message: "1.0 GB", "16 MB", "512 KB", "12 bytes".
QString byteSizeText(qint64 bytes);
// "<size> large, more than the <bound>" for a size over a bound, in bytes where the rounded sizes would read as equal:
// "16.5 MB large, more than the 16 MB", "16,777,217 bytes large, more than the 16,777,216 bytes (16 MB)".
QString byteSizeOverBoundText(qint64 size, qint64 bound);

// Test seam: replaces the system's write(2) for the files written above (nullptr restores it). Lets a test make a
// disk "fill up" after a given number of bytes without a real small filesystem.
using SafeFileWriteHook = std::function<long(int fd, const char* data, unsigned long size)>;
void setSafeFileWriteHookForTest(SafeFileWriteHook hook);

}  // namespace zlt
