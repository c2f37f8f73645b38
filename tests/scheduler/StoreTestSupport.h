// Shared by the store tests: fixture files, the host's device list, DOM comparison and running a step as an
// unprivileged user (so that a read-only folder really refuses writes when the tests run as root).
#pragma once

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QString>
#include <functional>
#include <ostream>

#include "platform/Folders.h"
#include "scheduler/engine/ScheduleDocument.h"

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace qzsched::test {

inline QString fixturePath(const QString& name) { return QStringLiteral(ZLT_TEST_DATA_DIR "/") + name; }

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Copies a fixture into the data folder under name and returns the path.
inline QString installFixture(const QString& fixture, const QString& name) {
    const QString path = zlt::Folders::dataFile(name);
    QFile::remove(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    writeFile(path, readFile(fixturePath(fixture)));
    return path;
}

QDomDocument parseXml(const QByteArray& bytes);

// Element names, attributes (in any order), texts and children (in order) of two trees; empty when equal,
// otherwise where they first differ.
QString domDifference(const QDomNode& a, const QDomNode& b);

// Puts the fixture "host-devices.xml" in place of the host's device list file.
void installHostDeviceList();

// Runs step in a child process as the user "nobody" when the tests run as root (directly otherwise) and returns
// its exit code; 255 when the child could not be started or changed user.
int runUnprivileged(const std::function<int()>& step);

// Makes path readable and enterable by everyone, up to the root, so an unprivileged child can reach it.
void openPathForEveryone(const QString& path);

// A daily task for one device, as the stores' tests add them.
inline TaskInfo dailyTask(const QString& tag) {
    TaskInfo t;
    t.tag = tag;
    t.frequency = Daily;
    t.scheduledTime = QStringLiteral("06:30,03/05/2012,0");
    t.deviceOutput = 1;
    t.testName = QStringLiteral("Test of ") + tag;
    return t;
}

}  // namespace qzsched::test
