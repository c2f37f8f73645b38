// What a program found on a Fieldbus meter before it took the diagnostic block out of service, kept in the data
// folder ("DeviceRestore/<device id>.json", one file a device, written whole or not at all) until the program has
// put the block back. A run that ends without putting it back (the host lost, the program killed) leaves the file:
// the next contact with that meter by either program puts the block back from it, or says plainly that the meter
// was left out of service and how to return it. Both programs use the same file and the same rules.
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

namespace quazle {

// Target mode of an out-of-service diagnostic block.
inline constexpr int kBlockOutOfService = 0x80;

struct LeftDeviceMode {
    QString deviceId;  // the host's id of the device, as both programs name it
    QString tag;       // the device's tag, for the messages
    QString program;   // the program that took the block out of service
    qint64 processId = 0;
    QString machine;                        // where that program ran
    int blockModeFound = -1;                // the mode the block had before
    int blockModeSet = kBlockOutOfService;  // the mode the program wrote
    QDateTime time;                         // when (UTC)

    // The file that keeps it for a device.
    static QString pathFor(const QString& deviceId);
    // Writes the record of this process (program name, process id and machine filled in); false, with the reason.
    static bool save(LeftDeviceMode record, QString* error = nullptr);
    // The kept record of a device; std::nullopt without one. A file that cannot be read as one is set aside (as
    // "<file>.damaged-<date-time>"), `damaged` tells so, and std::nullopt is returned.
    static std::optional<LeftDeviceMode> load(const QString& deviceId, bool* damaged = nullptr);
    static void remove(const QString& deviceId);
};

// Whether the program that meets the device holds the meter's lease. A record is a left one unless another program
// holds the lease: every run holds it while its block may be out of service, and a program that ends or gives up
// the meter lets it go, however long the program itself goes on running.
enum class CallerLease { Held, NotTaken };

// What the device is asked, on the thread of the program that meets it.
struct LeftModeAccess {
    std::function<bool()> testRunning;        // the device shows a test in progress
    std::function<int()> readBlockMode;       // its diagnostic block's target mode now; -1 when it cannot be read
    std::function<bool(int)> writeBlockMode;  // true when the device took the mode
};

// How a contact with a device that may have been left out of service went.
struct PutBackOutcome {
    enum class Kind {
        Nothing,       // no left record (or one of a run that still holds the meter)
        PutBack,       // the block was put back to the mode found; the record is gone
        NoLongerSet,   // the block no longer has the mode that was written (somebody changed it); the record is gone
        StillTesting,  // the device still runs the left test; the record is kept for the next contact
        Failed,        // the block could not be read or put back; the record is kept
    };
    Kind kind = Kind::Nothing;
    int mode = -1;  // the mode put back, or to put back
    // For the user where the meter is left out of service (StillTesting, Failed, a damaged record); else empty. It
    // speaks of "the meter": a caller that serves several prefixes the tag.
    QString text;
};

// Puts back a diagnostic block a run left out of service, as described above.
PutBackOutcome putBackLeftBlockMode(const QString& deviceId, const QString& tag, const LeftModeAccess& device,
                                    CallerLease lease);

}  // namespace quazle
