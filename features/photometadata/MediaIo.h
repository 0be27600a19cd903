#pragma once

// Media containers opened through an I/O context of our own: libavformat reads
// only the bytes we hand it (an already-checked descriptor, or memory), and
// only the QuickTime/MPEG-4 family of demuxers is allowed, so a crafted file
// cannot make it open URLs or other files.

#include "platform/JpegBounds.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

struct AVFormatContext;
struct AVIOContext;
struct AVStream;

namespace photometa {

class MediaSource {
public:
    virtual ~MediaSource() = default;
    // As read(2): bytes read, 0 at the end, negative errno on failure.
    virtual int read(uint8_t* buf, int size) = 0;
    // As lseek(2); negative errno on failure.
    virtual int64_t seek(int64_t offset, int whence) = 0;
    virtual int64_t size() const = 0;
};

// Reads a descriptor it does not own.
class FdMediaSource final : public MediaSource {
public:
    explicit FdMediaSource(int fd);
    int read(uint8_t* buf, int size) override;
    int64_t seek(int64_t offset, int whence) override;
    int64_t size() const override { return size_; }

private:
    int fd_;
    int64_t size_ = 0;
};

class MemoryMediaSource final : public MediaSource {
public:
    explicit MemoryMediaSource(QByteArray data) : data_(std::move(data)) {}
    int read(uint8_t* buf, int size) override;
    int64_t seek(int64_t offset, int whence) override;
    int64_t size() const override { return data_.size(); }

private:
    QByteArray data_;
    int64_t at_ = 0;
};

// An opened container. The source must outlive it.
class MediaInput final {
public:
    ~MediaInput();
    MediaInput(const MediaInput&) = delete;
    MediaInput& operator=(const MediaInput&) = delete;

    // Nothing when the bytes are not a QuickTime/MPEG-4 container.
    static std::unique_ptr<MediaInput> open(MediaSource& source);
    AVFormatContext* format() const { return format_; }
    // Reads the first packets of every track, as a player does, for what
    // only the coded data names: the size of an MPEG-4 part 2 or H.263
    // picture, a VP9 film's pixel format, how long an AAC frame lasts (and so
    // the last sample of a fragmented film). Their decoders work within the
    // bounds of every decoder the app opens. False when the film cannot be
    // read so far; `refusal` then says why when a bound refused it.
    bool findStreams(QString* refusal);

private:
    MediaInput() = default;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
};

// Writes a container to a descriptor it does not own; remembers the first
// failed write, so a full disk is never taken for a finished file.
class MediaOutput final {
public:
    ~MediaOutput();
    MediaOutput(const MediaOutput&) = delete;
    MediaOutput& operator=(const MediaOutput&) = delete;

    // muxer: "mov", "mp4", "3gp" or "3g2".
    static std::unique_ptr<MediaOutput> create(int fd, const char* muxer);
    AVFormatContext* format() const { return format_; }
    bool writeFailed() const { return failed_; }
    // Why the first failed write failed (an errno value), 0 when none did.
    int writeError() const { return error_; }
    // Flushes the I/O buffer; false when a write failed.
    bool flush();

private:
    MediaOutput() = default;
    static int writePacket(void* opaque, uint8_t* buf, int size);
    static int64_t seekTo(void* opaque, int64_t offset, int whence);
    int fd_ = -1;
    bool failed_ = false;
    int error_ = 0;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
};

// Gives `out` the chapters of `in`: where each starts and ends, and its
// title (how a person finds their way through the film, not metadata about
// them). False when memory ran out.
bool copyChapters(const AVFormatContext* in, AVFormatContext* out);

// A motion-JPEG frame is a JPEG: the bounds of every JPEG the app decodes
// hold for it, from its markers, before a decoder sees it. Other tracks'
// samples are not looked at.
platform::ImageRefusal frameRefusal(const AVStream* stream, const uint8_t* data, size_t size);

// The words for a failure libav reports: the system's own where it is one
// (a full disk, a read error); else `otherwise`. libav's own codes, and an
// argument a muxer refused, say nothing a person can act on.
QString failureWords(int code, const QString& otherwise);

}  // namespace photometa
