#include "features/downloads/DownloadSource.h"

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
#include <cstring>
#include <thread>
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

ssize_t readOriginAttribute(const QByteArray& path, const char* attributeName, void* value, size_t size) {
#ifdef SYS_getxattrat
    const ListedInFolder* listed = tListed;
    if (listed && listed->folderFd_ >= 0 && !gNoXattrAt.load(std::memory_order_relaxed) &&
        (&listed->path_ == &path || listed->path_ == path)) {
        const qsizetype slash = path.lastIndexOf('/');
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

// What a read of the quarantine record found.
struct QuarantineRead {
    bool absent = false;       // no record (or no attributes on this file system)
    bool unsupported = false;  // the file system keeps no attributes
    std::optional<QString> agent;
};

std::optional<QString> agentOf(QByteArrayView value) {
    // A value of ASCII alone is valid text: its field is cut from the bytes.
    if (std::all_of(value.begin(), value.end(), [](char c) { return uchar(c) < 0x80; })) {
        const qsizetype first = value.indexOf(';');
        const qsizetype second = first < 0 ? -1 : value.indexOf(';', first + 1);
        if (second < 0)
            return std::nullopt;
        const qsizetype third = value.indexOf(';', second + 1);
        return QString::fromLatin1(value.sliced(second + 1, (third < 0 ? value.size() : third) - second - 1));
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
    char buffer[1024];
    ssize_t got = readOriginAttribute(path, attributeName, buffer, sizeof buffer);
    if (got > 0) {
        r.agent = agentOf(QByteArrayView(buffer, got));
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

ChromeDownloadProfiler::ChromeDownloadProfiler(ChromeProfiles profiles, QString home, HistoryReadOptions options)
    : profiles_(std::move(profiles)), home_(std::move(home)), options_(options) {}

namespace {
QByteArray expandedHome(const QByteArray& path, const QString& home) {
    if (path == "~" || path.startsWith("~/"))
        return QFile::encodeName(home) + path.mid(1);
    return path;
}
}  // namespace

QByteArray ChromeDownloadProfiler::keyFor(const QByteArray& path, const QString& home) {
    return platform::Paths::normalized(expandedHome(path, home));
}

std::vector<ChromeDownloadProfiler::HistoryRows> ChromeDownloadProfiler::readHistories() {
    // A profiles value made by hand names only the system's folder.
    QList<ChromeProfiles::DataFolder> folders = profiles_.folders;
    if (folders.isEmpty())
        folders.append({profiles_.root, profiles_.namesByDir.keys()});
    std::vector<HistoryRows> histories;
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
            HistoryReadResult r = readDownloadTargets(*file, options_);
            if (!r.read)
                continue;
            ++read;
            histories.push_back({dir, std::move(r.targets)});
        }
    }
    std::lock_guard lock(mutex_);
    historiesRead_ = read;
    return histories;
}

// The row a history's target stands for: trimmed, "~" expanded; empty: none.
QByteArray ChromeDownloadProfiler::targetRow(const QByteArray& target) const {
    // Most targets have no white space at their ends: shared, not trimmed.
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const QByteArray trimmed =
        !target.isEmpty() && (space(target.front()) || space(target.back())) ? target.trimmed() : target;
    return trimmed.startsWith('~') ? expandedHome(trimmed, home_) : trimmed;
}

std::vector<std::pair<QByteArray, QString>> ChromeDownloadProfiler::readTargets() {
    // Every target in reading order; a later row for the same file wins.
    std::vector<std::pair<QByteArray, QString>> rows;
    for (const HistoryRows& history : readHistories()) {
        rows.reserve(rows.size() + std::size_t(history.targets.size()));
        for (const QByteArray& line : history.targets)
            if (QByteArray row = targetRow(line); !row.isEmpty())
                rows.emplace_back(std::move(row), history.dir);
    }
    return rows;
}

void ChromeDownloadProfiler::buildMapping() {
    std::vector<std::pair<QByteArray, QString>> rows = readTargets();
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
            mapping.insert(std::move(key), dir);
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

// A folder named by an absolute path with no empty, "." or ".." parts.
bool plainFolder(QByteArrayView path) {
    return path.startsWith('/') && !path.endsWith('/') && !path.contains("//") && !path.contains("/./") &&
           !path.contains("/../") && !path.endsWith("/.") && !path.endsWith("/..");
}

}  // namespace

void ChromeDownloadProfiler::keepLater(QHash<QByteArray, Row>& rows, const QByteArray& key, const Row& row) {
    const auto it = rows.find(key);
    if (it == rows.end())
        rows.insert(key, row);
    else if (it->order < row.order)
        *it = row;
}

void ChromeDownloadProfiler::readRows() {
    Deferred& d = *deferred_;
    // The rows are read where each history's list holds them: copied into
    // one list they cost as much again in fresh memory.
    const std::vector<HistoryRows> histories = readHistories();
    qsizetype rowCount = 0;
    for (const HistoryRows& history : histories)
        rowCount += history.targets.size();
    // Where each row lies: its folder resolved once for all the rows and
    // items in it, and its own name looked at only in settle(), where the
    // walk may already know it.
    // Each folder is asked of the shared resolver once: its table is busy
    // with the workers.
    struct Placed {
        std::optional<platform::PathResolver::Folder> folder;
        int index = -1;
    };
    QHash<QByteArray, Placed> folders;
    // The folder of the row before: a history often lists many downloads
    // of one folder in a row.
    QByteArray lastFolder;
    Placed lastPlaced;
    d.byPlace.reserve(rowCount);
    qsizetype order = 0;
    for (const HistoryRows& history : histories) {
        for (const QByteArray& target : history.targets) {
            if (options_.cancel && options_.cancel->load())
                return;
            const QByteArray path = targetRow(target);
            if (path.isEmpty())
                continue;
            Row row{order++, QString(), -1, false};
            const qsizetype slash = path.lastIndexOf('/');
            const QByteArrayView name = QByteArrayView(path).sliced(slash + 1);
            const Placed* placed = nullptr;
            if (slash >= 0 && !name.isEmpty() && name != "." && name != "..") {
                const QByteArrayView parentView = QByteArrayView(path).first(slash);
                if (!lastFolder.isNull() && QByteArrayView(lastFolder) == parentView) {
                    placed = &lastPlaced;
                } else if (const auto known = folders.constFind(QByteArray::fromRawData(path.constData(), slash));
                           known != folders.constEnd()) {
                    // Looked up by the row's own bytes; copied once a folder.
                    lastFolder = known.key();
                    lastPlaced = *known;
                    placed = &lastPlaced;
                } else {
                    const QByteArray parent = path.left(slash);
                    const QByteArray& walked = d.walkedFolder;
                    Placed p;
                    if (!walked.isEmpty() && plainFolder(parent) &&
                        (parent == walked || (parent.startsWith(walked) && parent.at(walked.size()) == '/'))) {
                        // Below the walked folder: most such folders are walked,
                        // and settle() checks the others.
                        p.folder = platform::PathResolver::Folder{
                            d.walkedFolderResolved + parent.sliced(walked.size()), false};
                        d.assumed.insert(int(d.placedFolders.size()), parent);
                    } else {
                        p.folder = d.resolver->folderOf(path);
                    }
                    if (p.folder && !p.folder->missing) {
                        p.index = int(d.placedFolders.size());
                        d.placedFolders.append(p.folder->resolved);
                    }
                    folders.insert(parent, p);
                    lastFolder = parent;
                    lastPlaced = p;
                    placed = &lastPlaced;
                }
            }
            if (!placed || !placed->folder) {
                // Relative, "." or ".." parts, empty parts: resolved whole.
                row.dir = history.dir;
                keepLater(d.byKey, platform::Paths::normalized(path), row);
                continue;
            }
            const std::optional<platform::PathResolver::Folder>& folder = placed->folder;
            // Nothing the walk lists lies in a folder that is not there: such a
            // row (a download long gone with its folder) can name no item.
            if (folder->missing)
                continue;
            row.dir = history.dir;
            {
                row.folder = placed->index;
                const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return uchar(c) < 0x80; });
                row.oddName = name.startsWith('.') || (!ascii && !platform::Paths::survivesText(name.toByteArray()));
            }
            const bool inPlace = slash > 0 ? QByteArrayView(folder->resolved) == QByteArrayView(path).first(slash)
                                           : folder->resolved == "/";
            keepLater(d.byPlace, inPlace ? path : platform::Paths::appending(folder->resolved, name.toByteArray()), row);
        }
    }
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
        for (auto it = d.byPlace.begin(); it != d.byPlace.end();) {
            const auto m = moved.constFind(it->folder);
            if (m == moved.constEnd()) {
                ++it;
                continue;
            }
            if (!m->missing)
                again.emplace_back(platform::Paths::appending(m->resolved, it.key().sliced(it.key().lastIndexOf('/') + 1)),
                                   *it);
            it = d.byPlace.erase(it);
        }
        for (auto it = moved.cbegin(); it != moved.cend(); ++it)
            d.placedFolders[it.key()] = it->resolved;
        for (const auto& [place, row] : again)
            keepLater(d.byPlace, place, row);
    }
    // A row naming a link the walk listed takes what the link resolves to.
    for (const auto& [place, resolved] : walked.links) {
        const auto it = d.byPlace.find(place);
        if (it == d.byPlace.end())
            continue;
        keepLater(d.byKey, resolved, *it);
        d.byPlace.erase(it);
    }
    // A row in a folder the walk listed whole names no other link (the walk
    // lists every link with a plain name), so it names its place; elsewhere
    // its own name is looked at, as when each row is resolved alone.
    std::vector<char> listed(std::size_t(d.placedFolders.size()), 0);
    for (qsizetype i = 0; i < d.placedFolders.size(); ++i)
        listed[std::size_t(i)] = walked.folders.contains(d.placedFolders.at(i));
    QList<QByteArray> links;
    for (auto it = d.byPlace.cbegin(); it != d.byPlace.cend() && !cancelled(); ++it) {
        const Row& row = *it;
        if (row.folder < 0 || (listed[std::size_t(row.folder)] && !row.oddName))
            continue;
        struct stat st {};
        if (::lstat(it.key().constData(), &st) == 0 && S_ISLNK(st.st_mode))
            links.append(it.key());
    }
    for (const QByteArray& place : std::as_const(links)) {
        keepLater(d.byKey, platform::Paths::normalized(place), d.byPlace.value(place));
        d.byPlace.remove(place);
    }
    if (cancelled()) {
        d.byPlace.clear();
        d.byKey.clear();
    }
}

std::optional<QString> ChromeDownloadProfiler::settledProfileDir(const QByteArray& resolvedPath) const {
    const Deferred& d = *deferred_;
    const Row* best = nullptr;
    for (const QHash<QByteArray, Row>* rows : {&d.byPlace, &d.byKey}) {
        const auto it = rows->constFind(resolvedPath);
        if (it != rows->constEnd() && (!best || best->order < it->order))
            best = &*it;
    }
    return best ? std::optional<QString>(best->dir) : std::nullopt;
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
