// The stored deletion history and its totals, read back from the defaults
// store (which anyone who can write the user's files can change). What reads
// is written again and reads back the same.
#include "deletion/DeletionHistory.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const auto records = DeletionHistoryStore::decode(bytes)) {
        const std::optional<QByteArray> encoded = DeletionHistoryStore::encode(*records);
        if (!encoded || DeletionHistoryStore::decode(*encoded) != records)
            std::abort();
    }
    if (const auto stats = DeletionAggregateStore::decode(bytes)) {
        const std::optional<QByteArray> encoded = DeletionAggregateStore::encode(*stats);
        if (!encoded || DeletionAggregateStore::decode(*encoded) != stats)
            std::abort();
    }
    return 0;
}
