#pragma once

// Every picture the app decodes through Qt's readers goes through here, so
// a lying header costs no more than the bounds of platform/JpegBounds.h:
// a JPEG is held in memory whole and its markers checked before Qt's JPEG
// decoder sees it (the same bytes are then decoded, so the file cannot
// change between the check and the decode), and Qt's allocation limit caps
// the pixels of every format.

#include "platform/JpegBounds.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>

class QIODevice;
class QImageReader;

namespace platform {

// A JPEG file larger than this is not read into memory to be checked.
inline constexpr qint64 kMaxJpegFileBytes = 256LL * 1024 * 1024;

// "Too large to decode safely." and the like, for a page or a console line.
QString describe(ImageRefusal refusal);

// The bounds a picture in memory breaks: a JPEG's markers checked, any
// other format left to Qt's allocation limit.
ImageRefusal imageRefusal(const QByteArray& bytes);

struct BoundedImageRead {
    QImage image;                                  // null when refused or not decoded
    ImageRefusal refusal = ImageRefusal::none;
};

// One picture read with Qt from `device` (its position at the start) or
// from bytes in memory. `prepare`, when given, sets up the reader before the
// read (scaled size, transforms; it may ask the reader's size).
using PrepareImageReader = std::function<void(QImageReader& reader)>;
BoundedImageRead readBoundedImage(QIODevice& device, const PrepareImageReader& prepare = {});
BoundedImageRead readBoundedImage(const QByteArray& bytes, const PrepareImageReader& prepare = {});

}  // namespace platform
