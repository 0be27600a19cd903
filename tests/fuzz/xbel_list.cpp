// The desktop's recent-files and server lists: reading must refuse or accept
// without crashing, and removing bookmarks must give a list that reads back
// with exactly the others, in order.
#include "platform/SharedFileList.h"

#include <cstdint>
#include <cstdlib>

using platform::Xbel;
using platform::XbelBookmark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto marks = Xbel::parse(text);
    if (!marks)
        return 0;
    int index = 0;
    int removed = 0;
    const auto kept = Xbel::without(
        text, [&index](const XbelBookmark&) { return (index++ % 2) == 0; }, &removed);
    if (!kept)
        std::abort();
    const auto again = Xbel::parse(*kept);
    if (!again || again->size() != marks->size() - removed)
        std::abort();
    for (qsizetype i = 0; i < again->size(); ++i)
        if (again->at(i).href != marks->at(2 * i + 1).href)
            std::abort();
    return 0;
}
