#pragma once

#include <QImage>
#include <QMimeType>
#include <QSize>
#include <QString>

#include <cstdint>

#include "platform/BoundedImage.h"
#include "platform/Process.h"

class ThumbnailGate;

// Our own thumbnail generators: images through Qt's image reader, in this
// process; the first page of a PDF and a frame of a local video in a child
// process (tarnwick-thumbnailer) with a memory bound and a deadline, since
// neither Poppler nor libav can be bounded from a file's headers. Each opens
// only regular files (non-blocking open, then fstat), decodes to fit within
// maxPixels, and gives a null image on any failure, with the reason where
// the file was refused. They block and are meant for worker threads.
namespace ui::thumbs {

enum class ContentKind { none, movie, image, pdf };

// The kind of a type: movie, image and PDF are tested in that order.
ContentKind kindOf(const QMimeType& type);
// The kind of a file from its name, for regular files only: a folder, FIFO,
// device or missing file has no kind and so never reaches a generator.
// Where its extension names types of two kinds, its first bytes decide.
ContentKind resolveKind(const QString& path);
// Whether the bytes begin an MPEG transport stream (0x47 every 188 bytes,
// or every 192 after a time code).
bool isTransportStream(const QByteArray& head);

// What a child decoding a video frame or a PDF page may hold at its peak,
// and how long it may take before it is ended. A phone's 4K film of 10-bit
// HEVC holds some 25 MB a frame and keeps several for reference; with 128 MB
// of address space its first frame was refused about every other time.
inline constexpr std::int64_t childMemoryBytes = 192LL * 1024 * 1024;
inline constexpr double childDeadlineSeconds = 8.0;
// What the provider reserves for one child: its bound, and the pages of its
// libraries that were mapped before the bound was set and that it touches
// only as it decodes (some 8 MB for a 4K film), which the bound cannot see.
inline constexpr std::int64_t childReservationBytes = childMemoryBytes + 16LL * 1024 * 1024;

struct Generated {
    QImage image;     // null when nothing was decoded
    QString refusal;  // why not, when the file was refused or given up on
    // The child's peak resident size as it reported it; -1 when it did not
    // (an image decoded here, a child ended at its deadline).
    std::int64_t decoderPeakBytes = -1;
};

// How a generation runs: its cancel flag (a cancelled one stops its child
// at once) and, for the provider, the gate whose memory budget it reserves
// its cost from before it decodes.
struct GenerateOptions {
    platform::CancelToken cancel;
    ThumbnailGate* budget = nullptr;
    // How long a child may decode before it is ended. Only a test that
    // measures something else on a slow build gives it longer.
    double childDeadlineSeconds = thumbs::childDeadlineSeconds;
};

Generated generateImage(const QString& path, QSize maxPixels, const GenerateOptions& options = {});
Generated generatePdf(const QString& path, QSize maxPixels, const GenerateOptions& options = {});
Generated generateVideoFrame(const QString& path, QSize maxPixels, const GenerateOptions& options = {});
Generated generate(ContentKind kind, const QString& path, QSize maxPixels, const GenerateOptions& options = {});

// The memory an image's decode reserves: the file's bytes and the costliest
// part it may decode at the thumbnail's size, as its headers tell; the
// whole budget when they tell nothing.
std::int64_t imageCost(const platform::ImageFacts& facts, qint64 fileBytes, QSize maxPixels);

// The child program's path; empty when it cannot be found.
QByteArray thumbnailerPath();

}  // namespace ui::thumbs
