// The launch text the host hands to both programs: the test program's seven launch values and the scheduler's
// user name. Each value must be exactly the text between the first opening and the first closing element, and
// the scheduler's the same text with the five predefined entities decoded.
#include <QRegularExpression>
#include <limits>

#include "fuzz/FuzzSupport.h"
#include "scheduler/app/ZltQzSchedulerApp.h"
#include "wizard/MainFrame.h"

namespace {

const char* const kFields[] = {"OPCMONIKER", "PLANTSERVERNAME", "KRVUSERNAME",    "PROTOCOL",
                               "KRVTAG",     "DEVICE_TYPE_ID",  "DEVICE_REVISION"};

// The leading decimal value, clamped to int, found with a pattern.
int expectedLeadingInt(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[ \\t]*([+-]?)([0-9]*)"));
    const auto m = pattern.match(text);
    const QString digits = m.captured(2);
    const bool negative = m.captured(1) == QLatin1String("-");
    qint64 value = 0;
    for (const QChar c : digits) {
        value = value * 10 + (c.unicode() - '0');
        if (value > std::numeric_limits<int>::max())
            return negative ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    }
    return static_cast<int>(negative ? -value : value);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    zltfuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = zltfuzz::text(data, size);
    const quazle::LaunchValues v = quazle::CMainFrame::ReadLaunchValues(text);
    const QString got[] = {v.deviceId, v.plantServerName, v.krvUserName, v.protocolText, v.krvTag, v.deviceTypeId};
    for (int i = 0; i < 6; ++i) {
        const QString want = zltfuzz::expectedValue(text, QLatin1String(kFields[i]));
        zltfuzz::check(got[i] == want, "test program launch value",
                       QStringLiteral("%1: got \"%2\", expected \"%3\"").arg(QLatin1String(kFields[i]), got[i], want));
    }
    zltfuzz::check(v.dataItemName == (v.deviceId.size() > 10 ? v.deviceId.mid(10) : QString()), "data item name");
    const int revision = expectedLeadingInt(zltfuzz::expectedValue(text, QStringLiteral("DEVICE_REVISION")));
    zltfuzz::check(v.deviceRevision == revision, "device revision",
                   QStringLiteral("got %1, expected %2").arg(v.deviceRevision).arg(revision));

    // The scheduler's reading of the same launch text: the user name, decoded.
    const QString user = qzsched::getInfoFromXML(text, QStringLiteral("KRVUSERNAME"));
    const QString wantUser = zltfuzz::expectedDecodedValue(text, QStringLiteral("KRVUSERNAME"));
    zltfuzz::check(user == wantUser, "scheduler user name",
                   QStringLiteral("got \"%1\", expected \"%2\"").arg(user, wantUser));
    return 0;
}
