/*
 * Connects libavformat to descriptors and memory through custom I/O contexts, so that demuxing and
 * muxing run over the read, write and seek callbacks defined here. An input is opened with its
 * demuxer fixed, and can then be probed for stream details once its motion-JPEG frames have passed
 * a bounds check. An output remembers its first write error, and has to be flushed before its
 * success can be judged. Both wrappers own their format context, I/O context and buffer, but not
 * the source or descriptor beneath.
 */
#include "features/photometadata/MediaIo.h"

#include "platform/BoundedImage.h"
#include "platform/ImageBounds.h"
#include "platform/LazyLibrary.h"
#include "platform/VideoBounds.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace photometa {

namespace {

constexpr int kBuffer = 64 * 1024;
// The one demuxer family the scan admits (QuickTime, MPEG-4 and relatives).
constexpr const char* kDemuxer = "mov,mp4,m4a,3gp,3g2,mj2";

int readSource(void* opaque, uint8_t* buf, int size) {
    const int got = static_cast<MediaSource*>(opaque)->read(buf, size);
    // libavformat wants its own end-of-file code here rather than the 0 that read(2) gives.
    if (got == 0)
        return AVERROR_EOF;
    return got < 0 ? AVERROR(-got) : got;
}

int64_t seekSource(void* opaque, int64_t offset, int whence) {
    auto* src = static_cast<MediaSource*>(opaque);
    // A request for the length, not a move: the position must stay where it is.
    if (whence == AVSEEK_SIZE)
        return src->size();
    // AVSEEK_FORCE is a libavformat flag mixed into `whence`; lseek and the memory source know the
    // plain values alone.
    const int64_t at = src->seek(offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(-at) : at;
}

}  // namespace

FdMediaSource::FdMediaSource(int fd) : fd_(fd) {
    struct stat st {};
    // If fstat fails the size stays 0. It is taken once, so later growth of the file is not seen.
    if (::fstat(fd, &st) == 0)
        size_ = st.st_size;
}

int FdMediaSource::read(uint8_t* buf, int size) {
    for (;;) {
        const ssize_t got = ::read(fd_, buf, static_cast<size_t>(size));
        // An interrupted read has transferred nothing, so it is simply tried again.
        if (got < 0 && errno == EINTR)
            continue;
        return got < 0 ? -errno : static_cast<int>(got);
    }
}

int64_t FdMediaSource::seek(int64_t offset, int whence) {
    const off_t at = ::lseek(fd_, offset, whence);
    return at < 0 ? -errno : at;
}

int MemoryMediaSource::read(uint8_t* buf, int size) {
    // May be negative after a seek past the end, which then reads as the end of the data. With 100
    // bytes, position 96 and a request for 64, 4 bytes are copied.
    const int64_t left = data_.size() - at_;
    const int n = static_cast<int>(std::min<int64_t>(left, size));
    if (n <= 0)
        return 0;
    std::memcpy(buf, data_.constData() + at_, static_cast<size_t>(n));
    at_ += n;
    return n;
}

int64_t MemoryMediaSource::seek(int64_t offset, int whence) {
    int64_t base = 0;
    if (whence == SEEK_CUR)
        base = at_;
    else if (whence == SEEK_END)
        base = data_.size();
    else if (whence != SEEK_SET)
        return -EINVAL;
    // The first test runs before the addition so that the sum cannot overflow. `base` is not
    // negative, since at_ starts at 0 and a negative target is refused. A position past the end is
    // accepted, as lseek does.
    if (offset > INT64_MAX - base || base + offset < 0)
        return -EINVAL;
    at_ = base + offset;
    return at_;
}

MediaInput::~MediaInput() {
    // The format context goes first because its pb points at io_; being marked as custom I/O, io_
    // is left for us to free.
    if (format_)
        avformat_close_input(&format_);
    if (io_) {
        // Freed through the context, since libavformat may have replaced the buffer it was first
        // given.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
}

namespace {

bool mediaLibrariesAvailable() {
    for (const char* library : {"libavformat.so", "libavcodec.so", "libavutil.so"})
        if (!platform::libraryAvailable(library))
            return false;
    return true;
}

}  // namespace

std::unique_ptr<MediaInput> MediaInput::open(MediaSource& source) {
    if (!mediaLibrariesAvailable())
        return nullptr;
    // Damaged files are expected here; their complaints are failures the
    // caller reports, not console lines.
    static const bool quiet = [] {
        // The log level is global to the process, so setting it once is enough.
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
    // From here on an early return cleans up through the destructor, which skips whatever is still
    // null.
    std::unique_ptr<MediaInput> in(new MediaInput);
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
    if (!buffer)
        return nullptr;
    in->io_ = avio_alloc_context(buffer, kBuffer, 0, &source, readSource, nullptr, seekSource);
    if (!in->io_) {
        // Until the context exists nothing else owns the buffer.
        av_free(buffer);
        return nullptr;
    }
    const AVInputFormat* input = av_find_input_format("mov");
    if (!input)
        return nullptr;
    in->format_ = avformat_alloc_context();
    if (!in->format_)
        return nullptr;
    in->format_->pb = in->io_;
    in->format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    // A reference movie may name other files or URLs; nothing but our own
    // context may be opened, and no other demuxer may be chosen.
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    av_dict_set(&options, "format_whitelist", kDemuxer, 0);
    av_dict_set(&options, "enable_drefs", "0", 0);
    av_dict_set(&options, "use_absolute_path", "0", 0);
    const int opened = avformat_open_input(&in->format_, "", input, &options);
    // avformat_open_input leaves the options it did not use in the dictionary, which remains ours
    // to free.
    av_dict_free(&options);
    if (opened < 0) {
        in->format_ = nullptr;  // freed by avformat_open_input on failure
        return nullptr;
    }
    return in;
}

namespace {

bool isMotionJpeg(const AVStream* stream) {
    const AVCodecID codec = stream->codecpar->codec_id;
    return codec == AV_CODEC_ID_MJPEG || codec == AV_CODEC_ID_MJPEGB;
}

}  // namespace

platform::ImageRefusal frameRefusal(const AVStream* stream, const uint8_t* data, size_t size) {
    return isMotionJpeg(stream) ? platform::jpegRefusal(data, size) : platform::ImageRefusal::none;
}

// False with an empty `refusal` means the film could not be read; false with text means a frame
// broke a bound.
bool MediaInput::findStreams(QString* refusal) {
    refusal->clear();
    AVFormatContext* in = format_;
    // Finding the streams decodes the first frames of a motion-JPEG track,
    // as many as its reading takes (more where the first does not decode):
    // each is checked first as a JPEG, so a lie is refused with its reason.
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream* s = in->streams[i];
        if (!isMotionJpeg(s))
            continue;
        int64_t read = 0;
        // The total is tested before each frame, so the frame that crosses the limit is still
        // checked. With a probesize of 5,000,000 and frames of 2,000,000 bytes, three frames are
        // checked.
        for (int k = 0; k < avformat_index_get_entries_count(s) && read <= in->probesize; ++k) {
            const AVIndexEntry* e = avformat_index_get_entry(in->streams[i], k);
            // The size comes from the file, so it is bounded before a buffer of that size is
            // allocated.
            if (!e || e->size <= 0 || e->size > platform::kDecodeBudgetBytes)
                break;
            read += e->size;
            QByteArray frame(e->size, Qt::Uninitialized);
            const auto bytes = reinterpret_cast<unsigned char*>(frame.data());
            if (avio_seek(in->pb, e->pos, SEEK_SET) < 0 || avio_read(in->pb, bytes, e->size) != e->size)
                break;  // the reading that follows fails it as it would
            if (const auto r = frameRefusal(s, bytes, size_t(e->size)); r != platform::ImageRefusal::none) {
                *refusal = platform::describe(r);
                return false;
            }
        }
    }
    // The same pixel limit holds for the decoders it opens, on one thread (a
    // thread a core each holds frames of its own).
    std::vector<AVDictionary*> options(in->nb_streams, nullptr);
    // avformat_find_stream_info takes an array with one dictionary per stream and may change each
    // of them, so they are freed one by one afterwards.
    for (AVDictionary*& o : options) {
        av_dict_set_int(&o, "max_pixels", platform::kMaxVideoPixels, 0);
        av_dict_set_int(&o, "threads", 1, 0);
    }
    const int found = avformat_find_stream_info(in, options.empty() ? nullptr : options.data());
    for (AVDictionary*& o : options)
        av_dict_free(&o);
    return found >= 0;
}

MediaOutput::~MediaOutput() {
    if (format_)
        avformat_free_context(format_);
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
}

// A write may take fewer bytes than offered, so the loop continues from `done` until the whole
// buffer is out.
int MediaOutput::writePacket(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<MediaOutput*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(self->fd_, buf + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as an I/O error; otherwise the loop could run forever.
        if (n <= 0) {
            self->failed_ = true;
            // Later failures do not replace the first errno, which is the one that names the
            // cause.
            if (self->error_ == 0)
                self->error_ = n < 0 ? errno : EIO;
            return n < 0 ? AVERROR(errno) : AVERROR(EIO);
        }
        done += static_cast<int>(n);
    }
    return size;
}

int64_t MediaOutput::seekTo(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<MediaOutput*>(opaque);
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(self->fd_, &st) == 0 ? st.st_size : AVERROR(errno);
    }
    const off_t at = ::lseek(self->fd_, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

std::unique_ptr<MediaOutput> MediaOutput::create(int fd, const char* muxer) {
    if (!mediaLibrariesAvailable())
        return nullptr;
    std::unique_ptr<MediaOutput> out(new MediaOutput);
    out->fd_ = fd;
    if (avformat_alloc_output_context2(&out->format_, nullptr, muxer, nullptr) < 0 || !out->format_)
        return nullptr;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
    if (!buffer)
        return nullptr;
    // The object passes its own address to the callbacks, so it must stay where it is on the heap
    // while the context lives.
    out->io_ = avio_alloc_context(buffer, kBuffer, 1, out.get(), nullptr, writePacket, seekTo);
    if (!out->io_) {
        av_free(buffer);
        return nullptr;
    }
    out->format_->pb = out->io_;
    // Bit-exact output keeps the muxer from adding details of the library build to the file.
    out->format_->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;
    return out;
}

bool MediaOutput::flush() {
    // Up to 64 KiB may still wait in the buffer, so a full disk may first show itself here.
    avio_flush(io_);
    return !failed_ && io_->error == 0;
}

QString failureWords(int code, const QString& otherwise) {
    // libav's own codes are tags far below any errno value.
    const int err = -code;
    // -28 (ENOSPC on Linux) yields the system's own words, while a tag such as AVERROR_INVALIDDATA
    // is far above 4096 and yields `otherwise`.
    if (code >= 0 || err >= 4096 || err == EINVAL)
        return otherwise;
    return QString::fromLocal8Bit(std::strerror(err));
}

bool copyChapters(const AVFormatContext* in, AVFormatContext* out) {
    for (unsigned i = 0; i < in->nb_chapters; ++i) {
        const AVChapter* chapter = in->chapters[i];
        // The array and its chapters come from libav's allocator because avformat_free_context
        // will free them.
        auto* grown = static_cast<AVChapter**>(av_realloc_array(out->chapters, out->nb_chapters + 1, sizeof(AVChapter*)));
        if (!grown)
            return false;
        // Stored at once, as the old array may have moved; a later failure then leaves `out`
        // consistent.
        out->chapters = grown;
        auto* copy = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (!copy)
            return false;
        copy->id = chapter->id;
        copy->time_base = chapter->time_base;
        copy->start = chapter->start;
        copy->end = chapter->end;
        // Attached before the title is set, so that a failure there leaves the chapter with an
        // owner that frees it.
        out->chapters[out->nb_chapters++] = copy;
        if (const AVDictionaryEntry* title = av_dict_get(chapter->metadata, "title", nullptr, 0);
            title && av_dict_set(&copy->metadata, "title", title->value, 0) < 0)
            return false;
    }
    return true;
}

}  // namespace photometa
