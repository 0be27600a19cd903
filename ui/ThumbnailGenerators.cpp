#include "ui/ThumbnailGenerators.h"

#include <QFile>
#include <QImageReader>
#include <QMimeDatabase>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>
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
    // By name only: sniffing the content would read the file on the GUI thread.
    // The kind depends only on the extension here, so it is looked up once per extension.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot <= slash + 1)
        return ContentKind::none;  // no extension (or a dot file)
    const QString suffix = path.mid(dot + 1).toLower();
    static std::mutex mutex;
    static QHash<QString, ContentKind> bySuffix;
    std::lock_guard lock(mutex);
    const auto it = bySuffix.constFind(suffix);
    if (it != bySuffix.constEnd())
        return *it;
    static const QMimeDatabase db;
    const ContentKind kind = kindOf(db.mimeTypeForFile(QStringLiteral("x.") + suffix, QMimeDatabase::MatchExtension));
    bySuffix.insert(suffix, kind);
    return kind;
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
platform::MemoryReservation reservationFor(const GenerateOptions& options) {
    const platform::CancelToken cancel = options.cancel;
    return platform::MemoryReservation(options.budget ? &options.budget->memory() : nullptr,
                                       [cancel] { return cancel.isCancelled(); });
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
Generated childAnswer(const platform::ProcessResult& result, const char* kind, QSize bounded) {
    if (result.cancelled)
        return {QImage(), kCancelled};
    if (result.timedOut)
        return {QImage(), QStringLiteral("Took too long to decode (more than %1 seconds).").arg(childDeadlineSeconds)};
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
    const QByteArray program = thumbnailerPath();
    if (program.isEmpty())
        return {QImage(), QStringLiteral("The thumbnailer is not installed.")};
    platform::MemoryReservation reservation = reservationFor(options);
    if (!reservation.hold(childReservationBytes))
        return {QImage(), kCancelled};

    const QSize bounded = maxPixels.boundedTo(QSize(16384, 16384)).expandedTo(QSize(1, 1));
    platform::ProcessRequest request(program);
    request.arguments = {QByteArray(kind), QByteArray::number(bounded.width()), QByteArray::number(bounded.height()),
                         QByteArray::number(childMemoryBytes >> 20)};
    request.inheritedDescriptors = {fd};
    request.output = platform::ProcessOutput::StdoutOnly;
    request.outputCap = qint64(sizeof(ThumbnailerRecord)) + qint64(bounded.width()) * bounded.height() * 4;
    request.timeoutSeconds = childDeadlineSeconds;
    request.killGraceSeconds = 1.0;
    request.ownProcessGroup = true;
    request.cancel = options.cancel;
    const platform::ProcessResult result = platform::ProcessRunner::run(request);
    return childAnswer(result, kind, bounded);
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
