// A text file written either as UTF-16LE with a byte-order mark or in a chosen code page, read back line by line,
// with stream-style insertion. The CSV export writes its file through it in UTF-16.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>

namespace zlt {

// The code page of the user locale's legacy ("ANSI") text files, e.g. 1252 for English or German, 932 for
// Japanese; 0 when the language has none.
int GetDefaultAnsiCodePage();

// The conversion name of a code page number: 1252 -> "CP1252", 65001 -> "UTF-8", ...
QByteArray codePageCharset(int codePage);

// Text in a code page: characters the code page cannot hold become '#'.
QByteArray encodeCodePage(const QString& text, int codePage, bool* ok = nullptr);
// Bytes in a code page as text; undecodable bytes become U+FFFD.
QString decodeCodePage(const QByteArray& bytes, int codePage, bool* ok = nullptr);

class CFileStream {
public:
    // Open flags of the file (the values the programs pass).
    enum : std::uint32_t {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareDenyNone = 0x0040,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeText = 0x4000,
        typeBinary = 0x8000,
        // This class's own bit: write UTF-16LE with a byte-order mark.
        typeUnicode = 0x20000,
    };

    CFileStream();
    // Opens at once; check IsOpen().
    CFileStream(const QString& fileName, std::uint32_t openFlags);
    virtual ~CFileStream();

    CFileStream(const CFileStream&) = delete;
    CFileStream& operator=(const CFileStream&) = delete;

    // Code page of the converted (not UTF-16) form; -1: the user locale's ANSI code page (UTF-8 when it has none).
    void SetCodePage(int codePage) { m_codePage = codePage; }

    // Opens the file. A text file opened for reading only is checked for a UTF-16 byte-order mark and then read
    // as UTF-16. Returns false (with a reason in *error when given) when the file cannot be opened.
    virtual bool Open(const QString& fileName, std::uint32_t openFlags, QString* error = nullptr);
    // Returns false when a write since Open failed or the data could not be flushed to the file.
    virtual bool Close();
    bool IsOpen() const { return m_isOpen; }

    // Length in characters: 0 when closed; (bytes - 2) / 2 for a UTF-16 file; bytes otherwise.
    std::int64_t GetCharCount();
    // Moves to the end; returns the length in bytes.
    std::int64_t SeekToEnd();

    // Writes the text (no line end added). Returns false when nothing is open or the write failed.
    virtual bool WriteString(const QString& text);
    // Reads one line without its line end; false at the end of the file or when nothing is open.
    virtual bool ReadString(QString& out);

    // Writes the text when the file is open.
    bool WriteText(const QString& text);
    // The text, or the number, followed by "\r\n".
    bool WriteTextLine(const QString& text);
    bool WriteNumberLine(std::uint16_t value);

    // True once a write has failed since Open.
    bool HasWriteError() const { return m_writeError; }
    std::uint32_t OpenFlags() const { return m_openFlags; }
    bool IsUnicodeFile() const { return m_isUnicode; }

    CFileStream& operator<<(const QString& text);
    CFileStream& operator<<(const char* text);
    CFileStream& operator<<(int value);
    CFileStream& operator<<(unsigned int value);
    CFileStream& operator<<(long value);
    CFileStream& operator<<(unsigned long value);
    CFileStream& operator<<(float value);
    CFileStream& operator<<(double value);

private:
    bool writeBytes(const char* data, std::size_t size);
    std::int64_t fileLength();
    int effectiveCodePage() const;

    std::FILE* m_file = nullptr;
    bool m_isOpen = false;
    bool m_isUnicode = false;  // the file being read starts with a UTF-16 byte-order mark
    bool m_writeError = false;
    std::uint32_t m_openFlags = 0;
    int m_codePage = -1;
};

}  // namespace zlt
