#include "features/downloads/DownloadsVM.h"

#include "platform/DirEntries.h"
#include "platform/DirectoryWalk.h"
#include "platform/MainThread.h"
#include "platform/Mounts.h"
#include "platform/PathResolver.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"
#include "platform/TypeRegistry.h"
#include "scan/DirectoryAccessManager.h"
#include "ui/DeletedPaths.h"
#include "ui/Helpers.h"
#include "ui/ModelWrites.h"

#include <QCollator>
#include <QFile>
#include <QPointer>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <memory>
#include <new>
#include <mutex>
#include <vector>

using platform::FileFacts;
using platform::MainThread;

namespace {

qint64 effective(const DownloadItem& item, const QHash<QUuid, qint64>& sizes) {
    return ui::measuredOr(sizes, item.id, item.size);
}

// Sizing that no one waits for yields to everything else on a busy machine.
// The scan itself runs at normal priority: the page waits for it, and a
// lowered scan is starved by any other load.
void lowerThreadPriority() {
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 5);
}

// Fresh memory costs a fault per page at its first write; a large block
// about to be filled is made present in one call instead. Not asked for in
// large pages: with the kernel's defragmenting on request, their first
// fault waited for memory to be compacted (up to 0.25 s for one list here).
void prefault(void* start, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    constexpr std::size_t kPage = 4096;
    const auto begin = (reinterpret_cast<std::uintptr_t>(start) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~(kPage - 1);
    if (end > begin + 4 * kPage) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    }
#else
    (void)start;
    (void)bytes;
#endif
}

int workerCount(int asked) {
    if (asked > 0)
        return asked;
    return std::clamp(int(std::thread::hardware_concurrency()), 2, 8);
}

}  // namespace

// ---- enumeration and description ----------------------------------------------

std::optional<QList<DownloadEntry>> enumerateDownloads(const QByteArray& folder, const std::atomic<bool>& cancel) {
    // The Downloads folder itself may be a link (to another disk, say): it is
    // followed. Below it the walk is the shared one: links are entries, it
    // stays on the folder's device and holds few descriptors however deep.
    using platform::DirectoryWalk;
    QList<DownloadEntry> out;
    quint64 seen = 0;
    bool stopped = false;
    const QByteArray root = folder.endsWith('/') && folder.size() > 1 ? folder.chopped(1) : folder;
    const bool walked = DirectoryWalk::walk(root, {}, [&](const DirectoryWalk::Entry& e) {
        if (++seen % DownloadsVM::batchSize == 0 && cancel.load()) {
            stopped = true;
            return DirectoryWalk::Step::stop;
        }
        if (!platform::Paths::survivesText(e.name))
            return DirectoryWalk::Step::skip;
        if (e.facts.isDirectory() && !e.facts.package)
            return DirectoryWalk::Step::descend;
        out.append({e.path, e.facts, -1, {}});
        return DirectoryWalk::Step::skip;
    });
    if (!walked)
        return std::nullopt;
    if (stopped || cancel.load())
        return QList<DownloadEntry>();
    return out;
}

namespace {

// A part of the walk of the Downloads folder: entries listed already, or a
// folder whose whole tree a worker walks. The parts in order give the
// entries in the order of one walk over the folder.
struct DownloadWalkPart {
    QList<DownloadEntry> entries;
    QByteArray subtree;  // empty: the entries are the part
    // The subtree's folder as it was listed: one swapped since is left.
    quint64 device = 0;
    quint64 inode = 0;
};

// Where the walk's entries really lie. Below the Downloads folder the walk
// enters only folders that are no links, so an entry that is no link
// resolves to the folder's real path followed by the rest of its own path:
// no lstat of its folders, as a resolver would need.
struct WalkRoot {
    QByteArray path;      // the Downloads folder as walked
    QByteArray resolved;  // its real path (it may itself be a link)

    // `inside` is the folder itself or lies below it.
    QByteArray resolvedOf(const QByteArray& inside) const {
        if (resolved == path)
            return inside;  // shared, not copied
        return resolved + inside.sliced(path.size());
    }
};

// The walk's choice for an entry: collected (files, links, packages) or
// entered (plain folders); names that are not text are neither.
enum class DownloadsStep { collect, enter, leave };

DownloadsStep downloadsStep(QByteArrayView name, const FileFacts& facts) {
    // Most names are ASCII, which always survive: no round trip through text.
    const bool ascii = std::all_of(name.cbegin(), name.cend(), [](char c) { return uchar(c) < 0x80; });
    if (!ascii && !platform::Paths::survivesText(name.toByteArray()))
        return DownloadsStep::leave;
    return facts.isDirectory() && !facts.package ? DownloadsStep::enter : DownloadsStep::collect;
}

DownloadsStep downloadsStep(const platform::DirectoryWalk::Entry& e) { return downloadsStep(e.name, e.facts); }

// Lists one folder as enumerateDownloads does without going below it: its
// entries, and the folders the walk would enter (same device, no pseudo file
// system), in listing order. False when it cannot be opened.
bool listDownloadsLevel(const QByteArray& folder, bool followRoot, const platform::MountTable* mounts,
                        const std::atomic<bool>& cancel, std::vector<DownloadWalkPart>& out) {
    using platform::DirectoryWalk;
    const auto own = platform::FileFacts::read(folder, followRoot);
    if (!own)
        return false;
    DirectoryWalk::Options options;
    options.followRoot = followRoot;
    options.mounts = mounts;
    QList<DownloadEntry> entries;
    QList<std::pair<QByteArray, FileFacts>> folders;
    quint64 seen = 0;
    const bool walked = DirectoryWalk::walk(folder, options, [&](const DirectoryWalk::Entry& e) {
        if (++seen % DownloadsVM::batchSize == 0 && cancel.load())
            return DirectoryWalk::Step::stop;
        switch (downloadsStep(e)) {
        case DownloadsStep::leave: break;
        case DownloadsStep::enter:
            if (e.facts.device == own->device && !DirectoryWalk::isPseudoFileSystemPath(e.path))
                folders.append({e.path, e.facts});
            break;
        case DownloadsStep::collect: entries.append({e.path, e.facts, -1, {}}); break;
        }
        return DirectoryWalk::Step::skip;
    });
    if (!walked)
        return false;
    for (qsizetype i = 0; i < entries.size(); i += DownloadsVM::batchSize)
        out.push_back({entries.mid(i, DownloadsVM::batchSize), {}});
    for (const auto& [path, facts] : std::as_const(folders))
        out.push_back({{}, path, facts.device, facts.inode});
    return true;
}

// The parts of the walk below a folder: its own level listed, and the
// folders below it opened a level further while they are too few to keep
// every worker busy. Nothing when the folder cannot be opened.
std::vector<DownloadWalkPart> planDownloadsWalk(const QByteArray& folder, int workers,
                                                const platform::MountTable* mounts, const std::atomic<bool>& cancel) {
    const QByteArray root = folder.endsWith('/') && folder.size() > 1 ? folder.chopped(1) : folder;
    std::vector<DownloadWalkPart> parts;
    if (!listDownloadsLevel(root, true, mounts, cancel, parts))
        return {};
    for (int round = 0; round < 3; ++round) {
        const auto trees = std::count_if(parts.begin(), parts.end(), [](const auto& p) { return !p.subtree.isEmpty(); });
        if (trees == 0 || trees >= 4 * workers || cancel.load())
            break;
        std::vector<DownloadWalkPart> next;
        for (DownloadWalkPart& p : parts) {
            if (p.subtree.isEmpty())
                next.push_back(std::move(p));
            else
                listDownloadsLevel(p.subtree, false, mounts, cancel, next);  // unreadable: left out, as the walk does
        }
        parts = std::move(next);
    }
    // An empty folder still gives one (empty) part.
    if (parts.empty())
        parts.push_back({});
    return parts;
}

// Hands each entry of a part to `take`, in walk order; the cancel flag is
// read before every entry.
// What one worker's walks of subtrees share: a listing buffer used again
// for every folder, and the mount points below the Downloads folder by the
// paths the walk gives them (an entry that is one is not even looked at: a
// dead network mount would hang the look).
struct SubtreeWalk {
    const platform::MountTable* mounts = nullptr;
    const QSet<QByteArray>* mountPoints = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    platform::ListingBuffer* listing = nullptr;
};

// Levels below a part's folder held open at once; deeper folders are walked
// by the shared walk, which holds few descriptors however deep.
constexpr int kHeldLevels = 16;

// The subtree below the open folder `fd`, named `path`, by the shared walk
// (links are entries, it stays on the folder's device). False once cancelled.
template <class Take>
bool walkDownloadsBelow(int fd, const QByteArray& path, const SubtreeWalk& w, Take& take) {
    using platform::DirectoryWalk;
    bool stopped = false;
    DirectoryWalk::Options options;
    // From the folder held, not by its path again: a folder above it swapped
    // for a link meanwhile would lead the walk elsewhere.
    options.rootFd = fd;
    options.mounts = w.mounts;
    DirectoryWalk::walk(path, options, [&](const DirectoryWalk::Entry& e) {
        if (w.cancel->load()) {
            stopped = true;
            return DirectoryWalk::Step::stop;
        }
        switch (downloadsStep(e)) {
        case DownloadsStep::leave: return DirectoryWalk::Step::skip;
        case DownloadsStep::enter: return DirectoryWalk::Step::descend;
        case DownloadsStep::collect: break;
        }
        take(DownloadEntry{e.path, e.facts, e.folderFd, {}});
        return DirectoryWalk::Step::skip;
    });
    return !stopped;
}

// One open folder's entries and then, in listing order, the folders below
// it, as the shared walk gives them, but listed into the worker's buffer and
// read relative to the folder: the only allocation an entry costs is its
// path. False once cancelled.
template <class Take>
bool walkDownloadsFolder(int fd, const QByteArray& path, quint64 device, int level, const SubtreeWalk& w,
                         Take& take) {
    using platform::DirectoryWalk;
    struct Sub {
        QByteArray path;
        qsizetype nameAt = 0;
        quint64 inode = 0;
    };
    std::vector<Sub> subs;
    bool stopped = false;
    platform::forEachEntry(fd, *w.listing, [&](const char* name, std::size_t length, std::uint8_t) {
        if (w.cancel->load(std::memory_order_relaxed)) {
            stopped = true;
            return false;
        }
        if (name[0] == '.')
            return true;  // hidden
        QByteArray entryPath(path.size() + 1 + qsizetype(length), Qt::Uninitialized);
        char* out = entryPath.data();
        std::memcpy(out, path.constData(), std::size_t(path.size()));
        out[path.size()] = '/';
        std::memcpy(out + path.size() + 1, name, length);
        if (!w.mountPoints->isEmpty() && w.mountPoints->contains(entryPath))
            return true;
        const std::optional<FileFacts> facts = FileFacts::readAt(fd, name, /*followLinks=*/false);
        if (!facts)
            return true;  // gone since the listing
        switch (downloadsStep(QByteArrayView(name, qsizetype(length)), *facts)) {
        case DownloadsStep::leave: return true;
        case DownloadsStep::enter:
            if (facts->device == device && !DirectoryWalk::isPseudoFileSystemPath(entryPath))
                subs.push_back({std::move(entryPath), path.size() + 1, facts->inode});
            return true;
        case DownloadsStep::collect: break;
        }
        take(DownloadEntry{std::move(entryPath), *facts, fd, {}});
        return true;
    });
    for (const Sub& sub : subs) {
        if (stopped || w.cancel->load())
            return false;
        const int child = ::openat(fd, sub.path.constData() + sub.nameAt,
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (child < 0)
            continue;
        struct stat st {};
        // Swapped for another folder (or another device) since it was listed: left.
        if (::fstat(child, &st) == 0 && quint64(st.st_dev) == device && quint64(st.st_ino) == sub.inode)
            stopped = level + 1 >= kHeldLevels ? !walkDownloadsBelow(child, sub.path, w, take)
                                               : !walkDownloadsFolder(child, sub.path, device, level + 1, w, take);
        ::close(child);
    }
    return !stopped;
}

// Hands each entry of a part to `take`, in walk order; the cancel flag is
// read before every entry.
template <class Take>
void walkDownloadsPart(const DownloadWalkPart& part, const WalkRoot& root, const SubtreeWalk& w, Take take) {
    auto known = [&root, &take](DownloadEntry entry) {
        if (entry.facts.kind != FileFacts::Kind::symlink)
            entry.resolvedPath = root.resolvedOf(entry.path);
        take(entry);
    };
    if (part.subtree.isEmpty()) {
        for (const DownloadEntry& entry : part.entries) {
            if (w.cancel->load())
                return;
            known(entry);
        }
        return;
    }
    const int fd = platform::SafeFile::openFolder(part.subtree, /*followLast=*/false);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && quint64(st.st_dev) == part.device && quint64(st.st_ino) == part.inode)
        walkDownloadsFolder(fd, part.subtree, part.device, 0, w, known);
    ::close(fd);
}

// The storage of the scan's list, shared by the workers: a block reserved
// for as many items as a very large folder holds, of which only the slots
// items are placed in are ever touched. Workers take slots from it a
// block at a time, and the finished items are put in their order in place,
// so the list needs no second copy of them (fresh memory costs a fault per
// page at its first write, here as much as the items' own describing).
struct ItemSlab {
    static constexpr std::size_t kDefaultCapacity = std::size_t(1) << 20;
    const std::size_t capacity;
    // Slots a worker takes at once (a quarter megabyte), made present in one
    // call: a fault per page costs far more.
    const std::size_t block;
    QTypedArrayData<DownloadItem>* header = nullptr;
    DownloadItem* items = nullptr;
    std::atomic<std::size_t> next{0};

    explicit ItemSlab(std::size_t reserved)
        : capacity(reserved > 0 ? reserved : kDefaultCapacity),
          block(std::clamp<std::size_t>(capacity / 64, 1, (std::size_t(256) << 10) / sizeof(DownloadItem))) {
        const auto [h, data] = QTypedArrayData<DownloadItem>::allocate(qsizetype(capacity));
        header = h;
        items = h ? data : nullptr;
    }
    ItemSlab(const ItemSlab&) = delete;
    ItemSlab& operator=(const ItemSlab&) = delete;
    // Its items are destroyed (or handed over) by then.
    ~ItemSlab() {
        if (header)
            QTypedArrayData<DownloadItem>::deallocate(header);
    }
    // `block` free slots, or none when it is full (or could not be reserved).
    DownloadItem* claim() {
        if (!items)
            return nullptr;
        const std::size_t at = next.fetch_add(block, std::memory_order_relaxed);
        if (at + block > capacity)
            return nullptr;
        prefault(items + at, block * sizeof(DownloadItem));
        return items + at;
    }
    // The slots ever handed out.
    std::size_t claimed() const { return std::min(next.load(), capacity); }
    bool holds(const DownloadItem* item) const { return items && item >= items && item < items + capacity; }
    // The list of the first `size` slots, which holds the storage from now.
    QList<DownloadItem> handOver(qsizetype size) {
        QList<DownloadItem> list(QArrayDataPointer<DownloadItem>(std::exchange(header, nullptr), items, size));
        items = nullptr;
        return list;
    }
};

// Where one worker keeps the items it makes: blocks of the shared slab,
// and once that is full large chunks of its own that never move (a growing
// list moves its items at every growth) and are made present in one call
// each, where small blocks per part cost the allocator a heap extension and
// a fault for every few items.
struct DescribeArena {
    // One large page each.
    static constexpr std::size_t kChunkBytes = std::size_t(2) << 20;
    static constexpr std::size_t kChunk = kChunkBytes / sizeof(DownloadItem);
    struct Chunk {
        DownloadItem* items = nullptr;
        std::size_t used = 0;
        std::size_t capacity = 0;
        bool owned = false;  // false: slots of the slab
    };
    std::vector<Chunk> chunks;
    ItemSlab* slab = nullptr;

    explicit DescribeArena(ItemSlab* slab = nullptr) : slab(slab) {}
    DescribeArena(const DescribeArena&) = delete;
    DescribeArena& operator=(const DescribeArena&) = delete;
    DescribeArena(DescribeArena&& other) noexcept : chunks(std::move(other.chunks)), slab(other.slab) {
        other.chunks.clear();
    }
    ~DescribeArena() {
        for (const Chunk& c : chunks) {
            std::destroy_n(c.items, c.used);
            if (c.owned)
                std::free(c.items);
        }
    }
    // The items were put elsewhere (or destroyed): only the memory is freed.
    void forget() {
        for (Chunk& c : chunks)
            c.used = 0;
    }
    DownloadItem* add(DownloadItem&& item) {
        if (chunks.empty() || chunks.back().used == chunks.back().capacity) {
            if (DownloadItem* block = slab ? slab->claim() : nullptr) {
                chunks.push_back({block, 0, slab->block, false});
            } else {
                void* own = std::aligned_alloc(kChunkBytes, kChunkBytes);
                if (!own)
                    throw std::bad_alloc();
                prefault(own, kChunkBytes);
                chunks.push_back({static_cast<DownloadItem*>(own), 0, kChunk, true});
            }
        }
        Chunk& c = chunks.back();
        return new (c.items + c.used++) DownloadItem(std::move(item));
    }
};

// The items one part of the walk gave, in order: runs of consecutive items
// in its worker's arena.
struct DescribedPart {
    struct Run {
        DownloadItem* first = nullptr;
        std::size_t count = 0;
    };
    std::vector<Run> runs;
    DownloadItem* add(DescribeArena& arena, DownloadItem&& item) {
        DownloadItem* at = arena.add(std::move(item));
        if (!runs.empty() && runs.back().first + runs.back().count == at)
            ++runs.back().count;
        else
            runs.push_back({at, 1});
        return at;
    }
    const DownloadItem* last() const { return runs.empty() ? nullptr : runs.back().first + runs.back().count - 1; }
};

// Where `c` lies last in `bytes`, -1 when it is not there.
qsizetype lastPlaceOf(QByteArrayView bytes, char c) {
    const void* at = bytes.isEmpty() ? nullptr : ::memrchr(bytes.data(), c, std::size_t(bytes.size()));
    return at ? static_cast<const char*>(at) - bytes.data() : -1;
}

}  // namespace

DownloadItem describeDownload(const DownloadEntry& entry, ChromeDownloadProfiler* profiler,
                              const std::function<DetectedSource(const QByteArray&, ChromeDownloadProfiler*)>& detect,
                              platform::PathResolver* resolver, DownloadDescribeMemo* memo) {
    using Kind = FileFacts::Kind;
    const FileFacts& f = entry.facts;
    const qsizetype slash = lastPlaceOf(entry.path, '/');
    const QByteArrayView name = QByteArrayView(entry.path).sliced(slash + 1);

    DownloadItem item;
    item.id = QUuid::createUuid();
    item.url = entry.path;
    if (!entry.resolvedPath.isEmpty())
        item.resolvedPath = entry.resolvedPath;
    else
        item.resolvedPath = resolver ? resolver->normalized(entry.path, f.kind == Kind::symlink)
                                     : platform::Paths::normalized(entry.path);
    if (item.resolvedPath.constData() != entry.path.constData() && item.resolvedPath == entry.path)
        item.resolvedPath = entry.path;  // one copy of the bytes
    // ASCII (most names) is the same text in Latin-1, which is decoded faster.
    item.name = std::all_of(name.cbegin(), name.cend(), [](char c) { return uchar(c) < 0x80; })
                    ? QString::fromLatin1(name)
                    : QString::fromLocal8Bit(name);
    const bool package = f.isDirectory() && f.package;
    item.size = package ? -1 : f.allocatedSize.value_or(-1);
    item.modifiedAt = platform::dateFromMs(f.modifiedMs);
    item.createdAt = platform::dateFromMs(f.birthMs);
    // The profiler looks the path up by what was just resolved, and the
    // origin records are read through the folder the walk holds open.
    const ChromeDownloadProfiler::KnownPath resolvedNow(entry.path, item.resolvedPath);
    const ListedInFolder listed(entry.path, entry.folderFd);
    DetectedSource detected = detect ? detect(entry.path, profiler) : downloadSource(entry.path, profiler);
    if (memo)
        memo->pending = detected.pending;
    item.source = std::move(detected.source);
    item.sourceDisplay = std::move(detected.display);
    const QByteArrayView folderBytes = slash > 0 ? QByteArrayView(entry.path).first(slash) : QByteArrayView("/");
    if (!memo) {
        item.dirPath = QFile::decodeName(folderBytes.toByteArray());
    } else {
        // One text shared by the items of a folder.
        if (memo->folderText.isNull() || memo->folder != folderBytes) {
            memo->folder = folderBytes.toByteArray();
            memo->folderText = QFile::decodeName(memo->folder);
        }
        item.dirPath = memo->folderText;
        // Sources repeat: their texts are kept once. A text shared already
        // lies where one met lately lies (held here, so no other text can).
        for (QString* text : {&item.sourceDisplay, item.source.text ? &*item.source.text : nullptr}) {
            if (!text || text->isNull())
                continue;
            if (std::any_of(memo->recentTexts.cbegin(), memo->recentTexts.cend(), [text](const QString& recent) {
                    return recent.constData() == text->constData() && recent.size() == text->size();
                }))
                continue;
            if (const auto known = memo->texts.constFind(*text); known != memo->texts.constEnd())
                *text = *known;
            else
                memo->texts.insert(*text);
            memo->recentTexts[memo->nextRecentText++ % memo->recentTexts.size()] = *text;
        }
    }
    if (f.isRegular())
        item.identity = std::pair<quint64, quint64>(f.device, f.inode);

    std::optional<QString> type;
    switch (f.kind) {
    case Kind::directory:
        // A package is the kind its extension names (".app", ".bundle", ".pages").
        type = platform::TypeRegistry::identifierForExtension(FileFacts::lowerExtension(name))
                   .value_or(QStringLiteral("com.apple.package"));
        break;
    case Kind::regular:
        break;  // the extension's type, else plain data
    case Kind::symlink:
        type = QStringLiteral("public.symlink");
        break;
    default:
        type = QStringLiteral("public.item");
        break;
    }
    if (!memo) {
        item.category = classifyDownload(entry.path, type);
        return item;
    }
    // The category depends on the type and the extension alone; a regular
    // file's on its extension alone.
    if (f.kind == Kind::regular) {
        DownloadDescribeMemo::Extension ext;
        const qsizetype dot = lastPlaceOf(name, '.');
        // As lowerExtension gives it: none without a dot past the first byte or after it.
        const QByteArrayView raw = dot <= 0 || dot + 1 >= name.size() ? QByteArrayView() : name.sliced(dot + 1);
        if (raw.size() < qsizetype(sizeof ext.packed)) {
            char bytes[sizeof ext.packed] = {};
            std::transform(raw.begin(), raw.end(), bytes,
                           [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
            bytes[sizeof bytes - 1] = char(raw.size());
            std::memcpy(ext.packed.data(), bytes, sizeof bytes);
            const auto same = [&ext](const DownloadDescribeMemo::Extension& e) { return e.packed == ext.packed; };
            const auto known = std::find_if(memo->extensions.cbegin(), memo->extensions.cend(), same);
            if (known != memo->extensions.cend()) {
                item.category = known->category;
                return item;
            }
            ext.category = classifyDownload(entry.path, std::nullopt);
            if (memo->extensions.size() < 64)
                memo->extensions.push_back(ext);
            item.category = ext.category;
            return item;
        }
    }
    std::pair<QString, QByteArray> key(type ? QLatin1Char('+') + *type : QString(), FileFacts::lowerExtension(name));
    auto known = memo->categories.constFind(key);
    if (known == memo->categories.constEnd())
        known = memo->categories.insert(std::move(key), classifyDownload(entry.path, type));
    item.category = *known;
    return item;
}

// ---- summary and visible list -------------------------------------------------

QList<DownloadLeftNode> downloadNodesOf(const DownloadSource& s) {
    using K = DownloadSource::Kind;
    QList<DownloadLeftNode> nodes{DownloadLeftNode::all()};
    switch (s.kind) {
    case K::chrome:
        nodes.append(DownloadLeftNode::chromeAll());
        if (s.text)
            nodes.append(DownloadLeftNode::chromeProfile(*s.text));
        break;
    case K::safari: nodes.append(DownloadLeftNode::safari()); break;
    case K::browser: nodes.append(DownloadLeftNode::browser(s.text.value_or(QString()))); break;
    case K::slack: nodes.append(DownloadLeftNode::slack()); break;
    case K::messenger: nodes.append(DownloadLeftNode::messenger(s.text.value_or(QString()))); break;
    case K::otherApp:
        nodes.append(DownloadLeftNode::otherApps());
        nodes.append(DownloadLeftNode::otherAppName(s.text.value_or(QString())));
        break;
    case K::unknown: nodes.append(DownloadLeftNode::unknown()); break;
    }
    return nodes;
}

namespace {

// The summary of the items `forEach` hands over, each with its place in the
// list. Items are grouped by source first (a handful of groups), so each
// node's figures come from the groups under it. Hard links count once per
// node, the first in the list with its size; only identities met more than
// once are looked up per node.
template <class ForEach>
DownloadsSummary summarizeEach(qsizetype count, const QHash<QUuid, qint64>& sizeCache, const ForEach& forEach) {
    using K = DownloadSource::Kind;
    using Identity = std::pair<quint64, quint64>;
    // An item with an identity, in the order handed over: large arrays made
    // present at once, not a growing list per group.
    struct Linked {
        Identity identity;
        qint64 size = 0;
        std::size_t group = 0;
        qsizetype place = 0;
    };
    struct Group {
        qint64 bytes = 0;  // items without an identity, then those met once
        int count = 0;
    };
    DownloadsSummary s;
    std::vector<std::pair<DownloadSource, Group>> groups;
    QHash<DownloadSource, std::size_t> groupOf;
    // The scan shares each source text among many items: a text met before
    // finds its group by where it lies, with no hash of its characters.
    using TextKey = std::pair<std::pair<int, qsizetype>, const void*>;
    QHash<TextKey, std::size_t> groupByText;
    auto groupFor = [&](const DownloadSource& source) {
        const TextKey shared({int(source.kind), source.text ? source.text->size() : -1},
                             source.text ? source.text->constData() : nullptr);
        if (const auto it = groupByText.constFind(shared); it != groupByText.constEnd())
            return *it;
        auto it = groupOf.constFind(source);
        if (it == groupOf.constEnd()) {
            it = groupOf.insert(source, groups.size());
            groups.emplace_back(source, Group());
        }
        groupByText.insert(shared, *it);
        return *it;
    };
    std::vector<Linked> linked;
    linked.reserve(std::size_t(count));
    prefault(linked.data(), linked.capacity() * sizeof(Linked));
    // Identities met more than once, found by sorting them all: a table of
    // every file's identity costs far more, and hard links are rare.
    std::vector<Identity> identities;
    identities.reserve(std::size_t(count));
    prefault(identities.data(), identities.capacity() * sizeof(Identity));
    std::array<int, allFileCategories.size()> categories{};
    forEach([&](const DownloadItem& item, qsizetype place) {
        const std::size_t group = groupFor(item.source);
        Group& g = groups[group].second;
        ++g.count;
        const qint64 size = effective(item, sizeCache);
        if (item.identity) {
            linked.push_back({*item.identity, size, group, place});
            identities.push_back(*item.identity);
        } else {
            g.bytes += size;
        }
        ++categories[std::size_t(item.category)];
    });
    for (std::size_t c = 0; c < categories.size(); ++c)
        if (categories[c] > 0)
            s.categoryCounts.insert(FileCategory(c), categories[c]);
    std::sort(identities.begin(), identities.end());
    QSet<Identity> repeated;
    for (std::size_t i = 1; i < identities.size(); ++i)
        if (identities[i] == identities[i - 1])
            repeated.insert(identities[i]);
    // Links shared by several items, in the list's order.
    std::vector<const Linked*> shared;
    for (const Linked& l : linked) {
        if (repeated.isEmpty() || !repeated.contains(l.identity))
            groups[l.group].second.bytes += l.size;
        else
            shared.push_back(&l);
    }
    std::sort(shared.begin(), shared.end(), [](const Linked* a, const Linked* b) { return a->place < b->place; });
    std::vector<QList<DownloadLeftNode>> nodesOf;
    nodesOf.reserve(groups.size());
    QSet<QString> chrome, browsers, messengers;
    QHash<QString, int> others;
    for (auto& [source, g] : groups) {
        const QList<DownloadLeftNode>& nodes = nodesOf.emplace_back(downloadNodesOf(source));
        for (const DownloadLeftNode& node : nodes)
            s.totals[node] += g.bytes;
        const QString text = source.text.value_or(QString());
        switch (source.kind) {
        case K::chrome:
            if (source.text)
                chrome.insert(text);
            break;
        case K::browser: browsers.insert(text); break;
        case K::messenger: messengers.insert(text); break;
        case K::otherApp: others[text] += g.count; break;
        default: break;
        }
    }
    QHash<DownloadLeftNode, platform::CountedOnce> countedData;
    for (const Linked* l : shared)
        for (const DownloadLeftNode& node : nodesOf[l->group])
            if (countedData[node].first(l->identity))
                s.totals[node] += l->size;
    if (count > 0)
        s.categoryCounts[FileCategory::all] = int(count);
    auto sorted = [](const QSet<QString>& set) {
        QStringList list(set.begin(), set.end());
        std::sort(list.begin(), list.end());
        return list;
    };
    s.chromeProfileDirs = sorted(chrome);
    s.browserNames = sorted(browsers);
    s.messengerNames = sorted(messengers);
    QList<std::pair<QString, int>> counted;
    for (auto it = others.cbegin(); it != others.cend(); ++it)
        counted.append({it.key(), it.value()});
    std::sort(counted.begin(), counted.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    for (qsizetype i = 0; i < counted.size() && i < 3; ++i)
        s.topOtherApps.append(counted.at(i).first);
    return s;
}

}  // namespace

DownloadsSummary summarizeDownloads(const QList<DownloadItem>& items, const QHash<QUuid, qint64>& sizeCache) {
    return summarizeEach(items.size(), sizeCache, [&](const auto& take) {
        for (qsizetype i = 0; i < items.size(); ++i)
            take(items.at(i), i);
    });
}

QList<DownloadItem> computeDownloadsVisible(const DownloadsVisibleInput& s) {
    QList<const DownloadItem*> kept;
    kept.reserve(s.items.size());
    for (const DownloadItem& item : s.items)
        if (s.left.contains(item.source))
            kept.append(&item);

    const QString trimmed = s.query.trimmed();
    if (!trimmed.isEmpty()) {
        const QString needle = searchFolded(trimmed);
        QList<const DownloadItem*> matched;
        for (const DownloadItem* item : std::as_const(kept))
            if (searchFinds(needle, {item->name, item->path()}))
                matched.append(item);
        kept.swap(matched);
    }

    if (s.category != FileCategory::all) {
        QList<const DownloadItem*> only;
        for (const DownloadItem* item : std::as_const(kept))
            if (item->category == s.category)
                only.append(item);
        kept.swap(only);
    }

    // The scan hands its items newest first: a list already in date order
    // (the page's first one) is not sorted again.
    const auto dateOrder = [&](const DownloadItem* a, const DownloadItem* b) {
        const std::optional<QDateTime>& da = a->modifiedAt ? a->modifiedAt : a->createdAt;
        const std::optional<QDateTime>& db = b->modifiedAt ? b->modifiedAt : b->createdAt;
        return compareOptionalDates(da, db, s.ascending);
    };
    if (s.sortKey != SortKey::date || !std::is_sorted(kept.cbegin(), kept.cend(), dateOrder))
        stableSortRows(
            kept, s.sortKey, s.ascending, [](const DownloadItem& i) -> const QString& { return i.name; },
            [&](const DownloadItem& i) { return effective(i, s.sizeCache); },
            [](const DownloadItem& i) { return i.date(); });

    // Every item in its place (the scan's own order): the list is shared, not copied.
    if (kept.size() == s.items.size()) {
        qsizetype i = 0;
        while (i < kept.size() && kept.at(i) == &s.items.at(i))
            ++i;
        if (i == kept.size())
            return s.items;
    }
    QList<DownloadItem> out;
    out.reserve(kept.size());
    for (const DownloadItem* item : std::as_const(kept))
        out.append(*item);
    return out;
}

// ---- services -------------------------------------------------------------------

DownloadsServices DownloadsServices::standard() {
    DownloadsServices s;
    s.realHome = [] { return DirectoryAccessManager::shared().realHomeURL(); };
    s.configHome = [] { return platform::Roots::configHome(); };
    s.detect = [](const QByteArray& path, ChromeDownloadProfiler* profiler) { return downloadSource(path, profiler); };
    s.sizeWithDu = [](const QByteArray& path, const platform::CancelToken& cancel) {
        return folderSizeWithDu(path, kFolderSizeDuDeadlineSeconds, cancel);
    };
    s.sizeByEnumeration = [](const QByteArray& path, const platform::CancelToken& cancel) {
        return folderSizeByEnumeration(path, &cancel);
    };
    return s;
}

// ---- the model --------------------------------------------------------------------

DownloadsVM::DownloadsVM(DownloadsServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    const DownloadsServices standard = DownloadsServices::standard();
    if (!services_.realHome)
        services_.realHome = standard.realHome;
    if (!services_.configHome)
        services_.configHome = standard.configHome;
    if (!services_.detect)
        services_.detect = standard.detect;
    if (!services_.sizeWithDu)
        services_.sizeWithDu = standard.sizeWithDu;
    if (!services_.sizeByEnumeration)
        services_.sizeByEnumeration = standard.sizeByEnumeration;
    visiblePool_.setMaxThreadCount(1);
    sizingPool_.setMaxThreadCount(maxConcurrentSizings);
    // History copies a crash left behind go at the first start.
    const QByteArray copies =
        services_.history.copyFolder.isEmpty() ? defaultHistoryCopyFolder() : services_.history.copyFolder;
    // A scan's copies go into the same folder: it reads no history before this is done.
    auto gone = std::make_shared<std::promise<void>>();
    leftoversGone_ = gone->get_future().share();
    sizingPool_.start([copies, gone] {
        removeHistoryCopyLeftovers(copies);
        gone->set_value();
    });
}

DownloadsVM::~DownloadsVM() {
    cancelFlag_->store(true);
    sizes_.cancelRunning();
    joinScanThread();
    visiblePool_.waitForDone();
    sizingPool_.waitForDone();
}

void DownloadsVM::joinScanThread() {
    if (scanThread_.joinable())
        scanThread_.join();
}

// ---- published writes -------------------------------------------------------------

void DownloadsVM::setStage(Stage stage) {
    setAndNotify(stage_, stage, this, &DownloadsVM::stageChanged);
}

void DownloadsVM::setProgress(double progress, const QString& path) {
    if (progress_ == progress && currentPath_ == path)
        return;
    progress_ = progress;
    currentPath_ = path;
    emit progressChanged();
}

void DownloadsVM::setQuery(const QString& query) {
    setAndNotify(query_, query, this, &DownloadsVM::queryChanged);
}

void DownloadsVM::setSortKey(SortKey key) {
    setAndNotify(sortKey_, key, this, &DownloadsVM::sortKeyChanged);
}

void DownloadsVM::setAscending(bool ascending) {
    setAndNotify(isAscending_, ascending, this, &DownloadsVM::ascendingChanged);
}

void DownloadsVM::setLeftSelection(const DownloadLeftNode& node) {
    setAndNotify(leftSelection_, node, this, &DownloadsVM::leftSelectionChanged);
}

void DownloadsVM::setFileCategory(FileCategory category) {
    setAndNotify(fileCategory_, category, this, &DownloadsVM::fileCategoryChanged);
}

void DownloadsVM::setFocus(std::optional<QUuid> id, int index) {
    if (focusedID_ == id && focusedIndex_ == index)
        return;
    focusedID_ = id;
    focusedIndex_ = index;
    emit focusChanged();
}

void DownloadsVM::setPreviewURL(std::optional<QByteArray> url) {
    setAndNotify(previewURL_, std::move(url), this, &DownloadsVM::previewChanged);
}

void DownloadsVM::setVisibleDirectly(QList<DownloadItem> items, const QHash<QUuid, int>* index) {
    // A computation still running or queued must not overwrite this list.
    visible_.next();
    pendingRequest_ = 0;
    visibleItems_ = std::move(items);
    if (index) {
        visibleIndex_ = *index;
    } else {
        visibleIndex_.clear();
        for (qsizetype i = 0; i < visibleItems_.size(); ++i)
            visibleIndex_.insert(visibleItems_.at(i).id, int(i));
    }
    emit visibleItemsChanged();
}

// ---- scanning -----------------------------------------------------------------------

void DownloadsVM::retireLists() {
    // The last references to a scan's items are dropped on a worker: freeing
    // a hundred thousand of them kept the GUI thread for milliseconds.
    visiblePool_.start([items = std::exchange(items_, QList<DownloadItem>()),
                        visible = std::exchange(visibleItems_, QList<DownloadItem>()),
                        index = std::exchange(itemIndex_, QHash<QUuid, int>()),
                        visibleIndex = std::exchange(visibleIndex_, QHash<QUuid, int>())] {});
}

void DownloadsVM::startScan() {
    if (stage_ == Stage::scanning)
        return;
    // The previous scan posted its end as its last step: its thread is ending.
    joinScanThread();
    const QString home = services_.realHome();
    const QString configHome = services_.configHome();
    const QByteArray folder = QFile::encodeName(home + QStringLiteral("/Downloads"));
    struct stat st {};
    if (stat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        // Dropped, not cleared: a scan's list keeps its large reservation
        // through a clear, and a shared one would be copied at that size.
        retireLists();
        summary_ = DownloadsSummary();
        setVisibleDirectly({});
        setProgress(0, QString());
        isCancelled_ = false;
        setStage(Stage::empty);
        emit itemsChanged();
        emit summaryChanged();
        return;
    }

    const quint64 scan = ++scanNumber_;
    setStage(Stage::scanning);
    retireLists();
    summary_ = DownloadsSummary();
    setVisibleDirectly({});
    selectedIDs_.clear();
    focusedID_.reset();
    focusedIndex_ = 0;
    sizes_.reset();
    setQuery(QString());
    setSortKey(SortKey::date);
    setAscending(false);
    setProgress(0, QString());
    isCancelled_ = false;
    cancelFlag_ = std::make_shared<std::atomic<bool>>(false);
    emit itemsChanged();
    emit summaryChanged();
    emit selectionChanged();
    emit focusChanged();
    emit sizesChanged();

    const QPointer<DownloadsVM> self(this);
    auto post = [self, scan](std::function<void(DownloadsVM&)> fn) {
        MainThread::post(nullptr, [self, scan, fn = std::move(fn)] {
            if (self && self->scanNumber_ == scan)
                fn(*self);
        });
    };
    const auto cancel = cancelFlag_;
    HistoryReadOptions history = services_.history;
    const auto detect = services_.detect;
    const int workers = workerCount(services_.workers);
    const std::size_t listSlots = services_.listSlots;

    const std::shared_future<void> leftoversGone = leftoversGone_;
    scanThread_ = std::thread([post, cancel, history, detect, workers, listSlots, home, configHome, folder, scan,
                               leftoversGone]() mutable {
        auto finish = [&](QList<DownloadItem> items) {
            DownloadsSummary summary = summarizeDownloads(items, {});
            QHash<QUuid, int> index;
            index.reserve(items.size());
            for (qsizetype i = 0; i < items.size(); ++i)
                index.insert(items.at(i).id, int(i));
            post([scan, items = std::move(items), summary = std::move(summary),
                  index = std::move(index)](DownloadsVM& vm) mutable {
                vm.finishScan(scan, std::move(items), std::move(summary), std::move(index));
            });
        };
        const ChromeProfiles profiles = ChromeProfiles::load(home, configHome);
        post([profiles](DownloadsVM& vm) { vm.chromeProfiles_ = profiles; });
        history.cancel = cancel.get();
        platform::PathResolver resolver;
        ChromeDownloadProfiler profiler(profiles, home, history);
        // The histories are read while the folder is listed; the items that
        // wait for them are settled once both are done.
        profiler.deferLookups(&resolver);
        struct Joined {
            std::thread thread;
            void join() {
                if (thread.joinable())
                    thread.join();
            }
            ~Joined() { join(); }
        } historyRows{std::thread([&profiler, &leftoversGone] {
            leftoversGone.wait();
            profiler.readRows();
        })};

        // The walk is cut into parts that workers walk and describe at
        // once; the parts in order hold the entries in the order of one walk.
        const platform::MountTable mounts = platform::MountTable::read();
        std::vector<DownloadWalkPart> parts = planDownloadsWalk(folder, workers, &mounts, *cancel);
        WalkRoot walkRoot;
        // As the walk names it: without trailing slashes.
        walkRoot.path = folder;
        while (walkRoot.path.size() > 1 && walkRoot.path.endsWith('/'))
            walkRoot.path.chop(1);
        walkRoot.resolved = platform::Paths::normalized(walkRoot.path);
        if (parts.empty() || cancel->load())
            return finish({});
        // The mount points below the folder, by the paths the walk gives.
        QSet<QByteArray> mountPoints;
        for (const QByteArray& point : mounts.pointsBelow(walkRoot.resolved)) {
            if (!point.startsWith(walkRoot.resolved))
                continue;
            const QByteArray rest = point.sliced(walkRoot.resolved == "/" ? 0 : walkRoot.resolved.size());
            mountPoints.insert(walkRoot.path == "/" ? rest : walkRoot.path + rest);
        }

        std::vector<DescribedPart> described(parts.size());
        const int threads = int(std::min<std::size_t>(std::size_t(workers), parts.size()));
        ItemSlab slab(listSlots);
        std::vector<DescribeArena> arenas;
        arenas.reserve(std::size_t(threads));
        for (int t = 0; t < threads; ++t)
            arenas.emplace_back(&slab);
        // What each worker met that settling the Chrome profiles needs: the
        // items that wait for one, the folders it listed and the links.
        struct Met {
            std::vector<std::pair<DownloadItem*, ProfileLookup>> pending;
            std::vector<QByteArray> folders;
            std::vector<const DownloadItem*> links;
        };
        std::vector<Met> met(static_cast<std::size_t>(threads));
        std::atomic<std::size_t> nextPart{0};
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::size_t> done;
        bool waiting = false;  // the taking thread sleeps on `ready`
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                DescribeArena& arena = arenas[std::size_t(t)];
                Met& mine = met[std::size_t(t)];
                DownloadDescribeMemo memo;
                platform::ListingBuffer listing(64 * 1024);
                const SubtreeWalk walk{&mounts, &mountPoints, cancel.get(), &listing};
                for (;;) {
                    const std::size_t k = nextPart.fetch_add(1);
                    if (k >= parts.size())
                        return;
                    DescribedPart& list = described[k];
                    auto describe = [&](const DownloadEntry& entry) {
                        DownloadItem* item = list.add(arena, describeDownload(entry, &profiler, detect, &resolver, &memo));
                        if (memo.pending != ProfileLookup::none)
                            mine.pending.emplace_back(item, memo.pending);
                        const QByteArrayView folder = QByteArrayView(entry.path).first(std::max<qsizetype>(entry.path.lastIndexOf('/'), 1));
                        if (mine.folders.empty() || QByteArrayView(mine.folders.back()) != folder)
                            mine.folders.push_back(folder.toByteArray());
                        if (entry.facts.kind == FileFacts::Kind::symlink)
                            mine.links.push_back(item);
                    };
                    if (!cancel->load())
                        walkDownloadsPart(parts[k], walkRoot, walk, describe);
                    std::lock_guard lock(mutex);
                    done.push_back(k);
                    if (waiting)
                        ready.notify_one();
                }
            });


        std::vector<bool> taken(parts.size(), false);
        std::size_t takenCount = 0;
        double postedFraction = 0;
        std::deque<std::size_t> arrived;
        while (takenCount < parts.size()) {
            if (arrived.empty()) {
                // Everything finished meanwhile is taken at once: one wake-up
                // for many small parts.
                std::unique_lock lock(mutex);
                waiting = true;
                ready.wait(lock, [&] { return !done.empty(); });
                waiting = false;
                arrived.swap(done);
            }
            const std::size_t k = arrived.front();
            arrived.pop_front();
            taken[k] = true;
            ++takenCount;
            const bool stop = cancel->load();
            const double fraction = double(takenCount) / double(parts.size());
            // A folder of many small folders ends thousands of parts: the
            // bar moves by a hundredth at least, not a turn of the GUI
            // thread per part.
            if (fraction - postedFraction >= 0.01 || takenCount == 1) {
                postedFraction = fraction;
                const DownloadItem* lastItem = described[k].last();
                const QString last = lastItem ? lastItem->path() : QString();
                post([fraction, last](DownloadsVM& vm) {
                    vm.setProgress(fraction, last.isEmpty() ? vm.currentPath_ : last);
                });
            }
            if (stop)
                break;
        }
        // Workers see the flag before their next entry; what they still hand in is dropped.
        for (std::thread& t : pool)
            t.join();
        // The Chrome profiles: the histories' rows against what the walk saw.
        historyRows.join();
        {
            ChromeDownloadProfiler::Walked walked;
            if (!cancel->load())
                for (const Met& m : met) {
                    for (const QByteArray& folder : m.folders)
                        walked.folders.insert(walkRoot.resolvedOf(folder));
                    for (const DownloadItem* link : m.links) {
                        const qsizetype slash = link->url.lastIndexOf('/');
                        walked.links.emplace_back(platform::Paths::appending(walkRoot.resolvedOf(link->url.left(slash)),
                                                                             link->url.mid(slash + 1)),
                                                  link->resolvedPath);
                    }
                }
            profiler.settle(walked);
            // Each worker's items are settled on a thread of their own. Few
            // profiles: each answer is made once a thread and its texts shared.
            auto answerEach = [&](const Met& m) {
                QHash<std::pair<quint8, QString>, DetectedSource> answers;
                for (const auto& [item, lookup] : m.pending) {
                    const std::optional<QString> dir = profiler.settledProfileDir(item->resolvedPath);
                    const std::pair<quint8, QString> key(quint8(lookup), dir.value_or(QString()));
                    auto answer = answers.constFind(key);
                    if (answer == answers.constEnd())
                        answer = answers.insert(key, settledChromeSource(lookup, dir, profiles));
                    item->source = answer->source;
                    item->sourceDisplay = answer->display;
                }
            };
            std::vector<std::thread> answering;
            for (std::size_t t = 1; t < met.size(); ++t)
                if (!met[t].pending.empty())
                    answering.emplace_back(answerEach, std::cref(met[t]));
            if (!met.empty())
                answerEach(met.front());
            for (std::thread& t : answering)
                t.join();
        }

        // Newest first; items without a date last, ties in the order of the
        // walk. The dates are read once into an array of keys.
        std::vector<DownloadItem*> flat;
        std::size_t describedCount = 0;
        for (std::size_t k = 0; k < parts.size(); ++k)
            if (taken[k])
                for (const DescribedPart::Run& run : described[k].runs)
                    describedCount += run.count;
        flat.reserve(describedCount);
        for (std::size_t k = 0; k < parts.size(); ++k)
            if (taken[k])
                for (const DescribedPart::Run& run : described[k].runs)
                    for (std::size_t i = 0; i < run.count; ++i)
                        flat.push_back(run.first + i);
        std::vector<std::pair<qint64, std::uint32_t>> order;
        order.reserve(flat.size());
        for (std::size_t i = 0; i < flat.size(); ++i) {
            const DownloadItem& item = *flat[i];
            const std::optional<QDateTime>& date = item.modifiedAt ? item.modifiedAt : item.createdAt;
            order.emplace_back(date ? -date->toMSecsSinceEpoch() : std::numeric_limits<qint64>::max(), std::uint32_t(i));
        }
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::uint32_t> placeOf(order.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            placeOf[order[i].second] = std::uint32_t(i);
        const std::size_t count = order.size();
        // The items of parts never taken (a cancelled scan) are dropped.
        for (std::size_t k = 0; k < parts.size(); ++k)
            if (!taken[k])
                for (const DescribedPart::Run& run : described[k].runs)
                    std::destroy_n(run.first, run.count);
        QList<DownloadItem> sorted;
        QHash<QUuid, int> index;
        DownloadsSummary summary;
        if (count == 0) {
            summary = summarizeDownloads(sorted, {});
        } else if (std::all_of(flat.begin(), flat.end(),
                               [&slab](const DownloadItem* item) { return slab.holds(item); })) {
            // Every item lies in the slab: each is swapped into its place,
            // a cycle at a time, and the slots no item holds end up past
            // the list's end. Items are moved by their bytes.
            const std::size_t claimed = slab.claimed();
            std::vector<std::uint32_t> destOf(claimed, std::numeric_limits<std::uint32_t>::max());
            for (std::size_t i = 0; i < flat.size(); ++i)
                destOf[std::size_t(flat[i] - slab.items)] = placeOf[i];
            std::uint32_t spare = std::uint32_t(count);
            for (std::uint32_t& d : destOf)
                if (d == std::numeric_limits<std::uint32_t>::max())
                    d = spare++;
            alignas(DownloadItem) unsigned char held[sizeof(DownloadItem)];
            for (std::size_t at = 0; at < claimed; ++at)
                while (destOf[at] != at) {
                    void* here = static_cast<void*>(slab.items + at);
                    void* there = static_cast<void*>(slab.items + destOf[at]);
                    std::memcpy(held, here, sizeof(DownloadItem));
                    std::memcpy(here, there, sizeof(DownloadItem));
                    std::memcpy(there, held, sizeof(DownloadItem));
                    std::swap(destOf[at], destOf[destOf[at]]);
                }
            sorted = slab.handOver(qsizetype(count));
            // One thread indexes the list while this one sums the sidebar's figures.
            std::thread indexing([&] {
                index.reserve(sorted.size());
                for (qsizetype i = 0; i < sorted.size(); ++i)
                    index.insert(sorted.at(i).id, int(i));
            });
            summary = summarizeDownloads(sorted, {});
            indexing.join();
        } else {
            // Some items lie in the workers' own chunks. Several threads
            // relocate them all into a list of their own in stretches,
            // while one thread indexes them and one sums the sidebar's
            // figures: a relocated item's bytes stay where they lay, so
            // both read the items where they lie, in the order of the walk,
            // each with its place in the list.
            std::thread indexing([&] {
                index.reserve(qsizetype(count));
                for (std::size_t i = 0; i < flat.size(); ++i)
                    index.insert(flat[i]->id, int(placeOf[i]));
            });
            std::thread summing([&] {
                summary = summarizeEach(qsizetype(flat.size()), {}, [&](const auto& take) {
                    for (std::size_t i = 0; i < flat.size(); ++i)
                        take(*flat[i], qsizetype(placeOf[i]));
                });
            });
            const auto [header, to] = QTypedArrayData<DownloadItem>::allocate(qsizetype(count));
            if (!header && count > 0)
                throw std::bad_alloc();
            {
                const std::size_t stretches = std::size_t(std::max(1, workers));
                auto relocate = [&, to = to](std::size_t s) {
                    const std::size_t from = count * s / stretches, end = count * (s + 1) / stretches;
                    for (std::size_t i = from; i < end; ++i)
                        std::memcpy(static_cast<void*>(to + i), static_cast<const void*>(flat[order[i].second]),
                                    sizeof(DownloadItem));
                };
                std::vector<std::thread> movers;
                for (std::size_t s = 1; s < stretches; ++s)
                    movers.emplace_back(relocate, s);
                relocate(0);
                for (std::thread& t : movers)
                    t.join();
            }
            summing.join();
            indexing.join();
            sorted = QList<DownloadItem>(QArrayDataPointer<DownloadItem>(header, to, qsizetype(count)));
        }
        // Every item the arenas hold is in the list or destroyed above.
        for (DescribeArena& arena : arenas)
            arena.forget();
        post([scan, items = std::move(sorted), summary = std::move(summary),
              index = std::move(index)](DownloadsVM& vm) mutable {
            vm.finishScan(scan, std::move(items), std::move(summary), std::move(index));
        });
    });
}

void DownloadsVM::cancelScan() {
    if (stage_ != Stage::scanning)
        return;
    isCancelled_ = true;
    cancelFlag_->store(true);
}

void DownloadsVM::finishScan(quint64 scan, QList<DownloadItem> items, DownloadsSummary summary,
                             QHash<QUuid, int> index) {
    if (scan != scanNumber_)
        return;
    items_ = std::move(items);
    itemIndex_ = std::move(index);
    summary_ = std::move(summary);
    setProgress(1, QString());
    isCancelled_ = false;
    if (items_.isEmpty()) {
        setVisibleDirectly({});
        setStage(Stage::empty);
    } else {
        // The scan hands its items newest first, the order the page opens
        // with: under the unfiltered date sort they are the list at once.
        // The computation still runs and gives the same list.
        if (leftSelection_ == DownloadLeftNode::all() && fileCategory_ == FileCategory::all &&
            query_.trimmed().isEmpty() && sortKey_ == SortKey::date && !isAscending_)
            setVisibleDirectly(items_, &itemIndex_);
        setStage(Stage::results);
        recomputeVisible();
        if (!visibleItems_.isEmpty()) {
            focusedIndex_ = 0;
            focusedID_ = visibleItems_.constFirst().id;
            emit focusChanged();
        }
    }
    emit itemsChanged();
    emit summaryChanged();
}

// ---- the visible list -------------------------------------------------------------

void DownloadsVM::recomputeVisible() {
    // Requests of one turn of the event loop share one computation, made from
    // the state at the end of that turn.
    pendingRequest_ = visible_.next();
    if (launchQueued_)
        return;
    launchQueued_ = true;
    MainThread::post(this, [this] {
        launchQueued_ = false;
        launchVisible();
    });
}

void DownloadsVM::launchVisible() {
    // A direct write of the list since the request replaced it.
    if (pendingRequest_ == 0)
        return;
    const quint64 generation = pendingRequest_;
    pendingRequest_ = 0;
    DownloadsVisibleInput snapshot{items_, leftSelection_, query_, sortKey_, isAscending_, sizes_.sizes(), fileCategory_};
    using Visible = std::pair<QList<DownloadItem>, QHash<QUuid, int>>;
    // The items' own index serves a list that is the items themselves.
    QHash<QUuid, int> itemIndex = itemIndex_;
    const platform::LatestResult::Runner runner =
        services_.runVisibleTask ? services_.runVisibleTask
                                 : platform::LatestResult::Runner([this](std::function<void()> task) {
                                       visiblePool_.start(std::move(task));
                                   });
    visible_.run<Visible>(
        this, generation, runner,
        [snapshot = std::move(snapshot), itemIndex = std::move(itemIndex)] {
            QList<DownloadItem> visible = computeDownloadsVisible(snapshot);
            if (visible.isSharedWith(snapshot.items) && itemIndex.size() == visible.size())
                return Visible(std::move(visible), itemIndex);
            QHash<QUuid, int> index;
            index.reserve(visible.size());
            for (qsizetype i = 0; i < visible.size(); ++i)
                index.insert(visible.at(i).id, int(i));
            return Visible(std::move(visible), std::move(index));
        },
        [this](Visible result) { applyVisible(std::move(result.first), std::move(result.second)); });
}

void DownloadsVM::applyVisible(QList<DownloadItem> visible, QHash<QUuid, int> index) {
    // The old list goes on the pool: freeing a large one is not the GUI's work.
    visiblePool_.start([old = std::exchange(visibleItems_, std::move(visible)),
                        oldIndex = std::exchange(visibleIndex_, std::move(index))] {});
    emit visibleItemsChanged();
    focusedIndex_ = 0;
    focusedID_ = visibleItems_.isEmpty() ? std::nullopt : std::optional(visibleItems_.constFirst().id);
    emit focusChanged();
}

// ---- queries --------------------------------------------------------------------------

QList<DownloadItem> DownloadsVM::itemsForNode(const DownloadLeftNode& node) const {
    QList<DownloadItem> out;
    for (const DownloadItem& item : items_)
        if (node.contains(item.source))
            out.append(item);
    return out;
}

qint64 DownloadsVM::totalSizeForNode(const DownloadLeftNode& node) const { return summary_.totals.value(node, 0); }

QString DownloadsVM::chromeProfileName(const QString& dir) const {
    return chromeProfiles_ ? chromeProfiles_->displayName(dir) : dir;
}

QString DownloadsVM::leftNodeTitle(const DownloadLeftNode& node) const {
    using K = DownloadLeftNode::Kind;
    switch (node.kind) {
    case K::all: return QStringLiteral("All Downloads");
    case K::chromeAll: return QStringLiteral("Google Chrome");
    case K::chromeProfile: return chromeProfileName(node.payload);
    case K::safari: return QStringLiteral("Safari");
    case K::slack: return QStringLiteral("Slack");
    case K::otherApps: return QStringLiteral("Other Apps");
    case K::unknown: return QStringLiteral("Unknown");
    case K::browser:
    case K::messenger:
    case K::otherAppName: return node.payload;
    }
    return {};
}

qint64 DownloadsVM::effectiveSize(const DownloadItem& item) const { return effective(item, sizes_.sizes()); }

QString DownloadsVM::sizeText(const DownloadItem& item) const {
    return ui::measuredOrText(sizes_.sizes(), item.id, item.size);
}

QString DownloadsVM::sourceLine(const DownloadItem& item) {
    if (item.source.kind == DownloadSource::Kind::unknown)
        return QStringLiteral("From Unknown Source");
    return QStringLiteral("From ") + item.sourceDisplay;
}

FileToolStage DownloadsVM::fileToolStage() const { return fileToolStageOf(stage_); }

// ---- preview, selection, sizes ----------------------------------------------------------

void DownloadsVM::showPreview(const DownloadItem& item) {
    // What the row shows comes from the scan: nothing is read here, so a
    // file on a mount that stopped answering cannot hold the GUI thread. The
    // preview reads the file on its own threads and says so if it is gone.
    setPreviewURL(item.isPreviewable() ? std::optional(item.url) : std::nullopt);
}

void DownloadsVM::setSelected(const QUuid& id, bool on) {
    if (setMember(selectedIDs_, id, on))
        emit selectionChanged();
}

qint64 DownloadsVM::selectedTotalSize() const {
    qint64 sum = 0;
    platform::CountedOnce counted;  // hard links: their data once
    for (const QUuid& id : selectedIDs_) {
        const int i = visibleIndex_.value(id, -1);
        if (i >= 0 && counted.first(visibleItems_.at(i).identity))
            sum += effectiveSize(visibleItems_.at(i));
    }
    return sum;
}

void DownloadsVM::ensureSize(const DownloadItem& item) {
    const QByteArray path = item.url;
    auto du = services_.sizeWithDu;
    auto walk = services_.sizeByEnumeration;
    sizes_.request(
        this, item.id, [this](std::function<void()> work) { sizingPool_.start(std::move(work)); },
        [path, du, walk](const platform::CancelToken& cancel) -> std::optional<qint64> {
            // The sizing pool runs nothing else.
            lowerThreadPriority();
            const auto facts = FileFacts::read(path, false);
            if (facts && facts->isDirectory() && facts->package) {
                std::optional<qint64> measured = du(path, cancel);
                return measured ? *measured : walk(path, cancel);
            }
            return facts && facts->allocatedSize ? *facts->allocatedSize : 0;
        },
        [this](const QUuid& id, qint64 bytes) { applySize(id, bytes); });
}

void DownloadsVM::applySize(const QUuid& id, qint64 bytes) {
    const int i = itemIndex_.value(id, -1);
    if (i >= 0) {
        // The sidebar totals move by the difference alone: until now the item
        // counted its listed size.
        const DownloadItem& item = items_.at(i);
        const qint64 delta = bytes - effective(item, {});
        for (const DownloadLeftNode& node : downloadNodesOf(item.source))
            summary_.totals[node] += delta;
    }
    emit sizesChanged();
    if (i >= 0)
        emit summaryChanged();
}

// ---- deletion ---------------------------------------------------------------------------

QList<DownloadDeletionTarget> DownloadsVM::deletionTargets() const {
    QList<DownloadDeletionTarget> out;
    for (const DownloadItem& item : visibleItems_) {
        if (!selectedIDs_.contains(item.id))
            continue;
        std::optional<ItemRemoval::Seen> seen;
        if (item.identity) {
            seen.emplace();
            seen->identity = item.identity;
            if (item.modifiedAt)
                seen->mtimeSeconds = item.modifiedAt->toSecsSinceEpoch();
        }
        out.append({item.url, item.name, item.path(), effectiveSize(item), seen});
    }
    return out;
}

void DownloadsVM::handleDeletionFinished(const QList<QByteArray>& urls) {
    if (urls.isEmpty())
        return;
    // Compared by the paths the workers stored: no disk access here.
    ui::DeletedPaths gone(urls);
    QHash<QByteArray, QByteArray> resolvedOf;
    for (const DownloadItem& item : std::as_const(items_)) {
        gone.learn(item.url, item.resolvedPath);
        resolvedOf.insert(item.url, item.resolvedPath);
    }
    auto removed = [&](const DownloadItem& item) { return gone.contains(item.url, item.resolvedPath); };
    if (previewURL_ && gone.contains(*previewURL_, resolvedOf.value(*previewURL_)))
        setPreviewURL(std::nullopt);

    QList<DownloadItem> kept;
    kept.reserve(items_.size());
    QSet<QUuid> removedIDs;
    for (const DownloadItem& item : std::as_const(items_)) {
        if (removed(item))
            removedIDs.insert(item.id);
        else
            kept.append(item);
    }
    // The sheet may report the same run twice.
    if (removedIDs.isEmpty())
        return;
    items_ = std::move(kept);
    itemIndex_.clear();
    for (qsizetype i = 0; i < items_.size(); ++i)
        itemIndex_.insert(items_.at(i).id, int(i));
    QSet<QUuid> selected;
    for (const QUuid& id : std::as_const(selectedIDs_))
        if (itemIndex_.contains(id) && !removedIDs.contains(id))
            selected.insert(id);
    selectedIDs_ = std::move(selected);
    summary_ = summarizeDownloads(items_, sizes_.sizes());
    emit itemsChanged();
    emit summaryChanged();
    emit selectionChanged();
    if (!items_.isEmpty()) {
        setFocus(std::nullopt, 0);
        recomputeVisible();
    } else {
        setStage(Stage::empty);
        setVisibleDirectly({});
        setFocus(std::nullopt, 0);
    }
}

// ---- change handlers ----------------------------------------------------------------------

DownloadsChangeHandlers::DownloadsChangeHandlers(DownloadsVM* vm, QObject* parent) : QObject(parent) {
    const QPointer<DownloadsVM> model(vm);
    auto recompute = [model] {
        if (model)
            model->recomputeVisible();
    };
    for (auto signal : {&DownloadsVM::queryChanged, &DownloadsVM::sortKeyChanged, &DownloadsVM::ascendingChanged,
                        &DownloadsVM::leftSelectionChanged, &DownloadsVM::fileCategoryChanged})
        connect(vm, signal, this, recompute);
    connect(vm, &DownloadsVM::itemsChanged, this, [model] {
        // The list emptied for a new scan: its end brings the next change.
        if (!model || model->stage() == DownloadsVM::Stage::scanning)
            return;
        const DownloadLeftNode node = model->leftSelection();
        if (!(node == DownloadLeftNode::all()) && model->totalSizeForNode(node) == 0)
            model->setLeftSelection(DownloadLeftNode::all());
        model->recomputeVisible();
    });
}
