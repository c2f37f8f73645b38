// What identifies one state of a file on disk, so that a reader keeping what it parsed reads the file again only
// when it changed: a write through a rename gives it a new inode, one in place a new modification time (or size),
// and a change of its metadata (or a write that kept the modification time) a new change time.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <QString>
#include <ctime>

namespace zlt {

struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    timespec takenAt{};  // when the stamp was taken

    // The file's stamp now (exists false when there is no such file).
    static FileStamp of(const QString& path);
    // Whether both stamps show the same state of the file (takenAt aside).
    bool sameFileState(const FileStamp& other) const;
    // File times are coarse (a clock tick; seconds on some file systems): a change made within that time of the
    // stamp could leave every field as it was. Such a stamp proves nothing, and a reader that must not miss such a
    // change compares the file's bytes. A file system whose times show parts of a second keeps them to the tick of
    // the system's clock, and its stamps settle within a fraction of a second; others within seconds.
    bool settled() const;
};

}  // namespace zlt
