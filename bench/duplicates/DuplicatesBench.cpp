// The duplicate finder against jdupes and rdfind on one generated tree of
// copies, hard links, links and one-byte variants (the scan benchmark's
// duplicates tree): the time from Scan to the groups painted on the page
// (inside the app), the peers' whole runs, and every tool's groups compared
// with the truth the generator wrote.
//
//   tw_bench_duplicates [--dir DIR] [--rounds N] [--scale N]
#include "../scan/BenchTrees.h"

#include "ui/results/GroupRows.h"
#include "features/duplicates/DuplicateFinderView.h"
#include "platform/Defaults.h"
#include "platform/Process.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Inodes = std::set<std::pair<dev_t, ino_t>>;
using GroupSet = std::set<Inodes>;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Inodes inodesOf(const std::vector<std::string>& paths) {
    Inodes out;
    for (const std::string& p : paths) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0)
            out.insert({st.st_dev, st.st_ino});
    }
    return out;
}

struct Verdict {
    size_t groups = 0, matching = 0, mixed = 0, sameFileTwice = 0;
};

// Groups of the truth: items of one key that are distinct files (hard links
// are one file; links are not copies; empty files are left out by every tool).
GroupSet truthOf(const std::string& root, const std::vector<bench::DupItem>& items) {
    std::map<std::string, std::vector<std::string>> byKey;
    for (const auto& item : items)
        if (item.kind != "symlink" && item.kind != "empty")
            byKey[item.key].push_back(root + "/" + item.path);
    GroupSet truth;
    for (const auto& [key, paths] : byKey) {
        const Inodes inodes = inodesOf(paths);
        if (inodes.size() >= 2)
            truth.insert(inodes);
    }
    return truth;
}

Verdict judge(const std::vector<std::vector<std::string>>& groups, const GroupSet& truth,
              const std::map<std::string, std::string>& keyOfPath) {
    Verdict v;
    for (const auto& g : groups) {
        ++v.groups;
        const Inodes inodes = inodesOf(g);
        if (inodes.size() != g.size())
            ++v.sameFileTwice;
        std::set<std::string> keys;
        for (const std::string& p : g) {
            const auto it = keyOfPath.find(p);
            keys.insert(it == keyOfPath.end() ? "?" + p : it->second);
        }
        if (keys.size() > 1)
            ++v.mixed;
        if (truth.count(inodes))
            ++v.matching;
    }
    return v;
}

std::vector<std::vector<std::string>> parseJdupes(const QByteArray& out) {
    std::vector<std::vector<std::string>> groups(1);
    for (const QByteArray& line : out.split('\n')) {
        if (line.isEmpty()) {
            if (!groups.back().empty())
                groups.emplace_back();
            continue;
        }
        groups.back().push_back(line.toStdString());
    }
    if (groups.back().empty())
        groups.pop_back();
    return groups;
}

std::vector<std::vector<std::string>> parseRdfind(const QString& file) {
    QFile f(file);
    std::vector<std::vector<std::string>> groups;
    if (!f.open(QIODevice::ReadOnly))
        return groups;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (line.startsWith('#') || line.isEmpty())
            continue;
        // duptype id depth size device inode priority name (the name may hold spaces)
        qsizetype at = -1;
        for (int field = 0; field < 7 && (at = line.indexOf(' ', at + 1)) >= 0; ++field) {
        }
        if (at < 0)
            continue;
        const std::string name = line.mid(at + 1).toStdString();
        const QList<QByteArray> fields = line.split(' ');
        if (fields[0] == "DUPTYPE_FIRST_OCCURRENCE")
            groups.emplace_back();
        if (!groups.empty())
            groups.back().push_back(name);
    }
    return groups;
}

double runTool(const QByteArray& program, const QList<QByteArray>& args, QByteArray* out, const QByteArray& cwd = {}) {
    platform::ProcessRequest r(program);
    r.arguments = args;
    r.output = platform::ProcessOutput::StdoutOnly;
    r.outputCap = 512 * 1024 * 1024;
    r.workingDirectory = cwd;
    const auto t = Clock::now();
    const platform::ProcessResult res = platform::ProcessRunner::run(r);
    const double s = since(t);
    if (out)
        *out = res.output;
    if (!res.succeeded())
        std::fprintf(stderr, "  %s: %s\n", program.constData(), qPrintable(res.describe()));
    return s;
}

// One scan through the page: from Scan to the groups painted. *stall is the
// longest the GUI thread went without turning its event loop meanwhile.
double ours(const QString& root, std::vector<std::vector<std::string>>* groups, double* stall) {
    TWScanService service;  // a fresh engine: no cached walk
    DuplicateFinderServices s = DuplicateFinderServices::standard();
    s.resolveRoot = [root](const TWRootChoice&) { return std::optional<QString>(root); };
    s.findDuplicates = [&service](const QByteArray& r, const TWScanService::Options& o, bool full,
                                  TWScanService::ProgressCallback p, DuplicateFinderServices::GroupsDone d, QObject* c) {
        service.findDuplicates(r, o, full, std::move(p),
                               [d](std::vector<TWScanService::Group> g, TWScanService::Outcome out) {
                                   d(std::move(g), out == TWScanService::Outcome::cancelled);
                               },
                               c);
    };
    DuplicateFinderVM vm(s);
    DuplicateFinderView page(&vm);
    page.resize(1100, 720);
    page.show();
    QApplication::processEvents();
    const auto t = Clock::now();
    auto last = Clock::now();
    double longest = 0;
    QTimer tick;
    tick.setInterval(2);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, since(last));
        last = Clock::now();
    });
    tick.start();
    page.scan();
    while (vm.stage() == DuplicateFinderVM::Stage::scanning)
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    page.groupList()->repaint();
    page.repaint();
    const double seconds = since(t);
    tick.stop();
    *stall = std::max(longest, since(last));
    groups->clear();
    for (const DupGroup& g : vm.groups()) {
        std::vector<std::string> paths;
        for (const DupNode& n : g.files)
            paths.push_back(n.path.toStdString());
        groups->push_back(paths);
    }
    return seconds;
}

void row(const char* name, const std::vector<double>& times, const Verdict& v, size_t truth) {
    std::printf("  %-34s %8.3f s   groups %5zu  matching truth %5zu/%zu  mixed contents %zu  same file twice %zu\n",
                name, median(times), v.groups, v.matching, truth, v.mixed, v.sameFileTwice);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::string dir = qEnvironmentVariableIsSet("TW_BENCH_DIR") ? qEnvironmentVariable("TW_BENCH_DIR").toStdString()
                                                                 : std::string("/var/tmp/tw-bench-scan");
    int rounds = 3, scale = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--dir")
            dir = argv[i + 1];
        else if (a == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--scale")
            scale = std::max(1, std::atoi(argv[i + 1]));
    }
    // Every file counts (the peers' own lower bound); settings stay in memory.
    platform::MemoryDefaults group(QStringLiteral("group.com.quelvo.Tarnwick"));
    platform::MemoryDefaults standard(QStringLiteral("standard"));
    platform::Defaults::setGroupSuiteForTesting(&group);
    platform::Defaults::setStandardForTesting(&standard);
    group.set(DuplicateFinderVM::minimumSizeKey(), 1);

    const std::string root = dir + "/dups" + (scale == 1 ? "" : std::to_string(scale));
    QDir().mkpath(QString::fromStdString(dir));
    std::printf("== Duplicate finder ==\n  tree %s (generated on the first run) ...\n", root.c_str());
    std::fflush(stdout);
    const auto items = bench::makeDuplicatesTree(root, scale);
    std::map<std::string, int> kinds;
    std::map<std::string, std::string> keyOfPath;
    for (const auto& item : items) {
        ++kinds[item.kind];
        keyOfPath[root + "/" + item.path] = item.key;
    }
    std::printf("  %zu items:", items.size());
    for (const auto& [k, n] : kinds)
        std::printf(" %s %d;", k.c_str(), n);
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    loadavg.open(QIODevice::ReadOnly);
    std::printf("\n  machine load (1, 5, 15 min): %s", loadavg.readAll().constData());
    const GroupSet truth = truthOf(root, items);

    const QByteArray jdupes = QFile::encodeName(QStandardPaths::findExecutable("jdupes"));
    const QByteArray rdfind = QFile::encodeName(QStandardPaths::findExecutable("rdfind"));
    QTemporaryDir scratch;
    std::vector<double> tOurs, tJ, tR, stalls;
    std::vector<std::vector<std::string>> gOurs, gJ, gR;
    // A warm-up round reads the tree into the page cache; then rounds alternate the tools.
    for (int r = 0; r <= rounds; ++r) {
        double stall = 0;
        const double o = ours(QString::fromStdString(root), &gOurs, &stall);
        double j = 0, d = 0;
        if (!jdupes.isEmpty()) {
            QByteArray out;
            j = runTool(jdupes, {"-r", "-q", QByteArray::fromStdString(root)}, &out);
            gJ = parseJdupes(out);
        }
        if (!rdfind.isEmpty()) {
            const QByteArray results = QFile::encodeName(scratch.filePath("results.txt"));
            d = runTool(rdfind, {"-dryrun", "true", "-makeresultsfile", "true", "-outputname", results,
                                 QByteArray::fromStdString(root)},
                        nullptr, QFile::encodeName(scratch.path()));
            gR = parseRdfind(scratch.filePath("results.txt"));
        }
        if (r == 0)
            continue;
        tOurs.push_back(o);
        stalls.push_back(stall);
        tJ.push_back(j);
        tR.push_back(d);
    }
    std::printf("  warm cache, median of %d rounds; ours from Scan to the groups painted (inside the app), "
                "the peers' whole runs:\n",
                rounds);
    row("Tarnwick duplicate finder", tOurs, judge(gOurs, truth, keyOfPath), truth.size());
    std::printf("  %-34s %8.1f ms (median of the runs' longest)\n", "GUI thread's longest stall", 1000 * median(stalls));
    if (!jdupes.isEmpty())
        row("jdupes -r -q", tJ, judge(gJ, truth, keyOfPath), truth.size());
    if (!rdfind.isEmpty())
        row("rdfind -dryrun true", tR, judge(gR, truth, keyOfPath), truth.size());

    // Ours against each peer, group by group (as sets of files).
    auto asSet = [](const std::vector<std::vector<std::string>>& gs) {
        GroupSet s;
        for (const auto& g : gs)
            s.insert(inodesOf(g));
        return s;
    };
    const GroupSet mine = asSet(gOurs);
    for (const auto& [name, theirs] : {std::pair<const char*, GroupSet>{"jdupes", asSet(gJ)}, {"rdfind", asSet(gR)}}) {
        if (theirs.empty())
            continue;
        size_t same = 0;
        for (const Inodes& g : mine)
            same += theirs.count(g);
        std::printf("  ours vs %s: %zu groups identical, %zu only ours, %zu only theirs\n", name, same,
                    mine.size() - same, theirs.size() - same);
    }
    const Verdict v = judge(gOurs, truth, keyOfPath);
    const bool exact = v.groups == truth.size() && v.matching == truth.size() && !v.mixed && !v.sameFileTwice;
    std::printf("  ours: %s\n", exact ? "EXACT (every true group, nothing else)" : "WRONG");
    return exact ? 0 : 1;
}
