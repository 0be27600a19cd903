#pragma once

// Every path of the apps that decodes a picture from outside, each callable
// on a file, and a way to run one decode in a child process of its own that
// measures its peak memory and its time alone. For the decoding tests and
// the decoding benchmark.

#include "features/photometadata/ImageMetadataStripper.h"
#include "features/photometadata/MediaMetadataReader.h"
#include "features/screenshots/ScreenshotFolder.h"
#include "features/similar/SimilarPhotosVM.h"
#include "platform/BoundedImage.h"
#include "platform/BundleFacts.h"
#include "platform/ProcessMemory.h"
#include "platform/Roots.h"
#include "scan/FileHashes.h"
#include "scan/TWScanOperation.h"
#include "system/SystemInfo.h"
#include "ui/ThumbnailGenerators.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tw::test {

inline const QString kTooLarge = QStringLiteral("Too large to decode safely.");

// What a path made of a file: a picture (or a hash), or not, and the reason
// it told when it has one to tell.
struct Answer {
    bool decoded = false;
    QString reason;
};

// One decode as a child process measured it.
struct Measured {
    Answer answer;
    qint64 peakBytes = -1;  // -1: the peak cannot be read here
    double cpuSeconds = 0;
    double wallSeconds = 0;
    QString failure;  // the child did not end by itself
};

inline double cpuSecondsSoFar() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + at, size_t(bytes.size() - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
    }
    return true;
}

// Runs `decode` in a forked child and reads back what it answered, its peak
// memory above what it held before, and the processor time it took.
inline Measured inChild(const std::function<Answer()>& decode) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {{}, -1, 0, 0, QStringLiteral("no pipe")};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        const bool peaks = platform::ProcessMemory::resetPeak();
        const qint64 before = platform::ProcessMemory::statusBytes("VmRSS:");
        const double cpu = cpuSecondsSoFar();
        QElapsedTimer wall;
        wall.start();
        const Answer answer = decode();
        const double spent = cpuSecondsSoFar() - cpu;
        const double took = double(wall.nsecsElapsed()) / 1e9;
        const qint64 peak = peaks ? platform::ProcessMemory::statusBytes("VmHWM:") - before : -1;
        const QByteArray line = QByteArray::number(answer.decoded ? 1 : 0) + '\n' + QByteArray::number(peak) + '\n' +
                                QByteArray::number(spent, 'f', 3) + '\n' + QByteArray::number(took, 'f', 3) + '\n' +
                                answer.reason.toUtf8();
        writeAll(pipeFds[1], line);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    if (child < 0) {
        ::close(pipeFds[0]);
        return {{}, -1, 0, 0, QStringLiteral("no child")};
    }
    QByteArray got;
    // A guard against a child that hangs, far beyond any decode's bound.
    pollfd wait{pipeFds[0], POLLIN, 0};
    bool hung = false;
    for (;;) {
        const int ready = ::poll(&wait, 1, 300'000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            hung = true;
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got.append(buffer, n);
    }
    ::close(pipeFds[0]);
    if (hung)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    Measured m;
    if (hung)
        m.failure = QStringLiteral("hung");
    else if (WIFSIGNALED(status))
        m.failure = QStringLiteral("killed by signal %1").arg(WTERMSIG(status));
    const QList<QByteArray> lines = got.split('\n');
    if (lines.size() >= 5 && m.failure.isEmpty()) {
        m.answer.decoded = lines[0] == "1";
        m.peakBytes = lines[1].toLongLong();
        m.cpuSeconds = lines[2].toDouble();
        m.wallSeconds = lines[3].toDouble();
        m.answer.reason =
            QString::fromUtf8(got.mid(lines[0].size() + lines[1].size() + lines[2].size() + lines[3].size() + 4));
    } else if (m.failure.isEmpty()) {
        m.failure = QStringLiteral("no answer");
    }
    return m;
}

inline QString reasonOf(ImageHashFailure failure) {
    switch (failure) {
    case ImageHashFailure::tooMuchMemory: return kTooLarge;
    case ImageHashFailure::tooManyScans: return QStringLiteral("Too many scans to decode safely.");
    case ImageHashFailure::notDecoded: return QStringLiteral("not decoded");
    case ImageHashFailure::heifUnavailable: return QStringLiteral("no libheif");
    case ImageHashFailure::decoderUnavailable: return QStringLiteral("no decoder");
    case ImageHashFailure::cancelled: return QStringLiteral("cancelled");
    }
    return {};
}

inline QByteArray enc(const QString& path) { return QFile::encodeName(path); }

// The file under another name: a hard link (a sparse file of gigabytes is
// never written out), else a copy.
inline bool placeAs(const QString& file, const QString& as) {
    return ::link(enc(file).constData(), enc(as).constData()) == 0 || QFile::copy(file, as);
}

// How many of the photos below folder a Similar Photos walk gave a
// perceptual hash.
inline int photosHashedBySimilarPhotosWalk(const QString& folder) {
    TWScanService::Options options =
        TWScanService::Options::preset(TWScanService::Options::PresetKind::similarPhotos, enc(folder));
    options.minFileSize = 0;
    const TWScanService::Result result = TWScanOperation::walk(enc(folder), options);
    int hashed = 0;
    for (const auto& node : result.nodes)
        hashed += node.pHash64.has_value() ? 1 : 0;
    return hashed;
}

// The paths, each given the file to decode and a folder of its own to work in.
enum class Path {
    scanDecoder,      // the scan's image decoder module (perceptual hashes)
    thumbnail,        // result-list thumbnails
    preview,          // a large preview
    bundleIcon,       // an application's icon file
    metadataRead,     // photo metadata read
    metadataRemoval,  // photo metadata removal (a cleaned copy)
    boundedReader,    // the clipboard, feed and logo reader
    screenshotSize,   // screenshots' header sizes
    desktopPicture,   // the system's desktop picture
    similarPhotos,    // Similar Photos end to end: a scan and its note
};

inline const char* nameOf(Path p) {
    switch (p) {
    case Path::scanDecoder: return "scan decoder";
    case Path::thumbnail: return "thumbnail";
    case Path::preview: return "preview";
    case Path::bundleIcon: return "bundle icon";
    case Path::metadataRead: return "metadata read";
    case Path::metadataRemoval: return "metadata removal";
    case Path::boundedReader: return "bounded reader";
    case Path::screenshotSize: return "screenshot size";
    case Path::desktopPicture: return "desktop picture";
    case Path::similarPhotos: return "similar photos";
    }
    return "?";
}

inline Answer decodeBy(Path path, const QString& file, const QString& work) {
    switch (path) {
    case Path::scanDecoder: {
        const int fd = ::open(enc(file).constData(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        ::fstat(fd, &st);
        const ImageHashOutcome outcome = perceptualHashOutcomeOfDescriptor(fd, st.st_size);
        ::close(fd);
        return {outcome.hash.has_value(), outcome.hash ? QString() : reasonOf(outcome.failure)};
    }
    case Path::thumbnail:
    case Path::preview: {
        const QSize box = path == Path::thumbnail ? QSize(256, 256) : QSize(1600, 1200);
        const ui::thumbs::Generated made = ui::thumbs::generateImage(file, box);
        return {!made.image.isNull(), made.refusal};
    }
    case Path::bundleIcon: return {!platform::BundleFacts::decodeIcon(enc(file), 128).isNull(), {}};
    case Path::metadataRead: return {photometa::MediaMetadataReader::readImageFile(enc(file)).has_value(), {}};
    case Path::metadataRemoval: {
        const QString to = work + QStringLiteral("/sauber.") + QFileInfo(file).suffix();
        const photometa::StripStatus status = photometa::ImageMetadataStripper::stripImageMetadata(enc(file), enc(to));
        return {!status, status ? status->description() : QString()};
    }
    case Path::boundedReader: {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        const platform::BoundedImageRead read = platform::readBoundedImage(f);
        return {!read.image.isNull(), platform::describe(read.refusal)};
    }
    case Path::screenshotSize:
        return {screenshots::isScreenshotFile(enc(file), screenshots::MediaKind::image, QSizeF(1920, 1080)), {}};
    case Path::desktopPicture: {
        const QString folder = work + QStringLiteral("/System/Library/Desktop Pictures");
        QDir().mkpath(folder);
        placeAs(file, folder + QStringLiteral("/Sonoma Horizont.heic"));
        platform::Roots::setSystemRoot(work);
        return {!SystemInfo::desktopPicture({QStringLiteral("Sonoma")}).isNull(), {}};
    }
    case Path::similarPhotos: {
        const QString folder = work + QStringLiteral("/Bilder \u00e9t\u00e9");
        QDir().mkpath(folder);
        placeAs(file, folder + QLatin1Char('/') + QFileInfo(file).fileName());
        TWScanService::Options options =
            TWScanService::Options::preset(TWScanService::Options::PresetKind::similarPhotos, enc(folder));
        options.minFileSize = 0;
        const TWScanService::Result result = TWScanOperation::walk(enc(folder), options);
        bool hashed = false;
        for (std::size_t i = 0; i < result.nodes.size(); ++i)
            hashed = hashed || result.nodes[i].pHash64.has_value();
        return {hashed, similarLeftOutText(result.imagesLeftOut)};
    }
    }
    return {};
}

inline constexpr Path kAllPaths[] = {Path::scanDecoder,  Path::thumbnail,       Path::preview,       Path::bundleIcon,
                              Path::metadataRead, Path::metadataRemoval, Path::boundedReader, Path::screenshotSize,
                              Path::desktopPicture, Path::similarPhotos};

}  // namespace tw::test
