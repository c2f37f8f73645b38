// HART pass-through command frames as the device groups send them: hexadecimal text, two digits a byte, made of the
// command number, the byte count of the data and the data. The server's raw frame item takes them as byte arrays
// and gives the device's reply back as bytes, which the groups handle as lower-case hexadecimal text.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

namespace zlt {

// Raw frame item of a HART device: <device id> + kHartFrameItemSuffix; client handle and requested type as the
// group adds it.
inline constexpr const char* kHartFrameItemSuffix = "/Param/HART_Frame";
inline constexpr std::uint32_t kHartFrameClientHandle = 3435;
// The longest command or reply text taken, in narrow bytes: far above the longest frame a HART device exchanges.
inline constexpr int kMaxHartTextBytes = 1024;

// Command 166 "A601<set>": selects data set `dataSet` and answers the test's state and the values of that set.
QString HartCommand166Text(int dataSet);
// Command 245 "F506<enable><output state>3D23D70A": enables, starts or aborts the test and sets the output state
// held while it runs; the last four bytes are the single 0.04.
QString HartCommand245Text(int enable, int outputState);
// Command 252 type 7 "FC0207<index>": one record of the device's test-result log.
QString HartCommand252T7Text(int logIndex);
// Command 252 type 8 "FC010800": the test's status and progress.
QString HartCommand252T8Text();

// Turns a command text into the bytes of the frame: the text is upper-cased and read two digits a byte; a trailing
// odd digit is not sent. Returns false (bytes empty) for an empty text or one with a character that is not a
// hexadecimal digit, so no mangled frame ever reaches a device.
bool HartCommandBytes(const QString& commandText, std::vector<std::uint8_t>* bytes);

// The reply bytes as text: two lower-case hexadecimal digits a byte, no separators.
QString HartResponseText(const std::vector<std::uint8_t>& bytes);

}  // namespace zlt
