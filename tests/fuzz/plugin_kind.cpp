// A stored plug-in kind.
#include "features/plugins/PluginModel.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto kind = decodePluginKind(bytes);
    // An empty second decode also differs from kind, so an encoding that no longer reads aborts
    // just like one that reads differently.
    if (kind && decodePluginKind(encodePluginKind(*kind)) != kind)
        std::abort();
    (void)pluginKindFromRawValue(QString::fromUtf8(bytes));
    return 0;
}
