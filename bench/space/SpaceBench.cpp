// The space analyzer's benchmark: the size tree, node tree and hues of
// synthetic scan results (time per step, peak memory), the layout at the
// root and focused (with its arc count and its rings painted), the hit test, the paint time of
// the worst frame while an arc pulses, and a real tree scanned through the
// scan service (run.sh sets the peers beside it). With --tree N it makes a
// home-like tree of N entries on disk (kept in /var/tmp/tw-bench-space-N)
// and times the page from Scan to the chart painted against the scan alone,
// with the longest stall of the GUI thread (again under a CPU burner with
// --burn); --baseline runs an earlier build of this benchmark on the same
// tree and prints its rows beside ours. With --frames it times, on trees of
// 191,000 and 1,000,000 entries, the chart's full paint, hover frame and
// cached frame in GUI-thread CPU against their limits (--baseline: an
// earlier build's frames beside ours).
//
//   tw_bench_space [--sizes 100000,1000000,3000000] [--scan DIR] [--tree N]
//                  [--page-only | --tree-only] [--rounds R] [--events] [--burn]
//                  [--baseline OLD_TW_BENCH_SPACE]
//   tw_bench_space --frames [--sizes 191000,1000000] [--side 900] [--baseline OLD]
#include "bench/common/CpuBurner.h"
#include "bench/common/StallTicker.h"
#include "features/space/SizeTree.h"
#include "features/space/SpaceAnalyzerVM.h"
#include "features/space/SpaceAnalyzerView.h"
#include "features/space/SpaceScanBackend.h"
#include "features/space/SunburstLayout.h"
#include "features/space/SunburstView.h"
#include "platform/MainThread.h"
#include "platform/WorkPool.h"
#include "scan/TWScanService.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTextStream>
#include <QThreadPool>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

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

qint64 threadCpuNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Every thread of the process: the tree build's helper threads included.
qint64 processCpuNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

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
        // The rings as the tree's worker paints them with the first layout.
        t.restart();
        qint64 cpu = threadCpuNs();
        const int paints = 10;
        for (int i = 0; i < paints; ++i)
            space::paintRings(space::ringPiecesOf(l.arcs), QSizeF(800, 800), 1.0, true);
        out << QString::asprintf("rings of that layout painted into an image: %7.2f ms (CPU %.2f ms)\n",
                                 ms(t) / paints, (threadCpuNs() - cpu) / 1e6 / paints);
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
    // A large tree's layout comes from a worker.
    bench::runUntil([&] { return !chart.layout().arcs.empty(); });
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

// GUI-thread CPU of the chart's frames, as the app paints them: the chart
// a top-level window of a pane's size, its layout and rings made as the app
// makes them (on workers), then one full paint, a hover frame (the pointer
// moved onto an arc, and the frames of its animation) and the cached frame
// (renderFrame with nothing changed), each against its limit.
struct FrameRow {
    double layoutEvent = 0;  // busiest GUI event from a new tree to its rings shown
    QString layoutWhat;      // that event's receiver and type
    double fullPaint = 0;    // worst whole-chart repaint
    double hoverFrame = 0;   // worst frame of a hover: the move and its paint, then its animation
    double cachedFrame = 0;  // worst renderFrame with nothing changed
    // The same frames in wall time (on a loaded machine, much of it waiting
    // for a core); where a row has no wall figure it stays 0.
    double fullPaintWall = 0, hoverFrameWall = 0, cachedFrameWall = 0;
    QString pieces;  // what the first picture is made of (pictures only)
    double focusEvent = 0;   // busiest GUI event from a click into a folder to its rings shown
    std::size_t arcs = 0;
};

FrameRow measureFrames(const std::shared_ptr<SizeTree>& tree, int side);
FrameRow measurePictureFrames(const std::shared_ptr<SizeTree>& tree, int side);
FrameRow measurePageFrames(std::shared_ptr<space::VectorEntrySource> source, QSize page);

void benchFrames(const std::vector<std::size_t>& sizes, int side) {
    QTextStream out(stdout);
    for (std::size_t n : sizes) {
        auto source = synthetic(n);
        std::shared_ptr<SizeTree> tree;
        {
            auto tb = SizeTree::makeIntermediate(*source);
            tree = SizeTree::makeTree(*tb, "bench");
            tree->assignHues();
        }
        const FrameRow r = measureFrames(tree, side);
        out << QString::asprintf("frames of %zu nodes, chart alone at %d x %d (%zu arcs), GUI-thread CPU: full paint "
                                 "%.2f ms (limit 16); hover frame %.2f ms (limit 16); cached frame %.2f ms (limit 2); "
                                 "busiest GUI event, new tree to rings %.2f ms (%s), click into a folder to rings %.2f ms; "
                                 "wall: repaint %.2f ms, hover move and paint %.2f ms, cached %.2f ms\n",
                                 tree->count(), side, side, r.arcs, r.fullPaint, r.hoverFrame, r.cachedFrame,
                                 r.layoutEvent, qPrintable(r.layoutWhat), r.focusEvent, r.fullPaintWall, r.hoverFrameWall, r.cachedFrameWall);
        out.flush();
        const FrameRow f = measurePictureFrames(tree, side);
        out << QString::asprintf("frames of %zu nodes, renderFrame at %d x %d (%zu arcs), GUI-thread CPU: full paint "
                                 "with the rings painted %.2f ms (limit 16); hover frame %.2f ms (limit 16); cached "
                                 "frame %.2f ms (limit 2); wall: %.2f, %.2f, %.2f ms\n",
                                 tree->count(), side, side, f.arcs, f.fullPaint, f.hoverFrame, f.cachedFrame,
                                 f.fullPaintWall, f.hoverFrameWall, f.cachedFrameWall);
        out << "  the first picture's pieces: " << f.pieces << "\n";
        out.flush();
        const std::size_t nodes = tree->count();
        tree.reset();
        const QSize page(side * 5 / 3 + 60, side + 160);
        const FrameRow p = measurePageFrames(std::move(source), page);
        out << QString::asprintf("frames of %zu nodes, in the page at %d x %d (%zu arcs), GUI-thread CPU: full paint "
                                 "%.2f ms (limit 16); hover frame %.2f ms (limit 16); cached frame %.2f ms (limit 2); "
                                 "busiest GUI event, results to rings %.2f ms, click into a folder to rings %.2f ms; "
                                 "wall: repaint %.2f ms, hover move and paint %.2f ms, cached %.2f ms\n",
                                 nodes, page.width(), page.height(), p.arcs, p.fullPaint,
                                 p.hoverFrame, p.cachedFrame, p.layoutEvent, p.focusEvent, p.fullPaintWall,
                                 p.hoverFrameWall, p.cachedFrameWall);
        // One line for scripts (bench/round.py): the full paints of the three ways, and the worst hover
        // and cached frames of them.
        out << QString::asprintf("SUMMARY space-frames nodes=%zu chart_full_ms=%.2f render_full_ms=%.2f "
                                 "page_full_ms=%.2f hover_ms=%.2f cached_ms=%.2f\n",
                                 nodes, r.fullPaint, f.fullPaint, p.fullPaint,
                                 std::max({r.hoverFrame, f.hoverFrame, p.hoverFrame}),
                                 std::max({r.cachedFrame, f.cachedFrame, p.cachedFrame}));
        out.flush();
    }
}

// A home-like tree of count entries on disk, made once: folders eight to
// twelve wide, files mostly empty or one block, a few of several blocks
// (allocated, not written), some names in Hangul.
QByteArray makeHomeTree(std::size_t count) {
    const QByteArray root = "/var/tmp/tw-bench-space-" + QByteArray::number(qulonglong(count));
    const QByteArray stamp = root + "/.tw-bench-complete";
    if (::access(stamp.constData(), F_OK) == 0)
        return root;
    QTextStream out(stdout);
    out << "making " << root << " (" << count << " entries, once)\n";
    out.flush();
    std::mt19937_64 rng(42);
    ::mkdir("/var/tmp", 0755);
    ::mkdir(root.constData(), 0755);
    std::vector<QByteArray> folders{root};
    std::vector<int> depths{0};
    for (std::size_t made = 0; made < count; ++made) {
        const std::size_t at = rng() % folders.size();
        const QByteArray base = folders[at];
        const int depth = depths[at];
        const QByteArray number = QByteArray::number(qulonglong(made));
        if (depth < 9 && rng() % 9 == 0) {
            const QByteArray folder = base + "/folder-" + number;
            ::mkdir(folder.constData(), 0755);
            folders.push_back(folder);
            depths.push_back(depth + 1);
            continue;
        }
        const QByteArray file = base + (made % 97 == 0 ? "/노래 " : "/document-") + number + ".dat";
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            continue;
        const unsigned kind = rng() % 100;
        const off_t length = kind < 70 ? 0 : kind < 97 ? off_t(1 + rng() % 4000) : off_t(4096 * (2 + rng() % 7));
        if (length > 0 && ::posix_fallocate(fd, 0, length) != 0 && ::ftruncate(fd, length) != 0)
            out << "cannot size " << file << "\n";
        ::close(fd);
    }
    const int fd = ::open(stamp.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
    return root;
}

// The engine's scan alone, as the page asks for it.
double timeScan(const QByteArray& root, std::size_t* entries = nullptr) {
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
    if (entries)
        *entries = result->nodes.size();
    return scan;
}

void benchScan(const QByteArray& root, int rounds) {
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
    // The size tree as the page builds it (one pass over the store), then in
    // the three steps from the store's folders and from each entry's path
    // text, for comparison.
    // Each route also in the building thread's own CPU time: on a loaded
    // machine the wall-clock time mostly says how long the thread waited.
    t.restart();
    qint64 cpu = threadCpuNs();
    qint64 allCpu = processCpuNs();
    auto tree = SizeTree::build(*entries, SizeTree::rootNameOf(root));
    const double build = ms(t);
    const double buildCpu = (threadCpuNs() - cpu) / 1e6;
    const double buildAllCpu = (processCpuNs() - allCpu) / 1e6;
    // More rounds of the one pass: the spread on a loaded machine.
    std::vector<double> walls{build}, cpus{buildAllCpu};
    for (int r = 1; r < rounds; ++r) {
        t.restart();
        allCpu = processCpuNs();
        auto again = SizeTree::build(*entries, SizeTree::rootNameOf(root));
        walls.push_back(ms(t));
        cpus.push_back((processCpuNs() - allCpu) / 1e6);
    }
    auto inSteps = [&](bool fromStore, double* intermediate) {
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
    cpu = threadCpuNs();
    auto bySteps = inSteps(true, &storeStep);
    const double buildSteps = ms(t);
    const double stepsCpu = (threadCpuNs() - cpu) / 1e6;
    bySteps.reset();
    t.restart();
    cpu = threadCpuNs();
    auto byPaths = inSteps(false, &pathStep);
    const double buildPaths = ms(t);
    const double pathsCpu = (threadCpuNs() - cpu) / 1e6;
    bool same = byPaths->count() == tree->count();
    for (std::uint32_t i = 0; same && i < tree->count(); ++i)
        same = tree->id(i) == byPaths->id(i) && tree->size(i) == byPaths->size(i) && tree->hue(i) == byPaths->hue(i);
    out << QString::asprintf("scan of %s: %zu entries, %zu nodes, walk %.0f ms, total %lld bytes on disk\n",
                             root.constData(), result->nodes.size(), tree->count(), scan, tree->size(0));
    out << QString::asprintf("size tree in one pass from the store: %.0f ms (CPU %.0f ms on its thread, %.0f ms in "
                             "all threads) = %.2fx the scan; in "
                             "steps from the store: %.0f ms (CPU %.0f ms, intermediate %.0f ms) = %.2fx; from path "
                             "texts: %.0f ms (CPU %.0f ms, intermediate %.0f ms) = %.2fx; same tree: %s\n",
                             build, buildCpu, buildAllCpu, build / scan, buildSteps, stepsCpu, storeStep,
                             buildSteps / scan, buildPaths, pathsCpu, pathStep, buildPaths / scan, same ? "yes" : "NO");
    if (rounds > 1) {
        QString w, c;
        for (std::size_t r = 0; r < walls.size(); ++r) {
            w += QString::asprintf("%s%.0f", r ? " " : "", walls[r]);
            c += QString::asprintf("%s%.0f", r ? " " : "", cpus[r]);
        }
        std::sort(walls.begin(), walls.end());
        std::sort(cpus.begin(), cpus.end());
        out << QString::asprintf("size tree, %d rounds: median %.0f ms (CPU %.0f ms in all threads); ms: ", rounds,
                                 walls[walls.size() / 2], cpus[cpus.size() / 2])
            << w << "; CPU ms: " << c << "\n";
    }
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

// The real scan and services, with access granted at once.
class BenchBackend final : public space::SpaceScanBackend {
public:
    QElapsedTimer* clock = nullptr;
    double scanDoneMs = 0;

    QString usersRoot() override { return real_->usersRoot(); }
    void ensureAccess(const QString&, QObject* context, std::function<void(bool)> done) override {
        platform::MainThread::post(context, [done = std::move(done)] { done(true); });
    }
    void scan(const QByteArray& root, QObject* context, std::function<void(const Progress&)> progress,
              std::function<void(Completion)> done) override {
        real_->scan(root, context, std::move(progress), [this, done = std::move(done)](Completion c) {
            if (clock)
                scanDoneMs = ms(*clock);
            done(std::move(c));
        });
    }
    void requestCancel() override { real_->requestCancel(); }
    void markDeleted(const std::vector<QByteArray>& paths) override { real_->markDeleted(paths); }
    bool canDeleteItem(const QByteArray& path) override { return real_->canDeleteItem(path); }
    std::optional<double> volumeUsedFraction(const QByteArray& path) override {
        return real_->volumeUsedFraction(path);
    }
    QString volumeName(const QByteArray& path) override { return real_->volumeName(path); }
    void reveal(const QByteArray&) override {}

private:
    std::shared_ptr<space::SpaceScanBackend> real_ = space::SpaceScanBackend::standard();
};

// The application, timing each event the GUI thread handles (in its CPU
// time) while armed: the longest one names what the stall was spent on.
class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;
    bool armed = false;
    qint64 longest = 0;
    QString longestWhat;
    // Events of more than 2 ms of the GUI thread's CPU, with the wall-clock
    // time they ended at (--events prints them).
    const QElapsedTimer* clock = nullptr;
    QStringList slowEvents;
    // Told after each event while armed (receiver, event type).
    std::function<void(QObject*, int)> afterEvent;
    // The most GUI CPU one outermost event of this type took while armed.
    int watchedType = -1;
    qint64 longestWatched = 0;

    bool notify(QObject* receiver, QEvent* event) override {
        if (!armed)
            return QApplication::notify(receiver, event);
        const int type = int(event->type());
        // The receiver may be gone after its event (a deferred delete).
        const char* className = receiver->metaObject()->className();
        const qint64 start = threadCpuNs();
        const qsizetype at = slowEvents.size();
        ++depth_;
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        const qint64 spent = threadCpuNs() - start;
        if (afterEvent)
            afterEvent(receiver, type);
        const QString what = QString::fromLatin1(className) +
                             QStringLiteral(", event ") + QString::number(type);
        if (spent > longest) {
            longest = spent;
            longestWhat = what;
        }
        if (type == watchedType && depth_ == 0)
            longestWatched = std::max(longestWatched, spent);
        // Nested events are indented under the event that held them.
        if (spent > 2000000 && clock)
            slowEvents.insert(at, QString(2 * depth_ + 4, u' ') +
                                      QString::asprintf("at %.0f ms: %.1f ms CPU (", ms(*clock), spent / 1e6) + what +
                                      QStringLiteral(")"));
        return handled;
    }

private:
    int depth_ = 0;
};

// The longest stretch of work the GUI thread did between two ticks of a
// 1 ms timer, in its own CPU time: what the page spent, apart from the time
// a loaded machine did not schedule the thread at all (which the wall-clock
// stall includes).
class BusyTicker final {
public:
    // clock: the step's clock, for when the busiest turn began and ended.
    explicit BusyTicker(const QElapsedTimer* clock) : clock_(clock) {
        last_ = cpuNow();
        ticker_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker_, &QTimer::timeout, [this] {
            const qint64 now = cpuNow();
            const double at = clock_->isValid() ? ms(*clock_) : 0;
            if (now - last_ > longest_) {
                longest_ = now - last_;
                from_ = lastAt_;
                to_ = at;
            }
            last_ = now;
            lastAt_ = at;
        });
        ticker_.start(1);
    }
    double longestMs() const { return longest_ / 1e6; }
    double fromMs() const { return from_; }
    double toMs() const { return to_; }

private:
    static qint64 cpuNow() { return threadCpuNs(); }
    const QElapsedTimer* clock_;
    QTimer ticker_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
    double lastAt_ = 0, from_ = 0, to_ = 0;
};

// The GUI thread's longest event from arm() to disarm(), with update
// requests watched apart.
void arm() {
    auto* app = static_cast<TimedApplication*>(QCoreApplication::instance());
    app->longest = 0;
    app->longestWatched = 0;
    app->watchedType = QEvent::UpdateRequest;
    app->armed = true;
}
void disarm() { static_cast<TimedApplication*>(QCoreApplication::instance())->armed = false; }

// Runs the event loop until done, or for at most the given time.
void runFor(const std::function<bool()>& done, qint64 limitMs) {
    QElapsedTimer t;
    t.start();
    bench::runUntil([&] { return done() || t.elapsed() > limitMs; });
}

void chartFrames(SunburstView& chart, QWidget* window, FrameRow& row);

FrameRow measureFrames(const std::shared_ptr<SizeTree>& tree, int side) {
    FrameRow row;
    auto* app = static_cast<TimedApplication*>(QCoreApplication::instance());
    SunburstView chart;
    chart.resize(side, side);
    arm();
    chart.setTree(tree, std::nullopt);
    chart.show();
    runFor([&] { return !chart.layout().arcs.empty() && chart.ringsCurrent(); }, 60000);
    runFor([] { return false; }, 50);
    disarm();
    row.layoutEvent = app->longest / 1e6;
    row.layoutWhat = app->longestWhat;
    chartFrames(chart, &chart, row);
    chart.hide();
    return row;
}

// The frames of a chart whose rings are up; window: the top-level widget
// that receives the frames' update requests.
void chartFrames(SunburstView& chart, QWidget* window, FrameRow& row) {
    auto* app = static_cast<TimedApplication*>(QCoreApplication::instance());
    row.arcs = chart.layout().arcs.size();
    if (chart.layout().arcs.empty())
        return;

    // The whole chart repainted (an expose, a window shown again).
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer wall;
        wall.start();
        const qint64 cpu = threadCpuNs();
        chart.repaint();
        row.fullPaint = std::max(row.fullPaint, (threadCpuNs() - cpu) / 1e6);
        row.fullPaintWall = std::max(row.fullPaintWall, ms(wall));
    }

    // Hover: the largest arc of the inner ring and a small one of the
    // outermost ring, each entered (the move and the frame it asks for),
    // animated for a while, then left.
    const space::ArcItem* largest = nullptr;
    const space::ArcItem* outer = nullptr;
    for (const auto& a : chart.layout().arcs) {
        if (a.depth == 0 && (!largest || a.end - a.start > largest->end - largest->start))
            largest = &a;
        if (!outer || a.depth > outer->depth)
            outer = &a;
    }
    auto pointOn = [&](const space::ArcItem& a) {
        const double mid = (a.start + a.end) / 2, r = (a.innerR + a.outerR) / 2;
        return chart.centre() + QPointF(r * std::cos(mid), r * std::sin(mid));
    };
    const QPointF targets[] = {pointOn(*largest), pointOn(*outer)};
    for (const QPointF& at : targets) {
        arm();
        QElapsedTimer wall;
        wall.start();
        const qint64 cpu = threadCpuNs();
        chart.handlePointerMove(true, at);
        QCoreApplication::sendPostedEvents(window, QEvent::UpdateRequest);
        row.hoverFrame = std::max(row.hoverFrame, (threadCpuNs() - cpu) / 1e6);
        row.hoverFrameWall = std::max(row.hoverFrameWall, ms(wall));
        // The swell and the pulse after the stable-hover wait.
        runFor([] { return false; }, 700);
        const qint64 leave = threadCpuNs();
        chart.handlePointerMove(false, QPointF());
        QCoreApplication::sendPostedEvents(window, QEvent::UpdateRequest);
        row.hoverFrame = std::max(row.hoverFrame, (threadCpuNs() - leave) / 1e6);
        runFor([] { return false; }, 100);
        disarm();
        row.hoverFrame = std::max(row.hoverFrame, app->longestWatched / 1e6);
    }

    // The cached frame: a picture of the chart taken again, nothing changed.
    chart.renderFrame();
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer wall;
        wall.start();
        const qint64 cpu = threadCpuNs();
        chart.renderFrame();
        row.cachedFrame = std::max(row.cachedFrame, (threadCpuNs() - cpu) / 1e6);
        row.cachedFrameWall = std::max(row.cachedFrameWall, ms(wall));
    }

    // A click into the largest inner folder: the cross-fade's frames are
    // whole-chart paints too.
    const std::size_t before = chart.layoutTick();
    arm();
    chart.clickAt(pointOn(*largest));
    runFor([&] { return std::size_t(chart.layoutTick()) != before && !chart.isTransitioning() && chart.ringsCurrent(); },
           60000);
    runFor([] { return false; }, 50);
    disarm();
    row.focusEvent = app->longest / 1e6;
    row.fullPaint = std::max(row.fullPaint, app->longestWatched / 1e6);
}

// What the first picture of a chart is made of, each piece five times in the
// calling thread's CPU (worst and best) and wall time (worst): a new frame
// filled (its memory from the store of freed chart memory while that lasts,
// then fresh from the system: the new frames are all kept), the rings painted
// into new images, painted again over their own memory, and painted by the
// calling thread alone (no bands on the pool).
QString ringPieces(const space::SunburstLayout& layout, int side) {
    const std::vector<space::RingPiece> pieces = space::ringPiecesOf(layout.arcs);
    const QSizeF size(side, side);
    struct Span {
        double worst = 0, best = 1e9, wall = 0;
        QString text() const { return QString::asprintf("%.2f-%.2f ms CPU (wall up to %.2f)", best, worst, wall); }
    };
    auto measure = [](Span& span, const std::function<void()>& step) {
        QElapsedTimer wall;
        wall.start();
        const qint64 cpu = threadCpuNs();
        step();
        const double spent = (threadCpuNs() - cpu) / 1e6;
        span.worst = std::max(span.worst, spent);
        span.best = std::min(span.best, spent);
        span.wall = std::max(span.wall, ms(wall));
    };
    Span fresh, ringsFresh, ringsAgain, ringsAlone;
    QImage rings, scratch;
    // Kept until the end, so that no frame reuses the memory of the last.
    std::vector<QImage> frames;
    for (int i = 0; i < 5; ++i) {
        measure(fresh, [&] {
            frames.push_back(space::chartImage(QSize(side, side), 1.0));
            frames.back().fill(Qt::transparent);
        });

        measure(ringsFresh, [&] { rings = space::paintRings(pieces, size, 1.0, true); });
        measure(ringsAgain, [&] { rings = space::paintRings(pieces, size, 1.0, true, std::move(rings), &scratch); });
    }
    const int threads = platform::workPool()->maxThreadCount();
    platform::workPool()->setMaxThreadCount(1);
    for (int i = 0; i < 5; ++i)
        measure(ringsAlone, [&] { rings = space::paintRings(pieces, size, 1.0, true, std::move(rings), &scratch); });
    platform::workPool()->setMaxThreadCount(threads);
    return QStringLiteral("new frame filled ") + fresh.text() + QStringLiteral("; rings into new images ") +
           ringsFresh.text() + QStringLiteral("; rings over their memory ") + ringsAgain.text() +
           QStringLiteral("; rings on the calling thread alone ") + ringsAlone.text();
}

// The chart as pictures take it (renderFrame, the rings painted in place):
// the first frame of a new layout, a hover (entered, pulsing, left) and the
// frame taken again with nothing changed.
FrameRow measurePictureFrames(const std::shared_ptr<SizeTree>& tree, int side) {
    FrameRow row;
    platform::TestClock clock;
    platform::Clock::setCurrent(&clock);
    {
        SunburstView chart;
        chart.resize(side, side);
        chart.setTree(tree, std::nullopt);
        chart.scheduleLayout();
        chart.runPendingLayout();
        row.arcs = chart.layout().arcs.size();
        auto timed = [&](double* worst, double* worstWall, const std::function<void()>& step) {
            QElapsedTimer wall;
            wall.start();
            const qint64 cpu = threadCpuNs();
            step();
            const QImage frame = chart.renderFrame();
            *worst = std::max(*worst, (threadCpuNs() - cpu) / 1e6);
            *worstWall = std::max(*worstWall, ms(wall));
        };
        timed(&row.fullPaint, &row.fullPaintWall, [] {});
        if (!chart.layout().arcs.empty()) {
            const space::ArcItem* largest = nullptr;
            for (const auto& a : chart.layout().arcs)
                if (a.depth == 0 && (!largest || a.end - a.start > largest->end - largest->start))
                    largest = &a;
            const double mid = (largest->start + largest->end) / 2, r = (largest->innerR + largest->outerR) / 2;
            const QPointF at = chart.centre() + QPointF(r * std::cos(mid), r * std::sin(mid));
            timed(&row.hoverFrame, &row.hoverFrameWall, [&] { chart.handlePointerMove(true, at); });
            for (int i = 0; i < 30; ++i)
                timed(&row.hoverFrame, &row.hoverFrameWall, [&] {
                    clock.advance(1.0 / 60);
                    platform::MainThread::drain();
                });
            timed(&row.hoverFrame, &row.hoverFrameWall, [&] { chart.handlePointerMove(false, QPointF()); });
        }
        for (int i = 0; i < 5; ++i)
            timed(&row.cachedFrame, &row.cachedFrameWall, [] {});
        row.pieces = ringPieces(chart.layout(), side);
    }
    platform::Clock::setCurrent(nullptr);
    return row;
}

// A scan that ends at once with the given entries.
class SyntheticBackend final : public space::SpaceScanBackend {
public:
    explicit SyntheticBackend(std::shared_ptr<space::VectorEntrySource> source) : source_(std::move(source)) {}
    QString usersRoot() override { return QStringLiteral("/Users"); }
    void ensureAccess(const QString&, QObject* context, std::function<void(bool)> done) override {
        platform::MainThread::post(context, [done = std::move(done)] { done(true); });
    }
    void scan(const QByteArray&, QObject* context, std::function<void(const Progress&)>,
              std::function<void(Completion)> done) override {
        platform::MainThread::post(context, [this, done = std::move(done)] {
            Completion c;
            c.root = source_->rootPath();
            c.entries = source_;
            done(std::move(c));
        });
    }
    void requestCancel() override {}
    void markDeleted(const std::vector<QByteArray>&) override {}
    bool canDeleteItem(const QByteArray&) override { return true; }
    std::optional<double> volumeUsedFraction(const QByteArray&) override { return std::nullopt; }
    QString volumeName(const QByteArray&) override { return {}; }
    void reveal(const QByteArray&) override {}

private:
    std::shared_ptr<space::VectorEntrySource> source_;
};

FrameRow measurePageFrames(std::shared_ptr<space::VectorEntrySource> source, QSize size) {
    FrameRow row;
    auto* app = static_cast<TimedApplication*>(QCoreApplication::instance());
    const QString root = QFile::decodeName(source->rootPath());
    auto backend = std::make_shared<SyntheticBackend>(std::move(source));
    SpaceAnalyzerVM vm(backend);
    vm.rootURLOf = [root](const TWRootChoice&) { return std::optional<QString>(root); };
    SpaceAnalyzerView::Options options;
    options.playScanSound = [] {};
    SpaceAnalyzerView view(&vm, options);
    view.resize(size);
    view.show();
    QApplication::processEvents();
    SunburstView* chart = view.chart();
    view.scan();
    QElapsedTimer t;
    t.start();
    bench::runUntil([&] { return vm.stage() == SpaceAnalyzerVM::Stage::results || t.elapsed() > 120000; });
    app->longest = 0;
    app->armed = true;
    t.restart();
    bench::runUntil([&] {
        return (!chart->layout().arcs.empty() && chart->ringsCurrent() && t.elapsed() > 200) || t.elapsed() > 60000;
    });
    app->armed = false;
    row.layoutEvent = app->longest / 1e6;
    chartFrames(*chart, &view, row);
    // The whole page repainted, its chart with it.
    for (int i = 0; i < 3; ++i) {
        const qint64 cpu = threadCpuNs();
        view.repaint();
        row.fullPaint = std::max(row.fullPaint, (threadCpuNs() - cpu) / 1e6);
    }
    view.hide();
    return row;
}

struct PageRun {
    double scan = 0;     // the engine alone
    double toChart = 0;  // the page from Scan to the chart painted
    double scanInPage = 0;
    double published = 0;  // the tree in the view model
    double stall = 0;
    double busy = 0;
    double busyFrom = 0, busyTo = 0;  // when the busiest turn began and ended
    double longestEvent = 0;
    QString longestEventWhat;
    QStringList slowEvents;
    std::size_t arcs = 0;
};

// The scan alone, then the page from its Scan button to the first frame of
// the chart with its rings, with the longest stall of the GUI thread.
PageRun runPage(const QByteArray& root) {
    PageRun run;
    run.scan = timeScan(root);
    auto backend = std::make_shared<BenchBackend>();
    SpaceAnalyzerVM vm(backend);
    vm.rootURLOf = [root](const TWRootChoice&) { return std::optional<QString>(QFile::decodeName(root)); };
    SpaceAnalyzerView::Options options;
    options.playScanSound = [] {};
    SpaceAnalyzerView view(&vm, options);
    view.resize(1100, 760);
    view.show();
    QApplication::processEvents();
    // The first frame the chart has painted with its rings (a large layout's
    // rings come from a worker a little after the layout).
    bool painted = false;
    SunburstView* chart = view.chart();
    QElapsedTimer t;
    backend->clock = &t;
    bool done = false;
    QObject::connect(&vm, &SpaceAnalyzerVM::stageChanged, &vm, [&] {
        if (vm.stage() == SpaceAnalyzerVM::Stage::results && run.published == 0)
            run.published = ms(t);
    });
    {
        bench::StallTicker ticker;
        BusyTicker busy(&t);
        auto* app = static_cast<TimedApplication*>(QCoreApplication::instance());
        app->longest = 0;
        app->slowEvents.clear();
        app->clock = &t;
        app->afterEvent = [&](QObject* receiver, int type) {
            if (receiver == chart && type == QEvent::Paint && !chart->layout().arcs.empty() && chart->ringsCurrent())
                painted = true;
        };
        app->armed = true;
        t.start();
        view.scan();
        bench::runUntil([&] {
            if (painted && !done) {
                run.toChart = ms(t);
                done = true;
            }
            return done || t.elapsed() > 600000;
        });
        run.stall = ticker.longestMs();
        run.busy = busy.longestMs();
        run.busyFrom = busy.fromMs();
        run.busyTo = busy.toMs();
        app->armed = false;
        app->afterEvent = nullptr;
        run.longestEvent = app->longest / 1e6;
        run.longestEventWhat = app->longestWhat;
        run.slowEvents = app->slowEvents;
    }
    run.scanInPage = backend->scanDoneMs;
    run.arcs = view.chart()->layout().arcs.size();
    return run;
}

bool printEvents = false;

void benchPage(const QByteArray& root, bool burn) {
    QTextStream out(stdout);
    timeScan(root);  // the tree in the page cache for every run alike
    auto print = [&](const char* label, const PageRun& r) {
        out << QString::asprintf("page %s: scan alone %.0f ms; Scan to chart painted %.0f ms = %.2fx the scan "
                                 "(its scan %.0f ms, size tree and first layout %.0f ms more, chart %.0f ms more); "
                                 "%zu arcs; longest GUI stall %.1f ms, longest GUI work between ticks %.1f ms\n",
                                 label, r.scan, r.toChart, r.toChart / r.scan, r.scanInPage,
                                 r.published - r.scanInPage, r.toChart - r.published, r.arcs, r.stall, r.busy);
        out << QString::asprintf("  longest event on the GUI thread: %.1f ms CPU (", r.longestEvent)
            << r.longestEventWhat << ")\n";
        if (printEvents) {
            out << QString::asprintf("  GUI events over 2 ms (published at %.0f ms; the busiest turn from %.0f to "
                                     "%.0f ms):\n",
                                     r.published, r.busyFrom, r.busyTo);
            for (const QString& e : r.slowEvents)
                out << e << "\n";
        }
        out.flush();
    };
    print("idle machine", runPage(root));
    if (burn) {
        bench::CpuBurner burner;
        print(QByteArray("with " + QByteArray::number(burner.threads()) + " burner threads").constData(),
              runPage(root));
    }
}

// An earlier build of this benchmark on the same tree: its scan and size
// tree rows, as a reference.
void baselineRows(const QString& program, const QByteArray& root) {
    QTextStream out(stdout);
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, {QStringLiteral("--sizes"), QStringLiteral("1000"), QStringLiteral("--scan"),
                      QFile::decodeName(root)});
    if (!p.waitForFinished(900000)) {
        p.kill();
        p.waitForFinished();
        out << "before (baseline build): did not finish\n";
        return;
    }
    const QString text = QString::fromUtf8(p.readAll());
    const auto walk = QRegularExpression(QStringLiteral("walk (\\d+) ms")).match(text);
    const auto tree = QRegularExpression(QStringLiteral("size tree (?:in one pass )?from the store: (\\d+) ms")).match(text);
    if (!walk.hasMatch() || !tree.hasMatch()) {
        out << "before (baseline build): no figures in its output\n";
        return;
    }
    const double w = walk.captured(1).toDouble(), s = tree.captured(1).toDouble();
    out << QString::asprintf("before (baseline build): walk %.0f ms, size tree from the store %.0f ms = %.2fx its "
                             "scan\n",
                             w, s, s / w);
    out.flush();
}

QByteArray loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return "unknown\n";
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() >= 3 ? parts[0] + ' ' + parts[1] + ' ' + parts[2] + '\n' : QByteArray("unknown\n");
}

// An earlier build of this benchmark with the same frames, its rows printed
// beside ours.
void framesBaseline(const QString& program, const std::vector<std::size_t>& sizes, int side) {
    QTextStream out(stdout);
    QStringList list;
    for (std::size_t n : sizes)
        list << QString::number(n);
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, {QStringLiteral("--frames"), QStringLiteral("--sizes"), list.join(QLatin1Char(',')),
                      QStringLiteral("--side"), QString::number(side)});
    if (!p.waitForFinished(900000)) {
        p.kill();
        p.waitForFinished();
        out << "before (baseline build): did not finish\n";
        return;
    }
    for (const QByteArray& line : p.readAll().split('\n'))
        if (line.startsWith("frames of") || line.startsWith("load average"))
            out << "before (baseline build): " << line << "\n";
    out.flush();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    std::vector<std::size_t> sizes{100000, 1000000, 3000000};
    QByteArray scanRoot;
    std::size_t treeSize = 0;
    QString baseline;
    bool pageOnly = false;
    int rounds = 1;
    bool treeOnly = false;
    bool frames = false;
    bool sizesGiven = false;
    int side = 900;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--sizes" && i + 1 < argc) {
            sizes.clear();
            sizesGiven = true;
            for (const QByteArray& s : QByteArray(argv[++i]).split(','))
                sizes.push_back(s.toULongLong());
        } else if (arg == "--scan" && i + 1 < argc) {
            scanRoot = argv[++i];
        } else if (arg == "--tree" && i + 1 < argc) {
            treeSize = QByteArray(argv[++i]).toULongLong();
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, QByteArray(argv[++i]).toInt());
        } else if (arg == "--tree-only") {
            treeOnly = true;
        } else if (arg == "--events") {
            printEvents = true;
        } else if (arg == "--frames") {
            frames = true;
        } else if (arg == "--side" && i + 1 < argc) {
            side = std::max(64, QByteArray(argv[++i]).toInt());
        } else if (arg == "--page-only") {
            pageOnly = true;
        } else if (arg == "--baseline" && i + 1 < argc) {
            baseline = QFile::decodeName(argv[++i]);
        }
    }
    if (frames) {
        if (!sizesGiven)
            sizes = {191000, 1000000};
        QTextStream(stdout) << QString::asprintf("load average %s", loadAverage().constData());
        benchFrames(sizes, side);
        if (!baseline.isEmpty())
            framesBaseline(baseline, sizes, side);
        return 0;
    }
    if (treeSize > 0)
        scanRoot = makeHomeTree(treeSize);
    std::shared_ptr<SizeTree> keep;
    for (std::size_t n : sizes)
        benchTree(n, n == 1000000 || (n == sizes.back() && !keep) ? &keep : nullptr);
    if (keep) {
        benchLayout(*keep);
        benchPaint(keep);
    }
    if (!scanRoot.isEmpty()) {
        if (!pageOnly)
            benchScan(scanRoot, rounds);
        if (!treeOnly)
            benchPage(scanRoot, bench::CpuBurner::requested(argc, argv));
        if (!baseline.isEmpty())
            baselineRows(baseline, scanRoot);
    }
    return 0;
}
