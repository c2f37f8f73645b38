/*
 * Keeps, in one JSON file per device, the mode its diagnostic block had before it was taken out of
 * service, and restores that mode at a later contact. The file is what carries the knowledge from
 * one run to the next: save() writes it, load() accepts it only when its device and modes fit, and
 * putBackLeftBlockMode() weighs it against the meter's lease, a running test and the block's
 * present mode. That function deletes the file only once the block is restored or found in another
 * mode, so a failed attempt can be repeated.
 */
#include "procedure/LeftDeviceMode.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QUrl>

#include "common/AppLog.h"
#include "device/DeviceLease.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/SafeFile.h"

namespace quazle {

using namespace zlt;

namespace {

constexpr auto kFolder = "DeviceRestore";
// A record is a few hundred bytes; anything far larger is no record.
constexpr qint64 kMaxRecordBytes = 64 * 1024;

// Resolves the link that Linux keeps to the running executable, giving its full path. The path is
// only recorded; no decision in load() or the put-back rests on it.
QString ownProgram() { return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(); }

// Prints the mode in decimal: a block found in 0x80 is shown to the user as 128.
QString howToReturn(const LeftDeviceMode& r) {
    return QStringLiteral("Set the block's target mode back to %1 with the host's device tools.").arg(r.blockModeFound);
}

}  // namespace

// save(), load() and remove() all take their path from here, so a change to the naming would
// orphan records already on disk.
QString LeftDeviceMode::pathFor(const QString& deviceId) {
    // The meter's id as a file name, alike whichever program names it: percent-encoded, so no id can name a path
    // outside the folder.
    const QString name = QString::fromLatin1(
        QUrl::toPercentEncoding(zlt::DeviceLease::meterKey(deviceId), QByteArray(), QByteArray(" ")));
    // A key of A/1 gives the file name A%2F1.json, so the slash does not start a subfolder.
    return QDir(Folders::dataFile(QString::fromLatin1(kFolder))).filePath(name + QStringLiteral(".json"));
}

// Takes the record by value, so filling in the process details does not alter the caller's copy.
bool LeftDeviceMode::save(LeftDeviceMode record, QString* error) {
    record.program = ownProgram();
    record.processId = qint64(::getpid());
    record.machine = QSysInfo::machineHostName();
    // A time the caller has set is kept; only a missing one is filled in.
    if (!record.time.isValid()) record.time = Clock::wall().currentDateTimeUtc();
    const QString path = pathFor(record.deviceId);
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        if (error) *error = QStringLiteral("The folder %1 could not be made.").arg(QFileInfo(path).absolutePath());
        return false;
    }
    // The key stored here is the one load() compares with, so both have to pass the id through
    // meterKey. JSON numbers are doubles, which hold a process id exactly.
    const QJsonObject o{{"deviceId", zlt::DeviceLease::meterKey(record.deviceId)},
                        {"tag", record.tag},
                        {"program", record.program},
                        {"processId", double(record.processId)},
                        {"machine", record.machine},
                        {"blockModeFound", record.blockModeFound},
                        {"blockModeSet", record.blockModeSet},
                        {"time", record.time.toString(Qt::ISODate)}};
    return writeFileAtomically(path, QJsonDocument(o).toJson(), error);
}

std::optional<LeftDeviceMode> LeftDeviceMode::load(const QString& deviceId, bool* damaged) {
    if (damaged) *damaged = false;
    const QString path = pathFor(deviceId);
    QByteArray bytes;
    QString error;
    const LimitedRead read = readFileLimited(path, kMaxRecordBytes, &bytes, &error, SpecialFiles::Refuse);
    // A missing file is the normal case and returns before the damage handling. Any other result
    // except a successful read falls through with ok still false and is set aside.
    if (read == LimitedRead::Missing) return std::nullopt;
    LeftDeviceMode r;
    bool ok = false;
    if (read == LimitedRead::Read) {
        const QJsonObject o = QJsonDocument::fromJson(bytes).object();
        r.deviceId = o.value("deviceId").toString();
        r.tag = o.value("tag").toString();
        r.program = o.value("program").toString();
        r.processId = qint64(o.value("processId").toDouble());
        r.machine = o.value("machine").toString();
        // A missing or non-numeric mode becomes -1, which the range check below rejects.
        r.blockModeFound = o.value("blockModeFound").toInt(-1);
        r.blockModeSet = o.value("blockModeSet").toInt(-1);
        r.time = QDateTime::fromString(o.value("time").toString(), Qt::ISODate);
        // Bytes that are not JSON give an empty object and fail here too. The mode found may be 0,
        // but the mode set may not: found 8 and set 128 pass, found 256 does not.
        ok = r.deviceId == zlt::DeviceLease::meterKey(deviceId) && r.blockModeFound >= 0 && r.blockModeFound <= 0xFF &&
             r.blockModeSet > 0 && r.blockModeSet <= 0xFF;
    }
    if (ok) return r;
    // A record that cannot be trusted is kept for a look, not used.
    const QString aside = damagedCopyName(path, Clock::wall().currentDateTimeLocal());
    QFile::rename(path, aside);
    WriteLog(GetAppLog(), LOG_ERROR, "The kept mode of device %s could not be read (%s); set aside as %s", deviceId,
             error.isEmpty() ? QStringLiteral("not a record") : error, aside);
    if (damaged) *damaged = true;
    return std::nullopt;
}

void LeftDeviceMode::remove(const QString& deviceId) { QFile::remove(pathFor(deviceId)); }

// The checks run from the cheapest knowledge to the device itself: record, lease, running test,
// present mode, and only then the write.
PutBackOutcome putBackLeftBlockMode(const QString& deviceId, const QString& tag, const LeftModeAccess& device,
                                    CallerLease lease) {
    PutBackOutcome out;
    bool damaged = false;
    const std::optional<LeftDeviceMode> left = LeftDeviceMode::load(deviceId, &damaged);
    if (damaged) {
        out.kind = PutBackOutcome::Kind::Failed;
        out.text = QStringLiteral(
            "The record of the diagnostic block's mode before an earlier test could not be read. Check the block's "
            "target mode with the host's device tools; it may have been left Out Of Service.");
        return out;
    }
    if (!left) return out;
    CAppLog* log = GetAppLog();
    // The run that wrote the record may still hold the meter (its test going on): the block is its to put back.
    // Whether its program still runs tells nothing: a scheduler outlives the runs it failed to put back.
    if (QString holder; lease == CallerLease::NotTaken && zlt::DeviceLease::heldByOther(deviceId, &holder)) {
        WriteLog(log, LOG_INFO, "%s: the block out of service is left to the run that holds the meter (%s)", tag,
                 holder);
        // The kind is still Nothing and the text empty, so the user is not alarmed about a run in
        // progress. The record stays.
        return out;
    }
    // Set before the device is asked, so the outcomes below carry the recorded mode even when
    // nothing is written.
    out.mode = left->blockModeFound;
    // An access without testRunning counts as no test in progress; the test of the function object
    // also avoids calling an empty one, which would throw.
    if (device.testRunning && device.testRunning()) {
        out.kind = PutBackOutcome::Kind::StillTesting;
        out.text = QStringLiteral(
                       "The meter still runs a test started by a program that ended before it; its diagnostic block "
                       "stays Out Of Service until that test ends and is put back to mode %1 at the next contact "
                       "after. %2")
                       .arg(left->blockModeFound)
                       .arg(howToReturn(*left));
        WriteLog(log, LOG_ERROR, "%s: the block left out of service is not put back while the device tests", tag);
        return out;
    }
    // A missing reader is treated like a failed read and ends as Failed, with the record kept.
    const int now = device.readBlockMode ? device.readBlockMode() : -1;
    if (now < 0) {
        out.kind = PutBackOutcome::Kind::Failed;
        out.text = QStringLiteral(
                       "The meter's diagnostic block was left Out Of Service by a test that did not end, and its mode "
                       "could not be read to put it back to mode %1. %2")
                       .arg(left->blockModeFound)
                       .arg(howToReturn(*left));
        WriteLog(log, LOG_ERROR, "%s: %s", tag, out.text);
        return out;
    }
    // With found 8 and set 128, a present mode of 128 leads to writing 8, while a present mode of
    // 16 is left alone.
    if (now != left->blockModeSet) {
        // Somebody put the block into another mode since: that choice stands.
        LeftDeviceMode::remove(deviceId);
        out.kind = PutBackOutcome::Kind::NoLongerSet;
        WriteLog(log, LOG_INFO, "%s: the block left out of service is in mode %d now; it is left so", tag, now);
        return out;
    }
    if (!device.writeBlockMode || !device.writeBlockMode(left->blockModeFound)) {
        out.kind = PutBackOutcome::Kind::Failed;
        out.text = QStringLiteral(
                       "The meter's diagnostic block was left Out Of Service (mode %1) by a test that did not end, and "
                       "could not be put back to its previous mode %2. %3")
                       .arg(left->blockModeSet)
                       .arg(left->blockModeFound)
                       .arg(howToReturn(*left));
        WriteLog(log, LOG_ERROR, "%s: %s", tag, out.text);
        return out;
    }
    // Deleted only after the device took the mode. Were the order reversed, an interruption
    // between the two steps would leave the block out of service with no record of its former
    // mode.
    LeftDeviceMode::remove(deviceId);
    out.kind = PutBackOutcome::Kind::PutBack;
    WriteLog(log, LOG_INFO, "%s: the diagnostic block a test left Out Of Service is put back to mode %d", tag,
             left->blockModeFound);
    return out;
}

}  // namespace quazle
