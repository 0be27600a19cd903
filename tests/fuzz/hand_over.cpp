// The hand-over file the menu-bar application leaves for the main one.
#include "modules/PendingUninstallPayload.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto payload = PendingUninstallPayload::decode(bytes);
    if (payload && PendingUninstallPayload::decode(payload->encode()) != payload)
        std::abort();
    return 0;
}
