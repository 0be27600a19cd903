// Times the large and old files page on a synthetic result of 100,000 files
// (mixed kinds and ages, one name in eight not ASCII, one file in ten
// undated): keeping the result, then the page (off-screen) through the
// results shown, each of the twelve filters on its own, every sort with and
// without a search, a search cleared, a selection and the removal of half the
// files from the list (the scan service told of them); each step's time to its list and the longest stall of
// the GUI thread while it ran, on the machine as it is and (given --burn)
// with every core loaded. Each figure is also given against the engine's own
// scan of 100,000 files, made in the same run (its tree stays in
// /var/tmp/tw-bench-largeold-<n>).
//
//   bench_largeold [files] [--burn] [--baseline OLD_BENCH_LARGEOLD] [--keep-only] [--events]
//
// --events lists, for each step, every event the GUI thread spent more than
// 2 ms on (wall clock or its own CPU), with the events it held inside, so a
// stall names what it was spent on; the results shown also give their start
// and end on the monotonic clock, for a profile.
#include "bench/common/Baseline.h"
#include "bench/common/CpuBurner.h"
#include "bench/common/EventLog.h"
#include "bench/common/PageSteps.h"
#include "bench/common/StallTicker.h"
#include "features/largeold/LargeOldVM.h"
#include "features/largeold/LargeOldView.h"
#include "platform/Defaults.h"
#include "ui/Popover.h"
#include "ui/results/ResultsList.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTextStream>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

namespace {

bool logEvents = false;

// A profile of the keeping and of the results shown alone: run under
// `perf record -D -1 --control fifo:F` with TW_BENCH_PERF_FIFO=F.
void perfControl(const char* command) {
    const QByteArray fifo = qgetenv("TW_BENCH_PERF_FIFO");
    if (fifo.isEmpty())
        return;
    QFile f(QFile::decodeName(fifo));
    if (f.open(QIODevice::WriteOnly))
        f.write(command);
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

// One pass of the page over the kept files: each step's time until its list
// is in and the longest GUI-thread stall while it ran.
double pagePass(QTextStream& out, const std::vector<LargeOldFile>& kept, double scanMs, const QString& pass) {
    LargeOldServices services;
    services.resolveRoot = [](const TWRootChoice&) { return std::nullopt; };
    services.now = [] { return QDateTime::currentDateTime(); };
    services.runInBackground = [](std::function<void()> t) { t(); };
    // A scan service of its own is told of the removed files.
    TWScanService scanService;
    services.source = std::make_shared<ScanServiceLargeOldSource>(scanService);
    LargeOldVM vm(services);
    LargeOldView::Options options;
    options.presentDeletion = [](LargeOldView*, const std::vector<LargeOldFile>&,
                                 std::function<void(const QList<QByteArray>&)>, std::function<void()>) {};
    LargeOldView page(&vm, options);
    page.resize(1000, 700);
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.show();
    QCoreApplication::processEvents();

    bench::PageSteps steps(out, QStringLiteral("[bench_largeold]"), pass);
    auto settled = [&vm] { return vm.isListSettled(); };
    auto step = [&](const QString& name, const std::function<void()>& start, const std::function<bool()>& done) {
        const bench::StepResult r = steps.time(start, done);
        steps.print(name, r,
                    QStringLiteral(", %1 rows (%2x the engine's scan)")
                        .arg(vm.visibleFiles().size())
                        .arg(QString::number(r.ms / scanMs, 'f', 4)));
    };
    // Handed over as the keeping worker hands it: moved, not copied.
    std::vector<LargeOldFile> copy = kept;
    // Shown means the list's first rows painted, not only the list in place.
    bool painted = false;
    struct PaintWatch final : QObject {
        bool* painted;
        ui::results::ResultsListView* list;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint && list->model() && list->model()->rowCount() > 0)
                *painted = true;
            return false;
        }
    } watch;
    watch.painted = &painted;
    watch.list = page.resultsList();
    page.resultsList()->viewport()->installEventFilter(&watch);
    const auto monotonic = [] {
        timespec t {};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return QString::asprintf("%ld.%06ld", long(t.tv_sec), t.tv_nsec / 1000);
    };
    const QString shownFrom = monotonic();
    step(QStringLiteral("results shown"),
         [&] {
             perfControl("enable\n");
             vm.applyResults(std::move(copy));
         },
         [&] { return settled() && vm.focusedURL().has_value() && painted; });
    perfControl("disable\n");
    if (logEvents)
        out << "[bench_largeold] " << pass << ": results shown from " << shownFrom << " to " << monotonic()
            << " s on the monotonic clock (perf record -k CLOCK_MONOTONIC, perf report --time)" << Qt::endl;
    page.resultsList()->viewport()->removeEventFilter(&watch);
    for (FilterKind kind : allFilterKinds)
        step(QStringLiteral("filter ") + title(kind), [&] { page.sidebar()->pick(kind); }, settled);
    page.sidebar()->pick(FilterKind::all);
    bench::runUntil(settled);
    for (SortKey key : allSortKeys)
        for (bool ascending : {false, true})
            for (const QString& query : {QString(), QStringLiteral("report"), QStringLiteral("cafe 1")})
                step(QStringLiteral("sort %1 %2 \"%3\"")
                         .arg(rawValue(key), ascending ? QStringLiteral("asc") : QStringLiteral("desc"), query),
                     [&] {
                         vm.setSortKey(key);
                         vm.setAscending(ascending);
                         vm.setQuery(query);
                     },
                     settled);
    step(QStringLiteral("search cleared"), [&] { vm.setQuery(QString()); }, settled);
    step(QStringLiteral("select one"), [&] { vm.setSelected(vm.files()[vm.files().size() / 2].id, true); },
         [] { return true; });
    // Half the files leave the list as after their removal.
    QList<QByteArray> gone;
    for (std::size_t i = 0; i < vm.files().size(); i += 2)
        gone << vm.files()[i].path;
    const std::size_t before = vm.files().size();
    step(QStringLiteral("half pruned"), [&] { vm.finishDeletion(gone); },
         [&] { return vm.files().size() < before && settled(); });
    steps.summary();
    vm.waitForListWork();
    // What telling the scan service costs the thread that does it (the
    // page's list worker now, the GUI thread before).
    {
        TWScanService fresh;
        QElapsedTimer told;
        told.start();
        fresh.markDeleted(std::vector<QByteArray>(gone.begin(), gone.end()));
        out << "[bench_largeold] " << pass << ": the scan service told of " << gone.size()
            << " removed files: " << num(told.nsecsElapsed() / 1e6, 1) << " ms on the list worker" << Qt::endl;
    }
    return steps.longestStallMs();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Made before the application object, so it outlives the quit's wait for
    // the history's queued writes, which still use it.
    platform::MemoryDefaults defaults(QStringLiteral("bench"));
    bench::EventLogApplication app(argc, argv);
    logEvents = std::find(argv + 1, argv + argc, std::string_view("--events")) != argv + argc;
    const int count = bench::countArgument(argc, argv, 100000);
    const bool burn = bench::CpuBurner::requested(argc, argv);
    QTextStream out(stdout);
    if (const auto old = bench::baselineProgram(argc, argv))
        bench::runBaseline(*old, count, burn, out);

    // Names sort by the locale's collation rules; in the plain C locale by
    // their bytes, which is much cheaper (LANG=en_US.UTF-8 measures a
    // desktop's).
    out << "locale: " << QLocale().name() << Qt::endl;

    platform::Defaults::setGroupSuiteForTesting(&defaults);
    defaults.set(QStringLiteral("settings.general.playSounds"), false);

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

    std::vector<LargeOldFile> kept;
    // Three runs as the machine is and, given --burn, three with every core
    // loaded.
    for (const bool burning : {false, true}) {
        if (burning && !burn)
            break;
        std::optional<bench::CpuBurner> burner;
        if (burning)
            burner.emplace();
        const QString when = burning ? QStringLiteral(" with the burner") : QString();
        std::vector<double> keepRuns;
        for (int run = 0; run < 3; ++run) {
            // The page drops an earlier result on a worker of its own:
            // freeing it is no part of keeping the next.
            std::vector<LargeOldFile> earlier = std::move(kept);
            const double cpu0 = bench::processCpuMs();
            QElapsedTimer keepTimer;
            keepTimer.start();
            perfControl("enable\n");
            kept = LargeOldVM::keepFiles(records, LargeOldVM::defaultMinBytes, {}, 0);
            perfControl("disable\n");
            const double keepMs = keepTimer.nsecsElapsed() / 1e6;
            const double keepCpu = bench::processCpuMs() - cpu0;
            earlier = {};
            keepRuns.push_back(keepMs);
            // The process's CPU time holds the burner's too: given alone.
            out << "keep " << kept.size() << " files" << when << " (pool thread in the app): " << num(keepMs, 0)
                << " ms" << (burning ? QString() : QStringLiteral(", CPU ") + num(keepCpu, 0) + QStringLiteral(" ms"))
                << "; " << num(keepMs / scanMs) << "x the engine's scan" << Qt::endl;
        }
        std::sort(keepRuns.begin(), keepRuns.end());
        out << "keep" << when << ", median of 3: " << num(keepRuns[1], 0) << " ms (target 200 ms)" << Qt::endl;
    }
    // Keeping alone, for a profile of it.
    if (std::find(argv + 1, argv + argc, std::string_view("--keep-only")) != argv + argc)
        return 0;

    bench::runStallPasses(argc, argv, out, QStringLiteral("[bench_largeold]"),
                          [&](const QString& pass) { return pagePass(out, kept, scanMs, pass); });
    platform::Defaults::setGroupSuiteForTesting(nullptr);
    return 0;
}
