// What the root helper decodes from a client before it acts on anything.
#include "helper/contract/PrivilegedHelperXPC.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)PrivilegedHelperXPC::Request::fromJson(bytes);
    return 0;
}
