#include "platform/FileStamp.h"

#include <QFile>

namespace zlt {

FileStamp FileStamp::of(const QString& path) {
    FileStamp stamp;
    ::clock_gettime(CLOCK_REALTIME, &stamp.takenAt);
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtim;
    stamp.changed = st.st_ctim;
    return stamp;
}

bool FileStamp::sameFileState(const FileStamp& o) const {
    return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
}

bool FileStamp::settled() const {
    constexpr time_t kTimeGrain = 3;
    return !exists || (takenAt.tv_sec - modified.tv_sec > kTimeGrain && takenAt.tv_sec - changed.tv_sec > kTimeGrain);
}

}  // namespace zlt
