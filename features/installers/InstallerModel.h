#pragma once

// The values of the installers finder: what kind of installer a file is, why
// it may no longer be needed, the item of one found file, the sidebar nodes,
// and the name helpers that put installer files and installed applications
// on one footing.

#include "platform/FileFacts.h"
#include "platform/FilesInUse.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>
#include <QUuid>

#include <array>
#include <cstdint>
#include <optional>

namespace installers {

enum class InstallerKind : std::uint8_t { diskImage, package, archive, other };
inline constexpr std::array<InstallerKind, 4> allInstallerKinds{InstallerKind::diskImage, InstallerKind::package,
                                                               InstallerKind::archive, InstallerKind::other};
// "Disk Image", "Package", "Archive", "Other".
QString rawValue(InstallerKind kind);
// Exact, case-sensitive match of a raw value.
std::optional<InstallerKind> installerKindFromRawValue(const QString& raw);
// The kind that the lower-cased last extension ("dmg", "gz") names. This
// desktop's installers go with their like: ".deb", ".rpm" and ".flatpak"
// are packages, ".appimage" a disk image; Flatpak references
// (".flatpakref") and self-extracting ".run" installers are `other`, as is
// every extension that names no installer, and none.
InstallerKind installerKindForExtension(const QString& lowerExtension);
// Whether the lower-cased last extension names an installer file of any kind.
bool isInstallerExtension(const QString& lowerExtension);

enum class NotNeededReason : std::uint8_t { installedAppPresent, olderDuplicate, exactDuplicate };
inline constexpr std::array<NotNeededReason, 3> allNotNeededReasons{
    NotNeededReason::installedAppPresent, NotNeededReason::olderDuplicate, NotNeededReason::exactDuplicate};
// "Already Installed", "Older Version", "Duplicate Copy".
QString rawValue(NotNeededReason reason);
std::optional<NotNeededReason> notNeededReasonFromRawValue(const QString& raw);

// A set of reasons (three bits).
class NotNeededReasons final {
public:
    bool contains(NotNeededReason r) const { return bits_ & bit(r); }
    void insert(NotNeededReason r) { bits_ |= bit(r); }
    bool isEmpty() const { return bits_ == 0; }
    int count() const { return __builtin_popcount(bits_); }
    bool operator==(const NotNeededReasons&) const = default;

private:
    static std::uint8_t bit(NotNeededReason r) { return std::uint8_t(1u << unsigned(r)); }
    std::uint8_t bits_ = 0;
};

// One installer file found by a scan. `url` is the path as the file system
// has it (bytes); `name` is its last component as text.
struct InstallerItem {
    QUuid id;
    QByteArray url;
    QString name;
    InstallerKind kind = InstallerKind::other;
    QString ext;
    qint64 size = -1;  // negative: not known yet
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> modifiedAt;
    std::optional<QDateTime> lastOpenedAt;
    QString normName;
    std::optional<QString> parsedVersion;
    NotNeededReasons reasons;
    // url with links resolved, worked out by the analysis (empty: not known),
    // so lists compare items without touching the disk on the GUI thread.
    QByteArray resolvedPath;
    // Device and inode as the scan read them (none: not known). The review
    // sheet removes that very file or nothing.
    std::optional<platform::FileIdentity> identity;
    // A download in progress (an empty placeholder beside its ".part") or a
    // file another process writes to, as the analysis found it: never selected.
    platform::FilesInUse::Use inUse = platform::FilesInUse::Use::none;

    QString path() const { return QFile::decodeName(url); }
    // The folder that holds the file.
    QByteArray parentPath() const;
    // modifiedAt, else createdAt.
    std::optional<QDateTime> effectiveDate() const { return modifiedAt ? modifiedAt : createdAt; }

    bool operator==(const InstallerItem& other) const = default;
};

// The sidebar of the list. Nodes are identified by their titles.
enum class InstallerLeftNode : std::uint8_t {
    all,
    notNeeded,
    byReason,
    reasonInstalled,
    reasonOlderDup,
    reasonExactDup,
    byType,
    typeDiskImage,
    typePackage,
    typeArchive,
    typeOther,
};
inline constexpr std::array<InstallerLeftNode, 11> allInstallerLeftNodes{
    InstallerLeftNode::all,           InstallerLeftNode::notNeeded,      InstallerLeftNode::byReason,
    InstallerLeftNode::reasonInstalled, InstallerLeftNode::reasonOlderDup, InstallerLeftNode::reasonExactDup,
    InstallerLeftNode::byType,        InstallerLeftNode::typeDiskImage,  InstallerLeftNode::typePackage,
    InstallerLeftNode::typeArchive,   InstallerLeftNode::typeOther};
// "All Installers", "Unnecessary", "Reasons", "Already Installed", ...
QString title(InstallerLeftNode node);
std::optional<InstallerLeftNode> installerLeftNodeFromTitle(const QString& title);
// Whether an item belongs to the node (headings hold every item).
bool nodeHolds(InstallerLeftNode node, const InstallerItem& item);

// The key by which installers and installed applications are compared: the
// last extension, platform and installer words (also inside longer words),
// dotted versions of two to four parts and parenthesized groups go; runs of
// "_" and "-" become one space; the ends are trimmed; lower case. The name is
// brought to its composed Unicode form first, so canonically equal names
// give equal keys.
QString normalizeInstallerName(const QString& name);

// Whether a name reads like an installer: it holds "install", "setup",
// ".app", "pkg" or "mpkg", in any letter case.
bool looksLikeInstallerName(const QString& text);

// The first dotted version of two to four numeric parts in a text.
std::optional<QString> firstVersionIn(const QString& text);

// Bytes the file takes on disk (the item itself, a link is not followed); 0
// when the file system reports nothing. Never walks into a folder.
qint64 allocatedFileSize(const QByteArray& path);

// The lower-cased last extension of a name, without the dot; empty when none.
QString lowerExtensionOf(const QString& name);

}  // namespace installers
