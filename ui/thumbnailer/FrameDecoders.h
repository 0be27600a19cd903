#pragma once

// The decoders that run only inside tarnwick-thumbnailer, a child process
// with an address-space limit and a deadline: a frame of a video through
// libav, the first page of a PDF through Poppler. Neither library can be
// bounded from outside by its headers alone (a codec allocates what a frame
// claims, a page may hold millions of drawing operations), so they never run
// in the apps themselves. Each reads an open descriptor, never a path.

#include <QImage>
#include <QSize>

#include <cstdint>

namespace ui::thumbs {

// What a child answers, as the record it writes (see ThumbnailerRecord).
enum class ChildStatus : std::uint32_t {
    decoded = 0,
    unreadable = 1,      // not a video / PDF this decoder can read
    tooLarge = 2,        // past the pixel limit or the memory bound
    tooManyScans = 3,    // a JPEG frame of more scans than the bound
    notAVideo = 4,       // a picture named as a video
};

struct ChildDecode {
    ChildStatus status = ChildStatus::unreadable;
    QImage image;  // RGB32 or ARGB32_Premultiplied, within maxPixels when decoded
};

ChildDecode decodeVideoFrame(int fd, QSize maxPixels);
ChildDecode renderPdfPage(int fd, QSize maxPixels);

// True for demuxers that read playlists, concatenation lists or stream
// descriptions, which could make the decoder open other files or the network.
bool isRefusedDemuxer(const char* name);
// True for demuxers of still pictures (a JPEG probed in a file named as a
// video): their decoders are the image decoders, which are bounded where the
// app decodes pictures, not here.
bool isPictureDemuxer(const char* name);

// The record a child writes on its standard output: this header, then
// height rows of width * 4 bytes when status is decoded.
struct ThumbnailerRecord {
    char magic[4] = {'T', 'W', 'T', '1'};
    std::uint32_t status = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t format = 0;  // QImage::Format
    std::uint32_t reserved = 0;
    std::uint64_t peakBytes = 0;  // the child's own peak resident size
};

}  // namespace ui::thumbs
