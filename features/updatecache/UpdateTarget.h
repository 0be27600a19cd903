#pragma once

#include "platform/FileFacts.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>

// The four kinds of leftovers of system and store updates. The raw value is
// the kind's display title.
enum class SUDataKind : quint8 { systemUpdates, appStoreUpdates, installerResidue, logs };

inline constexpr std::array<SUDataKind, 4> allSUDataKinds{SUDataKind::systemUpdates, SUDataKind::appStoreUpdates,
                                                         SUDataKind::installerResidue, SUDataKind::logs};

// "System Update Cache", "App Store Update Cache", "Installer Residue", "Update / Install Logs".
QString rawValue(SUDataKind kind);
// Exactly one of the four titles gives its kind; any other text none.
std::optional<SUDataKind> suDataKindFromRawValue(const QString& raw);

inline size_t qHash(SUDataKind k, size_t seed = 0) noexcept { return ::qHash(static_cast<int>(k), seed); }

// One found item.
struct UpdateTarget {
    QUuid id;
    SUDataKind kind = SUDataKind::systemUpdates;
    QByteArray path;  // the listed folder's path with the entry's name appended, as bytes on disk
    bool isDirectory = false;
    QString note;  // explains the item; matched by the search, never shown
    // The item's own modification time (lstat), read once when it was found;
    // none when it could not be read.
    std::optional<qint64> modifiedMs;
    // The item itself (device and inode, lstat) as it was found; none: not
    // read. The review sheet removes that very object or nothing.
    std::optional<platform::FileIdentity> identity;

    // The last path component, as text (names that are not text are never found).
    QString fileName() const;
    // The path as text.
    QString pathString() const;
    // The folder that holds the item, as text.
    QString parentPath() const;

    friend bool operator==(const UpdateTarget&, const UpdateTarget&) = default;
};

size_t qHash(const UpdateTarget& target, size_t seed = 0);

// The nodes of the sidebar: every item, the "Categories" heading (every item
// too), and one node per kind, in kind order.
enum class SUCLeftNode : quint8 { all, byKind, kindSystemUpdates, kindAppStoreUpdates, kindInstallerResidue, kindLogs };

inline constexpr std::array<SUCLeftNode, 4> suKindNodes{SUCLeftNode::kindSystemUpdates, SUCLeftNode::kindAppStoreUpdates,
                                                        SUCLeftNode::kindInstallerResidue, SUCLeftNode::kindLogs};

// "All Items", "Categories", then the kind titles.
QString nodeID(SUCLeftNode node);
std::optional<SUCLeftNode> suLeftNodeFromID(const QString& id);
// The kind a kind node stands for; none for `all` and `byKind`.
std::optional<SUDataKind> kindOfNode(SUCLeftNode node);
SUCLeftNode nodeOfKind(SUDataKind kind);

inline size_t qHash(SUCLeftNode n, size_t seed = 0) noexcept { return ::qHash(static_cast<int>(n), seed); }

// Whether a name is an install log: exactly "install.log", or "install.log."
// followed by anything (its rotated copies). Case-sensitive.
bool isInstallLogName(QByteArrayView name);
