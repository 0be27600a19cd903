#pragma once

// Media containers opened through an I/O context of our own: libavformat reads
// only the bytes we hand it (an already-checked descriptor, or memory), and
// only the QuickTime/MPEG-4 family of demuxers is allowed, so a crafted file
// cannot make it open URLs or other files.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

struct AVFormatContext;
struct AVIOContext;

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

    // muxer: "mov" or "mp4".
    static std::unique_ptr<MediaOutput> create(int fd, const char* muxer);
    AVFormatContext* format() const { return format_; }
    bool writeFailed() const { return failed_; }
    // Flushes the I/O buffer; false when a write failed.
    bool flush();

private:
    MediaOutput() = default;
    static int writePacket(void* opaque, uint8_t* buf, int size);
    static int64_t seekTo(void* opaque, int64_t offset, int whence);
    int fd_ = -1;
    bool failed_ = false;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
};

QString avErrorText(int code);

}  // namespace photometa
