#include "platform/DesktopEntryEscapes.h"

#include <gtest/gtest.h>

TEST(DesktopEntryEscapes, EscapesAreUndoneAndOtherBytesKept) {
    const struct {
        QByteArray value;
        QByteArray unescaped;
    } cases[] = {
        {"plain", "plain"},
        {"\\sleading and trailing\\s", " leading and trailing "},
        {"a\\tb\\nc\\rd", "a\tb\nc\rd"},
        {"C:\\\\path", "C:\\path"},
        {"\\;kept\\x", ";keptx"},      // any other byte stands for itself
        {"ends with \\", "ends with \\"},  // a lone backslash at the end stays
        {"\\\\s", "\\s"},
        {"Bilder \xc3\xa4\\s\xff", "Bilder \xc3\xa4 \xff"},  // bytes that are no text pass through
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::unescapeDesktopEntryValue(c.value), c.unescaped) << c.value.constData();
}
