// Times a downloads scan of real files that carry quarantine records (two in
// five from Chrome, whose profile comes from a 100,000-row history read from
// a private copy), then a search and a sort over the whole list, and measures
// the GUI thread's longest stall with a 1 ms ticker while all of it runs
// (again with every core loaded, given --burn). The scan is also given
// against the engine's own scan of the same folder. The tree stays in
// /var/tmp/tw-bench-downloads-<count> for later runs. The engine's scan and
// the page's alternate for a few rounds (--rounds=N, 3 by default), so each
// ratio compares two runs under the same load of a shared machine; the
// median ratio closes the list.
//
//   bench_downloads [files] [--burn] [--baseline OLD_BENCH_DOWNLOADS] [--scan-only] [--rounds=N]
//
// --scan-only runs the page's scan alone (for a profiler).
#include "bench/common/Baseline.h"
#include "bench/common/CpuBurner.h"
#include "bench/common/ListTimings.h"
#include "features/downloads/DownloadsVM.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

const char* const agents[] = {"Google Chrome", "Safari", "Google Chrome", "Slack", "Firefox",
                              "sharingd",      "Google Chrome", "Transmission", "Microsoft Teams", "Google Chrome"};

void makeTree(const QString& root, int count, bool& attributes) {
    attributes = true;
    if (QFile::exists(root + "/done")) {
        QFile f(root + "/done");
        f.open(QIODevice::ReadOnly);
        attributes = f.readAll() == "attributes";
        return;
    }
    const QString downloads = root + "/home/Downloads";
    const QString chrome = root + "/home/Library/Application Support/Google/Chrome";
    QDir().mkpath(chrome + "/Default");
    QDir().mkpath(chrome + "/Profile 1");
    {
        QFile f(chrome + "/Local State");
        f.open(QIODevice::WriteOnly);
        f.write(R"({"profile": {"info_cache": {"Default": {"name": "Alex"}, "Profile 1": {"name": "Work"}}}})");
    }
    const char* exts[] = {".jpg", ".pdf", ".zip", ".mov", ".txt", ".dmg", ".mp3", ".key", ".bin", ""};
    const int folders = std::max(1, count / 20);
    QList<QByteArray> chromeFiles;
    for (int i = 0; i < count; ++i) {
        const QString dir = downloads + QStringLiteral("/Folder %1").arg(i % folders);
        if (i < folders)
            QDir().mkpath(dir);
        const QByteArray path =
            QFile::encodeName(dir + QStringLiteral("/Download %1%2").arg(i).arg(QLatin1String(exts[i % 10])));
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
        ::ftruncate(fd, 100 + (i % 7) * 1000);
        ::close(fd);
        const char* agent = agents[i % 10];
        const QByteArray value = QByteArray("0083;5f8e1a2b;") + agent + ";ID";
        if (attributes && setxattr(path.constData(), kQuarantineAttribute, value.constData(), size_t(value.size()), 0) != 0)
            attributes = false;
        if (qstrcmp(agent, "Google Chrome") == 0)
            chromeFiles << path;
    }
    // 100,000 history rows: every Chrome file, the rest downloads long gone.
    for (const char* profile : {"Default", "Profile 1"}) {
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(chrome + "/" + profile + "/History").constData(), &db);
        sqlite3_exec(db, "CREATE TABLE downloads (id INTEGER PRIMARY KEY, target_path LONGVARCHAR NOT NULL)", nullptr,
                     nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO downloads (target_path) VALUES (?1)", -1, &stmt, nullptr);
        const bool main = qstrcmp(profile, "Default") == 0;
        const int rows = main ? 100000 : 1000;
        for (int r = 0; r < rows; ++r) {
            QByteArray t;
            if (main && r % 2 == 0 && r / 2 < chromeFiles.size())
                t = chromeFiles[r / 2];
            else if (!main && r < chromeFiles.size() && r % 3 == 1)
                t = chromeFiles[chromeFiles.size() - 1 - r];
            else
                t = "/Users/alex/Downloads/gone " + QByteArray::number(r) + ".zip";
            sqlite3_bind_text(stmt, 1, t.constData(), int(t.size()), SQLITE_TRANSIENT);
            sqlite3_step(stmt);
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    QFile done(root + "/done");
    done.open(QIODevice::WriteOnly);
    done.write(attributes ? "attributes" : "none");
}

// This thread's user and system time so far, in ms: the GUI thread's share
// (its 1 ms stall ticker included) of the process's time.
double threadCpuMs() {
    rusage u {};
    getrusage(RUSAGE_THREAD, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// One scan, search and sort as the page runs them; prints the figures
// against the engine's scan (when it was measured) and gives the longest
// stall of the GUI thread.
struct PageRun {
    double scanMs = 0;
    double stallMs = 0;
    double cpuMs = 0;
    double guiCpuMs = 0;
};

// The engine's scan: its wall and the process's CPU time.
struct EngineRun {
    double ms = 0;
    double cpuMs = 0;
};

PageRun scanSearchAndSort(const QString& root, const EngineRun& engine, bool loaded, QTextStream& out,
                          bool searchAndSort = true) {
    const QString home = root + "/home";
    DownloadsServices services = DownloadsServices::standard();
    services.realHome = [home] { return home; };
    services.configHome = [home] { return home + QStringLiteral("/.config"); };
    services.history.copyFolder = QFile::encodeName(root + "/copies");
    // When each step of the scan ended (the last thread's end for steps run
    // on several), in ms from the start.
    QElapsedTimer t;
    std::mutex stepsMutex;
    std::map<std::string, double> steps;
    services.stepDone = [&](const char* step) {
        const double ms = t.nsecsElapsed() / 1e6;
        const std::lock_guard lock(stepsMutex);
        double& at = steps[step];
        at = std::max(at, ms);
    };
    DownloadsVM vm(services);
    DownloadsChangeHandlers handlers(&vm);

    const bench::StallTicker stalls;

    const double cpu0 = bench::processCpuMs();
    const double gui0 = threadCpuMs();
    t.start();
    vm.startScan();
    bench::runUntil([&] { return vm.stage() == DownloadsVM::Stage::results && !vm.visibleItems().isEmpty(); });
    const double scanMs = t.nsecsElapsed() / 1e6;
    const double cpu = bench::processCpuMs() - cpu0;
    const double gui = threadCpuMs() - gui0;
    int chrome = 0, profiled = 0;
    for (const DownloadItem& i : vm.items())
        if (i.source.kind == DownloadSource::Kind::chrome) {
            ++chrome;
            if (i.source.text == QStringLiteral("Profile 1"))
                ++profiled;
        }
    out << "scan to results: " << qint64(scanMs) << " ms";
    // With the burner the process's CPU time is mostly the burner's.
    if (!loaded)
        out << " (CPU " << qint64(cpu) << " ms, " << qint64(gui) << " of them on the GUI thread)";
    if (engine.ms > 0)
        out << ", " << QString::number(scanMs / engine.ms, 'f', 2) << "x the engine's scan";
    // The GUI thread's share is mostly its 1 ms stall ticker, which the
    // engine's scan runs without: the CPU ratio is given with and without it.
    if (!loaded && engine.cpuMs > 0)
        out << " (CPU " << QString::number(cpu / engine.cpuMs, 'f', 2) << "x, "
            << QString::number((cpu - gui) / engine.cpuMs, 'f', 2) << "x without the GUI thread)";
    out << "; " << vm.items().size() << " items, "
        << chrome << " from Chrome (" << profiled << " in Profile 1)" << Qt::endl;
    // The index of ids comes after the results.
    QElapsedTimer indexWait;
    indexWait.start();
    bench::runUntil([&] {
        const std::lock_guard lock(stepsMutex);
        return steps.count("indexed") > 0 || indexWait.elapsed() > 2000;
    });
    {
        const std::lock_guard lock(stepsMutex);
        out << "  steps ended at (ms):";
        for (const char* name : {"planned", "walked", "merged", "profiled", "settled", "summed", "moved", "listed"})
            if (steps.count(name))
                out << " " << name << " " << qint64(steps[name]);
        out << ", results " << qint64(scanMs);
        if (steps.count("indexed"))
            out << ", indexed " << qint64(steps["indexed"]);
        out << Qt::endl;
    }

    if (searchAndSort)
        bench::timeSearchAndNameSort(vm, out, QStringLiteral("download 4"), QLatin1String("Download 0"),
                                     [](const DownloadItem& i) { return i.name; });
    return {scanMs, stalls.longestMs(), cpu, gui};
}

// The engine's scan of the folder, with the process's CPU time in it.
EngineRun engineScan(const QString& home, QTextStream& out) {
    qsizetype nodes = 0;
    const double cpu0 = bench::processCpuMs();
    const double ms = bench::engineScanMs(QFile::encodeName(home + "/Downloads"), &nodes);
    const double cpu = bench::processCpuMs() - cpu0;
    out << "the engine's scan of the folder: " << qint64(ms) << " ms (CPU " << qint64(cpu) << " ms), " << nodes
        << " files" << Qt::endl;
    return {ms, cpu};
}

int roundsArgument(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (qstrncmp(argv[i], "--rounds=", 9) == 0)
            return std::max(1, QByteArray(argv[i] + 9).toInt());
    return 3;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = bench::countArgument(argc, argv, 100000);
    const bool burn = bench::CpuBurner::requested(argc, argv);
    const bool scanOnly = std::find_if(argv + 1, argv + argc, [](const char* a) {
                              return qstrcmp(a, "--scan-only") == 0;
                          }) != argv + argc;
    QTextStream out(stdout);
    if (const auto old = bench::baselineProgram(argc, argv))
        bench::runBaseline(*old, count, burn, out);
    const QString root = QStringLiteral("/var/tmp/tw-bench-downloads-%1").arg(count);
    QElapsedTimer build;
    build.start();
    bool attributes = false;
    makeTree(root, count, attributes);
    out << "tree: " << root << " (" << build.elapsed() << " ms to prepare"
        << (attributes ? "" : "; no user attributes here, every source is Unknown") << ")" << Qt::endl;

    if (scanOnly) {
        scanSearchAndSort(root, {}, false, out, false);
        return 0;
    }
    const QString home = root + "/home";
    {
        QElapsedTimer t;
        t.start();
        HistoryReadOptions o;
        o.copyFolder = QFile::encodeName(root + "/copies");
        const HistoryReadResult r = readDownloadTargets(
            QFile::encodeName(home + "/Library/Application Support/Google/Chrome/Default/History"), o);
        out << "history alone (copy and read): " << t.elapsed() << " ms, " << r.targets.size() << " rows" << Qt::endl;
    }
    // Each round: the engine's scan, then the page's; the last round goes on
    // to the search and the sort.
    const int rounds = roundsArgument(argc, argv);
    std::vector<double> ratios, cpuRatios;
    double stall = 0;
    for (int r = 0; r < rounds; ++r) {
        const EngineRun engine = engineScan(home, out);
        const PageRun run = scanSearchAndSort(root, engine, false, out, r + 1 == rounds);
        if (engine.ms > 0)
            ratios.push_back(run.scanMs / engine.ms);
        if (engine.cpuMs > 0)
            cpuRatios.push_back((run.cpuMs - run.guiCpuMs) / engine.cpuMs);
        stall = std::max(stall, run.stallMs);
    }
    if (!ratios.empty()) {
        std::sort(ratios.begin(), ratios.end());
        std::sort(cpuRatios.begin(), cpuRatios.end());
        out << "median of " << ratios.size() << " rounds: " << QString::number(ratios[ratios.size() / 2], 'f', 2)
            << "x the engine's scan";
        if (!cpuRatios.empty())
            out << ", CPU " << QString::number(cpuRatios[cpuRatios.size() / 2], 'f', 2)
                << "x without the GUI thread";
        out << Qt::endl;
        // One line for scripts (bench/round.py).
        out << "SUMMARY downloads files=" << count << " rounds=" << ratios.size()
            << " median_ratio=" << QString::number(ratios[ratios.size() / 2], 'f', 2)
            << " best_ratio=" << QString::number(ratios.front(), 'f', 2)
            << " worst_ratio=" << QString::number(ratios.back(), 'f', 2);
        if (!cpuRatios.empty())
            out << " cpu_ratio=" << QString::number(cpuRatios[cpuRatios.size() / 2], 'f', 2);
        out << Qt::endl;
    }
    out << "longest GUI-thread stall: " << QString::number(stall, 'f', 1) << " ms" << Qt::endl;
    if (burn) {
        const bench::CpuBurner burner;
        out << "again with " << burner.threads() << " cores loaded:" << Qt::endl;
        const EngineRun engine = engineScan(home, out);
        const PageRun loaded = scanSearchAndSort(root, engine, true, out);
        out << "longest GUI-thread stall with every core loaded: " << QString::number(loaded.stallMs, 'f', 1) << " ms"
            << Qt::endl;
    }
    return 0;
}
