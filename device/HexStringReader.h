// Reads bytes, big-endian 16- and 32-bit values and IEEE singles out of hexadecimal text, two digits a byte. Used
// to turn HART command texts into frames and to take HART replies apart; the scheduler builds in the same reader.
#pragma once

#include <QByteArray>
#include <cstddef>
#include <cstdint>

namespace zlt {

class HexStringReader {
public:
    HexStringReader() = default;
    HexStringReader(const char* text, std::size_t size) { Init(text, size); }

    // Starts reading text (size characters, not NUL-terminated necessarily) from its beginning.
    void Init(const char* text, std::size_t size);

    // Each Read returns true when it consumed all the digits it needs. At or past the end of the text the output
    // is left as it was; a byte cut short after its first digit becomes (old value << 4) | digit. A character
    // that is not a hexadecimal digit repeats the digit before it in the same byte (0 for the first).
    bool ReadByte(std::uint8_t* out);
    bool ReadUInt16(std::uint16_t* out);
    bool ReadUInt32(std::uint32_t* out);
    bool ReadFloat(float* out);

    // Characters not read yet.
    std::size_t Remaining() const { return m_pos < m_size ? m_size - m_pos : 0; }
    std::size_t Position() const { return m_pos; }

    // True when c is 0-9, a-f or A-F.
    static bool IsHexDigit(char c);
    // True when every character of text is a hexadecimal digit (an empty text too).
    static bool IsHexText(const QByteArray& text);

private:
    const char* m_text = nullptr;
    std::size_t m_pos = 0;
    std::size_t m_size = 0;
};

}  // namespace zlt
