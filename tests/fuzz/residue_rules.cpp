// The leftover-finding rules, which the user's own rules file can replace.
#include "catalog/ResidueRules.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto rules = ResidueRules::decode(bytes);
    if (rules) {
        (void)rules->filtered(ResidueScanMode::quick);
        if (ResidueRules::decode(rules->encode()) != rules)
            std::abort();
    }
    return 0;
}
