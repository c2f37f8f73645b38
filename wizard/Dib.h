// A device-independent bitmap: a 40-byte information header, a colour table and the pixel rows (each padded to
// 4 bytes, bottom row first unless the height is negative), held in memory, read from and written to bitmap files,
// or worked on in place in a memory-mapped file. Drawing goes through QImage; 4- and 8-bit images can be turned
// into run-length encoded ones (RLE4, RLE8) and back by our own encoder. Failures are told to the user as warnings.
//
// Everything read from outside (files, mapped files, memory) is checked against its real size first: a header that
// claims more than is there is an invalid bitmap, never a read beyond the end.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QSize>
#include <QVector>
#include <cstdint>
#include <vector>

class QIODevice;
class QPainter;

namespace quazle {

// String ids of the failure texts.
inline constexpr unsigned IDS_DIB_EMPTY_FILE = 10515;
inline constexpr unsigned IDS_DIB_INVALID_FILE = 10516;
inline constexpr unsigned IDS_DIB_ATTACH_MEMORY = 10517;
inline constexpr unsigned IDS_DIB_CANNOT_COMPRESS = 10518;
inline constexpr unsigned IDS_DIB_DRIVER_COMPRESS = 10519;
inline constexpr unsigned IDS_DIB_READ = 10520;
inline constexpr unsigned IDS_DIB_READ_SECTION = 10521;
inline constexpr unsigned IDS_DIB_WRITE = 10522;

enum : std::uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2 };

// The information header's fields, as stored (little-endian, 40 bytes).
struct BitmapInfoHeader {
    std::uint32_t biSize = 40;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;
    std::uint16_t biPlanes = 1;
    std::uint16_t biBitCount = 0;
    std::uint32_t biCompression = BI_RGB;
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;

    static BitmapInfoHeader load(const unsigned char* p);
    void store(unsigned char* p) const;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

class CDib {
public:
    static constexpr int kHeaderSize = 40;
    static constexpr int kFileHeaderSize = 14;

    CDib();
    // A header for an image of this size and bit count with a zeroed colour table and no pixels.
    CDib(QSize size, int bitCount);
    virtual ~CDib();
    CDib(const CDib&) = delete;
    CDib& operator=(const CDib&) = delete;

    // Attaches a packed bitmap in memory (header, colour table, pixels) that the caller keeps alive; size is the
    // memory's length. With copy set the object takes a copy of its own instead. False (and 10517 told) when the
    // memory does not hold a valid bitmap.
    bool AttachMemory(unsigned char* packed, std::size_t size, bool copy = false);
    // Reads a bitmap file held in memory (a resource, say) without telling anyone when it is not one.
    bool AttachBuffer(const QByteArray& file);

    QSize GetDimensions() const;
    int GetBitCount() const { return m_header ? header().biBitCount : 0; }
    std::uint32_t GetCompression() const { return m_header ? header().biCompression : BI_RGB; }
    int GetColorTableEntries() const { return m_nColorTableEntries; }
    std::uint32_t GetSizeImage() const { return m_dwSizeImage; }
    // Bytes of one pixel row, padded to a multiple of 4.
    static std::uint32_t RowBytes(int width, int bitCount);
    bool IsEmpty() const { return m_header == nullptr; }
    const unsigned char* GetBits() const { return m_image; }
    unsigned char* GetBits() { return m_image; }
    // The colour table as RGB values.
    QVector<QRgb> ColorTable() const;

    // The palette's entry count as realised; 0 without a palette.
    int UsePalette() const { return static_cast<int>(m_palette.size()); }
    const QVector<QRgb>& Palette() const { return m_palette; }
    // A palette with one entry per colour-table entry; false without a colour table.
    bool MakePalette();
    // For a bitmap without a colour table: a halftone palette.
    void SetSystemPalette();

    // Draws the whole bitmap stretched into the rectangle. False when there is nothing to draw.
    bool Draw(QPainter& painter, int x, int y, int width, int height) const;
    // The image as a QImage (null when empty or when the pixels cannot be decoded).
    QImage CreateBitmap() const;
    // Pixels of our own for a header without them (zeroed).
    bool CreateSection();

    // 4- and 8-bit images without a section: run-length encodes them (compress) or decodes them back to plain rows.
    bool Compress(bool compress);

    // A bitmap file: 14-byte file header beginning "BM", the header and colour table, the pixels.
    bool Read(QIODevice& file);
    bool ReadSection(QIODevice& file);
    bool Write(QIODevice& file) const;
    // Write when storing, Read when loading.
    bool Serialize(QIODevice& archive, bool storing);
    // The whole file as Write makes it.
    QByteArray ToFileBytes() const;

    // Works on a bitmap file in place through a memory map (read and write).
    bool AttachMapFile(const QString& path, bool share = false);
    // Writes the bitmap into a new file and works on the mapped copy from then on.
    bool CopyToMapFile(const QString& path);

    // Lets go of everything: the mapped file, what the object owns, palette and section.
    void Empty();

private:
    BitmapInfoHeader header() const { return BitmapInfoHeader::load(m_header); }
    // Checks a header in `available` bytes and computes the metrics; false for an invalid bitmap.
    bool attachHeader(unsigned char* header, std::size_t available);
    // The pixel rows as 8-bit indices (decoding RLE) for the indexed formats.
    bool indexedRows(std::vector<unsigned char>* out) const;
    bool readFrom(QIODevice& file, unsigned failureText);

    unsigned char* m_header = nullptr;  // header, then the colour table
    unsigned char* m_image = nullptr;   // pixel bits
    std::vector<unsigned char> m_ownHeader;
    std::vector<unsigned char> m_ownImage;
    std::uint32_t m_dwSizeImage = 0;
    int m_nColorTableEntries = 0;
    bool m_bSection = false;
    QFile m_mapFile;
    unsigned char* m_mapped = nullptr;
    QVector<QRgb> m_palette;
};

// Our run-length encoders and decoder (one pixel row set at a time). Encoding takes plain padded rows; decoding
// writes plain padded rows and fails on data that runs past the image or ends early.
QByteArray EncodeRle(const unsigned char* rows, int width, int height, int bitCount);
bool DecodeRle(const QByteArray& encoded, int width, int height, int bitCount, std::vector<unsigned char>* rows);

}  // namespace quazle
