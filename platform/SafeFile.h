#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QFile>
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
    Read,          // bytes hold the whole file
    Missing,       // there is no file
    Unreadable,    // it could not be opened or read, or it is no regular file; error says why
    TooLarge,      // it is larger than the bound; nothing was read, and error says how large it is
    NotOfItsKind,  // its first bytes cannot begin such a file (the head judge said why in error); the rest is unread
};

// Which paths naming no regular file are read. Every file the programs read is opened without waiting (a named
// pipe's open waits for a writer, and its reads for text) and judged by what was opened, not by a name that could be
// swapped in between: a named pipe, a device (a /dev/zero link), a socket or a folder is refused as Unreadable, and
// error says what it is. A file the user names on a command line may be a pipe a shell hands over on purpose
// (`<(make-plant)`, whose writer is already there): with ReadHandedOverPipes it is read to its end.
enum class SpecialFiles { Refuse, ReadHandedOverPipes };

// Judges the first bytes of a file (up to 64 KB, or the whole of a smaller one): empty when they may begin such a
// file, otherwise why not.
using HeadJudge = std::function<QString(QByteArrayView head)>;

// Reads a whole file of at most maxBytes. The size is judged before anything is read, and the reading stops at the
// bound should the file grow meanwhile, so a file far larger than any real one (a sparse gigabyte, say) costs
// neither memory nor time. Junk shows in its first bytes: with a head judge, a file of it is refused without reading
// the rest. The file itself is never changed.
LimitedRead readFileLimited(const QString& path, qint64 maxBytes, QByteArray* bytes, QString* error = nullptr,
                            SpecialFiles special = SpecialFiles::Refuse, const HeadJudge& judgeHead = {});

// Opens a regular file for reading as readFileLimited does: without waiting, and only when it is a regular file.
// False with error (what the path is, or why it could not be opened) otherwise; a missing file says so.
bool openRegularFile(QFile& file, const QString& path, QString* error = nullptr);

// Opens a file the program writes where it lies (a log or audit trail it appends to, a lock file) without waiting and
// without following a symbolic link in its place: a link planted there would have the program change a file
// elsewhere, and a named pipe would hold it until a reader came. `flags` are the access flags (O_WRONLY | O_APPEND,
// or O_RDWR); a missing file is created with `mode`. Returns the descriptor (close-on-exec, blocking again), or -1
// with error saying what the path is ("it is a symbolic link, which is never written through", "it is a named pipe,
// not a file") or why it could not be opened.
int openInPlace(const QString& path, int flags, QString* error = nullptr, unsigned mode = 0644);

// Why a file another library opens by its name (the results database) must not be opened: what the path names when
// it is there and no regular file, a link followed ("it is a named pipe, not a file"); empty otherwise.
QString notRegularFileProblem(const QString& path);

// Why the first bytes of a file cannot begin a JSON document: a control byte, or something other than "{" or "["
// first (blanks and a UTF-8 byte order mark aside); empty when they may.
QString jsonHeadProblem(QByteArrayView head);

// A JSON file read as readFileLimited does, judged by its first bytes (jsonHeadProblem), with a UTF-8 byte order mark
// (as some editors write one) dropped.
LimitedRead readJsonFileLimited(const QString& path, qint64 maxBytes, QByteArray* bytes, QString* error = nullptr,
                                SpecialFiles special = SpecialFiles::Refuse);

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
