// The host's kept device state: a file that is no state is set aside under a name of its own, also when another
// damaged file was set aside within the same second.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "host/PlantState.h"
#include "platform/Clock.h"
#include "simulator/Plant.h"

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(PlantStateFile, EachDamagedStateIsKeptAsideUnderItsOwnName) {
    zlt::ScopedVirtualClock clock;  // the clock stands still: every damage falls within one second
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("krv-plant-state.json"));
    const QList<QByteArray> damaged = {"{ not json", "[1, 2, 3]", "\x00\xff"};
    QStringList said;
    for (const QByteArray& bytes : damaged) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        plant::PlantState state(plant::Plant::createDefault(), path);
        state.restore(false, [&](const QString& line) { said << line; });
        EXPECT_FALSE(QFile::exists(path));
    }

    const QStringList copies =
        QDir(dir.path()).entryList({QStringLiteral("krv-plant-state.json.damaged-*")}, QDir::Files, QDir::Name);
    ASSERT_EQ(copies.size(), damaged.size()) << copies.join(' ').toStdString();
    // Each copy holds the file it was made of, and each message names its own copy.
    QList<QByteArray> kept;
    for (const QString& copy : copies) {
        kept << readAll(dir.filePath(copy));
        EXPECT_EQ(said.filter(QDir::toNativeSeparators(dir.filePath(copy)) + QLatin1Char(' ')).size(), 1)
            << said.join('\n').toStdString();
    }
    for (const QByteArray& bytes : damaged) EXPECT_TRUE(kept.contains(bytes)) << bytes.toStdString();
}

}  // namespace
