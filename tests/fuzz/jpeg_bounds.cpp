// The check every JPEG decode of the app makes first: it must answer for
// any bytes without reading past them, and refuse what breaks the bounds
// however the markers are dressed.
#include "platform/BoundedImage.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact copy, so reading a byte past the end is a finding.
    const platform::ImageRefusal refusal = platform::jpegRefusal(data, size);
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8 && platform::imageRefusal(bytes) != refusal)
        std::abort();
    return 0;
}
