// Our side of the scan benchmark: one scan per run, timed inside and by the
// driver (tw_bench_scan) from outside. A program of its own that links only
// what the engine needs, as the apps' scans load only that.
//
//   tw_bench_scan_engine walk|scan|dups|memory ROOT REPORT WORKERS [MIN_FILE_SIZE]

#include "BenchEngine.h"

#include "scan/FileHashes.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The resident size now, from /proc/self/status.
long residentKiB() {
    long kib = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "VmRSS:", 6) == 0)
                kib = std::atol(line + 6);
        std::fclose(f);
    }
    return kib;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5)
        return 2;
    const std::string mode = argv[1], root = argv[2], report = argv[3];
    const int workers = std::atoi(argv[4]);
    int qargc = 1;
    QCoreApplication app(qargc, argv);  // the scan service delivers on its event loop
    std::ofstream out(report);
    std::ofstream times(report + ".times", std::ios::app);
    if (mode == "walk" || mode == "scan") {
        const auto walk = bench::engineWalk(root, workers, mode == "scan");
        if (!walk)
            return 3;
        out << "nodes " << walk->nodes << "\nbytes " << walk->bytes << "\nseconds " << walk->seconds << "\n";
        times << walk->seconds << "\n";
    } else if (mode == "dups") {
        // What the process holds before the search: its libraries and the
        // event loop, which the search's own peak is measured above.
        const long idle = residentKiB();
        // The same with the code the search loads on first use already in
        // (OpenSSL's digest and its provider): what remains above it is
        // the search's own memory.
        {
            Sha256 warm;
            warm.update("", 0);
            (void)warm.finish();
        }
        const long withLibraries = residentKiB();
        // Groups are written as they come, after the figures' lines.
        std::ostringstream lines;
        const auto dups = bench::engineDuplicates(root, true, workers, argc > 5 ? std::atoll(argv[5]) : 0,
                                                  [&lines](const std::vector<std::string>& group) {
                                                      for (size_t i = 0; i < group.size(); ++i)
                                                          lines << (i ? "\t" : "") << group[i];
                                                      lines << "\n";
                                                  });
        if (!dups)
            return 3;
        out << "seconds " << dups->seconds << "\nidleKiB " << idle << "\nlibrariesKiB " << withLibraries << "\n"
            << lines.str();
        times << dups->seconds << "\n";
    } else if (mode == "memory") {
        const auto memory = bench::engineMemory(root, workers);
        if (!memory)
            return 3;
        out << "nodes " << memory->nodes << "\nsizeofNode " << memory->sizeofNode << "\nstorePerNode "
            << static_cast<long>(memory->storeBytesPerNode) << "\nheapPerNode "
            << static_cast<long>(memory->heapBytesPerNode) << "\nrssPerNode "
            << static_cast<long>(memory->rssBytesPerNode) << "\n";
    } else {
        return 2;
    }
    return 0;
}
