// The kernel's mount table text, and the questions asked of it.
#include "platform/Mounts.h"

#include <cstdint>

// Nothing here aborts by itself: a parse or query fails the run only by crashing, hanging or
// tripping a sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const platform::MountTable table = platform::MountTable::fromText(text);
    for (const auto& [point, mount] : table.mounts()) {
        // Asking with the parsed points themselves gives the lookups keys the table holds; fixed
        // paths would seldom match.
        const QByteArray path = QByteArray::fromStdString(point);
        (void)table.at(path);
        (void)table.containing(path + "/x");
        (void)table.pointsBelow(path);
        (void)platform::MountTable::isRemovableOrNetworkMount(path, mount);
    }
    (void)table.containing("/");
    (void)table.pointsBelow("");
    return 0;
}
