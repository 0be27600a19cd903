#include "ui/TextFold.h"

#include <gtest/gtest.h>

using ui::TextSegment;

namespace {

// The segments written as text with the hits in brackets: "caf[é]".
QString bracketed(const QString& text, const QString& query) {
    QString out;
    for (const TextSegment& s : ui::highlightSegments(text, query))
        out += s.hit ? QLatin1Char('[') + s.text + QLatin1Char(']') : s.text;
    return out;
}

}  // namespace

TEST(TextFold, FoldsCaseAccentsAndLengthChangingLetters) {
    EXPECT_EQ(ui::foldForSearch(QStringLiteral("Café.MOV")), QStringLiteral("cafe.mov"));
    EXPECT_EQ(ui::foldForSearch(QStringLiteral("Straße")), QStringLiteral("strasse"));
    EXPECT_EQ(ui::foldForSearch(QStringLiteral("STRAẞE")), QStringLiteral("strasse"));
    EXPECT_EQ(ui::foldForSearch(QStringLiteral("ΣΟΦΟΣ ς")), ui::foldForSearch(QStringLiteral("σοφοσ σ")));
    // A Hangul syllable folds to its letters (three here).
    EXPECT_EQ(ui::foldForSearch(QStringLiteral("한")).size(), 3);
}

TEST(TextFold, FastFoldEqualsTheFoldCharacterByCharacter) {
    // foldForSearch lowers ASCII stretches without the cluster finder;
    // foldWithOffsets takes every cluster: both must agree, whatever sits
    // next to an ASCII letter (marks, prepended signs, CR LF, Hangul jamo,
    // flags and joined emoji).
    const QStringList texts{
        QStringLiteral("/Users/sample/Folder 7/Café 12.MOV"),
        QStringLiteral("e\u0301x/\u0301Y"),
        QStringLiteral("a\r\nB\r\u0301\n"),
        QStringLiteral("\u0600/X \u0600\u0600a"),
        QStringLiteral("\u1100\u1161\u11A8A 한국어/서울 archive.zip"),
        QStringLiteral("x\u200dY 🇰🇷🇯🇵Z 👩\u200d💻a"),
        QStringLiteral("ﬁLE STRAẞE Straße ΣΑΣ ς Ǆ"),
        QStringLiteral("A\u0308\u0323b\u0301\u0301c"),
        QStringLiteral("\u0301leading mark"),
        QStringLiteral("trailing é"),
    };
    for (const QString& t : texts)
        EXPECT_EQ(ui::foldForSearch(t), ui::foldWithOffsets(t).folded) << t.toStdString();
}

TEST(TextFold, QueryThatFoldsToNothingIsNoQuery) {
    EXPECT_FALSE(ui::foldedQuery(QString()));
    EXPECT_FALSE(ui::foldedQuery(QStringLiteral(" \n\t ")));
    // Only combining marks: trimmed it is not blank, folded it is empty.
    EXPECT_FALSE(ui::foldedQuery(QStringLiteral("\u0301\u0308")));
    EXPECT_EQ(ui::foldedQuery(QStringLiteral("  Café \n")), QStringLiteral("cafe"));
    // And so it highlights nothing.
    EXPECT_EQ(bracketed(QStringLiteral("résumé"), QStringLiteral("\u0301")), QStringLiteral("résumé"));
}

TEST(TextFold, OffsetsPointBackToTheOriginalCharacters) {
    const ui::FoldedText f = ui::foldWithOffsets(QStringLiteral("aßb"));
    EXPECT_EQ(f.folded, QStringLiteral("assb"));
    EXPECT_EQ(f.origin, (QList<int>{0, 1, 1, 2}));
    EXPECT_EQ(f.originEnd, (QList<int>{1, 2, 2, 3}));
}

TEST(TextFold, HighlightSegments) {
    struct Case {
        const char* text;
        const char* query;
        const char* expected;
    };
    const Case cases[] = {
        {"Movie.mov", "", "Movie.mov"},
        {"Movie.mov", "   ", "Movie.mov"},
        {"Movie.mov", " mov ", "[Mov]ie.[mov]"},
        // Every separate occurrence, case and accents ignored.
        {"Été e", "e", "[É]t[é] [e]"},
        {"Café.mov", "cafe", "[Café].mov"},
        // A decomposed accent stays with its letter.
        {"Cafe\u0301 x", "cafe", "[Cafe\u0301] x"},
        // The fold after "ß" is longer than the original: positions after it
        // still land on the right characters.
        {"Straße Box", "box", "Straße [Box]"},
        {"Straße Box", "ss", "Stra[ß]e Box"},
        {"Straße Box", "s", "[S]tra[ß]e Box"},
        {"groß", "SS", "gro[ß]"},
        // Hangul: a syllable's letters match inside the syllable.
        {"서울 한국", "한", "서울 [한]국"},
        {"서울 한국", "하", "서울 [한]국"},
        {"abc", "abcd", "abc"},
        {"aaaa", "aa", "[aa][aa]"},
        {"", "a", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bracketed(QString::fromUtf8(c.text), QString::fromUtf8(c.query)), QString::fromUtf8(c.expected))
            << c.text << " / " << c.query;
}

TEST(TextFold, RangesAgreeWithSegments) {
    EXPECT_EQ(ui::highlightRanges(QStringLiteral("Straße Box"), QStringLiteral("box")),
              (QList<std::pair<int, int>>{{7, 3}}));
    EXPECT_TRUE(ui::highlightRanges(QStringLiteral("abc"), QString()).isEmpty());
}
