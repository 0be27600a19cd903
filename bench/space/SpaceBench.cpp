// The space analyzer's benchmark: the size tree, node tree and hues of
// synthetic scan results (time per step, peak memory), the layout at the
// root and focused (with its arc count), the hit test, the paint time of
// the worst frame while an arc pulses, and a real tree scanned through the
// scan service (run.sh sets the peers beside it).
//
//   tw_bench_space [--sizes 100000,1000000,3000000] [--scan DIR]
#include "features/space/SizeTree.h"
#include "features/space/SpaceScanBackend.h"
#include "features/space/SunburstLayout.h"
#include "features/space/SunburstView.h"
#include "platform/MainThread.h"
#include "scan/TWScanService.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPainter>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

using space::SizeTree;

namespace {

long statusKB(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(std::strlen(key) + 1));
    return 0;
}
// Resets the peak so each step's high-water mark is its own.
void resetPeak() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

double ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

// A home-like result: folders eight to twelve wide and up to nine deep,
// files of a few bytes to a few hundred megabytes (log-uniform), names of
// ordinary length.
std::shared_ptr<space::VectorEntrySource> synthetic(std::size_t count) {
    std::mt19937_64 rng(42);
    std::vector<space::SizeEntrySource::Entry> out;
    out.reserve(count);
    const QByteArray root("/Users/bench");
    std::vector<QByteArray> folders{root};
    std::uniform_real_distribution<double> logSize(2, 8.6);
    while (out.size() < count) {
        const QByteArray& base = folders[rng() % folders.size()];
        const int depth = int(std::count(base.begin(), base.end(), '/'));
        if (depth < 11 && rng() % 9 == 0) {
            const QByteArray folder = base + "/folder-" + QByteArray::number(qulonglong(rng() % 12)) + "-" +
                                      QByteArray::number(qulonglong(out.size()));
            folders.push_back(folder);
            out.push_back({folder, 4096, true, false});
        } else {
            out.push_back({base + "/document-" + QByteArray::number(qulonglong(out.size())) + ".dat",
                           qint64(std::pow(10.0, logSize(rng))), false, false});
        }
    }
    return std::make_shared<space::VectorEntrySource>(root, std::move(out));
}

void benchTree(std::size_t count, std::shared_ptr<SizeTree>* keep) {
    auto source = synthetic(count);
    const long base = statusKB("VmRSS:");
    QTextStream out(stdout);
    resetPeak();
    QElapsedTimer t;
    t.start();
    auto tb = SizeTree::makeIntermediate(*source);
    const double tTB = ms(t);
    const long peakTB = statusKB("VmHWM:");
    resetPeak();
    t.restart();
    auto tree = SizeTree::makeTree(*tb, "bench");
    const double tTree = ms(t);
    const long peakTree = statusKB("VmHWM:");
    tb.reset();
    resetPeak();
    t.restart();
    tree->assignHues();
    const double tHues = ms(t);
    const long peakHues = statusKB("VmHWM:");
    const long after = statusKB("VmRSS:");
    out << QString::asprintf("%9zu entries  %7zu nodes | intermediate %8.1f ms (peak +%5ld MB) | node tree %8.1f ms "
                             "(peak +%5ld MB) | hues %6.1f ms (peak +%4ld MB) | tree %6.1f MB = %5.1f B/node, "
                             "rss after +%ld MB\n",
                             count, tree->count(), tTB, (peakTB - base) / 1024, tTree, (peakTree - base) / 1024, tHues,
                             (peakHues - base) / 1024, tree->memoryBytes() / 1048576.0,
                             double(tree->memoryBytes()) / double(tree->count()), (after - base) / 1024);
    out.flush();
    if (keep)
        *keep = tree;
}

// The deepest folder on the path of the largest children (a focused layout).
std::uint32_t focusTarget(const SizeTree& tree) {
    std::uint32_t n = SizeTree::root();
    for (int d = 0; d < 3 && tree.childCount(n) > 0; ++d) {
        std::uint32_t next = tree.child(n, 0);
        for (std::uint32_t k = 0; k < tree.childCount(n); ++k)
            if (tree.childCount(tree.child(n, k)) > 0) {
                next = tree.child(n, k);
                break;
            }
        n = next;
    }
    return n;
}

void benchLayout(const SizeTree& tree) {
    QTextStream out(stdout);
    const space::SunburstGeometry g;
    for (auto [label, node, atRoot] : {std::tuple{"root", SizeTree::root(), true},
                                       std::tuple{"focused", focusTarget(tree), false}}) {
        space::SunburstLayout l;
        QElapsedTimer t;
        t.start();
        const int rounds = 50;
        for (int i = 0; i < rounds; ++i)
            l = space::computeLayout(tree, node, 800, 800, g, atRoot, std::nullopt);
        const double each = ms(t) / rounds;
        std::size_t widest = 0;
        QString perRing;
        for (const auto& bin : l.bins) {
            widest = std::max(widest, bin.size());
            perRing += QString::number(bin.size()) + " ";
        }
        out << QString::asprintf("layout %-7s %7.3f ms, %5zu arcs (widest ring %zu), per ring: ", label, each,
                                 l.arcs.size(), widest)
            << perRing.trimmed() << "\n";
        if (!atRoot)
            continue;
        // Hit test: random points over the chart.
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> coord(0, 800);
        std::vector<QPointF> points(1 << 16);
        for (QPointF& p : points)
            p = QPointF(coord(rng), coord(rng));
        std::size_t hits = 0;
        t.restart();
        const int n = 2000000;
        for (int i = 0; i < n; ++i)
            hits += space::hitTestArc(l, points[i & 0xFFFF], QSizeF(800, 800), g.startAngle).has_value();
        out << QString::asprintf("hit test %7.1f ns a point (%zu of %d hit an arc)\n", double(t.nsecsElapsed()) / n,
                                 hits, n);
    }
    out.flush();
}

void benchPaint(const std::shared_ptr<SizeTree>& tree) {
    QTextStream out(stdout);
    platform::TestClock clock;
    platform::Clock::setCurrent(&clock);
    SunburstView chart;
    chart.resize(800, 800);
    chart.setTree(tree, std::nullopt);
    chart.show();
    QApplication::processEvents();
    chart.runPendingLayout();
    QImage target(800, 800, QImage::Format_ARGB32_Premultiplied);
    QElapsedTimer t;
    // The full frame with the ring cache rebuilt (layout, colours, resize).
    t.start();
    chart.render(&target);
    const double cold = ms(t);
    // The worst hover: the largest arc of the inner ring swelling and pulsing.
    const space::ArcItem* worst = nullptr;
    for (const auto& a : chart.layout().arcs)
        if (a.depth == 0 && (!worst || a.end - a.start > worst->end - worst->start))
            worst = &a;
    const double mid = (worst->start + worst->end) / 2, r = (worst->innerR + worst->outerR) / 2;
    chart.handlePointerMove(true, chart.centre() + QPointF(r * std::cos(mid), r * std::sin(mid)));
    const QRectF bounds = space::arcSectorBounds(chart.centre(), worst->start, worst->end, worst->innerR - 6,
                                                 worst->outerR + 3);
    const QRegion region(bounds.toAlignedRect());
    double maxFrame = 0, total = 0;
    const int frames = 120;  // two seconds at 60 frames a second
    for (int i = 0; i < frames; ++i) {
        clock.advance(1.0 / 60);
        platform::MainThread::drain();
        QPainter p(&target);
        t.restart();
        chart.render(&p, bounds.topLeft().toPoint(), region);
        const double f = ms(t);
        maxFrame = std::max(maxFrame, f);
        total += f;
    }
    out << QString::asprintf("paint: full frame with cache rebuild %.2f ms; hover frames over the largest arc "
                             "(%.0f x %.0f px) mean %.3f ms, worst %.3f ms (budget 16.7 ms)\n",
                             cold, bounds.width(), bounds.height(), total / frames, maxFrame);
    out.flush();
    chart.hide();
    platform::Clock::setCurrent(nullptr);
}

void benchScan(const QByteArray& root) {
    QTextStream out(stdout);
    TWScanService service;
    const auto options = TWScanService::Options::preset(TWScanService::Options::PresetKind::spaceAnalyzer, root);
    QEventLoop loop;
    std::optional<TWScanService::Result> result;
    QElapsedTimer t;
    t.start();
    service.scan(root, options, {}, {}, [&](const TWScanService::Result& r) {
        result = r;
        loop.quit();
    });
    loop.exec();
    const double scan = ms(t);
    auto entries = space::SpaceScanBackend::entriesOf(*result);
    // The size tree as the page builds it (from the store's folders and
    // names), then from each entry's path text as before, for comparison.
    auto buildTree = [&](bool fromStore, double* intermediate) {
        QElapsedTimer s;
        s.start();
        auto tb = fromStore ? SizeTree::makeIntermediate(*entries) : SizeTree::makeIntermediateFromPaths(*entries);
        *intermediate = ms(s);
        auto built = SizeTree::makeTree(*tb, SizeTree::rootNameOf(root));
        tb.reset();
        built->assignHues();
        return built;
    };
    double storeStep = 0, pathStep = 0;
    t.restart();
    auto tree = buildTree(true, &storeStep);
    const double build = ms(t);
    t.restart();
    auto byPaths = buildTree(false, &pathStep);
    const double buildPaths = ms(t);
    out << QString::asprintf("scan of %s: %zu entries, %zu nodes, walk %.0f ms, total %lld bytes on disk\n",
                             root.constData(), result->nodes.size(), tree->count(), scan, tree->size(0));
    out << QString::asprintf("size tree from the store: %.0f ms (intermediate %.0f ms) = %.2fx the scan; "
                             "from path texts: %.0f ms (intermediate %.0f ms) = %.2fx the scan; same tree: %s\n",
                             build, storeStep, build / scan, buildPaths, pathStep, buildPaths / scan,
                             byPaths->count() == tree->count() && byPaths->size(0) == tree->size(0) ? "yes" : "NO");
    byPaths.reset();
    // What a list of 200 rows costs the first time its checkboxes are decided.
    auto backend = space::SpaceScanBackend::standard();
    const std::uint32_t n = std::min<std::uint32_t>(tree->childCount(0), 200);
    t.restart();
    int deletable = 0;
    for (std::uint32_t k = 0; k < n; ++k)
        deletable += backend->canDeleteItem(root + '/' + tree->relPath(tree->child(0, k)));
    out << QString::asprintf("deletability of %u rows: %.2f ms (%d deletable)\n", n, ms(t), deletable);
    out.flush();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<std::size_t> sizes{100000, 1000000, 3000000};
    QByteArray scanRoot;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--sizes" && i + 1 < argc) {
            sizes.clear();
            for (const QByteArray& s : QByteArray(argv[++i]).split(','))
                sizes.push_back(s.toULongLong());
        } else if (arg == "--scan" && i + 1 < argc) {
            scanRoot = argv[++i];
        }
    }
    std::shared_ptr<SizeTree> keep;
    for (std::size_t n : sizes)
        benchTree(n, n == 1000000 || (n == sizes.back() && !keep) ? &keep : nullptr);
    if (keep) {
        benchLayout(*keep);
        benchPaint(keep);
    }
    if (!scanRoot.isEmpty())
        benchScan(scanRoot);
    return 0;
}
