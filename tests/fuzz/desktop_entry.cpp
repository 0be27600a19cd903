// Autostart desktop entries: whether one is shown, and the texts that hide or
// show it, which must keep every other line and agree with each other.
#include "platform/SessionLoginItems.h"

#include <cstdint>
#include <cstdlib>

using platform::SessionLoginItems;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray entry(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)SessionLoginItems::isShown(entry);
    const QByteArray hidden = SessionLoginItems::hiddenText(entry);
    const QByteArray shown = SessionLoginItems::shownText(entry);
    if (!hidden.isEmpty() && SessionLoginItems::isShown(hidden))
        std::abort();
    if (!shown.isEmpty() && !SessionLoginItems::isShown(shown))
        std::abort();
    return 0;
}
