// A lock on a file that lasts as long as the object (or the process) does: the system releases it however the
// process ends, kill -9 included, so a crashed holder never blocks the next one. The holder writes who it is into
// the file, so that a refused one can say which process holds the lock. A folder can be locked as well: that needs no
// write to it (or to anything), so it serves on a read-only medium too.
#pragma once

#include <QString>

namespace zlt {

class FileLock {
public:
    enum class Result { Locked, HeldByOther, Failed };
    enum class Kind { File, Folder };

    explicit FileLock(QString path, Kind kind = Kind::File);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Creates the file when missing (a folder must exist) and takes the lock without waiting. A symbolic link, a
    // named pipe or anything else but a regular file in the file's place is refused (Failed, errorString() says what
    // it is), and the file is never cut short: nothing outside the folder is written through it. Locked: this object
    // holds it now (or held it already). HeldByOther: another process (or another FileLock of this process) holds it;
    // holder() tells who (a folder's holder is never known). Failed: the file cannot be opened or locked; errorString()
    // tells why.
    Result tryLock();
    void unlock();
    bool isLocked() const { return m_fd >= 0; }

    const QString& path() const { return m_path; }
    // The holder a refused tryLock() found: "process 1234 of user ada on plant-pc"; empty when it wrote nothing.
    const QString& holder() const { return m_holder; }
    const QString& errorString() const { return m_error; }
    // Put before the process in the holder's note: "ZltQzScheduler: process 1234 of user ada on plant-pc".
    void setOwnerName(const QString& name) { m_ownerName = name; }

private:
    QString m_path;
    Kind m_kind;
    QString m_holder;
    QString m_error;
    QString m_ownerName;
    int m_fd = -1;
    bool m_writable = false;
    qsizetype m_noteBytes = 0;  // written at the file's start while this object holds the lock
};

}  // namespace zlt
