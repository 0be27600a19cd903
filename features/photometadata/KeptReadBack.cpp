/*
 * Compares a cleaned picture or film with its source by reading both descriptors back, and answers
 * with nothing or with the first difference found, worded as a failure. Pictures are mapped into
 * memory and compared by content type, frame count and the size of each part. Films are opened
 * through libavformat, first for their chapters and then for their kept tracks. Sample counts
 * matter when the samples were copied: quick totals are compared first, and both films are read
 * packet by packet if those disagree. Film passes share a descriptor's file offset, so each one
 * rewinds it before opening.
 */
#include "features/photometadata/KeptReadBack.h"

#include "features/photometadata/MediaIo.h"
#include "platform/ImageBounds.h"
#include "platform/TypeRegistry.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace photometa::detail {

namespace {

// A mismatch has no errno of its own, so EIO accompanies the sentence that explains it.
StripFailure notKept(const QString& what) { return StripFailure{SystemError{EIO, what}}; }

// The whole file mapped read-only: its headers are read where they lie,
// however large the file, without a copy.
class Mapped final {
public:
    explicit Mapped(int fd) {
        struct stat st {};
        // An empty file, or one that cannot be examined, leaves data_ null, which is what
        // pictureKept tests. mmap would reject a length of zero anyway.
        if (::fstat(fd, &st) != 0 || st.st_size <= 0)
            return;
        void* at = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (at == MAP_FAILED)
            return;
        data_ = static_cast<const std::uint8_t*>(at);
        size_ = size_t(st.st_size);
    }
    ~Mapped() {
        if (data_)
            ::munmap(const_cast<std::uint8_t*>(data_), size_);
    }
    // Two copies would unmap the same range twice.
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

struct Track {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID codec = AV_CODEC_ID_NONE;
    // Holds the number of index entries at first; tracksOf resets it and counts packets instead
    // when it reads the film through.
    int64_t samples = 0;
};

enum class Samples {
    none,     // the tracks alone
    indexed,  // as the index names them, read where a track has none
    read,     // counted by reading every packet
};

// A film opened from its start; `source` reads it, and must outlive it.
std::unique_ptr<MediaInput> openFromStart(int fd, std::optional<FdMediaSource>& source) {
    // An earlier pass leaves the offset wherever libavformat stopped reading, so a second pass
    // would otherwise begin in the middle.
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return nullptr;
    // Built in the caller's optional because the opened input keeps pointing at the source after
    // this function returns.
    source.emplace(fd);
    return MediaInput::open(*source);
}

// The kept tracks of a film from its start. A fragmented file is indexed
// as it is read: its index may name fewer samples than are there.
std::optional<std::vector<Track>> tracksOf(int fd, Samples samples) {
    // Declared before `input` so that it is destroyed after it.
    std::optional<FdMediaSource> source;
    const auto input = openFromStart(fd, source);
    if (!input)
        return std::nullopt;
    AVFormatContext* f = input->format();
    std::vector<Track> tracks;
    // Maps a stream's index to its place in `tracks`, with -1 for a stream that is not kept.
    // Video, data, audio gives 0, -1, 1.
    std::vector<int> slot(f->nb_streams, -1);
    bool indexed = true;
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        const AVStream* s = f->streams[i];
        if (!isKeptTrack(s)) {
            // Tells the demuxer to skip this stream's packets in the reading loop below.
            f->streams[i]->discard = AVDISCARD_ALL;
            continue;
        }
        slot[i] = int(tracks.size());
        const int entries = avformat_index_get_entries_count(s);
        // One kept track without index entries turns the shortcut off for the whole film, so that
        // all its tracks are counted the same way.
        indexed = indexed && entries > 0;
        tracks.push_back({s->codecpar->codec_type, s->codecpar->codec_id, entries});
    }
    if (samples == Samples::none || (samples == Samples::indexed && indexed))
        return tracks;
    // The index totals must go first, or the packets would be added on top of them.
    for (Track& t : tracks)
        t.samples = 0;
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return std::nullopt;
    // Any negative result ends the loop, the end of the film as well as an error, so the totals
    // cover the packets that could be read.
    while (av_read_frame(f, packet) >= 0) {
        if (packet->stream_index >= 0 && unsigned(packet->stream_index) < f->nb_streams && slot[packet->stream_index] >= 0)
            ++tracks[size_t(slot[packet->stream_index])].samples;
        // Releases this packet's data before the same AVPacket is filled again.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return tracks;
}

struct Chapter {
    double start = 0, end = 0;  // seconds
    QByteArray title;
};

// The chapters of a film from its start, as a player lists them.
std::optional<std::vector<Chapter>> chaptersOf(int fd) {
    std::optional<FdMediaSource> source;
    const auto input = openFromStart(fd, source);
    if (!input)
        return std::nullopt;
    std::vector<Chapter> chapters;
    const AVFormatContext* f = input->format();
    for (unsigned i = 0; i < f->nb_chapters; ++i) {
        const AVChapter* c = f->chapters[i];
        const AVDictionaryEntry* title = av_dict_get(c->metadata, "title", nullptr, 0);
        // Ticks become seconds here, so files with different time bases can be compared: 90000
        // ticks at 1/1000 is 90 s. A missing title becomes an empty one, and the two compare
        // equal.
        chapters.push_back({double(c->start) * av_q2d(c->time_base), double(c->end) * av_q2d(c->time_base),
                            title ? QByteArray(title->value) : QByteArray()});
    }
    return chapters;
}

QString trackWord(AVMediaType type) {
    switch (type) {
    case AVMEDIA_TYPE_VIDEO: return QStringLiteral("video");
    case AVMEDIA_TYPE_AUDIO: return QStringLiteral("audio");
    case AVMEDIA_TYPE_SUBTITLE: return QStringLiteral("subtitle");
    default: return QStringLiteral("other");
    }
}

}  // namespace

bool isKeptTrack(const AVStream* s) {
    switch (s->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO: return !(s->disposition & AV_DISPOSITION_ATTACHED_PIC);
    case AVMEDIA_TYPE_AUDIO:
    case AVMEDIA_TYPE_SUBTITLE: return true;
    default: return false;
    }
}

// The checks go from broad to narrow, so the message names the largest change: kind, frames,
// number of parts, then the size of each part. Pixels are not compared.
StripStatus pictureKept(int sourceFd, int cleanedFd) {
    const Mapped source(sourceFd), cleaned(cleanedFd);
    if (!cleaned.data())
        return notKept(QStringLiteral("The cleaned picture could not be read back."));
    if (!source.data())
        return notKept(QStringLiteral("The picture could not be read again."));
    // A picture is cleaned as its own kind, whatever its name says.
    auto kind = [](const Mapped& m) {
        // The minimum keeps the view inside a file shorter than the head that the registry wants.
        return platform::TypeRegistry::identifierForContent(QByteArrayView(
            m.data(), qsizetype(std::min<std::size_t>(m.size(), platform::TypeRegistry::kContentHeadBytes))));
    };
    if (kind(source) != kind(cleaned))
        return notKept(QStringLiteral("Cleaning would change what kind of picture it is, so it was left as it was."));
    const platform::ImageFacts was = platform::imageFacts(source.data(), source.size());
    const platform::ImageFacts is = platform::imageFacts(cleaned.data(), cleaned.size());
    if (is.frames != was.frames)
        return notKept(QStringLiteral("Cleaning would keep %1 of its %2 frames.").arg(is.frames).arg(was.frames));
    // Has to come before the loop below, which indexes both lists by the source's count.
    if (is.parts.size() != was.parts.size())
        return notKept(
            QStringLiteral("Cleaning would keep %1 of its %2 pictures.").arg(is.parts.size()).arg(was.parts.size()));
    for (std::size_t i = 0; i < was.parts.size(); ++i)
        if (is.parts[i].width != was.parts[i].width || is.parts[i].height != was.parts[i].height)
            return notKept(QStringLiteral("Cleaning would change the size of its picture %1.").arg(i + 1));
    return std::nullopt;
}

// With `samplesCopied` false the film was encoded again, so its codecs and sample counts may
// differ, and the chapters, the number of tracks and their types are what is compared.
StripStatus filmKept(int sourceFd, int cleanedFd, bool samplesCopied) {
    // Every chapter, where it starts and ends (to a millisecond: containers
    // keep their own clocks) and its title.
    const auto chaptersWere = chaptersOf(sourceFd), chaptersAre = chaptersOf(cleanedFd);
    if (!chaptersWere || !chaptersAre)
        return notKept(QStringLiteral("The cleaned film could not be read back."));
    if (chaptersAre->size() != chaptersWere->size())
        return notKept(QStringLiteral("Cleaning would keep %1 of its %2 chapters.")
                           .arg(chaptersAre->size())
                           .arg(chaptersWere->size()));
    for (std::size_t i = 0; i < chaptersWere->size(); ++i) {
        const Chapter &a = (*chaptersWere)[i], &b = (*chaptersAre)[i];
        // Starts of 12.3456 and 12.3460 differ by 0.4 ms and pass; 12.345 and 12.347 differ by 2
        // ms and fail.
        if (std::abs(a.start - b.start) > 1e-3 || std::abs(a.end - b.end) > 1e-3 || a.title != b.title)
            return notKept(QStringLiteral("Cleaning would change its chapter %1.").arg(i + 1));
    }
    // Asking for no counts spares a film without an index a full read whose totals would go
    // unused.
    const Samples count = samplesCopied ? Samples::indexed : Samples::none;
    const auto was = tracksOf(sourceFd, count);
    if (!was)
        return notKept(QStringLiteral("The film could not be read again."));
    const auto is = tracksOf(cleanedFd, count);
    if (!is)
        return notKept(QStringLiteral("The cleaned film could not be read back."));
    if (is->size() != was->size())
        return notKept(QStringLiteral("Cleaning would keep %1 of its %2 video, audio and subtitle tracks.")
                           .arg(is->size())
                           .arg(was->size()));
    for (std::size_t i = 0; i < was->size(); ++i) {
        const Track& a = (*was)[i];
        const Track& b = (*is)[i];
        // Tracks are matched by position, so swapping a video and an audio track counts as a
        // change.
        if (a.type != b.type || (samplesCopied && a.codec != b.codec))
            return notKept(QStringLiteral("Cleaning would change its track %1 (%2).").arg(i + 1).arg(trackWord(a.type)));
    }
    if (!samplesCopied)
        return std::nullopt;
    // Where the two indexes disagree, every packet of both is counted.
    bool differ = false;
    // Either side may hold index totals or packet counts, depending on whether all its kept tracks
    // had index entries.
    for (std::size_t i = 0; i < was->size(); ++i)
        differ = differ || (*was)[i].samples != (*is)[i].samples;
    if (!differ)
        return std::nullopt;
    // A difference is not yet a loss: a fragmented source may index 30 of its 300 samples while
    // the cleaned copy indexes all 300. Reading both gives 300 and 300, and the film passes.
    const auto wasRead = tracksOf(sourceFd, Samples::read);
    const auto isRead = tracksOf(cleanedFd, Samples::read);
    if (!wasRead || !isRead || wasRead->size() != isRead->size())
        return notKept(QStringLiteral("The cleaned film could not be read back."));
    for (std::size_t i = 0; i < wasRead->size(); ++i)
        if ((*wasRead)[i].samples != (*isRead)[i].samples)
            return notKept(QStringLiteral("Cleaning would keep %1 of the %2 samples of its track %3 (%4).")
                               .arg((*isRead)[i].samples)
                               .arg((*wasRead)[i].samples)
                               .arg(i + 1)
                               .arg(trackWord((*wasRead)[i].type)));
    return std::nullopt;
}

}  // namespace photometa::detail
