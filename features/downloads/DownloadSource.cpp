#include "features/downloads/DownloadSource.h"

#include "platform/SafeFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>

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

std::optional<QString> quarantineAgentName(const QByteArray& path, const char* attributeName) {
    // Read from the item itself: a link never tells where its target came from.
    const ssize_t size = lgetxattr(path.constData(), attributeName, nullptr, 0);
    if (size <= 0)
        return std::nullopt;
    QByteArray value(size, '\0');
    const ssize_t got = lgetxattr(path.constData(), attributeName, value.data(), size_t(value.size()));
    if (got <= 0)
        return std::nullopt;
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

// ---- Chrome profiles ---------------------------------------------------------

ChromeProfiles ChromeProfiles::load(const QString& home) {
    const QString root = home + QStringLiteral("/Library/Application Support/Google/Chrome");
    const auto bytes = platform::SafeFile::read(root + QStringLiteral("/Local State"), 32 * 1024 * 1024);
    return fromLocalState(root, bytes.value_or(QByteArray()));
}

ChromeProfiles ChromeProfiles::fromLocalState(const QString& root, const QByteArray& localState) {
    ChromeProfiles p;
    p.root = root;
    // Qt's parser caps nesting, so a hostile file cannot exhaust the stack.
    const QJsonDocument doc = QJsonDocument::fromJson(localState);
    if (!doc.isObject())
        return p;
    const QJsonValue profile = doc.object().value(QStringLiteral("profile"));
    if (!profile.isObject())
        return p;
    const QJsonValue cache = profile.toObject().value(QStringLiteral("info_cache"));
    if (!cache.isObject())
        return p;
    const QJsonObject info = cache.toObject();
    for (auto it = info.begin(); it != info.end(); ++it) {
        if (!it.value().isObject())
            continue;
        const QJsonValue name = it.value().toObject().value(QStringLiteral("name"));
        if (name.isString() && !name.toString().isEmpty())
            p.namesByDir.insert(it.key(), name.toString());
    }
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

std::optional<QByteArray> ChromeProfiles::historyFile(const QString& dir) const {
    if (dir.isEmpty() || dir == QLatin1String(".") || dir == QLatin1String("..") || dir.contains(QLatin1Char('/')) ||
        dir.contains(QChar(0)))
        return std::nullopt;
    return QFile::encodeName(root) + '/' + dir.toUtf8() + "/History";
}

// ---- the profiler --------------------------------------------------------------

ChromeDownloadProfiler::ChromeDownloadProfiler(ChromeProfiles profiles, QString home, HistoryReadOptions options)
    : profiles_(std::move(profiles)), home_(std::move(home)), options_(options) {}

QByteArray ChromeDownloadProfiler::keyFor(const QByteArray& path, const QString& home) {
    QByteArray p = path;
    if (p == "~" || p.startsWith("~/"))
        p = QFile::encodeName(home) + p.mid(1);
    return platform::Paths::normalized(p);
}

void ChromeDownloadProfiler::buildMapping() {
    QStringList dirs = profiles_.namesByDir.keys();
    if (!dirs.contains(QStringLiteral("Default")))
        dirs.append(QStringLiteral("Default"));
    // A fixed order, so the same histories always give the same answer.
    std::sort(dirs.begin(), dirs.end());
    QHash<QByteArray, QString> mapping;
    int read = 0;
    for (const QString& dir : std::as_const(dirs)) {
        if (options_.cancel && options_.cancel->load())
            break;
        const auto file = profiles_.historyFile(dir);
        if (!file)
            continue;
        struct stat st {};
        if (lstat(file->constData(), &st) != 0)
            continue;
        const HistoryReadResult r = readDownloadTargets(*file, options_);
        if (!r.read)
            continue;
        ++read;
        for (const QByteArray& line : r.targets) {
            const QByteArray trimmed = line.trimmed();
            if (trimmed.isEmpty())
                continue;
            mapping.insert(keyFor(trimmed, home_), dir);
        }
    }
    std::lock_guard lock(mutex_);
    mapping_ = std::move(mapping);
    historiesRead_ = read;
    built_ = true;
}

std::optional<QString> ChromeDownloadProfiler::profileDir(const QByteArray& path) {
    std::call_once(once_, [this] { buildMapping(); });
    const QByteArray key = keyFor(path, home_);
    std::lock_guard lock(mutex_);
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

DetectedSource downloadSource(const QByteArray& path, ChromeDownloadProfiler* profiler) {
    return downloadSourceForAgent(quarantineAgentName(path), path, profiler);
}
