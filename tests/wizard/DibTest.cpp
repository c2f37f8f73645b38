// Device-independent bitmaps: their metrics, drawing, files (read, write, memory-mapped), run-length encoding, and
// files that lie about their contents.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <functional>

#include "platform/Prompts.h"
#include "platform/Strings.h"
#include "wizard/Dib.h"
#include "wizard/QuazleResources.h"

using namespace quazle;
using namespace zlt;

namespace {

// A bitmap file: header fields as given, a grey colour table of `entries` entries, pixels from pixel(x, y) (an
// index for the indexed formats, 0xRRGGBB otherwise), bottom row first.
QByteArray bitmapFile(int width, int height, int bits, int clrUsed, const std::function<unsigned(int, int)>& pixel) {
    const int entries = clrUsed ? clrUsed : (bits <= 8 ? 1 << bits : 0);
    const std::uint32_t stride = CDib::RowBytes(width, bits);
    QByteArray pixels(static_cast<int>(stride) * height, '\0');
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<unsigned char*>(pixels.data()) + stride * (height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const unsigned v = pixel(x, y);
            if (bits == 24) {
                row[3 * x] = v & 0xFF;
                row[3 * x + 1] = (v >> 8) & 0xFF;
                row[3 * x + 2] = (v >> 16) & 0xFF;
            } else if (bits == 8) {
                row[x] = static_cast<unsigned char>(v);
            } else if (bits == 4) {
                row[x / 2] |= static_cast<unsigned char>(x % 2 ? v & 0xF : v << 4);
            } else if (bits == 1) {
                row[x / 8] |= static_cast<unsigned char>((v & 1) << (7 - x % 8));
            }
        }
    }
    QByteArray out(14 + 40 + entries * 4, '\0');
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    p[0] = 'B';
    p[1] = 'M';
    qToLittleEndian<quint32>(14 + 40 + entries * 4 + pixels.size(), p + 2);
    qToLittleEndian<quint32>(14 + 40 + entries * 4, p + 10);
    BitmapInfoHeader h;
    h.biWidth = width;
    h.biHeight = height;
    h.biBitCount = static_cast<std::uint16_t>(bits);
    h.biClrUsed = static_cast<std::uint32_t>(clrUsed);
    h.biSizeImage = static_cast<std::uint32_t>(pixels.size());
    h.store(p + 14);
    for (int i = 0; i < entries; ++i) {
        const int g = entries > 1 ? i * 255 / (entries - 1) : 0;
        p[54 + 4 * i] = p[55 + 4 * i] = p[56 + 4 * i] = static_cast<unsigned char>(g);
    }
    return out + pixels;
}

unsigned pattern(int x, int y) { return static_cast<unsigned>((x / 3 + y) % 5 == 0 ? x ^ y : 2); }

}  // namespace

TEST(Dib, ColourTableImageSizeAndPalette) {
    struct Case {
        int bits;
        int width;
        int clrUsed;
        int entries;
        std::uint32_t rowBytes;
    };
    const Case cases[] = {
        {1, 9, 0, 2, 4},   {4, 3, 0, 16, 4},                      // a 3-pixel 4-bit row still takes 4 bytes
        {4, 9, 0, 16, 8},  {8, 5, 0, 256, 8}, {8, 4, 16, 16, 4},  // biClrUsed sets the table's length
        {24, 3, 0, 0, 12}, {24, 1, 0, 0, 4},
    };
    for (const Case& c : cases) {
        CDib dib;
        ASSERT_TRUE(dib.AttachBuffer(bitmapFile(c.width, 2, c.bits, c.clrUsed, [](int, int) { return 1u; }))) << c.bits;
        EXPECT_EQ(dib.GetColorTableEntries(), c.entries) << c.bits << "/" << c.width;
        EXPECT_EQ(CDib::RowBytes(c.width, c.bits), c.rowBytes) << c.bits << "/" << c.width;
        EXPECT_EQ(dib.GetSizeImage(), c.rowBytes * 2);
        EXPECT_EQ(dib.UsePalette(), c.entries);  // one palette entry per colour-table entry, none without
        EXPECT_EQ(dib.GetDimensions(), QSize(c.width, 2));
    }
    // Header of a new image: zeroed table, no pixels yet until a section is made.
    CDib made(QSize(3, 2), 4);
    EXPECT_EQ(made.GetColorTableEntries(), 16);
    EXPECT_EQ(made.GetBits(), nullptr);
    EXPECT_TRUE(made.CreateSection());
    EXPECT_NE(made.GetBits(), nullptr);
    EXPECT_FALSE(made.Compress(true));  // not with a section
    // Without a table, a halftone palette can be made.
    CDib rgb;
    ASSERT_TRUE(rgb.AttachBuffer(bitmapFile(2, 2, 24, 0, [](int, int) { return 0x102030u; })));
    EXPECT_FALSE(rgb.MakePalette());
    rgb.SetSystemPalette();
    EXPECT_EQ(rgb.UsePalette(), 256);
}

TEST(Dib, DrawsEveryFormatAndNothingWhenEmpty) {
    QImage canvas(8, 4, QImage::Format_RGB32);
    const QRgb background = qRgb(1, 2, 3);
    canvas.fill(background);
    {
        CDib empty;
        QPainter painter(&canvas);
        EXPECT_FALSE(empty.Draw(painter, 0, 0, 8, 4));
    }
    EXPECT_EQ(canvas.pixel(0, 0), background);

    // 24-bit: no table, still drawn; the top row is the file's last row.
    CDib rgb;
    ASSERT_TRUE(rgb.AttachBuffer(bitmapFile(8, 4, 24, 0, [](int x, int y) { return y == 0 ? 0xFF0000u : x * 0x10u; })));
    {
        QPainter painter(&canvas);
        EXPECT_TRUE(rgb.Draw(painter, 0, 0, 8, 4));
    }
    EXPECT_EQ(canvas.pixel(3, 0), qRgb(255, 0, 0));
    EXPECT_EQ(canvas.pixel(3, 2), qRgb(0, 0, 0x30));

    // Indexed: colours from the table (grey ramp).
    for (const int bits : {1, 4, 8}) {
        CDib dib;
        const unsigned top = bits == 1 ? 1u : 3u;
        ASSERT_TRUE(dib.AttachBuffer(bitmapFile(5, 3, bits, 0, [&](int, int y) { return y == 0 ? top : 0u; })));
        const QImage image = dib.CreateBitmap();
        const int entries = 1 << bits;
        const int grey = static_cast<int>(top) * 255 / (entries - 1);
        EXPECT_EQ(image.pixel(4, 0), qRgb(grey, grey, grey)) << bits;
        EXPECT_EQ(image.pixel(4, 2), qRgb(0, 0, 0)) << bits;
    }
}

TEST(Dib, FilesRoundTripAndMapInPlace) {
    QTemporaryDir dir;
    const QByteArray file = bitmapFile(7, 5, 8, 0, pattern);
    CDib dib;
    ASSERT_TRUE(dib.AttachBuffer(file));
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    ASSERT_TRUE(dib.Write(out));
    EXPECT_EQ(out.data(), file);
    QBuffer in;
    in.setData(out.data());
    in.open(QIODevice::ReadOnly);
    CDib again;
    ASSERT_TRUE(again.Serialize(in, false));
    EXPECT_EQ(again.CreateBitmap(), dib.CreateBitmap());

    // A copy in a mapped file; a pixel changed in memory is in the file.
    const QString path = dir.filePath("mapped.bmp");
    ASSERT_TRUE(dib.CopyToMapFile(path));
    dib.GetBits()[0] = 0xAB;
    dib.Empty();
    QFile disk(path);
    ASSERT_TRUE(disk.open(QIODevice::ReadOnly));
    const QByteArray onDisk = disk.readAll();
    EXPECT_EQ(static_cast<unsigned char>(onDisk.at(14 + 40 + 256 * 4)), 0xAB);
    CDib mapped;
    ASSERT_TRUE(mapped.AttachMapFile(path));
    EXPECT_EQ(mapped.GetDimensions(), QSize(7, 5));
}

TEST(Dib, RunLengthEncodingKeepsEveryPixel) {
    QRandomGenerator rng(42);
    const std::function<unsigned(int, int)> patterns[] = {
        [](int, int) { return 7u; },                                            // one long run a row
        [](int x, int) { return static_cast<unsigned>(x % 16); },               // no runs at all
        pattern,                                                                // runs and literals
        [&](int, int) { return rng.bounded(3) == 0 ? rng.bounded(16u) : 5u; },  // mixed, seeded
    };
    for (const int bits : {4, 8})
        for (const int width : {1, 2, 3, 4, 7, 300})
            for (const auto& p : patterns) {
                const QByteArray file = bitmapFile(width, 6, bits, 0, p);
                CDib dib;
                ASSERT_TRUE(dib.AttachBuffer(file));
                const QImage before = dib.CreateBitmap();
                const QByteArray plainRows = file.mid(14 + 40 + (1 << bits) * 4);
                ASSERT_TRUE(dib.Compress(true)) << bits << "/" << width;
                EXPECT_EQ(dib.GetCompression(), bits == 8 ? BI_RLE8 : BI_RLE4);
                EXPECT_EQ(dib.CreateBitmap(), before) << bits << "/" << width;
                // Written and read back compressed, then decoded to the very rows it began with.
                CDib reread;
                ASSERT_TRUE(reread.AttachBuffer(dib.ToFileBytes()));
                ASSERT_TRUE(reread.Compress(false));
                EXPECT_EQ(reread.GetCompression(), BI_RGB);
                EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(reread.GetBits()),
                                     static_cast<int>(reread.GetSizeImage())),
                          plainRows)
                    << bits << "/" << width;
            }
    // A long single-colour picture shrinks.
    CDib flat;
    ASSERT_TRUE(flat.AttachBuffer(bitmapFile(300, 50, 8, 0, [](int, int) { return 9u; })));
    ASSERT_TRUE(flat.Compress(true));
    EXPECT_LT(flat.GetSizeImage(), 300u * 50 / 20);
    // Other formats are not compressed.
    CDib rgb;
    ASSERT_TRUE(rgb.AttachBuffer(bitmapFile(3, 3, 24, 0, [](int, int) { return 0u; })));
    EXPECT_FALSE(rgb.Compress(true));
}

TEST(Dib, FilesThatLieAreRefusedWithTheirMessage) {
    ScopedScriptedPrompts prompts;
    const QByteArray good = bitmapFile(4, 4, 8, 0, pattern);
    const auto patched = [&](int offset, quint32 value) {
        QByteArray b = good;
        qToLittleEndian<quint32>(value, reinterpret_cast<unsigned char*>(b.data()) + offset);
        return b;
    };
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"not a bitmap", QByteArray("GIF89a") + good.mid(6)},
        {"cut in the header", good.left(30)},
        {"cut in the pixels", good.left(good.size() - 3)},
        {"header of another size", patched(14, 12)},
        {"bits offset before the table", patched(10, 20)},
        {"bits offset far away", patched(10, 0x7FFFFFFF)},
        {"zero width", patched(18, 0)},
        {"huge height", patched(22, 0x00FFFFFF)},
        {"bit count 7", patched(26, 0x00070001)},  // planes 1, bits 7
        {"seven planes", patched(26, 0x00080007)},
        {"more colours than the format has", patched(46, 300)},
        {"image size beyond the file", patched(34, 1u << 30)},
        {"unknown compression", patched(30, 9)},
        {"run-length 4 on an 8-bit image", patched(30, BI_RLE4)},
        {"image size smaller than the rows", patched(34, 8)},
    };
    for (const Case& c : cases) {
        const int before = prompts.service.count();
        QBuffer in;
        in.setData(c.bytes);
        in.open(QIODevice::ReadOnly);
        CDib dib;
        EXPECT_FALSE(dib.Read(in)) << c.name;
        EXPECT_TRUE(dib.IsEmpty()) << c.name;
        ASSERT_EQ(prompts.service.count(), before + 1) << c.name;
        EXPECT_EQ(prompts.service.requests().back().text, LoadString(IDS_DIB_READ)) << c.name;
        EXPECT_EQ(prompts.service.requests().back().type, MB_ICONWARNING) << c.name;
    }
    // Run-length data that runs past the picture draws nothing rather than beyond it.
    QByteArray rle = patched(30, BI_RLE8);
    rle[14 + 40 + 256 * 4] = char(200);  // a run of 200 in a 4-pixel row
    CDib overrun;
    ASSERT_TRUE(overrun.AttachBuffer(rle));
    EXPECT_TRUE(overrun.CreateBitmap().isNull());

    // Mapped files: empty, not a bitmap, pixels missing.
    QTemporaryDir dir;
    const auto mapFile = [&](const QByteArray& bytes) {
        const QString path = dir.filePath("f.bmp");
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
        f.close();
        CDib dib;
        const bool ok = dib.AttachMapFile(path);
        return ok ? QString() : prompts.service.requests().back().text;
    };
    EXPECT_EQ(mapFile({}), LoadString(IDS_DIB_EMPTY_FILE));
    EXPECT_EQ(mapFile("hello, world"), LoadString(IDS_DIB_INVALID_FILE));
    EXPECT_EQ(mapFile(good.left(good.size() - 1)), LoadString(IDS_DIB_INVALID_FILE));
    EXPECT_EQ(mapFile(good), QString());
}

// Found by the fuzzer: a 4-bit picture whose image size (8 bytes) is smaller than its rows (16 bytes) was taken,
// and drawing it read beyond the data. Every way in refuses it now.
TEST(Dib, ImageSizeSmallerThanTheRowsIsRefusedEveryWayIn) {
    ScopedScriptedPrompts prompts;
    const QString path = QStringLiteral(ZLT_TEST_DATA_DIR "/dib-image-size-short.bmp");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    CDib read;
    EXPECT_FALSE(read.AttachBuffer(bytes));
    std::vector<unsigned char> packed(bytes.begin() + 14, bytes.end());
    CDib attached;
    EXPECT_FALSE(attached.AttachMemory(packed.data(), packed.size()));
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(path, dir.filePath("short.bmp")));
    QFile::setPermissions(dir.filePath("short.bmp"), QFile::ReadOwner | QFile::WriteOwner);
    CDib mapped;
    EXPECT_FALSE(mapped.AttachMapFile(dir.filePath("short.bmp")));
    EXPECT_TRUE(read.CreateBitmap().isNull() && attached.CreateBitmap().isNull() && mapped.CreateBitmap().isNull());
}

// Found by the fuzzer: 16 bytes of run-length data claimed an 8-bit picture of 16388 x 26370, and all 432 MB of it
// was decoded and drawn (the input was one of 78 bytes, packed in memory). What run-length data decodes to is
// limited; a plain picture too large for that limit is not compressed into a file that would not read again.
TEST(Dib, RunLengthDataClaimingAHugePictureIsRefused) {
    ScopedScriptedPrompts prompts;
    QFile file(QStringLiteral(ZLT_TEST_DATA_DIR "/dib-rle-huge-picture.bin"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    std::vector<unsigned char> packed(bytes.begin() + 14, bytes.end());
    CDib huge;
    EXPECT_FALSE(huge.AttachMemory(packed.data(), packed.size()));
    ASSERT_EQ(prompts.service.count(), 1);
    EXPECT_EQ(prompts.service.requests().back().text, LoadString(IDS_DIB_ATTACH_MEMORY));

    // An end-of-bitmap mark alone, for pictures of 8192 x 8192 (the limit) and one row more.
    const auto rleFile = [](int width, int height) {
        QByteArray out(14 + 40 + 1024, '\0');
        auto* p = reinterpret_cast<unsigned char*>(out.data());
        p[0] = 'B';
        p[1] = 'M';
        qToLittleEndian<quint32>(14 + 40 + 1024 + 2, p + 2);
        qToLittleEndian<quint32>(14 + 40 + 1024, p + 10);
        BitmapInfoHeader h;
        h.biWidth = width;
        h.biHeight = height;
        h.biBitCount = 8;
        h.biCompression = BI_RLE8;
        h.biSizeImage = 2;
        h.store(p + 14);
        return out + QByteArray("\0\1", 2);
    };
    CDib atLimit;
    EXPECT_TRUE(atLimit.AttachBuffer(rleFile(8192, 8192)));
    CDib overLimit;
    EXPECT_FALSE(overLimit.AttachBuffer(rleFile(8192, 8193)));

    std::vector<unsigned char> plain(40 + 1024 + std::size_t(8192) * 8193, 0);
    BitmapInfoHeader h;
    h.biWidth = 8192;
    h.biHeight = 8193;
    h.biBitCount = 8;
    h.store(plain.data());
    CDib large;
    ASSERT_TRUE(large.AttachMemory(plain.data(), plain.size()));
    const int before = prompts.service.count();
    EXPECT_FALSE(large.Compress(true));
    ASSERT_EQ(prompts.service.count(), before + 1);
    EXPECT_EQ(prompts.service.requests().back().text, LoadString(IDS_DIB_CANNOT_COMPRESS));
    EXPECT_EQ(large.GetCompression(), std::uint32_t(BI_RGB));
}

TEST(Dib, ProgramPicturesAreValidBitmaps) {
    struct Case {
        int id;
        int bits;
    };
    for (const Case c : {Case{138, 24}, Case{324, 4}, Case{325, 8}, Case{131, 24}, Case{134, 24}}) {
        CDib dib;
        ASSERT_TRUE(dib.AttachBuffer(ResourceBitmap(c.id))) << c.id;
        EXPECT_EQ(dib.GetBitCount(), c.bits) << c.id;
        EXPECT_FALSE(dib.CreateBitmap().isNull()) << c.id;
    }
    for (const int icon : {128, 133, 134}) EXPECT_FALSE(ResourceIcon(icon).isNull()) << icon;
    EXPECT_TRUE(ResourceBitmap(999).isEmpty());
}
