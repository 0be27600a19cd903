#pragma once

#include <QImage>
#include <QMimeType>
#include <QSize>
#include <QString>

#include "platform/BoundedImage.h"

// Our own thumbnail generators: images through Qt's image reader, the first
// page of a PDF through Poppler, a frame of a local video through libav.
// Each opens only regular files (non-blocking open, then fstat), decodes to
// fit within maxPixels, and returns a null image on any failure. They block
// and are meant for worker threads.
namespace ui::thumbs {

enum class ContentKind { none, movie, image, pdf };

// The kind of a type: movie, image and PDF are tested in that order.
ContentKind kindOf(const QMimeType& type);
// The kind of a file from its name, for regular files only: a folder, FIFO,
// device or missing file has no kind and so never reaches a generator.
ContentKind resolveKind(const QString& path);

QImage generateImage(const QString& path, QSize maxPixels);
// The same, with why a picture too large to decode safely was refused.
platform::BoundedImageRead readImage(const QString& path, QSize maxPixels);
QImage generatePdf(const QString& path, QSize maxPixels);
QImage generateVideoFrame(const QString& path, QSize maxPixels);
QImage generate(ContentKind kind, const QString& path, QSize maxPixels);

// True for demuxers that read playlists, concatenation lists or stream
// descriptions, which could make the decoder open other files or the network.
bool isRefusedDemuxer(const char* name);

}  // namespace ui::thumbs
