/*
 * Checks the small helpers that turn feed and store text into values fit to show, compare or send.
 * Each is called directly with literal input, and the tests share no state. The number, UTF-8 and
 * date readers return an empty optional for input they cannot take whole, so a caller can tell
 * "unreadable" from a real value.
 */
#include "features/updater/UpdateItem.h"
#include "modules/VersionCompare.h"

#include <gtest/gtest.h>

TEST(UpdateText, StripHtmlTurnsBreaksIntoNewLinesAndKeepsEntities) {
    EXPECT_EQ(stripHTML(QStringLiteral("<p>New:<br/>Fixes&amp;more</p>")), QStringLiteral("New:\nFixes&amp;more"));
    // Style and script blocks go together with their contents, whatever the case of the opening
    // and closing tags.
    EXPECT_EQ(stripHTML(QStringLiteral("<STYLE>p{}</style>a <script>x()</SCRIPT>b")), QStringLiteral("a b"));
    // The spaces around a removed tag shrink to one, and those before a line break disappear.
    EXPECT_EQ(stripHTML(QStringLiteral("a   <b>bold</b>  \nc")), QStringLiteral("a bold\nc"));
    // "<>" is no tag; an unclosed one stays.
    EXPECT_EQ(stripHTML(QStringLiteral("1 <> 2 <i")), QStringLiteral("1 <> 2 <i"));
}

TEST(UpdateText, StripHtmlStaysLinearOnHostileMarkup) {
    // Openings without a close, repeated: a naive pattern is quadratic here.
    const QString hostile = QStringLiteral("<style<script<").repeated(200000);
    // About 2.8 million characters without a single ">", so nothing is a complete tag and the text
    // must come back unchanged. No time is asserted; slow matching would show as a very long run.
    EXPECT_EQ(stripHTML(hostile), hostile);
}

TEST(UpdateText, TidyKeepsOneBlankLineAndInnerIndentation) {
    // Four line ends become two, which is one blank line. The indentation of "b" stays, while the
    // spaces after it go.
    EXPECT_EQ(tidyReleaseNotes(QStringLiteral("a\n\n\n\n  b  \n")), QStringLiteral("a\n\n  b"));
    // CR LF counts as two line ends, so it leaves one blank line.
    EXPECT_EQ(tidyReleaseNotes(QStringLiteral("a\r\nb")), QStringLiteral("a\n\nb"));
    // Absent notes stay absent, but notes of nothing except white space become empty text.
    EXPECT_EQ(tidyReleaseNotes(std::nullopt), std::nullopt);
    EXPECT_EQ(tidyReleaseNotes(QStringLiteral(" \t\n")), QString());
}

TEST(UpdateText, DecimalIntegers) {
    const struct {
        const char* text;
        // Empty unless the whole text is a number that fits: a leading space is refused, and one
        // above the largest qint64 gives nothing instead of wrapping round.
        std::optional<qint64> value;
    } cases[] = {{"123", 123}, {"+7", 7}, {"-42", -42}, {"12a", {}}, {"-", {}}, {"", {}}, {" 1", {}},
                 {"9223372036854775807", 9223372036854775807LL}, {"9223372036854775808", {}}};
    for (const auto& c : cases)
        EXPECT_EQ(parseDecimalInt(QString::fromLatin1(c.text)), c.value) << c.text;
    EXPECT_EQ(parseDecimalInt(std::nullopt), std::nullopt);
}

TEST(UpdateText, QueryValuesCannotChangeTheRequest) {
    // A bare ampersand would end the value and begin another parameter.
    EXPECT_EQ(percentEncodeQueryValue(QStringLiteral("Tom & Jerry")), QStringLiteral("Tom%20%26%20Jerry"));
    EXPECT_EQ(percentEncodeQueryValue(QStringLiteral("C++")), QStringLiteral("C%2B%2B"));
    // Characters outside ASCII are escaped by their UTF-8 bytes, so é becomes C3 A9.
    EXPECT_EQ(percentEncodeQueryValue(QStringLiteral("a=b#c?d/é")), QStringLiteral("a%3Db%23c%3Fd%2F%C3%A9"));
    EXPECT_EQ(percentEncodeQueryValue(QStringLiteral("com.x-y_z~")), QStringLiteral("com.x-y_z~"));
}

TEST(UpdateText, OnlyWebSchemesAreOpenedOrFetched) {
    const struct {
        const char* url;
        bool web;
        // The result when the second argument is true; it adds the store's own scheme and no
        // other.
        bool withStore;
    } cases[] = {{"https://a.example/x", true, true},    {"HTTP://a.example/", true, true},
                 {"HtTpS://a.example/", true, true},     {"file:///Applications/X.app", false, false},
                 {"javascript:alert(1)", false, false},  {"macappstore://apps.apple.com/app/id1", false, true},
                 {"smb://server/share", false, false},   {"https:///nohost", false, false}};
    // Schemes match in any case, and a web address without a host is refused despite its scheme.
    for (const auto& c : cases) {
        const QUrl url(QString::fromLatin1(c.url));
        EXPECT_EQ(isOpenableRemoteURL(url), c.web) << c.url;
        EXPECT_EQ(isOpenableRemoteURL(url, true), c.withStore) << c.url;
    }
}

TEST(UpdateText, VersionsOrderAsTheScanListsThem) {
    // Parts compare as numbers, so 2 comes before 10; in the next line the missing third part
    // counts as zero.
    EXPECT_EQ(compareVersions(QStringLiteral("1.2"), QStringLiteral("1.10")), -1);
    EXPECT_EQ(compareVersions(QStringLiteral("1.2.0"), QStringLiteral("1.2")), 0);
    // A dash in place of a version sorts below any real one tried here.
    EXPECT_EQ(compareVersions(QStringLiteral("—"), QStringLiteral("0.1")), -1);
    EXPECT_EQ(compareVersions(QStringLiteral("1.4"), QStringLiteral("812")), -1);
}

TEST(UpdateText, StrictUtf8) {
    EXPECT_EQ(decodeUtf8Strictly(QByteArray("caf\xc3\xa9")), QStringLiteral("café"));
    // A lone E9 is é in Latin-1 but an unfinished sequence in UTF-8. The whole text is refused,
    // with no replacement character put in.
    EXPECT_EQ(decodeUtf8Strictly(QByteArray("caf\xe9")), std::nullopt);
}

TEST(UpdateText, Iso8601WithAndWithoutFractions) {
    EXPECT_EQ(parseISO8601(QStringLiteral("2024-03-05T14:30:00.250Z")),
              QDateTime(QDate(2024, 3, 5), QTime(14, 30, 0, 250), Qt::UTC));
    // The comparison is by instant, so 14:30 at +01:00 equals 13:30 UTC.
    EXPECT_EQ(parseISO8601(QStringLiteral("2024-03-05T14:30:00+01:00")),
              QDateTime(QDate(2024, 3, 5), QTime(13, 30), Qt::UTC));
    EXPECT_EQ(parseISO8601(QStringLiteral("2024-03-05")), std::nullopt);
}
