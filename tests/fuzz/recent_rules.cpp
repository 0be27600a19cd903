// The recent-items rules (shipped, but also read from a file the person may
// replace): decoding succeeds or fails as a whole, and a document nested
// deeper than the limit is refused before it is parsed.
#include "features/recent/RecentJson.h"
#include "features/recent/RecentRules.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray json(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const int depth = recentjson::nestingDepth(json);
    if (depth > recentjson::maxDepth)
        std::abort();
    const auto doc = recentjson::parse(json);
    if (doc && depth < 0)
        std::abort();
    (void)decodeRules(json);
    return 0;
}
