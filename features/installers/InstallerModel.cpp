/*
 * Derives what can be told from an installer's name: its kind, its version and a key for matching
 * it with installed applications. lowerExtensionOf comes first, since the extension tests compare
 * lower-case text exactly. The regular expressions are built once; normalizeInstallerName and
 * firstVersionIn share the version pattern, so both agree on what a version is. Enum texts are
 * read back through the functions that write them, so the two directions cannot drift apart.
 */
#include "features/installers/InstallerModel.h"

#include "platform/FileFacts.h"

#include <QRegularExpression>

namespace installers {

QString rawValue(InstallerKind kind) {
    switch (kind) {
    case InstallerKind::diskImage: return QStringLiteral("Disk Image");
    case InstallerKind::package: return QStringLiteral("Package");
    case InstallerKind::archive: return QStringLiteral("Archive");
    case InstallerKind::other: return QStringLiteral("Other");
    }
    return {};
}

// A new kind must also join allInstallerKinds to be found here; of two kinds with one text, the
// first would win.
std::optional<InstallerKind> installerKindFromRawValue(const QString& raw) {
    for (InstallerKind k : allInstallerKinds)
        if (rawValue(k) == raw)
            return k;
    return std::nullopt;
}

// Only the last extension counts: "tool.tar.gz" arrives as "gz", an archive.
InstallerKind installerKindForExtension(const QString& ext) {
    static const QStringList diskImages{QStringLiteral("dmg"), QStringLiteral("iso"), QStringLiteral("appimage")};
    static const QStringList packages{QStringLiteral("pkg"), QStringLiteral("mpkg"), QStringLiteral("deb"),
                                      QStringLiteral("rpm"), QStringLiteral("flatpak")};
    static const QStringList archives{QStringLiteral("zip"), QStringLiteral("tar"), QStringLiteral("tgz"),
                                      QStringLiteral("tbz"), QStringLiteral("txz"), QStringLiteral("gz"),
                                      QStringLiteral("bz2"), QStringLiteral("xz"),  QStringLiteral("rar"),
                                      QStringLiteral("7z")};
    if (diskImages.contains(ext))
        return InstallerKind::diskImage;
    if (packages.contains(ext))
        return InstallerKind::package;
    if (archives.contains(ext))
        return InstallerKind::archive;
    return InstallerKind::other;
}

// installerKindForExtension answers other for "run" and "txt" alike, so the installers of that
// kind are named here.
bool isInstallerExtension(const QString& ext) {
    return installerKindForExtension(ext) != InstallerKind::other || ext == QLatin1String("flatpakref") ||
           ext == QLatin1String("run");
}

QString rawValue(NotNeededReason reason) {
    switch (reason) {
    case NotNeededReason::installedAppPresent: return QStringLiteral("Already Installed");
    case NotNeededReason::olderDuplicate: return QStringLiteral("Older Version");
    case NotNeededReason::exactDuplicate: return QStringLiteral("Duplicate Copy");
    }
    return {};
}

std::optional<NotNeededReason> notNeededReasonFromRawValue(const QString& raw) {
    for (NotNeededReason r : allNotNeededReasons)
        if (rawValue(r) == raw)
            return r;
    return std::nullopt;
}

QByteArray InstallerItem::parentPath() const {
    const qsizetype slash = url.lastIndexOf('/');
    if (slash < 0)
        return QByteArray();
    // The cut below would turn "/b.deb" into an empty path, which stands for no folder at all.
    if (slash == 0)
        return QByteArrayLiteral("/");
    return url.left(slash);
}

// Titles must stay distinct, as the reverse lookup returns the first match. Those of reasons and
// kinds repeat the rawValue texts, and a change there does not carry over.
QString title(InstallerLeftNode node) {
    switch (node) {
    case InstallerLeftNode::all: return QStringLiteral("All Installers");
    case InstallerLeftNode::notNeeded: return QStringLiteral("Unnecessary");
    case InstallerLeftNode::byReason: return QStringLiteral("Reasons");
    case InstallerLeftNode::reasonInstalled: return QStringLiteral("Already Installed");
    case InstallerLeftNode::reasonOlderDup: return QStringLiteral("Older Version");
    case InstallerLeftNode::reasonExactDup: return QStringLiteral("Duplicate Copy");
    case InstallerLeftNode::byType: return QStringLiteral("By type");
    case InstallerLeftNode::typeDiskImage: return QStringLiteral("Disk Image");
    case InstallerLeftNode::typePackage: return QStringLiteral("Package");
    case InstallerLeftNode::typeArchive: return QStringLiteral("Archive");
    case InstallerLeftNode::typeOther: return QStringLiteral("Other");
    }
    return {};
}

std::optional<InstallerLeftNode> installerLeftNodeFromTitle(const QString& t) {
    for (InstallerLeftNode n : allInstallerLeftNodes)
        if (title(n) == t)
            return n;
    return std::nullopt;
}

// An item with two reasons is held by two reason nodes but only once by notNeeded, so their counts
// need not add up. The type nodes do not overlap, as an item has one kind.
bool nodeHolds(InstallerLeftNode node, const InstallerItem& item) {
    switch (node) {
    case InstallerLeftNode::all:
    case InstallerLeftNode::byReason:
    case InstallerLeftNode::byType: return true;
    case InstallerLeftNode::notNeeded: return !item.reasons.isEmpty();
    case InstallerLeftNode::reasonInstalled: return item.reasons.contains(NotNeededReason::installedAppPresent);
    case InstallerLeftNode::reasonOlderDup: return item.reasons.contains(NotNeededReason::olderDuplicate);
    case InstallerLeftNode::reasonExactDup: return item.reasons.contains(NotNeededReason::exactDuplicate);
    case InstallerLeftNode::typeDiskImage: return item.kind == InstallerKind::diskImage;
    case InstallerLeftNode::typePackage: return item.kind == InstallerKind::package;
    case InstallerLeftNode::typeArchive: return item.kind == InstallerKind::archive;
    case InstallerLeftNode::typeOther: return item.kind == InstallerKind::other;
    }
    return false;
}

namespace {

// \d and the letter-case rules read Unicode properties, so a digit of another
// script counts as a digit here as it does in the system's own engine.
QRegularExpression unicodePattern(const char* pattern) {
    QRegularExpression re(QString::fromUtf8(pattern), QRegularExpression::UseUnicodePropertiesOption);
    re.optimize();
    return re;
}

const QRegularExpression& lastExtensionPattern() {
    // A local static is built once even when threads arrive together. Unlike lowerExtensionOf,
    // this pattern also takes the whole of ".deb".
    static const QRegularExpression re = unicodePattern(R"(\.[^.]+$)");
    return re;
}
const QRegularExpression& platformWordsPattern() {
    static const QRegularExpression re =
        unicodePattern("(?i)(mac|macos|osx|universal|arm64|aarch64|x64|x86_64|intel|apple|setup|installer)");
    return re;
}
const QRegularExpression& versionPattern() {
    static const QRegularExpression re = unicodePattern(R"(\d+(?:\.\d+){1,3})");
    return re;
}
const QRegularExpression& parenthesesPattern() {
    // The lazy match ends at the nearest ")", so "a (1) b (2)" loses both groups but keeps the
    // "b".
    static const QRegularExpression re = unicodePattern(R"(\(.*?\))");
    return re;
}
const QRegularExpression& separatorsPattern() {
    static const QRegularExpression re = unicodePattern(R"([_\-]+)");
    return re;
}

}  // namespace

// The order matters: the extension goes while it still ends the name, and platform words go before
// the separators, or "x86_64" would become "x86 64" and no longer match. "My_Tool-1.2.3 (1).dmg"
// loses ".dmg", "1.2.3" and "(1)" in turn and ends as "my tool".
QString normalizeInstallerName(const QString& name) {
    QString s = name.normalized(QString::NormalizationForm_C);
    s.replace(lastExtensionPattern(), QString());
    s.replace(platformWordsPattern(), QString());
    s.replace(versionPattern(), QString());
    s.replace(parenthesesPattern(), QString());
    s.replace(separatorsPattern(), QStringLiteral(" "));
    return s.trimmed().toLower();
}

bool looksLikeInstallerName(const QString& text) {
    const QString lower = text.toLower();
    for (const char* word : {"install", "installer", "setup", ".app", "pkg", "mpkg"})
        if (lower.contains(QLatin1String(word)))
            return true;
    return false;
}

std::optional<QString> firstVersionIn(const QString& text) {
    const QRegularExpressionMatch m = versionPattern().match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(0);
}

// Zero covers an unreadable file and an unreported size as well as an empty file; callers cannot
// tell them apart.
qint64 allocatedFileSize(const QByteArray& path) {
    const std::optional<platform::FileFacts> facts = platform::FileFacts::read(path);
    if (!facts)
        return 0;
    return facts->allocatedSize.value_or(0);
}

QString lowerExtensionOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    // Without a dot the index is -1, and for a hidden name such as ".deb" it is 0; neither has an
    // extension.
    if (dot <= 0 || dot == name.size() - 1)
        return QString();
    return name.mid(dot + 1).toLower();
}

}  // namespace installers
