#pragma once

#include "platform/FileFacts.h"

#include <QByteArray>
#include <QDateTime>
#include <QHashFunctions>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>

// The type of a plug-in. The raw value is also the text the screens show for
// an item's type. `orphan` is no file type: an item whose host application is
// missing carries it in place of the type it would otherwise have.
enum class PluginKind { quickLook, spotlight, appPlugin, appSupport, preferencePane, sandboxPlugin, orphan };

inline constexpr std::array<PluginKind, 7> allPluginKinds{
    PluginKind::quickLook,      PluginKind::spotlight,     PluginKind::appPlugin, PluginKind::appSupport,
    PluginKind::preferencePane, PluginKind::sandboxPlugin, PluginKind::orphan,
};

QString rawValue(PluginKind kind);
// Exactly one of the seven texts as written (case-sensitive, no trimming).
std::optional<PluginKind> pluginKindFromRawValue(const QString& raw);
// Encoded as its raw value, one JSON string.
QByteArray encodePluginKind(PluginKind kind);
std::optional<PluginKind> decodePluginKind(const QByteArray& json);

inline size_t qHash(PluginKind kind, size_t seed = 0) noexcept { return ::qHash(rawValue(kind), seed); }

// One plug-in found on disk. Lists and selections identify it by `id`;
// equality covers every field.
struct PluginItem {
    QUuid id;
    QByteArray url;  // as the scan listed it (neither normalized nor resolved), as bytes
    QString name;    // last component without its extension
    PluginKind kind = PluginKind::appPlugin;
    std::optional<QString> hostAppName;
    std::optional<QString> hostBundleID;
    qint64 size = -1;  // -1: not measured; measured sizes live in the view model
    std::optional<QDateTime> modifiedAt;
    bool isOrphan = false;
    bool isUserDomain = false;
    bool isSystem = false;
    // url with links resolved, worked out by the scan (empty: not known), so
    // lists compare items without touching the disk on the GUI thread.
    QByteArray resolvedPath;
    // The item itself as the scan found it (device and inode; none: not
    // read), and whether it was a folder: the review sheet removes that very
    // object or nothing.
    std::optional<platform::FileIdentity> identity;
    bool isFolder = false;

    // The url as text (names that are not text never become items).
    QString path() const;
    // The folder that holds the item, as text.
    QString folderPath() const;

    friend bool operator==(const PluginItem&, const PluginItem&) = default;
};

size_t qHash(const PluginItem& item, size_t seed = 0) noexcept;

// A node of the plug-ins sidebar, identified by its title.
enum class PluginLeftNode {
    all,
    orphan,
    kindQuickLook,
    kindSpotlight,
    kindAppPlugin,
    kindAppSupport,
    kindPreferencePane,
    kindSandbox,
    groupsKinds,
};

inline constexpr std::array<PluginLeftNode, 9> allPluginLeftNodes{
    PluginLeftNode::all,           PluginLeftNode::orphan,         PluginLeftNode::kindQuickLook,
    PluginLeftNode::kindSpotlight, PluginLeftNode::kindAppPlugin,  PluginLeftNode::kindAppSupport,
    PluginLeftNode::kindPreferencePane, PluginLeftNode::kindSandbox, PluginLeftNode::groupsKinds,
};

// The node's identity and the label the sidebar shows ("All Plug-ins").
QString id(PluginLeftNode node);
std::optional<PluginLeftNode> pluginLeftNodeFromId(const QString& id);
// The kind a kind node stands for; nothing for all, orphan and the heading.
std::optional<PluginKind> kindOf(PluginLeftNode node);
// Whether the node shows this item (the list and the counts).
bool nodeShows(PluginLeftNode node, const PluginItem& item);

inline size_t qHash(PluginLeftNode node, size_t seed = 0) noexcept { return ::qHash(id(node), seed); }
