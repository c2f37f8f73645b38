// When a file's stamp proves that a reader's copy is still the file: only once the file's times are older than the
// coarseness of the file system that keeps them.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/FileStamp.h"

using namespace zlt;

namespace {

timespec at(time_t seconds, long nanoseconds) { return timespec{seconds, nanoseconds}; }

}  // namespace

TEST(FileStamp, AStampSettlesOnceTheFileTimesAreOlderThanTheirGrain) {
    const struct {
        const char* what;
        timespec modified, changed, taken;
        bool settled;
    } cases[] = {
        {"fine times, just written", at(100, 123'456'789), at(100, 123'456'789), at(100, 133'456'789), false},
        {"fine times, a tenth of a second old", at(100, 123'456'789), at(100, 123'456'789), at(100, 223'456'789), true},
        {"fine times, changed just now", at(90, 123'456'789), at(100, 123'456'789), at(100, 133'456'789), false},
        {"whole seconds, one second old", at(100, 0), at(100, 0), at(101, 500'000'000), false},
        {"whole seconds, four seconds old", at(100, 0), at(100, 0), at(104, 1), true},
        {"hundredths, a second old", at(100, 120'000'000), at(100, 120'000'000), at(101, 120'000'000), false},
        {"the modification time fine, the change time in seconds", at(100, 123'456'789), at(100, 0),
         at(100, 500'000'000), false},
    };
    for (const auto& c : cases) {
        FileStamp stamp;
        stamp.exists = true;
        stamp.modified = c.modified;
        stamp.changed = c.changed;
        stamp.takenAt = c.taken;
        EXPECT_EQ(stamp.settled(), c.settled) << c.what;
    }
    EXPECT_TRUE(FileStamp{}.settled()) << "no file: nothing to miss";
}

// A file just written never has a settled stamp, whatever file system holds it.
TEST(FileStamp, AFileJustWrittenIsNotSettled) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("registry.ini")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write("[x]\n"), 4);
    file.close();
    const FileStamp stamp = FileStamp::of(file.fileName());
    ASSERT_TRUE(stamp.exists);
    EXPECT_FALSE(stamp.settled());
}
