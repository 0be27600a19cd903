#pragma once

// Every picture the app decodes through Qt's readers goes through here, so
// a lying header costs no more than the bounds of platform/ImageBounds.h:
// the file is held in memory whole and its headers read before Qt's reader
// sees it (the same bytes are then decoded, so the file cannot change
// between the check and the decode), and a read whose picture, decoder
// buffers and copies would pass the budget is refused, or for a JPEG read
// whole, read at the largest reduced size within it. Qt's allocation limit
// stands behind the check for the formats it does not know.

#include "platform/ImageBounds.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>

class QIODevice;
class QImageReader;

namespace platform {

// "Too large to decode safely." and the like, for a page or a console line.
QString describe(ImageRefusal refusal);

// The facts of a picture in memory, and the bounds its headers break.
ImageFacts imageFacts(const QByteArray& bytes);
ImageRefusal imageRefusal(const QByteArray& bytes);

// What a document only Qt's readers know (an SVG, or its compressed form)
// asks of Qt's renderer, judged from its text (see svgRefusal), and
// whether it has the reader open files of its own (see svgNamesOtherFiles).
// The text of a compressed one comes with it, for the reader to read what
// was judged.
struct DocumentCheck {
    ImageRefusal refusal = ImageRefusal::none;
    bool namesOtherFiles = false;
    QByteArray text;  // null unless compressed
};
DocumentCheck checkDocument(const QByteArray& bytes);

struct BoundedImageRead {
    QImage image;                                  // null when refused or not decoded
    ImageRefusal refusal = ImageRefusal::none;
};

// One picture read with Qt from `device` (its position at the start) or
// from bytes in memory. `prepare`, when given, sets up the reader before the
// read (scaled size, transforms, the entry of an icon file or the page of a
// TIFF to read; it may ask the reader's size). Without a scaled size a JPEG
// too large to read whole comes at the largest eighth of its size that fits.
using PrepareImageReader = std::function<void(QImageReader& reader)>;
BoundedImageRead readBoundedImage(QIODevice& device, const PrepareImageReader& prepare = {});
BoundedImageRead readBoundedImage(const QByteArray& bytes, const PrepareImageReader& prepare = {});

// A deep picture (an ImagePart read by rows) at 8 bits a sample, 32 bits a
// pixel, at `size` (each pixel the mean of those it stands for; invalid:
// its own size), turned as its orientation says where asked; null when it
// is not one or does not read. Its cost is the caller's to judge first.
QImage readDeepImage(const QByteArray& bytes, QSize size, bool autoTransform);

// The reader's scaled size that fits `image` within `box`, or an invalid
// size when it fits already (or its size is not known).
QSize scaledToFit(QSize image, QSize box);

// libtiff's warnings and errors go to the tarnwick.libraries category, not
// to standard error; call it once a reader for a TIFF exists.
void routeLibtiffMessages();

}  // namespace platform
