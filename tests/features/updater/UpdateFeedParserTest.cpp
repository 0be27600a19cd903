/*
 * Pins what UpdateFeedParser takes from an appcast: which item counts, which of several competing
 * values wins, and what is left of a broken document. feed() wraps items in a channel, and first()
 * parses them with a fresh parser and returns the first item. The preferred languages go in at
 * construction, parse() comes next, and firstItem() is asked last; it is empty when no item was
 * completed. The last test follows an item on into summaryOfFeed, which turns its notes into plain
 * text.
 */
#include "features/updater/UpdateChecks.h"
#include "features/updater/UpdateFeedParser.h"

#include <gtest/gtest.h>

namespace {

// The channel has a title and a description of its own, so a parser that mistook them for an
// item's would give wrong values in the tests below.
QByteArray feed(const QByteArray& items) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><channel><title>Channel</title>"
           "<description>channel text</description>" +
           items + "</channel></rss>";
}

// The item is returned by value, so it can be used after the local parser is gone.
std::optional<UpdateFeedParser::Item> first(const QByteArray& items, QStringList langs = {"en-US"}) {
    UpdateFeedParser p(std::move(langs));
    p.parse(feed(items));
    return p.firstItem();
}

}  // namespace

TEST(UpdateFeedParser, OnlyTheFirstItemCounts) {
    const auto item = first(R"(<item><title>One</title><sparkle:version>2.0</sparkle:version></item>
                               <item><title>Two</title><sparkle:version>9.0</sparkle:version></item>)");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->title, "One");
    EXPECT_EQ(item->version, "2.0");
    // The title here belongs to the channel, which does not make an item.
    EXPECT_FALSE(first("<title>no items</title>"));
}

TEST(UpdateFeedParser, EnclosureAttributesAndVersionElements) {
    const auto item = first(R"(<item>
        <enclosure url="https://dl.example/App%201.2.zip" length="12345" sparkle:shortVersionString="1.2" sparkle:version="812"/>
        <title>A</title><title>B</title></item>)");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->enclosureURL, QUrl("https://dl.example/App%201.2.zip"));
    EXPECT_EQ(item->enclosureLength, 12345);
    EXPECT_EQ(item->shortVersion, "1.2");
    EXPECT_EQ(item->version, "812");
    // Repeated titles are joined in document order, neither one replacing the other.
    EXPECT_EQ(item->title, "AB");

    // An empty version attribute sets the empty text; an empty element
    // leaves the field; the last writer in document order wins.
    const auto a = first(R"(<item><enclosure url="x" sparkle:version=""/><sparkle:version>  </sparkle:version></item>)");
    ASSERT_TRUE(a);
    // A missing version would not equal the empty text, so this shows that the attribute was
    // stored and that the blank element did not clear it.
    EXPECT_EQ(a->version, QString(""));
    const auto b = first(R"(<item><sparkle:version>5</sparkle:version><enclosure url="u" sparkle:version="6" length="12x"/></item>)");
    EXPECT_EQ(b->version, "6");
    // "12x" gives no length at all, not the 12 it starts with.
    EXPECT_FALSE(b->enclosureLength);
    EXPECT_FALSE(first("<item><title>t</title></item>")->version);
}

TEST(UpdateFeedParser, NestedMarkupOutsideCdataEmptiesTheDescription) {
    const auto item = first(R"(<item><description>Hello <b>there</b> you</description></item>)");
    ASSERT_TRUE(item);
    // The text before and after the inner tag is lost too, not just the part inside it. In CDATA
    // the same tags are plain characters to the XML reader, so they come through whole.
    EXPECT_EQ(item->releaseNotesHTML, QString());
    const auto cdata = first(R"(<item><description><![CDATA[<p>Hello <b>there</b></p>]]></description></item>)");
    EXPECT_EQ(cdata->releaseNotesHTML, "<p>Hello <b>there</b></p>");
}

TEST(UpdateFeedParser, LanguageRanks) {
    const QByteArray three = R"(<item><description>none</description><description xml:lang="fr">fr</description>
                                 <description xml:lang="en">en</description></item>)";
    // Nothing matches German, so English is the next choice, ahead of both the French text and the
    // unlabelled one.
    EXPECT_EQ(first(three, {"de-DE"})->releaseNotesHTML, "en");
    const QByteArray two = R"(<item><description>none</description><description xml:lang="fr">fr</description></item>)";
    // Without English, a labelled description still goes before the unlabelled one, even though
    // that comes first.
    EXPECT_EQ(first(two, {"de-DE"})->releaseNotesHTML, "fr");
    const QByteArray regional = R"(<item><description xml:lang="de">de</description><description xml:lang="en-GB">gb</description></item>)";
    // en-US also stands for plain "en", which en-GB matches. As en-US is listed before de, this
    // beats the exact match for German.
    EXPECT_EQ(first(regional, {"en-US", "de"})->releaseNotesHTML, "gb");
    const QByteArray pt = R"(<item><description xml:lang="en">en</description><description lang="PT">pt</description></item>)";
    // The plain lang attribute works like xml:lang, and case is ignored, so "PT" matches the "pt"
    // derived from pt-BR.
    EXPECT_EQ(first(pt, {"pt-BR"})->releaseNotesHTML, "pt");
    // A blank winner falls back to the first description, whatever its language.
    const QByteArray blank = R"(<item><description xml:lang="fr">fr</description><description xml:lang="de">  </description></item>)";
    EXPECT_EQ(first(blank, {"de"})->releaseNotesHTML, "fr");

    // Each language is followed by its own shorter forms before the next begins, so a loose match
    // for the first choice outranks an exact one for the second.
    EXPECT_EQ(UpdateFeedParser::languageCandidates({"en-US", "de-DE"}), QStringList({"en-us", "en", "de-de", "de"}));
    EXPECT_EQ(UpdateFeedParser::languageCandidates({"zh-Hans-CN"}), QStringList({"zh-hans-cn", "zh-hans", "zh"}));
}

TEST(UpdateFeedParser, ReleaseNotesLinksByLanguageAndValidity) {
    const auto item = first(R"(<item><sparkle:releaseNotesLink>https://a.example/en</sparkle:releaseNotesLink>
        <sparkle:releaseNotesLink xml:lang="de">https://a.example/de</sparkle:releaseNotesLink></item>)", {"de-AT"});
    // The unlabelled link comes first, but "de", shortened from de-AT, picks the labelled one.
    EXPECT_EQ(item->releaseNotesLink, QUrl("https://a.example/de"));
    // An address that cannot be parsed leaves the field absent, so callers need not expect an
    // invalid QUrl in it.
    EXPECT_FALSE(first(R"(<item><releaseNotesLink>http://[bad</releaseNotesLink></item>)")->releaseNotesLink);
}

TEST(UpdateFeedParser, DateForms) {
    const struct {
        const char* text;
        // Expected times are in UTC: 14:30 +0100 becomes 13:30, and missing seconds count as zero.
        // A date without a time is refused.
        std::optional<QDateTime> date;
    } cases[] = {
        {"Tue, 05 Mar 2024 14:30:15 +0000", QDateTime(QDate(2024, 3, 5), QTime(14, 30, 15), Qt::UTC)},
        {"Tue, 05 Mar 2024 14:30 +0100", QDateTime(QDate(2024, 3, 5), QTime(13, 30), Qt::UTC)},
        {"2024-03-05T14:30:00.250Z", QDateTime(QDate(2024, 3, 5), QTime(14, 30, 0, 250), Qt::UTC)},
        {"2024-03-05T14:30:00Z", QDateTime(QDate(2024, 3, 5), QTime(14, 30), Qt::UTC)},
        {"05 Mar 2024", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UpdateFeedParser::parseDate(QString::fromLatin1(c.text)), c.date) << c.text;
        // Sends the same text through a whole feed, to show that pubDate follows the rules of
        // parseDate.
        const auto item = first("<item><pubDate>" + QByteArray(c.text) + "</pubDate></item>");
        EXPECT_EQ(item->pubDate, c.date) << c.text;
    }
}

TEST(UpdateFeedParser, MalformedDocumentsKeepWhatEnded) {
    UpdateFeedParser p({"en"});
    // The first item was closed before the markup broke, so it is kept.
    p.parse(feed("<item><sparkle:version>3</sparkle:version></item><item><bad") );
    ASSERT_TRUE(p.firstItem());
    UpdateFeedParser q({"en"});
    // Here the version element is complete but the item is never closed, so nothing is kept.
    q.parse("<rss><channel><item><sparkle:version>3</sparkle:version>");
    EXPECT_FALSE(q.firstItem());
    UpdateFeedParser garbage({"en"});
    // The length is given because the data starts with a zero byte, where a plain C string would
    // end.
    garbage.parse(QByteArray("\x00\xff\xfe garbage", 12));
    EXPECT_FALSE(garbage.firstItem());
}

TEST(UpdateFeedParser, SummaryStripsAndTidiesNotes) {
    const auto s = summaryOfFeed(feed(R"(<item><description><![CDATA[<p>Fixed<br>things</p>


<p>More</p>]]></description><sparkle:shortVersionString>2.1</sparkle:shortVersionString></item>)"), {"en"});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->shortVersion, "2.1");
    // The br became a line break, and the run of empty lines shrank to one. The space before
    // "More" is what stripping put in place of its opening tag; tidying leaves the start of an
    // inner line alone.
    EXPECT_EQ(s->releaseNotes, "Fixed\nthings\n\n More");
}
