#pragma once

// The rewrites of pictures that are more than one 8-bit picture held whole:
// every page of a TIFF, every frame of an animated WebP with its timing,
// and a deep PNG a row at a time (from memory, or from one descriptor to
// another without holding either file). Each keeps the colour profile and
// nothing else of the source's tags or chunks but what shows the picture.

#include "platform/ImageBounds.h"

#include <QByteArray>

namespace photometa::detail {

enum class Rewrite {
    done,
    unreadable,
    unwritable,
    tooLarge,     // what it would hold goes past the bound it was given
    unavailable,  // a library it needs cannot be opened
};

// Every page of a TIFF at 8 bits a sample, each with its own orientation,
// colour profile and kind (a page, a reduced picture): a deep page of strips
// read a row at a time, any other through Qt's reader, one page at a time.
// The rewrite is held within outputCap bytes.
Rewrite rewriteTiffPages(const QByteArray& source, const platform::ImageFacts& facts, qint64 outputCap,
                         QByteArray* out);

// Every frame of an animated WebP as Qt's reader draws it on the canvas,
// each lasting as long as it did, looping as often, encoded as Qt's writer
// encodes a still WebP (lossy at quality 75, alpha kept), with the colour
// profile. The frames decoded stay within `budget` bytes, counted as they
// come.
Rewrite rewriteAnimatedWebp(const QByteArray& source, qint64 budget, QByteArray* out);

// A deep PNG (16 bits a sample, not interlaced) at 8 bits a sample, a row
// at a time as it is read, with its colour profile.
Rewrite rewriteDeepPng(const QByteArray& source, QByteArray* out);
// The same from the start of one open file to another: neither file is
// ever held, only a row and the buffers of either end.
Rewrite streamDeepPng(int sourceFd, int outFd);
// Whether the open file is a deep PNG that reads a row at a time, not an
// animation, and no picture its header names is refused: its header and
// the headers of the chunks before its data alone read.
bool isDeepPngFile(int fd);

}  // namespace photometa::detail
