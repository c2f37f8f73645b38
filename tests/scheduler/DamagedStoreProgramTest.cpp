// The real ZltQzScheduler started on a data folder whose stores, and a configuration folder whose device export,
// are damaged far beyond a cut file: nested thousands deep, an element of hundreds of thousands of attributes, or
// junk as large as the size bound lets through. The program opens its window in seconds at a modest size, sets each
// store aside under a dated name and tells the user of it and of the export. On the offscreen platform nobody can
// answer a box: the program writes each box it would show to its output, which is what these tests read.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <functional>

#include "tests/wizard/PrivateBus.h"

using namespace quazle::test;

namespace {

constexpr qint64 kStoreBound = qint64(512) * 1024 * 1024;  // the stores' size bound

QByteArray nested(int depth) {
    return "<?xml version='1.0' encoding='UTF-8'?>" + QByteArray("<Task>").repeated(depth) +
           QByteArray("</Task>").repeated(depth);
}

QByteArray wide(const QByteArray& root, int attributes) {
    QByteArray xml = "<" + root + "><Device";
    xml.reserve(attributes * 12);
    for (int i = 0; i < attributes; ++i) xml += " A" + QByteArray::number(i) + "=\"1\"";
    return xml + "/></" + root + ">";
}

// Random bytes at the start of a file of size bytes (the rest a hole of zeros, which costs no disk).
bool writeJunk(const QString& path, qint64 size, bool random) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    if (random) {
        QByteArray bytes(64 * 1024, Qt::Uninitialized);
        QRandomGenerator generator(48);
        for (char& c : bytes) c = char(generator.bounded(256));
        if (f.write(bytes) != bytes.size()) return false;
    }
    return f.resize(size);
}

// The largest resident size the process has had, in MiB; -1 when it cannot be read.
qint64 peakMiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("VmHWM:\\s*(\\d+) kB")).match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() / 1024 : -1;
}

// Starts the scheduler on a data folder whose stores were damaged by stores, and a device export damaged by
// deviceExport: its window opens in seconds at a modest size, each store is set aside and told, and so is the
// export.
void expectSetAsideAndToldAtAQuickStart(const std::function<bool(const QString& data)>& stores,
                                        const std::function<bool(const QString& path)>& deviceExport) {
    PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    bus.reportProblemsTo([](const QString& problems) { ADD_FAILURE() << problems.toStdString(); });
    const QString data = bus.path("data");
    ASSERT_TRUE(stores(data));
    ASSERT_TRUE(deviceExport(bus.path("config/KRVDeviceExport.xml")));

    QProcess program;
    program.setProcessEnvironment(bus.env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    program.start(QStringLiteral(ZLT_SCHEDULER_EXE), {});
    ASSERT_TRUE(program.waitForStarted(5000));
    QString output;
    const auto said = [&](const QString& text) {
        program.waitForReadyRead(10);
        output += QString::fromLocal8Bit(program.readAll());
        return output.contains(text);
    };
    // The export is read once the window was painted: its notice shows the window is up.
    const bool windowUp = waitFor([&] { return said(QStringLiteral("Start Server has failed.")); }, 30000);
    const qint64 elapsed = timer.elapsed();
    const qint64 pid = program.processId();
    const qint64 peak = pid > 0 ? peakMiB(pid) : -1;
    // (A program that ended has no id: a kill of 0 would end this test's own group.)
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
    const bool ended = program.waitForFinished(20000);
    output += QString::fromLocal8Bit(program.readAll());
    if (!ended) program.kill();
    EXPECT_EQ(zlt::test::sanitizerReport(output), QString()) << "the scheduler's own report";
    ASSERT_TRUE(windowUp) << output.toStdString();
    // Before: a crash at every start, minutes for wide stores, 17 s and 1.6 GB for junk.
    EXPECT_LT(elapsed, 20000) << output.toStdString();
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 400) << "MiB at the peak";
    EXPECT_TRUE(ended);
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output.toStdString();

    EXPECT_TRUE(output.contains(QStringLiteral("KRVDeviceExport.xml is not a readable device list")))
        << output.toStdString();
    for (const char* store : {"emailinformation.xml", "customerinformation.xml", "ScheduleDeviceTaskInformation.xml"}) {
        SCOPED_TRACE(store);
        const QStringList aside =
            QDir(data).entryList({QLatin1String(store) + QStringLiteral(".damaged-*")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << QDir(data).entryList().join(u' ').toStdString();
        const QString told = QStringLiteral("The file %1/%2 could not be read").arg(data, QLatin1String(store));
        EXPECT_TRUE(output.contains(told)) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("It was kept as %1/%2").arg(data, aside[0])))
            << output.toStdString();
        // An empty store took its place.
        EXPECT_LT(QFileInfo(data + u'/' + QLatin1String(store)).size(), 1024);
    }
}

bool write(const QString& path, const QByteArray& bytes) { return writeFile(path, bytes); }

}  // namespace

TEST(DamagedStoreProgram, DeepStoresAndAJunkDeviceExport) {
    expectSetAsideAndToldAtAQuickStart(
        [](const QString& data) {
            return write(data + "/emailinformation.xml", nested(5000)) &&
                   write(data + "/customerinformation.xml", nested(5000)) &&
                   write(data + "/ScheduleDeviceTaskInformation.xml", nested(100000));
        },
        [](const QString& path) { return writeJunk(path, kStoreBound - 1, true); });
}

TEST(DamagedStoreProgram, WideStoresAndADeepDeviceExport) {
    expectSetAsideAndToldAtAQuickStart(
        [](const QString& data) {
            return write(data + "/emailinformation.xml", wide("MailSettings", 300000)) &&
                   write(data + "/customerinformation.xml", wide("CustomerInformation", 300000)) &&
                   write(data + "/ScheduleDeviceTaskInformation.xml", wide("ScheduledInformation", 300000));
        },
        [](const QString& path) { return write(path, nested(100000)); });
}

TEST(DamagedStoreProgram, JunkStoresAsLargeAsTheBoundAndAWideDeviceExport) {
    expectSetAsideAndToldAtAQuickStart(
        [](const QString& data) {
            return writeJunk(data + "/emailinformation.xml", kStoreBound - 1, true) &&
                   writeJunk(data + "/customerinformation.xml", kStoreBound - 1, false) &&
                   writeJunk(data + "/ScheduleDeviceTaskInformation.xml", kStoreBound - 1, false);
        },
        [](const QString& path) { return write(path, wide("KRVExport", 300000)); });
}
