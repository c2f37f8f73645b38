/*
 * Holds a Windows bitmap as header, colour table and pixels, and turns it into a QImage for
 * drawing. The loaders, whether from a stream, a mapped file or memory, pass through attachHeader,
 * which checks the header before the object points at anything. m_header and m_image may point
 * into the object's own vectors, into the mapped file or into the caller's memory, so Empty has to
 * run before another source is attached. Pixels stay in their stored form, possibly run-length
 * coded, until CreateBitmap or Compress unpacks them. The encoder and decoder at the end work on
 * plain rows and know nothing of the object.
 */
#include "wizard/Dib.h"

#include <QBuffer>
#include <QPainter>
#include <QtEndian>
#include <cstring>

#include "common/ZltUtility.h"
#include "platform/Prompts.h"
#include "platform/SafeFile.h"
#include "platform/Strings.h"

namespace quazle {

namespace {

// Far beyond any picture of the programs; a header claiming more is not believed.
constexpr std::int64_t kMaxDimension = 32768;
// The dimension limit alone would admit 32768 x 32768 x 4 bytes, which is 4 GiB and one more than
// a 32-bit size can hold. This limit keeps accepted sizes within the 32-bit fields and the int
// casts.
constexpr std::uint64_t kMaxImageBytes = 256u * 1024 * 1024;
// Run-length data of a few bytes can claim a picture of any size, and all of it is decoded and drawn: what it
// decodes to is held to less (an 8-bit picture of 8192 x 8192), so such a file costs no more than a plain one would.
constexpr std::uint64_t kMaxDecodedRleBytes = 64u * 1024 * 1024;

void warn(unsigned textId) { zlt::ZltMessageBox(0, zlt::LoadString(textId), QString(), zlt::MB_ICONWARNING); }

template <typename T>
T le(const unsigned char* p) {
    // Copied rather than read through a cast pointer, because a field may lie at an unaligned
    // address.
    T v;
    std::memcpy(&v, p, sizeof v);
    return qFromLittleEndian(v);
}
template <typename T>
void putLe(unsigned char* p, T v) {
    v = qToLittleEndian(v);
    std::memcpy(p, &v, sizeof v);
}

int colourEntries(const BitmapInfoHeader& h) {
    // A count in the header wins at every depth, also at 16 bits and more, where a table is
    // optional. The cast relies on attachHeader having refused counts above 256.
    if (h.biClrUsed != 0) return static_cast<int>(h.biClrUsed);
    switch (h.biBitCount) {
        case 1:
            return 2;
        case 4:
            return 16;
        case 8:
            return 256;
        default:
            return 0;
    }
}

}  // namespace

// Reads each field at its fixed offset, so neither struct packing nor host byte order matters. The
// caller must supply 40 bytes: the last field starts at 36. store uses the same offsets and must
// stay in step.
BitmapInfoHeader BitmapInfoHeader::load(const unsigned char* p) {
    BitmapInfoHeader h;
    h.biSize = le<std::uint32_t>(p);
    h.biWidth = le<std::int32_t>(p + 4);
    h.biHeight = le<std::int32_t>(p + 8);
    h.biPlanes = le<std::uint16_t>(p + 12);
    h.biBitCount = le<std::uint16_t>(p + 14);
    h.biCompression = le<std::uint32_t>(p + 16);
    h.biSizeImage = le<std::uint32_t>(p + 20);
    h.biXPelsPerMeter = le<std::int32_t>(p + 24);
    h.biYPelsPerMeter = le<std::int32_t>(p + 28);
    h.biClrUsed = le<std::uint32_t>(p + 32);
    h.biClrImportant = le<std::uint32_t>(p + 36);
    return h;
}

void BitmapInfoHeader::store(unsigned char* p) const {
    putLe(p, biSize);
    putLe(p + 4, biWidth);
    putLe(p + 8, biHeight);
    putLe(p + 12, biPlanes);
    putLe(p + 14, biBitCount);
    putLe(p + 16, biCompression);
    putLe(p + 20, biSizeImage);
    putLe(p + 24, biXPelsPerMeter);
    putLe(p + 28, biYPelsPerMeter);
    putLe(p + 32, biClrUsed);
    putLe(p + 36, biClrImportant);
}

CDib::CDib() = default;

// Builds a header and an all-black colour table but no pixels: m_image stays null until
// CreateSection, and CreateBitmap returns a null image before that. An 8-bit picture gets 40 + 256
// * 4 = 1064 bytes here.
CDib::CDib(QSize size, int bitCount) {
    BitmapInfoHeader h;
    h.biWidth = size.width();
    h.biHeight = size.height();
    h.biBitCount = static_cast<std::uint16_t>(bitCount);
    const int entries = colourEntries(h);
    m_ownHeader.assign(kHeaderSize + entries * 4, 0);
    h.biClrUsed = 0;
    h.store(m_ownHeader.data());
    m_header = m_ownHeader.data();
    m_nColorTableEntries = entries;
    m_dwSizeImage = RowBytes(h.biWidth, bitCount) * static_cast<std::uint32_t>(std::abs(h.biHeight));
}

CDib::~CDib() { Empty(); }

std::uint32_t CDib::RowBytes(int width, int bitCount) {
    // Rows are padded to whole 4-byte units. Ten pixels of 24 bits are 240 bits: (240 + 31) / 32 =
    // 8 units, so 32 bytes for 30 bytes of colour. The product is formed in 64 bits so that a wide
    // row cannot overflow.
    return static_cast<std::uint32_t>(((static_cast<std::int64_t>(width) * bitCount + 31) / 32) * 4);
}

QSize CDib::GetDimensions() const {
    if (!m_header) return {0, 0};
    const BitmapInfoHeader h = header();
    return {h.biWidth, std::abs(h.biHeight)};
}

// Expects header, colour table and pixels packed one after the other. The members are set only
// after the last check has passed; a refused buffer leaves them as they were.
bool CDib::attachHeader(unsigned char* p, std::size_t available) {
    if (!p || available < static_cast<std::size_t>(kHeaderSize)) return false;
    const BitmapInfoHeader h = BitmapInfoHeader::load(p);
    if (h.biSize != static_cast<std::uint32_t>(kHeaderSize) || h.biPlanes != 1) return false;
    // A negative height is allowed and means top row first. The height is widened before abs
    // because the smallest 32-bit value has no positive counterpart.
    if (h.biWidth <= 0 || h.biWidth > kMaxDimension || h.biHeight == 0 ||
        std::abs(std::int64_t(h.biHeight)) > kMaxDimension)
        return false;
    switch (h.biBitCount) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            break;
        default:
            return false;
    }
    const bool rle = h.biCompression == BI_RLE8 || h.biCompression == BI_RLE4;
    if (h.biCompression != BI_RGB && !rle) return false;
    if ((h.biCompression == BI_RLE8 && h.biBitCount != 8) || (h.biCompression == BI_RLE4 && h.biBitCount != 4))
        return false;
    // The length of run-length data cannot be worked out from the dimensions, so the header must
    // state it. Such data is also stored bottom row first, which rules out a negative height.
    if (rle && (h.biSizeImage == 0 || h.biHeight < 0)) return false;
    // At 8 bits and below the table may not exceed what a pixel can index, for example 16 entries
    // at 4 bits. CreateBitmap relies on this when it resizes the table.
    if (h.biClrUsed > 256 || (h.biBitCount <= 8 && h.biClrUsed > (1u << h.biBitCount))) return false;
    const int entries = colourEntries(h);
    const std::uint64_t rowsBytes =
        std::uint64_t(RowBytes(h.biWidth, h.biBitCount)) * std::uint64_t(std::abs(h.biHeight));
    if (rle && rowsBytes > kMaxDecodedRleBytes) return false;
    // Plain rows are all there: an image size smaller than the rows would leave the last ones beyond the data.
    if (!rle && h.biSizeImage != 0 && h.biSizeImage < rowsBytes) return false;
    const std::uint64_t size = h.biSizeImage != 0 ? h.biSizeImage : rowsBytes;
    // A 10 x 10 picture of 24 bits has rows of 32 bytes, so 320 bytes of pixels, and needs 40 +
    // 320 = 360 bytes in the buffer.
    if (size > kMaxImageBytes || kHeaderSize + entries * 4 + size > available) return false;
    m_header = p;
    m_nColorTableEntries = entries;
    m_dwSizeImage = static_cast<std::uint32_t>(size);
    // Provisional for file sources: readFrom and AttachMapFile move this pointer when the file
    // places its pixels elsewhere.
    m_image = p + kHeaderSize + entries * 4;
    MakePalette();
    return true;
}

// Without copy the object points into the caller's memory, which must then outlive it or its next
// Empty. With copy the bytes are held in m_ownHeader.
bool CDib::AttachMemory(unsigned char* packed, std::size_t size, bool copy) {
    Empty();
    if (copy && packed) {
        m_ownHeader.assign(packed, packed + size);
        packed = m_ownHeader.data();
    }
    if (!attachHeader(packed, size)) {
        Empty();
        warn(IDS_DIB_ATTACH_MEMORY);
        return false;
    }
    return true;
}

bool CDib::AttachBuffer(const QByteArray& file) {
    Empty();
    if (file.isEmpty()) return false;
    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    // Text id 0 keeps readFrom quiet, so bad data gives false without a message box.
    return readFrom(buffer, 0);
}

QVector<QRgb> CDib::ColorTable() const {
    QVector<QRgb> table;
    if (!m_header) return table;
    const unsigned char* entry = m_header + kHeaderSize;
    // Table entries are stored as blue, green, red and a spare byte, hence the reversed indices.
    for (int i = 0; i < m_nColorTableEntries; ++i, entry += 4) table.push_back(qRgb(entry[2], entry[1], entry[0]));
    return table;
}

bool CDib::MakePalette() {
    if (m_nColorTableEntries == 0) return false;
    m_palette = ColorTable();
    return true;
}

void CDib::SetSystemPalette() {
    if (m_nColorTableEntries != 0) return;
    // A halftone palette: the 6x6x6 colour cube and a grey ramp.
    m_palette.clear();
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b) m_palette.push_back(qRgb(r * 51, g * 51, b * 51));
    // The cube gives 216 colours, so 40 greys follow, from 0 up to 39 * 6 = 234, and fill the
    // palette to 256.
    for (int i = 0; m_palette.size() < 256; ++i) m_palette.push_back(qRgb(i * 6, i * 6, i * 6));
}

// Delivers plain padded rows in their stored order for either kind of storage. Turning them top
// row first is left to CreateBitmap.
bool CDib::indexedRows(std::vector<unsigned char>* out) const {
    const BitmapInfoHeader h = header();
    const int height = std::abs(h.biHeight);
    if (h.biCompression == BI_RGB) {
        out->assign(m_image, m_image + RowBytes(h.biWidth, h.biBitCount) * height);
        return true;
    }
    return DecodeRle(QByteArray(reinterpret_cast<const char*>(m_image), static_cast<int>(m_dwSizeImage)), h.biWidth,
                     height, h.biBitCount, out);
}

QImage CDib::CreateBitmap() const {
    if (!m_header || !m_image) return {};
    const BitmapInfoHeader h = header();
    const int width = h.biWidth;
    const int height = std::abs(h.biHeight);
    const bool bottomUp = h.biHeight > 0;
    std::vector<unsigned char> rows;
    if (!indexedRows(&rows)) return {};
    const std::uint32_t stride = RowBytes(width, h.biBitCount);
    QImage image;
    if (h.biBitCount <= 8) {
        image = QImage(width, height, QImage::Format_Indexed8);
        QVector<QRgb> table = ColorTable();
        table.resize(1 << h.biBitCount);  // indices beyond a short table show black
        image.setColorTable(table);
    } else {
        image = QImage(width, height, QImage::Format_RGB32);
    }
    for (int y = 0; y < height; ++y) {
        // With a positive height the last stored row is the top one: at height 4, y = 0 reads row
        // 3.
        const unsigned char* src = rows.data() + stride * (bottomUp ? height - 1 - y : y);
        uchar* dst = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            switch (h.biBitCount) {
                case 1:
                    // The leftmost pixel sits in the highest bit: x = 0 shifts by 7, x = 7 by 0.
                    dst[x] = (src[x / 8] >> (7 - x % 8)) & 1;
                    break;
                case 4:
                    dst[x] = (x % 2 == 0) ? src[x / 2] >> 4 : src[x / 2] & 0x0F;
                    break;
                case 8:
                    dst[x] = src[x];
                    break;
                case 16: {
                    // Five bits per colour, with the top bit ignored. Scaling by 255 / 31 maps 31
                    // to 255 and 16 to 131.
                    const unsigned v = src[2 * x] | (src[2 * x + 1] << 8);
                    reinterpret_cast<QRgb*>(dst)[x] =
                        qRgb(((v >> 10) & 31) * 255 / 31, ((v >> 5) & 31) * 255 / 31, (v & 31) * 255 / 31);
                    break;
                }
                case 24:
                    reinterpret_cast<QRgb*>(dst)[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
                    break;
                default:
                    reinterpret_cast<QRgb*>(dst)[x] = qRgb(src[4 * x + 2], src[4 * x + 1], src[4 * x]);
                    break;
            }
        }
    }
    return image;
}

bool CDib::Draw(QPainter& painter, int x, int y, int width, int height) const {
    if (!m_header) return false;
    // The image is built anew on every call, so changed pixels show at the next draw at the cost
    // of decoding them again. drawImage stretches it to the given rectangle.
    const QImage image = CreateBitmap();
    if (image.isNull()) return false;
    painter.drawImage(QRect(x, y, width, height), image);
    return true;
}

bool CDib::CreateSection() {
    // Serves an object that has a header but no pixels yet. The flag set below makes Compress
    // refuse the picture from then on.
    if (!m_header || m_image) return false;
    m_ownImage.assign(m_dwSizeImage, 0);
    m_image = m_ownImage.data();
    m_bSection = true;
    return true;
}

// Converts between plain and run-length storage at 4 or 8 bits. A picture already in the wanted
// form returns true unchanged, and the failures leave the object as it was, since the members are
// replaced only after the new pixels exist.
bool CDib::Compress(bool compress) {
    if (!m_header || !m_image || m_bSection) return false;
    BitmapInfoHeader h = header();
    if (h.biBitCount != 4 && h.biBitCount != 8) return false;
    const int height = std::abs(h.biHeight);
    QByteArray pixels;
    if (compress) {
        if (h.biCompression != BI_RGB) return true;
        if (h.biHeight < 0) {
            warn(IDS_DIB_CANNOT_COMPRESS);  // run-length images are stored bottom row first only
            return false;
        }
        // A picture larger than run-length data may decode to would be written as a file that does not read again.
        if (std::uint64_t(RowBytes(h.biWidth, h.biBitCount)) * std::uint64_t(height) > kMaxDecodedRleBytes) {
            warn(IDS_DIB_CANNOT_COMPRESS);
            return false;
        }
        pixels = EncodeRle(m_image, h.biWidth, height, h.biBitCount);
        if (pixels.isEmpty()) {
            warn(IDS_DIB_CANNOT_COMPRESS);
            return false;
        }
        h.biCompression = h.biBitCount == 8 ? BI_RLE8 : BI_RLE4;
        // Must be the encoded length: attachHeader refuses run-length data whose size is 0.
        h.biSizeImage = static_cast<std::uint32_t>(pixels.size());
    } else {
        if (h.biCompression == BI_RGB) return true;
        std::vector<unsigned char> rows;
        if (!indexedRows(&rows)) {
            warn(IDS_DIB_CANNOT_COMPRESS);
            return false;
        }
        pixels = QByteArray(reinterpret_cast<const char*>(rows.data()), static_cast<int>(rows.size()));
        h.biCompression = BI_RGB;
        h.biSizeImage = static_cast<std::uint32_t>(pixels.size());
    }
    // The object owns the new header and pixels from here on.
    const std::size_t tableBytes = static_cast<std::size_t>(m_nColorTableEntries) * 4;
    // Copied before the unmapping, because m_header may point into the mapped file or into
    // m_ownHeader itself. The new pixels are already in their own buffer by now. The mapped file
    // keeps its old content.
    std::vector<unsigned char> newHeader(m_header, m_header + kHeaderSize + tableBytes);
    h.store(newHeader.data());
    const int entries = m_nColorTableEntries;
    m_mapFile.unmap(m_mapped);
    m_mapped = nullptr;
    m_mapFile.close();
    m_ownHeader = std::move(newHeader);
    m_ownImage.assign(pixels.begin(), pixels.end());
    m_header = m_ownHeader.data();
    m_image = m_ownImage.data();
    m_nColorTableEntries = entries;
    m_dwSizeImage = h.biSizeImage;
    MakePalette();
    return true;
}

bool CDib::readFrom(QIODevice& file, unsigned failureText) {
    Empty();
    const auto fail = [&] {
        Empty();
        if (failureText) warn(failureText);
        return false;
    };
    const QByteArray fileHeader = file.read(kFileHeaderSize);
    if (fileHeader.size() != kFileHeaderSize || fileHeader[0] != 'B' || fileHeader[1] != 'M') return fail();
    const auto offBits = le<std::uint32_t>(reinterpret_cast<const unsigned char*>(fileHeader.constData()) + 10);
    // The pixel offset may lie between 54, for no table, and 54 + 1024 = 1078, for a full one.
    // This also bounds the next read.
    if (offBits < kFileHeaderSize + kHeaderSize || offBits > kFileHeaderSize + kHeaderSize + 256 * 4) return fail();
    const QByteArray info = file.read(offBits - kFileHeaderSize);
    if (info.size() != static_cast<int>(offBits - kFileHeaderSize)) return fail();
    const BitmapInfoHeader h = BitmapInfoHeader::load(reinterpret_cast<const unsigned char*>(info.constData()));
    // The pixels follow; how many the header says, checked against what is there.
    const std::uint64_t imageBytes = h.biSizeImage != 0
                                         ? h.biSizeImage
                                         : std::uint64_t(RowBytes(std::max(h.biWidth, 0), h.biBitCount)) *
                                               std::uint64_t(std::abs(std::int64_t(h.biHeight)));
    // Tested before the read, so a header claiming a huge picture costs no allocation. The header
    // has not been through attachHeader yet, which is why the width is held at 0 or more and the
    // height widened above.
    if (imageBytes > kMaxImageBytes) return fail();
    const QByteArray pixels = file.read(static_cast<qint64>(imageBytes));
    if (static_cast<std::uint64_t>(pixels.size()) != imageBytes) return fail();
    // Joined into one block because attachHeader expects the pixels in the same buffer as the
    // header.
    m_ownHeader.assign(info.begin(), info.end());
    m_ownHeader.insert(m_ownHeader.end(), pixels.begin(), pixels.end());
    if (!attachHeader(m_ownHeader.data(), m_ownHeader.size())) return fail();
    // The pixels start right after the colour table, wherever the file put them.
    const std::size_t tableEnd = kHeaderSize + static_cast<std::size_t>(m_nColorTableEntries) * 4;
    if (tableEnd > static_cast<std::size_t>(info.size())) return fail();
    // info ends where the file's pixels begin. With a pixel offset of 70 and no colour table, info
    // has 56 bytes while the table ends at 40; the 16-byte gap is skipped and the pixels get their
    // own buffer.
    m_image = m_ownHeader.data() + info.size();
    if (tableEnd != static_cast<std::size_t>(info.size())) {
        m_ownImage.assign(m_image, m_image + m_dwSizeImage);
        m_image = m_ownImage.data();
    }
    return true;
}

bool CDib::Read(QIODevice& file) { return readFrom(file, IDS_DIB_READ); }

bool CDib::ReadSection(QIODevice& file) {
    if (!readFrom(file, IDS_DIB_READ_SECTION)) return false;
    m_bSection = true;
    return true;
}

QByteArray CDib::ToFileBytes() const {
    if (!m_header || !m_image) return {};
    const std::uint32_t tableBytes = static_cast<std::uint32_t>(m_nColorTableEntries) * 4;
    // Header with table and pixels are copied separately since they need not be neighbours in
    // memory. The result has no gap between them, whatever the source had: with 256 table entries
    // the pixels start at 1078. The reserved bytes stay zero.
    QByteArray out(static_cast<int>(kFileHeaderSize + kHeaderSize + tableBytes + m_dwSizeImage), '\0');
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    p[0] = 'B';
    p[1] = 'M';
    putLe<std::uint32_t>(p + 2, m_dwSizeImage + tableBytes + 54);
    putLe<std::uint32_t>(p + 10, tableBytes + 54);
    std::memcpy(p + kFileHeaderSize, m_header, kHeaderSize + tableBytes);
    std::memcpy(p + kFileHeaderSize + kHeaderSize + tableBytes, m_image, m_dwSizeImage);
    return out;
}

bool CDib::Write(QIODevice& file) const {
    const QByteArray bytes = ToFileBytes();
    if (bytes.isEmpty() || file.write(bytes) != bytes.size()) {
        warn(IDS_DIB_WRITE);
        return false;
    }
    return true;
}

bool CDib::Serialize(QIODevice& archive, bool storing) { return storing ? Write(archive) : Read(archive); }

// Header and pixels are used in place, so the mapping has to stay until Empty or Compress releases
// it.
bool CDib::AttachMapFile(const QString& path, bool share) {
    Q_UNUSED(share);
    Empty();
    m_mapFile.setFileName(path);
    if (!m_mapFile.open(QIODevice::ReadWrite)) {
        warn(IDS_DIB_READ);
        return false;
    }
    if (m_mapFile.size() == 0) {
        m_mapFile.close();
        warn(IDS_DIB_EMPTY_FILE);
        return false;
    }
    m_mapped = m_mapFile.map(0, m_mapFile.size());
    const std::size_t size = static_cast<std::size_t>(m_mapFile.size());
    // The size is tested before the two signature bytes are looked at, so a file shorter than its
    // file header is refused first.
    if (!m_mapped || size < static_cast<std::size_t>(kFileHeaderSize) || m_mapped[0] != 'B' || m_mapped[1] != 'M' ||
        !attachHeader(m_mapped + kFileHeaderSize, size - kFileHeaderSize)) {
        Empty();
        warn(IDS_DIB_INVALID_FILE);
        return false;
    }
    // The pixels where the file header says they are.
    const std::uint32_t offBits = le<std::uint32_t>(m_mapped + 10);
    // attachHeader assumed pixels directly after the table, so the real offset is checked
    // separately: not inside the table, and with the whole image before the end of the file. The
    // sum is formed in 64 bits so that a large offset cannot wrap.
    if (offBits < static_cast<std::uint32_t>(kFileHeaderSize + kHeaderSize + m_nColorTableEntries * 4) ||
        std::uint64_t(offBits) + m_dwSizeImage > size) {
        Empty();
        warn(IDS_DIB_INVALID_FILE);
        return false;
    }
    m_image = m_mapped + offBits;
    return true;
}

bool CDib::CopyToMapFile(const QString& path) {
    // The bytes are taken first because AttachMapFile empties the object. If the write fails the
    // picture is kept; if it succeeds the object works on the new file from then on.
    const QByteArray bytes = ToFileBytes();
    if (bytes.isEmpty()) return false;
    if (!zlt::writeFileAtomically(path, bytes)) {
        warn(IDS_DIB_WRITE);
        return false;
    }
    return AttachMapFile(path);
}

void CDib::Empty() {
    // The mapping is released while its file is still open, and the pointers into it are cleared
    // below with the rest. Calling this on an empty object does nothing harmful, and the loaders
    // rely on that.
    if (m_mapped) m_mapFile.unmap(m_mapped);
    m_mapped = nullptr;
    if (m_mapFile.isOpen()) m_mapFile.close();
    m_ownHeader.clear();
    m_ownImage.clear();
    m_header = nullptr;
    m_image = nullptr;
    m_dwSizeImage = 0;
    m_nColorTableEntries = 0;
    m_bSection = false;
    m_palette.clear();
}

// ---- run-length encoding ----------------------------------------------------------------------------------

namespace {

int pixelAt(const unsigned char* row, int x, int bitCount) {
    // At 4 bits the even pixel is the high half: the byte 0x5A holds 5 at x = 0 and 10 at x = 1.
    return bitCount == 8 ? row[x] : (x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F);
}

void setPixel(unsigned char* row, int x, int bitCount, int value) {
    if (bitCount == 8) {
        row[x] = static_cast<unsigned char>(value);
    } else if (x % 2 == 0) {
        row[x / 2] = static_cast<unsigned char>((row[x / 2] & 0x0F) | (value << 4));
    } else {
        row[x / 2] = static_cast<unsigned char>((row[x / 2] & 0xF0) | (value & 0x0F));
    }
}

}  // namespace

// Codes each row by itself as runs of equal pixels and literal stretches. A single 8-bit row 7 7 7
// 7 1 2 3 becomes 04 07 for the run, 00 03 01 02 03 00 for the padded literal and 00 01 for the
// end. Unusable arguments give an empty result, which Compress takes as failure.
QByteArray EncodeRle(const unsigned char* rows, int width, int height, int bitCount) {
    if (!rows || width <= 0 || height <= 0 || (bitCount != 4 && bitCount != 8)) return {};
    const std::uint32_t stride = CDib::RowBytes(width, bitCount);
    QByteArray out;
    const auto encodedRun = [&](int count, int value) {
        out.append(static_cast<char>(count));
        // At 4 bits the byte carries two alternating pixels, so a single colour fills both halves:
        // 5 becomes 0x55.
        out.append(static_cast<char>(bitCount == 8 ? value : (value << 4) | value));
    };
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = rows + stride * y;
        int x = 0;
        while (x < width) {
            int run = 1;
            while (x + run < width && run < 255 && pixelAt(row, x + run, bitCount) == pixelAt(row, x, bitCount)) ++run;
            if (run >= 3) {
                encodedRun(run, pixelAt(row, x, bitCount));
                x += run;
                continue;
            }
            // Pixels up to the next run of three: literally (absolute mode needs at least three).
            int literal = 0;
            while (x + literal < width && literal < 255) {
                const int v = pixelAt(row, x + literal, bitCount);
                // Cannot stop at the first pixel, because a run of three there was taken above. So
                // literal is at least 1 and x always moves on.
                if (x + literal + 2 < width && pixelAt(row, x + literal + 1, bitCount) == v &&
                    pixelAt(row, x + literal + 2, bitCount) == v)
                    break;
                ++literal;
            }
            // After a zero byte the values 1 and 2 mean end of bitmap and move, so one or two
            // pixels go out as runs of length 1 instead.
            if (literal < 3) {
                for (int i = 0; i < literal; ++i) encodedRun(1, pixelAt(row, x + i, bitCount));
            } else {
                out.append('\0');
                out.append(static_cast<char>(literal));
                const int start = out.size();
                if (bitCount == 8) {
                    for (int i = 0; i < literal; ++i) out.append(static_cast<char>(row[x + i]));
                } else {
                    for (int i = 0; i < literal; i += 2) {
                        const int hi = pixelAt(row, x + i, 4);
                        // An odd count leaves the last low half unused and zero: five pixels take
                        // three bytes, plus one byte of padding.
                        const int lo = i + 1 < literal ? pixelAt(row, x + i + 1, 4) : 0;
                        out.append(static_cast<char>((hi << 4) | lo));
                    }
                }
                if ((out.size() - start) % 2) out.append('\0');  // absolute runs end on a word boundary
            }
            x += literal;
        }
        out.append('\0');
        out.append(y + 1 == height ? '\1' : '\0');  // end of line, or end of bitmap after the last
    }
    return out;
}

bool DecodeRle(const QByteArray& encoded, int width, int height, int bitCount, std::vector<unsigned char>* rows) {
    if (width <= 0 || height <= 0 || (bitCount != 4 && bitCount != 8) || !rows) return false;
    const std::uint32_t stride = CDib::RowBytes(width, bitCount);
    // Filled with zeros first, so pixels that a move or an early line end skips show colour index
    // 0. After a false return the rows may be partly filled.
    rows->assign(static_cast<std::size_t>(stride) * height, 0);
    const auto* in = reinterpret_cast<const unsigned char*>(encoded.constData());
    const qsizetype n = encoded.size();
    qsizetype i = 0;
    int x = 0;
    int y = 0;
    const auto put = [&](int value) {
        // A run longer than the rest of its row is an error; it does not continue on the next row.
        if (x >= width || y >= height) return false;
        setPixel(rows->data() + stride * y, x++, bitCount, value);
        return true;
    };
    while (i + 1 < n) {
        const int count = in[i];
        const int value = in[i + 1];
        i += 2;
        if (count > 0) {
            for (int k = 0; k < count; ++k)
                if (!put(bitCount == 8 ? value : (k % 2 == 0 ? value >> 4 : value & 0x0F))) return false;
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            return true;
        } else if (value == 2) {  // move right and up
            if (i + 1 >= n) return false;
            x += in[i];
            y += in[i + 1];
            i += 2;
            // Standing exactly at the width or height is allowed, as a position after the last
            // pixel; put refuses any pixel written there.
            if (x > width || y > height) return false;
        } else {  // absolute run of `value` pixels
            const int bytes = bitCount == 8 ? value : (value + 1) / 2;
            if (i + bytes > n) return false;
            for (int k = 0; k < value; ++k)
                if (!put(bitCount == 8 ? in[i + k] : (k % 2 == 0 ? in[i + k / 2] >> 4 : in[i + k / 2] & 0x0F)))
                    return false;
            // Skips the padding byte too: five 4-bit pixels take 3 bytes, and i moves by 4. The
            // length check above leaves the padding out, so data ending right before it is still
            // accepted.
            i += bytes + (bytes % 2);
        }
    }
    // Data that ends without its end-of-bitmap mark is accepted once every row was reached.
    return y >= height - 1;
}

}  // namespace quazle
