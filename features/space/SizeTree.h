#pragma once

// The size tree of the space analyzer: every file, package and folder below a
// scanned root with its bytes on disk, as plain structs in one pool linked by
// 32-bit indices, names in one shared byte pool. Children of a node sit next
// to each other in the pool, largest first, so "the children of n" is a range
// and a node's position among its siblings is a subtraction.
//
// The tree is built off the GUI thread from the entries of a scan
// (SizeEntrySource): straight from the scan's store in one pass, or from
// path texts in three steps (intermediate tree, node tree with stable
// identifiers and the id index, hues); after it is published it belongs to
// the GUI thread, which alone changes sizes (after a deletion).

#include "features/space/PoolAllocator.h"
#include "platform/FileFacts.h"
#include "scan/TWScanService.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUuid>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TWScanStore;

namespace space {

inline constexpr std::uint32_t kNoNode = 0xFFFFFFFFu;

// The entries of one scan, as the size tree reads them. Paths are bytes
// (the scan's own form); a name that is not UTF-8 stays as it is.
class SizeEntrySource {
public:
    struct Entry {
        QByteArray path;
        qint64 size = 0;
        bool isDir = false;
        bool isPackage = false;
        // A file with hard links names its device and inode: its bytes
        // count once, under the first of its names.
        bool hasOtherNames = false;
        quint64 device = 0;
        quint64 inode = 0;
    };
    virtual ~SizeEntrySource() = default;
    virtual QByteArray rootPath() const = 0;
    virtual std::size_t count() const = 0;
    // Fills out (reusing its buffers) with entry i.
    virtual void entry(std::size_t i, Entry& out) const = 0;
    // The scan's own list when the entries are read from one: the tree is
    // then built from its folder records and name pool, with no path per entry.
    virtual const TWScanService::NodeList* nodeList() const { return nullptr; }
};

// Entries held in a vector: tests, benchmarks, and scan results that are
// copied anyway.
class VectorEntrySource final : public SizeEntrySource {
public:
    VectorEntrySource(QByteArray root, std::vector<Entry> entries)
        : root_(std::move(root)), entries_(std::move(entries)) {}
    QByteArray rootPath() const override { return root_; }
    std::size_t count() const override { return entries_.size(); }
    void entry(std::size_t i, Entry& out) const override { out = entries_[i]; }

private:
    QByteArray root_;
    std::vector<Entry> entries_;
};

// The identifier of a node, derived from its path below the root ("/" for the
// root itself), the same in every run and every process: two 64-bit mixes of
// the key's bytes, each stored least significant byte first.
QUuid stableNodeID(QByteArrayView key);
// The identifier of "<parentKey>/<name>" (or of "<name>" below the root),
// continued from the parent's identifier without building the key.
QUuid stableChildID(const QUuid& parentID, bool parentIsRoot, QByteArrayView name);

// The seven hues the root's children take in turn.
inline constexpr double kTopLevelHues[7] = {0.0833, 0.0, 0.1667, 0.3333, 0.5, 0.6667, 0.75};

// The hue of child i of n children of a node at depth d whose hue is h.
double childHue(int depth, double parentHue, std::size_t i, std::size_t n);

class StoreTreeBuilder;

class SizeTree final {
public:
    struct Node {
        qint64 size = 0;
        std::uint32_t parent = kNoNode;
        std::uint32_t firstChild = kNoNode;
        std::uint32_t childCount = 0;
        // Into the tree's own name pool, or a reference into the scan
        // store's name pool when the tree was read from a store.
        std::uint32_t nameOffset = 0;
        std::uint16_t nameLength = 0;
        // Levels of the subtree, the node included (a leaf has 1), held at 255.
        std::uint8_t height = 1;
        bool isFile = false;
        // The scan store's record the node was read from, when the tree was
        // read from a store (kNoNode otherwise, and for the root).
        std::uint32_t record = kNoNode;
    };

    SizeTree() = default;
    SizeTree(const SizeTree&) = delete;
    SizeTree& operator=(const SizeTree&) = delete;

    static constexpr std::uint32_t root() { return 0; }
    std::size_t count() const { return nodes_.size(); }
    bool contains(std::uint32_t i) const { return i < nodes_.size(); }

    const Node& node(std::uint32_t i) const { return nodes_[i]; }
    qint64 size(std::uint32_t i) const { return nodes_[i].size; }
    bool isFile(std::uint32_t i) const { return nodes_[i].isFile; }
    std::uint32_t parent(std::uint32_t i) const { return nodes_[i].parent; }
    std::uint32_t childCount(std::uint32_t i) const { return nodes_[i].childCount; }
    std::uint32_t child(std::uint32_t i, std::uint32_t k) const { return nodes_[i].firstChild + k; }
    // Position among the parent's children; -1 for the root.
    int indexInParent(std::uint32_t i) const {
        const std::uint32_t p = nodes_[i].parent;
        return p == kNoNode ? -1 : int(i - nodes_[p].firstChild);
    }
    int height(std::uint32_t i) const { return nodes_[i].height; }

    // The name's bytes; the root's name is the display name of the root.
    QByteArrayView nameBytes(std::uint32_t i) const;
    // For showing only.
    QString name(std::uint32_t i) const;
    // Device and inode of the file or folder as the scan read it, when the
    // tree was read from the scan's store and the walk read them.
    std::optional<platform::FileIdentity> identity(std::uint32_t i) const;
    // The names from below the root down to the node, joined by "/"; empty
    // for the root.
    QByteArray relPath(std::uint32_t i) const;
    QUuid id(std::uint32_t i) const;
    // kNoNode for an identifier that is not in the tree.
    std::uint32_t indexOf(const QUuid& id) const;
    // No hue for the root. Worked out from the node's ancestors and places
    // among their siblings when the tree was built without the hue step.
    std::optional<double> hue(std::uint32_t i) const;
    // Whether a is b or lies below b.
    bool isAtOrBelow(std::uint32_t a, std::uint32_t b) const;

    // Sizes change only on the GUI thread, after a deletion. From then on the
    // children of a folder may no longer be in size order.
    void setSize(std::uint32_t i, qint64 size) {
        nodes_[i].size = size;
        pristine_ = false;
    }
    // As built: children in size order, each folder the sum of its children.
    bool isPristine() const { return pristine_; }

    // Bytes the pool holds (benchmarks).
    std::size_t memoryBytes() const;

    // --- building ---------------------------------------------------------
    // Stops early (nothing) when cancelled() answers true between entries.
    using CancelCheck = std::function<bool()>;

    // Step 1: the intermediate tree of path components (opaque). Reads the
    // scan's folders and names directly when the source offers its node list
    // and that list is rooted where the source is; otherwise splits paths.
    struct Intermediate;
    static std::shared_ptr<Intermediate> makeIntermediate(const SizeEntrySource& source,
                                                         const CancelCheck& cancelled = {});
    // The same from each entry's path text, whatever the source offers
    // (benchmarks and tests compare the two).
    static std::shared_ptr<Intermediate> makeIntermediateFromPaths(const SizeEntrySource& source,
                                                                  const CancelCheck& cancelled = {});
    // Step 2: the node tree, children sorted by size (larger first; equal
    // sizes by name, the greater name first), with identifiers and the index.
    static std::shared_ptr<SizeTree> makeTree(const Intermediate& tb, QByteArray rootName,
                                              const CancelCheck& cancelled = {});
    // Step 3: the hue of every node but the root, stored (hue() works them
    // out on demand otherwise, with the same result).
    void assignHues();

    // The finished tree in one pass over the scan's store (its folder
    // records, parent indices and name pool, which the tree then shares)
    // when the source reads one rooted where it is; otherwise the three steps
    // above. Null when cancelled.
    static std::shared_ptr<SizeTree> build(const SizeEntrySource& source, QByteArray rootName,
                                           const CancelCheck& cancelled = {});
    // Whether build() takes the single pass over the store for this source.
    static bool readsStoreDirectly(const SizeEntrySource& source);

    // The root's display name: its last path component, or the whole path
    // when that is empty ("/").
    static QByteArray rootNameOf(const QByteArray& rootPath);

    // The two running mixes behind a node's identifier (see stableNodeID).
    struct IdMix {
        quint64 u = 0;
        quint64 v = 0;
    };

private:
    // Sized, then written node by node as the tree is laid out.
    RawPoolVector<Node> nodes_;
    RawPoolVector<IdMix> ids_;
    PoolVector<double> hues_;  // empty: worked out on demand
    PoolVector<char> names_;
    // Names (and the records nodes were read from) are read from the scan's
    // store instead of names_ when set.
    std::shared_ptr<const TWScanStore> nameStore_;
    QByteArray rootName_;
    RawPoolVector<std::uint32_t> index_;  // open addressing over ids_, size a power of two
    std::size_t indexMask_ = 0;
    bool pristine_ = true;

    void buildIndex();
    friend class StoreTreeBuilder;
};

}  // namespace space
