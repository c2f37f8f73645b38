/*
 * Reads and writes text files through stdio, converting between QString and the bytes on disk.
 * Open turns the flags into a stdio mode and notices a UTF-16 file by its mark; after that
 * ReadString and WriteString do the conversion, either directly as UTF-16 or through iconv in the
 * effective code page. The other text writers and the stream operators end in WriteString. A
 * failed write is remembered in m_writeError until the next Open, so a caller may write many
 * pieces and ask for the outcome once, from Close.
 */
#include "common/FileStream.h"

#include <iconv.h>
#include <sys/stat.h>

#include <QFile>
#include <QtEndian>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/PrintfFormat.h"
#include "platform/Locale.h"

namespace zlt {

namespace {

constexpr int kUtf8CodePage = 65001;

// One conversion descriptor for the length of a call.
class IconvHandle {
public:
    // iconv_open takes the target first and the source second. It reports failure as -1 cast to
    // the handle type, not as null, which is why valid() compares with that value.
    IconvHandle(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~IconvHandle() {
        if (valid()) iconv_close(m_cd);
    }
    // A copy would close the same descriptor a second time.
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return m_cd; }

private:
    iconv_t m_cd;
};

}  // namespace

// Picks the Windows code page from the user's language, and from script or territory where a
// language has two: Serbian in Latin script gives 1250, otherwise 1251. Returns 0 for a language
// not listed, which effectiveCodePage turns into UTF-8.
int GetDefaultAnsiCodePage() {
    const QLocale locale = userLocale();
    switch (locale.language()) {
        case QLocale::C:
        case QLocale::English:
        case QLocale::German:
        case QLocale::French:
        case QLocale::Italian:
        case QLocale::Spanish:
        case QLocale::Portuguese:
        case QLocale::Dutch:
        case QLocale::Danish:
        case QLocale::Swedish:
        case QLocale::NorwegianBokmal:
        case QLocale::NorwegianNynorsk:
        case QLocale::Finnish:
        case QLocale::Icelandic:
        case QLocale::Catalan:
        case QLocale::Basque:
        case QLocale::Galician:
        case QLocale::Irish:
        case QLocale::Malay:
        case QLocale::Indonesian:
        case QLocale::Afrikaans:
        case QLocale::Swahili:
        case QLocale::Faroese:
        case QLocale::Luxembourgish:
            return 1252;
        case QLocale::Polish:
        case QLocale::Czech:
        case QLocale::Slovak:
        case QLocale::Hungarian:
        case QLocale::Croatian:
        case QLocale::Slovenian:
        case QLocale::Romanian:
        case QLocale::Albanian:
        case QLocale::Bosnian:
            return 1250;
        case QLocale::Russian:
        case QLocale::Ukrainian:
        case QLocale::Bulgarian:
        case QLocale::Belarusian:
        case QLocale::Macedonian:
        case QLocale::Kazakh:
        case QLocale::Mongolian:
            return 1251;
        case QLocale::Serbian:
            return locale.script() == QLocale::LatinScript ? 1250 : 1251;
        case QLocale::Greek:
            return 1253;
        case QLocale::Turkish:
        case QLocale::Azerbaijani:
        case QLocale::Uzbek:
            return 1254;
        case QLocale::Hebrew:
            return 1255;
        case QLocale::Arabic:
        case QLocale::Persian:
        case QLocale::Urdu:
            return 1256;
        case QLocale::Estonian:
        case QLocale::Latvian:
        case QLocale::Lithuanian:
            return 1257;
        case QLocale::Vietnamese:
            return 1258;
        case QLocale::Thai:
            return 874;
        case QLocale::Japanese:
            return 932;
        case QLocale::Korean:
            return 949;
        case QLocale::Chinese:
            return (locale.script() == QLocale::TraditionalChineseScript || locale.territory() == QLocale::Taiwan ||
                    locale.territory() == QLocale::HongKong)
                       ? 950
                       : 936;
        default:
            return 0;
    }
}

// Gives iconv's name for a Windows code page number. Numbers without a name of their own become
// "CP" and the number, such as CP1252; one iconv does not know is found out only when the
// descriptor is opened. The ISO range is computed: 28592 - 28590 gives ISO-8859-2.
QByteArray codePageCharset(int codePage) {
    switch (codePage) {
        case kUtf8CodePage:
            return "UTF-8";
        case 1200:
            return "UTF-16LE";
        case 1201:
            return "UTF-16BE";
        case 12000:
            return "UTF-32LE";
        case 12001:
            return "UTF-32BE";
        case 20127:
            return "ASCII";
        case 936:
            return "GBK";
        case 949:
            return "UHC";
        case 950:
            return "BIG5";
        case 54936:
            return "GB18030";
        case 20932:
        case 51932:
            return "EUC-JP";
        case 50220:
            return "ISO-2022-JP";
        case 51949:
            return "EUC-KR";
        case 20866:
            return "KOI8-R";
        case 21866:
            return "KOI8-U";
        case 10000:
            return "MACINTOSH";
        default:
            break;
    }
    if (codePage >= 28591 && codePage <= 28599) return "ISO-8859-" + QByteArray::number(codePage - 28590);
    if (codePage == 28603) return "ISO-8859-13";
    if (codePage == 28605) return "ISO-8859-15";
    return "CP" + QByteArray::number(codePage);
}

// Characters the code page lacks become '#' and do not count as failure; ok turns false only when
// the converter cannot be opened or stops with another error. UTF-8 returns early and so keeps the
// text uncomposed.
QByteArray encodeCodePage(const QString& text, int codePage, bool* ok) {
    if (ok) *ok = true;
    if (codePage == kUtf8CodePage) return text.toUtf8();

    // Naming the byte order keeps iconv from looking for a byte-order mark, and the fixed four
    // bytes per character let the loop step over exactly one character.
    IconvHandle cd(codePageCharset(codePage).constData(), "UTF-32LE");
    if (!cd.valid()) {
        if (ok) *ok = false;
        return {};
    }
    // Composed forms first, so a letter followed by a combining accent meets the code page's accented letter.
    const QList<uint> ucs4 = text.normalized(QString::NormalizationForm_C).toUcs4();
    std::vector<char> in(std::size_t(ucs4.size()) * 4);
    for (qsizetype i = 0; i < ucs4.size(); ++i) qToLittleEndian<quint32>(ucs4[i], in.data() + i * 4);

    QByteArray out;
    char buffer[1024];
    char* inPtr = in.data();
    std::size_t inLeft = in.size();
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t r = iconv(cd.get(), &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buffer, outPtr - buffer);
        // E2BIG only says the buffer is full: iconv has already moved inPtr and inLeft past what
        // it converted, so the next pass goes on with an emptied buffer.
        if (r != std::size_t(-1) || errno == E2BIG) continue;
        if (errno == EILSEQ || errno == EINVAL) {
            // A character the code page cannot hold.
            out.append('#');
            // iconv leaves inPtr at the start of the character it refused, so four bytes further
            // is the next one.
            inPtr += 4;
            inLeft = inLeft >= 4 ? inLeft - 4 : 0;
            continue;
        }
        if (ok) *ok = false;
        return out;
    }
    // Return a stateful code page to its initial shift state.
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    // A null input asks for the closing shift sequence. ISO-2022-JP, for one, must return to
    // ASCII, or text appended later would be read in the wrong set; stateless code pages add
    // nothing here.
    iconv(cd.get(), nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, outPtr - buffer);
    return out;
}

QString decodeCodePage(const QByteArray& bytes, int codePage, bool* ok) {
    if (ok) *ok = true;
    if (codePage == kUtf8CodePage) return QString::fromUtf8(bytes);

    IconvHandle cd("UTF-32LE", codePageCharset(codePage).constData());
    if (!cd.valid()) {
        if (ok) *ok = false;
        // Latin-1 gives every byte a character, so the caller still gets readable ASCII when the
        // code page is unknown, with ok set to false.
        return QString::fromLatin1(bytes);
    }
    std::vector<char> in(bytes.constBegin(), bytes.constEnd());
    std::vector<char32_t> units;
    char buffer[1024];
    char* inPtr = in.data();
    std::size_t inLeft = in.size();
    // Moves the converted characters, four bytes each, from the buffer to units; end points just
    // past the last byte written.
    auto take = [&](const char* end) {
        for (const char* p = buffer; p + 4 <= end; p += 4) units.push_back(qFromLittleEndian<quint32>(p));
    };
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t r = iconv(cd.get(), &inPtr, &inLeft, &outPtr, &outLeft);
        take(outPtr);
        if (r != std::size_t(-1) || errno == E2BIG) continue;
        if (errno == EILSEQ || errno == EINVAL) {
            // An invalid or cut-off sequence costs one byte and yields one replacement character,
            // then decoding resumes at the next byte. A lone lead byte at the end of the input
            // thus gives a single U+FFFD.
            units.push_back(U'\uFFFD');
            ++inPtr;
            --inLeft;
            continue;
        }
        if (ok) *ok = false;
        break;
    }
    return QString::fromUcs4(units.data(), qsizetype(units.size()));
}

CFileStream::CFileStream() = default;

// The result of Open is dropped here; after a failure m_file is null and the write calls return
// false.
CFileStream::CFileStream(const QString& fileName, std::uint32_t openFlags) { Open(fileName, openFlags); }

CFileStream::~CFileStream() { Close(); }

// Opening again closes the earlier file and clears its write error, so a caller who needs that
// file's outcome must call Close first.
bool CFileStream::Open(const QString& fileName, std::uint32_t openFlags, QString* error) {
    if (m_file) Close();
    m_isOpen = false;
    m_isUnicode = false;
    m_writeError = false;
    const QByteArray path = QFile::encodeName(fileName);

    // A text file opened only for reading may be UTF-16: look for the byte-order mark.
    if ((openFlags & typeText) && !(openFlags & (modeCreate | modeWrite))) {
        // A probe that cannot open the file is no error yet; the real fopen below reports it.
        if (std::FILE* probe = std::fopen(path.constData(), "rb")) {
            unsigned char mark[2] = {0, 0};
            if (std::fread(mark, 1, 2, probe) == 2 && mark[0] == 0xFF && mark[1] == 0xFE) {
                m_isUnicode = true;
                // From here m_isUnicode steers reading, whereas writing looks at typeUnicode in
                // the flags.
                openFlags = (openFlags & ~std::uint32_t(typeText)) | typeBinary;
            }
            std::fclose(probe);
        }
    }
    m_openFlags = openFlags;

    // The stdio mode the flags ask for: create truncates unless told not to, write alone appends.
    char mode[4] = {0, 0, 0, 0};
    // For example, modeCreate with modeWrite gives "wb", and modeCreate alone gives "w+b". Three
    // characters are the longest result, so the fourth element remains the terminator.
    int n = 0;
    if (openFlags & modeCreate)
        mode[n++] = (openFlags & modeNoTruncate) ? 'a' : 'w';
    else if (openFlags & modeWrite)
        mode[n++] = 'a';
    else
        mode[n++] = 'r';
    if ((mode[0] == 'r' && (openFlags & modeReadWrite)) || (mode[0] != 'r' && !(openFlags & modeWrite)))
        mode[n++] = '+';
    mode[n++] = 'b';

    m_file = std::fopen(path.constData(), mode);
    if (!m_file) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    m_isOpen = true;
    return true;
}

// fclose writes out what stdio still buffers, so a full disk may show only here; its result is
// therefore joined with the remembered write error. Calling again without a file just repeats that
// error state.
bool CFileStream::Close() {
    m_isOpen = false;
    if (!m_file) return !m_writeError;
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    return closed && !m_writeError;
}

std::int64_t CFileStream::fileLength() {
    if (!m_file) return 0;
    // fstat sees only what has reached the kernel. Without the flush, WriteString could take a
    // file with buffered text for an empty one and write a second mark.
    std::fflush(m_file);
    struct stat st;
    if (::fstat(fileno(m_file), &st) != 0) return 0;
    return st.st_size;
}

// For UTF-16 this counts code units without the mark: 12 bytes give (12 - 2) / 2 = 5. Otherwise it
// counts bytes, so a multi-byte character counts more than once. Line ends are included in both
// cases.
std::int64_t CFileStream::GetCharCount() {
    if (!m_isOpen) return 0;
    const std::int64_t bytes = fileLength();
    if (m_isUnicode || (m_openFlags & typeUnicode)) return bytes >= 2 ? (bytes - 2) / 2 : 0;
    return bytes;
}

std::int64_t CFileStream::SeekToEnd() {
    if (!m_file) return 0;
    std::fseek(m_file, 0, SEEK_END);
    return std::ftell(m_file);
}

int CFileStream::effectiveCodePage() const {
    // -1 stands for no code page chosen; the user's language then decides.
    if (m_codePage != -1) return m_codePage;
    const int ansi = GetDefaultAnsiCodePage();
    return ansi ? ansi : kUtf8CodePage;
}

// Needs an open m_file, which WriteString checks. A short write counts as failure even though some
// bytes may have gone out.
bool CFileStream::writeBytes(const char* data, std::size_t size) {
    if (size == 0) return true;
    if (std::fwrite(data, 1, size, m_file) != size) {
        m_writeError = true;
        return false;
    }
    return true;
}

bool CFileStream::WriteString(const QString& text) {
    if (!m_file) return false;
    if (m_openFlags & typeUnicode) {
        // The mark goes only into an empty file, so appending does not put one in the middle. "A"
        // written to an empty file gives FF FE 41 00.
        if (fileLength() == 0) {
            const char mark[2] = {char(0xFF), char(0xFE)};
            if (!writeBytes(mark, 2)) return false;
        }
        QByteArray bytes(text.size() * 2, Qt::Uninitialized);
        for (qsizetype i = 0; i < text.size(); ++i) qToLittleEndian<quint16>(text[i].unicode(), bytes.data() + i * 2);
        return writeBytes(bytes.constData(), std::size_t(bytes.size()));
    }
    bool ok = false;
    const QByteArray bytes = encodeCodePage(text, effectiveCodePage(), &ok);
    // Text that fails to convert is not written even in part, but the failure is kept for Close.
    if (!ok) {
        m_writeError = true;
        return false;
    }
    return writeBytes(bytes.constData(), std::size_t(bytes.size()));
}

// Reads one line and strips its end. False means nothing was left to read, and out is then
// unchanged; an empty line returns true with an empty string.
bool CFileStream::ReadString(QString& out) {
    if (!m_file) return false;
    if (m_isUnicode) {
        // Only a read from the very start meets the mark, which must not become part of the first
        // line.
        if (std::ftell(m_file) == 0) {
            unsigned char mark[2];
            if (std::fread(mark, 1, 2, m_file) != 2) return false;
        }
        std::vector<char16_t> units;
        unsigned char pair[2];
        bool any = false;
        // A single odd byte at the end of the file does not make a pair and is dropped.
        while (std::fread(pair, 1, 2, m_file) == 2) {
            any = true;
            const char16_t u = char16_t(pair[0] | (pair[1] << 8));
            units.push_back(u);
            if (u == u'\n') break;
        }
        if (!any) return false;
        out = QString::fromUtf16(units.data(), qsizetype(units.size()));
    } else {
        QByteArray line;
        int c;
        bool any = false;
        // c stays an int so that the byte 0xFF differs from EOF. The line is collected whole
        // before decoding, which keeps multi-byte characters together.
        while ((c = std::fgetc(m_file)) != EOF) {
            any = true;
            line.append(char(c));
            if (c == '\n') break;
        }
        if (!any) return false;
        out = decodeCodePage(line, effectiveCodePage());
    }
    // Removes one line end at most: "a\r\n" gives "a", while "a\r\r\n" keeps its first '\r'.
    if (out.endsWith(QLatin1String("\r\n")))
        out.chop(2);
    else if (out.endsWith(QLatin1Char('\r')) || out.endsWith(QLatin1Char('\n')))
        out.chop(1);
    return true;
}

bool CFileStream::WriteText(const QString& text) { return m_isOpen && WriteString(text); }

bool CFileStream::WriteTextLine(const QString& text) { return m_isOpen && WriteString(text + QLatin1String("\r\n")); }

bool CFileStream::WriteNumberLine(std::uint16_t value) {
    return m_isOpen && WriteString(QString::number(value) + QLatin1String("\r\n"));
}

// The operators return the stream, not the outcome: a failed write shows up in Close, and on a
// stream that is not open they do nothing.
CFileStream& CFileStream::operator<<(const QString& text) {
    if (m_isOpen) WriteString(text);
    return *this;
}

CFileStream& CFileStream::operator<<(const char* text) { return *this << QString::fromUtf8(text); }

CFileStream& CFileStream::operator<<(int value) {
    if (m_isOpen) WriteString(QString::fromLatin1(formatPrintfArgs("%d", value)));
    return *this;
}

CFileStream& CFileStream::operator<<(unsigned int value) {
    if (m_isOpen) WriteString(QString::fromLatin1(formatPrintfArgs("%u", value)));
    return *this;
}

CFileStream& CFileStream::operator<<(long value) {
    if (m_isOpen) WriteString(QString::fromLatin1(formatPrintfArgs("%ld", value)));
    return *this;
}

CFileStream& CFileStream::operator<<(unsigned long value) {
    if (m_isOpen) WriteString(QString::fromLatin1(formatPrintfArgs("%lu", value)));
    return *this;
}

// Widened to double so that both types share one format.
CFileStream& CFileStream::operator<<(float value) { return *this << double(value); }

CFileStream& CFileStream::operator<<(double value) {
    if (m_isOpen) WriteString(QString::fromLatin1(formatPrintfArgs("%f", value)));
    return *this;
}

}  // namespace zlt
