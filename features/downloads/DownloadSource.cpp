#include "features/downloads/DownloadSource.h"

#include "platform/Prefault.h"
#include "platform/SafeFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>
#include <cerrno>

size_t qHash(const DownloadSource& source, size_t seed) {
    return qHashMulti(seed, static_cast<int>(source.kind), source.text.value_or(QString()), source.text.has_value());
}

const std::array<AgentRow, 9>& messengerAgents() {
    static const std::array<AgentRow, 9> rows{{{"teams", "Microsoft Teams"},
                                               {"discord", "Discord"},
                                               {"zoom", "Zoom"},
                                               {"telegram", "Telegram"},
                                               {"wechat", "WeChat"},
                                               {"line", "LINE"},
                                               {"whatsapp", "WhatsApp"},
                                               {"qq", "QQ"},
                                               {"dingtalk", "DingTalk"}}};
    return rows;
}

const std::array<AgentRow, 10>& browserAgents() {
    static const std::array<AgentRow, 10> rows{{{"firefox", "Firefox"},
                                                {"edge", "Microsoft Edge"},
                                                {"brave", "Brave Browser"},
                                                {"opera", "Opera"},
                                                {"arc", "Arc"},
                                                {"vivaldi", "Vivaldi"},
                                                {"orion", "Orion"},
                                                {"yandex", "Yandex"},
                                                {"duckduckgo", "DuckDuckGo"},
                                                {"whale", "Whale"}}};
    return rows;
}

namespace {

thread_local const ListedInFolder* tListed = nullptr;
thread_local const OriginReadAhead* tReadAhead = nullptr;

// Reading an attribute relative to a folder came with Linux 6.13.
#ifndef SYS_getxattrat
#if defined(__x86_64__) || defined(__aarch64__)
#define SYS_getxattrat 464
#endif
#endif

struct XattrArgs {
    quint64 value;
    quint32 size;
    quint32 flags;
};

std::atomic<bool> gNoXattrAt{false};

}  // namespace

ListedInFolder::ListedInFolder(const QByteArray& path, int folderFd)
    : outer_(tListed), path_(path), folderFd_(folderFd) {
    tListed = this;
}

ListedInFolder::~ListedInFolder() { tListed = outer_; }

OriginReadAhead::OriginReadAhead(const QByteArray& path, const char* attributeName, OriginRead read,
                                 const char* value)
    : outer_(tReadAhead),
      pathBytes_(path.constData()),
      pathSize_(path.size()),
      attributeName_(attributeName),
      read_(read),
      value_(value) {
    tReadAhead = this;
}

OriginReadAhead::~OriginReadAhead() { tReadAhead = outer_; }

std::optional<OriginRead> readOriginAttributeAt(int folderFd, const char* name, const char* attributeName, char* value) {
#ifdef SYS_getxattrat
    if (folderFd < 0 || gNoXattrAt.load(std::memory_order_relaxed))
        return std::nullopt;
    XattrArgs args{quint64(reinterpret_cast<std::uintptr_t>(value)), quint32(kOriginReadBytes), 0};
    const long got = ::syscall(SYS_getxattrat, folderFd, name, AT_SYMLINK_NOFOLLOW, attributeName, &args, sizeof args);
    if (got >= 0)
        return OriginRead{ssize_t(got), 0};
    if (errno != ENOSYS)
        return OriginRead{-1, errno};
    gNoXattrAt.store(true, std::memory_order_relaxed);
#else
    (void)folderFd;
    (void)name;
    (void)attributeName;
    (void)value;
#endif
    return std::nullopt;
}

ssize_t readOriginAttribute(const QByteArray& path, const char* attributeName, void* value, size_t size) {
    if (const OriginReadAhead* ahead = tReadAhead; ahead && ahead->pathBytes_ == path.constData() &&
                                                   ahead->pathSize_ == path.size() &&
                                                   std::strcmp(ahead->attributeName_, attributeName) == 0) {
        const OriginRead read = ahead->read_;
        if (read.got < 0 && read.error != ERANGE) {
            errno = read.error;
            return -1;
        }
        if (read.got >= 0) {
            // The record fit: its size, the record, or too large a record
            // for a smaller buffer, as the kernel answers.
            if (size == 0)
                return read.got;
            if (size < size_t(read.got)) {
                errno = ERANGE;
                return -1;
            }
            std::memcpy(value, ahead->value_, size_t(read.got));
            return read.got;
        }
        if (size > 0 && size <= kOriginReadBytes) {
            errno = ERANGE;
            return -1;
        }
        // A record larger than the first read's buffer, its size asked or a
        // larger buffer: read.
    }
#ifdef SYS_getxattrat
    const ListedInFolder* listed = tListed;
    if (listed && listed->folderFd_ >= 0 && !gNoXattrAt.load(std::memory_order_relaxed) &&
        (&listed->path_ == &path || listed->path_ == path)) {
        const void* at = path.isEmpty() ? nullptr : ::memrchr(path.constData(), '/', std::size_t(path.size()));
        const qsizetype slash = at ? static_cast<const char*>(at) - path.constData() : -1;
        if (slash >= 0 && slash + 1 < path.size()) {
            XattrArgs args{quint64(reinterpret_cast<std::uintptr_t>(value)), quint32(size), 0};
            // The name goes to the kernel from the stack: read from the
            // path's own heap block, the kernel's copy of it took a third of
            // the call on a virtual machine (profiled), from the stack almost
            // nothing.
            char nameCopy[NAME_MAX + 1];
            const qsizetype length = path.size() - slash - 1;
            const char* name = path.constData() + slash + 1;
            if (length < qsizetype(sizeof nameCopy)) {
                std::memcpy(nameCopy, name, std::size_t(length));
                nameCopy[length] = '\0';
                name = nameCopy;
            }
            const long got = ::syscall(SYS_getxattrat, listed->folderFd_, name, AT_SYMLINK_NOFOLLOW, attributeName,
                                       &args, sizeof args);
            if (got >= 0 || errno != ENOSYS)
                return ssize_t(got);
            gNoXattrAt.store(true, std::memory_order_relaxed);
        }
    }
#endif
    return lgetxattr(path.constData(), attributeName, value, size);
}

namespace {

// An agent of ASCII alone this thread met lately: its text, made once, and
// the sources detected for it (without a profiler, and with one that
// settles Chrome's profiles later), made when first asked.
struct KnownAgent {
    QByteArray bytes;
    QString text;
    std::array<std::optional<DetectedSource>, 2> answers;
};

// A scan meets a handful of agents many times: each is turned into text once.
constexpr std::size_t kKnownAgents = 8;
thread_local std::array<KnownAgent, kKnownAgents> tKnownAgents;
thread_local std::size_t tNextKnownAgent = 0;

// What a read of the quarantine record found.
struct QuarantineRead {
    bool absent = false;       // no record (or no attributes on this file system)
    bool unsupported = false;  // the file system keeps no attributes
    std::optional<QString> agent;
    // This thread's entry for the agent, when it is ASCII; good until the
    // thread's next read.
    KnownAgent* known = nullptr;
};

bool isAscii(QByteArrayView bytes) {
    // Eight bytes at a time, with no branch each.
    const char* p = bytes.data();
    std::size_t left = std::size_t(bytes.size());
    quint64 any = 0;
    for (; left >= 8; p += 8, left -= 8) {
        quint64 word;
        std::memcpy(&word, p, 8);
        any |= word;
    }
    for (; left > 0; ++p, --left)
        any |= uchar(*p);
    return (any & 0x8080808080808080ULL) == 0;
}

// The place of the first ';' at or after `from`, -1 when there is none.
qsizetype semicolon(QByteArrayView bytes, qsizetype from) {
    const void* at = std::memchr(bytes.data() + from, ';', std::size_t(bytes.size() - from));
    return at ? static_cast<const char*>(at) - bytes.data() : -1;
}

std::optional<QString> agentOf(QByteArrayView value, KnownAgent** known = nullptr) {
    // A value of ASCII alone is valid text: its field is cut from the bytes.
    if (isAscii(value)) {
        const qsizetype first = semicolon(value, 0);
        const qsizetype second = first < 0 ? -1 : semicolon(value, first + 1);
        if (second < 0)
            return std::nullopt;
        const qsizetype third = semicolon(value, second + 1);
        const QByteArrayView field = value.sliced(second + 1, (third < 0 ? value.size() : third) - second - 1);
        for (KnownAgent& k : tKnownAgents)
            if (k.bytes.size() == field.size() && !k.text.isNull() &&
                std::memcmp(k.bytes.constData(), field.data(), std::size_t(field.size())) == 0) {
                if (known)
                    *known = &k;
                return k.text;
            }
        KnownAgent& k = tKnownAgents[tNextKnownAgent++ % kKnownAgents];
        k = {field.toByteArray(), QString::fromLatin1(field), {}};
        if (known)
            *known = &k;
        return k.text;
    }
    // The whole buffer is decoded: a value that shrank in between keeps its zero tail.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(value);
    if (decoder.hasError())
        return std::nullopt;
    // The third field, without splitting the rest.
    const qsizetype first = text.indexOf(QLatin1Char(';'));
    const qsizetype second = first < 0 ? -1 : text.indexOf(QLatin1Char(';'), first + 1);
    if (second < 0)
        return std::nullopt;
    const qsizetype third = text.indexOf(QLatin1Char(';'), second + 1);
    return text.mid(second + 1, third < 0 ? -1 : third - second - 1);
}

bool absentError(int error) { return error == ENODATA || error == ENOTSUP; }

// One read into a buffer that holds any record seen in practice; a longer
// one is asked for its size and read again.
QuarantineRead readQuarantine(const QByteArray& path, const char* attributeName) {
    QuarantineRead r;
    // Read from the item itself: a link never tells where its target came from.
    char buffer[kOriginReadBytes];
    ssize_t got = readOriginAttribute(path, attributeName, buffer, sizeof buffer);
    if (got > 0) {
        r.agent = agentOf(QByteArrayView(buffer, got), &r.known);
        return r;
    }
    if (got == 0)
        return r;
    if (absentError(errno)) {
        r.absent = true;
        r.unsupported = errno == ENOTSUP;
        return r;
    }
    if (errno != ERANGE)
        return r;
    const ssize_t size = readOriginAttribute(path, attributeName, nullptr, 0);
    if (size <= 0) {
        r.absent = size < 0 && absentError(errno);
        return r;
    }
    QByteArray value(size, '\0');
    got = readOriginAttribute(path, attributeName, value.data(), size_t(value.size()));
    if (got > 0)
        r.agent = agentOf(value);
    else
        r.absent = got < 0 && absentError(errno);
    return r;
}

}  // namespace

std::optional<QString> quarantineAgentName(const QByteArray& path, const char* attributeName) {
    return readQuarantine(path, attributeName).agent;
}

std::optional<QString> desktopOriginUrl(const QByteArray& path, const char* attributeName) {
    // One read into a capped buffer: a longer value fails with ERANGE.
    QByteArray value(kOriginUrlMaxBytes, '\0');
    const ssize_t got = readOriginAttribute(path, attributeName, value.data(), size_t(value.size()));
    if (got <= 0)
        return std::nullopt;
    value.truncate(got);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(value);
    if (decoder.hasError())
        return std::nullopt;
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return std::nullopt;
    for (const char* scheme : {"http://", "https://", "ftp://"})
        if (text.startsWith(QLatin1String(scheme), Qt::CaseInsensitive) && text.size() > qsizetype(qstrlen(scheme)))
            return text;
    return std::nullopt;
}

// ---- Chrome profiles ---------------------------------------------------------

namespace {

// The profile folders and their names from the bytes of a "Local State".
QList<std::pair<QString, QString>> profileNamesIn(const QByteArray& localState) {
    QList<std::pair<QString, QString>> names;
    // Qt's parser caps nesting, so a hostile file cannot exhaust the stack.
    const QJsonDocument doc = QJsonDocument::fromJson(localState);
    if (!doc.isObject())
        return names;
    const QJsonValue profile = doc.object().value(QStringLiteral("profile"));
    if (!profile.isObject())
        return names;
    const QJsonValue cache = profile.toObject().value(QStringLiteral("info_cache"));
    if (!cache.isObject())
        return names;
    const QJsonObject info = cache.toObject();
    for (auto it = info.begin(); it != info.end(); ++it) {
        if (!it.value().isObject())
            continue;
        const QJsonValue name = it.value().toObject().value(QStringLiteral("name"));
        if (name.isString() && !name.toString().isEmpty())
            names.append({it.key(), name.toString()});
    }
    return names;
}

// The same from one data folder's "Local State" file.
QList<std::pair<QString, QString>> profileNames(const QString& dataFolder) {
    const auto bytes = platform::SafeFile::read(dataFolder + QStringLiteral("/Local State"), 32 * 1024 * 1024);
    return bytes ? profileNamesIn(*bytes) : QList<std::pair<QString, QString>>();
}

void addFolder(ChromeProfiles& p, const QString& root, const QList<std::pair<QString, QString>>& names) {
    ChromeProfiles::DataFolder folder{root, {}};
    for (const auto& [dir, name] : names) {
        folder.dirs.append(dir);
        if (!p.namesByDir.contains(dir))
            p.namesByDir.insert(dir, name);
    }
    p.folders.append(std::move(folder));
}

}  // namespace

ChromeProfiles ChromeProfiles::fromLocalState(const QString& root, const QByteArray& localState) {
    ChromeProfiles p;
    p.root = root;
    addFolder(p, root, profileNamesIn(localState));
    return p;
}

ChromeProfiles ChromeProfiles::load(const QString& home, const QString& configHome) {
    ChromeProfiles p;
    p.root = home + QStringLiteral("/Library/Application Support/Google/Chrome");
    QStringList roots{p.root};
    // Chrome and Chromium keep their data in the configuration home on Linux.
    if (configHome.startsWith(QLatin1Char('/')))
        roots << configHome + QStringLiteral("/google-chrome") << configHome + QStringLiteral("/chromium");
    for (const QString& root : std::as_const(roots))
        addFolder(p, root, profileNames(root));
    return p;
}

QString ChromeProfiles::defaultProfileDir() const {
    if (namesByDir.contains(QStringLiteral("Default")))
        return QStringLiteral("Default");
    if (namesByDir.contains(QStringLiteral("Profile 1")))
        return QStringLiteral("Profile 1");
    if (namesByDir.isEmpty())
        return QStringLiteral("Default");
    QStringList keys = namesByDir.keys();
    std::sort(keys.begin(), keys.end());
    return keys.front();
}

std::optional<QByteArray> ChromeProfiles::historyFile(const QString& dataFolder, const QString& dir) {
    if (dir.isEmpty() || dir == QLatin1String(".") || dir == QLatin1String("..") || dir.contains(QLatin1Char('/')) ||
        dir.contains(QChar(0)))
        return std::nullopt;
    return QFile::encodeName(dataFolder) + '/' + dir.toUtf8() + "/History";
}

// ---- the profiler --------------------------------------------------------------

namespace {

// Memory kept where it is handed out until this goes, in large blocks: no
// allocation for each key or entry. Each block is made present in one call
// when it is taken (a first write would fault once a page); past the first
// block, blocks are whole large pages, so a long history faults a few times
// where it would fault a thousand, and a short one holds no large page.
class KeptBytes {
public:
    KeptBytes() = default;
    KeptBytes(const KeptBytes&) = delete;
    KeptBytes& operator=(const KeptBytes&) = delete;

    // The bytes, followed by a NUL.
    const char* keep(QByteArrayView bytes) {
        const std::size_t size = std::size_t(bytes.size());
        char* at = static_cast<char*>(take(size + 1, 1));
        std::memcpy(at, bytes.data(), size);
        at[size] = '\0';
        return at;
    }
    // Room for `bytes` aligned to `alignment` (a power of two, at most 16:
    // the first block is as aligned as malloc makes it).
    void* take(std::size_t bytes, std::size_t alignment) {
        std::size_t at = (used_ + alignment - 1) & ~(alignment - 1);
        if (!base_ || at + bytes > size_) {
            addBlock(bytes);
            at = 0;
        }
        used_ = at + bytes;
        return base_ + at;
    }

private:
    static constexpr std::size_t kFirstBlock = std::size_t(256) << 10;
    static constexpr std::size_t kLargePage = std::size_t(2) << 20;

    struct Free {
        void operator()(char* p) const { std::free(p); }
    };

    void addBlock(std::size_t atLeast) {
        std::size_t size = kFirstBlock;
        char* block = nullptr;
        if (blocks_.empty() && atLeast <= kFirstBlock) {
            block = static_cast<char*>(std::malloc(size));
        } else {
            size = (std::max(atLeast, kLargePage) + kLargePage - 1) / kLargePage * kLargePage;
            block = static_cast<char*>(std::aligned_alloc(kLargePage, size));
            if (block)
                ::madvise(block, size, MADV_HUGEPAGE);
        }
        if (!block)
            throw std::bad_alloc();
        blocks_.emplace_back(block);
        platform::makePresent(block, size);
        base_ = block;
        size_ = size;
        used_ = 0;
    }

    std::vector<std::unique_ptr<char[], Free>> blocks_;
    char* base_ = nullptr;
    std::size_t size_ = 0;
    std::size_t used_ = 0;
};

// A table keyed by bytes that lie elsewhere (kept by the caller, or copied
// into a KeptBytes when added) for as long as the table: no allocation per
// key. Open addressing over an index of its entries, which stay in the order
// added. Its entries and index lie in the KeptBytes it is given, which must
// outlive it. Each slot of the index holds its entry's hash too, so a probe
// reads an entry only for a key that hashes alike.
template <class Value>
class BytesTable {
public:
    static constexpr std::size_t npos = std::size_t(-1);

    explicit BytesTable(KeptBytes* memory) : memory_(memory) {}
    BytesTable(const BytesTable&) = delete;
    BytesTable& operator=(const BytesTable&) = delete;
    ~BytesTable() { destroyEntries(); }

    std::size_t find(QByteArrayView key) const {
        if (slotCount_ == 0)
            return npos;
        const std::size_t i = probe(key, hashOf(key));
        return i != npos && entry(i).live ? i : npos;
    }
    std::uint32_t hashOf(QByteArrayView key) const {
        return std::uint32_t(qHashBits(key.data(), std::size_t(key.size()), seed_));
    }
    // Brings the slot of the index where a probe for `hash` starts into the
    // cache, for an add a little later.
    void prefetch(std::uint32_t hash) const {
        if (slotCount_ != 0)
            __builtin_prefetch(&slots_[hash & (slotCount_ - 1)], 1);
    }
    // The entry of `key`, added (with a value made anew) when it has none;
    // second: whether it was added.
    std::pair<std::size_t, bool> add(QByteArrayView key, KeptBytes* keeper = nullptr) {
        return add(key, hashOf(key), keeper);
    }
    // The same, given the key's hashOf.
    std::pair<std::size_t, bool> add(QByteArrayView key, std::uint32_t hash, KeptBytes* keeper) {
        if (2 * (count_ + 1) > slotCount_)
            rehash(std::max<std::size_t>(64, 2 * slotCount_));
        const std::size_t mask = slotCount_ - 1;
        for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
            const std::uint64_t slot = slots_[s];
            if (slot == 0) {
                if (count_ == chunks_.size() * kChunk)
                    chunks_.push_back(static_cast<Entry*>(memory_->take(kChunk * sizeof(Entry), alignof(Entry))));
                Entry* e = new (&entry(count_++)) Entry;
                e->key = keeper ? keeper->keep(key) : key.data();
                e->size = std::uint32_t(key.size());
                e->live = true;
                slots_[s] = slotOf(count_ - 1, hash);
                return {count_ - 1, true};
            }
            if (std::uint32_t(slot >> 32) != hash)
                continue;
            const std::size_t at = std::uint32_t(slot) - 1;
            Entry& e = entry(at);
            if (QByteArrayView(e.key, e.size) == key) {
                const bool added = !e.live;
                if (added) {
                    e.value = Value();
                    e.live = true;
                }
                return {at, added};
            }
        }
    }
    void remove(std::size_t i) { entry(i).live = false; }
    void clear() {
        destroyEntries();
        chunks_.clear();
        count_ = 0;
        slots_ = nullptr;
        slotCount_ = 0;
    }
    // Entries by their place, removed ones included (see live).
    std::size_t places() const { return count_; }
    bool live(std::size_t i) const { return entry(i).live; }
    QByteArrayView key(std::size_t i) const { return {entry(i).key, qsizetype(entry(i).size)}; }
    Value& value(std::size_t i) { return entry(i).value; }
    const Value& value(std::size_t i) const { return entry(i).value; }

private:
    struct Entry {
        const char* key = nullptr;
        std::uint32_t size : 31 = 0;  // a path, far below 2 GB
        std::uint32_t live : 1 = 0;
        Value value{};
    };
    // Entries lie in blocks that never move: the table grows without
    // copying them.
    static constexpr std::size_t kChunk = 1024;

    Entry& entry(std::size_t i) { return chunks_[i / kChunk][i % kChunk]; }
    const Entry& entry(std::size_t i) const { return chunks_[i / kChunk][i % kChunk]; }
    std::size_t probe(QByteArrayView key, std::uint32_t hash) const {
        const std::size_t mask = slotCount_ - 1;
        for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
            const std::uint64_t slot = slots_[s];
            if (slot == 0)
                return npos;
            if (std::uint32_t(slot >> 32) != hash)
                continue;
            const std::size_t at = std::uint32_t(slot) - 1;
            const Entry& e = entry(at);
            if (QByteArrayView(e.key, e.size) == key)
                return at;
        }
    }
    void rehash(std::size_t atLeast) {
        std::size_t size = 64;
        while (size < atLeast)
            size *= 2;
        // The outgrown index stays in the memory: all of them together
        // take less than the last one again.
        std::uint64_t* const old = slots_;
        const std::size_t oldCount = slotCount_;
        slots_ = static_cast<std::uint64_t*>(memory_->take(size * sizeof(std::uint64_t), alignof(std::uint64_t)));
        std::memset(slots_, 0, size * sizeof(std::uint64_t));
        slotCount_ = size;
        const std::size_t mask = size - 1;
        // In the order of the old index: its hashes, no entry read.
        for (std::size_t o = 0; o < oldCount; ++o) {
            if (old[o] == 0)
                continue;
            std::size_t s = std::uint32_t(old[o] >> 32) & mask;
            while (slots_[s] != 0)
                s = (s + 1) & mask;
            slots_[s] = old[o];
        }
    }
    static std::uint64_t slotOf(std::size_t place, std::uint32_t hash) {
        return std::uint64_t(hash) << 32 | std::uint32_t(place + 1);
    }
    void destroyEntries() {
        if constexpr (!std::is_trivially_destructible_v<Entry>)
            for (std::size_t i = 0; i < count_; ++i)
                entry(i).~Entry();
    }

    KeptBytes* const memory_;
    // Seeded as QHash is: the keys come from a file someone else wrote.
    const std::size_t seed_ = QHashSeed::globalSeed();
    std::vector<Entry*> chunks_;
    std::size_t count_ = 0;
    std::uint64_t* slots_ = nullptr;  // 0: free, else slotOf(place, hash)
    std::size_t slotCount_ = 0;
};

}  // namespace

struct ChromeDownloadProfiler::Row {
    qsizetype order = 0;   // its place in reading order
    int dir = 0;           // into dirs
    int folder = -1;       // index into placedFolders; -1: a missing folder
    bool oddName = false;  // hidden or not text: a walk never lists it
};

struct ChromeDownloadProfiler::Deferred {
    platform::PathResolver* resolver = nullptr;
    // The profile folder of each history read.
    QList<QString> dirs;
    // The keys of the tables below.
    KeptBytes keys;
    // By where the row's path lies (its folder resolved): the last row.
    BytesTable<Row> byPlace{&keys};
    // By the key worked out otherwise (links, paths with "." or ".."):
    // the last row.
    QHash<QByteArray, Row> byKey;
    QList<QByteArray> placedFolders;
    // The walked folder as named and resolved (empty: none).
    QByteArray walkedFolder, walkedFolderResolved;
    // Folders below it placed by the walked folder's real path and the
    // rest, by index into placedFolders: the folder as the rows name it.
    QHash<int, QByteArray> assumed;
};

ChromeDownloadProfiler::ChromeDownloadProfiler(ChromeProfiles profiles, QString home, HistoryReadOptions options)
    : profiles_(std::move(profiles)), home_(std::move(home)), options_(options) {}

ChromeDownloadProfiler::~ChromeDownloadProfiler() = default;

namespace {
QByteArray expandedHome(const QByteArray& path, const QString& home) {
    if (path == "~" || path.startsWith("~/"))
        return QFile::encodeName(home) + path.mid(1);
    return path;
}

// A later row for the same key wins.
template <class Row>
void keepLater(QHash<QByteArray, Row>& rows, const QByteArray& key, const Row& row) {
    const auto it = rows.find(key);
    if (it == rows.end())
        rows.insert(key, row);
    else if (it->order < row.order)
        *it = row;
}

template <class Row>
void keepLater(BytesTable<Row>& rows, QByteArrayView key, const Row& row, KeptBytes* keeper) {
    keepLater(rows, key, rows.hashOf(key), row, keeper);
}

template <class Row>
void keepLater(BytesTable<Row>& rows, QByteArrayView key, std::uint32_t hash, const Row& row, KeptBytes* keeper) {
    const auto [at, added] = rows.add(key, hash, keeper);
    if (added || rows.value(at).order < row.order)
        rows.value(at) = row;
}
}  // namespace

QByteArray ChromeDownloadProfiler::keyFor(const QByteArray& path, const QString& home) {
    return platform::Paths::normalized(expandedHome(path, home));
}

void ChromeDownloadProfiler::readTargets(QList<QString>& dirsRead,
                                         const std::function<void(QByteArrayView, int)>& take) {
    // A profiles value made by hand names only the system's folder.
    QList<ChromeProfiles::DataFolder> folders = profiles_.folders;
    if (folders.isEmpty())
        folders.append({profiles_.root, profiles_.namesByDir.keys()});
    const QByteArray home = QFile::encodeName(home_);
    // A target with "~" expanded is put together here.
    QByteArray expanded;
    int read = 0;
    for (const ChromeProfiles::DataFolder& folder : std::as_const(folders)) {
        QStringList dirs = folder.dirs;
        if (!dirs.contains(QStringLiteral("Default")))
            dirs.append(QStringLiteral("Default"));
        // A fixed order, so the same histories always give the same answer.
        std::sort(dirs.begin(), dirs.end());
        for (const QString& dir : std::as_const(dirs)) {
            if (options_.cancel && options_.cancel->load())
                break;
            const auto file = ChromeProfiles::historyFile(folder.root, dir);
            if (!file)
                continue;
            struct stat st {};
            if (lstat(file->constData(), &st) != 0)
                continue;
            // Only a history that opens hands over rows.
            const int dirIndex = int(dirsRead.size());
            dirsRead.append(dir);
            const HistoryReadStatus r = forEachDownloadTarget(*file, options_, [&](QByteArrayView line) {
                const QByteArrayView trimmed = line.trimmed();
                if (trimmed.isEmpty())
                    return;
                if (trimmed.front() == '~' && (trimmed.size() == 1 || trimmed.at(1) == '/')) {
                    expanded.resize(0);
                    expanded.append(home);
                    expanded.append(trimmed.sliced(1));
                    take(expanded, dirIndex);
                } else {
                    take(trimmed, dirIndex);
                }
            });
            if (!r.read) {
                dirsRead.removeLast();
                continue;
            }
            ++read;
        }
    }
    std::lock_guard lock(mutex_);
    historiesRead_ = read;
}

void ChromeDownloadProfiler::buildMapping() {
    QList<QString> dirs;
    std::vector<std::pair<QByteArray, int>> rows;
    readTargets(dirs, [&rows](QByteArrayView path, int dir) { rows.emplace_back(path.toByteArray(), dir); });
    // Each target costs a look at the disk: a long history is resolved by
    // several threads, each over its own stretch of rows.
    constexpr std::size_t kStretch = 4096;
    const std::size_t stretches = (rows.size() + kStretch - 1) / kStretch;
    std::atomic<std::size_t> next{0};
    auto resolve = [&] {
        for (std::size_t s = next.fetch_add(1); s < stretches; s = next.fetch_add(1)) {
            const std::size_t end = std::min(rows.size(), (s + 1) * kStretch);
            for (std::size_t i = s * kStretch; i < end; ++i) {
                if (options_.cancel && options_.cancel->load())
                    return;
                rows[i].first = resolver_.normalized(rows[i].first);
            }
        }
    };
    std::vector<std::thread> helpers;
    const std::size_t threads = std::min<std::size_t>(stretches, std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    for (std::size_t t = 1; t < threads; ++t)
        helpers.emplace_back(resolve);
    resolve();
    for (std::thread& t : helpers)
        t.join();
    QHash<QByteArray, QString> mapping;
    if (!(options_.cancel && options_.cancel->load())) {
        mapping.reserve(qsizetype(rows.size()));
        for (auto& [key, dir] : rows)
            mapping.insert(std::move(key), dirs.at(dir));
    }
    std::lock_guard lock(mutex_);
    mapping_ = std::move(mapping);
    built_ = true;
}

void ChromeDownloadProfiler::prepare() {
    std::call_once(once_, [this] { buildMapping(); });
}

void ChromeDownloadProfiler::deferLookups(platform::PathResolver* resolver, const QByteArray& walkedFolder,
                                          const QByteArray& walkedFolderResolved) {
    deferred_ = std::make_unique<Deferred>();
    deferred_->resolver = resolver;
    if (walkedFolder.startsWith('/') && walkedFolderResolved.startsWith('/')) {
        deferred_->walkedFolder = walkedFolder;
        deferred_->walkedFolderResolved = walkedFolderResolved;
    }
}

namespace {

// The same bytes; inline, for the checks made on every row.
bool sameBytes(QByteArrayView a, QByteArrayView b) {
    return a.size() == b.size() && (a.isEmpty() || std::memcmp(a.data(), b.data(), std::size_t(a.size())) == 0);
}

// A folder named by an absolute path with no empty, "." or ".." parts.
bool plainFolder(QByteArrayView path) {
    if (!path.startsWith('/'))
        return false;
    // Each part after the leading "/", in one pass.
    for (qsizetype from = 1;;) {
        const qsizetype slash = path.indexOf('/', from);
        const qsizetype size = (slash < 0 ? path.size() : slash) - from;
        if (size == 0 || (size <= 2 && path.at(from) == '.' && (size == 1 || path.at(from + 1) == '.')))
            return false;
        if (slash < 0)
            return true;
        from = slash + 1;
    }
}

}  // namespace

void ChromeDownloadProfiler::readRows() {
    Deferred& d = *deferred_;
    // Where each row lies: its folder resolved once for all the rows and
    // items in it, and its own name looked at only in settle(), where the
    // walk may already know it. Rows are placed as they are read, and only
    // the bytes of those kept are kept.
    // Each folder is asked of the shared resolver once: its table is busy
    // with the workers.
    struct Placed {
        std::optional<platform::PathResolver::Folder> folder;
        int index = -1;
    };
    // By the folder part of the rows' paths.
    BytesTable<Placed> folders(&d.keys);
    // The folders of the last rows, the latest first: rows of one folder
    // often come together, or alternate between two (the bytes lie in
    // d.keys, so a match costs no look into the table).
    struct Recent {
        QByteArrayView folder;
        std::size_t at = BytesTable<Placed>::npos;
    };
    std::array<Recent, 2> recent;
    // A row is put in the table at the next row kept, once the slot of
    // the index it was hashed to, asked for meanwhile, is likely at hand:
    // a slot read at once waits on the memory at nearly every row.
    struct Pending {
        std::string key;
        std::uint32_t hash = 0;
        Row row;
        bool set = false;
        QByteArrayView view() const { return {key.data(), qsizetype(key.size())}; }
    } pending;
    auto keepPending = [&] {
        if (pending.set)
            keepLater(d.byPlace, pending.view(), pending.hash, pending.row, &d.keys);
        pending.set = false;
    };
    qsizetype order = -1;
    readTargets(d.dirs, [&](QByteArrayView path, int dir) {
        ++order;
        if (options_.cancel && options_.cancel->load())
            return;
        Row row{order, dir, -1, false};
        const void* lastSlash = path.isEmpty() ? nullptr : ::memrchr(path.data(), '/', std::size_t(path.size()));
        const qsizetype slash = lastSlash ? static_cast<const char*>(lastSlash) - path.data() : -1;
        const QByteArrayView name = path.sliced(slash + 1);
        std::size_t placed = BytesTable<Placed>::npos;
        const bool dots = name.size() <= 2 && name.startsWith('.') && (name.size() == 1 || name.at(1) == '.');
        if (slash >= 0 && !name.isEmpty() && !dots) {
            const QByteArrayView parent = path.first(slash);
            if (recent[0].at != BytesTable<Placed>::npos && sameBytes(recent[0].folder, parent)) {
                placed = recent[0].at;
            } else if (recent[1].at != BytesTable<Placed>::npos && sameBytes(recent[1].folder, parent)) {
                placed = recent[1].at;
                std::swap(recent[0], recent[1]);
            } else {
                const auto [at, added] = folders.add(parent, &d.keys);
                if (added) {
                    const QByteArrayView walked = d.walkedFolder;
                    Placed p;
                    if (!walked.isEmpty() && plainFolder(parent) &&
                        (parent == walked || (parent.startsWith(walked) && parent.at(walked.size()) == '/'))) {
                        // Below the walked folder: most such folders are walked,
                        // and settle() checks the others. Where the walked folder
                        // is no link, the folder lies where it is named: its kept
                        // bytes serve, no copy. (The name settle() asks the
                        // shared resolver about is a copy of its own: the
                        // resolver keeps what it is asked, and outlives these.)
                        const QByteArrayView kept = folders.key(at);
                        p.folder = platform::PathResolver::Folder{
                            walked == QByteArrayView(d.walkedFolderResolved)
                                ? QByteArray::fromRawData(kept.data(), kept.size())
                                : QByteArray(d.walkedFolderResolved).append(parent.sliced(walked.size())),
                            false};
                        d.assumed.insert(int(d.placedFolders.size()), parent.toByteArray());
                    } else {
                        p.folder = d.resolver->folderOf(QByteArray::fromRawData(path.data(), path.size()));
                    }
                    if (p.folder && !p.folder->missing) {
                        p.index = int(d.placedFolders.size());
                        d.placedFolders.append(p.folder->resolved);
                    }
                    folders.value(at) = std::move(p);
                }
                placed = at;
                recent[1] = recent[0];
                recent[0] = {folders.key(at), at};
            }
        }
        if (placed == BytesTable<Placed>::npos || !folders.value(placed).folder) {
            // Relative, "." or ".." parts, empty parts: resolved whole.
            keepLater(d.byKey, platform::Paths::normalized(path.toByteArray()), row);
            return;
        }
        const platform::PathResolver::Folder& folder = *folders.value(placed).folder;
        // Nothing the walk lists lies in a folder that is not there: such a
        // row (a download long gone with its folder) can name no item.
        if (folder.missing)
            return;
        row.folder = folders.value(placed).index;
        row.oddName = name.front() == '.' || (!isAscii(name) && !platform::Paths::survivesText(name.toByteArray()));
        const bool inPlace = slash > 0 ? sameBytes(folder.resolved, path.first(slash)) : folder.resolved == "/";
        keepPending();
        if (inPlace) {
            pending.key.assign(path.data(), std::size_t(path.size()));
        } else {
            const QByteArray placedPath = platform::Paths::appending(folder.resolved, name.toByteArray());
            pending.key.assign(placedPath.constData(), std::size_t(placedPath.size()));
        }
        pending.hash = d.byPlace.hashOf(pending.view());
        pending.row = row;
        pending.set = true;
        d.byPlace.prefetch(pending.hash);
    });
    keepPending();
}

void ChromeDownloadProfiler::settle(const Walked& walked) {
    Deferred& d = *deferred_;
    auto cancelled = [this] { return options_.cancel && options_.cancel->load(); };
    // Folders placed while the walk ran by the walked folder's real path:
    // one the walk listed is that very folder; any other is resolved now,
    // and its rows move where it really lies (or go, with a missing folder).
    QHash<int, platform::PathResolver::Folder> moved;
    for (auto it = d.assumed.cbegin(); it != d.assumed.cend(); ++it) {
        if (walked.folders.contains(d.placedFolders.at(it.key())))
            continue;
        const platform::PathResolver::Folder real = d.resolver->folder(it.value());
        if (real.missing || real.resolved != d.placedFolders.at(it.key()))
            moved.insert(it.key(), real);
    }
    if (!moved.isEmpty()) {
        std::vector<std::pair<QByteArray, Row>> again;
        for (std::size_t at = 0; at < d.byPlace.places(); ++at) {
            if (!d.byPlace.live(at))
                continue;
            const auto m = moved.constFind(d.byPlace.value(at).folder);
            if (m == moved.constEnd())
                continue;
            if (!m->missing) {
                const QByteArrayView place = d.byPlace.key(at);
                again.emplace_back(
                    platform::Paths::appending(m->resolved, place.sliced(place.lastIndexOf('/') + 1).toByteArray()),
                    d.byPlace.value(at));
            }
            d.byPlace.remove(at);
        }
        for (auto it = moved.cbegin(); it != moved.cend(); ++it)
            d.placedFolders[it.key()] = it->resolved;
        for (const auto& [place, row] : again)
            keepLater(d.byPlace, place, row, &d.keys);
    }
    // A row naming a link the walk listed takes what the link resolves to.
    for (const auto& [place, resolved] : walked.links) {
        const std::size_t at = d.byPlace.find(place);
        if (at == BytesTable<Row>::npos)
            continue;
        keepLater(d.byKey, resolved, d.byPlace.value(at));
        d.byPlace.remove(at);
    }
    // A row in a folder the walk listed whole names no other link (the walk
    // lists every link with a plain name), so it names its place; elsewhere
    // its own name is looked at, as when each row is resolved alone.
    std::vector<char> listed(std::size_t(d.placedFolders.size()), 0);
    for (qsizetype i = 0; i < d.placedFolders.size(); ++i)
        listed[std::size_t(i)] = walked.folders.contains(d.placedFolders.at(i));
    std::vector<std::size_t> links;
    for (std::size_t at = 0; at < d.byPlace.places() && !cancelled(); ++at) {
        if (!d.byPlace.live(at))
            continue;
        const Row& row = d.byPlace.value(at);
        if (row.folder < 0 || (listed[std::size_t(row.folder)] && !row.oddName))
            continue;
        // Every key is followed by a NUL where it lies.
        struct stat st {};
        if (::lstat(d.byPlace.key(at).data(), &st) == 0 && S_ISLNK(st.st_mode))
            links.push_back(at);
    }
    for (const std::size_t at : links) {
        keepLater(d.byKey, platform::Paths::normalized(d.byPlace.key(at).toByteArray()), d.byPlace.value(at));
        d.byPlace.remove(at);
    }
    if (cancelled()) {
        d.byPlace.clear();
        d.byKey.clear();
    }
}

const QString* ChromeDownloadProfiler::settledProfileDir(const QByteArray& resolvedPath) const {
    const Deferred& d = *deferred_;
    const Row* best = nullptr;
    if (const std::size_t at = d.byPlace.find(resolvedPath); at != BytesTable<Row>::npos)
        best = &d.byPlace.value(at);
    if (const auto it = d.byKey.constFind(resolvedPath); it != d.byKey.constEnd() && (!best || best->order < it->order))
        best = &*it;
    return best ? &d.dirs.at(best->dir) : nullptr;
}

namespace {
thread_local const ChromeDownloadProfiler::KnownPath* tKnownPath = nullptr;
}  // namespace

ChromeDownloadProfiler::KnownPath::KnownPath(const QByteArray& path, const QByteArray& resolved)
    : outer_(tKnownPath), path_(path), resolved_(resolved) {
    tKnownPath = this;
}

ChromeDownloadProfiler::KnownPath::~KnownPath() { tKnownPath = outer_; }

std::optional<QString> ChromeDownloadProfiler::profileDir(const QByteArray& path) {
    std::call_once(once_, [this] { buildMapping(); });
    const QByteArray key = tKnownPath && tKnownPath->path_ == path && path.startsWith('/')
                               ? tKnownPath->resolved_
                               : resolver_.normalized(expandedHome(path, home_));
    // The mapping is made once, before call_once returns, and only read after.
    const auto it = mapping_.constFind(key);
    if (it == mapping_.constEnd())
        return std::nullopt;
    return *it;
}

bool ChromeDownloadProfiler::mappingBuilt() const {
    std::lock_guard lock(mutex_);
    return built_;
}

int ChromeDownloadProfiler::historiesRead() const {
    std::lock_guard lock(mutex_);
    return historiesRead_;
}

// ---- detection -------------------------------------------------------------------

DetectedSource downloadSourceForAgent(const std::optional<QString>& agent, const QByteArray& path,
                                      ChromeDownloadProfiler* profiler) {
    if (!agent)
        return {DownloadSource::unknown(), QStringLiteral("Unknown")};
    const QString trimmed = agent->trimmed();
    if (trimmed.isEmpty())
        return {DownloadSource::unknown(), QStringLiteral("Unknown")};
    const QString lower = trimmed.toLower();
    if (lower == QLatin1String("sharingd")) {
        const QString airDrop = QStringLiteral("AirDrop & Sharing");
        return {DownloadSource::otherApp(airDrop), airDrop};
    }
    if (lower.contains(QLatin1String("chrome"))) {
        if (!profiler)
            return {DownloadSource::chrome(), QStringLiteral("Chrome")};
        if (profiler->defersLookups())
            return {DownloadSource::chrome(), QStringLiteral("Chrome"), ProfileLookup::chromeAgent};
        return settledChromeSource(ProfileLookup::chromeAgent, profiler->profileDir(path), profiler->profiles());
    }
    if (lower.contains(QLatin1String("safari")))
        return {DownloadSource::safari(), QStringLiteral("Safari")};
    if (lower.contains(QLatin1String("slack")))
        return {DownloadSource::slack(), QStringLiteral("Slack")};
    for (const AgentRow& row : messengerAgents())
        if (lower.contains(QLatin1String(row.needle))) {
            const QString name = QString::fromLatin1(row.name);
            return {DownloadSource::messenger(name), name};
        }
    for (const AgentRow& row : browserAgents())
        if (lower.contains(QLatin1String(row.needle))) {
            const QString name = QString::fromLatin1(row.name);
            return {DownloadSource::browser(name), name};
        }
    return {DownloadSource::otherApp(trimmed), trimmed};
}

DetectedSource settledChromeSource(ProfileLookup lookup, const std::optional<QString>& profileDir,
                                   const ChromeProfiles& profiles) {
    if (lookup == ProfileLookup::desktopOrigin && !profileDir) {
        // Every Chromium-based browser, wget and curl write the same
        // attributes: nothing in them tells which program saved the file.
        const QString name = QString::fromLatin1(kUnnamedBrowserName);
        return {DownloadSource::browser(name), name};
    }
    const QString dir = profileDir ? *profileDir : profiles.defaultProfileDir();
    return {DownloadSource::chrome(dir), QStringLiteral("Chrome \u2013 ") + profiles.displayName(dir)};
}

DetectedSource downloadSourceForDesktopOrigin(const QByteArray& path, ChromeDownloadProfiler* profiler) {
    if (profiler && profiler->defersLookups()) {
        const QString name = QString::fromLatin1(kUnnamedBrowserName);
        return {DownloadSource::browser(name), name, ProfileLookup::desktopOrigin};
    }
    return settledChromeSource(ProfileLookup::desktopOrigin, profiler ? profiler->profileDir(path) : std::nullopt,
                               profiler ? profiler->profiles() : ChromeProfiles());
}

DetectedSource downloadSource(const QByteArray& path, ChromeDownloadProfiler* profiler) {
    const QuarantineRead quarantine = readQuarantine(path, kQuarantineAttribute);
    // A quarantine record, even an unusable one, decides alone.
    if (!quarantine.absent) {
        // A scan meets a handful of agents many times: each one's answer is
        // kept by the thread, where it does not depend on the path (without
        // a profiler, or with one that settles Chrome's profiles later).
        if (!quarantine.agent || (profiler && !profiler->defersLookups()))
            return downloadSourceForAgent(quarantine.agent, path, profiler);
        if (quarantine.known) {
            std::optional<DetectedSource>& answer = quarantine.known->answers[profiler ? 1 : 0];
            if (!answer)
                answer = downloadSourceForAgent(quarantine.agent, path, profiler);
            return *answer;
        }
        thread_local std::array<QHash<QString, DetectedSource>, 2> answers;
        QHash<QString, DetectedSource>& known = answers[profiler ? 1 : 0];
        if (const auto it = known.constFind(*quarantine.agent); it != known.constEnd())
            return *it;
        DetectedSource answer = downloadSourceForAgent(quarantine.agent, path, profiler);
        if (known.size() >= 256)
            known.clear();
        known.insert(*quarantine.agent, answer);
        return answer;
    }
    // A file system without attributes has no origin attributes either.
    if (!quarantine.unsupported &&
        (desktopOriginUrl(path, kOriginUrlAttribute) || desktopOriginUrl(path, kReferrerUrlAttribute)))
        return downloadSourceForDesktopOrigin(path, profiler);
    return {DownloadSource::unknown(), QStringLiteral("Unknown")};
}
