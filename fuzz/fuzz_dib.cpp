// The bitmap reader of CDib: a file read from a device (stream), attached from memory, or mapped. What it takes
// must draw, survive run-length compression both ways and write a file that reads back the same; what it refuses
// it refuses with a warning, never by reading past the data.
#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include "fuzz/FuzzSupport.h"
#include "wizard/Dib.h"

using quazle::CDib;

namespace {

QString g_mapPath;

void exercise(CDib& dib) {
    const QImage image = dib.CreateBitmap();
    if (!image.isNull()) zltfuzz::check(image.size() == dib.GetDimensions(), "drawn size");
    const QByteArray file = dib.ToFileBytes();
    CDib again;
    zltfuzz::check(again.AttachBuffer(file), "a written bitmap does not read again");
    zltfuzz::check(again.GetDimensions() == dib.GetDimensions() && again.GetBitCount() == dib.GetBitCount(),
                   "a written bitmap changed");
    zltfuzz::check(again.CreateBitmap() == image, "a written bitmap draws differently");
    // Compressed and back: the same picture, whatever the stored form.
    if (dib.Compress(true) && dib.Compress(false))
        zltfuzz::check(dib.CreateBitmap() == image, "run-length compression changed the picture");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    zltfuzz::initialize(argc, argv);
    static QTemporaryDir folder;
    g_mapPath = folder.filePath(QStringLiteral("mapped.bmp"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = zltfuzz::bytes(data, size);
    {
        // A file: the stream reader.
        CDib dib;
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        if (dib.Read(buffer)) exercise(dib);
    }
    {
        // Packed in memory (the file without its 14-byte header), as the clipboard and resources hold it.
        CDib dib;
        std::vector<unsigned char> packed(bytes.begin() + std::min<qsizetype>(14, bytes.size()), bytes.end());
        if (dib.AttachMemory(packed.data(), packed.size(), false)) exercise(dib);
    }
    {
        // Mapped from a file.
        QFile file(g_mapPath);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(bytes);
            file.close();
            CDib dib;
            if (dib.AttachMapFile(g_mapPath)) exercise(dib);
        }
    }
    return 0;
}
