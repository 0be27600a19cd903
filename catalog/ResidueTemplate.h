#pragma once

#include "platform/Wildcard.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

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
    platform::WildcardPattern lastComponentPattern() const;
    bool folderHasWildcard() const;
    platform::WildcardPattern wholePattern() const;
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
