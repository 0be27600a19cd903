#pragma once

// Case- and accent-insensitive search of the module lists and the
// highlighting of what it found.
//
// Folding decomposes a text (NFD, so a Hangul syllable becomes its letters),
// drops the non-spacing marks and applies full case folding ("ß" and "ẞ"
// become "ss", "ς" becomes "σ"). The fold of a text is the fold of each of
// its characters (grapheme clusters) in order, so a position in the folded
// text always names one character of the original, however the fold changed
// the length.

#include <QList>
#include <QString>

#include <optional>

namespace ui {

// The folded text.
QString foldForSearch(const QString& text);
// out += foldForSearch(text), with no text of its own made for ASCII text.
void appendFoldForSearch(QString& out, const QString& text);

// A text folded with the way back: origin[i] is the index (in the original,
// UTF-16 units) of the first unit of the character that folded unit i came
// from; originEnd[i] the index just past that character.
struct FoldedText {
    QString folded;
    QList<int> origin;
    QList<int> originEnd;
};
FoldedText foldWithOffsets(const QString& text);

// The search a query stands for: trimmed of white space and new lines at both
// ends, then folded. A query that is blank, or that folds to nothing (it held
// only marks), is no query: nothing.
std::optional<QString> foldedQuery(const QString& query);

// One run of a highlighted line.
struct TextSegment {
    QString text;
    bool hit = false;
    bool operator==(const TextSegment&) const = default;
};

// The text cut into plain and highlighted runs: every separate occurrence of
// the folded query in the folded text highlights the original characters it
// came from. No query, or an empty text: the text as one plain run (nothing
// for an empty text).
QList<TextSegment> highlightSegments(const QString& text, const QString& query);

// The highlighted runs as ranges of the text (start, length), in order.
QList<std::pair<int, int>> highlightRanges(const QString& text, const QString& query);

}  // namespace ui
