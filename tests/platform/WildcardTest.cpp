#include "platform/Wildcard.h"

#include <QString>

#include <gtest/gtest.h>

using platform::wildcardMatch;

TEST(Wildcard, StarsMatchAnyRunAndEverythingElseItself) {
    const struct {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"*", "gnome-shell", true},
        {"gnome-shell-*", "gnome-shell-calendar-server", true},
        {"gnome-shell-*", "gnome-shell", false},
        {"kwin*", "kwin_wayland", true},
        {"*-keyring-*", "gnome-keyring-daemon", true},
        {"xdg-*portal*", "xdg-desktop-portal-gtk", true},
        {"a*b*c", "aXbYbZc", true},   // the second star backs up past a false "b"
        {"*ab", "aab", true},
        {"*ab", "aba", false},
        {"**a**", "bab", true},
        {"?", "x", false},            // "?" is itself
        {"Cache?", "Cache?", true},
        {"Xorg", "xorg", false},      // case counts
        {"(sd-pam)", "(sd-pam)", true},
        {"Ünïcode*", "Ünïcode 文件", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wildcardMatch(QString::fromUtf8(c.pattern), QString::fromUtf8(c.text)), c.match)
            << c.pattern << " / " << c.text;
}

TEST(Wildcard, ManyStarsAgainstALongTextStayCheap) {
    // Exponential back-tracking would not finish here.
    const QString pattern = QString(200, QLatin1Char('*')).replace(100, 1, QLatin1Char('b')) + QLatin1Char('c');
    EXPECT_FALSE(wildcardMatch(pattern, QString(20000, QLatin1Char('b'))));
}

TEST(Wildcard, ATextThatIsNotWellFormedMatchesOnlyItself) {
    const QChar lone(char16_t(0xD800));
    // A lone surrogate is a character of its own, never a stand-in for another.
    EXPECT_TRUE(wildcardMatch(QString(lone) + QLatin1Char('*'), QString(lone) + QLatin1Char('x')));
    EXPECT_FALSE(wildcardMatch(QStringLiteral("?*"), QString(lone) + QLatin1Char('x')));
    EXPECT_FALSE(wildcardMatch(QString(QChar(char16_t(0xFFFD))) + QLatin1Char('*'), QString(lone) + QLatin1Char('x')));
    // Names that are not UTF-8 match as their bytes.
    EXPECT_TRUE(platform::WildcardPattern::fromGlob("caf\xE9*").matches("caf\xE9-old"));
    EXPECT_FALSE(platform::WildcardPattern::fromGlob("caf\xE9*").matches("caf\xC3\xA9-old"));
}

TEST(Wildcard, ABoundedPieceTakesOnlyAWholeWordBesideItsWildcard) {
    // Piece 0 ends bounded ("App*"); piece 1 starts bounded ("*App").
    const struct {
        const char* glob;
        bool boundEnd0;
        bool boundStart1;
        const char* text;
        bool match;
    } cases[] = {
        {"App*", true, false, "App 2.plugin", true},
        {"App*", true, false, "AppHelper.plugin", false},
        {"App*", false, false, "AppHelper.plugin", true},
        {"App*", true, false, "App", true},
        {"App*", true, false, "App\xC3\xA9", false},  // a multi-byte character continues the word
        {"*App.log", false, true, "Old-App.log", true},
        {"*App.log", false, true, "OldApp.log", false},
        {"*App.log", false, true, "App.log", true},
        {"x-*App*", false, true, "x-MyApp-App-1", true},  // a later placement satisfies the bound
        {"x-*App*", false, true, "x-MyApp-1", false},
        {"-*", true, false, "-x", true},  // a piece ending in a non-word byte needs nothing beside it
    };
    for (const auto& c : cases) {
        platform::WildcardPattern p = platform::WildcardPattern::fromGlob(c.glob);
        if (c.boundEnd0)
            p.boundEnd(0);
        if (c.boundStart1)
            p.boundStart(1);
        EXPECT_EQ(p.matches(c.text), c.match) << c.glob << " ~ " << c.text;
    }
}

TEST(Wildcard, ABoundedPieceThatKeepsTurningUpInsideWordsIsPlacedInOnePass) {
    // A long piece (a name from outside) found at every byte of a path deeper
    // than PATH_MAX, each time running on into a letter but the last: a
    // search per placement would take a billion steps.
    const QByteArray run(60000, 'a');
    platform::WildcardPattern p({QByteArray("<"), QByteArray(30000, 'a'), QByteArray(">")});
    p.boundEnd(1);
    EXPECT_TRUE(p.matches("<" + run + ">"));
    EXPECT_FALSE(p.matches("<" + run + "b>"));
    const QByteArray name(30000, 'a');
    EXPECT_TRUE(platform::containsToken(run + "-" + name, QByteArrayView(name)));
    EXPECT_FALSE(platform::containsToken(run + "b", QByteArrayView(name)));

    // Placements that overlap: the one that fits may begin inside one that did not.
    platform::WildcardPattern overlapping({QByteArray("<"), QByteArray("aba"), QByteArray(">")});
    overlapping.boundEnd(1);
    const struct {
        const char* text;
        bool match;
    } cases[] = {
        {"<ababa->", true},
        {"<abababa>", true},
        {"<ababab>", false},
        {"<abab-abab>", false},  // each "aba" runs on into a letter
        {"<abab-aba->", true},
        {"<aba\xC3\xA9" "aba\xC3\xA9>", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(overlapping.matches(c.text), c.match) << c.text;
}
