// The duplicate finder on the scan benchmark's tree of copies, hard links,
// links and one-byte variants, beside jdupes and rdfind:
//   - time: the engine's duplicate search alone and the page from Scan to
//     the groups painted, each in a program of its own, round by round, and
//     their ratio; every tool's groups compared with the truth the
//     generator wrote;
//   - memory: the peak resident size of each run (wait4), ours against
//     jdupes' on the same tree;
//   - stalls: the page's longest GUI-thread stall through a scan, the sort
//     orders, a search typed letter by letter, marking every file and the
//     deletion of every marked file, on a scratch copy of the tree; with
//     --burn once more with every core loaded.
// --events lists, for the page's scan and each step of the session, every
// event the GUI thread spent more than 2 ms on (wall or CPU).
// --baseline OLD runs an earlier build's tw_bench_duplicates (and the
// tw_bench_scan_engine beside it) in the same rounds.
//
//   tw_bench_duplicates [--dir DIR] [--rounds N] [--scale N] [--burn] [--events] [--baseline OLD]
#include "../common/CpuBurner.h"
#include "../common/EventLog.h"
#include "../common/PageSteps.h"
#include "../common/StallTicker.h"
#include "../scan/BenchTrees.h"

#include "deletion/DeletionSheetViewModel.h"
#include "features/duplicates/DuplicateFinderView.h"
#include "platform/Defaults.h"
#include "platform/Roots.h"
#include "ui/SearchBar.h"
#include "ui/results/GroupRows.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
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

// --- running programs ---------------------------------------------------------------

struct Run {
    double seconds = -1;
    double maxRssMiB = 0;
    int status = 0;
};

std::string gChildLog = "/dev/null";

// Runs argv with its output sent to outFile (or thrown away) and measures its
// peak resident size. A child forked from this process would inherit this
// process's peak as its own (the kernel keeps the high-water mark across
// exec), so the child is started by GNU time, a small program of its own,
// when it is installed.
Run runChild(const std::vector<std::string>& command, const std::string& outFile = {}, const std::string& cwd = {}) {
    static const bool haveTime = ::access("/usr/bin/time", X_OK) == 0;
    char rssName[] = "/tmp/tw-bench-rss-XXXXXX";
    const int rssFd = haveTime ? ::mkstemp(rssName) : -1;
    std::vector<std::string> argv = command;
    if (rssFd >= 0) {
        ::close(rssFd);
        argv.insert(argv.begin(), {"/usr/bin/time", "-q", "-f", "%M", "-o", rssName});
    }
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        const int out = outFile.empty() ? null : ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(null, 0);
        ::dup2(out, 1);
        // The children's own console lines (the deletion sheet's, Qt's) go
        // to a log beside the results, out of the table.
        const int log = ::open(gChildLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (log >= 0)
            ::dup2(log, 2);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    Run run;
    if (pid < 0)
        return run;
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    run.seconds = since(start);
    run.maxRssMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (rssFd >= 0) {
        std::ifstream in(rssName);
        long kib = 0;
        if (in >> kib)
            run.maxRssMiB = static_cast<double>(kib) / 1024.0;
        ::unlink(rssName);
    }
    return run;
}

std::map<std::string, double> readReport(const std::string& path) {
    std::map<std::string, double> out;
    std::ifstream in(path);
    std::string key;
    double value;
    while (in >> key >> value)
        out[key] = value;
    return out;
}

// Groups written one a line, members separated by tabs.
std::vector<std::vector<std::string>> readGroups(const std::string& path) {
    std::vector<std::vector<std::string>> groups;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> g;
        std::stringstream fields(line);
        std::string p;
        while (std::getline(fields, p, '\t'))
            g.push_back(p);
        if (g.size() >= 2)
            groups.push_back(std::move(g));
    }
    return groups;
}

// The engine's own report (tw_bench_scan_engine): "seconds S" then one group a line.
std::vector<std::vector<std::string>> readEngineGroups(const std::string& path) {
    auto groups = readGroups(path);
    groups.erase(std::remove_if(groups.begin(), groups.end(), [](const auto& g) { return g[0].rfind('/', 0) != 0; }),
                 groups.end());
    return groups;
}

// --- inside the child programs ----------------------------------------------------

void useMemoryDefaults() {
    // Every file counts (the peers' own lower bound); settings stay in memory.
    static platform::MemoryDefaults group(QStringLiteral("group.com.quelvo.Tarnwick"));
    static platform::MemoryDefaults standard(QStringLiteral("standard"));
    platform::Defaults::setGroupSuiteForTesting(&group);
    platform::Defaults::setStandardForTesting(&standard);
    group.set(DuplicateFinderVM::minimumSizeKey(), 1);
    group.set(QStringLiteral("settings.general.playSounds"), false);
}

// When the engine's groups reached the page's model (the GUI thread).
Clock::time_point gEngineAnswered;

DuplicateFinderServices servicesFor(const QString& root, TWScanService& service) {
    DuplicateFinderServices s = DuplicateFinderServices::standard();
    s.resolveRoot = [root](const TWRootChoice&) { return std::optional<QString>(root); };
    s.findDuplicates = [&service](const QByteArray& r, const TWScanService::Options& o, bool full,
                                  TWScanService::ProgressCallback p, DuplicateFinderServices::GroupsDone d, QObject* c) {
        service.findDuplicates(r, o, full, std::move(p),
                               [d](std::vector<TWScanService::Group> g, TWScanService::Outcome out) {
                                   gEngineAnswered = Clock::now();
                                   d(std::move(g), out == TWScanService::Outcome::cancelled);
                               },
                               c);
    };
    s.markDeleted = [&service](const std::vector<QByteArray>& paths) { service.markDeleted(paths); };
    return s;
}

double threadCpuMs() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

long residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

void writeGroups(std::ofstream& out, const DuplicateFinderVM& vm) {
    for (const DupGroup& g : vm.groups()) {
        for (size_t i = 0; i < g.files.size(); ++i)
            out << (i ? "\t" : "") << g.files[i].path.toStdString();
        out << "\n";
    }
}

// Lets a page just shown do what it does while idle (reading the icon
// theme ahead, a piece a turn), as it has before a person's first click.
void settle() {
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < 300)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// One scan through the page, from Scan to the groups painted; the report
// gets the time, the longest stall, the resident size of the idle page and
// the groups.
int childPage(const QString& root, const std::string& report, bool events) {
    useMemoryDefaults();
    TWScanService service;  // a fresh engine: no cached walk
    DuplicateFinderVM vm(servicesFor(root, service));
    DuplicateFinderView page(&vm);
    page.resize(1100, 720);
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.show();
    settle();
    const long idleKiB = residentKiB();
    bench::StallTicker ticker;
    // TW_BENCH_VERBOSE: every gap of the event loop over 10 ms, with the CPU
    // time the GUI thread spent in it and the page's stage.
    QTimer gaps;
    const auto t0 = Clock::now();
    auto lastTick = Clock::now();
    double lastCpu = threadCpuMs();
    if (qEnvironmentVariableIsSet("TW_BENCH_VERBOSE")) {
        gaps.setTimerType(Qt::PreciseTimer);
        QObject::connect(&gaps, &QTimer::timeout, [&] {
            const double gap = 1000 * std::chrono::duration<double>(Clock::now() - lastTick).count();
            const double cpu = threadCpuMs();
            if (gap > 10)
                std::fprintf(stderr, "gap %.1f ms (GUI CPU %.1f ms) at %.3f s, stage %d, groups %zu\n", gap,
                             cpu - lastCpu, since(t0), int(vm.stage()), vm.groups().size());
            lastTick = Clock::now();
            lastCpu = cpu;
        });
        gaps.start(1);
    }
    auto* log = events ? dynamic_cast<bench::EventLogApplication*>(QCoreApplication::instance()) : nullptr;
    if (log)
        log->arm();
    const auto t = Clock::now();
    page.scan();
    bench::runUntil([&] { return vm.stage() != DuplicateFinderVM::Stage::scanning; });
    const auto published = Clock::now();
    page.groupList()->repaint();
    page.repaint();
    const double seconds = since(t);
    if (log) {
        log->armed = false;
        std::ofstream ev(report + ".events");
        for (const QString& line : std::as_const(log->lines))
            ev << line.toStdString() << "\n";
    }
    auto between = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
    std::ofstream out(report);
    out << "seconds " << seconds << "\nstallMs " << ticker.longestMs() << "\nidleKiB " << idleKiB
        << "\nengineAnswered " << between(t, gEngineAnswered) << "\npublished " << between(t, published) << "\n";
    std::ofstream groups(report + ".groups");
    writeGroups(groups, vm);
    return 0;
}

// A step made of actions, each run in an event of its own (as a person's
// clicks and keys arrive) once the one before it has run and what it waits
// for holds; the step is timed with bench::timeStep, which calls done() on
// every turn of the loop. Each action's GUI-thread CPU time is kept under
// its name.
class Script final {
public:
    struct Action {
        std::function<void()> run;
        std::function<bool()> until;  // empty: the next action follows at once
        std::string cpuName;          // empty: not reported on its own
    };

    explicit Script(std::vector<Action> actions) : actions_(std::move(actions)) {}

    void start() {
        if (actions_.empty())
            finished_ = true;
        else
            post();
    }

    bool done() {
        if (finished_)
            return true;
        if (!ran_)
            return false;
        const Action& a = actions_[next_];
        if (a.until && !a.until())
            return false;
        ran_ = false;
        if (++next_ == actions_.size()) {
            finished_ = true;
            return true;
        }
        post();
        return false;
    }

    const std::map<std::string, double>& cpuMs() const { return cpuMs_; }

private:
    void post() {
        QTimer::singleShot(0, qApp, [this, i = next_] {
            const double cpu = threadCpuMs();
            actions_[i].run();
            if (!actions_[i].cpuName.empty())
                cpuMs_[actions_[i].cpuName] += threadCpuMs() - cpu;
            ran_ = true;
        });
    }

    std::vector<Action> actions_;
    size_t next_ = 0;
    bool ran_ = false;
    bool finished_ = false;
    std::map<std::string, double> cpuMs_;
};

// A person's session on a scratch tree: scan, every order, a search typed
// letter by letter and cleared, every file marked one by one, the deletion of
// every marked file; each step's time, its longest GUI-thread stall with the
// GUI thread's CPU time in it, and its busiest turn. With events, each
// step's GUI events of over 2 ms go to REPORT.<step>.events.
int childStalls(const QString& root, const std::string& report, bool burn, bool events) {
    useMemoryDefaults();
    // The sheet removes permanently; nothing may reach a real home.
    const QString home = QFileInfo(root).absolutePath() + QStringLiteral("/home");
    QDir().mkpath(home);
    platform::Roots::setHome(home);
    std::unique_ptr<bench::CpuBurner> burner;
    if (burn)
        burner = std::make_unique<bench::CpuBurner>();
    TWScanService service;
    DuplicateFinderView::Options options;
    std::shared_ptr<DeletionSheetViewModel> sheetShown;
    std::function<void(const QList<QByteArray>&)> finalize;
    std::function<void()> closeSheet;
    options.presentDeletion = [&](DuplicateFinderView*, std::shared_ptr<DeletionSheetViewModel> sheet,
                                  std::function<void(const QList<QByteArray>&)> onFinalized,
                                  std::function<void()> onClose) -> QDialog* {
        sheetShown = std::move(sheet);
        finalize = std::move(onFinalized);
        closeSheet = std::move(onClose);
        return nullptr;
    };
    DuplicateFinderVM vm(servicesFor(root, service));
    DuplicateFinderView page(&vm, options);
    page.resize(1100, 720);
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.show();
    settle();

    auto* log = dynamic_cast<bench::EventLogApplication*>(QCoreApplication::instance());
    std::ofstream out(report);
    std::map<std::string, double> cpuMs;
    auto step = [&](const std::string& name, std::vector<Script::Action> actions) {
        Script script(std::move(actions));
        if (events && log)
            log->arm();
        const bench::StepResult r = bench::timeStep([&] { script.start(); }, [&] { return script.done(); });
        if (log)
            log->armed = false;
        out << name << ".seconds " << r.ms / 1e3 << "\n"
            << name << ".stallMs " << r.stallMs << "\n"
            << name << ".stallCpuMs " << r.stallCpuMs << "\n"
            << name << ".busiestMs " << r.busiestCpuMs << "\n";
        for (const auto& [k, v] : script.cpuMs())
            cpuMs[k] += v;
        if (events && log) {
            std::ofstream ev(report + "." + name + ".events");
            for (const QString& line : std::as_const(log->lines))
                ev << line.toStdString() << "\n";
        }
    };
    step("scan", {{[&] { page.scan(); }, [&] { return vm.stage() != DuplicateFinderVM::Stage::scanning; }, {}}});
    const size_t groups = vm.groups().size();
    std::vector<Script::Action> sorts;
    for (SortKey key : {SortKey::name, SortKey::date, SortKey::size})
        for (bool ascending : {true, false}) {
            sorts.push_back({[&vm, key] { vm.setSortKey(key); }, {}, {}});
            sorts.push_back({[&vm, ascending] { vm.setAscending(ascending); }, {}, {}});
        }
    step("sort", std::move(sorts));
    const QString query = QStringLiteral("copy-12");
    std::vector<Script::Action> typing;
    for (int i = 1; i <= query.size(); ++i)
        typing.push_back({[&page, text = query.left(i)] { page.searchBar()->setText(text); }, {}, {}});
    for (int i = query.size() - 1; i >= 0; --i)
        typing.push_back({[&page, text = query.left(i)] { page.searchBar()->setText(text); }, {}, {}});
    step("search", std::move(typing));
    const std::vector<DupGroup> all = vm.groups();
    std::vector<Script::Action> marks;
    for (const DupGroup& g : all)
        for (const DupNode& f : g.files)
            marks.push_back({[&vm, &f] { vm.setSelected(f, true); }, {}, {}});
    const qint64 marked = qint64(marks.size());
    step("select-all", std::move(marks));
    size_t removed = 0;
    bool listIn = false, pruned = false;
    QObject waiting;
    step("delete-all",
         {{[&] {
               page.openDeletionReview();
               if (!sheetShown)
                   return;
               // A long list is made on the sheet's worker: Delete does
               // nothing until the sheet says its list is in.
               listIn = sheetShown->isListReady();
               QObject::connect(sheetShown.get(), &DeletionSheetViewModel::listReady, &waiting,
                                [&listIn] { listIn = true; });
           },
           [&] { return !sheetShown || listIn; }, "reviewCpuMs"},
          {[&] {
               if (sheetShown)
                   sheetShown->startDeletion();
           },
           [&] { return !sheetShown || sheetShown->phase() == DeletionSheetViewModel::Phase::finished; },
           "startCpuMs"},
          {[&] {
               if (!sheetShown)
                   return;
               QList<QByteArray> urls;
               for (const auto& item : sheetShown->doneItems())
                   urls.append(item.url.path());
               removed = size_t(urls.size());
               // The groups may be pruned on a later turn: the step lasts
               // until they are.
               QObject::connect(&vm, &DuplicateFinderVM::groupsChanged, &waiting, [&pruned] { pruned = true; });
               finalize(urls);
           },
           [&] { return !sheetShown || pruned; }, "updateCpuMs"},
          {[&] {
               if (closeSheet)
                   closeSheet();
           },
           {}, {}}});
    out << "groups " << groups << "\nmarked " << marked << "\nremoved " << removed << "\ngroupsAfter "
        << vm.groups().size() << "\n";
    for (const char* k : {"reviewCpuMs", "startCpuMs", "updateCpuMs"})
        out << k << " " << cpuMs[k] << "\n";
    return 0;
}

// --- the driver ---------------------------------------------------------------------

struct Program {
    std::string label;
    std::string bench;   // tw_bench_duplicates
    std::string engine;  // tw_bench_scan_engine beside it
};

std::string besideOf(const std::string& program, const std::string& name) {
    return program.substr(0, program.rfind('/') + 1) + name;
}

double minOf(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
double maxOf(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

std::string range(const std::vector<double>& v, const char* format) {
    char a[32], b[32], m[32];
    std::snprintf(a, sizeof a, format, minOf(v));
    std::snprintf(b, sizeof b, format, maxOf(v));
    std::snprintf(m, sizeof m, format, median(v));
    return std::string(m) + " (" + a + "-" + b + ")";
}


struct Series {
    std::vector<double> seconds, rssMiB, stallMs, idleMiB, librariesMiB, answered, published;
    std::vector<std::vector<std::string>> groups;
    int badStatus = 0;
    void add(const Run& r) {
        rssMiB.push_back(r.maxRssMiB);
        if (r.status != 0)
            badStatus = r.status;
    }
};

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Entries below root, links not followed.
long countEntries(const std::string& root) {
    long n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc >= 5 && std::strcmp(argv[1], "--child") == 0) {
        int qargc = 1;
        bench::EventLogApplication app(qargc, argv);
        const std::string mode = argv[2];
        const QString root = QFile::decodeName(argv[3]);
        auto flag = [&](const char* name) {
            for (int i = 5; i < argc; ++i)
                if (std::strcmp(argv[i], name) == 0)
                    return true;
            return false;
        };
        if (mode == "page")
            return childPage(root, argv[4], flag("--events"));
        if (mode == "stalls")
            return childStalls(root, argv[4], flag("--burn"), flag("--events"));
        return 2;
    }
    QCoreApplication app(argc, argv);
    std::string dir = qEnvironmentVariableIsSet("TW_BENCH_DIR") ? qEnvironmentVariable("TW_BENCH_DIR").toStdString()
                                                                 : std::string("/var/tmp/tw-bench-scan");
    int rounds = 3, scale = 1;
    const bool burn = bench::CpuBurner::requested(argc, argv);
    bool events = false;
    std::string baseline;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--dir")
            dir = value();
        else if (a == "--rounds")
            rounds = std::max(1, std::atoi(value().c_str()));
        else if (a == "--scale")
            scale = std::max(1, std::atoi(value().c_str()));
        else if (a == "--baseline")
            baseline = value();
        else if (a == "--events")
            events = true;
        else if (a != "--burn") {
            std::fprintf(stderr, "usage: %s [--dir DIR] [--rounds N] [--scale N] [--burn] [--events] [--baseline OLD]\n",
                         argv[0]);
            return 2;
        }
    }
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    const std::string self = n > 0 ? std::string(exe, size_t(n)) : argv[0];
    auto engineOf = [](const std::string& program) {
        const std::string beside = besideOf(program, "tw_bench_scan_engine");
        return ::access(beside.c_str(), X_OK) == 0 ? beside : besideOf(program, "../scan/tw_bench_scan_engine");
    };
    std::vector<Program> programs{{"ours", self, engineOf(self)}};
    if (!baseline.empty())
        programs.push_back({"before", baseline, engineOf(baseline)});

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
    for (const auto& [k, count] : kinds)
        std::printf(" %s %d;", k.c_str(), count);
    auto load = [] {
        std::ifstream in("/proc/loadavg");
        std::string a, b, c;
        in >> a >> b >> c;
        return a + " " + b + " " + c;
    };
    std::printf("\n  machine load (1, 5, 15 min) at the start: %s\n", load().c_str());
    const GroupSet truth = truthOf(root, items);

    const std::string scratch = dir + "/dups-bench-" + std::to_string(::getpid());
    QDir().mkpath(QString::fromStdString(scratch));
    gChildLog = dir + "/dups-bench-children.log";
    ::unlink(gChildLog.c_str());
    const std::string jdupes = QStandardPaths::findExecutable(QStringLiteral("jdupes")).toStdString();
    const std::string rdfind = QStandardPaths::findExecutable(QStringLiteral("rdfind")).toStdString();

    // --- time and memory, round by round; the first round warms the cache
    std::vector<Series> engine(programs.size()), page(programs.size());
    Series sj, sr;
    std::vector<std::string> pageEvents;  // the last round's
    for (int r = 0; r <= rounds; ++r) {
        for (size_t p = 0; p < programs.size(); ++p) {
            const std::string er = scratch + "/engine.report", pr = scratch + "/page.report";
            const Run e = runChild({programs[p].engine, "dups", root, er, "0", "1"});
            std::vector<std::string> pageArgs{programs[p].bench, "--child", "page", root, pr};
            if (events && p == 0)
                pageArgs.push_back("--events");
            ::unlink((pr + ".events").c_str());
            const Run g = runChild(pageArgs);
            if (r == 0)
                continue;
            if (events && p == 0)
                pageEvents = readLines(pr + ".events");
            engine[p].add(e);
            auto erep = readReport(er);
            engine[p].seconds.push_back(erep["seconds"]);
            engine[p].idleMiB.push_back(erep["idleKiB"] / 1024.0);
            // An older engine program does not load the libraries first.
            if (erep.count("librariesKiB"))
                engine[p].librariesMiB.push_back(erep["librariesKiB"] / 1024.0);
            engine[p].groups = readEngineGroups(er);
            page[p].add(g);
            auto rep = readReport(pr);
            page[p].seconds.push_back(rep["seconds"]);
            page[p].stallMs.push_back(rep["stallMs"]);
            page[p].idleMiB.push_back(rep["idleKiB"] / 1024.0);
            if (rep.count("published")) {
                page[p].answered.push_back(rep["engineAnswered"]);
                page[p].published.push_back(rep["published"]);
            }
            page[p].groups = readGroups(pr + ".groups");
        }
        if (!jdupes.empty()) {
            const Run j = runChild({jdupes, "-r", "-q", root}, scratch + "/jdupes.out");
            if (r > 0) {
                sj.add(j);
                sj.seconds.push_back(j.seconds);
                QFile f(QString::fromStdString(scratch + "/jdupes.out"));
                f.open(QIODevice::ReadOnly);
                sj.groups = parseJdupes(f.readAll());
            }
        }
        if (!rdfind.empty()) {
            const Run d = runChild({rdfind, "-dryrun", "true", "-makeresultsfile", "true", "-outputname",
                                    scratch + "/results.txt", root},
                                   {}, scratch);
            if (r > 0) {
                sr.add(d);
                sr.seconds.push_back(d.seconds);
                sr.groups = parseRdfind(QString::fromStdString(scratch + "/results.txt"));
            }
        }
    }

    std::printf("  warm cache, %d rounds, median (min-max); engine and page each in a program of its own, "
                "the peers' whole runs:\n", rounds);
    std::printf("  %-44s %22s %22s  %s\n", "", "seconds", "peak RSS MiB", "groups");
    auto row = [&](const std::string& name, const Series& s) {
        const Verdict v = judge(s.groups, truth, keyOfPath);
        std::printf("  %-44s %22s %22s  %zu, matching truth %zu/%zu, mixed %zu, same file twice %zu%s\n",
                    name.c_str(), range(s.seconds, "%.3f").c_str(), range(s.rssMiB, "%.1f").c_str(), v.groups,
                    v.matching, truth.size(), v.mixed, v.sameFileTwice,
                    s.badStatus ? ("  (exit " + std::to_string(s.badStatus) + ")").c_str() : "");
    };
    for (size_t p = 0; p < programs.size(); ++p) {
        row(programs[p].label + ": engine's duplicate search alone", engine[p]);
        row(programs[p].label + ": page, Scan to groups painted", page[p]);
    }
    if (!jdupes.empty())
        row("jdupes -r -q", sj);
    if (!rdfind.empty())
        row("rdfind -dryrun true", sr);

    bool exact = true;
    for (size_t p = 0; p < programs.size(); ++p) {
        const std::string& who = programs[p].label;
        std::vector<double> ratio, growth, engineGrowth, searchOwn;
        for (size_t i = 0; i < page[p].seconds.size() && i < engine[p].seconds.size(); ++i)
            ratio.push_back(page[p].seconds[i] / engine[p].seconds[i]);
        for (size_t i = 0; i < page[p].rssMiB.size(); ++i)
            growth.push_back(page[p].rssMiB[i] - page[p].idleMiB[i]);
        for (size_t i = 0; i < engine[p].rssMiB.size() && i < engine[p].idleMiB.size(); ++i)
            engineGrowth.push_back(engine[p].rssMiB[i] - engine[p].idleMiB[i]);
        for (size_t i = 0; i < engine[p].rssMiB.size() && i < engine[p].librariesMiB.size(); ++i)
            searchOwn.push_back(engine[p].rssMiB[i] - engine[p].librariesMiB[i]);
        const double r = median(ratio);
        std::printf("  %s: groups painted / engine's search alone: %s  -> target <= 1.2x %s\n", who.c_str(),
                    range(ratio, "%.2fx").c_str(), r <= 1.2 ? "MET" : "MISSED");
        std::printf("  %s: page's GUI-thread longest stall while scanning: %s ms\n", who.c_str(),
                    range(page[p].stallMs, "%.1f").c_str());
        if (!page[p].answered.empty())
            std::printf("  %s: on the page, the engine's groups arrived after %s s, were published after %s s\n",
                        who.c_str(), range(page[p].answered, "%.3f").c_str(),
                        range(page[p].published, "%.3f").c_str());
        if (events && p == 0) {
            std::printf("  %s: the last round's GUI events of over 2 ms from Scan to the groups painted:\n", who.c_str());
            for (const std::string& line : pageEvents)
                std::printf("    %s\n", line.c_str());
        }
        std::printf("  %s: engine's program before the search %s MiB, the search's own growth to its peak %s MiB; "
                    "page idle before Scan %s MiB, growth to its peak %s MiB\n",
                    who.c_str(), range(engine[p].idleMiB, "%.1f").c_str(), range(engineGrowth, "%.1f").c_str(),
                    range(page[p].idleMiB, "%.1f").c_str(), range(growth, "%.1f").c_str());
        if (!sj.rssMiB.empty()) {
            // Peak resident sizes from GNU time, each run a program of its
            // own. The libraries a Qt program loads (Qt, ICU, D-Bus) and the
            // digest code (OpenSSL) are resident before any search starts
            // and cost the same for one file or a million: the search's own
            // memory is the engine program's peak above its size before the
            // search, and above its size with OpenSSL loaded too, each
            // compared with the whole of jdupes (whose own libraries count).
            const double j = median(sj.rssMiB);
            const double whole = median(engine[p].rssMiB) / j, plain = median(engineGrowth) / j;
            std::printf("  %s: peak RSS: jdupes %s MiB; the engine's program %s MiB (%.2fx jdupes); its growth above "
                        "the program before the search (%s MiB) %s MiB (%.2fx jdupes)",
                        who.c_str(), range(sj.rssMiB, "%.1f").c_str(), range(engine[p].rssMiB, "%.1f").c_str(),
                        whole, range(engine[p].idleMiB, "%.1f").c_str(), range(engineGrowth, "%.1f").c_str(), plain);
            if (!searchOwn.empty()) {
                const double own = median(searchOwn) / j;
                std::printf(", above the program with OpenSSL loaded (%s MiB) %s MiB (%.2fx jdupes) -> target "
                            "<= 1.5x %s",
                            range(engine[p].librariesMiB, "%.1f").c_str(), range(searchOwn, "%.1f").c_str(), own,
                            own <= 1.5 ? "MET" : "MISSED");
            } else {
                std::printf(" -> target <= 1.5x %s", plain <= 1.5 ? "MET" : "MISSED");
            }
            std::printf("; the page's growth %.2fx, the page's whole process %.2fx\n", median(growth) / j,
                        median(page[p].rssMiB) / j);
        }
        for (const Series* s : {&engine[p], &page[p]}) {
            const Verdict v = judge(s->groups, truth, keyOfPath);
            exact = exact && v.groups == truth.size() && v.matching == truth.size() && !v.mixed && !v.sameFileTwice;
        }
    }

    // --- stalls on a scratch copy, for a person's whole session. Outside
    // /var, which the deletion guard protects as a system folder.
    const std::string sessionDir = "/tmp/tw-bench-dups-" + std::to_string(::getpid());
    std::printf("  (the children's console lines: %s)\n", gChildLog.c_str());
    QDir().mkpath(QString::fromStdString(sessionDir));
    for (const bool burning : burn ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
        std::printf("  a session on a scratch copy (scan, 12 order changes, a search typed and cleared letter by "
                    "letter, every file marked one by one, all deleted)%s; load %s; each step's time, its longest "
                    "GUI-thread stall with the GUI thread's CPU time in it, and its busiest turn (the most GUI CPU "
                    "between two 1 ms ticks):\n",
                    burning ? ", every core loaded by a CPU burner" : "", load().c_str());
        for (const Program& prog : programs) {
            const std::string copy = sessionDir + "/tree";
            runChild({"rm", "-rf", copy});
            runChild({"cp", "-a", root, copy});
            const long before = countEntries(copy);
            const std::string report = scratch + "/stalls.report";
            std::vector<std::string> args{prog.bench, "--child", "stalls", copy, report};
            if (burning)
                args.push_back("--burn");
            if (events && &prog == &programs.front())
                args.push_back("--events");
            const Run run = runChild(args);
            auto rep = readReport(scratch + "/stalls.report");
            const long gone = before - countEntries(copy);
            std::printf("    %s:\n", prog.label.c_str());
            double longest = 0;
            for (const char* s : {"scan", "sort", "search", "select-all", "delete-all"}) {
                const std::string k = s;
                const double ms = rep[k + ".stallMs"];
                longest = std::max(longest, ms);
                std::printf("      %-11s %6.2f s, longest GUI stall %6.1f ms", s, rep[k + ".seconds"], ms);
                if (rep.count(k + ".busiestMs"))
                    std::printf(" (GUI CPU %.1f ms in it, busiest turn %.1f ms)", rep[k + ".stallCpuMs"],
                                rep[k + ".busiestMs"]);
                else if (rep.count(k + ".cpuMs") && k != "scan")  // an older build's figure
                    std::printf(" (most CPU one action took %.1f ms)", rep[k + ".cpuMs"]);
                std::printf("\n");
                for (const std::string& line : readLines(report + "." + k + ".events"))
                    std::printf("        %s\n", line.c_str());
                ::unlink((report + "." + k + ".events").c_str());
            }
            const bool clean = gone == long(rep["removed"]) && rep["removed"] == rep["marked"];
            if (rep.count("reviewCpuMs"))  // an older build does not report them
                std::printf("      deletion's GUI-thread CPU: the review's items %.1f ms, the start %.1f ms, "
                            "the groups' update %.1f ms\n",
                            rep["reviewCpuMs"], rep["startCpuMs"], rep["updateCpuMs"]);
            std::printf("      longest stall %.1f ms -> target <= 16 ms %s; %g files marked, %g removed, "
                        "%ld entries gone from the tree%s; groups after %g%s\n",
                        longest, longest <= 16 ? "MET" : "MISSED", rep["marked"], rep["removed"], gone,
                        clean ? " (nothing else)" : " (MISMATCH)", rep["groupsAfter"],
                        run.status ? ("  (exit " + std::to_string(run.status) + ")").c_str() : "");
            exact = exact && clean;
        }
    }
    runChild({"rm", "-rf", scratch});
    runChild({"rm", "-rf", sessionDir});
    std::printf("  ours: %s\n", exact ? "EXACT (every true group, nothing else; deletion removed only what was marked)"
                                      : "WRONG");
    return exact ? 0 : 1;
}
