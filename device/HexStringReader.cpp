/*
 * Walks hexadecimal text with one cursor shared by all the reads; the wider reads are built on
 * ReadByte, high byte first.
 */
#include "device/HexStringReader.h"

#include <cstring>

namespace zlt {

namespace {
int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

bool HexStringReader::IsHexDigit(char c) { return digitValue(c) >= 0; }

bool HexStringReader::IsHexText(const QByteArray& text) {
    for (char c : text)
        if (!IsHexDigit(c)) return false;
    return true;
}

void HexStringReader::Init(const char* text, std::size_t size) {
    // Only the pointer is kept, so the text must outlive the reader; a null pointer counts as
    // empty text.
    m_text = text;
    m_pos = 0;
    m_size = text ? size : 0;
}

bool HexStringReader::ReadByte(std::uint8_t* out) {
    if (m_pos >= m_size) return false;
    int digit = 0;
    int taken = 0;
    while (taken < 2 && m_pos < m_size) {
        const int d = digitValue(m_text[m_pos++]);
        // The old value is shifted, not cleared, and two digits push it out: reading 3C over A6
        // gives 63, then 3C.
        if (d >= 0) digit = d;
        *out = static_cast<std::uint8_t>((*out << 4) | digit);
        ++taken;
    }
    return taken == 2;
}

bool HexStringReader::ReadUInt16(std::uint16_t* out) {
    if (m_pos >= m_size) return false;
    std::uint8_t hi = 0, lo = 0;
    const bool whole = ReadByte(&hi) && ReadByte(&lo);
    *out = static_cast<std::uint16_t>((hi << 8) | lo);
    return whole;
}

bool HexStringReader::ReadUInt32(std::uint32_t* out) {
    if (m_pos >= m_size) return false;
    std::uint32_t value = 0;
    bool whole = true;
    for (int i = 0; i < 4; ++i) {
        std::uint8_t b = 0;
        // ReadByte stands first so that it still runs after a short byte. Missing bytes count as
        // zero: the text 3D23 gives 3D230000 and false.
        whole = ReadByte(&b) && whole;
        value = (value << 8) | b;
    }
    *out = value;
    return whole;
}

bool HexStringReader::ReadFloat(float* out) {
    if (m_pos >= m_size) return false;
    std::uint32_t bits = 0;
    const bool whole = ReadUInt32(&bits);
    static_assert(sizeof(float) == sizeof(std::uint32_t));
    // Copies the bit pattern instead of converting the number, so 3D23D70A becomes 0.04.
    std::memcpy(out, &bits, sizeof bits);
    return whole;
}

}  // namespace zlt
