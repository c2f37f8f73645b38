#include "platform/FileStamp.h"

#include <QFile>
#include <cstdint>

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

namespace {

std::int64_t nanoseconds(const timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// A time kept to whole hundredths of a second (or coarser) comes from a file system that keeps no finer ones. A
// finer one shows it in almost every time it gives.
bool keptFinely(const timespec& t) { return t.tv_nsec % 10'000'000 != 0; }

}  // namespace

bool FileStamp::settled() const {
    if (!exists) return true;
    // The system clock's tick is at most 10 ms; a file system of whole seconds (or two) needs seconds.
    constexpr std::int64_t kFineGrain = 50'000'000;
    constexpr std::int64_t kCoarseGrain = 3'000'000'000;
    const std::int64_t grain = keptFinely(modified) && keptFinely(changed) ? kFineGrain : kCoarseGrain;
    const std::int64_t taken = nanoseconds(takenAt);
    return taken - nanoseconds(modified) > grain && taken - nanoseconds(changed) > grain;
}

}  // namespace zlt
