// `tw_bench_decoding [--rounds N]`: every path that decodes a picture from
// outside, fed the hostile set and real progressive photos (the decoding
// tests' files), each decode in a child process of its own. Prints, per
// path, the hostile set's worst peak memory and worst processor and wall
// time (and which file), and each photo's peak and times (medians of the
// rounds), the peak of a Similar Photos scan of sixteen large photos on
// eight workers, then one SUMMARY line.

#include "tests/common/DecodePaths.h"
#include "tests/common/HeifPictures.h"
#include "tests/common/HostileImages.h"
#include "ui/LibraryLogging.h"

#include <QApplication>
#include <QImageReader>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tw::test;

namespace {

struct Cost {
    double peakMb = 0, cpu = 0, wall = 0;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The medians of `rounds` decodes of one file by one path.
Cost measure(Path path, const QString& file, const QString& workRoot, int rounds, bool* failed) {
    std::vector<double> peaks, cpus, walls;
    for (int r = 0; r < rounds; ++r) {
        const QString work = workRoot + QStringLiteral("/%1-%2").arg(int(path)).arg(r);
        QDir().mkpath(work);
        const Measured m = inChild([&] { return decodeBy(path, file, work); });
        if (!m.failure.isEmpty()) {
            std::fprintf(stderr, "%s through %s: %s\n", qPrintable(file), nameOf(path), qPrintable(m.failure));
            *failed = true;
        }
        peaks.push_back(double(m.peakBytes) / 1e6);
        cpus.push_back(m.cpuSeconds);
        walls.push_back(m.wallSeconds);
        QDir(work).removeRecursively();
    }
    return {median(peaks), median(cpus), median(walls)};
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::routeLibraryMessages();  // as the apps do: the readers' notices stay off the table
    int rounds = 3;
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--rounds")
            rounds = std::max(1, QByteArray(argv[i + 1]).toInt());

    QTemporaryDir dir;
    std::vector<std::pair<QString, QString>> hostile, photos;  // name, path
    auto keep = [&](std::vector<PictureFile> files, std::vector<std::pair<QString, QString>>& into) {
        for (const PictureFile& f : files) {
            const QString folder = dir.filePath(QStringLiteral("in-%1").arg(hostile.size() + photos.size() + into.size()));
            QDir().mkpath(folder);
            QFile out(folder + QLatin1Char('/') + f.name);
            out.open(QIODevice::WriteOnly);
            out.write(f.data);
            if (f.sparseTo > 0)
                out.resize(f.sparseTo);
            into.emplace_back(f.name, out.fileName());
        }
    };
    std::vector<PictureFile> hostileFiles = hostilePictures();
    if (QByteArray heif = heifPicture(8192, 8192); !heif.isEmpty()) {
        hostileFiles.push_back({QStringLiteral("sagt 64 ist 8192.heic"), withStatedSize(heif, 64, 64)});
        hostileFiles.push_back({QStringLiteral("riesig 8192.heic"), std::move(heif)});
    }
    if (QByteArray heif = heifWithExifNamedOver(32, 8 << 20); !heif.isEmpty())
        hostileFiles.push_back({QStringLiteral("exif 32 mal.heic"), std::move(heif)});
    keep(std::move(hostileFiles), hostile);
    keep(realPhotos(), photos);
    QImageReader::supportedImageFormats();
    imageDecoderAvailable();

    std::printf("%d round(s); peak memory above what the process held before, processor and wall time; "
                "hostile: the worst file, photos: medians\n\n",
                rounds);
    std::printf("%-17s | %-37s | %-37s", "path", "hostile worst peak", "hostile worst time (cpu / wall)");
    for (const auto& [name, path] : photos)
        std::printf(" | %-24s", qPrintable(name));
    std::printf("\n");
    bool failed = false;
    double worstPeak = 0, worstCpu = 0;
    for (const Path path : kAllPaths) {
        Cost peak, time;
        QString peakName, timeName;
        for (const auto& [name, file] : hostile) {
            const Cost c = measure(path, file, dir.filePath(QStringLiteral("work")), rounds, &failed);
            if (c.peakMb >= peak.peakMb) {
                peak = c;
                peakName = name;
            }
            if (c.cpu >= time.cpu) {
                time = c;
                timeName = name;
            }
        }
        worstPeak = std::max(worstPeak, peak.peakMb);
        worstCpu = std::max(worstCpu, time.cpu);
        std::printf("%-17s | %6.0f MB  %-26s | %5.2f / %5.2f s  %-20s", nameOf(path), peak.peakMb,
                    qPrintable(peakName), time.cpu, time.wall, qPrintable(timeName));
        for (const auto& [name, file] : photos) {
            const Cost c = measure(path, file, dir.filePath(QStringLiteral("work")), rounds, &failed);
            std::printf(" | %4.0f MB %5.2f / %5.2f s", c.peakMb, c.cpu, c.wall);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    double parallelPeak = 0;
    // The scan's workers side by side: sixteen 50-megapixel progressive
    // photos in eight folders, eight workers, one budget between them.
    {
        const QString folder = dir.filePath(QStringLiteral("parallel"));
        const QByteArray photo = progressivePhoto(8688, 5792);
        for (int i = 0; i < 16; ++i) {
            QDir().mkpath(folder + QStringLiteral("/%1").arg(i % 8));
            QFile out(folder + QStringLiteral("/%1/photo %2.jpg").arg(i % 8).arg(i));
            out.open(QIODevice::WriteOnly);
            out.write(photo);
        }
        TWScanOperation::setWorkerCountOverride(8);
        const Measured m = inChild([&] {
            const int hashed = photosHashedBySimilarPhotosWalk(folder);
            return Answer{hashed == 16, QString::number(hashed)};
        });
        TWScanOperation::setWorkerCountOverride(0);
        failed = failed || !m.failure.isEmpty() || !m.answer.decoded;
        std::printf("\nsimilar photos, 16 photos of 50 MP on 8 workers: %.0f MB at the peak, %.2f s cpu, %.2f s wall, "
                    "%s hashed\n",
                    double(m.peakBytes) / 1e6, m.cpuSeconds, m.wallSeconds, qPrintable(m.answer.reason));
        parallelPeak = double(m.peakBytes) / 1e6;
    }
    std::printf("\nSUMMARY decoding hostile_worst_peak_mb=%.0f hostile_worst_cpu_s=%.2f parallel_scan_peak_mb=%.0f "
                "failed=%d\n",
                worstPeak, worstCpu, parallelPeak, failed ? 1 : 0);
    return failed ? 1 : 0;
}
