/*
 * Undoes backslash escapes in a single left-to-right pass over the bytes, copying all others
 * unchanged.
 */
#include "platform/DesktopEntryEscapes.h"

namespace platform {

QByteArray unescapeDesktopEntryValue(QByteArrayView value) {
    QByteArray out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value.at(i);
        if (c != '\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        // Stepping past the escaped byte keeps it from starting another escape: "\\s" becomes a
        // backslash and "s", not a backslash and a space.
        const char next = value.at(++i);
        out += next == 's' ? ' ' : next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

}  // namespace platform
