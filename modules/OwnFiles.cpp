/*
 * Decides whether a bundle identifier or a file belongs to the application itself. For a file, the
 * path is first cut down to the part below the home or the system root; each remaining component
 * is then compared, in lower case, with the own folder names as a whole and with the own
 * identifiers as tokens.
 */
#include "modules/OwnFiles.h"

#include <QFile>

#include <optional>

namespace ownfiles {

const QStringList& ownBundleIdentifiers() {
    static const QStringList ids{
        QStringLiteral("com.quelvo.Tarnwick"),
        QStringLiteral("com.quelvo.Tarnwick.Menubar"),
        QStringLiteral("group.com.quelvo.Tarnwick"),
        QStringLiteral("com.quelvo.Tarnwick.helper"),
    };
    return ids;
}

const QStringList& ownFolderNames() {
    static const QStringList names{QStringLiteral("Quelvo"), QStringLiteral("Tarnwick")};
    return names;
}

namespace {

// Every code unit from 0x80 up counts as a word character, so an accented letter next to a token
// also prevents a match.
bool isWordChar(QChar c) { return c.unicode() >= 0x80 || c.isLetterOrNumber(); }

// token occurs in text with no letter or digit right before or after it.
bool holdsToken(const QString& text, const QString& token) {
    // The search goes on after a rejected hit, because a later one may stand alone. Token "a.b" is
    // found in "a.b.plist" but not in "a.bc.plist".
    for (qsizetype at = text.indexOf(token); at >= 0; at = text.indexOf(token, at + 1)) {
        const qsizetype end = at + token.size();
        const bool startOK = at == 0 || !isWordChar(text.at(at - 1));
        const bool endOK = end >= text.size() || !isWordChar(text.at(end));
        if (startOK && endOK)
            return true;
    }
    return false;
}

QByteArray trimmed(QByteArray path) {
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

// The part of path below root, or nothing when path is not below it.
std::optional<QByteArray> below(const QByteArray& path, const QString& root) {
    const QByteArray r = trimmed(QFile::encodeName(root));
    if (r.isEmpty())
        return std::nullopt;
    // The root needs its own case: the general test would look for a second slash at index 1 and
    // reject "/Library".
    if (r == "/")
        return path.startsWith('/') ? std::optional<QByteArray>(path.mid(1)) : std::nullopt;
    if (path.size() > r.size() && path.startsWith(r) && path.at(r.size()) == '/')
        return path.mid(r.size() + 1);
    return std::nullopt;
}

}  // namespace

bool isOwnIdentifier(const QString& bundleID) {
    const QString id = bundleID.trimmed().toLower();
    for (const QString& own : ownBundleIdentifiers()) {
        const QString o = own.toLower();
        // The added dot accepts identifiers nested under an own one, while a longer name that
        // merely begins with the same letters fails.
        if (id == o || id.startsWith(o + QLatin1Char('.')))
            return true;
    }
    return false;
}

bool isOwnFile(const QByteArray& path, const QString& home, const QString& systemRoot) {
    // The home first: it may lie below the system root (fixture trees).
    std::optional<QByteArray> rest = below(path, home);
    if (!rest)
        rest = below(path, systemRoot);
    // Under neither root only the last component is judged, so the names of parent folders do not
    // count.
    if (!rest) {
        const qsizetype slash = path.lastIndexOf('/');
        rest = slash < 0 ? path : path.mid(slash + 1);
    }
    // Components of the matched root itself are not tested; otherwise a home folder that bears an
    // own name would make everything in it count as own.
    for (const QByteArray& part : rest->split('/')) {
        if (part.isEmpty())
            continue;
        const QString name = QFile::decodeName(part).toLower();
        for (const QString& folder : ownFolderNames()) {
            if (name == folder.toLower())
                return true;
        }
        for (const QString& id : ownBundleIdentifiers()) {
            if (holdsToken(name, id.toLower()))
                return true;
        }
    }
    return false;
}

}  // namespace ownfiles
