#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// A "*" pattern matched in linear time: the literal pieces between the
// wildcards are found left to right, each with a linear substring search, so
// no input can make it backtrack. Case-sensitive, on bytes; "*" matches any
// run of bytes, "/" included.
//
// A piece may be bounded at its start or end: there an application's
// identifier or name meets a wildcard, and the wildcard must not continue
// the value's word ("App*" takes "App 2.plugin", never "AppHelper.plugin").
// Whether a placement satisfies its bounds depends on the text around it
// only, so the leftmost satisfying placement is still the best one.
class WildcardPattern final {
public:
    WildcardPattern() = default;
    // pieces.size() == wildcard count + 1.
    explicit WildcardPattern(std::vector<QByteArray> pieces) : pieces_(std::move(pieces)) {}
    // Every "*" of the text is a wildcard (tests and fixed patterns).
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

// The values an application lends to the templates of the residue rules.
// They come from outside (any bundle's Info.plist, the hand-over file of the
// other application), so each is checked where a template uses it.
struct ResidueValues {
    QString home;        // "$HOME"
    QString library;     // "$LIBRARY"
    QString sysLibrary;  // "$SYS_LIBRARY"
    QString systemRoot;  // absolute templates ("/Library/…") live under it
    QString bundleID;    // "{BUNDLE_ID}"
    QString appName;     // "{APP_NAME}"
    QByteArray appPath;  // "{APP_PATH}"

    // Usable as "{BUNDLE_ID}" or "{APP_NAME}": not empty, not "." or "..",
    // no "/" or NUL, and no replacement character (a name that was not text).
    static bool isUsableName(const QString& value);
    // Usable as "{APP_PATH}": absolute, normalized (no empty, "." or ".."
    // component, no trailing "/"), ending in ".app" in any letter case.
    static bool isUsableAppPath(const QByteArray& value);
    // A name this short matches almost everything: never a match term, never
    // beside a wildcard.
    static bool isShortName(const QString& value);
    // An identifier of one word ("com", "app") or barely longer ("com.a")
    // occurs in nearly every launchd job, receipt and website-data name:
    // never a match term, never beside a wildcard. A usable one has two
    // non-empty dot-separated parts and at least 6 characters.
    static bool isVagueIdentifier(const QString& value);
};

// One template of a rule, expanded for one application.
struct ExpandedTemplate {
    QByteArray text;           // the expanded path, wildcards as "*"
    std::vector<bool> wild;    // per byte of text: a wildcard of the template
    // Byte ranges [first, second) of text that hold an application's value.
    std::vector<std::pair<qsizetype, qsizetype>> valueSpans;
    QByteArray fixedPrefix;    // the template up to the last "/" before its first
                               // application placeholder or "*" (expanded)
    bool usesAppValue = false; // holds {BUNDLE_ID}, {APP_NAME} or {APP_PATH}
    bool usesBundleID = false;
    bool usesAppName = false;
    bool shortNameBesideWildcard = false;  // or a vague identifier

    bool hasWildcard() const;
    // Folder part and last component, split at the last "/".
    QByteArray folder() const;
    WildcardPattern lastComponentPattern() const;
    bool folderHasWildcard() const;
    WildcardPattern wholePattern() const;
    // The components before the first one holding a wildcard; "/" when the
    // first already holds one.
    QByteArray walkRoot() const;
    // Whether path lies strictly below the fixed prefix: it starts with the
    // prefix and a "/", and what follows names no "." or ".." component.
    bool isBelowFixedPrefix(QByteArrayView path) const;
};

class ResidueTemplate final {
public:
    ResidueTemplate() = delete;

    // Expands a path or glob template. Nothing when a value the template uses
    // is unusable (see ResidueValues), or the template is empty. Wildcard
    // positions come from the template only: a "*" inside a value is literal.
    static std::optional<ExpandedTemplate> expand(const QString& templ, const ResidueValues& values);

    // A match term expanded and lower-cased; nothing when it uses an unusable
    // value, a short {APP_NAME}, or comes out empty.
    static std::optional<QString> expandTerm(const QString& term, const ResidueValues& values);

    static bool holdsAppPlaceholder(const QString& text);
    static bool holdsAnyPlaceholder(const QString& text);
};
