#include "features/space/SizeTree.h"

#include "platform/ParallelFor.h"
#include "platform/WorkPool.h"
#include "scan/TWScanStore.h"

#include <QFile>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace space {

namespace {

constexpr quint64 kSeedU = 0x9E3779B97F4A7C15ull;
constexpr quint64 kSeedV = 0xC2B2AE3D27D4EB4Full;
constexpr quint64 kPrimeU = 0x100000001B3ull;
constexpr quint64 kPrimeV = 0x9E3779B97F4A7C15ull;

struct IdState {
    quint64 u = kSeedU;
    quint64 v = kSeedV;
    void feed(QByteArrayView bytes) {
        for (char ch : bytes) {
            const quint64 c = static_cast<unsigned char>(ch);
            u = (u ^ c) * kPrimeU;
            v = (v + c) * kPrimeV;
        }
    }
};

QUuid toUuid(const IdState& s) {
    unsigned char b[16];
    for (int i = 0; i < 8; ++i) {
        b[i] = static_cast<unsigned char>(s.u >> (8 * i));
        b[8 + i] = static_cast<unsigned char>(s.v >> (8 * i));
    }
    return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char*>(b), 16));
}

// The bytes of a QUuid in its textual order, without allocating.
void uuidBytes(const QUuid& id, unsigned char b[16]) {
    b[0] = id.data1 >> 24;
    b[1] = id.data1 >> 16;
    b[2] = id.data1 >> 8;
    b[3] = id.data1;
    b[4] = id.data2 >> 8;
    b[5] = id.data2;
    b[6] = id.data3 >> 8;
    b[7] = id.data3;
    std::memcpy(b + 8, id.data4, 8);
}

IdState fromUuid(const QUuid& id) {
    unsigned char b[16];
    uuidBytes(id, b);
    IdState s;
    s.u = 0;
    s.v = 0;
    for (int i = 0; i < 8; ++i) {
        s.u |= quint64(b[i]) << (8 * i);
        s.v |= quint64(b[8 + i]) << (8 * i);
    }
    return s;
}

quint64 mix64(quint64 x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

quint64 mixHash(quint64 u, quint64 v) { return mix64(u ^ (v * 0x9E3779B97F4A7C15ull)); }

// The mixes of a child's identifier, continued from its parent's.
SizeTree::IdMix childMix(const SizeTree::IdMix& parent, bool parentIsRoot, QByteArrayView name) {
    IdState s;
    if (!parentIsRoot) {
        s.u = parent.u;
        s.v = parent.v;
        s.feed("/");
    }
    s.feed(name);
    return SizeTree::IdMix{s.u, s.v};
}

SizeTree::IdMix rootMix() {
    IdState s;
    s.feed("/");
    return SizeTree::IdMix{s.u, s.v};
}

quint64 nameHash(std::uint32_t parent, QByteArrayView name) {
    quint64 h = 0xCBF29CE484222325ull ^ (quint64(parent) * 0x9E3779B97F4A7C15ull);
    for (char ch : name) {
        h ^= static_cast<unsigned char>(ch);
        h *= 0x100000001B3ull;
    }
    return mix64(h);
}

std::size_t tableSizeFor(std::size_t items) {
    std::size_t n = 16;
    while (n < items * 2)
        n <<= 1;
    return n;
}

}  // namespace

QUuid stableNodeID(QByteArrayView key) {
    IdState s;
    s.feed(key);
    return toUuid(s);
}

QUuid stableChildID(const QUuid& parentID, bool parentIsRoot, QByteArrayView name) {
    IdState s = parentIsRoot ? IdState() : fromUuid(parentID);
    if (!parentIsRoot)
        s.feed("/");
    s.feed(name);
    return toUuid(s);
}

namespace {

// How far the hues of a folder's children spread at a depth.
double hueSpread(int depth) { return 2.0 * 0.06 * std::pow(0.88, std::max(depth - 1, 0)); }

// The same, from a table for the usual depths (hues worked out on demand).
double hueSpreadAt(int depth) {
    static const std::vector<double> table = [] {
        std::vector<double> t(64);
        for (int d = 0; d < 64; ++d)
            t[d] = hueSpread(d);
        return t;
    }();
    return depth < int(table.size()) ? table[depth] : hueSpread(depth);
}

double childHueWithSpread(int depth, double h, std::size_t i, std::size_t n, double spread) {
    if (depth == 0)
        return kTopLevelHues[i % 7];
    if (n < 2)
        return h;
    const double t = double(i) / double(n - 1) - 0.5;
    double raw = h + spread * t;
    while (raw < 0)
        raw += 1;
    while (raw > 1)
        raw -= 1;
    double delta = raw - h;
    if (delta > 0.5)
        delta -= 1;
    if (delta < -0.5)
        delta += 1;
    double hue = h + 0.65 * delta;
    while (hue < 0)
        hue += 1;
    while (hue > 1)
        hue -= 1;
    return hue;
}

}  // namespace

double childHue(int depth, double h, std::size_t i, std::size_t n) {
    return childHueWithSpread(depth, h, i, n, depth == 0 || n < 2 ? 0.0 : hueSpread(depth));
}

// --- the intermediate tree --------------------------------------------------

struct SizeTree::Intermediate {
    struct TB {
        qint64 size = 0;
        std::uint32_t parent = kNoNode;
        std::uint32_t firstChild = kNoNode;
        std::uint32_t nextSibling = kNoNode;
        std::uint32_t nameOffset = 0;
        std::uint16_t nameLength = 0;
        bool isFile = false;
        bool inTable = false;  // found by name (made by child())
    };
    std::vector<TB> nodes;
    QByteArray names;
    // (parent, name) -> node, open addressing, over the nodes made by child().
    std::vector<std::uint32_t> table;
    std::size_t mask = 0;
    std::size_t tableEntries = 0;

    QByteArrayView nameOf(std::uint32_t i) const {
        return QByteArrayView(names.constData() + nodes[i].nameOffset, nodes[i].nameLength);
    }

    void grow(std::size_t expected = 0) {
        const std::size_t size = tableSizeFor(std::max(tableEntries + 1, expected)) * 2;
        table.assign(size, kNoNode);
        mask = size - 1;
        for (std::uint32_t i = 1; i < nodes.size(); ++i) {
            if (!nodes[i].inTable)
                continue;
            std::size_t slot = nameHash(nodes[i].parent, nameOf(i)) & mask;
            while (table[slot] != kNoNode)
                slot = (slot + 1) & mask;
            table[slot] = i;
        }
    }

    // A new child of parent, not entered in the name table: for a name that
    // no later entry can repeat.
    std::uint32_t append(std::uint32_t parent, QByteArrayView name) {
        TB node;
        node.parent = parent;
        node.nameOffset = static_cast<std::uint32_t>(names.size());
        node.nameLength = static_cast<std::uint16_t>(std::min<qsizetype>(name.size(), 0xFFFF));
        names.append(name.first(node.nameLength));
        node.nextSibling = nodes[parent].firstChild;
        const auto index = static_cast<std::uint32_t>(nodes.size());
        nodes[parent].firstChild = index;
        nodes.push_back(node);
        return index;
    }

    // The child of parent with this name, made when missing.
    std::uint32_t child(std::uint32_t parent, QByteArrayView name, bool& made) {
        if ((tableEntries + 1) * 2 > table.size())
            grow();
        std::size_t slot = nameHash(parent, name) & mask;
        while (table[slot] != kNoNode) {
            const std::uint32_t c = table[slot];
            if (nodes[c].parent == parent && nameOf(c) == name) {
                made = false;
                return c;
            }
            slot = (slot + 1) & mask;
        }
        TB node;
        node.parent = parent;
        node.nameOffset = static_cast<std::uint32_t>(names.size());
        node.nameLength = static_cast<std::uint16_t>(std::min<qsizetype>(name.size(), 0xFFFF));
        names.append(name.first(node.nameLength));
        node.nextSibling = nodes[parent].firstChild;
        const auto index = static_cast<std::uint32_t>(nodes.size());
        nodes[parent].firstChild = index;
        nodes.push_back(node);
        table[slot] = index;
        nodes[index].inTable = true;
        ++tableEntries;
        made = true;
        return index;
    }
};

namespace {

QByteArrayView withoutTrailingSlashes(QByteArrayView path) {
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

// The intermediate tree read straight from the scan's store: each folder
// record becomes a node once (remembered by folder index), each file or
// package a node under its folder's, found by name as the path route does,
// so both routes give the same tree.
std::shared_ptr<SizeTree::Intermediate> intermediateFromStore(const TWScanService::NodeList& list,
                                                            const SizeTree::CancelCheck& cancelled) {
    using Intermediate = SizeTree::Intermediate;
    const TWScanStore& store = *list.store();
    auto tb = std::make_shared<Intermediate>();
    const std::size_t n = list.size();
    tb->nodes.reserve(std::min<std::size_t>(n + 1, std::numeric_limits<std::uint32_t>::max() - 1));
    tb->nodes.push_back(Intermediate::TB());
    // Only folders and packages are looked up by name: room for every folder.
    tb->grow(std::min<std::size_t>(store.folderIndexLimit() + 1, std::numeric_limits<std::uint32_t>::max() / 4));

    tb->names.reserve(qsizetype(std::min<std::size_t>(n, 1u << 26)) * 16);
    // Store folder -> node of the intermediate tree, made on first use.
    std::vector<std::uint32_t> folderNode(store.folderIndexLimit(), kNoNode);
    if (folderNode.empty())
        return tb;
    folderNode[TWScanStore::rootFolder()] = 0;
    std::vector<std::uint32_t> chain;
    std::set<std::pair<quint64, quint64>> linkedFiles;  // only files with hard links: few
    for (std::size_t i = 0; i < n; ++i) {
        if ((i & 4095) == 0 && cancelled && cancelled())
            return nullptr;
        const std::uint32_t index = list.storeIndex(i);
        const TWScanStore::NodeRecord& r = store.node(index);
        if ((r.flags & TWScanStore::isDir) && !(r.flags & TWScanStore::isPackage))
            continue;  // folders take their size from what lies below them
        qint64 size = r.size;
        if ((r.flags & TWScanStore::hasOtherNames) && (r.flags & TWScanStore::hasDevInode) &&
            !linkedFiles.emplace(store.device(r.device), r.inode).second)
            size = 0;  // the disk holds these bytes once, counted under the first name
        if (tb->nodes.size() >= std::numeric_limits<std::uint32_t>::max() - 2)
            break;

        std::uint32_t parent = r.folder < folderNode.size() ? folderNode[r.folder] : kNoNode;
        if (parent == kNoNode) {
            chain.clear();
            std::uint32_t f = r.folder;
            while (f != TWScanStore::kNone && f < folderNode.size() && folderNode[f] == kNoNode) {
                chain.push_back(f);
                f = store.folder(f).parent;
            }
            parent = (f != TWScanStore::kNone && f < folderNode.size()) ? folderNode[f] : 0;
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                const QByteArrayView name = store.folderName(*it);
                // A folder without a name adds no level, as an empty path component does not.
                if (!name.isEmpty()) {
                    bool made = false;
                    parent = tb->child(parent, name, made);
                }
                folderNode[*it] = parent;
            }
        }
        // A folder lists each name once, so a plain file's name is new under
        // its folder. A package may also be a folder of the walk, under the
        // same name: it is looked up like a folder.
        std::uint32_t leaf;
        if (r.flags & TWScanStore::isPackage) {
            bool made = false;
            leaf = tb->child(parent, store.name(index), made);
        } else {
            leaf = tb->append(parent, store.name(index));
        }
        tb->nodes[leaf].size += size;
        tb->nodes[leaf].isFile = true;
        tb->nodes[0].size += size;
    }
    tb->table = {};
    return tb;
}

}  // namespace

std::shared_ptr<SizeTree::Intermediate> SizeTree::makeIntermediate(const SizeEntrySource& source,
                                                                 const CancelCheck& cancelled) {
    if (const TWScanService::NodeList* list = source.nodeList()) {
        const QByteArray& storeRoot = list->store()->rootPath();
        if (!storeRoot.isEmpty() &&
            withoutTrailingSlashes(storeRoot) == withoutTrailingSlashes(QByteArrayView(source.rootPath())))
            return intermediateFromStore(*list, cancelled);
    }
    return makeIntermediateFromPaths(source, cancelled);
}

std::shared_ptr<SizeTree::Intermediate> SizeTree::makeIntermediateFromPaths(const SizeEntrySource& source,
                                                                          const CancelCheck& cancelled) {
    auto tb = std::make_shared<Intermediate>();
    const std::size_t n = source.count();
    tb->nodes.reserve(std::min<std::size_t>(n + 1, std::numeric_limits<std::uint32_t>::max() - 1));
    tb->nodes.push_back(Intermediate::TB());
    // Room for every entry at once: most entries add one node.
    tb->grow(std::min<std::size_t>(n + 1, std::numeric_limits<std::uint32_t>::max() / 4));

    const QByteArray rootPath = source.rootPath();
    std::vector<QByteArrayView> parts;
    // A walk lists the entries of a folder together: the components shared
    // with the previous entry reuse its nodes instead of looking them up.
    QByteArray previousPath;
    std::vector<QByteArrayView> previousParts;
    std::vector<std::uint32_t> previousNodes;
    SizeEntrySource::Entry e;
    std::set<std::pair<quint64, quint64>> linkedFiles;  // only files with hard links: few
    for (std::size_t i = 0; i < n; ++i) {
        if ((i & 4095) == 0 && cancelled && cancelled())
            return nullptr;
        source.entry(i, e);
        if (e.isDir && !e.isPackage)
            continue;  // folders take their size from what lies below them
        if (e.hasOtherNames && !linkedFiles.emplace(e.device, e.inode).second)
            e.size = 0;  // the disk holds these bytes once, counted under the first name
        if (tb->nodes.size() >= std::numeric_limits<std::uint32_t>::max() - 2)
            break;
        QByteArrayView rel(e.path);
        if (e.path.startsWith(rootPath))
            rel = rel.sliced(rootPath.size());
        parts.clear();
        qsizetype start = 0;
        for (qsizetype k = 0; k <= rel.size(); ++k) {
            if (k == rel.size() || rel[k] == '/') {
                if (k > start)
                    parts.push_back(rel.sliced(start, k - start));
                start = k + 1;
            }
        }
        if (parts.empty()) {
            const qsizetype slash = e.path.lastIndexOf('/');
            if (slash < 0 || slash == e.path.size() - 1)
                parts.push_back(QByteArrayView(e.path));
            else
                parts.push_back(QByteArrayView(e.path).sliced(slash + 1));
        }
        tb->nodes[0].size += e.size;
        std::size_t shared = 0;
        // Only folders are shared: the last component of the previous entry
        // named an entry of its own.
        while (shared + 1 < parts.size() && shared + 1 < previousParts.size() &&
               parts[shared] == previousParts[shared])
            ++shared;
        std::vector<std::uint32_t> nodes(previousNodes.begin(), previousNodes.begin() + shared);
        std::uint32_t current = shared ? nodes.back() : 0;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            const bool last = k + 1 == parts.size();
            std::uint32_t c;
            if (k < shared) {
                c = nodes[k];
            } else {
                bool made = false;
                c = tb->child(current, parts[k], made);
                nodes.push_back(c);
            }
            Intermediate::TB& node = tb->nodes[c];
            node.size += e.size;
            if (last)
                node.isFile = true;
            current = c;
        }
        previousPath = e.path;
        previousParts = parts;
        previousNodes = std::move(nodes);
    }
    tb->table = {};
    return tb;
}

std::shared_ptr<SizeTree> SizeTree::makeTree(const Intermediate& tb, QByteArray rootName, const CancelCheck& cancelled) {
    const std::size_t n = tb.nodes.size();
    // Breadth-first order of the intermediate tree: parents before children.
    std::vector<std::uint32_t> order;
    order.reserve(n);
    order.push_back(0);
    for (std::size_t k = 0; k < order.size(); ++k)
        for (std::uint32_t c = tb.nodes[order[k]].firstChild; c != kNoNode; c = tb.nodes[c].nextSibling)
            order.push_back(c);
    if (cancelled && cancelled())
        return nullptr;

    // A folder's size is the sum of its children's; heights from the leaves up.
    std::vector<qint64> sizes(n, 0);
    std::vector<std::uint8_t> heights(n, 1);
    for (std::size_t k = order.size(); k-- > 0;) {
        const std::uint32_t i = order[k];
        if (tb.nodes[i].firstChild == kNoNode)
            sizes[i] = tb.nodes[i].size;
        const std::uint32_t p = tb.nodes[i].parent;
        if (p != kNoNode) {
            sizes[p] += sizes[i];
            heights[p] = std::max<std::uint8_t>(heights[p], heights[i] == 255 ? 255 : heights[i] + 1);
        }
    }
    if (cancelled && cancelled())
        return nullptr;

    auto tree = std::make_shared<SizeTree>();
    tree->names_.assign(tb.names.constData(), tb.names.constData() + tb.names.size());
    tree->rootName_ = std::move(rootName);
    tree->nodes_.assign(n, Node{});
    tree->ids_.assign(n, IdMix{});
    // Position in the new pool -> node of the intermediate tree.
    std::vector<std::uint32_t> source(n);
    source[0] = 0;
    tree->ids_[0] = rootMix();
    std::uint32_t next = 1;
    std::vector<std::uint32_t> kids;
    for (std::uint32_t p = 0; p < next; ++p) {
        if ((p & 4095) == 0 && cancelled && cancelled())
            return nullptr;
        const Intermediate::TB& t = tb.nodes[source[p]];
        Node& node = tree->nodes_[p];
        node.size = sizes[source[p]];
        node.height = heights[source[p]];
        node.nameOffset = t.nameOffset;
        node.nameLength = t.nameLength;
        kids.clear();
        for (std::uint32_t c = t.firstChild; c != kNoNode; c = tb.nodes[c].nextSibling)
            kids.push_back(c);
        node.isFile = kids.empty();
        if (kids.empty())
            continue;
        std::sort(kids.begin(), kids.end(), [&](std::uint32_t a, std::uint32_t b) {
            if (sizes[a] != sizes[b])
                return sizes[a] > sizes[b];
            return tb.nameOf(a).compare(tb.nameOf(b)) > 0;
        });
        node.firstChild = next;
        node.childCount = static_cast<std::uint32_t>(kids.size());
        for (std::uint32_t c : kids) {
            source[next] = c;
            tree->nodes_[next].parent = p;
            tree->ids_[next] = childMix(tree->ids_[p], p == 0, tb.nameOf(c));
            ++next;
        }
    }
    tree->buildIndex();
    return tree;
}

void SizeTree::buildIndex() {
    const std::size_t size = tableSizeFor(nodes_.size());
    index_.assign(size, kNoNode);
    indexMask_ = size - 1;
    for (std::uint32_t i = 0; i < nodes_.size(); ++i) {
        std::size_t slot = mixHash(ids_[i].u, ids_[i].v) & indexMask_;
        while (index_[slot] != kNoNode)
            slot = (slot + 1) & indexMask_;
        index_[slot] = i;
    }
}

void SizeTree::assignHues() {
    const std::size_t n = nodes_.size();
    hues_.assign(n, std::numeric_limits<double>::quiet_NaN());
    std::vector<std::uint32_t> depth(n, 0);
    // The pool is in breadth-first order: a parent's hue is set before its children's.
    for (std::uint32_t p = 0; p < n; ++p) {
        const Node& node = nodes_[p];
        for (std::uint32_t k = 0; k < node.childCount; ++k) {
            const std::uint32_t c = node.firstChild + k;
            hues_[c] = childHue(int(depth[p]), hues_[p], k, node.childCount);
            depth[c] = depth[p] + 1;
        }
    }
}

QByteArrayView SizeTree::nameBytes(std::uint32_t i) const {
    if (i == root())
        return QByteArrayView(rootName_);
    if (nameStore_)
        return nameStore_->bytesAt(nodes_[i].nameOffset, nodes_[i].nameLength);
    return QByteArrayView(names_.data() + nodes_[i].nameOffset, nodes_[i].nameLength);
}

QUuid SizeTree::id(std::uint32_t i) const {
    IdState s;
    s.u = ids_[i].u;
    s.v = ids_[i].v;
    return toUuid(s);
}

QString SizeTree::name(std::uint32_t i) const { return QFile::decodeName(nameBytes(i).toByteArray()); }

std::optional<platform::FileIdentity> SizeTree::identity(std::uint32_t i) const {
    if (!nameStore_ || i >= nodes_.size() || nodes_[i].record == kNoNode)
        return std::nullopt;
    const TWScanStore::NodeRecord& r = nameStore_->node(nodes_[i].record);
    if (!(r.flags & TWScanStore::hasDevInode))
        return std::nullopt;
    return platform::FileIdentity(nameStore_->device(r.device), r.inode);
}

QByteArray SizeTree::relPath(std::uint32_t i) const {
    std::vector<std::uint32_t> chain;
    for (std::uint32_t k = i; k != kNoNode && k != root(); k = nodes_[k].parent)
        chain.push_back(k);
    QByteArray out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!out.isEmpty())
            out.append('/');
        out.append(nameBytes(*it));
    }
    return out;
}

std::uint32_t SizeTree::indexOf(const QUuid& id) const {
    if (index_.empty() || id.isNull())
        return kNoNode;
    const IdState want = fromUuid(id);
    std::size_t slot = mixHash(want.u, want.v) & indexMask_;
    while (index_[slot] != kNoNode) {
        const IdMix& have = ids_[index_[slot]];
        if (have.u == want.u && have.v == want.v)
            return index_[slot];
        slot = (slot + 1) & indexMask_;
    }
    return kNoNode;
}

std::optional<double> SizeTree::hue(std::uint32_t i) const {
    if (!hues_.empty()) {
        if (i >= hues_.size() || std::isnan(hues_[i]))
            return std::nullopt;
        return hues_[i];
    }
    if (i == root() || i >= nodes_.size())
        return std::nullopt;
    // Down from the root's child on the way to the node, as assignHues goes.
    std::vector<std::uint32_t> chain;
    for (std::uint32_t k = i; k != root(); k = nodes_[k].parent)
        chain.push_back(k);
    double h = std::numeric_limits<double>::quiet_NaN();
    int depth = 0;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it, ++depth) {
        const Node& p = nodes_[nodes_[*it].parent];
        const std::size_t n = p.childCount;
        h = childHueWithSpread(depth, h, *it - p.firstChild, n, depth == 0 || n < 2 ? 0.0 : hueSpreadAt(depth));
    }
    return h;
}

bool SizeTree::isAtOrBelow(std::uint32_t a, std::uint32_t b) const {
    for (std::uint32_t k = a; k != kNoNode; k = nodes_[k].parent)
        if (k == b)
            return true;
    return false;
}

std::size_t SizeTree::memoryBytes() const {
    return nodes_.capacity() * sizeof(Node) + ids_.capacity() * sizeof(IdMix) + hues_.capacity() * sizeof(double) +
           names_.capacity() + index_.capacity() * sizeof(std::uint32_t);
}

QByteArray SizeTree::rootNameOf(const QByteArray& rootPath) {
    QByteArray p = rootPath;
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf('/');
    const QByteArray last = slash < 0 ? p : p.mid(slash + 1);
    return last.isEmpty() ? rootPath : last;
}

// --- the single pass over the store --------------------------------------------

// Builds the finished tree from the scan's store without an intermediate tree
// or a path per entry. Folders (and packages, which may also be folders of the
// walk) become "groups", found by parent and name so that two records of one
// folder give one node, exactly as the path route finds them; files are
// named by their places in the list and read from the store's records.
// Groups are made parents first, so sizes and heights add up in one backward
// sweep; the pool is then laid out breadth first with each folder's children
// sorted, identifiers continued from the parent as each node is placed. Names stay in the store's pool and hues are
// worked out when asked for: neither is copied per node.
class StoreTreeBuilder final {
public:
    StoreTreeBuilder(const TWScanService::NodeList& list, const SizeTree::CancelCheck& cancelled)
        : list_(list), store_(*list.store()), cancelled_(cancelled) {}
    StoreTreeBuilder(const StoreTreeBuilder&) = delete;
    StoreTreeBuilder& operator=(const StoreTreeBuilder&) = delete;

    std::shared_ptr<SizeTree> run(QByteArray rootName) {
        if (!collect())
            return nullptr;
        sumUp();
        return layOut(std::move(rootName));
    }

private:
    static constexpr std::uint32_t kFileBit = 0x80000000u;

    // A name in the store's pool.
    struct Name {
        std::uint32_t ref;
        std::uint16_t length;
    };

    const TWScanService::NodeList& list_;
    const TWScanStore& store_;
    const SizeTree::CancelCheck& cancelled_;

    // Groups: index 0 is the root.
    PoolVector<std::uint32_t> groupParent_{kNoNode};
    PoolVector<Name> groupName_{Name()};
    PoolVector<qint64> groupSize_{0};  // own bytes (packages), then the subtree's
    PoolVector<std::uint32_t> childCount_{0};
    PoolVector<qint64> below_;  // bytes below each group
    PoolVector<std::uint8_t> height_{1};
    // The store's record of each group's folder or package (kNoNode: none).
    PoolVector<std::uint32_t> groupRecord_{kNoNode};
    // Files are named by their positions in the list and read from the
    // store's records where they are: no copy of them is made (on a million
    // entries that copy was tens of megabytes of fresh memory to fault in).
    // The list's store nodes, made to size and written by blocks on several
    // threads (never zeroed first); each store folder's group; the linked
    // files whose bytes count under another name (list positions,
    // ascending); how many files there are.
    RawPoolVector<std::uint32_t> indices_;
    PoolVector<std::uint32_t> folderGroup_;
    std::vector<std::uint32_t> uncounted_;
    std::size_t fileCount_ = 0;
    // What the first pass learnt of each block of the list (below).
    struct Block;
    std::vector<Block> blocks_;
    // Plain files of one store folder lying next to each other in the list.
    struct Run {
        std::uint32_t folder;
        std::uint32_t first;  // list position
        std::uint32_t count;
    };
    RawPoolVector<Run> runs_;
    // (parent group, name) -> group, open addressing.
    PoolVector<std::uint32_t> table_;
    std::size_t mask_ = 0;

    Name fileName(std::uint32_t node) const {
        const TWScanStore::NodeRecord& r = store_.node(node);
        return Name{r.name, r.nameLength};
    }
    Name folderName(std::uint32_t folder) const {
        const TWScanStore::FolderRecord& f = store_.folder(folder);
        return Name{f.name, f.nameLength};
    }
    QByteArrayView view(const Name& n) const { return store_.bytesAt(n.ref, n.length); }

    void growTable(std::size_t expected) {
        const std::size_t size = tableSizeFor(expected) * 2;
        table_.assign(size, kNoNode);
        mask_ = size - 1;
        for (std::uint32_t g = 1; g < groupParent_.size(); ++g) {
            std::size_t slot = nameHash(groupParent_[g], view(groupName_[g])) & mask_;
            while (table_[slot] != kNoNode)
                slot = (slot + 1) & mask_;
            table_[slot] = g;
        }
    }

    std::uint32_t group(std::uint32_t parent, const Name& name) {
        if (groupParent_.size() * 2 >= table_.size())
            growTable(groupParent_.size() * 2);
        std::size_t slot = nameHash(parent, view(name)) & mask_;
        while (table_[slot] != kNoNode) {
            const std::uint32_t g = table_[slot];
            if (groupParent_[g] == parent && view(groupName_[g]) == view(name))
                return g;
            slot = (slot + 1) & mask_;
        }
        const auto g = static_cast<std::uint32_t>(groupParent_.size());
        table_[slot] = g;
        groupParent_.push_back(parent);
        groupName_.push_back(name);
        groupSize_.push_back(0);
        childCount_.push_back(0);
        height_.push_back(1);
        groupRecord_.push_back(kNoNode);
        ++childCount_[parent];
        return g;
    }

    // The group of a store folder, made with those of its folders above it
    // on first use.
    std::uint32_t groupOfFolder(std::uint32_t folder, PoolVector<std::uint32_t>& folderGroup,
                                PoolVector<std::uint32_t>& chain) {
        const std::size_t folderLimit = folderGroup.size();
        std::uint32_t parent = folder < folderLimit ? folderGroup[folder] : kNoNode;
        if (parent != kNoNode)
            return parent;
        chain.clear();
        std::uint32_t f = folder;
        while (f != TWScanStore::kNone && f < folderLimit && folderGroup[f] == kNoNode) {
            chain.push_back(f);
            f = store_.folder(f).parent;
        }
        parent = (f != TWScanStore::kNone && f < folderLimit) ? folderGroup[f] : 0;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const Name name = folderName(*it);
            // A folder without a name adds no level, as an empty path component does not.
            if (name.length > 0) {
                parent = group(parent, name);
                if (groupRecord_[parent] == kNoNode)
                    groupRecord_[parent] = store_.folder(*it).node;
            }
            folderGroup[*it] = parent;
        }
        return parent;
    }

    // What the first pass learns of one block of the list.
    struct Block {
        std::uint32_t files = 0;
        std::uint32_t runs = 0;  // the block's files, run by run, in runs_ from the block's start
        std::vector<std::uint32_t> packages;  // list positions
        struct Linked {
            std::uint32_t position;
            quint64 device;
            quint64 inode;
        };
        std::vector<Linked> linked;
    };
    static constexpr std::uint32_t kBlock = 16384;

    static bool isFolderOfTheWalk(const TWScanStore::NodeRecord& r) {
        return (r.flags & TWScanStore::isDir) && !(r.flags & TWScanStore::isPackage);
    }
    static bool hasLinks(const TWScanStore::NodeRecord& r) {
        return (r.flags & TWScanStore::hasOtherNames) && (r.flags & TWScanStore::hasDevInode);
    }

    // One pass over the list, shared among threads by blocks of it, counts
    // each store folder's files and bytes, notes the runs of files of one
    // folder and marks the folders that hold something; then one thread makes
    // the groups (folders, then packages), decides which name of a file with
    // hard links counts its bytes (the first in the list) and hands each
    // folder's totals to its group.
    bool collect() {
        const std::size_t n = std::min<std::size_t>(list_.size(), std::numeric_limits<std::uint32_t>::max() / 2 - 2);
        const std::size_t folderLimit = store_.folderIndexLimit();
        if (folderLimit == 0)
            return !(cancelled_ && cancelled_());
        growTable(std::min<std::size_t>(folderLimit + 1, std::numeric_limits<std::uint32_t>::max() / 4));

        const auto blockCount = static_cast<std::uint32_t>((n + kBlock - 1) / kBlock);
        blocks_.assign(blockCount, Block());
        std::vector<Block>& blocks = blocks_;
        indices_.resize(n);
        // Room for a run per entry; only what the blocks write is touched.
        runs_.resize(n);
        RawPoolVector<std::uint32_t>& indices = indices_;
        PoolVector<std::uint8_t> holds(folderLimit, 0);
        // Each store folder's plain files and their bytes, added up in the
        // first pass (a folder's files come one after another in the list,
        // so once per run); files outside any folder count at the root.
        PoolVector<std::uint32_t> folderFiles(folderLimit, 0);
        PoolVector<qint64> folderBytes(folderLimit, 0);
        std::atomic<std::uint32_t> strayFiles{0};
        std::atomic<qint64> strayBytes{0};
        std::atomic<bool> stopped{false};
        parallelFor(0, blockCount, 1, [&](std::uint32_t lo, std::uint32_t hi) {
            for (std::uint32_t b = lo; b < hi; ++b) {
                if (cancelled_ && cancelled_()) {
                    stopped.store(true, std::memory_order_relaxed);
                    return;
                }
                Block& block = blocks[b];
                const std::size_t begin = std::size_t(b) * kBlock;
                const std::size_t end = std::min<std::size_t>(n, begin + kBlock);
                list_.storeIndices(begin, end - begin, indices.data() + begin);
                std::uint32_t runFolder = TWScanStore::kNone, runFiles = 0;
                qint64 runBytes = 0;
                auto addRun = [&] {
                    if (runFiles == 0)
                        return;
                    if (runFolder < folderLimit) {
                        std::atomic_ref<std::uint32_t>(folderFiles[runFolder]).fetch_add(runFiles, std::memory_order_relaxed);
                        std::atomic_ref<qint64>(folderBytes[runFolder]).fetch_add(runBytes, std::memory_order_relaxed);
                    } else {
                        strayFiles.fetch_add(runFiles, std::memory_order_relaxed);
                        strayBytes.fetch_add(runBytes, std::memory_order_relaxed);
                    }
                };
                for (std::size_t i = begin; i < end; ++i) {
                    const TWScanStore::NodeRecord& r = store_.node(indices[i]);
                    if (isFolderOfTheWalk(r))
                        continue;  // folders take their size from what lies below them
                    if (hasLinks(r))
                        block.linked.push_back({std::uint32_t(i), store_.device(r.device), r.inode});
                    if (r.folder < folderLimit)
                        std::atomic_ref<std::uint8_t>(holds[r.folder]).store(1, std::memory_order_relaxed);
                    if (r.flags & TWScanStore::isPackage) {
                        block.packages.push_back(std::uint32_t(i));
                        continue;
                    }
                    ++block.files;
                    Run* last = block.runs ? &runs_[begin + block.runs - 1] : nullptr;
                    if (last && last->folder == r.folder && last->first + last->count == i)
                        ++last->count;
                    else
                        runs_[begin + block.runs++] = Run{r.folder, std::uint32_t(i), 1};
                    if (r.folder != runFolder) {
                        addRun();
                        runFolder = r.folder;
                        runFiles = 0;
                        runBytes = 0;
                    }
                    ++runFiles;
                    runBytes += r.size;
                }
                addRun();
            }
        });
        if (stopped.load() || (cancelled_ && cancelled_()))
            return false;

        // The disk holds a linked file's bytes once, counted under its first name.
        std::vector<std::uint32_t>& uncounted = uncounted_;
        {
            std::set<std::pair<quint64, quint64>> seen;  // only files with hard links: few
            for (const Block& block : blocks)
                for (const Block::Linked& l : block.linked)
                    if (!seen.emplace(l.device, l.inode).second)
                        uncounted.push_back(l.position);
        }
        // The first pass counted every name's bytes.
        for (std::uint32_t i : uncounted) {
            const TWScanStore::NodeRecord& r = store_.node(indices[i]);
            if (!isPlainFile(r))
                continue;
            if (r.folder < folderLimit)
                folderBytes[r.folder] -= r.size;
            else
                strayBytes -= r.size;
        }

        // Store folder -> group; a folder that holds nothing gets none.
        folderGroup_.assign(folderLimit, kNoNode);
        PoolVector<std::uint32_t>& folderGroup = folderGroup_;
        folderGroup[TWScanStore::rootFolder()] = 0;
        PoolVector<std::uint32_t> chain;
        for (std::uint32_t f = 0; f < folderLimit; ++f)
            if (holds[f])
                groupOfFolder(f, folderGroup, chain);
        // A package may also be a folder of the walk: both give one group.
        for (const Block& block : blocks)
            for (std::uint32_t i : block.packages) {
                const std::uint32_t index = indices[i];
                const TWScanStore::NodeRecord& r = store_.node(index);
                const std::uint32_t g = group(groupOfFolder(r.folder, folderGroup, chain), fileName(index));
                groupSize_[g] += countedSize(i, r);
                if (groupRecord_[g] == kNoNode)
                    groupRecord_[g] = index;
            }
        table_ = {};

        for (const Block& block : blocks)
            fileCount_ += block.files;
        // The files' counts and bytes go to their folders' groups.
        below_.assign(groupParent_.size(), 0);
        for (std::uint32_t f = 0; f < folderLimit; ++f) {
            if (folderFiles[f] == 0)
                continue;
            const std::uint32_t g = folderGroup[f];
            childCount_[g] += folderFiles[f];
            below_[g] += folderBytes[f];
        }
        childCount_[0] += strayFiles.load();
        below_[0] += strayBytes.load();
        return !(cancelled_ && cancelled_());
    }

    // Subtree sizes and heights: a node with children is the sum of them.
    // (The files' bytes are in below_ already: collect adds them.)
    void sumUp() {
        const std::size_t groups = groupParent_.size();
        below_.resize(groups, 0);
        PoolVector<qint64>& below = below_;
        for (std::size_t g = groups; g-- > 0;) {
            if (childCount_[g] > 0) {
                groupSize_[g] = below[g];
                height_[g] = std::max<std::uint8_t>(height_[g], 2);
            }
            const std::uint32_t p = groupParent_[g];
            if (p != kNoNode) {
                below[p] += groupSize_[g];
                height_[p] = std::max<std::uint8_t>(height_[p], height_[g] == 255 ? 255 : height_[g] + 1);
            }
        }
    }

    struct SortKey {
        qint64 size;
        quint64 prefix;
        std::uint32_t ref;
    };
    // A name's first eight bytes as a number that orders as the bytes do
    // (a shorter name is padded with zeros, so it comes first as it does
    // byte by byte).
    static quint64 namePrefix(QByteArrayView name) {
        quint64 p = 0;
        const qsizetype n = std::min<qsizetype>(name.size(), 8);
        for (qsizetype i = 0; i < 8; ++i)
            p = (p << 8) | (i < n ? static_cast<unsigned char>(name[i]) : 0u);
        return p;
    }

    static bool isPlainFile(const TWScanStore::NodeRecord& r) {
        return !(r.flags & (TWScanStore::isDir | TWScanStore::isPackage));
    }
    const TWScanStore::NodeRecord& fileRecord(std::uint32_t position) const { return store_.node(indices_[position]); }
    std::uint32_t groupOfFile(const TWScanStore::NodeRecord& r) const {
        return r.folder < folderGroup_.size() ? folderGroup_[r.folder] : 0;
    }
    // The disk holds a linked file's bytes once, counted under its first name.
    qint64 countedSize(std::uint32_t position, const TWScanStore::NodeRecord& r) const {
        return hasLinks(r) && std::binary_search(uncounted_.begin(), uncounted_.end(), position) ? 0 : r.size;
    }

    qint64 sizeOf(std::uint32_t ref) const {
        if (!(ref & kFileBit))
            return groupSize_[ref];
        const std::uint32_t position = ref & ~kFileBit;
        return countedSize(position, fileRecord(position));
    }
    QByteArrayView nameOfRef(std::uint32_t ref) const {
        if (!(ref & kFileBit))
            return view(groupName_[ref]);
        const TWScanStore::NodeRecord& r = fileRecord(ref & ~kFileBit);
        return store_.bytesAt(r.name, r.nameLength);
    }

    std::shared_ptr<SizeTree> layOut(QByteArray rootName) {
        const std::size_t groups = groupParent_.size();
        const std::size_t total = groups + fileCount_;
        // Each group's children as one range of refs.
        PoolVector<std::uint32_t> first(groups + 1, 0);
        for (std::size_t g = 0; g < groups; ++g)
            first[g + 1] = first[g] + childCount_[g];
        RawPoolVector<std::uint32_t> refs(total - 1);
        {
            // Files are handed their places by threads at once, so a group's
            // files lie in no set order: placeChildren sorts them anyway.
            PoolVector<std::uint32_t> cursor(first.begin(), first.end() - 1);
            for (std::uint32_t g = 1; g < groups; ++g)
                refs[cursor[groupParent_[g]]++] = g;
            // A run of files of one folder takes its places in one step, from
            // the runs the first pass noted: the records are not read again.
            parallelFor(0, std::uint32_t(blocks_.size()), 1, [&](std::uint32_t lo, std::uint32_t hi) {
                for (std::uint32_t b = lo; b < hi; ++b)
                    for (std::uint32_t k = 0; k < blocks_[b].runs; ++k) {
                        const Run& run = runs_[std::size_t(b) * kBlock + k];
                        const std::uint32_t parent = run.folder < folderGroup_.size() ? folderGroup_[run.folder] : 0;
                        std::uint32_t slot = std::atomic_ref<std::uint32_t>(cursor[parent])
                                                 .fetch_add(run.count, std::memory_order_relaxed);
                        for (std::uint32_t j = 0; j < run.count; ++j)
                            refs[slot++] = (run.first + j) | kFileBit;
                    }
            });
            blocks_ = {};
            runs_ = {};
        }
        if (cancelled_ && cancelled_())
            return nullptr;

        auto tree = std::make_shared<SizeTree>();
        tree->rootName_ = std::move(rootName);
        // Names stay in the store's pool, which the tree keeps.
        tree->nameStore_ = list_.store();
        // Nodes, identifiers and the source of each position are written
        // as the levels are laid out; the index starts empty.
        const std::size_t tableSize = tableSizeFor(total);
        tree->nodes_.resize(total);
        tree->ids_.resize(total);
        tree->index_.resize(tableSize);
        parallelFor(0, std::uint32_t(tableSize), 1u << 18, [&](std::uint32_t lo, std::uint32_t hi) {
            std::fill(tree->index_.begin() + lo, tree->index_.begin() + hi, kNoNode);
        });
        tree->indexMask_ = tableSize - 1;

        RawPoolVector<std::uint32_t> source(total);  // pool position -> ref
        source[0] = 0;
        tree->nodes_[0] = SizeTree::Node{};
        SizeTree::Node& root = tree->nodes_[0];
        root.size = groupSize_[0];
        root.height = height_[0];
        root.isFile = childCount_[0] == 0;
        tree->ids_[0] = rootMix();
        insertIndex(*tree, 0);

        // Level by level: the positions of the next level are handed out in
        // order first, then each node's children are sorted and placed, with
        // identifiers and the index entry continued from the parent;
        // the nodes of one level do that independently, so a large level is
        // shared among threads.
        std::uint32_t levelBegin = 0, levelEnd = 1;
        for (int depth = 0; levelBegin < levelEnd; ++depth) {
            if (cancelled_ && cancelled_())
                return nullptr;
            std::uint32_t next = levelEnd;
            for (std::uint32_t p = levelBegin; p < levelEnd; ++p) {
                const std::uint32_t ref = source[p];
                if (ref & kFileBit)
                    continue;
                if (const std::uint32_t count = childCount_[ref]) {
                    tree->nodes_[p].firstChild = next;
                    tree->nodes_[p].childCount = count;
                    next += count;
                }
            }
            parallelFor(levelBegin, levelEnd, 2048, [&](std::uint32_t lo, std::uint32_t hi) {
                for (std::uint32_t p = lo; p < hi; ++p)
                    placeChildren(*tree, p, source, refs, first);
            });
            levelBegin = levelEnd;
            levelEnd = next;
        }
        return tree;
    }

    void placeChildren(SizeTree& tree, std::uint32_t p, RawPoolVector<std::uint32_t>& source,
                       RawPoolVector<std::uint32_t>& refs, const PoolVector<std::uint32_t>& first) const {
        const std::uint32_t ref = source[p];
        const SizeTree::Node& node = tree.nodes_[p];
        if ((ref & kFileBit) || node.childCount == 0)
            return;
        const std::uint32_t count = node.childCount;
        std::uint32_t* kids = refs.data() + first[ref];
        // Sorted by a copy of each child's size and of its name's first
        // bytes beside its ref: the sort then reads each size once, and a
        // name only when sizes and first bytes are equal (sizes on disk are
        // often equal).
        thread_local std::vector<SortKey> keyed;
        keyed.resize(count);
        for (std::uint32_t k = 0; k < count; ++k)
            keyed[k] = {sizeOf(kids[k]), namePrefix(nameOfRef(kids[k])), kids[k]};
        std::sort(keyed.begin(), keyed.end(), [this](const SortKey& a, const SortKey& b) {
            if (a.size != b.size)
                return a.size > b.size;
            if (a.prefix != b.prefix)
                return a.prefix > b.prefix;
            return nameOfRef(a.ref).compare(nameOfRef(b.ref)) > 0;
        });
        for (std::uint32_t k = 0; k < count; ++k)
            kids[k] = keyed[k].ref;
        // The pool's threads outlive the build: a huge folder's buffer is not kept.
        if (keyed.capacity() > 65536)
            std::vector<SortKey>().swap(keyed);
        const SizeTree::IdMix id = tree.ids_[p];
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint32_t c = node.firstChild + k;
            const std::uint32_t r = kids[k];
            source[c] = r;
            SizeTree::Node& child = tree.nodes_[c];
            child = SizeTree::Node{};
            child.parent = p;
            if (r & kFileBit) {
                const std::uint32_t position = r & ~kFileBit;
                const TWScanStore::NodeRecord& f = fileRecord(position);
                child.size = countedSize(position, f);
                child.isFile = true;
                child.nameOffset = f.name;
                child.nameLength = f.nameLength;
                child.record = indices_[position];
            } else {
                child.size = groupSize_[r];
                child.height = height_[r];
                child.isFile = childCount_[r] == 0;
                child.nameOffset = groupName_[r].ref;
                child.nameLength = groupName_[r].length;
                child.record = groupRecord_[r];
            }
            tree.ids_[c] = childMix(id, p == 0, nameOfRef(r));
            // The index slot is a miss of its own: asked for here, so the
            // misses of all the children overlap before they are written.
            __builtin_prefetch(&tree.index_[mixHash(tree.ids_[c].u, tree.ids_[c].v) & tree.indexMask_], 1);
        }
        for (std::uint32_t k = 0; k < count; ++k)
            insertIndex(tree, node.firstChild + k);
    }

    // Threads fill the open-addressing index at once: a slot is claimed by
    // compare-and-swap.
    static void insertIndex(SizeTree& tree, std::uint32_t i) {
        std::size_t slot = mixHash(tree.ids_[i].u, tree.ids_[i].v) & tree.indexMask_;
        for (;;) {
            std::atomic_ref<std::uint32_t> cell(tree.index_[slot]);
            std::uint32_t expected = kNoNode;
            if (cell.compare_exchange_strong(expected, i, std::memory_order_relaxed))
                return;
            slot = (slot + 1) & tree.indexMask_;
        }
    }

    // Runs work(lo, hi) over [begin, end) in pieces of grain, on this thread
    // and on helpers from the work pool; returns when every piece is done.
    template <class Work>
    static void parallelFor(std::uint32_t begin, std::uint32_t end, std::uint32_t grain, const Work& work) {
        platform::parallelFor(begin, end, grain, [&work](std::size_t lo, std::size_t hi, int) {
            work(std::uint32_t(lo), std::uint32_t(hi));
        });
    }
};

bool SizeTree::readsStoreDirectly(const SizeEntrySource& source) {
    const TWScanService::NodeList* list = source.nodeList();
    if (!list || !list->store())
        return false;
    const QByteArray& storeRoot = list->store()->rootPath();
    return !storeRoot.isEmpty() &&
           withoutTrailingSlashes(storeRoot) == withoutTrailingSlashes(QByteArrayView(source.rootPath()));
}

std::shared_ptr<SizeTree> SizeTree::build(const SizeEntrySource& source, QByteArray rootName,
                                          const CancelCheck& cancelled) {
    if (readsStoreDirectly(source))
        return StoreTreeBuilder(*source.nodeList(), cancelled).run(std::move(rootName));
    auto tb = makeIntermediateFromPaths(source, cancelled);
    if (!tb)
        return nullptr;
    auto tree = makeTree(*tb, std::move(rootName), cancelled);
    tb.reset();
    if (!tree || (cancelled && cancelled()))
        return nullptr;
    tree->assignHues();
    return tree;
}

}  // namespace space
