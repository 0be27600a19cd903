// The vaults' registry file.
#include "features/vaults/VaultRegistry.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto records = vaults::decodeVaultRegistry(bytes);
    if (records.ok()) {
        // The records must survive the rewrite, not the bytes: accepted input may be laid out
        // unlike the encoder's own text, so decoded values are compared.
        const auto again = vaults::decodeVaultRegistry(vaults::encodeVaultRegistry(records.value()));
        if (!again.ok() || again.value() != records.value())
            std::abort();
    }
    return 0;
}
