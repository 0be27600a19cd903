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
#include <atomic>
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
            const long got = ::syscall(SYS_getxattrat, listed->folderFd_, path.constData() + slash + 1,
                                       AT_SYMLINK_NOFOLLOW, attributeName, &args, sizeof args);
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

std::optional<QString> agentOf(const QByteArray& value) {
    // The whole buffer is decoded: a value that shrank in between keeps its zero tail.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(value);
    if (decoder.hasError())
        return std::nullopt;
    const QStringList fields = text.split(QLatin1Char(';'), Qt::KeepEmptyParts);
    if (fields.size() < 3)
        return std::nullopt;
    return fields.at(2);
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
        r.agent = agentOf(QByteArray(buffer, got));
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

void ChromeDownloadProfiler::buildMapping() {
    // A profiles value made by hand names only the system's folder.
    QList<ChromeProfiles::DataFolder> folders = profiles_.folders;
    if (folders.isEmpty())
        folders.append({profiles_.root, profiles_.namesByDir.keys()});
    // Every target in reading order; a later row for the same file wins.
    std::vector<std::pair<QByteArray, QString>> rows;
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
            const HistoryReadResult r = readDownloadTargets(*file, options_);
            if (!r.read)
                continue;
            ++read;
            rows.reserve(rows.size() + std::size_t(r.targets.size()));
            for (const QByteArray& line : r.targets) {
                QByteArray trimmed = line.trimmed();
                if (!trimmed.isEmpty())
                    rows.emplace_back(expandedHome(trimmed, home_), dir);
            }
        }
    }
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
    historiesRead_ = read;
    built_ = true;
}

void ChromeDownloadProfiler::prepare() {
    std::call_once(once_, [this] { buildMapping(); });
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
        const QString dir = profiler->profileDir(path).value_or(profiler->profiles().defaultProfileDir());
        return {DownloadSource::chrome(dir), QStringLiteral("Chrome \u2013 ") + profiler->profiles().displayName(dir)};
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

DetectedSource downloadSourceForDesktopOrigin(const QByteArray& path, ChromeDownloadProfiler* profiler) {
    if (profiler)
        if (const auto dir = profiler->profileDir(path))
            return {DownloadSource::chrome(*dir), QStringLiteral("Chrome \u2013 ") + profiler->profiles().displayName(*dir)};
    // Every Chromium-based browser, wget and curl write the same attributes:
    // nothing in them tells which program saved the file.
    const QString name = QString::fromLatin1(kUnnamedBrowserName);
    return {DownloadSource::browser(name), name};
}

DetectedSource downloadSource(const QByteArray& path, ChromeDownloadProfiler* profiler) {
    const QuarantineRead quarantine = readQuarantine(path, kQuarantineAttribute);
    // A quarantine record, even an unusable one, decides alone.
    if (!quarantine.absent)
        return downloadSourceForAgent(quarantine.agent, path, profiler);
    // A file system without attributes has no origin attributes either.
    if (!quarantine.unsupported &&
        (desktopOriginUrl(path, kOriginUrlAttribute) || desktopOriginUrl(path, kReferrerUrlAttribute)))
        return downloadSourceForDesktopOrigin(path, profiler);
    return {DownloadSource::unknown(), QStringLiteral("Unknown")};
}
