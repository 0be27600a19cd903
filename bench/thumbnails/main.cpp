// Thumbnails a folder of generated JPEGs through the provider, as a list
// would: requests arrive in batches on the GUI thread while a 2 ms timer
// measures how long the event loop is ever kept from running.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/MainThread.h"
#include "ui/ThumbnailGate.h"
#include "ui/ThumbnailProvider.h"

namespace {

// Fills a folder with generated JPEGs, then times the provider over them from the GUI thread. One
// untimed-in-the-results request absorbs the start-up costs, after which the same pass runs twice
// over the same files and size, so the second can draw on what the first left in the shared
// provider's cache. Within a pass, one timer submits requests and another records the gaps between
// its own ticks, both driven by the same event loop that delivers results.
void writePhotos(const QString& dir, int count, QSize size) {
    const int workers = 4;
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        // Captures by value, so each thread keeps its own w after the loop variable has moved on.
        threads.emplace_back([=] {
            QRandomGenerator rng(1234 + w);
            // Striding by the worker count gives each index to exactly one thread: worker 1 writes
            // 1, 5, 9 and so on.
            for (int i = w; i < count; i += workers) {
                QImage image(size, QImage::Format_RGB32);
                QPainter p(&image);
                QLinearGradient g(0, 0, size.width(), size.height());
                g.setColorAt(0, QColor::fromHsv(int(rng.bounded(360)), 160, 220));
                g.setColorAt(1, QColor::fromHsv(int(rng.bounded(360)), 200, 90));
                p.fillRect(image.rect(), g);
                // Some detail, so the JPEGs are not trivially small.
                for (int k = 0; k < 40; ++k) {
                    p.setBrush(QColor::fromHsv(int(rng.bounded(360)), 180, 200, 160));
                    p.setPen(Qt::NoPen);
                    // Centres lie inside the image, but edges may run past it. At 1600 by 1200 the
                    // horizontal radius is 10 to 275 and the vertical 10 to 209.
                    p.drawEllipse(QPointF(rng.bounded(size.width()), rng.bounded(size.height())),
                                  10 + rng.bounded(size.width() / 6), 10 + rng.bounded(size.height() / 6));
                }
                p.end();
                // Index 7 becomes photo-0007.jpg. main builds its file list from the same pattern,
                // so the two must change together.
                image.save(QStringLiteral("%1/photo-%2.jpg").arg(dir).arg(i, 4, 10, QLatin1Char('0')), "JPG", 85);
            }
        });
    }
    for (auto& t : threads)
        t.join();
}

// Results of one pass. The stall fields stay zero if no tick fired, and done doubles as the
// condition that ends the pass.
struct Pass {
    double seconds = 0;
    double longestStallMs = 0;
    double p99StallMs = 0;
    double longestBatchMs = 0;
    int done = 0;
};

// The callbacks hold references to the local pass, so this function must not return until every
// request has been answered.
Pass run(ThumbnailProvider& provider, const QStringList& files, int batch, QSizeF size) {
    Pass pass;
    QElapsedTimer clock;
    QElapsedTimer sinceTick;
    std::vector<double> gaps;
    QTimer tick;
    tick.setInterval(2);
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // The gap includes the timer's own 2 ms interval, so an idle loop reads about 2 ms rather
        // than zero.
        gaps.push_back(sinceTick.nsecsElapsed() / 1e6);
        sinceTick.restart();
    });

    int next = 0;
    QTimer feeder;
    // A zero interval fires again on each turn of the event loop, which leaves room for ticks and
    // results between batches.
    feeder.setInterval(0);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        QElapsedTimer b;
        b.start();
        // next survives between timeouts, so 1000 files in batches of 50 take 20 timeouts.
        for (int i = 0; i < batch && next < files.size(); ++i, ++next)
            provider.thumbnail(files[next], size, nullptr, [&pass](const QImage&) { ++pass.done; });
        pass.longestBatchMs = std::max(pass.longestBatchMs, b.nsecsElapsed() / 1e6);
        if (next >= files.size())
            feeder.stop();
    });

    clock.start();
    sinceTick.start();
    tick.start();
    feeder.start();
    while (pass.done < files.size())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Read before the wait for the slots below, so that wait does not lower the throughput figure.
    pass.seconds = clock.nsecsElapsed() / 1e9;
    tick.stop();
    // Let the slots come back before the next pass.
    while (provider.gate().running() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    if (!gaps.empty()) {
        std::sort(gaps.begin(), gaps.end());
        pass.longestStallMs = gaps.back();
        // With 250 gaps the index is 247, which leaves two larger ones above it.
        pass.p99StallMs = gaps[std::min(gaps.size() - 1, size_t(gaps.size() * 0.99))];
    }
    return pass;
}

}  // namespace

int main(int argc, char** argv) {
    // Must precede the QApplication, which picks its platform plugin on construction. A value
    // already set by the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? QString(argv[1]).toInt() : 1000;
    const QSize photo(argc > 2 ? QString(argv[2]).toInt() : 1600, argc > 3 ? QString(argv[3]).toInt() : 1200);
    const int batch = 50;
    const QSizeF thumb(64, 64);
    QTextStream out(stdout);

    QTemporaryDir dir;
    QElapsedTimer gen;
    gen.start();
    writePhotos(dir.path(), count, photo);
    QStringList files;
    for (int i = 0; i < count; ++i)
        files << QStringLiteral("%1/photo-%2.jpg").arg(dir.path()).arg(i, 4, 10, QLatin1Char('0'));
    out << "[bench_thumbnails] generated " << count << " JPEGs of " << photo.width() << "x" << photo.height()
        << " in " << gen.elapsed() << " ms" << Qt::endl;

    ThumbnailProvider& provider = ThumbnailProvider::shared();
    {
        // One-time start-up costs (type database, first worker) are not what a list pays per row.
        QElapsedTimer first;
        first.start();
        bool done = false;
        provider.thumbnail(files.first(), QSizeF(16, 16), nullptr, [&](const QImage&) { done = true; });
        // Taken before the event loop turns again, so it covers the call itself and not the wait
        // for the image.
        const double submitMs = first.nsecsElapsed() / 1e6;
        // Waiting for the running count to reach zero as well lets the cold pass start with no
        // slot still taken.
        while (!done || provider.gate().running() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        out << "[bench_thumbnails] first request (start-up): " << QString::number(submitMs, 'f', 1)
            << " ms on the GUI thread" << Qt::endl;
    }
    const Pass cold = run(provider, files, batch, thumb);
    out << "[bench_thumbnails] cold: " << cold.done << " thumbnails (" << thumb.width() << "x" << thumb.height()
        << " pt) in " << QString::number(cold.seconds, 'f', 2) << " s = "
        << QString::number(cold.done / cold.seconds, 'f', 0) << " thumbnails/s; longest GUI stall "
        << QString::number(cold.longestStallMs, 'f', 1) << " ms, p99 tick gap "
        << QString::number(cold.p99StallMs, 'f', 1) << " ms; longest batch of " << batch << " requests "
        << QString::number(cold.longestBatchMs, 'f', 1) << " ms" << Qt::endl;
    out << "[bench_thumbnails] cache: " << provider.cache().count() << " entries, "
        << QString::number(provider.cache().totalCost() / 1024.0 / 1024.0, 'f', 1) << " MiB" << Qt::endl;

    // Has to follow the cold pass with the same files and size, or it would not be measuring
    // cached answers.
    const Pass warm = run(provider, files, batch, thumb);
    out << "[bench_thumbnails] warm (cache): " << QString::number(warm.done / warm.seconds, 'f', 0)
        << " thumbnails/s; longest GUI stall " << QString::number(warm.longestStallMs, 'f', 1) << " ms" << Qt::endl;
    return 0;
}
