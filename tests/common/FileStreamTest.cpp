/*
 * Writes files through CFileStream in a temporary directory and compares the raw bytes on disk,
 * and reads known files back as lines. Bytes and not text are compared on the write side, so that
 * the byte-order mark, the code page and the line ends show. Written data is read only after the
 * stream was closed, by Close() or by leaving a block, since it may still be buffered before that.
 * Some tests change the user locale, which outlives a test, and put the old one back.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "common/FileStream.h"
#include "platform/Locale.h"

using namespace zlt;

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so a comparison is
// telling only against expected bytes that are not empty.
QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed ASSERT_TRUE leaves only this helper, not the calling test. The file is closed when f
// goes out of scope, so the bytes are on disk when the caller opens it.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// GoogleTest makes a new fixture for each test, so each has an empty directory of its own and
// names may repeat between tests. The directory is removed with the fixture.
class FileStreamTest : public ::testing::Test {
protected:
    QString file(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir;
};

// The CSV export's flags: create, write, UTF-16.
constexpr std::uint32_t kCsvFlags = 0x21001;

}  // namespace

TEST_F(FileStreamTest, NewUtf16FileHasOneMarkThenLittleEndianText) {
    const QString path = file("export.csv");
    {
        CFileStream out;
        ASSERT_TRUE(out.Open(path, kCsvFlags));
        EXPECT_TRUE(out.WriteText(QStringLiteral("A,\u00e9\r\n")));
        EXPECT_TRUE(out.WriteText(QStringLiteral("\u65e5\n")));
        // Five characters from the first text and two from the second, line ends included; the
        // byte-order mark is not counted.
        EXPECT_EQ(out.GetCharCount(), 7);
        EXPECT_TRUE(out.Close());
    }
    // Two bytes of mark and seven UTF-16 units make 16 bytes, the low byte first: U+65E5 is stored
    // as e5 65. The line ends stay as given, so the lone \n gets no \r.
    EXPECT_EQ(bytesOf(path), QByteArray::fromHex("fffe"
                                                 "4100"
                                                 "2c00"
                                                 "e900"
                                                 "0d00"
                                                 "0a00"
                                                 "e565"
                                                 "0a00"));

    // Reopened for writing (appending), no second mark is written.
    CFileStream again(path, CFileStream::modeWrite | CFileStream::typeUnicode);
    ASSERT_TRUE(again.IsOpen());
    again << QStringLiteral("Z");
    again.Close();
    // Skips the 16 bytes of the first session. A second mark would show here as fffe before 5a00,
    // and a truncated file would leave nothing.
    EXPECT_EQ(bytesOf(path).mid(16), QByteArray::fromHex("5a00"));
}

TEST_F(FileStreamTest, CreateTruncatesAnOldFile) {
    const QString path = file("old.csv");
    writeBytes(path, "old contents that must go");
    CFileStream out(path, kCsvFlags);
    out.WriteText(QStringLiteral("x"));
    out.Close();
    // The old text was longer than the new, so any of it left behind would follow these four
    // bytes: the mark and one unit for x.
    EXPECT_EQ(bytesOf(path), QByteArray::fromHex("fffe7800"));
}

// The writer lives in a block of its own so that its destructor closes the file before the reader
// opens it.
TEST_F(FileStreamTest, Utf16ReadRoundTripDropsMarkAndLineEnds) {
    const QString path = file("round.txt");
    {
        CFileStream out(path, kCsvFlags);
        out.WriteText(QStringLiteral("first,\u00e9\r\n"));
        out.WriteText(QStringLiteral("second\n"));
        out.WriteText(QStringLiteral("\r\n"));
        out.WriteText(QStringLiteral("last \U0001F600"));
    }
    CFileStream in;
    ASSERT_TRUE(in.Open(path, CFileStream::modeRead | CFileStream::typeText));
    EXPECT_TRUE(in.IsUnicodeFile());
    // Opened as text, the stream turns itself to binary once it finds the mark: the two type flags
    // are masked out and only the binary one may be left.
    EXPECT_EQ(in.OpenFlags() & (CFileStream::typeText | CFileStream::typeBinary), CFileStream::typeBinary);
    QStringList lines;
    QString line;
    while (in.ReadString(line)) lines << line;
    // The third line is empty but still a successful read, so an empty line must not be taken for
    // the end of the file. The last line counts although no line end follows it.
    EXPECT_EQ(lines, (QStringList{QStringLiteral("first,\u00e9"), QStringLiteral("second"), QString(),
                                  QStringLiteral("last \U0001F600")}));
}

TEST_F(FileStreamTest, CodePageWritesSingleBytesAndHashForUnmappable) {
    struct Case {
        int codePage;
        QString text;
        QByteArray bytes;
    };
    // The text is composed first, then each character the code page lacks becomes one '#'. So e
    // plus U+0301 gives the single byte e9, and a surrogate pair gives one '#', not two.
    const Case cases[] = {
        {1252, QStringLiteral("caf\u00e9"), QByteArray("caf\xe9")},
        {1252, QStringLiteral("e\u0301"), QByteArray("\xe9")},           // composed before conversion
        {1252, QStringLiteral("\u20ac 5"), QByteArray("\x80 5")},        // euro sign of 1252
        {1252, QStringLiteral("a\u65e5b\u0416c"), QByteArray("a#b#c")},  // not in 1252
        {1252, QStringLiteral("\U0001F600!"), QByteArray("#!")},         // outside the BMP: one '#'
        {1251, QStringLiteral("\u0416\u00e9"), QByteArray("\xc6#")},
        {932, QStringLiteral("\u65e5"), QByteArray("\x93\xfa")},
        {65001, QStringLiteral("\u00e9"), QByteArray("\xc3\xa9")},
    };
    for (const Case& c : cases) {
        // The cases share one file name; modeCreate empties the file each time, or a short result
        // would keep the tail of a longer one before it.
        const QString path = file("cp.txt");
        CFileStream out;
        out.SetCodePage(c.codePage);
        ASSERT_TRUE(out.Open(path, CFileStream::modeCreate | CFileStream::modeWrite | CFileStream::typeText));
        EXPECT_TRUE(out.WriteString(c.text));
        out.Close();
        EXPECT_EQ(bytesOf(path), c.bytes) << c.codePage << " " << c.text.toStdString();
    }
}

TEST_F(FileStreamTest, CodePageReadDecodesAndStripsLineEnds) {
    const QString path = file("in.txt");
    writeBytes(path, QByteArray("caf\xe9\r\nno end\rnext\n\nlast"));
    CFileStream in;
    in.SetCodePage(1252);
    ASSERT_TRUE(in.Open(path, CFileStream::modeRead | CFileStream::typeText));
    EXPECT_FALSE(in.IsUnicodeFile());
    QStringList lines;
    QString line;
    while (in.ReadString(line)) lines << line;
    // A lone carriage return does not end a line; it is only dropped at a line's end.
    EXPECT_EQ(lines, (QStringList{QStringLiteral("caf\u00e9"), QStringLiteral("no end\rnext"), QString(),
                                  QStringLiteral("last")}));
    // Counts what was read from the file, stripped line ends included: 6 + 12 + 1 + 4 characters
    // for the four lines.
    EXPECT_EQ(in.GetCharCount(), 23);
}

// The locale is changed by hand, so the checks in between are EXPECTs, which do not leave the test
// before the saved one is set back.
TEST_F(FileStreamTest, DefaultCodePageFollowsUserLocale) {
    const QLocale saved = userLocale();
    setUserLocale(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(GetDefaultAnsiCodePage(), 1252);
    {
        // No SetCodePage here: the stream takes the German locale's 1252, where U+00FC is the
        // single byte fc.
        CFileStream out(file("de.txt"), CFileStream::modeCreate | CFileStream::modeWrite);
        out << QStringLiteral("\u00fc");
    }
    EXPECT_EQ(bytesOf(file("de.txt")), QByteArray("\xfc"));
    setUserLocale(QLocale(QLocale::Japanese, QLocale::Japan));
    EXPECT_EQ(GetDefaultAnsiCodePage(), 932);
    setUserLocale(QLocale(QLocale::Russian));
    EXPECT_EQ(GetDefaultAnsiCodePage(), 1251);
    setUserLocale(QLocale(QLocale::Hindi));
    // Hindi has no ANSI code page, and 0 says so.
    EXPECT_EQ(GetDefaultAnsiCodePage(), 0);
    setUserLocale(saved);

    EXPECT_EQ(codePageCharset(1252), "CP1252");
    EXPECT_EQ(codePageCharset(65001), "UTF-8");
    EXPECT_EQ(codePageCharset(28591), "ISO-8859-1");
}

TEST_F(FileStreamTest, InsertionFormatsNumbersInCLocale) {
    const QLocale saved = userLocale();
    setUserLocale(QLocale(QLocale::German));
    const QString path = file("numbers.txt");
    {
        CFileStream out(path, CFileStream::modeCreate | CFileStream::modeWrite | CFileStream::typeText);
        out.SetCodePage(65001);
        // The long values lie outside 32 bits, so a narrowing on the way would change the digits.
        out << -5 << ";" << 7u << ";" << -3000000000L << ";" << 4000000000UL << ";" << 1.5f << ";" << -2.25;
        out.WriteTextLine(QStringLiteral("|"));
        out.WriteNumberLine(65535);
    }
    setUserLocale(saved);
    // Floats and doubles carry six decimals and a point, even though the German locale would write
    // a comma. WriteTextLine and WriteNumberLine end their line with \r\n.
    EXPECT_EQ(bytesOf(path), "-5;7;-3000000000;4000000000;1.500000;-2.250000|\r\n65535\r\n");
}

TEST_F(FileStreamTest, UnopenedStreamWritesNothingAndRaisesNothing) {
    const QString path = file("missing/dir/out.csv");
    CFileStream out;
    QString error;
    // The parent directories do not exist and Open does not make them. The calls that follow must
    // then report false or do nothing, without a crash.
    EXPECT_FALSE(out.Open(path, kCsvFlags, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(out.IsOpen());
    out << QStringLiteral("text") << 1 << 2.0;
    EXPECT_FALSE(out.WriteText(QStringLiteral("x")));
    EXPECT_FALSE(out.WriteString(QStringLiteral("x")));
    QString line;
    EXPECT_FALSE(out.ReadString(line));
    EXPECT_EQ(out.GetCharCount(), 0);
    EXPECT_FALSE(QFile::exists(path));

    // Reading a missing file fails the same way.
    CFileStream in;
    EXPECT_FALSE(in.Open(file("none.txt"), CFileStream::modeRead | CFileStream::typeText));
}

TEST_F(FileStreamTest, WriteFailureIsReportedNotLost) {
    if (!QFile::exists(QStringLiteral("/dev/full"))) GTEST_SKIP() << "no /dev/full";
    // Linux lets /dev/full be opened but fails each write to it for lack of space.
    CFileStream out(QStringLiteral("/dev/full"), CFileStream::modeWrite);
    ASSERT_TRUE(out.IsOpen());
    out.WriteText(QString(8192, QLatin1Char('x')));
    // WriteText's result is left unchecked, since the error may come up only when buffered text is
    // flushed; Close has to report it at the latest.
    EXPECT_FALSE(out.Close());
}
