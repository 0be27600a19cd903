#pragma once

// JPEGs whose headers lie, made at run time from a small picture Qt writes:
// a frame header that claims a huge picture, and a file of many scans. They
// stay a few kilobytes whatever they claim.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>

namespace tw::test {

// A side by side picture of a gradient, as a JPEG (progressive or baseline).
inline QByteArray smallJpeg(int side = 16, bool progressive = true) {
    QImage image(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            image.setPixel(x, y, qRgb(x * 255 / side, y * 255 / side, 128));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    writer.setQuality(90);
    writer.write(image);
    return out;
}

// Where each marker segment of a JPEG starts, up to and including the
// first scan: {frame header, first scan, end of the first scan's data}.
struct JpegLandmarks {
    qsizetype frame = -1, scan = -1, scanEnd = -1;
};
inline JpegLandmarks jpegLandmarks(const QByteArray& jpeg) {
    JpegLandmarks marks;
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF) {
        const uchar code = uchar(jpeg[at + 1]);
        const qsizetype length = qsizetype(uchar(jpeg[at + 2])) << 8 | uchar(jpeg[at + 3]);
        if (code >= 0xC0 && code <= 0xC2 && marks.frame < 0)
            marks.frame = at;
        if (code == 0xDA) {
            marks.scan = at;
            qsizetype end = at + 2 + length;
            while (end + 1 < jpeg.size()) {
                const uchar next = uchar(jpeg[end + 1]);
                if (uchar(jpeg[end]) == 0xFF && next != 0x00 && !(next >= 0xD0 && next <= 0xD7))
                    break;
                ++end;
            }
            marks.scanEnd = end;
            return marks;
        }
        at += 2 + length;
    }
    return marks;
}

// The same file with its frame header claiming width by height.
inline QByteArray withFrameSize(QByteArray jpeg, int width, int height) {
    const qsizetype frame = jpegLandmarks(jpeg).frame;
    if (frame < 0)
        return {};
    jpeg[frame + 5] = char(height >> 8);
    jpeg[frame + 6] = char(height & 0xFF);
    jpeg[frame + 7] = char(width >> 8);
    jpeg[frame + 8] = char(width & 0xFF);
    return jpeg;
}

// The same progressive file with its first scan (the DC scan, whose tables
// stay in force) given again `copies` times before the end marker.
inline QByteArray withRepeatedFirstScan(const QByteArray& jpeg, int copies) {
    const JpegLandmarks marks = jpegLandmarks(jpeg);
    if (marks.scan < 0 || !jpeg.endsWith("\xFF\xD9"))
        return {};
    const QByteArray scan = jpeg.mid(marks.scan, marks.scanEnd - marks.scan);
    return jpeg.left(jpeg.size() - 2) + scan.repeated(copies) + QByteArray("\xFF\xD9", 2);
}

}  // namespace tw::test
