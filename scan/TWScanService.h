#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include "scan/TWCompactOptional.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

class TWScanStore;

// The name every file tool posts on platform::NotificationCenter::defaultCenter()
// to stop every running and queued scan.
inline constexpr char TWScanServiceRequestCancel[] = "TWScanServiceRequestCancel";

// The one scanner of the file tools. It runs one walk at a time, lets
// identical requests share a walk, forwards progress to every waiter, keeps
// the last result of each request and keeps removed items out of later
// results. Every callback to a client runs on the GUI thread.
//
// Paths are bytes (QFile::encodeName form) throughout: a Linux name need not
// survive a trip through QString.
//
// Reading a result (what the file tools build on):
//   - Result::nodes is a NodeList: the nodes in a compact store (about 85
//     bytes a node with its name), shared by every copy of the result. Copy
//     results freely, across threads too; a copy stays valid for as long as
//     it is held, whatever the service's cache does.
//   - Walk large lists through refs, which allocate nothing:
//       for (std::size_t i = 0; i < result.nodes.size(); ++i) {
//           const TWScanService::NodeRef n = result.nodes.ref(i);
//           if (!n.isDir() && n.size() >= minimum) keep.push_back(i);
//       }
//     and make full Node values (result.nodes[i], or ref.node()) only for
//     what is handed on: the rows on screen, a group, the items to delete.
//     Paths are built on demand (NodeRef::path(), Node::path).
//   - The tree of a scan with includeDirectories (the space analyzer):
//     NodeList::parentOf(i) is the position of the folder node that holds
//     node i; the root itself has no node.
//   - A node's identifier is stable: node i of one result gives the same
//     QUuid each time it is made, and never the same as another scan's.
//   - Lists of your own: NodeList(std::vector<Node>) keeps every field.
class TWScanService final : public QObject {
    Q_OBJECT
public:
    // How a request ended. A cancelled request's waiters are still completed
    // exactly once, with this outcome and no nodes.
    enum class Outcome : std::uint8_t { finished, cancelled };

    struct Options {
        enum class PresetKind : int {
            spaceAnalyzer = 0,
            duplicateFinder = 1,
            largeOldFinder = 2,
            installersFinder = 3,
            similarPhotos = 4,
            appRemnants = 5,
        };

        bool skipHidden = true;
        bool skipPackages = true;  // identity only; packages follow recordPackages
        bool recordPackages = true;
        bool includeDirectories = false;
        bool followSymlink = false;
        bool computeQuickHash = false;
        bool computeFullHash = false;
        bool computePHash = false;
        std::optional<QSet<QString>> allowedUTIs;
        bool skipPlaceholders = true;
        bool recordPackageSize = true;
        bool lazyPackageSize = true;
        bool heuristicPlaceholderOnly = true;
        std::optional<QString> scanKey;
        std::vector<QByteArray> excludedPrefixes;  // absolute paths, plain string prefixes
        QSet<QByteArray> excludedDirNames;
        QSet<QByteArray> excludedFileNames;
        QSet<QByteArray> excludedFileExtensions;  // lower case, without the dot
        qint64 minFileSize = 0;
        bool skipVolumesMounts = false;

        Options() = default;
        Options(bool skipHidden, bool skipPackages);

        // A client feature's options for a root (see ScanPresets.cpp).
        static Options preset(PresetKind kind, const QByteArray& root);
        // System prefixes, then the home groups selected by mask (bits 1, 2,
        // 4, 8) when the root lies in the home folder.
        static std::vector<QByteArray> exclusionPrefixes(const QByteArray& root, int mask);
        static void appendExcludedPrefix(std::vector<QByteArray>& list, const QByteArray& path);
        static QString scanKeyFor(PresetKind kind);

        bool operator==(const Options& other) const;
        bool operator!=(const Options& other) const { return !(*this == other); }
        // Agrees with ==; seeded per process, so never stored.
        std::size_t hash() const;
    };

    // One file, package or folder found by a scan, as a full value: made
    // from the result's compact store when a node is handed out (rows,
    // groups, deletion), and freely changed on a client's own copy. The name,
    // parent path and URL are derived from the path; the optional fields keep
    // "absent" inside the value (TWCompactOptional reads like std::optional).
    // A walk fills dev and inode of every file it read the status of.
    struct Node {
        QUuid id;
        QByteArray path;
        qint64 size = 0;       // on-disk bytes in an on-disk scan, else logical; 0 for a folder
        qint64 totalSize = 0;  // logical bytes in an on-disk scan, else 0
        TWOptionalDate mtime;
        TWOptionalDate birth;
        TWOptionalString uti;
        TWOptionalInt64 dev;
        TWOptionalInt64 inode;
        TWOptionalBytes quickHash;
        TWOptionalBytes fullHash;
        TWOptionalUInt64 pHash64;
        TWOptionalInt width;
        TWOptionalInt height;
        TWOptionalString fileType;
        bool isDir = false;
        bool isPackage = false;
        bool hasOtherNames = false;  // a file with hard links

        QByteArray name() const;        // last path component
        QByteArray parentPath() const;  // the folder that holds the item
        QUrl url() const;

        bool operator==(const Node& other) const;
        bool operator!=(const Node& other) const { return !(*this == other); }
        std::size_t hash() const;
    };

    class NodeList;

    // A light handle on one node of a result: reads its fields straight from
    // the result's compact store, allocating nothing except for path().
    // Valid while the NodeList it came from (or a copy of it) lives.
    class NodeRef {
    public:
        qint64 size() const;
        qint64 totalSize() const;
        bool isDir() const;
        bool isPackage() const;
        bool hasOtherNames() const;   // a file with hard links
        QByteArrayView name() const;  // last path component
        QByteArray path() const;      // built from the folder chain
        QByteArray parentPath() const;
        std::optional<qint64> mtimeSeconds() const;
        std::optional<qint64> birthSeconds() const;
        std::optional<qint64> dev() const;
        std::optional<qint64> inode() const;
        bool hasQuickHash() const;
        bool hasFullHash() const;
        bool hasPHash() const;
        QUuid id() const;
        Node node() const;  // the full value

    private:
        friend class TWScanService::NodeList;
        friend class ::TWScanStore;
        NodeRef(const TWScanStore* store, std::uint32_t index) : store_(store), index_(index) {}
        const TWScanStore* store_;
        std::uint32_t index_;
    };

    // The nodes of a result, in the order the walk delivered them. An
    // immutable view of a compact store (about 64 bytes a node plus its name
    // and folder), shared by every copy: copying a list or a result is cheap
    // and safe across threads, and a list stays valid as long as it is held
    // (the service's cache dropping its result does not matter).
    //
    // Read large lists through ref(i) (no allocation) and make full Node
    // values (operator[], iteration) only for what is handed on: groups,
    // rows, deletion. Indices are positions in this list.
    class NodeList {
    public:
        NodeList();
        // A list of the given nodes in their order, identifiers kept (tests,
        // lists built by hand).
        NodeList(const std::vector<Node>& nodes);
        NodeList(std::initializer_list<Node> nodes) : NodeList(std::vector<Node>(nodes)) {}

        std::size_t size() const;
        bool empty() const { return size() == 0; }
        // Full values, made on each call (const: a change to one would be lost).
        const Node operator[](std::size_t i) const { return ref(i).node(); }
        const Node front() const { return (*this)[0]; }
        const Node back() const { return (*this)[size() - 1]; }
        NodeRef ref(std::size_t i) const;
        // The position of the folder node that holds node i, when that folder
        // has a node in this list (scans with includeDirectories).
        std::optional<std::size_t> parentOf(std::size_t i) const;
        std::vector<Node> toVector() const;

        // Iteration makes full Node values one at a time.
        class const_iterator {
        public:
            using iterator_category = std::input_iterator_tag;
            using value_type = Node;
            using difference_type = std::ptrdiff_t;
            using pointer = void;
            using reference = const Node;
            const Node operator*() const { return (*list_)[i_]; }
            const_iterator& operator++() {
                ++i_;
                return *this;
            }
            bool operator==(const const_iterator& o) const { return i_ == o.i_; }
            bool operator!=(const const_iterator& o) const { return i_ != o.i_; }

        private:
            friend class NodeList;
            const_iterator(const NodeList* list, std::size_t i) : list_(list), i_(i) {}
            const NodeList* list_;
            std::size_t i_;
        };
        const_iterator begin() const { return const_iterator(this, 0); }
        const_iterator end() const { return const_iterator(this, size()); }

        // The store and the positions of the store's nodes this list holds
        // (all of them when selection is null). The engine's own.
        NodeList(std::shared_ptr<const TWScanStore> store,
                 std::shared_ptr<const std::vector<std::uint32_t>> selection = nullptr);
        const std::shared_ptr<const TWScanStore>& store() const { return store_; }
        std::uint32_t storeIndex(std::size_t i) const;
        // storeIndex() of count positions from `from` on, into out (cheaper
        // than one call each).
        void storeIndices(std::size_t from, std::size_t count, std::uint32_t* out) const;

    private:
        std::shared_ptr<const TWScanStore> store_;
        std::shared_ptr<const std::vector<std::uint32_t>> selection_;
    };

    struct Result {
        QByteArray root;
        QDateTime startedAt;
        std::optional<QDateTime> finishedAt;
        NodeList nodes;
        qint64 totalBytes = 0;
        // Folders the walk found but could not read (no permission, an I/O
        // error): what lies below them is missing from nodes.
        qint64 unreadableFolders = 0;
        // The first of them met (up to kUnreadableNamed), for saying which.
        QList<QByteArray> unreadablePaths;
        static constexpr qsizetype kUnreadableNamed = 20;
        // Images of a scan with computePHash that got no perceptual hash, by
        // why: they are missing from whatever compares pictures.
        struct ImagesLeftOut {
            qint64 notDecoded = 0;          // not read as a picture: damaged, or of no known format
            qint64 tooMuchMemory = 0;       // its decode would pass the memory budget
            qint64 tooManyScans = 0;        // a JPEG of more scans than the limit
            qint64 heifUnavailable = 0;     // HEIF, and libheif cannot be opened
            qint64 decoderUnavailable = 0;  // the image decoder module cannot be loaded
            qint64 total() const {
                return notDecoded + tooMuchMemory + tooManyScans + heifUnavailable + decoderUnavailable;
            }
            bool operator==(const ImagesLeftOut&) const = default;
        };
        ImagesLeftOut imagesLeftOut;
        Outcome outcome = Outcome::finished;

        bool isCancelled() const { return outcome == Outcome::cancelled; }
    };

    struct ProgressInfo {
        qint64 scannedFiles = 0;
        qint64 scannedDirs = 0;
        qint64 bytes = 0;
        QByteArray currentPath;
        double percentComplete = 0.0;

        ProgressInfo() = default;
        ProgressInfo(qint64 scannedFiles, qint64 scannedDirs, qint64 bytes, QByteArray currentPath,
                     double percentComplete)
            : scannedFiles(scannedFiles), scannedDirs(scannedDirs), bytes(bytes),
              currentPath(std::move(currentPath)), percentComplete(percentComplete) {}
    };

    using Group = std::vector<Node>;
    using ProgressCallback = std::function<void(const ProgressInfo&)>;
    using CompletionCallback = std::function<void(const Result&)>;
    using GroupsCallback = std::function<void(std::vector<Group> groups)>;
    using DuplicatesCallback = std::function<void(std::vector<Group> groups, Outcome outcome)>;
    // Full hash of one file (the seam grouping uses; fullHashOfFile by
    // default). Called from several threads at once.
    using FullHashFunction = std::function<std::optional<QByteArray>(const QByteArray& path)>;

    static TWScanService& shared();

    // Tests build their own services; the shared one lives for the process.
    explicit TWScanService(QObject* parent = nullptr);
    ~TWScanService() override;
    TWScanService(const TWScanService&) = delete;
    TWScanService& operator=(const TWScanService&) = delete;

    // Callbacks run on the GUI thread and are dropped once context (when
    // given) is gone.
    void scan(const QByteArray& root, const Options& options, std::vector<Result> reuseSubtrees,
              ProgressCallback progress, CompletionCallback completion, QObject* context = nullptr);

    // "<resolved root URL>|<scanKey or empty>|<options hash>".
    QString scanKey(const QByteArray& root, const Options& options) const;

    // Records removed items; returns how many paths were new. Results of
    // operations created before the mark drop these nodes and, for a folder,
    // the nodes below it.
    int markDeleted(const std::vector<QByteArray>& paths);
    quint64 deletionEpoch() const;

    // Stops every scan and duplicate search (between files and between chunks
    // of a file while it hashes); each waiter is completed once with
    // Outcome::cancelled at once.
    void cancelAll();
    // The one request, and a duplicate search started with these options.
    void cancelScan(const QByteArray& root, const Options& options);
    // Stops everything and waits for the walk thread to end; later requests
    // are answered cancelled. The shared service does this when the
    // application is about to quit.
    void shutdown();

    // Scans with hashing on and groups the files of equal content, as one
    // request: an identical search joins it until its groups are made, and a
    // cancel stops it during the walk or the hashing (Outcome::cancelled, no
    // groups; a partial result is never grouped). Progress is one rising
    // fraction: the walk's reports fill the first half, then the hashing
    // stage reports its own counts (files hashed) up to 1.0.
    void findDuplicates(const QByteArray& root, const Options& options, bool useFullHash,
                        ProgressCallback progress, DuplicatesCallback completion, QObject* context = nullptr);

    // The duplicate search without the service, on the calling thread (and
    // the walk's workers): benchmarks and tools. The same groups as
    // findDuplicates.
    static std::vector<Group> findDuplicatesNow(const QByteArray& root, const Options& options, bool useFullHash);

    // Synchronous: progress zero or more times, then completion once, all on
    // the calling thread. Nodes in the answer are copies.
    static void groupDuplicates(const Result& result, bool useFullHash, const GroupsCallback& completion,
                                const ProgressCallback& progress, const FullHashFunction& fullHash = {});

    // Cache-aware entries.
    std::optional<Result> cachedResult(const QByteArray& root, const Options& options) const;
    std::vector<Result> reusableSubtrees(const QByteArray& root, const Options& options) const;
    void scanUsingCache(const QByteArray& root, Options options, bool quickHash, bool fullHash, bool pHash,
                        ProgressCallback progress, CompletionCallback completion, bool force,
                        QObject* context = nullptr);
    void scanWithCachePolicy(const QByteArray& root, const Options& options, bool useCache,
                             std::optional<double> maxAgeSeconds, ProgressCallback progress,
                             CompletionCallback completion, bool force, QObject* context = nullptr);
    // The cache keeps the last result of each request up to a total number of
    // nodes, dropping the least recently used results first (a lookup counts
    // as a use). A result already handed to a client stays valid.
    static constexpr qint64 kDefaultCacheNodeLimit = 4'000'000;
    int cacheCount() const;
    qint64 cachedNodeCount() const;
    void setCacheNodeLimit(qint64 nodes);
    // The nodes at or below folder, with folder as the root.
    static Result subtreeResult(const Result& source, const QByteArray& folder);

    // Worker threads of a walk: 0 restores the default (CPUs clamped to 2..8).
    static void setWorkerCountOverride(int workers);

    struct State;  // shared with running operations, which hold it weakly

signals:
    void cacheChanged(const QString& key);

private:
    std::shared_ptr<State> state_;
};

std::size_t qHash(const TWScanService::Options& options, std::size_t seed = 0);
std::size_t qHash(const TWScanService::Node& node, std::size_t seed = 0);

template <>
struct std::hash<TWScanService::Options> {
    std::size_t operator()(const TWScanService::Options& o) const { return o.hash(); }
};
template <>
struct std::hash<TWScanService::Node> {
    std::size_t operator()(const TWScanService::Node& n) const { return n.hash(); }
};
