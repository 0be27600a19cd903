/*
 * Runs the scan engine once per call and hands back its time with counts, groups or memory
 * figures. Each entry point first sets the worker count override, which stays set after the call,
 * then builds options from a preset. The plain walk returns its result directly, while a scan or
 * duplicate search through the service answers in a callback that ends the Qt event loop. The
 * caller must therefore have made a QCoreApplication before using the service.
 */
#include "BenchEngine.h"

#include "scan/TWScanOperation.h"
#include "scan/TWScanService.h"
#include "scan/TWScanStore.h"

#include <QCoreApplication>
#include <QFile>

#include <chrono>
#include <malloc.h>
#include <unistd.h>

namespace bench {
namespace {

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The second field of statm counts resident pages, so 2,560 pages of 4,096 bytes give 10,485,760.
// The answer is 0 when the file can't be read.
long residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
}

// Large blocks are mapped on their own and are missing from uordblks, so hblkhd is added to count
// them too.
long heapBytes() {
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<long>(info.uordblks + info.hblkhd);
}

}  // namespace

std::optional<EngineWalk> engineWalk(const std::string& root, int workers, bool viaService) {
    TWScanService::setWorkerCountOverride(workers);
    const QByteArray path = QByteArray::fromStdString(root);
    const auto options = TWScanService::Options::preset(TWScanService::Options::PresetKind::spaceAnalyzer, path);
    EngineWalk out;
    const auto start = std::chrono::steady_clock::now();
    if (!viaService) {
        const TWScanService::Result result = TWScanOperation::walk(path, options);
        // The clock is read before the nodes are counted, so that work stays out of the time.
        out.seconds = since(start);
        out.nodes = static_cast<long>(result.nodes.size());
        out.bytes = result.totalBytes;
        return out;
    }
    TWScanService service;
    bool done = false;
    // The callback writes to locals of this frame by reference, which holds because the function
    // waits for the answer before it returns.
    service.scan(path, options, {}, {}, [&](const TWScanService::Result& result) {
        out.seconds = since(start);
        out.nodes = static_cast<long>(result.nodes.size());
        out.bytes = result.totalBytes;
        done = true;
        QCoreApplication::quit();
    });
    // An answer given inside scan() has already called quit() with no loop running. Entering
    // exec() after that would wait for a quit that has passed.
    if (!done)
        QCoreApplication::exec();
    return out;
}

std::optional<EngineDuplicates> engineDuplicates(const std::string& root, bool useFullHash, int workers,
                                                 long long minFileSize,
                                                 const std::function<void(const std::vector<std::string>&)>& eachGroup) {
    TWScanService::setWorkerCountOverride(workers);
    const QByteArray path = QByteArray::fromStdString(root);
    auto options = TWScanService::Options::preset(TWScanService::Options::PresetKind::duplicateFinder, path);
    options.minFileSize = minFileSize;
    TWScanService service;
    EngineDuplicates out;
    bool done = false;
    const auto start = std::chrono::steady_clock::now();
    service.findDuplicates(
        path, options, useFullHash, {},
        [&](std::vector<TWScanService::Group> groups, TWScanService::Outcome) {
            out.seconds = since(start);
            for (const auto& group : groups) {
                std::vector<std::string> paths;
                for (const auto& node : group)
                    paths.push_back(node.path.toStdString());
                if (eachGroup)
                    eachGroup(paths);
                else
                    out.groups.push_back(std::move(paths));
            }
            done = true;
            QCoreApplication::quit();
        });
    if (!done)
        QCoreApplication::exec();
    return out;
}

std::optional<EngineMemory> engineMemory(const std::string& root, int workers) {
    TWScanService::setWorkerCountOverride(workers);
    const QByteArray path = QByteArray::fromStdString(root);
    const auto options = TWScanService::Options::preset(TWScanService::Options::PresetKind::spaceAnalyzer, path);
    // A first walk warms the process-wide tables, so the second measures
    // only what a result holds.
    { const auto warm = TWScanOperation::walk(path, options); }
    ::malloc_trim(0);
    // Both readings follow a trim. Free pages left by the warming walk would otherwise be reused
    // by the second one and hide its growth.
    const long heapBefore = heapBytes();
    const long rssBefore = residentBytes();
    const TWScanService::Result result = TWScanOperation::walk(path, options);
    ::malloc_trim(0);
    EngineMemory out;
    out.nodes = static_cast<long>(result.nodes.size());
    out.sizeofNode = static_cast<long>(sizeof(TWScanStore::NodeRecord));
    // An empty result keeps the per-node figures at 0 instead of dividing by zero.
    if (out.nodes > 0) {
        out.storeBytesPerNode =
            static_cast<double>(result.nodes.store()->memoryBytes()) / static_cast<double>(out.nodes);
        // The result must still be alive here, as the growth measured is the memory it holds.
        out.heapBytesPerNode = static_cast<double>(heapBytes() - heapBefore) / static_cast<double>(out.nodes);
        out.rssBytesPerNode = static_cast<double>(residentBytes() - rssBefore) / static_cast<double>(out.nodes);
    }
    return out;
}

}  // namespace bench

