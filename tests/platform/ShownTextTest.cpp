#include "platform/ShownText.h"

#include <gtest/gtest.h>

namespace {

// Every character that lays text out instead of showing shows as "?", one
// for one; letters of every script, marks and pictures stay as they are.
TEST(ShownText, CharactersThatLayOutTextShowAsQuestionMarks) {
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("invoice\u202Efdp.sh"), QStringLiteral("invoice?fdp.sh")},
        // Embeddings and overrides, isolates, marks.
        {QStringLiteral("\u202A\u202B\u202C\u202D\u202E|\u2066\u2067\u2068\u2069|\u200E\u200F\u061C"),
         QStringLiteral("?????|????|???")},
        // Zero-width and other format characters, controls, separators.
        {QStringLiteral("a\u200Bb\u2060c\uFEFFd\u00ADe\tf\u001Bg\u2028h\u2029i"), QStringLiteral("a?b?c?d?e?f?g?h?i")},
        // An invisible tag character beyond the first plane: both halves.
        {QStringLiteral("x") + QString::fromUcs4(U"\U000E0041") + QStringLiteral("y"), QStringLiteral("x??y")},
        // Text that shows as itself.
        {QStringLiteral("Café Ü 自白 مرحبا עברית e\u0301 \U0001F600.txt"),
         QStringLiteral("Café Ü 自白 مرحبا עברית e\u0301 \U0001F600.txt")},
        {QString(), QString()},
    };
    for (const auto& [given, shown] : cases)
        EXPECT_EQ(platform::withLayoutCharactersShown(given), shown) << shown.toStdString();
}

}  // namespace
