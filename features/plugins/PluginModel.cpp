/*
 * Turns plug-in kinds and sidebar nodes into text and back, and answers which items a node lists.
 * The two switch tables of texts are the single source: reverse lookups walk the header's arrays
 * and compare against them, and the JSON pair goes through the same functions. A new enumerator
 * therefore needs both its text here and its entry in the matching array. Item paths stay bytes
 * until a caller asks for text.
 */
#include "features/plugins/PluginModel.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

// Changing a text also changes the JSON form and the hash of the kind, so values encoded with the
// old text no longer decode.
QString rawValue(PluginKind kind) {
    switch (kind) {
    case PluginKind::quickLook: return QStringLiteral("QuickLook");
    case PluginKind::spotlight: return QStringLiteral("Spotlight");
    case PluginKind::appPlugin: return QStringLiteral("App Plug-in");
    case PluginKind::appSupport: return QStringLiteral("App Support Plug-in");
    case PluginKind::preferencePane: return QStringLiteral("Preference Pane");
    case PluginKind::sandboxPlugin: return QStringLiteral("Sandbox Plug-in");
    case PluginKind::orphan: return QStringLiteral("Orphan Plug-in");
    }
    // Reached just for a value outside the enumerators; the switch has no default so that
    // compilers can warn about an unhandled kind.
    return {};
}

std::optional<PluginKind> pluginKindFromRawValue(const QString& raw) {
    for (PluginKind k : allPluginKinds)
        if (rawValue(k) == raw)
            return k;
    return std::nullopt;
}

QByteArray encodePluginKind(PluginKind kind) {
    // A bare JSON string: the array wrapper is only how QJsonDocument writes one.
    QByteArray doc = QJsonDocument(QJsonArray{rawValue(kind)}).toJson(QJsonDocument::Compact);
    // Drops the two brackets: ["QuickLook"] is 13 bytes, and the 11 from index 1 are the quoted
    // string.
    return doc.mid(1, doc.size() - 2);
}

std::optional<PluginKind> decodePluginKind(const QByteArray& json) {
    // Wrapping the input mirrors the encoder. Empty input gives an array of size 0 and two values
    // give size 2, so both are refused, as is text that fails to parse.
    const QJsonDocument doc = QJsonDocument::fromJson('[' + json + ']');
    if (!doc.isArray() || doc.array().size() != 1 || !doc.array().at(0).isString())
        return std::nullopt;
    return pluginKindFromRawValue(doc.array().at(0).toString());
}

QString PluginItem::path() const { return QFile::decodeName(url); }

QString PluginItem::folderPath() const {
    const qsizetype slash = url.lastIndexOf('/');
    // Covers no slash (-1) and a slash at the front (0), where left() would give an empty text.
    // For "/a/b" the slash is at 2 and the folder is "/a".
    if (slash <= 0)
        return QStringLiteral("/");
    return QFile::decodeName(url.left(slash));
}

size_t qHash(const PluginItem& item, size_t seed) noexcept {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, item.id);
    seed = combine(seed, item.url);
    seed = combine(seed, item.name);
    seed = combine(seed, item.kind);
    seed = combine(seed, item.hostAppName.value_or(QString()));
    // Hashing presence separately keeps an absent name apart from an empty one.
    seed = combine(seed, item.hostAppName.has_value());
    seed = combine(seed, item.hostBundleID.value_or(QString()));
    seed = combine(seed, item.hostBundleID.has_value());
    seed = combine(seed, item.size);
    seed = combine(seed, item.modifiedAt ? item.modifiedAt->toMSecsSinceEpoch() : qint64(-1));
    seed = combine(seed, item.modifiedAt.has_value());
    seed = combine(seed, item.isOrphan);
    seed = combine(seed, item.isUserDomain);
    seed = combine(seed, item.isSystem);
    return seed;
}

QString id(PluginLeftNode node) {
    switch (node) {
    case PluginLeftNode::all: return QStringLiteral("All Plug-ins");
    case PluginLeftNode::orphan: return QStringLiteral("Orphan Plug-ins");
    case PluginLeftNode::kindQuickLook: return QStringLiteral("QuickLook");
    case PluginLeftNode::kindSpotlight: return QStringLiteral("Spotlight");
    case PluginLeftNode::kindAppPlugin: return QStringLiteral("App Plug-ins");
    case PluginLeftNode::kindAppSupport: return QStringLiteral("App Support Plug-ins");
    case PluginLeftNode::kindPreferencePane: return QStringLiteral("Preference Panes");
    case PluginLeftNode::kindSandbox: return QStringLiteral("Sandbox Plug-ins");
    case PluginLeftNode::groupsKinds: return QStringLiteral("By type");
    }
    return {};
}

std::optional<PluginLeftNode> pluginLeftNodeFromId(const QString& text) {
    for (PluginLeftNode n : allPluginLeftNodes)
        if (id(n) == text)
            return n;
    return std::nullopt;
}

std::optional<PluginKind> kindOf(PluginLeftNode node) {
    switch (node) {
    case PluginLeftNode::kindQuickLook: return PluginKind::quickLook;
    case PluginLeftNode::kindSpotlight: return PluginKind::spotlight;
    case PluginLeftNode::kindAppPlugin: return PluginKind::appPlugin;
    case PluginLeftNode::kindAppSupport: return PluginKind::appSupport;
    case PluginLeftNode::kindPreferencePane: return PluginKind::preferencePane;
    case PluginLeftNode::kindSandbox: return PluginKind::sandboxPlugin;
    case PluginLeftNode::all:
    case PluginLeftNode::orphan:
    case PluginLeftNode::groupsKinds: return std::nullopt;
    }
    return std::nullopt;
}

bool nodeShows(PluginLeftNode node, const PluginItem& item) {
    switch (node) {
    case PluginLeftNode::all:
    case PluginLeftNode::groupsKinds: return true;
    case PluginLeftNode::orphan: return item.isOrphan;
    // Compares an optional with a kind, so a node without a kind would match nothing.
    default: return kindOf(node) == item.kind;
    }
}
