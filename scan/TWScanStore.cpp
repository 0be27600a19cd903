/*
 * Keeps scanned files and folders as compact records in chunked arrays, with names and hashes in
 * blocks of bytes, and rebuilds paths, identifiers and full node values from them on demand.
 * Writers append folders first and then the nodes that refer to them, since a record holds the
 * index of its folder; seal() then numbers the nodes so that they can be read by position. A list
 * turns a position into a store index (chunk and slot), through its selection when it has one, and
 * the handles read the records at that index. Going the other way, from a path to a folder, takes
 * a Lookup, which indexes folders by parent and name.
 */
#include "scan/TWScanStore.h"

#include <QFile>
#include <QRandomGenerator>
#include <QUrl>

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace {

// 62 bits are what a UUID's low half has left once the two variant bits are taken, so id() can OR
// them in above a mixed value.
constexpr std::uint64_t kMask62 = (std::uint64_t(1) << 62) - 1;

// A bijection of 62-bit values: identifiers made from distinct node indices
// never collide, and look random.
std::uint64_t mix62(std::uint64_t x) {
    x &= kMask62;
    x ^= x >> 31;
    // Multiplying by an odd number modulo 2^62 can be undone, and so can each shift-and-xor. An
    // even constant, or a missing mask, would let two node indices end up with the same
    // identifier.
    x = (x * 0x7fb5d329728ea185ULL) & kMask62;
    x ^= x >> 27;
    x = (x * 0x81dadef4bc2dd44dULL) & kMask62;
    x ^= x >> 33;
    return x;
}

// Splits the halves in the order the UUID is written: high 0x0011223344556677 gives data1
// 0x00112233, data2 0x4455 and data3 0x6677, and low fills data4 from its top byte down.
QUuid uuidFrom(std::uint64_t high, std::uint64_t low) {
    return QUuid(static_cast<uint>(high >> 32), static_cast<ushort>(high >> 16), static_cast<ushort>(high),
                 static_cast<uchar>(low >> 56), static_cast<uchar>(low >> 48), static_cast<uchar>(low >> 40),
                 static_cast<uchar>(low >> 32), static_cast<uchar>(low >> 24), static_cast<uchar>(low >> 16),
                 static_cast<uchar>(low >> 8), static_cast<uchar>(low));
}

// The exact inverse of uuidFrom(), so an identifier stored as two halves comes back unchanged. The
// two must be changed together.
void uuidParts(const QUuid& id, std::uint64_t& high, std::uint64_t& low) {
    high = (std::uint64_t(id.data1) << 32) | (std::uint64_t(id.data2) << 16) | id.data3;
    low = 0;
    for (int i = 0; i < 8; ++i)
        low = (low << 8) | id.data4[i];
}

// Joins with exactly one slash: "/" and "a" give "/a", "/home" and "a" give "/home/a". An empty
// folder is the root of a store built from nodes, where the name alone is the path.
QByteArray joinPath(const QByteArray& folder, QByteArrayView name) {
    if (folder.isEmpty())
        return name.toByteArray();
    QByteArray out;
    const bool slash = folder.endsWith('/');
    out.reserve(folder.size() + name.size() + (slash ? 0 : 1));
    out.append(folder);
    if (!slash)
        out.append('/');
    out.append(name);
    return out;
}

}  // namespace

// --- bytes ---------------------------------------------------------------------

std::uint32_t TWScanStore::Bytes::newBlock(std::size_t size, char** data) {
    // Writers on several threads share this owner, so handing out a block is locked. Filling it is
    // not, because a block belongs to the one writer that asked for it.
    std::lock_guard lock(lock_);
    *data = static_cast<char*>(arena_->allocate(size));
    blocks_.push_back(*data);
    allocated_ += size;
    return static_cast<std::uint32_t>(blocks_.size() - 1);
}

// Copies the bytes into the writer's current block and returns where they lie. An entry never
// crosses a block: when it does not fit, the rest of the block is left unused and a new one is
// started. Input longer than kMaxLength is cut.
std::uint32_t TWScanStore::Bytes::Writer::add(const char* data, std::size_t length) {
    length = std::min(length, kMaxLength);
    if (used_ + length > kBlockSize) {
        blockId_ = owner_->newBlock(kBlockSize, &block_);
        used_ = 0;
    }
    std::memcpy(block_ + used_, data, length);
    // Block number in the high 16 bits, offset in the low 16: block 3 at offset 0x20 gives
    // 0x00030020. view() takes it apart the same way, so an offset has to fit in 16 bits. The
    // length is not in the reference; the caller's record keeps it.
    const std::uint32_t ref = (blockId_ << 16) | static_cast<std::uint32_t>(used_);
    used_ += length;
    return ref;
}

QByteArrayView TWScanStore::Bytes::view(std::uint32_t ref, std::uint32_t length) const {
    // An empty name may carry reference 0 with no block behind it, as the root folder's record
    // does, so blocks_ must not be indexed here. The view returned is empty but not null.
    if (length == 0)
        return QByteArrayView("", 0);
    return QByteArrayView(blocks_[ref >> 16] + (ref & 0xffff), static_cast<qsizetype>(length));
}

// --- arena ---------------------------------------------------------------------

TWScanStore::Arena::~Arena() {
    // Each region is exactly kRegionBytes long by now, because allocate() gave back the surplus
    // around it. The heap pieces in small_ free themselves.
    for (void* region : regions_)
        ::munmap(region, kRegionBytes);
}

// Hands out memory that lives as long as the arena; there is no way to free a single piece. Small
// stores stay on the heap, and only once total_ reaches kSmallBytes are pieces cut from mapped
// regions. Heap pieces are not zeroed, so a caller cannot count on cleared memory.
void* TWScanStore::Arena::allocate(std::size_t bytes) {
    std::lock_guard lock(lock_);
    // A piece larger than a region could never be cut from one, so it goes to the heap whatever
    // the total is.
    if (total_ < kSmallBytes || bytes > kRegionBytes) {
        total_ += bytes;
        small_.push_back(std::unique_ptr<char[]>(new char[bytes]));
        return small_.back().get();
    }
    if (left_ < bytes) {
        // Twice the size, to cut one aligned region out of it: a huge page
        // is only used for a whole aligned 2 MiB.
        const std::size_t span = 2 * kRegionBytes;
        void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // Without a mapping the request falls back to the heap. next_ and left_ are untouched, so
        // smaller requests can still use up the current region.
        if (raw == MAP_FAILED) {
            total_ += bytes;
            small_.push_back(std::unique_ptr<char[]>(new char[bytes]));
            return small_.back().get();
        }
        const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(raw);
        // Rounds up to the next region boundary. With 2 MiB regions and a mapping at
        // 0x7f0000300000, aligned is 0x7f0000400000: the 1 MiB before it and the 1 MiB after
        // 0x7f0000600000 are unmapped again.
        const std::uintptr_t aligned = (begin + kRegionBytes - 1) & ~std::uintptr_t(kRegionBytes - 1);
        if (aligned > begin)
            ::munmap(raw, aligned - begin);
        if (const std::uintptr_t end = aligned + kRegionBytes; end < begin + span)
            ::munmap(reinterpret_cast<void*>(end), begin + span - end);
        void* region = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
        ::madvise(region, kRegionBytes, MADV_HUGEPAGE);
#endif
        // Whatever was left of the previous region is abandoned here, but the region stays in
        // regions_ because pieces of it are still in use.
        regions_.push_back(region);
        next_ = static_cast<char*>(region);
        left_ = kRegionBytes;
    }
    char* out = next_;
    next_ += bytes;
    left_ -= bytes;
    total_ += bytes;
    return out;
}

// --- tables --------------------------------------------------------------------

std::uint16_t TWScanStore::typeIndex(const QString& identifier) {
    std::lock_guard lock(tablesLock_);
    // Starts at 1 because index 0 means "no type" in a record. An identifier that is present but
    // empty therefore gets an index of its own and is not mistaken for an absent one.
    for (std::size_t i = 1; i < types_.size(); ++i) {
        if (types_[i] == identifier)
            return static_cast<std::uint16_t>(i);
    }
    if (types_.size() > 0xfffe)
        return 0;  // more kinds of file than any system has: the rest keep none
    types_.push_back(identifier);
    return static_cast<std::uint16_t>(types_.size() - 1);
}

std::uint16_t TWScanStore::deviceIndex(std::uint64_t device) {
    std::lock_guard lock(tablesLock_);
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (devices_[i] == device)
            return static_cast<std::uint16_t>(i);
    }
    // The table stops at 0xffff entries, so index 0xffff never names one and device() answers 0
    // for it. Unlike with types, index 0 is a real device here; the hasDevInode flag tells whether
    // a record has one.
    if (devices_.size() > 0xfffe)
        return 0xffff;
    devices_.push_back(device);
    return static_cast<std::uint16_t>(devices_.size() - 1);
}

// Reads without tablesLock_, so it relies on no writer adding types to this store at the same
// moment. An index outside the table gives a null string.
QString TWScanStore::typeName(std::uint16_t index) const { return index < types_.size() ? types_[index] : QString(); }

std::uint64_t TWScanStore::device(std::uint16_t index) const { return index < devices_.size() ? devices_[index] : 0; }

std::uint32_t TWScanStore::Writer::folder(std::uint32_t parent, const char* name, std::size_t length,
                                          std::uint32_t node) {
    FolderRecord f{};
    f.parent = parent;
    // The root folder is written with no name, so a null pointer with length 0 must not reach
    // add().
    f.name = length ? bytes.add(name, length) : 0;
    f.nameLength = static_cast<std::uint16_t>(std::min<std::size_t>(length, 0xffff));
    f.node = node;
    return folders.push(f);
}

// --- the store -----------------------------------------------------------------

TWScanStore::TWScanStore(QByteArray rootPath) : rootPath_(std::move(rootPath)) {
    // Takes index 0 for "no type" before any writer can add a real one.
    types_.emplace_back();
    QRandomGenerator* random = QRandomGenerator::system();
    // Version 4 in the high half; the low half carries the variant bits.
    idHigh_ = (random->generate64() & ~std::uint64_t(0xf000)) | 0x4000;
    idLow_ = random->generate64();
    // The root folder has to be the first record written, since rootFolder() is a fixed index that
    // every path walk ends at. Its parent kNone marks the top.
    Writer w(*this);
    w.folder(kNone, nullptr, 0);
    w.finish();
}

// Records at which position each chunk starts, plus the total at the end. Chunks need not be full:
// with 3 and 5 nodes in them the bases are 0, 3, 8. The position functions below read this table,
// so it has to be rebuilt if nodes are added later.
void TWScanStore::seal() {
    nodeBases_.clear();
    nodeBases_.reserve(nodes_.chunkCount() + 1);
    std::size_t total = 0;
    for (std::size_t c = 0; c < nodes_.chunkCount(); ++c) {
        nodeBases_.push_back(total);
        total += nodes_.used(c);
    }
    nodeBases_.push_back(total);
}

// With bases 0, 3, 8, position 4 belongs to chunk 1, slot 1. Taking the last base not above the
// position also steps over empty chunks, which share a base with the next one. The position must
// be below the node count.
std::uint32_t TWScanStore::nodeAt(std::size_t position) const {
    // The chunk whose range holds the position: every chunk but a writer's
    // last is full, so this is close to position / kChunkSize.
    const auto it = std::upper_bound(nodeBases_.begin(), nodeBases_.end() - 1, position);
    const std::size_t chunk = static_cast<std::size_t>(it - nodeBases_.begin()) - 1;
    return static_cast<std::uint32_t>((chunk << kChunkBits) | (position - nodeBases_[chunk]));
}

// Does the search of nodeAt() once and then just counts up through the slots, moving to the next
// chunk when one runs out. The range must lie within the store, as nothing stops the walk at the
// last chunk.
void TWScanStore::nodesAt(std::size_t position, std::size_t count, std::uint32_t* out) const {
    if (count == 0)
        return;
    const auto it = std::upper_bound(nodeBases_.begin(), nodeBases_.end() - 1, position);
    std::size_t chunk = static_cast<std::size_t>(it - nodeBases_.begin()) - 1;
    std::size_t slot = position - nodeBases_[chunk];
    while (count > 0) {
        const std::size_t used = nodeBases_[chunk + 1] - nodeBases_[chunk];
        for (; slot < used && count > 0; ++slot, --count)
            *out++ = static_cast<std::uint32_t>((chunk << kChunkBits) | slot);
        ++chunk;
        slot = 0;
    }
}

// The inverse of nodeAt(): the chunk's base plus the slot. Positions rise with store indices,
// which the binary search in parentOf() depends on.
std::size_t TWScanStore::positionOf(std::uint32_t node) const {
    return nodeBases_[node >> kChunkBits] + (node & (kChunkSize - 1));
}

const TWScanStore::SideRecord* TWScanStore::side(std::uint32_t node) const {
    const std::uint32_t s = nodes_[node].side;
    return s == kNone ? nullptr : &side_[s];
}

QByteArrayView TWScanStore::name(std::uint32_t node) const {
    const NodeRecord& r = nodes_[node];
    return bytes_.view(r.name, r.nameLength);
}

QByteArrayView TWScanStore::folderName(std::uint32_t folder) const {
    const FolderRecord& f = folders_[folder];
    return bytes_.view(f.name, f.nameLength);
}

QByteArray TWScanStore::folderPath(std::uint32_t folder) const {
    // Names from the folder up to the root, then joined root first.
    std::vector<std::uint32_t> chain;
    for (std::uint32_t f = folder; f != rootFolder() && f != kNone; f = folders_[f].parent)
        chain.push_back(f);
    // An upper bound that allows one slash per name, so the appends below need no second
    // allocation.
    qsizetype length = rootPath_.size();
    for (std::uint32_t f : chain)
        length += folders_[f].nameLength + 1;
    QByteArray out;
    out.reserve(length);
    out.append(rootPath_);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        // No slash goes after an empty root or after a part that ends in one. In a store built
        // from nodes the chain "/", "a", "b" therefore gives "/a/b".
        if (!out.isEmpty() && !out.endsWith('/'))
            out.append('/');
        out.append(folderName(*it));
    }
    return out;
}

QByteArray TWScanStore::path(std::uint32_t node) const { return joinPath(folderPath(nodes_[node].folder), name(node)); }

QUuid TWScanStore::id(std::uint32_t node) const {
    // A node written from a full value carries the identifier it came with. For the others it is
    // computed from the index, which costs no memory and gives the same answer each time.
    if (const SideRecord* s = side(node); s && (s->has & SideRecord::hasId))
        return uuidFrom(s->idHigh, s->idLow);
    // The variant bits (10) over a 62-bit bijection of the node's index.
    return uuidFrom(idHigh_, (std::uint64_t(2) << 62) | mix62(idLow_ + node));
}

// Gathers one node from its record, the optional side record and the type and device tables. It
// builds the whole path, so it is much dearer than reading single fields through a NodeRef.
TWScanService::Node TWScanStore::makeNode(std::uint32_t index) const {
    const NodeRecord& r = nodes_[index];
    TWScanService::Node n;
    n.id = id(index);
    n.path = path(index);
    n.size = r.size;
    n.totalSize = r.totalSize;
    if (r.mtime != kNoDate)
        n.mtime = QDateTime::fromSecsSinceEpoch(r.mtime, Qt::UTC);
    if (r.birth != kNoDate)
        n.birth = QDateTime::fromSecsSinceEpoch(r.birth, Qt::UTC);
    if (r.type) {
        n.uti = typeName(r.type);
        // The file type is taken to equal the uti unless the side record says otherwise further
        // down, so this has to come before that check.
        n.fileType = n.uti;
    }
    if (r.flags & hasDevInode) {
        n.dev = static_cast<qint64>(device(r.device));
        n.inode = static_cast<qint64>(r.inode);
    }
    n.isDir = r.flags & isDir;
    n.isPackage = r.flags & isPackage;
    n.hasOtherNames = r.flags & hasOtherNames;
    if (const SideRecord* s = side(index)) {
        if (s->has & SideRecord::hasQuickHash)
            n.quickHash = bytes_.view(s->quickHash, s->quickLength).toByteArray();
        if (s->has & SideRecord::hasFullHash)
            n.fullHash = bytes_.view(s->fullHash, s->fullLength).toByteArray();
        if (s->has & SideRecord::hasPHash)
            n.pHash64 = s->pHash;
        if (s->has & SideRecord::hasWidth)
            n.width = s->width;
        if (s->has & SideRecord::hasHeight)
            n.height = s->height;
        // The flag with index 0 means the file type is known to be absent although there is a uti;
        // without the flag the copy made above stands.
        if (s->has & SideRecord::hasFileType)
            n.fileType = s->fileType ? std::optional<QString>(typeName(s->fileType)) : std::nullopt;
    }
    return n;
}

namespace {

// Writes one full node value through a writer (the folder is given).
std::uint32_t writeNode(TWScanStore::Writer& w, const TWScanService::Node& n, std::uint32_t folder, QByteArrayView name) {
    TWScanStore::NodeRecord r{};
    r.size = n.size;
    r.totalSize = n.totalSize;
    // Dates are kept in whole seconds, so milliseconds are dropped, and kNoDate stands for an
    // absent one.
    r.mtime = n.mtime ? n.mtime->toSecsSinceEpoch() : TWScanStore::kNoDate;
    r.birth = n.birth ? n.birth->toSecsSinceEpoch() : TWScanStore::kNoDate;
    r.folder = folder;
    r.name = w.bytes.add(name.data(), static_cast<std::size_t>(name.size()));
    r.nameLength = static_cast<std::uint16_t>(std::min<qsizetype>(name.size(), 0xffff));
    r.side = TWScanStore::kNone;
    r.flags = (n.isDir ? TWScanStore::isDir : 0) | (n.isPackage ? TWScanStore::isPackage : 0) |
              (n.hasOtherNames ? TWScanStore::hasOtherNames : 0);
    if (n.dev && n.inode) {
        r.flags |= TWScanStore::hasDevInode;
        r.device = w.device(static_cast<std::uint64_t>(*n.dev));
        r.inode = static_cast<std::uint64_t>(*n.inode);
    }
    if (n.uti)
        r.type = w.owner->typeIndex(*n.uti);
    TWScanStore::SideRecord s{};
    // The identifier is stored even when it is null, because id() would otherwise make up a new
    // one from the index.
    uuidParts(n.id, s.idHigh, s.idLow);
    s.has = TWScanStore::SideRecord::hasId;
    if (n.quickHash) {
        s.has |= TWScanStore::SideRecord::hasQuickHash;
        s.quickHash = w.bytes.add(n.quickHash->constData(), static_cast<std::size_t>(n.quickHash->size()));
        s.quickLength = static_cast<std::uint16_t>(n.quickHash->size());
    }
    if (n.fullHash) {
        s.has |= TWScanStore::SideRecord::hasFullHash;
        s.fullHash = w.bytes.add(n.fullHash->constData(), static_cast<std::size_t>(n.fullHash->size()));
        s.fullLength = static_cast<std::uint16_t>(n.fullHash->size());
    }
    if (n.pHash64) {
        s.has |= TWScanStore::SideRecord::hasPHash;
        s.pHash = *n.pHash64;
    }
    if (n.width) {
        s.has |= TWScanStore::SideRecord::hasWidth;
        s.width = *n.width;
    }
    if (n.height) {
        s.has |= TWScanStore::SideRecord::hasHeight;
        s.height = *n.height;
    }
    // Written only when it differs from the uti, which is what makeNode() assumes otherwise. A
    // node with a uti and no file type gets the flag with index 0 and reads back as absent.
    if (n.fileType != n.uti) {
        s.has |= TWScanStore::SideRecord::hasFileType;
        s.fileType = n.fileType ? w.owner->typeIndex(*n.fileType) : 0;
    }
    r.side = w.side.push(s);
    return w.nodes.push(r);
}

}  // namespace

std::shared_ptr<const TWScanStore> TWScanStore::fromNodes(const std::vector<TWScanService::Node>& nodes) {
    // The root folder has an empty path: every folder below it is named by
    // its full path's components, so any path comes back as it was given.
    auto store = std::make_shared<TWScanStore>(QByteArray());
    Writer w(*store);
    std::unordered_map<std::string, std::uint32_t> folders;
    // Returns the folder for a path, making missing ancestors first because a record needs its
    // parent's index. For "/a/b" it recurses to "/a" and then "/", and writes "/", "a" and "b" in
    // that order. The map makes nodes in the same folder share one record.
    std::function<std::uint32_t(const QByteArray&)> folderOf = [&](const QByteArray& path) -> std::uint32_t {
        if (path.isEmpty())
            return rootFolder();
        auto it = folders.find(path.toStdString());
        if (it != folders.end())
            return it->second;
        // "/" is a folder named "/" under the root; "/a" is "a" under "/".
        const qsizetype slash = path.size() > 1 ? path.lastIndexOf('/', path.size() - 1) : -1;
        std::uint32_t parent;
        QByteArray name;
        if (path == "/") {
            parent = rootFolder();
            name = path;
        } else if (slash < 0) {
            parent = rootFolder();
            name = path;
        } else {
            parent = folderOf(slash == 0 ? QByteArray("/") : path.left(slash));
            name = path.mid(slash + 1);
        }
        const std::uint32_t f = w.folder(parent, name.constData(), static_cast<std::size_t>(name.size()));
        folders.emplace(path.toStdString(), f);
        return f;
    };
    for (const TWScanService::Node& n : nodes) {
        const QByteArray& p = n.path;
        // A path of one character, "/" included, counts as having no folder and is stored whole as
        // a name under the root.
        const qsizetype slash = p.size() > 1 ? p.lastIndexOf('/') : -1;
        if (slash < 0 || (slash == 0 && p.size() == 1)) {
            writeNode(w, n, rootFolder(), p);
        } else {
            // "/a.txt" has its slash at 0 and goes under the folder "/" as "a.txt"; "/a/b.txt"
            // goes under "/a" as "b.txt".
            const std::uint32_t folder = folderOf(slash == 0 ? QByteArray("/") : p.left(slash));
            writeNode(w, n, folder, QByteArrayView(p).sliced(slash + 1));
        }
    }
    w.finish();
    store->seal();
    return store;
}

// Copies one node into another store along with the folders above it. What lay directly under the
// source's root ends up under intoFolder. folderMap links source folders to the new ones, so it
// must be kept between calls for the same source and target and not be shared with another pair.
std::uint32_t TWScanStore::importNode(Writer& into, const TWScanStore& from, std::uint32_t node,
                                      std::uint32_t intoFolder,
                                      std::unordered_map<std::uint32_t, std::uint32_t>& folderMap) {
    // The folder chain first, from the highest folder not yet made.
    std::vector<std::uint32_t> chain;
    std::uint32_t f = from.nodes_[node].folder;
    while (f != rootFolder() && f != kNone && !folderMap.count(f)) {
        chain.push_back(f);
        f = from.folders_[f].parent;
    }
    // The climb ended either at the source's root or at a folder copied earlier. After a node in
    // a/b was copied, the next one in b stops at once and no folder is written.
    std::uint32_t target = (f == rootFolder() || f == kNone) ? intoFolder : folderMap.at(f);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const QByteArrayView name = from.folderName(*it);
        target = into.folder(target, name.data(), static_cast<std::size_t>(name.size()));
        folderMap.emplace(*it, target);
    }
    // The full value carries the identifier, so the copy keeps it even though its index in the new
    // store differs.
    TWScanService::Node n = from.makeNode(node);
    return writeNode(into, n, target, from.name(node));
}

// Counts the records, the bytes and the position table; the type and device tables and the root
// path are left out.
std::size_t TWScanStore::memoryBytes() const {
    return nodes_.bytes() + folders_.bytes() + side_.bytes() + bytes_.bytes() + nodeBases_.capacity() * sizeof(std::size_t);
}

// --- lookup by path -----------------------------------------------------------

TWScanStore::Lookup::Lookup(const TWScanStore& store) : store_(store) {
    for (std::size_t c = 0; c < store.folders_.chunkCount(); ++c) {
        for (std::uint32_t slot = 0; slot < store.folders_.used(c); ++slot) {
            const std::uint32_t f = static_cast<std::uint32_t>((c << kChunkBits) | slot);
            // The root has no parent to be filed under. folder() begins at it directly.
            if (f == rootFolder())
                continue;
            children_.emplace(Key{store.folders_[f].parent, store.folderName(f)}, f);
        }
    }
}

std::uint32_t TWScanStore::Lookup::child(std::uint32_t parent, QByteArrayView name) const {
    const auto it = children_.find(Key{parent, name});
    return it == children_.end() ? kNone : it->second;
}

namespace {

// Keeps a lone "/" as it is, since cutting that would turn the root of the file system into an
// empty path.
QByteArrayView withoutTrailingSlashes(QByteArrayView p) {
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    return p;
}

}  // namespace

// Strips the store's root from the path and then goes down one name at a time. The answer is kNone
// when the path lies outside the root or a name on the way has no folder record.
std::uint32_t TWScanStore::Lookup::folder(QByteArrayView path) const {
    path = withoutTrailingSlashes(path);
    const QByteArrayView root = withoutTrailingSlashes(store_.rootPath_);
    QByteArrayView rest;
    std::uint32_t at = rootFolder();
    if (root.isEmpty()) {
        // A store built from nodes: "/" is a folder of its own at the top.
        if (!path.startsWith('/'))
            return kNone;
        at = child(rootFolder(), "/");
        if (at == kNone)
            return kNone;
        rest = path.sliced(1);
    } else if (path == root) {
        return rootFolder();
    } else if (root == "/") {
        if (!path.startsWith('/'))
            return kNone;
        // The separator must be checked as well as the prefix: with root "/home/u", the path
        // "/home/user" starts with it, but its next character is "s", so it lies outside.
        rest = path.sliced(1);
    } else if (path.startsWith(root) && path.size() > root.size() && path[root.size()] == '/') {
        rest = path.sliced(root.size() + 1);
    } else {
        return kNone;
    }
    while (!rest.isEmpty() && at != kNone) {
        const qsizetype slash = rest.indexOf('/');
        const QByteArrayView name = slash < 0 ? rest : rest.first(slash);
        rest = slash < 0 ? QByteArrayView() : rest.sliced(slash + 1);
        // Empty names come from doubled slashes and are skipped, so "a//b" finds the same folder
        // as "a/b".
        if (!name.isEmpty())
            at = child(at, name);
    }
    return at;
}

// Splits "/a/b/" into the folder "/a" and the name "b". The name points into the caller's path and
// must not outlive it. The folder is kNone for "/", for a path without a slash and for a parent
// the store does not have.
std::pair<std::uint32_t, QByteArrayView> TWScanStore::Lookup::parentAndName(QByteArrayView path) const {
    path = withoutTrailingSlashes(path);
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0 || path.size() == 1)
        return {kNone, {}};
    const QByteArrayView parent = slash == 0 ? QByteArrayView("/") : path.first(slash);
    return {folder(parent), path.sliced(slash + 1)};
}

// Tells for each folder whether it is one of the targets or lies below one. The result is indexed
// by store index and has entries for unused slots too; those mean nothing, so read it only at
// indices of real folders.
std::vector<bool> TWScanStore::Lookup::within(const std::vector<std::uint32_t>& targets) const {
    const std::size_t positions = store_.folders_.chunkCount() * kChunkSize;
    std::vector<std::int8_t> state(positions, -1);  // -1 not known yet
    for (std::uint32_t t : targets) {
        if (t < positions)
            state[t] = 1;
    }
    std::vector<std::uint32_t> chain;
    for (std::size_t c = 0; c < store_.folders_.chunkCount(); ++c) {
        for (std::uint32_t slot = 0; slot < store_.folders_.used(c); ++slot) {
            const std::uint32_t f = static_cast<std::uint32_t>((c << kChunkBits) | slot);
            // Up to the first folder already known (or the top), then that
            // answer for the whole way back down.
            chain.clear();
            std::uint32_t g = f;
            // Each folder joins a chain once, as its answer is then known, so the whole pass stays
            // linear even for deep trees. With A as target, starting at A/B/C collects C and B,
            // stops at A and marks both 1.
            while (g != kNone && state[g] < 0) {
                chain.push_back(g);
                g = store_.folders_[g].parent;
            }
            const std::int8_t answer = g == kNone ? 0 : state[g];
            for (std::uint32_t x : chain)
                state[x] = answer;
        }
    }
    return std::vector<bool>(state.begin(), state.end());
}

// --- the client's view ---------------------------------------------------------


qint64 TWScanService::NodeRef::size() const { return store_->node(index_).size; }
qint64 TWScanService::NodeRef::totalSize() const { return store_->node(index_).totalSize; }
bool TWScanService::NodeRef::isDir() const { return store_->node(index_).flags & TWScanStore::isDir; }
bool TWScanService::NodeRef::isPackage() const { return store_->node(index_).flags & TWScanStore::isPackage; }
bool TWScanService::NodeRef::hasOtherNames() const {
    return store_->node(index_).flags & TWScanStore::hasOtherNames;
}
QByteArrayView TWScanService::NodeRef::name() const { return store_->name(index_); }
QByteArray TWScanService::NodeRef::path() const { return store_->path(index_); }
QByteArray TWScanService::NodeRef::parentPath() const {
    // As Node::parentPath() gives it: a root given with a trailing "/" has none.
    QByteArray p = store_->folderPath(store_->node(index_).folder);
    // Stops at one character so that "/" stays the parent of the items directly under it.
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    return p;
}

std::optional<qint64> TWScanService::NodeRef::mtimeSeconds() const {
    const std::int64_t t = store_->node(index_).mtime;
    return t == TWScanStore::kNoDate ? std::nullopt : std::optional<qint64>(t);
}

std::optional<qint64> TWScanService::NodeRef::birthSeconds() const {
    const std::int64_t t = store_->node(index_).birth;
    return t == TWScanStore::kNoDate ? std::nullopt : std::optional<qint64>(t);
}

// The table index alone cannot show absence, since index 0 is a real device; the flag decides.
std::optional<qint64> TWScanService::NodeRef::dev() const {
    const auto& r = store_->node(index_);
    if (!(r.flags & TWScanStore::hasDevInode))
        return std::nullopt;
    return static_cast<qint64>(store_->device(r.device));
}

std::optional<qint64> TWScanService::NodeRef::inode() const {
    const auto& r = store_->node(index_);
    if (!(r.flags & TWScanStore::hasDevInode))
        return std::nullopt;
    return static_cast<qint64>(r.inode);
}

bool TWScanService::NodeRef::hasQuickHash() const {
    const auto* s = store_->side(index_);
    return s && (s->has & TWScanStore::SideRecord::hasQuickHash);
}

bool TWScanService::NodeRef::hasFullHash() const {
    const auto* s = store_->side(index_);
    return s && (s->has & TWScanStore::SideRecord::hasFullHash);
}

bool TWScanService::NodeRef::hasPHash() const {
    const auto* s = store_->side(index_);
    return s && (s->has & TWScanStore::SideRecord::hasPHash);
}

QUuid TWScanService::NodeRef::id() const { return store_->id(index_); }
TWScanService::Node TWScanService::NodeRef::node() const { return store_->makeNode(index_); }

namespace {
const std::shared_ptr<const TWScanStore>& emptyStore() {
    static const std::shared_ptr<const TWScanStore> store = [] {
        auto s = std::make_shared<TWScanStore>(QByteArray());
        // Sealed like any other store, because the position functions need at least the closing
        // total in nodeBases_.
        s->seal();
        return std::shared_ptr<const TWScanStore>(std::move(s));
    }();
    return store;
}
}  // namespace

TWScanService::NodeList::NodeList() : store_(emptyStore()) {}

TWScanService::NodeList::NodeList(const std::vector<TWScanService::Node>& nodes) : store_(TWScanStore::fromNodes(nodes)) {}

// A null store is replaced by the shared empty one, so the other methods never check for null. The
// selection holds store indices, not positions, and must be in the store's order for parentOf() to
// work.
TWScanService::NodeList::NodeList(std::shared_ptr<const TWScanStore> store, std::shared_ptr<const std::vector<std::uint32_t>> selection)
    : store_(store ? std::move(store) : emptyStore()), selection_(std::move(selection)) {}

std::size_t TWScanService::NodeList::size() const { return selection_ ? selection_->size() : store_->nodeCount(); }

std::uint32_t TWScanService::NodeList::storeIndex(std::size_t i) const {
    return selection_ ? (*selection_)[i] : store_->nodeAt(i);
}

// The caller provides room for count values and keeps from + count within size(); neither branch
// checks.
void TWScanService::NodeList::storeIndices(std::size_t from, std::size_t count, std::uint32_t* out) const {
    if (selection_)
        std::copy_n(selection_->begin() + from, count, out);
    else
        store_->nodesAt(from, count, out);
}

// The handle gets a bare pointer and does not keep the store alive, so some copy of the list has
// to.
TWScanService::NodeRef TWScanService::NodeList::ref(std::size_t i) const { return TWScanService::NodeRef(store_.get(), storeIndex(i)); }

std::optional<std::size_t> TWScanService::NodeList::parentOf(std::size_t i) const {
    const std::uint32_t folder = store_->node(storeIndex(i)).folder;
    // The folder record names the node that stands for that folder. It is kNone when the folder
    // has none, as with the scan's root.
    const std::uint32_t parentNode = store_->folder(folder).node;
    if (parentNode == TWScanStore::kNone)
        return std::nullopt;
    if (!selection_)
        return store_->positionOf(parentNode);
    // A selection keeps the store's order: find the parent's position in it.
    const std::size_t position = store_->positionOf(parentNode);
    const auto it = std::lower_bound(selection_->begin(), selection_->end(), position,
                                     [&](std::uint32_t a, std::size_t p) { return store_->positionOf(a) < p; });
    // The search lands on the first entry not before the parent, which may be another node. With
    // selection 2, 5, 9 a parent 5 gives position 1, while a parent 4 also lands on 5 and means
    // that the folder was left out of this list.
    if (it == selection_->end() || *it != parentNode)
        return std::nullopt;
    return static_cast<std::size_t>(it - selection_->begin());
}

std::vector<TWScanService::Node> TWScanService::NodeList::toVector() const {
    std::vector<TWScanService::Node> out;
    out.reserve(size());
    for (std::size_t i = 0; i < size(); ++i)
        out.push_back((*this)[i]);
    return out;
}
