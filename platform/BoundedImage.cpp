#include "platform/BoundedImage.h"

#include <QBuffer>
#include <QIODevice>
#include <QImageReader>

namespace platform {

namespace {

bool looksLikeJpeg(const QByteArray& head) {
    // What Qt's JPEG reader takes for one.
    return head.size() >= 2 && uchar(head[0]) == 0xFF && uchar(head[1]) == 0xD8;
}

BoundedImageRead readChecked(QIODevice& device, const PrepareImageReader& prepare) {
    QImageReader reader(&device);
    reader.setDecideFormatFromContent(true);
    if (prepare)
        prepare(reader);
    BoundedImageRead out;
    out.image = reader.read();
    return out;
}

}  // namespace

QString describe(ImageRefusal refusal) {
    switch (refusal) {
    case ImageRefusal::none: return {};
    case ImageRefusal::tooMuchMemory: return QStringLiteral("Too large to decode safely.");
    case ImageRefusal::tooManyScans: return QStringLiteral("Too many scans to decode safely.");
    }
    return {};
}

ImageRefusal imageRefusal(const QByteArray& bytes) {
    if (!looksLikeJpeg(bytes))
        return ImageRefusal::none;
    return jpegRefusal(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
}

BoundedImageRead readBoundedImage(const QByteArray& bytes, const PrepareImageReader& prepare) {
    if (const ImageRefusal refusal = imageRefusal(bytes); refusal != ImageRefusal::none)
        return {QImage(), refusal};
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    return readChecked(buffer, prepare);
}

BoundedImageRead readBoundedImage(QIODevice& device, const PrepareImageReader& prepare) {
    if (!looksLikeJpeg(device.peek(2)))
        return readChecked(device, prepare);
    // Read whole, so what was checked is what is decoded.
    QByteArray bytes;
    while (bytes.size() <= kMaxJpegFileBytes) {
        const QByteArray piece = device.read(1 << 20);
        if (piece.isEmpty())
            break;
        bytes += piece;
    }
    if (bytes.size() > kMaxJpegFileBytes)
        return {QImage(), ImageRefusal::tooMuchMemory};
    return readBoundedImage(bytes, prepare);
}

}  // namespace platform
