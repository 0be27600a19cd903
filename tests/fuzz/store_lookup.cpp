// The application store's lookup replies, fetched from the web and read
// leniently: whatever the body, reading ends without a fault (an id given as
// a huge or fractional number or as text included).
#include "features/updater/MASClient.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString error;
    (void)MASLookupEnvelope::decode(body, &error);
    return 0;
}
