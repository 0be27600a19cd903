// The manifest of disabled startup items.
#include "features/startup/DisabledManifest.h"

#include <cstdint>
#include <cstdlib>

// Reads the date of each record that decodes, then aborts unless encoding and decoding the whole
// manifest again gives an equal one. Input that is refused passes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto map = DisabledManifest::decode(bytes);
    if (map) {
        for (const DisabledRecord& r : *map)
            (void)r.date();
        if (DisabledManifest::decode(DisabledManifest::encode(*map)) != map)
            std::abort();
    }
    return 0;
}
