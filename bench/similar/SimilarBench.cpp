// The similar photos finder's grouping and levels, measured.
//
//   tw_bench_similar [--dir DIR] [--pictures N] [--no-pictures] [--no-grouping]
//   tw_bench_similar --hash FILE...   (the engine's hash of each file)
//   tw_bench_similar --scan [N] [--rounds R] [--baseline OLD] [--no-decode]
//
// Grouping: 1,000, 10,000 and 50,000 hashes, all distinct (spread) and in
// clusters, per level, through the centre index and through the walk over
// every centre (the two must agree), the whole three-level pass over 50,000
// photos, and how long a cancel takes to stop a pass.
//
// Levels: N generated scenes, each saved with four variants (resized,
// recompressed, cropped, brightened), hashed by the scan engine, grouped at
// each level; precision and recall over pairs. The pictures stay in DIR
// (default /var/tmp/tw-bench-similar) for run.sh to hand to findimagedupes.
//
// Scan: N small photos (128 by 96, JPEG and PNG, default 50,000; half in one
// folder, half in folders of 500), made once in /var/tmp/tw-bench-similar-
// photos-N. Each round decodes every photo once, with the decoder calls the
// scan makes to get its pixels (JPEG at libjpeg's scaled size, PNG through
// libpng), on as many threads as the scan has workers, then runs the
// finder's model from Scan to the three levels grouped; both wall and CPU
// times and their ratio are printed. --baseline runs an earlier build of this benchmark first on
// the same photos.
#include "../common/Baseline.h"
#include "features/similar/SimilarGrouping.h"
#include "features/similar/SimilarPhotosVM.h"
#include "platform/Defaults.h"
#include "scan/FileHashes.h"
#include "scan/TWScanOperation.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImageReader>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace {

std::vector<quint64> spreadHashes(int n, std::mt19937_64& rng) {
    std::vector<quint64> out(static_cast<size_t>(n));
    for (auto& h : out)
        h = rng();
    return out;
}

// Clusters of about ten photos, each a few bits (0 to 10) off its seed.
std::vector<quint64> clusteredHashes(int n, std::mt19937_64& rng) {
    std::vector<quint64> seeds(size_t(std::max(1, n / 10)));
    for (auto& s : seeds)
        s = rng();
    std::vector<quint64> out(static_cast<size_t>(n));
    for (auto& h : out) {
        h = seeds[rng() % seeds.size()];
        const int flips = int(rng() % 11);
        for (int f = 0; f < flips; ++f)
            h ^= quint64(1) << (rng() % 64);
    }
    return out;
}

double millis(const std::function<void()>& fn, int rounds = 3) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        fn();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void benchGrouping() {
    std::printf("== Grouping (median of 3 for the index; ms)\n");
    std::printf("%-8s %-10s %-6s %10s %10s %8s %6s\n", "photos", "hashes", "level", "index", "walk", "groups", "same");
    std::mt19937_64 rng(38);
    for (int n : {1000, 10000, 50000}) {
        for (int kind = 0; kind < 2; ++kind) {
            const std::vector<quint64> hashes = kind == 0 ? spreadHashes(n, rng) : clusteredHashes(n, rng);
            for (const SimilarityLevel level : allSimilarityLevels()) {
                std::optional<std::vector<std::vector<std::uint32_t>>> fast, plain;
                const double indexMs = millis([&] { fast = bucketsByFirstCentre(hashes, int(level)); });
                const double walkMs = millis([&] { plain = bucketsByFirstCentreLinear(hashes, int(level)); }, 1);
                const size_t groups = size_t(std::count_if(fast->begin(), fast->end(), [](const auto& b) { return b.size() >= 2; }));
                std::printf("%-8d %-10s %-6d %10.1f %10.1f %8zu %6s\n", n, kind == 0 ? "spread" : "clustered", int(level),
                            indexMs, walkMs, groups, *fast == *plain ? "yes" : "NO");
            }
        }
    }

    // The whole pass as the finder runs it: three levels over photo nodes.
    for (int kind = 0; kind < 2; ++kind) {
        const std::vector<quint64> hashes = kind == 0 ? spreadHashes(50000, rng) : clusteredHashes(50000, rng);
        std::vector<HashedPhoto> photos;
        photos.reserve(hashes.size());
        for (size_t i = 0; i < hashes.size(); ++i) {
            PhotoNode n;
            n.path = "/bench/Pictures/photo-" + QByteArray::number(qulonglong(i)) + ".jpg";
            n.size = qint64(100000 + (hashes[i] % 4000000));
            n.pHash64 = hashes[i];
            photos.push_back({std::move(n), hashes[i]});
        }
        const double ms = millis([&] {
            for (const SimilarityLevel level : allSimilarityLevels())
                (void)groupsForLevel(photos, level);
        });
        std::printf("three-level pass over 50,000 %s photos: %.1f ms\n", kind == 0 ? "spread" : "clustered", ms);
    }

    // Cancel latency: raise the flag while a loose pass over 50,000 spread
    // hashes runs; the pass reads it before every photo.
    const std::vector<quint64> hashes = spreadHashes(50000, rng);
    std::vector<double> latencies;
    for (int round = 0; round < 5; ++round) {
        std::atomic<bool> cancel{false}, started{false};
        std::optional<std::vector<std::vector<std::uint32_t>>> out;
        QElapsedTimer stopped;
        std::thread worker([&] {
            started = true;
            out = bucketsByFirstCentre(hashes, int(SimilarityLevel::loose), &cancel);
        });
        while (!started)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + round * 20));
        stopped.start();
        cancel = true;
        worker.join();
        latencies.push_back(double(stopped.nsecsElapsed()) / 1e6);
        if (out)
            std::printf("cancel round %d: the pass had already finished\n", round);
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("cancel latency (5 rounds): median %.3f ms, worst %.3f ms\n\n", latencies[2], latencies.back());
}

// A scene: a gradient sky, a horizon band and a few shapes, all from the seed.
QImage scene(int seed, QSize size) {
    std::mt19937 rng(unsigned(seed) * 7919u + 11u);
    auto colour = [&] { return QColor::fromHsv(int(rng() % 360), 60 + int(rng() % 180), 60 + int(rng() % 190)); };
    QImage img(size, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width(), h = size.height();
    QLinearGradient sky(0, 0, (rng() % 2) * w, h);
    sky.setColorAt(0, colour());
    sky.setColorAt(1, colour());
    p.fillRect(img.rect(), sky);
    const int shapes = 3 + int(rng() % 4);
    for (int i = 0; i < shapes; ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(colour());
        const QRectF r((rng() % 1000) / 1000.0 * w * 0.8, (rng() % 1000) / 1000.0 * h * 0.8,
                       (100 + rng() % 500) / 1000.0 * w, (100 + rng() % 500) / 1000.0 * h);
        switch (rng() % 3) {
        case 0: p.drawEllipse(r); break;
        case 1: p.drawRect(r); break;
        default: {
            QPainterPath tri;
            tri.moveTo(r.left(), r.bottom());
            tri.lineTo(r.center().x(), r.top());
            tri.lineTo(r.right(), r.bottom());
            tri.closeSubpath();
            p.drawPath(tri);
        }
        }
    }
    p.end();
    return img;
}

QImage brightened(QImage img, int amount) {
    img = img.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = line[x];
            line[x] = qRgb(std::min(255, qRed(c) + amount), std::min(255, qGreen(c) + amount),
                           std::min(255, qBlue(c) + amount));
        }
    }
    return img;
}

struct Scored {
    double precision = 0, recall = 0;
    long tp = 0, fp = 0, fn = 0;
};

void benchPictures(const QString& dir, int count) {
    std::printf("== Levels on %d generated scenes with 4 variants each (pictures in %s)\n", count, qPrintable(dir));
    QDir().mkpath(dir);
    const QStringList variants{QStringLiteral("original"), QStringLiteral("resized"), QStringLiteral("recompressed"),
                               QStringLiteral("cropped"), QStringLiteral("brightened")};
    struct Entry {
        int base;
        int variant;
        QString path;
    };
    std::vector<Entry> entries;
    for (int s = 0; s < count; ++s) {
        const QImage img = scene(s, QSize(800, 600));
        const QString stem = dir + QStringLiteral("/s%1_").arg(s, 3, 10, QLatin1Char('0'));
        const QImage versions[] = {img, img.scaled(400, 300, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), img,
                                   img.copy(40, 30, 720, 540), brightened(img, 40)};
        const char* formats[] = {"JPG", "JPG", "JPG", "PNG", "PNG"};
        const int quality[] = {92, 90, 35, -1, -1};
        for (int v = 0; v < 5; ++v) {
            const QString path = stem + variants[v] + (v < 3 ? QStringLiteral(".jpg") : QStringLiteral(".png"));
            if (!QFile::exists(path))
                versions[v].save(path, formats[v], quality[v]);
            entries.push_back({s, v, path});
        }
    }
    std::vector<HashedPhoto> photos;
    std::vector<const Entry*> hashed;
    for (const Entry& e : entries) {
        const std::optional<std::uint64_t> h = perceptualHash64OfImage(QFile::encodeName(e.path));
        if (!h)
            continue;
        PhotoNode n;
        n.path = QFile::encodeName(e.path);
        photos.push_back({n, *h});
        hashed.push_back(&e);
    }
    std::printf("hashed %zu of %zu pictures\n", photos.size(), entries.size());
    std::printf("%-8s %10s %8s %8s %8s | recall by variant: %s\n", "level", "precision", "recall", "groups", "FP",
                "resized recompressed cropped brightened");
    for (const SimilarityLevel level : allSimilarityLevels()) {
        const auto buckets = bucketsByFirstCentre([&] {
            std::vector<quint64> h;
            for (const auto& p : photos)
                h.push_back(p.hash);
            return h;
        }(), int(level));
        std::vector<int> groupOf(photos.size(), -1);
        int groups = 0;
        for (size_t b = 0; b < buckets->size(); ++b) {
            if ((*buckets)[b].size() < 2)
                continue;
            for (const auto i : (*buckets)[b])
                groupOf[i] = int(b);
            ++groups;
        }
        Scored s;
        std::map<int, std::pair<int, int>> byVariant;  // variant -> (found, total) with its original
        for (size_t i = 0; i < photos.size(); ++i)
            for (size_t j = i + 1; j < photos.size(); ++j) {
                const bool truth = hashed[i]->base == hashed[j]->base;
                const bool said = groupOf[i] >= 0 && groupOf[i] == groupOf[j];
                s.tp += truth && said;
                s.fp += !truth && said;
                s.fn += truth && !said;
                if (truth && hashed[i]->variant == 0) {
                    auto& v = byVariant[hashed[j]->variant];
                    v.first += said;
                    ++v.second;
                }
            }
        s.precision = s.tp + s.fp ? double(s.tp) / double(s.tp + s.fp) : 1;
        s.recall = s.tp + s.fn ? double(s.tp) / double(s.tp + s.fn) : 1;
        std::printf("%-8d %10.3f %8.3f %8d %8ld |", int(level), s.precision, s.recall, groups, s.fp);
        for (int v = 1; v < 5; ++v)
            std::printf(" %5.2f", byVariant[v].second ? double(byVariant[v].first) / byVariant[v].second : 0.0);
        std::printf("\n");
    }
    std::printf("\n");
}

// The photos of the scan rounds, made once: scenes of 128 by 96, every
// third one a brightened or recompressed copy of the one before, JPEG and
// PNG in turn.
QStringList makePhotos(const QString& dir, int count) {
    auto pathOf = [&](int i) {
        const int half = count / 2;
        if (i < half)
            return dir + QStringLiteral("/Kamera \u00fcberall/IMG_%1").arg(i, 6, 10, QLatin1Char('0'));
        return dir + QStringLiteral("/Alben/Album %1/Foto %2").arg((i - half) / 500, 3, 10, QLatin1Char('0')).arg(i);
    };
    QStringList paths;
    for (int i = 0; i < count; ++i)
        paths << pathOf(i) + (i % 2 ? QStringLiteral(".png") : QStringLiteral(".jpg"));
    const QString marker = dir + QStringLiteral("/.complete");
    if (QFile::exists(marker))
        return paths;
    std::printf("making %d photos in %s\n", count, qPrintable(dir));
    std::fflush(stdout);
    for (const QString& path : paths)
        QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency() / 2); ++t)
        threads.emplace_back([&] {
            for (int i; (i = next.fetch_add(1)) < count;) {
                const int base = i - i % 3;
                QImage img = scene(base, QSize(128, 96));
                int quality = 88;
                if (i % 3 == 1)
                    img = brightened(img, 12);
                else if (i % 3 == 2)
                    quality = 55;
                img.save(paths[i], i % 2 ? "PNG" : "JPG", i % 2 ? -1 : quality);
            }
        });
    for (std::thread& t : threads)
        t.join();
    QFile f(marker);
    (void)f.open(QIODevice::WriteOnly);
    return paths;
}

// libjpeg and libpng report a fatal error through a jump back to the read.
struct DecodeError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};
void decodeErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<DecodeError*>(info->err)->jump, 1); }
void decodeQuiet(j_common_ptr) {}
void pngErrorJump(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngQuiet(png_structp, png_const_charp) {}

// A JPEG's pixels at the size the scan decodes it: the smallest of libjpeg's
// exact scales still 32 by 32.
bool decodeJpeg(FILE* file) {
    jpeg_decompress_struct info{};
    DecodeError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = decodeErrorExit;
    error.manager.output_message = decodeQuiet;
    std::vector<JSAMPLE> line;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    info.out_color_space = info.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    info.scale_num = 1;
    for (const unsigned denominator : {8u, 4u, 2u, 1u}) {
        info.scale_denom = denominator;
        jpeg_calc_output_dimensions(&info);
        if (denominator == 1 || (info.output_width >= 32 && info.output_height >= 32))
            break;
    }
    jpeg_start_decompress(&info);
    line.resize(size_t(info.output_width) * size_t(info.output_components));
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = line.data();
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// A PNG's pixels, whole, a row at a time, as 8-bit samples.
bool decodePng(FILE* file) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngErrorJump, pngQuiet);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_byte> line;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    line.resize(png_get_rowbytes(png, info));
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < png_get_image_height(png, info); ++y)
            png_read_row(png, line.data(), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Every photo opened and decoded once on `threads` threads, with the
// decoder calls the scan makes to get its pixels (JPEG scaled by libjpeg,
// PNG by libpng, anything else by Qt's reader); wall and CPU ms.
std::pair<double, double> decodeAll(const QStringList& paths, int threads) {
    const double cpu0 = bench::processCpuMs();
    QElapsedTimer t;
    t.start();
    std::atomic<int> next{0}, failed{0};
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; ++k)
        pool.emplace_back([&] {
            for (int i; (i = next.fetch_add(1)) < paths.size();) {
                const QByteArray path = QFile::encodeName(paths[i]);
                bool ok = false;
                if (path.endsWith(".jpg") || path.endsWith(".png")) {
                    if (FILE* file = std::fopen(path.constData(), "rbe")) {
                        ok = path.endsWith(".jpg") ? decodeJpeg(file) : decodePng(file);
                        std::fclose(file);
                    }
                } else {
                    QImageReader reader(paths[i]);
                    ok = !reader.read().isNull();
                }
                if (!ok)
                    failed.fetch_add(1);
            }
        });
    for (std::thread& th : pool)
        th.join();
    const double wall = double(t.nsecsElapsed()) / 1e6;
    if (failed)
        std::printf("(%d photos did not decode)\n", failed.load());
    return {wall, bench::processCpuMs() - cpu0};
}

struct ScanRound {
    double wall = 0, cpu = 0, engine = 0;
    size_t hashed = 0;
    std::array<size_t, 3> groups{};
};

// The finder's model from Scan to the three levels grouped, with an engine
// of its own (nothing kept from an earlier round).
ScanRound scanToGrouped(const QString& root) {
    TWScanService service;
    SimilarPhotosServices services = SimilarPhotosServices::standard();
    services.resolveRoot = [root](const TWRootChoice&) { return std::optional<QString>(root); };
    QElapsedTimer t;
    double engineMs = 0;
    services.scan = [&service, &t, &engineMs](const QByteArray& r, const TWScanService::Options& o,
                                              TWScanService::ProgressCallback p, SimilarPhotosServices::ScanDone d,
                                              QObject* c) {
        service.scan(
            r, o, {}, std::move(p),
            [&t, &engineMs, d = std::move(d)](const TWScanService::Result& result) {
                engineMs = double(t.nsecsElapsed()) / 1e6;
                d(result);
            },
            c);
    };
    SimilarPhotosVM vm(services);
    vm.setRootChoice(TWRootChoice::folder(root));
    QEventLoop loop;
    auto check = [&] {
        const bool done = vm.stage() == SimilarPhotosVM::Stage::results || vm.stage() == SimilarPhotosVM::Stage::empty
            || vm.stage() == SimilarPhotosVM::Stage::failed;
        if (done && !vm.isRebucketing() && !vm.hasRebucketTask())
            loop.quit();
    };
    QObject::connect(&vm, &SimilarPhotosVM::stageChanged, &loop, check, Qt::QueuedConnection);
    QObject::connect(&vm, &SimilarPhotosVM::rebucketChanged, &loop, check, Qt::QueuedConnection);
    const double cpu0 = bench::processCpuMs();
    t.start();
    vm.startScan();
    loop.exec();
    ScanRound r;
    r.wall = double(t.nsecsElapsed()) / 1e6;
    r.cpu = bench::processCpuMs() - cpu0;
    r.engine = engineMs;
    r.hashed = vm.cachedImgs().size();
    int i = 0;
    for (const SimilarityLevel level : allSimilarityLevels()) {
        const auto it = vm.prebuiltGroups().find(level);
        r.groups[size_t(i++)] = it == vm.prebuiltGroups().end() ? 0 : it->second.size();
    }
    return r;
}

void benchScan(int count, int rounds, bool decode) {
    static platform::MemoryDefaults group(QStringLiteral("group.com.quelvo.Tarnwick"));
    platform::Defaults::setGroupSuiteForTesting(&group);
    group.set(SimilarPhotosVM::minimumSizeKey(), 0);  // the photos are small
    const QString dir = QStringLiteral("/var/tmp/tw-bench-similar-photos-%1").arg(count);
    const QStringList paths = makePhotos(dir, count);
    const int threads = TWScanOperation::workerCount(false);
    std::printf("== Scan to grouped, %d photos of 128x96 (JPEG and PNG) in %s, %d threads\n", count, qPrintable(dir),
                threads);
    // engine-ms: when the engine's walk answered; scan-ms: the three levels
    // grouped and shown.
    std::printf("%-6s %10s %10s %10s %10s %10s %7s %8s %s\n", "round", "decode-ms", "decode-cpu", "engine-ms", "scan-ms",
                "scan-cpu", "ratio", "hashed", "groups near/similar/loose");
    std::vector<double> ratios, cpuRatios;  // rounds after the first: the first finds the cache cold
    for (int round = 1; round <= rounds; ++round) {
        const auto [decodeMs, decodeCpu] = decode ? decodeAll(paths, threads) : std::pair<double, double>(1, 0);
        const ScanRound s = scanToGrouped(dir);
        std::printf("%-6d %10.0f %10.0f %10.0f %10.0f %10.0f %7.2f %8zu %zu/%zu/%zu\n", round, decodeMs, decodeCpu,
                    s.engine, s.wall, s.cpu, s.wall / decodeMs, s.hashed, s.groups[0], s.groups[1], s.groups[2]);
        std::fflush(stdout);
        if (decode && (round > 1 || rounds == 1)) {
            ratios.push_back(s.wall / decodeMs);
            cpuRatios.push_back(decodeCpu > 0 ? s.cpu / decodeCpu : 0);
        }
    }
    if (!ratios.empty()) {
        // One line for scripts (bench/round.py).
        const auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
        };
        std::printf("SUMMARY similar photos=%d warm_rounds=%zu median_ratio=%.2f best_ratio=%.2f worst_ratio=%.2f "
                    "median_cpu_ratio=%.2f\n",
                    count, ratios.size(), median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()), median(cpuRatios));
    }
    platform::Defaults::setGroupSuiteForTesting(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QString dir = QStringLiteral("/var/tmp/tw-bench-similar");
    int pictures = 60;
    bool grouping = true, levels = true;
    const QStringList args = app.arguments();
    // --hash FILE...: the scan engine's hash of each file, in hexadecimal.
    if (args.size() > 1 && args[1] == QLatin1String("--hash")) {
        for (int i = 2; i < args.size(); ++i) {
            const std::optional<std::uint64_t> h = perceptualHash64OfImage(QFile::encodeName(args[i]));
            std::printf("%016llx %s\n", h ? static_cast<unsigned long long>(*h) : 0ULL, qPrintable(args[i]));
        }
        return 0;
    }
    if (args.size() > 1 && args[1] == QLatin1String("--scan")) {
        int count = 50000, rounds = 2;
        bool decode = true;
        for (int i = 2; i < args.size(); ++i) {
            if (args[i] == QLatin1String("--rounds") && i + 1 < args.size())
                rounds = std::max(1, args[++i].toInt());
            else if (args[i] == QLatin1String("--baseline"))
                ++i;
            else if (args[i] == QLatin1String("--no-decode"))  // the scan alone, for a profiler
                decode = false;
            else if (args[i].toInt() > 0)
                count = args[i].toInt();
        }
        if (const auto old = bench::baselineProgram(argc, argv)) {
            // The earlier build makes no photos of its own: the same ones.
            makePhotos(QStringLiteral("/var/tmp/tw-bench-similar-photos-%1").arg(count), count);
            QTextStream out(stdout);
            out << "-- baseline: " << *old << Qt::endl;
            QProcess p;
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.start(*old, {QStringLiteral("--scan"), QString::number(count), QStringLiteral("--rounds"),
                           QString::number(rounds)});
            p.waitForFinished(-1);
            for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
                if (!line.isEmpty())
                    out << "   before | " << QString::fromLocal8Bit(line) << Qt::endl;
            out << "-- this build:" << Qt::endl;
        }
        benchScan(count, rounds, decode);
        return 0;
    }
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--dir") && i + 1 < args.size())
            dir = args[++i];
        else if (args[i] == QLatin1String("--pictures") && i + 1 < args.size())
            pictures = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--no-pictures"))
            levels = false;
        else if (args[i] == QLatin1String("--no-grouping"))
            grouping = false;
    }
    if (grouping)
        benchGrouping();
    if (levels)
        benchPictures(dir, pictures);
    return 0;
}
