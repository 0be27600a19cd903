#include "platform/Wildcard.h"

#include <QList>

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// glibc's memmem is the two-way algorithm: linear whatever the input.
qsizetype findLinear(QByteArrayView hay, QByteArrayView needle, qsizetype from) {
    if (needle.isEmpty())
        return from;
    if (from >= hay.size())
        return -1;
    const void* hit = ::memmem(hay.data() + from, static_cast<size_t>(hay.size() - from), needle.data(),
                               static_cast<size_t>(needle.size()));
    return hit ? static_cast<const char*>(hit) - hay.data() : -1;
}

// The border table of Knuth, Morris and Pratt: for each prefix of needle,
// the length of its longest proper prefix that is also its suffix.
std::vector<qsizetype> bordersOf(QByteArrayView needle) {
    std::vector<qsizetype> border(static_cast<size_t>(needle.size()), 0);
    for (qsizetype i = 1, k = 0; i < needle.size(); ++i) {
        while (k > 0 && needle[i] != needle[k])
            k = border[static_cast<size_t>(k - 1)];
        if (needle[i] == needle[k])
            ++k;
        border[static_cast<size_t>(i)] = k;
    }
    return border;
}

// The first occurrence of needle at or after `from` that `fits`, in time
// linear in what is read: a piece that keeps turning up as part of a longer
// word ("App" all through "AppAppApp…") must not cost a search per place.
// memmem finds the first occurrence, which usually fits; the rest are
// walked in one pass.
template <typename Fits>
qsizetype findFitting(QByteArrayView hay, QByteArrayView needle, qsizetype from, Fits&& fits) {
    const qsizetype first = findLinear(hay, needle, from);
    if (first < 0 || fits(first))
        return first;
    if (needle.isEmpty()) {
        for (qsizetype at = first + 1; at <= hay.size(); ++at)
            if (fits(at))
                return at;
        return -1;
    }
    const std::vector<qsizetype> border = bordersOf(needle);
    const qsizetype m = needle.size();
    // At `first` the whole needle is matched: carry on from its border.
    qsizetype k = border[static_cast<size_t>(m - 1)];
    for (qsizetype i = first + m; i < hay.size(); ++i) {
        while (k > 0 && hay[i] != needle[k])
            k = border[static_cast<size_t>(k - 1)];
        if (hay[i] == needle[k])
            ++k;
        if (k == m) {
            if (fits(i - m + 1))
                return i - m + 1;
            k = border[static_cast<size_t>(m - 1)];
        }
    }
    return -1;
}

// UTF-8, with a lone surrogate written as its own three bytes rather than
// replaced: a one-to-one encoding, so two different texts never meet as the
// same bytes, and a piece found in the bytes always starts on a character.
QByteArray bytesOf(QStringView text) {
    QByteArray out;
    out.reserve(text.size() * 3);
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text[++i].unicode());
        if (c < 0x80) {
            out.append(char(c));
        } else if (c < 0x800) {
            out.append(char(0xC0 | (c >> 6)));
            out.append(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.append(char(0xE0 | (c >> 12)));
            out.append(char(0x80 | ((c >> 6) & 0x3F)));
            out.append(char(0x80 | (c & 0x3F)));
        } else {
            out.append(char(0xF0 | (c >> 18)));
            out.append(char(0x80 | ((c >> 12) & 0x3F)));
            out.append(char(0x80 | ((c >> 6) & 0x3F)));
            out.append(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace

bool wildcardMatch(QStringView pattern, QStringView text) {
    return WildcardPattern::fromGlob(bytesOf(pattern)).matches(bytesOf(text));
}

WildcardPattern WildcardPattern::fromGlob(const QByteArray& glob) {
    std::vector<QByteArray> pieces;
    for (const QByteArray& p : glob.split('*'))
        pieces.push_back(p);
    return WildcardPattern(std::move(pieces));
}

void WildcardPattern::boundStart(size_t piece) { startBounds_.push_back(piece); }
void WildcardPattern::boundEnd(size_t piece) { endBounds_.push_back(piece); }

bool WildcardPattern::isWordByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

namespace {
bool holds(const std::vector<size_t>& list, size_t value) {
    return std::find(list.cbegin(), list.cend(), value) != list.cend();
}

// The occurrence of token at `at` is a whole token of text.
bool tokenAt(QByteArrayView text, QByteArrayView token, qsizetype at, bool checkStart, bool checkEnd) {
    if (token.isEmpty())
        return true;
    if (checkStart && WildcardPattern::isWordByte(token.front()) && at > 0 &&
        WildcardPattern::isWordByte(text[at - 1]))
        return false;
    const qsizetype end = at + token.size();
    if (checkEnd && WildcardPattern::isWordByte(token.back()) && end < text.size() &&
        WildcardPattern::isWordByte(text[end]))
        return false;
    return true;
}
}  // namespace

bool WildcardPattern::boundsHold(QByteArrayView text, size_t piece, qsizetype at) const {
    return tokenAt(text, pieces_[piece], at, holds(startBounds_, piece), holds(endBounds_, piece));
}

bool WildcardPattern::matches(QByteArrayView text) const {
    if (pieces_.size() == 1)
        return text == QByteArrayView(pieces_.front());
    const QByteArray& first = pieces_.front();
    const QByteArray& last = pieces_.back();
    if (text.size() < first.size() + last.size() || !text.startsWith(first) || !text.endsWith(last))
        return false;
    if (!boundsHold(text, 0, 0) || !boundsHold(text, pieces_.size() - 1, text.size() - last.size()))
        return false;
    // Leftmost placement of each middle piece is optimal for "*"-only patterns.
    const QByteArrayView middle = text.sliced(first.size(), text.size() - first.size() - last.size());
    qsizetype at = 0;
    for (size_t i = 1; i + 1 < pieces_.size(); ++i) {
        const qsizetype hit = findFitting(middle, pieces_[i], at,
                                          [&](qsizetype h) { return boundsHold(text, i, first.size() + h); });
        if (hit < 0)
            return false;
        at = hit + pieces_[i].size();
    }
    return true;
}

bool containsToken(QByteArrayView text, QByteArrayView token) {
    if (token.isEmpty())
        return false;
    return findFitting(text, token, 0, [&](qsizetype at) { return tokenAt(text, token, at, true, true); }) >= 0;
}

bool containsToken(const QString& text, const QString& token) {
    return containsToken(QByteArrayView(text.toUtf8()), QByteArrayView(token.toUtf8()));
}

}  // namespace platform
