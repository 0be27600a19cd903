#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Our engine's side of the scan benchmark (tw_bench_scan_engine). Each call
// runs in a process of its own so it is timed the same way as the peers.
namespace bench {

// In the driver: whether the engine program was built.
bool engineAvailable();

struct EngineWalk {
    long nodes = 0;
    long long bytes = 0;
    double seconds = 0;  // the walk alone, without process start
};
// The walk alone (TWScanOperation::walk), or through the scan service as
// the space analyzer asks for it (viaService).
std::optional<EngineWalk> engineWalk(const std::string& root, int workers, bool viaService = false);

// Groups of absolute paths, as the duplicate finder receives them.
struct EngineDuplicates {
    std::vector<std::vector<std::string>> groups;
    double seconds = 0;
};
// minFileSize: the smallest file searched (the duplicate finder's setting).
// With eachGroup, every group's paths go to it as the answer arrives and
// none is kept: a program measuring its peak memory holds no second copy of
// the answer.
std::optional<EngineDuplicates> engineDuplicates(
    const std::string& root, bool useFullHash, int workers, long long minFileSize = 0,
    const std::function<void(const std::vector<std::string>& paths)>& eachGroup = {});

struct EngineMemory {
    long nodes = 0;
    long sizeofNode = 0;  // one node record of the result's store
    double storeBytesPerNode = 0;
    double heapBytesPerNode = 0;
    double rssBytesPerNode = 0;
};
std::optional<EngineMemory> engineMemory(const std::string& root, int workers);

}  // namespace bench
