// Localized ".strings" files inside applications' bundles: the old text form
// (comments, escapes, UTF-8 or UTF-16 with or without a byte-order mark) or
// a property-list dictionary. Whatever the bytes, reading ends.
#include "platform/BundleFacts.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)platform::BundleFacts::parseStrings(bytes);
    return 0;
}
