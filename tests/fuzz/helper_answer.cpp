// What the main application decodes from the root helper's answer.
#include "helper/contract/StartupToggleResult.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto result = StartupToggleResult::fromJson(bytes);
    if (result && StartupToggleResult::fromJson(result->toJson()) != result)
        std::abort();
    return 0;
}
