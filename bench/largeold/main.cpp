// Times the large and old files model on a synthetic result of 100,000 files
// (mixed kinds and ages, one name in eight not ASCII, one file in ten
// undated): keeping the result, then each visible-list computation from a
// changed input (so no cached list is served) for each of the twelve filters
// on its own, every sort with and without a search, and the twelve sidebar
// totals; then the longest stall of the GUI thread while the page's list goes
// through all of these, with and (given --burn) without every core loaded.
// Each figure is also given against the engine's own scan of 100,000 files,
// made in the same run (its tree stays in /var/tmp/tw-bench-largeold-<n>).
// Reports the median and the worst of the runs in milliseconds.
//
//   bench_largeold [files] [--burn] [--baseline OLD_BENCH_LARGEOLD]
#include "bench/common/Baseline.h"
#include "bench/common/CpuBurner.h"
#include "bench/common/StallTicker.h"
#include "features/largeold/LargeOldVM.h"
#include "platform/Defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTextStream>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace {

struct Stats {
    double median = 0, worst = 0;
};

Stats measure(int runs, const std::function<void()>& prepare, const std::function<void()>& body) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        prepare();
        QElapsedTimer t;
        t.start();
        body();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

QString num(double v, int decimals = 2) { return QString::number(v, 'f', decimals); }

// A tree of `count` empty files in folders of 50, for the engine's scan.
QByteArray scanTree(int count) {
    const QString root = QStringLiteral("/var/tmp/tw-bench-largeold-%1").arg(count);
    if (!QFile::exists(root + "/done")) {
        for (int i = 0; i < count; ++i) {
            const QString dir = root + QStringLiteral("/tree/Folder %1").arg(i / 50);
            if (i % 50 == 0)
                QDir().mkpath(dir);
            const QByteArray path = QFile::encodeName(dir + QStringLiteral("/file %1.mov").arg(i));
            ::close(::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        }
        QFile(root + "/done").open(QIODevice::WriteOnly);
    }
    return QFile::encodeName(root + "/tree");
}

// The page's list work as the event loop runs it, one step a turn: every
// filter, every sort with and without a search, a totals read after each.
double longestStall(LargeOldVM& vm) {
    std::vector<std::function<void()>> steps;
    for (FilterKind kind : allFilterKinds)
        steps.push_back([&vm, kind] {
            vm.setSelectedKind(kind);
            (void)vm.visibleFiles();
            (void)vm.kindTotals();
        });
    vm.setSelectedKind(FilterKind::all);
    for (SortKey key : allSortKeys)
        for (bool ascending : {false, true})
            for (const QString& query : {QString(), QStringLiteral("report"), QStringLiteral("cafe 1")})
                steps.push_back([&vm, key, ascending, query] {
                    vm.setSelectedKind(FilterKind::all);
                    vm.setSortKey(key);
                    vm.setAscending(ascending);
                    vm.setQuery(query);
                    (void)vm.visibleFiles();
                });
    const bench::StallTicker stalls;
    std::size_t next = 0;
    QTimer step;
    QObject::connect(&step, &QTimer::timeout, [&] {
        if (next < steps.size())
            steps[next++]();
    });
    step.start(4);
    bench::runUntil([&] { return next >= steps.size(); });
    // One more turn, so the last step's gap is measured.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    vm.setQuery(QString());
    return stalls.longestMs();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = bench::countArgument(argc, argv, 100000);
    const bool burn = bench::CpuBurner::requested(argc, argv);
    QTextStream out(stdout);
    if (const auto old = bench::baselineProgram(argc, argv))
        bench::runBaseline(*old, count, burn, out);

    platform::MemoryDefaults defaults(QStringLiteral("bench"));
    platform::Defaults::setGroupSuiteForTesting(&defaults);

    qsizetype scanned = 0;
    const QByteArray tree = scanTree(count);
    const double scanMs = bench::engineScanMs(tree, &scanned);
    out << "engine scan of " << scanned << " files (" << tree << "): " << num(scanMs, 0) << " ms" << Qt::endl;

    QRandomGenerator rng(42);
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 nowMs = now.toMSecsSinceEpoch();
    const char* stems[] = {"report", "Holiday", "backup", "Café", "clip", "Straße", "movie", "서울", "archive", "data"};
    const char* exts[] = {".mov", ".zip", ".pdf", ".jpg", ".mp3", ".dmg", ".mkv", ".txt", "", ".bin"};
    std::vector<LargeOldRecord> records;
    records.reserve(count);
    for (int i = 0; i < count; ++i) {
        LargeOldRecord r;
        r.path = "/Users/sample/Folder " + QByteArray::number(i % 2000) + "/" + QByteArray(stems[rng.bounded(10)]) +
                 " " + QByteArray::number(i) + exts[rng.bounded(10)];
        r.size = 50LL * 1024 * 1024 + qint64(rng.bounded(3000)) * 1024 * 1024;
        if (i % 10 != 0)
            r.mtimeMs = nowMs - qint64(rng.bounded(3 * 365 * 24 * 3600)) * 1000;
        r.isLink = false;  // as the scan hands them over
        records.push_back(std::move(r));
    }

    LargeOldServices services;
    services.resolveRoot = [](const TWRootChoice&) { return std::nullopt; };
    services.now = [] { return QDateTime::currentDateTime(); };
    services.runInBackground = [](std::function<void()> t) { t(); };
    LargeOldVM vm(services);

    const double cpu0 = bench::processCpuMs();
    QElapsedTimer keepTimer;
    keepTimer.start();
    auto kept = LargeOldVM::keepFiles(records, LargeOldVM::defaultMinBytes, {}, 0);
    const double keepMs = keepTimer.nsecsElapsed() / 1e6;
    const double keepCpu = bench::processCpuMs() - cpu0;
    out << "keep " << kept.size() << " files (pool thread in the app): " << num(keepMs, 0) << " ms, CPU "
        << num(keepCpu, 0) << " ms; " << num(keepMs / scanMs) << "x the engine's scan" << Qt::endl;
    vm.applyResults(std::move(kept));

    const int runs = 21;
    // Each run changes another input first, so the list is computed afresh.
    out << "visibleFiles on " << vm.files().size() << " files, median / worst of " << runs
        << " runs (ms; x the engine's scan for the worst):\n";
    double worstList = 0;
    vm.setSortKey(SortKey::size);
    for (FilterKind kind : allFilterKinds) {
        bool flip = false;
        vm.setSelectedKind(kind);
        const Stats s = measure(
            runs, [&] { vm.setAscending(flip = !flip); }, [&] { (void)vm.visibleFiles(); });
        worstList = std::max(worstList, s.worst);
        out << "  filter " << title(kind) << ": " << num(s.median) << " / " << num(s.worst) << " ("
            << num(s.worst / scanMs, 4) << "x)\n";
    }
    vm.setSelectedKind(FilterKind::all);
    for (SortKey key : allSortKeys) {
        for (bool ascending : {false, true}) {
            for (const QString& query : {QString(), QStringLiteral("report"), QStringLiteral("cafe 1")}) {
                vm.setSortKey(key);
                vm.setAscending(ascending);
                vm.setQuery(query);
                bool flip = false;
                const Stats s = measure(
                    runs, [&] { vm.setSelectedKind((flip = !flip) ? FilterKind::all : FilterKind::sizeHuge); },
                    [&] { (void)vm.visibleFiles(); });
                worstList = std::max(worstList, s.worst);
                out << "  sort " << rawValue(key) << (ascending ? " asc " : " desc") << " query \"" << query
                    << "\" (all / huge): " << num(s.median) << " / " << num(s.worst) << "\n";
            }
        }
    }
    vm.setQuery(QString());
    const Stats cached = measure(runs, [] {}, [&] { (void)vm.visibleFiles(); });
    out << "  the same list read again (cache): " << num(cached.median, 3) << " / " << num(cached.worst, 3) << "\n";
    const Stats totals = measure(runs, [] {}, [&] { (void)vm.kindTotals(); });
    out << "the twelve totals: " << num(totals.median) << " / " << num(totals.worst) << "\n";
    out << "worst list computation: " << num(worstList) << " ms (budget 16.7 ms)" << Qt::endl;

    const double stall = longestStall(vm);
    out << "longest GUI-thread stall through every filter, sort and search: " << num(stall, 1) << " ms";
    if (burn) {
        const bench::CpuBurner burner;
        const double loaded = longestStall(vm);
        out << "; with " << burner.threads() << " cores loaded: " << num(loaded, 1) << " ms";
    }
    out << Qt::endl;
    platform::Defaults::setGroupSuiteForTesting(nullptr);
    return 0;
}
