#include "ui/ThumbnailGenerators.h"

#include <QFile>
#include <QImageReader>
#include <QMimeDatabase>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include <QHash>
#include <QLoggingCategory>

#include "platform/BoundedImage.h"
#include "platform/LazyLibrary.h"
#include "platform/SafeFile.h"
#include "ui/ThumbnailGate.h"
#include "ui/thumbnailer/FrameDecoders.h"

#ifndef TW_THUMBNAILER_BUILD_PATH
#define TW_THUMBNAILER_BUILD_PATH ""
#endif

namespace ui::thumbs {

namespace {

// A QFile over a descriptor that SafeFile opened; the file owns the descriptor.
std::unique_ptr<QFile> openSafely(const QString& path) {
    const int fd = platform::SafeFile::openRegular(path);
    if (fd < 0)
        return nullptr;
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    return file;
}

QImage fitWithin(const QImage& image, QSize maxPixels) {
    if (image.isNull() || (image.width() <= maxPixels.width() && image.height() <= maxPixels.height()))
        return image;
    return image.scaled(maxPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// The first bytes of a regular file (a FIFO or device is never opened),
// enough for the kinds told by their content.
QByteArray firstBytes(const QString& path) {
    const int fd = platform::SafeFile::openRegular(path);
    if (fd < 0)
        return {};
    QByteArray head(188 * 4 + 4, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(fd, head.data() + got, size_t(head.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    head.truncate(got);
    return head;
}

bool startsWithAny(const QMimeType& type, const QString& prefix) {
    if (type.name().startsWith(prefix))
        return true;
    for (const QString& parent : type.allAncestors())
        if (parent.startsWith(prefix))
            return true;
    return false;
}

}  // namespace

ContentKind kindOf(const QMimeType& type) {
    if (!type.isValid() || type.isDefault())
        return ContentKind::none;
    if (startsWithAny(type, QStringLiteral("video/")))
        return ContentKind::movie;
    if (startsWithAny(type, QStringLiteral("image/")))
        return ContentKind::image;
    if (type.inherits(QStringLiteral("application/pdf")))
        return ContentKind::pdf;
    return ContentKind::none;
}

ContentKind resolveKind(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return ContentKind::none;
    // By name, looked up once per extension; the content is read only for an
    // extension of two kinds.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot <= slash + 1)
        return ContentKind::none;  // no extension (or a dot file)
    const QString suffix = path.mid(dot + 1).toLower();
    static const QMimeDatabase db;
    // An extension that names types of two kinds (".ts": a translation
    // source or an MPEG transport stream) is told by its first bytes.
    struct SuffixKind {
        ContentKind kind = ContentKind::none;
        bool twoKinds = false;
    };
    SuffixKind known;
    {
        static std::mutex mutex;
        static QHash<QString, SuffixKind> bySuffix;
        std::lock_guard lock(mutex);
        const auto it = bySuffix.constFind(suffix);
        if (it != bySuffix.constEnd()) {
            known = *it;
        } else {
            const QString name = QStringLiteral("x.") + suffix;
            known.kind = kindOf(db.mimeTypeForFile(name, QMimeDatabase::MatchExtension));
            for (const QMimeType& type : db.mimeTypesForFileName(name))
                known.twoKinds = known.twoKinds || kindOf(type) != known.kind;
            bySuffix.insert(suffix, known);
        }
    }
    if (!known.twoKinds)
        return known.kind;
    const QByteArray head = firstBytes(path);
    if (isTransportStream(head))
        return ContentKind::movie;
    return kindOf(db.mimeTypeForFileNameAndData(QStringLiteral("x.") + suffix, head));
}

bool isTransportStream(const QByteArray& head) {
    // Packets of 188 bytes, each starting with the sync byte 0x47; or of
    // 192, each after a time code of four bytes (M2TS).
    for (const int packet : {188, 192}) {
        const int skip = packet - 188;
        int synced = 0;
        for (qsizetype at = skip; at < head.size() && head[at] == '\x47'; at += packet)
            ++synced;
        if (synced >= 3 && synced >= int((head.size() - skip) / packet))
            return true;
    }
    return false;
}

std::int64_t imageCost(const platform::ImageFacts& facts, qint64 fileBytes, QSize maxPixels) {
    if (facts.parts.empty())
        return ThumbnailGate::memoryBudget;
    std::int64_t cost = 0;
    for (const platform::ImagePart& part : facts.parts) {
        const QSize whole(int(std::min<std::int64_t>(part.width, INT_MAX)),
                          int(std::min<std::int64_t>(part.height, INT_MAX)));
        const QSize scaled = platform::scaledToFit(whole, maxPixels);
        cost = std::max(cost, platform::readCost(facts, part, scaled.isValid() ? scaled.width() : 0,
                                                 scaled.isValid() ? scaled.height() : 0));
    }
    return std::min<std::int64_t>(fileBytes + cost + (1LL << 20), ThumbnailGate::memoryBudget);
}

namespace {

// The budget a generation reserves its memory from (none without a gate),
// and its cancel flag as the budget asks it.
platform::MemoryReservation reservationFor(const GenerateOptions& options,
                                           platform::MemoryBudget::Line line = platform::MemoryBudget::Line::pictures) {
    const platform::CancelToken cancel = options.cancel;
    return platform::MemoryReservation(options.budget ? &options.budget->memory() : nullptr,
                                       [cancel] { return cancel.isCancelled(); }, line);
}

const QString kCancelled = QStringLiteral("Cancelled.");

}  // namespace

Generated generateImage(const QString& path, QSize maxPixels, const GenerateOptions& options) {
    auto file = openSafely(path);
    if (!file)
        return {};
    // Bytes past the budget could not be decoded within it anyway.
    constexpr qint64 kMostBytes = platform::kDecodeBudgetBytes;
    if (file->size() > kMostBytes)
        return {QImage(), platform::describe(platform::ImageRefusal::tooMuchMemory)};
    // The file's bytes are reserved before they are read, and the rest of
    // the decode once its headers tell what it costs. Where the rest does
    // not fit at once, the bytes are let go with their share and the whole
    // is waited for, then read again: nothing is held that the budget does
    // not count. Read whole once per try, so the headers judged, the memory
    // reserved and the decode all see the same bytes.
    platform::MemoryReservation reservation = reservationFor(options);
    std::int64_t need = file->size() + (1LL << 20);
    for (int tries = 0; tries < 3; ++tries) {
        if (!reservation.hold(need))
            return {QImage(), kCancelled};
        const qint64 room = reservation.held() - (1LL << 20);
        if (!file->seek(0))
            return {};
        QByteArray bytes = file->read(room + 1);
        if (bytes.size() > room) {
            // It grew since it was sized.
            if (bytes.size() > kMostBytes)
                return {QImage(), platform::describe(platform::ImageRefusal::tooMuchMemory)};
            need = file->size() + (1LL << 20);
            reservation.release();
            continue;
        }
        platform::ImageFacts facts = platform::imageFacts(bytes);
        if (facts.refusal != platform::ImageRefusal::none)
            return {QImage(), platform::describe(facts.refusal)};
        // An animated WebP shows its first frame, read as a still picture:
        // Qt's reader would keep the whole canvas of the animation for it.
        if (facts.format == platform::ImageFormat::webp && facts.frames > 1) {
            const std::vector<std::uint8_t> first = platform::image_bounds::webpFirstFrame(
                {reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())});
            if (first.empty())
                return {};
            bytes = QByteArray(reinterpret_cast<const char*>(first.data()), qsizetype(first.size()));
            facts = platform::imageFacts(bytes);
        }
        need = imageCost(facts, bytes.size(), maxPixels);
        if (!reservation.hold(need)) {
            bytes.clear();
            reservation.release();
            continue;
        }
        file.reset();
        const platform::BoundedImageRead read = platform::readBoundedImage(bytes, [&](QImageReader& reader) {
            reader.setAutoTransform(true);
            // Decoded straight at the small size where the format can (JPEG
            // scales in the decoder), else scaled as it is read.
            reader.setScaledSize(platform::scaledToFit(reader.size(), maxPixels));
        });
        return {fitWithin(read.image, maxPixels), platform::describe(read.refusal)};
    }
    return {};  // it changed at every read
}

QByteArray thumbnailerPath() {
    static const QByteArray path = QByteArray::fromStdString(
        platform::ownProgramPath("tarnwick-thumbnailer", "TW_THUMBNAILER", TW_THUMBNAILER_BUILD_PATH));
    return path;
}

namespace {

QString tookTooLong(double seconds = childDeadlineSeconds) {
    return QStringLiteral("Took too long to decode (more than %1 seconds).").arg(seconds);
}

QString describe(ChildStatus status, const char* kind) {
    switch (status) {
    case ChildStatus::decoded: return {};
    case ChildStatus::unreadable: return QStringLiteral("Not readable as a %1.").arg(QLatin1String(kind));
    case ChildStatus::tooLarge: return platform::describe(platform::ImageRefusal::tooMuchMemory);
    case ChildStatus::tooManyScans: return platform::describe(platform::ImageRefusal::tooManyScans);
    case ChildStatus::notAVideo: return QStringLiteral("A picture, not a video.");
    }
    return {};
}

// What a child's end and record say.
Generated childAnswer(const platform::ProcessResult& result, const char* kind, QSize bounded, double deadline) {
    if (result.cancelled)
        return {QImage(), kCancelled};
    if (result.timedOut)
        return {QImage(), tookTooLong(deadline)};
    if (!result.started() || !result.exited)
        return {QImage(), result.started() && result.signal != 0
                              ? QStringLiteral("The decoder stopped on this file: damaged, or past its memory bound.")
                              : QStringLiteral("The thumbnailer did not run (%1).").arg(result.describe())};
    ThumbnailerRecord record;
    if (result.exitCode != 0 || result.output.size() < qsizetype(sizeof record))
        return {QImage(), QStringLiteral("The thumbnailer gave no answer (%1).").arg(result.describe())};
    std::memcpy(&record, result.output.constData(), sizeof record);
    if (std::memcmp(record.magic, ThumbnailerRecord().magic, sizeof record.magic) != 0)
        return {QImage(), QStringLiteral("The thumbnailer gave no answer.")};
    const std::int64_t peak = record.peakBytes > 0 ? std::int64_t(record.peakBytes) : -1;
    const auto status = static_cast<ChildStatus>(record.status);
    if (status != ChildStatus::decoded)
        return {QImage(), describe(status, std::strcmp(kind, "pdf") == 0 ? "PDF" : "video"), peak};
    const auto format = static_cast<QImage::Format>(record.format);
    const qint64 rowBytes = qint64(record.width) * 4;
    if (record.width == 0 || record.height == 0 || record.width > uint(bounded.width()) ||
        record.height > uint(bounded.height()) ||
        (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
         format != QImage::Format_ARGB32_Premultiplied) ||
        result.output.size() != qsizetype(sizeof record) + qsizetype(rowBytes * record.height))
        return {QImage(), QStringLiteral("The thumbnailer gave no answer.")};
    const auto* pixels = reinterpret_cast<const uchar*>(result.output.constData() + sizeof record);
    QImage image(int(record.width), int(record.height), format);
    if (image.isNull())
        return {};
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(image.scanLine(y), pixels + rowBytes * y, size_t(rowBytes));
    return {image, {}, peak};
}

// Files whose decode was ended at its deadline, by what they are (device,
// inode, size and time of change): one is not tried again, at another size
// or after its thumbnail left the cache, each time for the whole deadline.
// A file changed since is another file. Bounded, oldest first.
class TimedOutFiles final {
public:
    static TimedOutFiles& shared() {
        static auto* files = new TimedOutFiles;  // never destroyed: workers may ask at exit
        return *files;
    }
    static QByteArray identity(int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return {};
        return QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino)) + ':' +
               QByteArray::number(qint64(st.st_size)) + ':' + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' +
               QByteArray::number(qint64(st.st_mtim.tv_nsec));
    }
    bool contains(const QByteArray& id) const {
        std::lock_guard lock(mutex_);
        return !id.isEmpty() && std::find(ids_.begin(), ids_.end(), id) != ids_.end();
    }
    void add(const QByteArray& id) {
        std::lock_guard lock(mutex_);
        if (id.isEmpty() || std::find(ids_.begin(), ids_.end(), id) != ids_.end())
            return;
        if (ids_.size() >= kMost)
            ids_.pop_front();
        ids_.push_back(id);
    }

private:
    static constexpr std::size_t kMost = 1024;
    mutable std::mutex mutex_;
    std::deque<QByteArray> ids_;
};

// One decode in tarnwick-thumbnailer: the file goes to it as an open
// descriptor, the image comes back on its standard output.
Generated decodeInChild(const char* kind, const QString& path, QSize maxPixels, const GenerateOptions& options) {
    if (options.cancel.isCancelled())
        return {QImage(), kCancelled};
    const int fd = platform::SafeFile::openRegular(path);
    if (fd < 0)
        return {};
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const QByteArray identity = TimedOutFiles::identity(fd);
    if (TimedOutFiles::shared().contains(identity))
        return {QImage(), tookTooLong()};
    const QByteArray program = thumbnailerPath();
    if (program.isEmpty())
        return {QImage(), QStringLiteral("The thumbnailer is not installed.")};
    platform::MemoryReservation reservation = reservationFor(options, platform::MemoryBudget::Line::children);
    if (!reservation.hold(childReservationBytes))
        return {QImage(), kCancelled};

    const QSize bounded = maxPixels.boundedTo(QSize(16384, 16384)).expandedTo(QSize(1, 1));
    platform::ProcessRequest request(program);
    request.arguments = {QByteArray(kind), QByteArray::number(bounded.width()), QByteArray::number(bounded.height()),
                         QByteArray::number(childMemoryBytes >> 20), QByteArray::number(::getpid())};
    request.inheritedDescriptors = {fd};
    request.output = platform::ProcessOutput::StdoutOnly;
    request.outputCap = qint64(sizeof(ThumbnailerRecord)) + qint64(bounded.width()) * bounded.height() * 4;
    request.timeoutSeconds = options.childDeadlineSeconds;
    request.killGraceSeconds = 1.0;
    request.ownProcessGroup = true;
    request.cancel = options.cancel;
    const platform::ProcessResult result = platform::ProcessRunner::run(request);
    if (result.timedOut && !result.cancelled)
        TimedOutFiles::shared().add(identity);
    return childAnswer(result, kind, bounded, options.childDeadlineSeconds);
}

}  // namespace

Generated generatePdf(const QString& path, QSize maxPixels, const GenerateOptions& options) {
    return decodeInChild("pdf", path, maxPixels, options);
}

Generated generateVideoFrame(const QString& path, QSize maxPixels, const GenerateOptions& options) {
    return decodeInChild("video", path, maxPixels, options);
}

Generated generate(ContentKind kind, const QString& path, QSize maxPixels, const GenerateOptions& options) {
    switch (kind) {
    case ContentKind::image:
        return generateImage(path, maxPixels, options);
    case ContentKind::pdf:
        return generatePdf(path, maxPixels, options);
    case ContentKind::movie:
        return generateVideoFrame(path, maxPixels, options);
    case ContentKind::none:
        break;
    }
    return {};
}

}  // namespace ui::thumbs
