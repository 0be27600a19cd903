/*
 * Converts update targets, their kinds and the sidebar nodes to and from the text and numbers that
 * identify them. A kind's raw text is also the id of its node, so both lookups work by comparing
 * generated strings, and a changed string no longer matches ids saved or passed around earlier.
 * Kinds and nodes are linked by a fixed numeric offset, which the two conversion functions must
 * share.
 */
#include "features/updatecache/UpdateTarget.h"

#include <QFile>
#include <QHashFunctions>

QString rawValue(SUDataKind kind) {
    switch (kind) {
    case SUDataKind::systemUpdates: return QStringLiteral("System Update Cache");
    case SUDataKind::appStoreUpdates: return QStringLiteral("App Store Update Cache");
    case SUDataKind::installerResidue: return QStringLiteral("Installer Residue");
    case SUDataKind::logs: return QStringLiteral("Update / Install Logs");
    }
    return QString();
}

std::optional<SUDataKind> suDataKindFromRawValue(const QString& raw) {
    for (SUDataKind k : allSUDataKinds)
        if (rawValue(k) == raw)
            return k;
    return std::nullopt;
}

QString UpdateTarget::fileName() const {
    const qsizetype slash = path.lastIndexOf('/');
    return QFile::decodeName(path.mid(slash + 1));
}

QString UpdateTarget::pathString() const { return QFile::decodeName(path); }

QString UpdateTarget::parentPath() const {
    const qsizetype slash = path.lastIndexOf('/');
    // Covers a slash at 0 and no slash at all: "/a" and "a" both give "/", where left() would have
    // given an empty string.
    if (slash <= 0)
        return QStringLiteral("/");
    return QFile::decodeName(path.left(slash));
}

size_t qHash(const UpdateTarget& t, size_t seed) {
    // The date and file identity are left out, so targets that differ only in those share a hash,
    // which a hash table tolerates.
    return qHashMulti(seed, t.id, static_cast<int>(t.kind), t.path, t.isDirectory, t.note);
}

QString nodeID(SUCLeftNode node) {
    switch (node) {
    case SUCLeftNode::all: return QStringLiteral("All Items");
    case SUCLeftNode::byKind: return QStringLiteral("Categories");
    default: break;
    }
    // The dereference relies on every node other than the two handled above being numbered 2 or
    // higher, as kindOfNode returns none below that.
    return rawValue(*kindOfNode(node));
}

std::optional<SUCLeftNode> suLeftNodeFromID(const QString& id) {
    for (SUCLeftNode n : {SUCLeftNode::all, SUCLeftNode::byKind, SUCLeftNode::kindSystemUpdates,
                          SUCLeftNode::kindAppStoreUpdates, SUCLeftNode::kindInstallerResidue, SUCLeftNode::kindLogs})
        if (nodeID(n) == id)
            return n;
    return std::nullopt;
}

std::optional<SUDataKind> kindOfNode(SUCLeftNode node) {
    // Values 0 and 1 are nodes without a kind. Node value 5 gives kind value 3, and nodeOfKind
    // adds the 2 back.
    const int n = static_cast<int>(node);
    if (n < 2)
        return std::nullopt;
    return static_cast<SUDataKind>(n - 2);
}

SUCLeftNode nodeOfKind(SUDataKind kind) { return static_cast<SUCLeftNode>(static_cast<int>(kind) + 2); }

bool isInstallLogName(QByteArrayView name) {
    static constexpr QByteArrayView base("install.log");
    if (name == base)
        return true;
    // The size test must come first, as at() needs a character past the base. "install.log.0.gz"
    // passes, "install.logs" does not.
    return name.size() > base.size() && name.startsWith(base) && name.at(base.size()) == '.';
}
