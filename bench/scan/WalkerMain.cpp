// Our walk alone, for the walk benchmark: a program that holds the walk and
// nothing else (no scan service, so none of its session-bus libraries), as
// the walk inside the apps pays for none of them either. Nor does it make an
// application object: a walk needs no event loop, and the apps make theirs
// once, not per scan.
//
//   tw_bench_scan_walker ROOT REPORT WORKERS

#include "scan/TWScanOperation.h"
#include "scan/TWScanService.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 4)
        return 2;
    const std::string root = argv[1], report = argv[2];
    TWScanOperation::setWorkerCountOverride(std::atoi(argv[3]));
    const QByteArray path = QByteArray::fromStdString(root);
    const auto options = TWScanService::Options::preset(TWScanService::Options::PresetKind::spaceAnalyzer, path);
    const auto start = std::chrono::steady_clock::now();
    const TWScanService::Result result = TWScanOperation::walk(path, options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ofstream(report) << "nodes " << result.nodes.size() << "\nbytes " << result.totalBytes << "\nseconds "
                          << seconds << "\n";
    std::ofstream(report + ".times", std::ios::app) << seconds << "\n";
    return 0;
}
