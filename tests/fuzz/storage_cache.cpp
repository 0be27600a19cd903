// The storage overview's cached category sizes, kept in the shared settings
// where another process writes too: a cache reads whole or not at all, and
// one that reads writes back to the same names, sizes and colours.
#include "features/overview/StorageCategories.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto cache = storage::decodeCache(bytes);
    if (!cache)
        return 0;
    const auto again = storage::decodeCache(storage::encodeCache(*cache));
    if (!again || again->categories.size() != cache->categories.size())
        std::abort();
    for (qsizetype i = 0; i < cache->categories.size(); ++i) {
        const auto& a = cache->categories[i];
        const auto& b = again->categories[i];
        if (a.name != b.name || a.bytes != b.bytes || a.colorIndex != b.colorIndex)
            std::abort();
    }
    return 0;
}
