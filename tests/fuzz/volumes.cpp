// The mounted volumes the space views offer, read from the kernel's mount
// table with the labels of a by-label folder: whatever the table says, the
// startup volume comes first and only once, and every volume has a path.
#include "platform/Volumes.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QList<platform::MountedVolume> volumes =
        platform::Volumes::parse(text, QStringLiteral("/nonexistent/by-label"));
    if (volumes.isEmpty() || !volumes.first().isStartup)
        std::abort();
    for (qsizetype i = 1; i < volumes.size(); ++i)
        if (volumes[i].isStartup || volumes[i].path.isEmpty())
            std::abort();
    return 0;
}
