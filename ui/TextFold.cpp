#include "ui/TextFold.h"

#include <QTextBoundaryFinder>

namespace ui {

namespace {

bool isAscii(QStringView s) {
    for (QChar c : s)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

void appendAsciiFolded(QString& out, QStringView s) {
    const qsizetype at = out.size();
    out.resize(at + s.size());
    char16_t* to = reinterpret_cast<char16_t*>(out.data()) + at;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        *to++ = u >= 'A' && u <= 'Z' ? char16_t(u + ('a' - 'A')) : u;
    }
}

// One character (grapheme cluster) folded.
QString foldCluster(QStringView cluster) {
    if (isAscii(cluster)) {
        QString out;
        appendAsciiFolded(out, cluster);
        return out;
    }
    const QString decomposed = cluster.toString().normalized(QString::NormalizationForm_D);
    QString kept;
    kept.reserve(decomposed.size());
    for (char32_t cp : QStringView(decomposed).toUcs4())
        if (QChar::category(cp) != QChar::Mark_NonSpacing)
            kept.append(QChar::fromUcs4(cp));
    // Upper case first gives the full mappings ("ß" to "SS", "ﬁ" to "FI") that
    // simple case folding leaves out; the capital sharp s stays one letter
    // in upper case, so it is spelled out at the end.
    QString folded = kept.toUpper().toCaseFolded();
    folded.replace(QChar(0x00DF), QStringLiteral("ss"));
    return folded;
}

template <class Fn>
void forEachCluster(const QString& text, Fn fn) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int start = 0;
    while (start < text.size()) {
        finder.setPosition(start);
        int end = finder.toNextBoundary();
        if (end <= start)
            end = start + 1;
        fn(start, end);
        start = end;
    }
}

}  // namespace

QString foldForSearch(const QString& text) {
    if (isAscii(text)) {
        QString out;
        out.reserve(text.size());
        appendAsciiFolded(out, text);
        return out;
    }
    // Only the stretches around non-ASCII characters need the cluster
    // finder: between two ASCII characters there is always a cluster
    // boundary (CR LF aside, which folds the same either way), so the text
    // is cut there and the ASCII letters in between are lowered directly.
    auto ascii = [&](qsizetype i) { return text.at(i).unicode() < 0x80; };
    auto cutBefore = [&](qsizetype i) {
        return ascii(i - 1) && ascii(i) && !(text.at(i - 1) == QLatin1Char('\r') && text.at(i) == QLatin1Char('\n'));
    };
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (ascii(i) && (i + 1 == n || ascii(i + 1))) {
            appendAsciiFolded(out, QStringView(text).mid(i, 1));
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        while (j < n && !cutBefore(j))
            ++j;
        const QString piece = text.mid(i, j - i);
        forEachCluster(piece, [&](int start, int end) { out += foldCluster(QStringView(piece).mid(start, end - start)); });
        i = j;
    }
    return out;
}

void appendFoldForSearch(QString& out, const QString& text) {
    if (isAscii(text))
        appendAsciiFolded(out, text);
    else
        out += foldForSearch(text);
}

FoldedText foldWithOffsets(const QString& text) {
    FoldedText f;
    f.folded.reserve(text.size());
    f.origin.reserve(text.size());
    f.originEnd.reserve(text.size());
    forEachCluster(text, [&](int start, int end) {
        const QString piece = foldCluster(QStringView(text).mid(start, end - start));
        f.folded += piece;
        for (int i = 0; i < piece.size(); ++i) {
            f.origin.append(start);
            f.originEnd.append(end);
        }
    });
    return f;
}

std::optional<QString> foldedQuery(const QString& query) {
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    QString folded = foldForSearch(trimmed);
    if (folded.isEmpty())
        return std::nullopt;
    return folded;
}

QList<TextSegment> highlightSegments(const QString& text, const QString& query) {
    QList<TextSegment> out;
    if (text.isEmpty())
        return out;
    const std::optional<QString> q = foldedQuery(query);
    if (!q) {
        out.append({text, false});
        return out;
    }
    const FoldedText f = foldWithOffsets(text);
    int cur = 0;         // in the original
    qsizetype from = 0;  // in the folded text
    while (cur < text.size()) {
        const qsizetype a = f.folded.indexOf(*q, from);
        if (a < 0)
            break;
        const qsizetype b = a + q->size();
        const int start = f.origin.at(a);
        const int end = f.originEnd.at(b - 1);
        if (start > cur)
            out.append({text.mid(cur, start - cur), false});
        // A match that begins inside a character already highlighted adds
        // only what lies beyond it.
        const int hitStart = std::max(start, cur);
        if (end > hitStart)
            out.append({text.mid(hitStart, end - hitStart), true});
        cur = std::max(cur, end);
        // Go on after the whole of the last character, whatever part of its
        // fold the match used.
        from = b;
        while (from < f.folded.size() && f.origin.at(from) < cur)
            ++from;
        if (from >= f.folded.size())
            break;
    }
    if (cur < text.size())
        out.append({text.mid(cur), false});
    return out;
}

QList<std::pair<int, int>> highlightRanges(const QString& text, const QString& query) {
    QList<std::pair<int, int>> out;
    int pos = 0;
    for (const TextSegment& s : highlightSegments(text, query)) {
        if (s.hit)
            out.append({pos, int(s.text.size())});
        pos += int(s.text.size());
    }
    return out;
}

}  // namespace ui
