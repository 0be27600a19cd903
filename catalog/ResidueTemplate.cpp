/*
 * Expands rule templates into byte paths and match terms, and answers questions about an expanded
 * path. expand writes text together with wild, one flag for each byte, plus the spans of
 * application values and the fixed prefix; the pattern, folder and walk-root methods work from
 * those fields, so text and wild must keep equal length. An application value is tested before it
 * is inserted, and a failed test cancels the whole expansion. expandTerm is separate: it gives
 * lower-cased text to search for.
 */
#include "catalog/ResidueTemplate.h"

#include <algorithm>

#include <QFile>


namespace {

const QString kHome = QStringLiteral("$HOME");
const QString kLibrary = QStringLiteral("$LIBRARY");
const QString kSysLibrary = QStringLiteral("$SYS_LIBRARY");
const QString kBundleID = QStringLiteral("{BUNDLE_ID}");
const QString kAppName = QStringLiteral("{APP_NAME}");
const QString kAppPath = QStringLiteral("{APP_PATH}");

// Decoding replaces invalid bytes with U+FFFD, which encodes differently, so the round trip shows
// whether the text still stands for the same path.
bool appPathAsText(const QByteArray& bytes, QString* out) {
    const QString text = QString::fromUtf8(bytes);
    if (text.toUtf8() != bytes)
        return false;
    *out = text;
    return true;
}

}  // namespace

// A value has to stay one path component: "/" or ".." would lead to another folder, and an empty
// identifier would turn "$LIBRARY/Caches/{BUNDLE_ID}" into the Caches folder itself. A star is
// allowed, because expand marks inserted bytes as literal.
bool ResidueValues::isUsableName(const QString& value) {
    return !value.isEmpty() && value != QLatin1String(".") && value != QLatin1String("..") &&
           !value.contains(QLatin1Char('/')) && !value.contains(QChar(u'\0')) && !value.contains(QChar(0xFFFD));
}

bool ResidueValues::isUsableAppPath(const QByteArray& value) {
    // Six bytes is the shortest accepted path, as in "/a.app"; the ending tested below may be in
    // any letter case.
    if (!value.startsWith('/') || value.size() < 6 || value.contains('\0') || value.endsWith('/'))
        return false;
    if (!value.right(4).toLower().endsWith(".app"))
        return false;
    for (const QByteArray& part : value.mid(1).split('/')) {
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    }
    return true;
}

bool ResidueValues::isShortName(const QString& value) {
    return value.toUcs4().size() < 3;
}

// "com.a" is vague by length, "widget" for its single part and "com..abc" for its empty one;
// "com.ab" just passes.
bool ResidueValues::isVagueIdentifier(const QString& value) {
    if (value.toUcs4().size() < 6)
        return true;
    const QStringList parts = value.split(QLatin1Char('.'));
    return parts.size() < 2 || std::any_of(parts.cbegin(), parts.cend(), [](const QString& p) { return p.isEmpty(); });
}

bool ExpandedTemplate::hasWildcard() const {
    for (bool w : wild) {
        if (w)
            return true;
    }
    return false;
}

QByteArray ExpandedTemplate::folder() const {
    const qsizetype slash = text.lastIndexOf('/');
    if (slash < 0)
        return {};
    return slash == 0 ? QByteArray("/") : text.left(slash);
}

namespace {
// Where an application's value meets a wildcard, the piece holding it is
// bounded there: the value matches as a whole token only.
platform::WildcardPattern patternOf(const ExpandedTemplate& t, qsizetype from, qsizetype to) {
    std::vector<QByteArray> pieces{QByteArray()};
    std::vector<size_t> starts, ends;
    auto valueStartsAt = [&](qsizetype i) {
        return std::any_of(t.valueSpans.cbegin(), t.valueSpans.cend(), [i](const auto& s) { return s.first == i; });
    };
    auto valueEndsAt = [&](qsizetype i) {
        return std::any_of(t.valueSpans.cbegin(), t.valueSpans.cend(), [i](const auto& s) { return s.second == i; });
    };
    // For "*com.acme.widget*.plist" the pieces are "", "com.acme.widget" and ".plist", and piece 1
    // is bounded on both sides. The end is recorded before the new piece is opened and the start
    // after, since the index means the last piece both times.
    for (qsizetype i = from; i < to; ++i) {
        if (t.wild[static_cast<size_t>(i)]) {
            if (valueEndsAt(i))
                ends.push_back(pieces.size() - 1);
            pieces.emplace_back();
            if (valueStartsAt(i + 1))
                starts.push_back(pieces.size() - 1);
        } else {
            pieces.back().append(t.text.at(i));
        }
    }
    platform::WildcardPattern pattern(std::move(pieces));
    for (size_t p : starts)
        pattern.boundStart(p);
    for (size_t p : ends)
        pattern.boundEnd(p);
    return pattern;
}
}  // namespace

platform::WildcardPattern ExpandedTemplate::lastComponentPattern() const {
    const qsizetype slash = text.lastIndexOf('/');
    return patternOf(*this, slash + 1, text.size());
}

bool ExpandedTemplate::folderHasWildcard() const {
    const qsizetype slash = text.lastIndexOf('/');
    for (qsizetype i = 0; i < slash; ++i) {
        if (wild[static_cast<size_t>(i)])
            return true;
    }
    return false;
}

platform::WildcardPattern ExpandedTemplate::wholePattern() const {
    return patternOf(*this, 0, text.size());
}

QByteArray ExpandedTemplate::walkRoot() const {
    qsizetype componentStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == '/') {
            componentStart = i + 1;
            continue;
        }
        if (wild[static_cast<size_t>(i)]) {
            const QByteArray root = text.left(componentStart > 0 ? componentStart - 1 : 0);
            return root.isEmpty() ? QByteArray("/") : root;
        }
    }
    return folder();
}

bool ExpandedTemplate::isBelowFixedPrefix(QByteArrayView path) const {
    // The added slash keeps "/a/Caches2" from counting as below "/a/Caches"; an empty prefix
    // becomes "/", the root.
    const QByteArray head = fixedPrefix + '/';
    if (!path.startsWith(head) || path.size() == head.size())
        return false;
    const QByteArrayView rest = path.sliced(head.size());
    qsizetype start = 0;
    // The <= gives a trailing slash its own empty last part, so "b/" fails while "b" passes. Parts
    // of ".." fail because a textual prefix says nothing about where they lead.
    while (start <= rest.size()) {
        qsizetype end = rest.indexOf('/', start);
        if (end < 0)
            end = rest.size();
        const QByteArrayView part = rest.sliced(start, end - start);
        if (part.isEmpty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

bool ResidueTemplate::holdsAppPlaceholder(const QString& text) {
    return text.contains(kBundleID) || text.contains(kAppName) || text.contains(kAppPath);
}

bool ResidueTemplate::holdsAnyPlaceholder(const QString& text) {
    return holdsAppPlaceholder(text) || text.contains(kHome) || text.contains(kLibrary) || text.contains(kSysLibrary);
}

std::optional<ExpandedTemplate> ResidueTemplate::expand(const QString& templ, const ResidueValues& values) {
    if (templ.isEmpty())
        return std::nullopt;
    ExpandedTemplate out;
    // Collects template characters until flush encodes them together; encoding one at a time would
    // break surrogate pairs.
    QString literal;
    // Byte offset of the first application value or wildcard; -1 while there is none.
    qsizetype firstAppByte = -1;
    auto flush = [&] {
        if (literal.isEmpty())
            return;
        const QByteArray bytes = literal.toUtf8();
        out.text += bytes;
        out.wild.insert(out.wild.end(), static_cast<size_t>(bytes.size()), false);
        literal.clear();
    };
    auto put = [&](const QByteArray& bytes, bool appValue) {
        // Pending literal text has to go out first, or the offsets recorded below would be too
        // small and the order wrong.
        flush();
        if (appValue && firstAppByte < 0)
            firstAppByte = out.text.size();
        if (appValue)
            out.valueSpans.emplace_back(out.text.size(), out.text.size() + bytes.size());
        out.text += bytes;
        out.wild.insert(out.wild.end(), static_cast<size_t>(bytes.size()), false);
    };

    // Only absolute templates get the system root. Its trailing slashes go because the template
    // brings one: "/mnt/" and "/Library" give "/mnt/Library", and a root of "/" adds nothing.
    if (templ.startsWith(QLatin1Char('/'))) {
        QString root = values.systemRoot;
        while (root.endsWith(QLatin1Char('/')))
            root.chop(1);
        if (!root.isEmpty())
            put(QFile::encodeName(root), false);
    }
    qsizetype i = 0;
    while (i < templ.size()) {
        auto at = [&](const QString& name) { return QStringView(templ).sliced(i).startsWith(name); };
        if (at(kSysLibrary)) {
            put(QFile::encodeName(values.sysLibrary), false);
            i += kSysLibrary.size();
        } else if (at(kLibrary)) {
            put(QFile::encodeName(values.library), false);
            i += kLibrary.size();
        } else if (at(kHome)) {
            put(QFile::encodeName(values.home), false);
            i += kHome.size();
        } else if (at(kBundleID)) {
            if (!ResidueValues::isUsableName(values.bundleID))
                return std::nullopt;
            out.usesAppValue = out.usesBundleID = true;
            // Looks at the template, not at the expanded text. The flag set below does not stop
            // the expansion; it only records that a vague identifier stands next to a star.
            const bool besideWildcard = (i > 0 && templ.at(i - 1) == u'*') ||
                                        (i + kBundleID.size() < templ.size() && templ.at(i + kBundleID.size()) == u'*');
            if (besideWildcard && ResidueValues::isVagueIdentifier(values.bundleID))
                out.shortNameBesideWildcard = true;
            put(values.bundleID.toUtf8(), true);
            i += kBundleID.size();
        } else if (at(kAppName)) {
            if (!ResidueValues::isUsableName(values.appName))
                return std::nullopt;
            out.usesAppValue = out.usesAppName = true;
            const bool besideWildcard = (i > 0 && templ.at(i - 1) == u'*') ||
                                        (i + kAppName.size() < templ.size() && templ.at(i + kAppName.size()) == u'*');
            if (besideWildcard && ResidueValues::isShortName(values.appName))
                out.shortNameBesideWildcard = true;
            put(values.appName.toUtf8(), true);
            i += kAppName.size();
        } else if (at(kAppPath)) {
            if (!ResidueValues::isUsableAppPath(values.appPath))
                return std::nullopt;
            out.usesAppValue = true;
            // Inserted as raw bytes, so a path that is not valid UTF-8 keeps its spelling.
            put(values.appPath, true);
            i += kAppPath.size();
        } else if (templ.at(i) == u'*') {
            flush();
            if (firstAppByte < 0)
                firstAppByte = out.text.size();
            out.text += '*';
            out.wild.push_back(true);
            ++i;
        } else {
            literal.append(templ.at(i));
            ++i;
        }
    }
    flush();
    if (out.text.isEmpty() || out.text.contains('\0'))
        return std::nullopt;

    // "/" at index 0 leaves the prefix empty: the root folder.
    const qsizetype limit = firstAppByte < 0 ? out.text.size() : firstAppByte;
    // In "/Users/me/Library/Caches/com.acme.widget" the value starts at byte 25, the slash is at
    // 24 and the prefix is "/Users/me/Library/Caches". A limit of 0 needs its own case, as
    // lastIndexOf takes -1 to mean the last character.
    const qsizetype slash = limit > 0 ? out.text.lastIndexOf('/', limit - 1) : -1;
    out.fixedPrefix = slash > 0 ? out.text.left(slash) : QByteArray();
    return out;
}

std::optional<QString> ResidueTemplate::expandTerm(const QString& term, const ResidueValues& values) {
    // One pass, so a value that happens to spell a placeholder stays text.
    QString out;
    qsizetype i = 0;
    while (i < term.size()) {
        auto at = [&](const QString& name) { return QStringView(term).sliced(i).startsWith(name); };
        if (at(kBundleID)) {
            // Stricter than expand, which only flags such values beside a star: a term is searched
            // for inside other text, so a vague identifier gives no term at all.
            if (!ResidueValues::isUsableName(values.bundleID) || ResidueValues::isVagueIdentifier(values.bundleID))
                return std::nullopt;
            out += values.bundleID;
            i += kBundleID.size();
        } else if (at(kAppName)) {
            if (!ResidueValues::isUsableName(values.appName) || ResidueValues::isShortName(values.appName))
                return std::nullopt;
            out += values.appName;
            i += kAppName.size();
        } else if (at(kAppPath)) {
            QString path;
            if (!ResidueValues::isUsableAppPath(values.appPath) || !appPathAsText(values.appPath, &path))
                return std::nullopt;
            out += path;
            i += kAppPath.size();
        } else if (at(kSysLibrary)) {
            out += values.sysLibrary;
            i += kSysLibrary.size();
        } else if (at(kLibrary)) {
            out += values.library;
            i += kLibrary.size();
        } else if (at(kHome)) {
            out += values.home;
            i += kHome.size();
        } else {
            out += term.at(i);
            ++i;
        }
    }
    // Lower-casing the finished term covers literals as well as values, as the matching in
    // ResidueCollector expects. An empty term would occur in any text, hence nothing.
    out = out.toLower();
    if (out.isEmpty())
        return std::nullopt;
    return out;
}
