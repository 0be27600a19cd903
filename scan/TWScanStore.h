#pragma once

#include "scan/TWScanService.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHashFunctions>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

// The compact store behind a scan result. Clients never see it: they read
// TWScanService::NodeList and NodeRef (TWScanService.h). The walk's workers
// fill it in parallel, each into chunks of its own, so the finished store is
// the result without a single node being moved.
//
// A node is one 64-byte plain record: sizes, dates as whole seconds, inode,
// a device index, the folder that holds it, its name in a shared name pool,
// and an index into a side table for the rare fields (hashes, pixel sizes,
// an identifier taken over from another result). Folders have 16-byte
// records of their own (parent, name, their node if they have one), so a
// path is rebuilt on demand from the folder chain and the name, and names
// are stored once. Records are addressed by 32-bit indices: chunk number in
// the high bits, slot in the low bits.
class TWScanStore final {
public:
    static constexpr std::uint32_t kNone = 0xffffffffu;
    static constexpr std::int64_t kNoDate = INT64_MIN;
    static constexpr unsigned kChunkBits = 10;
    static constexpr std::uint32_t kChunkSize = 1u << kChunkBits;

    enum Flag : std::uint8_t {
        isDir = 1,
        isPackage = 2,
        hasDevInode = 4,
        // A regular file whose content may be read (a duplicate search
        // hashes only these).
        readable = 8,
        // A file with more than one name (hard links): its bytes are on
        // the disk once, whichever name the walk met first.
        hasOtherNames = 16,
    };

    struct NodeRecord {
        std::int64_t size;
        std::int64_t totalSize;
        std::int64_t mtime;  // seconds since the epoch, or kNoDate
        std::int64_t birth;
        std::uint64_t inode;
        std::uint32_t folder;  // the folder that holds the node
        std::uint32_t name;    // name reference
        std::uint32_t side;    // side record, or kNone
        std::uint16_t nameLength;
        std::uint16_t device;  // device table index
        std::uint16_t type;    // type table index; 0 for none
        std::uint8_t flags;
        std::uint8_t reserved;
    };
    static_assert(sizeof(NodeRecord) == 64);

    struct FolderRecord {
        std::uint32_t parent;  // kNone for the root
        std::uint32_t name;
        std::uint32_t node;  // the folder's own node, or kNone
        std::uint16_t nameLength;
        std::uint16_t reserved;
    };
    static_assert(sizeof(FolderRecord) == 16);

    // The rare fields. Byte values live in the name pool.
    struct SideRecord {
        enum Has : std::uint16_t {
            hasQuickHash = 1,
            hasFullHash = 2,
            hasPHash = 4,
            hasWidth = 8,
            hasHeight = 16,
            hasId = 32,
            hasFileType = 64,  // fileType differs from uti
        };
        std::uint64_t pHash;
        std::uint64_t idHigh;
        std::uint64_t idLow;
        std::uint32_t quickHash;  // byte references
        std::uint32_t fullHash;
        std::int32_t width;
        std::int32_t height;
        std::uint16_t quickLength;
        std::uint16_t fullLength;
        std::uint16_t fileType;
        std::uint16_t has;
    };

    // The memory of a store's records and names, handed out in pieces of at
    // most kRegionBytes. A store's first pieces come from the allocator; once
    // it holds more than kSmallBytes, pieces are cut from 2 MiB regions
    // marked for huge pages. A large walk writes megabytes of records, and
    // on 4 KiB pages every fresh page costs a fault: on a virtual machine
    // those faults were the largest part of the walk's own processor time.
    // Half a megabyte (about 7,000 files) keeps a small scan off huge pages
    // while a large one takes only 128 small faults before its first.
    // Pieces live as long as the store; nothing is freed before.
    class Arena {
    public:
        static constexpr std::size_t kRegionBytes = std::size_t(2) << 20;
        static constexpr std::size_t kSmallBytes = std::size_t(512) << 10;
        Arena() = default;
        ~Arena();
        Arena(const Arena&) = delete;
        Arena& operator=(const Arena&) = delete;
        void* allocate(std::size_t bytes);

    private:
        std::mutex lock_;
        std::vector<std::unique_ptr<char[]>> small_;
        std::vector<void*> regions_;
        char* next_ = nullptr;
        std::size_t left_ = 0;
        std::size_t total_ = 0;
    };

    // Storage in chunks of kChunkSize records. Each writer claims whole
    // chunks (under a lock, once per chunk) and fills them alone.
    template <typename T>
    class Chunks {
        static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

    public:
        explicit Chunks(Arena* arena) : arena_(arena) {}
        T& operator[](std::uint32_t i) { return chunks_[i >> kChunkBits][i & (kChunkSize - 1)]; }
        const T& operator[](std::uint32_t i) const { return chunks_[i >> kChunkBits][i & (kChunkSize - 1)]; }
        std::size_t chunkCount() const { return chunks_.size(); }
        std::uint32_t used(std::size_t chunk) const { return used_[chunk]; }
        std::size_t bytes() const { return chunks_.size() * kChunkSize * sizeof(T); }

        class Writer {
        public:
            explicit Writer(Chunks* owner = nullptr) : owner_(owner) {}
            std::uint32_t push(const T& value) {
                if (filled_ == kChunkSize)
                    claim();
                data_[filled_] = value;
                return (chunk_ << kChunkBits) | filled_++;
            }
            T& at(std::uint32_t index) { return data_[index & (kChunkSize - 1)]; }  // in the current chunk only
            void finish() {
                if (chunk_ != kNone)
                    owner_->used_[chunk_] = filled_;
            }

        private:
            void claim() {
                finish();
                std::lock_guard lock(owner_->lock_);
                chunk_ = static_cast<std::uint32_t>(owner_->chunks_.size());
                data_ = static_cast<T*>(owner_->arena_->allocate(kChunkSize * sizeof(T)));
                owner_->chunks_.push_back(data_);
                owner_->used_.push_back(0);
                filled_ = 0;
            }
            Chunks* owner_;
            T* data_ = nullptr;
            std::uint32_t chunk_ = kNone;
            std::uint32_t filled_ = kChunkSize;
        };

    private:
        Arena* arena_;
        std::mutex lock_;
        std::vector<T*> chunks_;
        std::vector<std::uint32_t> used_;
    };

    // Bytes (names, hash digests) in blocks of 64 KiB; a reference is the
    // block number in the high 16 bits and the offset in the low 16. A value
    // holds at most 65,535 bytes (a name at most 255).
    class Bytes {
    public:
        explicit Bytes(Arena* arena) : arena_(arena) {}
        static constexpr std::size_t kMaxLength = 0xffff;
        QByteArrayView view(std::uint32_t ref, std::uint32_t length) const;
        std::size_t bytes() const { return allocated_; }

        class Writer {
        public:
            explicit Writer(Bytes* owner = nullptr) : owner_(owner) {}
            std::uint32_t add(const char* data, std::size_t length);

        private:
            Bytes* owner_;
            char* block_ = nullptr;
            std::uint32_t blockId_ = 0;
            std::size_t used_ = kBlockSize;
        };

    private:
        static constexpr std::size_t kBlockSize = 1 << 16;
        std::uint32_t newBlock(std::size_t size, char** data);
        Arena* arena_;
        std::mutex lock_;
        std::vector<char*> blocks_;
        std::size_t allocated_ = 0;
    };

    // Small tables shared by the writers: type identifiers and devices. A
    // writer keeps its own memo and asks here once per new value.
    std::uint16_t typeIndex(const QString& identifier);
    std::uint16_t deviceIndex(std::uint64_t device);

    // Everything one walk worker (or one builder) writes with.
    struct Writer {
        explicit Writer(TWScanStore& store)
            : nodes(&store.nodes_), folders(&store.folders_), side(&store.side_), bytes(&store.bytes_), owner(&store) {}
        Chunks<NodeRecord>::Writer nodes;
        Chunks<FolderRecord>::Writer folders;
        Chunks<SideRecord>::Writer side;
        Bytes::Writer bytes;
        TWScanStore* owner;
        std::uint64_t lastDevice = ~std::uint64_t(0);
        std::uint16_t lastDeviceIndex = 0;

        std::uint16_t device(std::uint64_t dev) {
            if (dev != lastDevice) {
                lastDeviceIndex = owner->deviceIndex(dev);
                lastDevice = dev;
            }
            return lastDeviceIndex;
        }
        std::uint32_t folder(std::uint32_t parent, const char* name, std::size_t length, std::uint32_t node = kNone);
        void finish() {
            nodes.finish();
            folders.finish();
            side.finish();
        }
    };

    // rootPath names the folder the walk started from (the root folder is
    // folder 0, made here).
    explicit TWScanStore(QByteArray rootPath);
    TWScanStore(const TWScanStore&) = delete;
    TWScanStore& operator=(const TWScanStore&) = delete;

    // After every writer has finished: counts the nodes. The store is then
    // read-only and safe to read from any thread.
    void seal();

    // A store of the given nodes, in their order, with their identifiers
    // (tests, and results built by hand).
    static std::shared_ptr<const TWScanStore> fromNodes(const std::vector<TWScanService::Node>& nodes);

    static constexpr std::uint32_t rootFolder() { return 0; }
    const QByteArray& rootPath() const { return rootPath_; }

    std::size_t nodeCount() const { return nodeBases_.empty() ? 0 : nodeBases_.back(); }
    // A node's position among all nodes, and back.
    std::uint32_t nodeAt(std::size_t position) const;
    // The nodes at count positions from position on, into out: one search,
    // then a walk along the chunks.
    void nodesAt(std::size_t position, std::size_t count, std::uint32_t* out) const;
    std::size_t positionOf(std::uint32_t node) const;

    const NodeRecord& node(std::uint32_t i) const { return nodes_[i]; }
    const FolderRecord& folder(std::uint32_t i) const { return folders_[i]; }
    // One past the largest folder index (folder indices are sparse below it).
    std::size_t folderIndexLimit() const { return folders_.chunkCount() << kChunkBits; }
    const SideRecord* side(std::uint32_t node) const;
    QByteArrayView name(std::uint32_t node) const;
    QByteArrayView folderName(std::uint32_t folder) const;
    QByteArray folderPath(std::uint32_t folder) const;
    QByteArray path(std::uint32_t node) const;
    QByteArrayView bytesAt(std::uint32_t ref, std::uint32_t length) const { return bytes_.view(ref, length); }
    QString typeName(std::uint16_t index) const;
    std::uint64_t device(std::uint16_t index) const;
    QUuid id(std::uint32_t node) const;
    TWScanService::Node makeNode(std::uint32_t node) const;

    // Copies a node of another store through a writer of this one, keeping
    // its identifier. The other store's root folder becomes intoFolder; its
    // other folders are made anew once each (folderMap remembers them).
    static std::uint32_t importNode(Writer& into, const TWScanStore& from, std::uint32_t node,
                                    std::uint32_t intoFolder, std::unordered_map<std::uint32_t, std::uint32_t>& folderMap);

    // Memory held, for benchmarks.
    std::size_t memoryBytes() const;

    // Finds folders by path without building a path per folder: every
    // folder indexed by its parent and name, paths taken apart into names.
    class Lookup {
    public:
        explicit Lookup(const TWScanStore& store);
        // The folder a path names, or kNone (also for a path outside the root).
        std::uint32_t folder(QByteArrayView path) const;
        // The folder that holds what the path names, and its name; kNone when
        // that folder is not in the store.
        std::pair<std::uint32_t, QByteArrayView> parentAndName(QByteArrayView path) const;
        // For every folder (by index): whether it is one of targets or lies
        // below one. Each folder is looked at once, however deep the tree.
        std::vector<bool> within(const std::vector<std::uint32_t>& targets) const;

    private:
        struct Key {
            std::uint32_t parent;
            QByteArrayView name;
            bool operator==(const Key& o) const { return parent == o.parent && name == o.name; }
        };
        struct KeyHash {
            std::size_t operator()(const Key& k) const { return qHash(k.name, k.parent); }
        };
        std::uint32_t child(std::uint32_t parent, QByteArrayView name) const;
        const TWScanStore& store_;
        std::unordered_map<Key, std::uint32_t, KeyHash> children_;
    };


private:
    friend struct Writer;
    QByteArray rootPath_;
    Arena arena_;  // before the tables that live in it
    Chunks<NodeRecord> nodes_{&arena_};
    Chunks<FolderRecord> folders_{&arena_};
    Chunks<SideRecord> side_{&arena_};
    Bytes bytes_{&arena_};
    std::mutex tablesLock_;
    std::vector<QString> types_;  // index 0: none
    std::vector<std::uint64_t> devices_;
    std::vector<std::size_t> nodeBases_;  // positions where each node chunk starts, then the total
    std::uint64_t idHigh_ = 0;
    std::uint64_t idLow_ = 0;
};
