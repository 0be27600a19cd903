// Hostile films and pages through the thumbnail generators that decode in a
// child, next to a real film and a real page: per case the time, the child's
// peak resident size and the outcome. Then two lying films and a real
// 24-megapixel photo through the provider at once, with the most memory its
// decodes held reserved together.
#include <QApplication>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTextStream>

#include <atomic>
#include <thread>

#include "tests/common/LyingJpegs.h"
#include "tests/ui/Films.h"
#include "ui/ThumbnailGate.h"
#include "ui/ThumbnailGenerators.h"
#include "ui/ThumbnailProvider.h"

// Builds its sample files in a temporary folder, then measures decoding in two stages. The first
// calls the generators directly from a table, one case after another, so each time and child peak
// belongs to a single file. The second reuses some of those files with a large photo and submits
// them together, while a second thread samples the memory the gate has reserved. The table must be
// built before either stage, because its initialisers write some of the files.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTextStream out(stdout);
    QTemporaryDir dir;
    const auto at = [&](const char* name) { return dir.filePath(QString::fromUtf8(name)); };
    // Returns the path so a table row can create its file in place. The QFile is destroyed on
    // return, which flushes and closes it before a generator opens the path.
    auto write = [&](const char* name, const QByteArray& bytes) {
        QFile f(at(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return at(name);
    };
    const QByteArray progressive = tw::test::smallJpeg(64);
    // The claimed frame is 196 million pixels, or 784 MB at four bytes each, carried by a small
    // file.
    const QByteArray lying = tw::test::withFrameSize(progressive, 14000, 14000);
    tw::test::writeJpegFilm(at("motion-lies.avi"), lying);
    tw::test::writeJpegFilm(at("motion-scans.avi"), tw::test::withRepeatedFirstScan(progressive, 3000));
    tw::test::writeFilm(at("real-720p.avi"), QSize(1280, 720), 81, 90, 240, 30);
    tw::test::writeFilm(at("real-4k.avi"), QSize(3840, 2160), 81, 90, 240, 5);
    {
        // The scope ends the painter first and then the writer, so the PDF is complete on disk
        // before it is read.
        QPdfWriter writer(at("real.pdf"));
        QPainter p(&writer);
        p.fillRect(QRect(0, 0, writer.width(), writer.height()), Qt::blue);
        p.drawText(QRect(0, 0, writer.width(), writer.height() / 4), Qt::AlignCenter, QStringLiteral("Brief"));
    }
    using Generate = ui::thumbs::Generated (*)(const QString&, QSize, const ui::thumbs::GenerateOptions&);
    const struct {
        const char* name;
        QString path;
        Generate generate;
    } cases[] = {
        {"lying progressive JPEG as x.mov", write("x.mov", lying), ui::thumbs::generateVideoFrame},
        {"lying progressive JPEG as x.mp4", write("x.mp4", lying), ui::thumbs::generateVideoFrame},
        {"motion JPEG frame claiming 14000^2", at("motion-lies.avi"), ui::thumbs::generateVideoFrame},
        {"motion JPEG frame of 3000 scans", at("motion-scans.avi"), ui::thumbs::generateVideoFrame},
        {"PDF page of 12 million fills", write("heavy.pdf", tw::test::heavyPdf(12000000)), ui::thumbs::generatePdf},
        {"real film 1280x720", at("real-720p.avi"), ui::thumbs::generateVideoFrame},
        {"real film 3840x2160", at("real-4k.avi"), ui::thumbs::generateVideoFrame},
        {"real PDF page", at("real.pdf"), ui::thumbs::generatePdf},
    };
    for (const auto& c : cases) {
        QElapsedTimer clock;
        clock.start();
        // Only the generator call falls between the clock's start and its reading, since the
        // inputs were written while the table was built.
        const ui::thumbs::Generated got = c.generate(c.path, QSize(256, 256), {});
        out << "[bench_decode_bounds] " << c.name << ": " << clock.elapsed() << " ms, child peak "
            << QString::number(got.decoderPeakBytes / 1048576.0, 'f', 1) << " MB, "
            << (got.image.isNull() ? QStringLiteral("refused: ") + got.refusal
                                   : QStringLiteral("decoded %1x%2").arg(got.image.width()).arg(got.image.height()))
            << Qt::endl;
    }

    // A real photo's size, progressive.
    QImage photo(6000, 4000, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y) {
        // RGB32 stores four bytes per pixel, so a row can be filled as QRgb values. Red at x =
        // 3000 is 3000 * 255 / 6000 = 127.
        auto* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < photo.width(); ++x)
            line[x] = qRgb(x * 255 / photo.width(), y * 255 / photo.height(), (x + y) & 255);
    }
    QImageWriter writer(at("photo-24mp.jpg"), "jpeg");
    writer.setProgressiveScanWrite(true);
    writer.setQuality(90);
    writer.write(photo);
    // Frees the 96 MB of raw pixels before the provider stage starts.
    photo = QImage();

    ThumbnailGate gate;
    ThumbnailProvider provider(gate);
    std::atomic<bool> watching{true};
    std::atomic<qint64> most{0};
    std::thread watcher([&] {
        while (watching) {
            // This is a sampled maximum, so a peak shorter than the gap between two reads can be
            // missed.
            most = std::max<qint64>(most, gate.reservedMemory());
            std::this_thread::yield();
        }
    });
    QElapsedTimer clock;
    clock.start();
    int answered = 0;
    for (const QString& file : {at("x.mov"), at("x.mp4"), at("photo-24mp.jpg"), at("real-720p.avi")})
        provider.thumbnail(file, QSizeF(128, 128), nullptr, [&](const QImage&) { ++answered; });
    while (answered < 4)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    // The flag must be cleared before the join, or the watcher would loop forever. Joining before
    // the print makes the maximum final.
    watching = false;
    watcher.join();
    out << "[bench_decode_bounds] provider, two lying films + 24 MP photo + real film at once: " << clock.elapsed()
        << " ms, most reserved together " << (most.load() >> 20) << " MB of " << (ThumbnailGate::memoryBudget >> 20)
        << " MB" << Qt::endl;
    return 0;
}
