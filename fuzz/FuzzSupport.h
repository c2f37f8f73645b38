// What every fuzz target shares: a process set up once (private data and configuration folders, no log file,
// message boxes answered silently, a Qt application object) and the way a broken expectation ends the run.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>

namespace zltfuzz {

// Call from LLVMFuzzerInitialize. The application object lives until the process ends.
void initialize(int* argc, char*** argv);

// How many message boxes the code under test asked for so far (they are answered with their default button).
int promptsShown();

// A broken expectation (a differential mismatch, an invariant): printed, then abort(), so libFuzzer keeps the
// input as a crash artifact.
[[noreturn]] void fail(const char* what, const QString& detail = QString());

inline void check(bool condition, const char* what, const QString& detail = QString()) {
    if (!condition) fail(what, detail);
}

// The input as text: UTF-8 (invalid sequences become replacement characters), as the bus and the files give it.
QString text(const std::uint8_t* data, std::size_t size);
QByteArray bytes(const std::uint8_t* data, std::size_t size);

// The input cut at each byte 0x00 into at most `parts` texts (the last one takes the rest); missing ones empty.
QStringList fields(const std::uint8_t* data, std::size_t size, int parts);

// Independent readings of an element's text, for comparing with the programs' own: the opening element's first
// place, then the first closing one after it, and only when that is also the first closing one in the text.
QString expectedValue(const QString& text, const QString& name);
// The five predefined entities decoded in one pass from the left.
QString decodedOnePass(const QString& raw);
// The longest value the programs take from a launch or AddTask text, in characters of the value (not of its
// escaped form); a longer one is dropped.
inline constexpr qsizetype kMaxFieldLength = 4096;
// The scheduler's reading of an element: expectedValue decoded, empty when the value is longer than the limit.
QString expectedDecodedValue(const QString& text, const QString& name);

}  // namespace zltfuzz
