// Scan engine benchmark: our walk, duplicate finding, full hash and memory
// per node, side by side with the tools people would use instead, on the
// same generated trees, in one run. Prints times and ratios.
//
//   tw_bench_scan [--dir DIR] [--only walk,dups,hash,phash,memory,threads]
//                 [--rounds N] [--no-cold] [--workers N] [--hash-mib N]
//                 [--baseline OLD_TW_BENCH_SCAN]

#include "BenchEngine.h"
#include "BenchTrees.h"

#include "scan/FileHashes.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Reads a steady clock, so setting the system time during a run cannot bend a measurement.
double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Defaults for the options that main parses. Once parsing is done the sections only read it,
// through const references.
struct Settings {
    std::string dir;
    std::set<std::string> only;
    // Not used as is by every section: duplicates run max(1, rounds - 2) warm rounds and cold
    // series run max(1, rounds / 2), so 5 gives 3 and 2.
    int rounds = 5;
    bool cold = true;
    // Passed on to the child programs as text; 0 leaves the number of workers to their default.
    int workers = 0;
    long hashMiB = 1024;
    std::string self;
    std::string walker;  // the walk alone, in a program of its own
    // An earlier build's bench program: its engine runs beside ours, under
    // the same load (the "before" of a change).
    std::string baseline;
    // An empty set means no --only was given, so every section is wanted.
    bool wants(const std::string& section) const { return only.empty() || only.count(section); }
};

// One row of a table. argv[0] is looked up in PATH when it has no slash, and the summaries also
// use it to recognise a peer such as gdu or du, so changing it there changes which verdicts are
// printed.
struct Tool {
    std::string label;
    std::vector<std::string> argv;
    bool ours = false;
    bool reference = false;  // another way of running ours: no ratio
};

// The result of one child process. seconds stays at -1 when the fork failed, which later shows up
// as a negative time and not as a very fast run.
struct Run {
    double seconds = -1;
    double cpuSeconds = 0;
    long maxRssKiB = 0;
    int status = 0;
};

// Walks PATH the way execvp would, so that a missing tool is left out of the table and does not
// appear there as a row of exit 127.
bool haveProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (::access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

// Runs argv with output thrown away, in a scratch folder (some tools write
// result files into the current folder).
Run runOnce(const std::vector<std::string>& argv, const std::string& scratch) {
    // The pointers refer to the strings inside argv, which must stay alive until the exec. The
    // array is built before the fork, so the child has nothing to allocate, and execvp needs the
    // null at its end.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Started before the fork, so process start and library loading count in the time of every
    // tool, ours included.
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    // The child leaves through _exit and never returns into the benchmark. A normal exit would
    // flush the stdio buffers copied from the parent and print its pending text a second time.
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // From here on a relative path in argv is resolved below scratch. As in a shell, 126 and
        // 127 tell a failed setup from a program that could not be started.
        if (::chdir(scratch.c_str()) != 0)
            ::_exit(126);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    Run run;
    if (pid < 0)
        return run;
    int status = 0;
    // wait4 fills this for the one child it waits for. getrusage for all children would add up CPU
    // time over runs and keep the largest RSS ever seen, which would mix the tools.
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    run.seconds = since(start);
    // Linux reports this in KiB, which is what the field name and the division by 1024 in the
    // tables rely on.
    run.maxRssKiB = usage.ru_maxrss;
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // A child killed by a signal gets 128 plus the signal number, so a segmentation fault (11)
    // shows as 139 and stays apart from ordinary exit codes.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// Callers ask this before any cold series, because dropCaches itself reports nothing when it
// cannot open the file.
bool canDropCaches() { return ::geteuid() == 0 && ::access("/proc/sys/vm/drop_caches", W_OK) == 0; }

// The sync comes first because the kernel drops only clean pages; dirty ones would stay cached and
// make a run partly warm. Writing 3 frees the page cache and also the cached directory entries and
// inodes, which matter most to a tree walk.
void dropCaches() {
    ::sync();
    if (FILE* f = std::fopen("/proc/sys/vm/drop_caches", "w")) {
        std::fputs("3\n", f);
        std::fclose(f);
    }
}

// Takes a copy because it sorts, so the caller's values stay in round order. An even count
// averages the two middle values: 1, 2, 4, 9 gives (2 + 4) / 2 = 3. No values gives -1.
double median(std::vector<double> v) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// All rounds of one tool. seconds and cpuSeconds grow together, one entry a round, while maxRssKiB
// keeps the worst round and badStatus the last exit code that was not zero.
struct Series {
    std::vector<double> seconds;
    std::vector<double> cpuSeconds;
    long maxRssKiB = 0;
    int badStatus = 0;
};

// Every round runs every tool once, in turn, so load from other work on the
// machine falls on all of them alike. CPU time (user and system, from wait4)
// is printed too: it moves less than wall time on a busy machine.
std::vector<Series> measure(const std::vector<Tool>& tools, int rounds, bool cold, const std::string& scratch,
                            bool warmUp, const std::function<void()>& afterWarmUp = {}) {
    // series[i] belongs to tools[i]. The tables and summaries index both with the same i, so
    // neither list may be reordered or filtered between measuring and printing.
    std::vector<Series> series(tools.size());
    // The untimed first pass fills the caches. It would be wasted in a cold series, where the
    // caches are dropped again before each run.
    if (warmUp && !cold)
        for (const auto& tool : tools)
            runOnce(tool.argv, scratch);
    // Gives the caller a chance to throw away what the warm-up children wrote to their report
    // files, so that only timed rounds are counted there. It is called even when no warm-up took
    // place.
    if (afterWarmUp)
        afterWarmUp();
    for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < tools.size(); ++i) {
            // Dropped before each tool and not once a round; otherwise the second tool would read
            // what the first one had just brought into the cache.
            if (cold)
                dropCaches();
            const Run run = runOnce(tools[i].argv, scratch);
            series[i].seconds.push_back(run.seconds);
            series[i].cpuSeconds.push_back(run.cpuSeconds);
            series[i].maxRssKiB = std::max(series[i].maxRssKiB, run.maxRssKiB);
            // A failed run still adds its time to the series. The exit code printed at the end of
            // the row is what tells the reader not to trust that time.
            if (run.status != 0)
                series[i].badStatus = run.status;
        }
    }
    return series;
}

// Reads pairs of words separated by white space, so neither key nor value may contain a space. A
// later line with the same key wins, and a file that cannot be opened gives an empty map, which
// callers check with count().
std::map<std::string, std::string> readReport(const std::string& path) {
    std::map<std::string, std::string> out;
    std::ifstream in(path);
    std::string key, value;
    while (in >> key >> value)
        out[key] = value;
    return out;
}

// Times our child measured inside its process (without process start and
// library loading), one a run; the file is emptied for the next series.
std::vector<double> takeInsideTimes(const std::string& report) {
    std::vector<double> out;
    {
        // The inner block closes the reader before the same file is opened again for truncation.
        std::ifstream in(report + ".times");
        double v;
        while (in >> v)
            out.push_back(v);
    }
    // Opening with trunc is all that is needed to empty the file, and the temporary stream closes
    // it at once. Since reading also empties, a second call gives an empty list and its median is
    // -1.
    std::ofstream(report + ".times", std::ios::trunc);
    return out;
}

// Prints the table and returns the median time of each tool.
std::vector<double> printTable(const std::string& title, const std::vector<Tool>& tools,
                               const std::vector<Series>& series) {
    std::printf("\n%s\n", title.c_str());
    std::printf("  %-34s %9s %9s %9s %9s %10s\n", "tool", "median s", "min s", "CPU s", "RSS MiB", "ours/tool");
    std::vector<double> medians;
    // Stays -1 when no row is marked as ours, as in the worker comparison, and then the ratio
    // column is left blank.
    double ours = -1;
    // A pass of its own, because each ratio needs our median whatever row it stands in. If several
    // rows were marked ours, the last would be the one compared.
    for (size_t i = 0; i < tools.size(); ++i) {
        medians.push_back(median(series[i].seconds));
        if (tools[i].ours)
            ours = medians.back();
    }
    for (size_t i = 0; i < tools.size(); ++i) {
        const double min = series[i].seconds.empty() ? -1 : *std::min_element(series[i].seconds.begin(), series[i].seconds.end());
        char ratio[32] = "";
        // Below 1 means we are faster: 0.5 s for ours against 2.0 s for the tool prints 0.25x.
        // Both medians must be positive, which keeps out the -1 of an empty series and a division
        // by zero.
        if (!tools[i].ours && !tools[i].reference && ours > 0 && medians[i] > 0)
            std::snprintf(ratio, sizeof ratio, "%.2fx", ours / medians[i]);
        // The text built for the exit code is a temporary string. It lives until the printf call
        // ends, so its c_str() may be used here but must not be stored in a variable first.
        std::printf("  %-34s %9.3f %9.3f %9.3f %9.1f %10s%s\n", tools[i].label.c_str(), medians[i], min,
                    median(series[i].cpuSeconds), series[i].maxRssKiB / 1024.0, ratio,
                    series[i].badStatus ? ("  (exit " + std::to_string(series[i].badStatus) + ")").c_str() : "");
    }
    return medians;
}

// The caller decides pass, because some targets are upper limits and others lower ones; the ratio
// is only printed.
void verdict(const char* what, bool pass, double ratio) {
    std::printf("  target %-60s %s (%.2fx)\n", what, pass ? "MET" : "MISSED", ratio);
}

// Works on its own copy of the list so that the kept entries can be moved out. Rows marked ours
// are not looked up, and the order of the rest is kept.
std::vector<Tool> available(std::vector<Tool> tools) {
    std::vector<Tool> out;
    for (auto& tool : tools) {
        if (tool.ours || haveProgram(tool.argv[0]))
            out.push_back(std::move(tool));
        else
            std::printf("  (%s is not installed: skipped; run.sh installs it)\n", tool.argv[0].c_str());
    }
    return out;
}

// Builds the command line of one of our rows. The walk has a program of its own that takes no mode
// word, while the engine program expects the mode as its first argument. A mode without an entry
// in labels makes at() throw.
Tool ours(const Settings& s, const std::string& mode, const std::string& root, const std::string& report) {
    static const std::map<std::string, std::string> labels = {
        {"walk", "ours: TWScanOperation::walk"},
        {"scan", "ours: TWScanService::scan"},
        {"dups", "ours: findDuplicates(useFullHash)"},
    };
    if (mode == "walk")
        return {labels.at(mode), {s.walker, root, report, std::to_string(s.workers)}, true};
    return {labels.at(mode),
            {s.self, mode, root, report, std::to_string(s.workers)},
            true};
}

// The baseline build's engine in the same mode, as a reference row: its
// walk and engine programs sit beside the bench program given (or are it).
std::vector<Tool> baselineRows(const Settings& s, const std::string& mode, const std::string& root,
                               const std::string& report) {
    if (s.baseline.empty())
        return {};
    // Keeps everything up to the last slash: /old/bin/tw_bench_scan gives /old/bin/. Without a
    // slash rfind returns npos, adding 1 wraps to 0, and the folder is empty, so the programs are
    // then looked for in PATH.
    const std::string dir = s.baseline.substr(0, s.baseline.rfind('/') + 1);
    // The summaries find these rows by the leading "before:", so that prefix has to stay in step
    // with them.
    const std::string label = "before: " + mode + " (baseline build)";
    if (mode == "walk")
        return {{label, {dir + "tw_bench_scan_walker", root, report, std::to_string(s.workers)}, false, true}};
    return {{label, {dir + "tw_bench_scan_engine", mode, root, report, std::to_string(s.workers)}, false, true}};
}

// --- walk -------------------------------------------------------------------

void benchWalk(const Settings& s, const std::string& scratch) {
    // The sections for memory and worker counts use this same folder, so one generated tree serves
    // all three.
    const std::string root = s.dir + "/walk";
    std::printf("\n== Walk ==\n  generating %s (first run only) ...\n", root.c_str());
    // Generating the tree can take long; the flush shows the message before the wait, even when
    // the output goes to a pipe.
    std::fflush(stdout);
    const auto t0 = Clock::now();
    const bench::WalkTreeStats stats = bench::makeWalkTree(root, {});
    std::printf("  tree: %ld folders, %ld files, %ld links (ready in %.1f s)\n", stats.folders, stats.files,
                stats.links, since(t0));

    const std::string report = scratch + "/walk.report";
    const std::string serviceReport = scratch + "/scan.report";
    std::vector<Tool> tools;
    // Our walk must be pushed first. The summary below takes index 0 as ours for times, CPU and
    // RSS whenever the engine is available.
    if (bench::engineAvailable()) {
        tools.push_back(ours(s, "walk", root, report));
        tools.push_back(ours(s, "scan", root, serviceReport));
        // ours() marks its row as ours. Taking the mark off leaves the plain walk as the only base
        // for the ratio column; otherwise this later row would replace it in printTable.
        tools.back().ours = false;
        tools.back().reference = true;
        for (Tool& t : baselineRows(s, "walk", root, scratch + "/baseline-walk.report"))
            tools.push_back(std::move(t));
    }
    else
        std::printf("  our engine is not in this build: peers only\n");
    const std::vector<Tool> peers = available({
        {"gdu -n -p -c", {"gdu", "-n", "-p", "-c", root}},
        {"du -s", {"du", "-s", root}},
        {"bfs -false", {"bfs", root, "-false"}},
    });
    tools.insert(tools.end(), peers.begin(), peers.end());

    // Prints the table of one finished series and then the targets. It sees tools by reference, so
    // it can only be used once the list is complete.
    auto summarize = [&](const char* mode, const std::vector<Series>& series, bool warm) {
        const auto medians = printTable(std::string("  Walk, ") + mode + ", median of " +
                                            std::to_string(series.empty() ? 0 : series[0].seconds.size()) + " runs:",
                                        tools, series);
        if (!bench::engineAvailable())
            return;
        const auto r = readReport(report);
        // Reading also empties the file, so each series reports only its own inside times.
        const double inside = median(takeInsideTimes(report));
        const double insideService = median(takeInsideTimes(serviceReport));
        std::printf("  ours: %s nodes; median inside the process (no process start or library loading): "
                    "walk %.3f s, through the scan service %.3f s\n",
                    r.count("nodes") ? r.at("nodes").c_str() : "?", inside, insideService);
        // From here on index 0 is our walk; the return above has already left when there is no
        // engine row.
        const double ourCpu = median(series[0].cpuSeconds);
        for (size_t i = 0; i < tools.size(); ++i) {
            if (tools[i].ours || tools[i].reference)
                continue;
            const double ratio = medians[0] / medians[i];
            const double cpuRatio = ourCpu / median(series[i].cpuSeconds);
            // The gdu targets compare the median wall time and the highest RSS over all rounds,
            // and apply to the warm and the cold series alike.
            if (tools[i].argv[0] == "gdu") {
                verdict("wall time at most 0.5x gdu's", ratio <= 0.5, ratio);
                const double rss = static_cast<double>(series[0].maxRssKiB) / static_cast<double>(series[i].maxRssKiB);
                verdict("peak RSS at most 0.5x gdu's", rss <= 0.5, rss);
            }
            // This target is judged with a warm cache only; in the cold series the row still gets
            // its ratio in the table.
            if (tools[i].argv[0] == "bfs" && warm)
                verdict("wall time at most 1.0x bfs -false's", ratio <= 1.0, ratio);
            if (tools[i].argv[0] == "du") {
                // CPU time is the measure against du, with 1.0 as the limit: 0.30 s for ours
                // against 0.40 s for du gives 0.75x and is met.
                verdict("CPU time at most 1.0x du's", cpuRatio <= 1.0, cpuRatio);
                // One line for scripts (bench/round.py).
                std::printf("SUMMARY scan-walk cache=%s runs=%zu cpu_vs_du=%.2f wall_vs_du=%.2f\n", warm ? "warm" : "cold",
                            series[0].seconds.size(), cpuRatio, ratio);
                // Sets the baseline build against the same du runs as the line above, so the two
                // ratios can be compared directly and their difference comes from the builds.
                for (size_t b = 0; b < tools.size(); ++b) {
                    if (tools[b].label.rfind("before:", 0) == 0)
                        std::printf("  baseline build: CPU time %.2fx du's, wall time %.2fx du's\n",
                                    median(series[b].cpuSeconds) / median(series[i].cpuSeconds), medians[b] / medians[i]);
                }
            }
        }
    };
    // Empties both files of inside times. Without it the warm-up run, or runs left over from an
    // earlier start of the benchmark, would count in the median.
    auto fresh = [&] {
        takeInsideTimes(report);
        takeInsideTimes(serviceReport);
    };
    // The measuring is finished before summarize starts, since its result is an argument. Only
    // then do the report files hold the times of this series.
    summarize("warm cache", measure(tools, s.rounds, false, scratch, true, fresh), true);
    if (!s.cold)
        std::printf("\n  Walk, cold cache: skipped (--no-cold)\n");
    else if (!canDropCaches())
        std::printf("\n  Walk, cold cache: skipped (dropping the page cache needs root and a writable "
                    "/proc/sys/vm/drop_caches)\n");
    else {
        // A cold series has no warm-up pass to hook into, so the files are emptied directly.
        // Halving the rounds rounds down, 5 to 2, and max keeps at least one.
        fresh();
        summarize("cold cache", measure(tools, std::max(1, s.rounds / 2), true, scratch, false), false);
    }
}

// --- walk threads ---------------------------------------------------------------

// Our walk with its default workers (as many as CPUs, more while they wait
// for the disk) and with 1, 2 and 4 times the CPUs, warm and cold: where the
// disk waits, more folders in flight pay; where it does not, they cost CPU
// time.
void benchThreads(const Settings& s, const std::string& scratch) {
    std::printf("\n== Walk workers ==\n");
    if (!bench::engineAvailable())
        return;
    // Prepares the tree itself, so that the section also works alone with --only threads.
    const std::string root = s.dir + "/walk";
    bench::makeWalkTree(root, {});
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    std::vector<Tool> tools;
    // All rows here are marked as reference, which leaves the ratio column blank, and all write to
    // the same report path, because only the times measured from outside are shown.
    tools.push_back({"ours, default (CPUs, more while waiting)",
                     {s.walker, root, scratch + "/threads.report", "0"},
                     false,
                     true});
    // On a machine with 8 CPUs this adds rows with 8, 16 and 32 workers.
    for (long factor : {1L, 2L, 4L}) {
        const long workers = factor * cpus;
        tools.push_back({"ours, " + std::to_string(workers) + " workers (" + std::to_string(factor) + "x CPUs)",
                         {s.walker, root, scratch + "/threads.report", std::to_string(workers)},
                         false,
                         true});
    }
    printTable("  warm cache, median of " + std::to_string(s.rounds) + " runs:", tools,
               measure(tools, s.rounds, false, scratch, true));
    if (s.cold && canDropCaches())
        printTable("  cold cache, median of " + std::to_string(std::max(1, s.rounds / 2)) + " runs:", tools,
                   measure(tools, std::max(1, s.rounds / 2), true, scratch, false));
}

// --- duplicates ---------------------------------------------------------------

struct GroupCheck {
    size_t expected = 0;
    size_t ours = 0;
    // Counts distinct true groups, so a group that is reported twice raises ours but not this.
    size_t matching = 0;
    size_t sameInodeTwice = 0;
    size_t variantsGrouped = 0;
    std::vector<std::string> notes;
};

// Compares groups as sets of (device, inode) and not as lists of paths, so the order of groups and
// members is irrelevant and it makes no difference which name of a hard-linked file was reported.
GroupCheck checkGroups(const std::string& root, const std::vector<bench::DupItem>& items,
                       const std::string& groupFile) {
    GroupCheck check;
    std::map<std::string, std::pair<dev_t, ino_t>> identity;
    std::map<std::string, const bench::DupItem*> byPath;
    std::map<std::string, std::set<std::pair<dev_t, ino_t>>> byKey;
    for (const auto& item : items) {
        if (item.kind == "symlink")
            continue;  // links are items of their own, never read through
        const std::string path = root + "/" + item.path;
        // lstat describes the path itself and does not follow a link. Files that are gone by now
        // are left out of the truth.
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        identity[path] = {st.st_dev, st.st_ino};
        // Points into items, which the caller keeps alive and unchanged during the check.
        byPath[path] = &item;
        // The set folds hard links together. If a, b and c share a key and c is another name of a,
        // two inodes remain, and the expected group has two members.
        byKey[item.key].insert({st.st_dev, st.st_ino});
    }
    std::set<std::set<std::pair<dev_t, ino_t>>> expected;
    // Several names of a single inode are one file and no duplicate, so a key needs at least two
    // different inodes to form a group.
    for (const auto& [key, inodes] : byKey)
        if (inodes.size() >= 2)
            expected.insert(inodes);
    check.expected = expected.size();

    std::ifstream in(groupFile);
    std::string line;
    std::set<std::set<std::pair<dev_t, ino_t>>> seen;
    while (std::getline(in, line)) {
        // The figures' lines ("seconds 0.4", "idleKiB 11576") come first; a
        // group has at least two paths, so a tab.
        if (line.find('\t') == std::string::npos)
            continue;
        ++check.ours;
        std::stringstream fields(line);
        std::string path;
        std::set<std::pair<dev_t, ino_t>> inodes;
        std::set<std::string> keys;
        size_t members = 0;
        // Paths are separated by tabs and lines by newlines, so the check relies on tree paths
        // that contain neither.
        while (std::getline(fields, path, '\t')) {
            ++members;
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0)
                inodes.insert({st.st_dev, st.st_ino});
            // A path that is not in the truth gets a key of its own, so a group containing it
            // counts as mixed and is noted.
            if (byPath.count(path))
                keys.insert(byPath[path]->key);
            else
                keys.insert("?" + path);
        }
        // Three paths but only two inodes means that one file was listed under two names. A member
        // that lstat cannot find makes the numbers differ as well.
        if (inodes.size() != members)
            ++check.sameInodeTwice;
        if (keys.size() > 1) {
            ++check.variantsGrouped;
            // At most five notes are kept, each cut to 200 characters of the line, so a badly
            // wrong result does not flood the output.
            if (check.notes.size() < 5)
                check.notes.push_back("mixed contents in one group: " + line.substr(0, 200));
        }
        // seen makes sure that a true group is matched once. Reporting it again gives ours 2 and
        // matching 1, and the repeat is noted as unexpected.
        if (expected.count(inodes) && !seen.count(inodes))
            ++check.matching;
        else if (check.notes.size() < 5)
            check.notes.push_back("unexpected group: " + line.substr(0, 200));
        seen.insert(inodes);
    }
    return check;
}

void benchDuplicates(const Settings& s, const std::string& scratch) {
    const std::string root = s.dir + "/dups";
    std::printf("\n== Duplicates ==\n  generating %s (first run only) ...\n", root.c_str());
    std::fflush(stdout);
    const auto t0 = Clock::now();
    // The returned items are the truth that checkGroups later compares with, so they must describe
    // the tree as the tools see it.
    const auto items = bench::makeDuplicatesTree(root, 1);
    std::map<std::string, int> kinds;
    for (const auto& item : items)
        ++kinds[item.kind];
    std::printf("  tree: %zu items (", items.size());
    for (const auto& [kind, count] : kinds)
        std::printf("%s %d; ", kind.c_str(), count);
    std::printf("ready in %.1f s)\n", since(t0));

    // Our child writes its groups here, and its inside times to the same name with .times added.
    const std::string groups = scratch + "/dups.groups";
    std::vector<Tool> tools;
    if (bench::engineAvailable()) {
        // Pushed first, because the verdicts below read index 0 as ours.
        tools.push_back(ours(s, "dups", root, groups));
        // The baseline gets a group file of its own, so that both results can be checked after the
        // runs.
        for (Tool& t : baselineRows(s, "dups", root, scratch + "/baseline-dups.groups"))
            tools.push_back(std::move(t));
    } else
        std::printf("  our engine is not in this build: peers only\n");
    // The options chosen only list what is found. The tree has to stay as it is, since the next
    // tool and the group check read the same files.
    const std::vector<Tool> peers = available({
        {"jdupes -r -q", {"jdupes", "-r", "-q", root}},
        {"rdfind -dryrun true", {"rdfind", "-dryrun", "true", "-makeresultsfile", "false", root}},
        // rmlint replaces its output file by rename, so it must never be pointed at /dev/null.
        {"rmlint -T df", {"rmlint", "-T", "df", "-o", "fdupes:" + scratch + "/rmlint.out", root}},
        {"fdupes -r -q", {"fdupes", "-r", "-q", root}},
    });
    tools.insert(tools.end(), peers.begin(), peers.end());

    // The hook clears the inside times after the warm-up pass, so the median below covers the
    // timed rounds only.
    const auto warm = measure(tools, std::max(1, s.rounds - 2), false, scratch, true, [&] { takeInsideTimes(groups); });
    const double inside = median(takeInsideTimes(groups));
    const auto medians = printTable("  Duplicates, warm cache, full-hash confirmation, median of " +
                                        std::to_string(warm.empty() ? 0 : warm[0].seconds.size()) + " runs:",
                                    tools, warm);
    // Finds the jdupes row by its program name, and prints nothing when jdupes is not installed.
    // With jdupes at 2.0 s the wall time limit is 0.70 s.
    auto dupVerdicts = [&](const std::vector<Series>& series, const std::vector<double>& med) {
        for (size_t i = 1; i < tools.size(); ++i) {
            if (tools[i].argv[0] != "jdupes")
                continue;
            verdict("wall time at most 0.35x jdupes'", med[0] <= 0.35 * med[i], med[0] / med[i]);
            const double cpu = median(series[0].cpuSeconds) / median(series[i].cpuSeconds);
            verdict("CPU time at most 1.3x jdupes'", cpu <= 1.3, cpu);
            // Tells warm from cold by comparing addresses, so the warm call has to pass the
            // variable warm itself; a copy of it would be labelled cold.
            std::printf("SUMMARY scan-dups cache=%s runs=%zu wall_vs_jdupes=%.2f cpu_vs_jdupes=%.2f\n",
                        &series == &warm ? "warm" : "cold", series[0].seconds.size(), med[0] / med[i], cpu);
            for (size_t b = 0; b < tools.size(); ++b) {
                if (tools[b].label.rfind("before:", 0) == 0)
                    std::printf("  baseline build: wall time %.2fx jdupes', CPU time %.2fx, peak RSS %.1f MiB "
                                "(this build %.1f MiB)\n",
                                med[b] / med[i], median(series[b].cpuSeconds) / median(series[i].cpuSeconds),
                                series[b].maxRssKiB / 1024.0, series[0].maxRssKiB / 1024.0);
            }
        }
    };
    if (bench::engineAvailable()) {
        std::printf("  ours: median inside the process %.3f s\n", inside);
        dupVerdicts(warm, medians);
        // Checks the file left by the last run of that build. It is called before the cold series,
        // so it judges the warm runs.
        auto printCheck = [&](const char* whose, const std::string& file) {
            const GroupCheck check = checkGroups(root, items, file);
            std::printf("  groups (%s): ours %zu, true %zu, matching %zu; a file twice in a group: %zu; "
                        "groups mixing contents (one-byte variants): %zu -> %s\n",
                        whose, check.ours, check.expected, check.matching, check.sameInodeTwice,
                        check.variantsGrouped,
                        (check.ours == check.expected && check.matching == check.expected &&
                         !check.sameInodeTwice && !check.variantsGrouped)
                            ? "EXACT"
                            : "WRONG");
            for (const auto& note : check.notes)
                std::printf("    %s\n", note.c_str());
        };
        printCheck("this build", groups);
        if (!s.baseline.empty())
            printCheck("baseline build", scratch + "/baseline-dups.groups");
    }
    if (s.cold && canDropCaches()) {
        const int rounds = std::max(1, s.rounds / 2);
        const auto cold = measure(tools, rounds, true, scratch, false);
        const auto coldMedians =
            printTable("  Duplicates, cold cache, median of " + std::to_string(rounds) + " runs:", tools, cold);
        if (bench::engineAvailable())
            dupVerdicts(cold, coldMedians);
    }
}

// --- hash -------------------------------------------------------------------

void benchHash(const Settings& s, const std::string& scratch) {
    // The size is part of the name, so a different --hash-mib uses a different file and not one of
    // the wrong length.
    const std::string file = s.dir + "/big-" + std::to_string(s.hashMiB) + "MiB.bin";
    // Widened before the shift, so that the result fits where long has 32 bits: 1024 MiB becomes
    // 1,073,741,824 bytes.
    const std::int64_t bytes = static_cast<std::int64_t>(s.hashMiB) << 20;
    std::printf("\n== Full SHA-256 ==\n");
    if (!bench::makeBigFile(file, bytes)) {
        std::printf("  cannot write %s\n", file.c_str());
        return;
    }
    if (!haveProgram("openssl")) {
        std::printf("  openssl is not installed: skipped\n");
        return;
    }
    fullHashOfFile(QByteArray::fromStdString(file));  // into the page cache
    std::vector<double> ourTimes, peerTimes;
    // The two take turns in every round, so other load on the machine hits both. The openssl time
    // includes starting its process, while ours is a plain call inside this one.
    for (int r = 0; r < s.rounds; ++r) {
        peerTimes.push_back(runOnce({"openssl", "dgst", "-sha256", file}, scratch).seconds);
        const auto start = Clock::now();
        const auto digest = fullHashOfFile(QByteArray::fromStdString(file));
        ourTimes.push_back(since(start));
        // A missing digest is reported, but its time stays in the series.
        if (!digest)
            std::printf("  our full hash gave nothing\n");
    }
    const double mib = static_cast<double>(s.hashMiB);
    // Throughput is the inverse of time, so the ratio is turned round: 2.0 s for openssl and 2.2 s
    // for ours gives 2.0 / 2.2 = 0.91, which meets the 0.9 target.
    const double ours = median(ourTimes), peer = median(peerTimes);
    std::printf("  %ld MiB file, warm cache, median of %d runs\n", s.hashMiB, s.rounds);
    std::printf("  %-34s %9.3f s %9.0f MiB/s\n", "fullHashOfFile (2 MiB chunks)", ours, mib / ours);
    std::printf("  %-34s %9.3f s %9.0f MiB/s\n", "openssl dgst -sha256", peer, mib / peer);
    verdict("throughput at least 0.9x openssl", peer / ours >= 0.9, peer / ours);
}

// --- perceptual hash ------------------------------------------------------------

// A 12-megapixel photo-like picture as JPEG and, when libheif can encode,
// as HEIC: the cost of one perceptual hash as the similar-photos scan pays it.
void benchPerceptual(const Settings& s) {
    std::printf("\n== Perceptual hash, one photo ==\n");
    QImage picture(4000, 3000, QImage::Format_RGB32);
    {
        // The painter lives in a block of its own, so that it has finished with the picture before
        // the picture is saved.
        QPainter p(&picture);
        QLinearGradient sky(0, 0, 4000, 3000);
        sky.setColorAt(0, QColor(30, 60, 160));
        sky.setColorAt(1, QColor(240, 210, 120));
        p.fillRect(picture.rect(), sky);
        p.setPen(Qt::NoPen);
        // Positions, sizes and colours follow from i alone, so every run draws the same picture.
        // For i = 5 the centre is (4985 % 4000, 3065 % 3000) = (985, 65) and the hue is 185.
        for (int i = 0; i < 200; ++i) {
            p.setBrush(QColor::fromHsv((i * 37) % 360, 160, 60 + (i * 53) % 190));
            p.drawEllipse(QPointF((i * 997) % 4000, (i * 613) % 3000), 40 + i % 150, 30 + (i * 7) % 120);
        }
    }
    // Only files that were written are listed, so a missing encoder shortens the table and does
    // not fail the section.
    std::vector<std::pair<std::string, std::string>> files;
    const std::string jpeg = s.dir + "/photo.jpg";
    if (picture.save(QString::fromStdString(jpeg), "JPEG", 90))
        files.push_back({"JPEG 4000x3000 (Qt, scaled read)", jpeg});
    const std::string heic = s.dir + "/photo.heic";
    const std::string heicThumbnail = s.dir + "/photo-thumbnail.heic";
    // The two HEIC files hold the same picture and differ in the embedded thumbnail, which shows
    // what a thumbnail changes in the time. Both must be written for either to be measured.
    if (bench::writeHeic(picture, heic, 0) && bench::writeHeic(picture, heicThumbnail, 320)) {
        files.push_back({"HEIC 4000x3000, no thumbnail", heic});
        files.push_back({"HEIC 4000x3000, 320 px thumbnail", heicThumbnail});
    } else {
        std::printf("  no HEIF encoder in the installed libheif: HEIC skipped\n");
    }
    std::optional<std::uint64_t> first;
    for (const auto& [label, path] : files) {
        std::vector<double> times;
        std::optional<std::uint64_t> hash;
        for (int r = 0; r < s.rounds; ++r) {
            const auto start = Clock::now();
            // Reading and decoding the file are inside the timed part, and the hash of the last
            // round is the one shown.
            hash = perceptualHash64OfImage(QByteArray::fromStdString(path));
            times.push_back(since(start));
        }
        // The first file that yields a hash becomes the reference for the others; a file without
        // one leaves the place free for the next.
        if (!first)
            first = hash;
        // XOR leaves a 1 for each differing bit and popcount counts them: 1011 against 1001 gives
        // 0010, so 1 bit. The reference itself shows 0.
        std::printf("  %-34s %9.1f ms median of %d; %s\n", label.c_str(), median(times) * 1000, s.rounds,
                    !hash ? "NO HASH"
                          : ("hash " + std::to_string(__builtin_popcountll(*hash ^ first.value_or(*hash))) +
                             " bits from the first")
                                .c_str());
    }
}

// --- memory -----------------------------------------------------------------

void benchMemory(const Settings& s, const std::string& scratch) {
    std::printf("\n== Memory per node ==\n");
    if (!bench::engineAvailable()) {
        std::printf("  our engine is not in this build: skipped\n");
        return;
    }
    const std::string root = s.dir + "/walk";
    bench::makeWalkTree(root, {});
    const std::string report = scratch + "/memory.report";
    // The exit code is not looked at; whether the run worked is judged by the report it leaves.
    runOnce({s.self, "memory", root, report, std::to_string(s.workers)}, scratch);
    const auto r = readReport(report);
    if (!r.count("nodes")) {
        std::printf("  the memory run gave no report\n");
        return;
    }
    // Once nodes is present, sizeofNode, heapPerNode and rssPerNode are required too, since at()
    // throws on a missing key. Only storePerNode is optional and prints as a question mark.
    std::printf("  space-analyzer result of %s nodes: a node record %s bytes, store %s bytes/node, heap %s "
                "bytes/node, RSS %s bytes/node\n",
                r.at("nodes").c_str(), r.at("sizeofNode").c_str(), r.count("storePerNode") ? r.at("storePerNode").c_str() : "?",
                r.at("heapPerNode").c_str(), r.at("rssPerNode").c_str());
    const double heap = std::atof(r.at("heapPerNode").c_str()), rss = std::atof(r.at("rssPerNode").c_str());
    // The ratio is the share of the 128-byte budget in use: 96 bytes a node prints 0.75x.
    verdict("at most 128 bytes a node kept (heap)", heap <= 128, heap / 128);
    verdict("at most 128 bytes a node kept (RSS)", rss <= 128, rss / 128);
}

// Empty until main sets it, and engineAvailable answers false until then, so main must do so
// before it starts a section.
std::string gEngineProgram;

}  // namespace

// Asks the file system on every call, so the answer depends on whether the engine program can be
// executed right now and not on how this program was built.
bool bench::engineAvailable() { return !gEngineProgram.empty() && ::access(gEngineProgram.c_str(), X_OK) == 0; }

int main(int argc, char** argv) {
    Settings s;
    const char* env = std::getenv("TW_BENCH_DIR");
    // An empty variable counts as unset, and --dir overrides both.
    s.dir = env && *env ? env : "/var/tmp/tw-bench-scan";
    char self[4096];
    // readlink writes no terminating zero, so the string is built from the returned length. If it
    // fails, argv[0] is used.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string exe = n > 0 ? std::string(self, static_cast<size_t>(n)) : argv[0];
    // Our engine runs in a program of its own that links only what a scan
    // needs, as the apps' scans load only that.
    s.self = exe.substr(0, exe.rfind('/') + 1) + "tw_bench_scan_engine";
    // Both helper programs are expected in the same folder as this executable, whatever the
    // current folder is.
    s.walker = exe.substr(0, exe.rfind('/') + 1) + "tw_bench_scan_walker";
    gEngineProgram = s.self;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read the value as an
        // option. At the end of the line it gives an empty string, which atoi turns into 0;
        // --rounds and --hash-mib then become 1.
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--dir")
            s.dir = value();
        else if (a == "--only") {
            // Names are not checked against the sections, so one that matches none simply selects
            // nothing. Repeating --only adds to the set.
            std::stringstream list(value());
            std::string part;
            while (std::getline(list, part, ','))
                s.only.insert(part);
        } else if (a == "--rounds")
            s.rounds = std::max(1, std::atoi(value().c_str()));
        else if (a == "--no-cold")
            s.cold = false;
        else if (a == "--workers")
            s.workers = std::atoi(value().c_str());
        else if (a == "--hash-mib")
            s.hashMiB = std::max(1, std::atoi(value().c_str()));
        else if (a == "--baseline")
            s.baseline = value();
        else {
            std::fprintf(stderr, "usage: %s [--dir DIR] [--only walk,dups,hash,phash,memory] [--rounds N] [--no-cold] "
                                 "[--workers N] [--hash-mib N] [--baseline OLD_TW_BENCH_SCAN]\n", argv[0]);
            return 2;
        }
    }
    QCoreApplication app(argc, argv);
    ::mkdir(s.dir.c_str(), 0755);
    // Holds the reports and group files and is also the current folder of the tools, so what they
    // leave behind stays out of the measured trees.
    const std::string scratch = s.dir + "/scratch";
    ::mkdir(scratch.c_str(), 0755);
    std::printf("[tw_bench_scan] trees in %s; %ld CPUs; engine %s; workers %s\n", s.dir.c_str(),
                ::sysconf(_SC_NPROCESSORS_ONLN), bench::engineAvailable() ? "built" : "NOT built (hook only)",
                s.workers ? std::to_string(s.workers).c_str() : "default");
    // The sections run in this fixed order, whatever the order in --only.
    if (s.wants("walk"))
        benchWalk(s, scratch);
    if (s.wants("dups"))
        benchDuplicates(s, scratch);
    if (s.wants("hash"))
        benchHash(s, scratch);
    if (s.wants("phash"))
        benchPerceptual(s);
    if (s.wants("memory"))
        benchMemory(s, scratch);
    if (s.wants("threads"))
        benchThreads(s, scratch);
    return 0;
}
