// The "*" matcher with pieces bound to whole words, against a plain search
// that tries every placement: whatever the pattern, the bounds and the text,
// both answer alike, and so do the whole-token search and its plain twin.
// Input: a byte of start bounds and one of end bounds (bit i: piece i), then
// the pattern, a NUL, and the text.
#include "platform/Wildcard.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

bool fits(QByteArrayView text, QByteArrayView piece, qsizetype at, bool start, bool end) {
    using platform::WildcardPattern;
    if (piece.isEmpty())
        return true;
    if (start && WildcardPattern::isWordByte(piece.front()) && at > 0 && WildcardPattern::isWordByte(text[at - 1]))
        return false;
    const qsizetype after = at + piece.size();
    if (end && WildcardPattern::isWordByte(piece.back()) && after < text.size() &&
        WildcardPattern::isWordByte(text[after]))
        return false;
    return true;
}

// Each piece at the first place from `from` where it is and fits, tried
// byte by byte; the last piece at the very end.
bool plainMatch(const std::vector<QByteArray>& pieces, unsigned starts, unsigned ends, QByteArrayView text) {
    auto bit = [](unsigned mask, size_t i) { return i < 8 && (mask >> i) & 1u; };
    if (pieces.size() == 1)
        return text == QByteArrayView(pieces[0]);
    const QByteArrayView first(pieces.front()), last(pieces.back());
    const size_t lastIndex = pieces.size() - 1;
    if (text.size() < first.size() + last.size() || !text.startsWith(first) || !text.endsWith(last) ||
        !fits(text, first, 0, bit(starts, 0), bit(ends, 0)) ||
        !fits(text, last, text.size() - last.size(), bit(starts, lastIndex), bit(ends, lastIndex)))
        return false;
    qsizetype at = first.size();
    const qsizetype limit = text.size() - last.size();
    for (size_t i = 1; i < lastIndex; ++i) {
        const QByteArrayView piece(pieces[i]);
        qsizetype hit = -1;
        for (qsizetype p = at; p + piece.size() <= limit; ++p)
            if (text.sliced(p, piece.size()) == piece && fits(text, piece, p, bit(starts, i), bit(ends, i))) {
                hit = p;
                break;
            }
        if (hit < 0)
            return false;
        at = hit + piece.size();
    }
    return true;
}

bool plainToken(QByteArrayView text, QByteArrayView token) {
    if (token.isEmpty())
        return false;
    for (qsizetype p = 0; p + token.size() <= text.size(); ++p)
        if (text.sliced(p, token.size()) == token && fits(text, token, p, true, true))
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The plain search is quadratic: longer inputs only run the matcher.
    if (size < 2)
        return 0;
    const unsigned starts = data[0], ends = data[1];
    const QByteArray rest(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2));
    const qsizetype nul = rest.indexOf('\0');
    const QByteArray glob = nul < 0 ? rest : rest.left(nul);
    const QByteArray text = nul < 0 ? QByteArray() : rest.mid(nul + 1);
    platform::WildcardPattern pattern = platform::WildcardPattern::fromGlob(glob);
    for (size_t i = 0; i < pattern.pieces().size() && i < 8; ++i) {
        if ((starts >> i) & 1u)
            pattern.boundStart(i);
        if ((ends >> i) & 1u)
            pattern.boundEnd(i);
    }
    const bool matched = pattern.matches(text);
    const bool token = platform::containsToken(QByteArrayView(text), QByteArrayView(glob));
    if (size <= 4096) {
        if (matched != plainMatch(pattern.pieces(), starts, ends, text))
            std::abort();
        if (token != plainToken(text, glob))
            std::abort();
    }
    return 0;
}
