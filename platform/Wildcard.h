#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <vector>

namespace platform {

// Whether the whole text matches the pattern, where "*" stands for any run
// of characters (none too) and every other character, "?" included, for
// itself, case counting. Matched as a WildcardPattern over the two texts'
// bytes, so linear whatever the pattern.
bool wildcardMatch(QStringView pattern, QStringView text);

// A "*" pattern over bytes, matched in linear time: the literal pieces between
// the wildcards are found left to right, each with a linear substring search,
// so no input can make it backtrack. Case-sensitive; "*" matches any run of
// bytes, "/" included.
//
// A piece may be bounded at its start or end: there an identifier or name
// meets a wildcard, and the wildcard must not continue the value's word
// ("App*" takes "App 2.plugin", never "AppHelper.plugin"). Whether a
// placement satisfies its bounds depends on the text around it only, so the
// leftmost satisfying placement is still the best one.
class WildcardPattern final {
public:
    WildcardPattern() = default;
    // pieces.size() == wildcard count + 1.
    explicit WildcardPattern(std::vector<QByteArray> pieces) : pieces_(std::move(pieces)) {}
    // Every "*" of the text is a wildcard.
    static WildcardPattern fromGlob(const QByteArray& glob);

    // Marks piece i as holding a whole token at its start or end.
    void boundStart(size_t piece);
    void boundEnd(size_t piece);

    bool matches(QByteArrayView text) const;
    bool hasWildcard() const { return pieces_.size() > 1; }
    const std::vector<QByteArray>& pieces() const { return pieces_; }

    // A byte that continues a word: an ASCII letter or digit, or any byte of
    // a multi-byte character (taken as a letter, to be safe).
    static bool isWordByte(char c);

private:
    bool boundsHold(QByteArrayView text, size_t piece, qsizetype at) const;

    std::vector<QByteArray> pieces_{QByteArray()};
    std::vector<size_t> startBounds_;
    std::vector<size_t> endBounds_;
};

// Whether token occurs in text as a whole token: where its first (last) byte
// continues a word, the byte before (after) the occurrence does not.
// Case-sensitive; lower-case both sides for a case-blind test.
bool containsToken(QByteArrayView text, QByteArrayView token);
bool containsToken(const QString& text, const QString& token);

}  // namespace platform
