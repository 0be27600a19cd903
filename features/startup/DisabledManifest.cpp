/*
 * Stores the records of disabled startup items as one JSON object and turns them back into a map.
 * encode and decode are the two halves of the format; read and write add the file access, and
 * update joins them into one cycle under a process-wide mutex. The two readers treat a bad file
 * differently: read answers with an empty map, while update first moves the file away, because it
 * is about to write to the same path.
 */
#include "features/startup/DisabledManifest.h"

#include "helper/contract/JsonFields.h"
#include "helper/contract/PrivilegedHelperXPC.h"
#include "platform/AtomicFile.h"
#include "platform/FileMoves.h"
#include "platform/SafeFile.h"
#include "platform/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <cmath>
#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 2001-01-01 00:00:00 UTC in seconds since 1970.
constexpr double kReferenceEpoch = 978307200.0;
constexpr qint64 kMaxManifestBytes = 16 * 1024 * 1024;

// One lock serves every manifest path, so updates of different files also wait for each other.
std::mutex& changeMutex() {
    static std::mutex m;
    return m;
}

std::atomic<bool> setAsideFails{false};

bool setAside(const QByteArray& path) {
    if (setAsideFails.load())
        return false;
    // The path splits after its last slash: "/a/b.json" gives the folder "/a/" and the name
    // "b.json". Without a slash the folder name is empty, the open fails and nothing is moved.
    const qsizetype slash = path.lastIndexOf('/');
    const platform::UniqueFd folder(::open(path.left(slash + 1).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return false;
    const QByteArray name = path.mid(slash + 1);
    const QByteArray asideName = QByteArrayLiteral("disabled_startup_manifest.unreadable.json");
    return platform::FileMoves::moveToFreeName(
               folder.get(), name, folder.get(),
               [&](int n) { return PrivilegedHelperXPC::numberedName(asideName, n); }, nullptr) == 0;
}

}  // namespace

// Milliseconds are kept as a fraction: 1.5 s after the start of 2001 is 978307201500 ms since
// 1970, which becomes 1.5. date() rounds on the way back, so floating-point error does not cost a
// millisecond.
double DisabledRecord::timestamp(const QDateTime& date) { return date.toMSecsSinceEpoch() / 1000.0 - kReferenceEpoch; }

QDateTime DisabledRecord::date() const {
    // A time no 64-bit count of milliseconds holds is no date (the file may
    // say anything).
    const double ms = std::round((ts + kReferenceEpoch) * 1000.0);
    // The negated test also catches NaN, which fails both comparisons. The limit lies just under
    // 2^63 (about 9.223e18), so the cast below stays in range.
    if (!(ms >= -9.2e18 && ms <= 9.2e18))
        return {};
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms), Qt::UTC);
}

QByteArray DisabledManifest::encode(const DisabledManifestMap& map) {
    QJsonObject root;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const DisabledRecord& r = it.value();
        QJsonObject o;
        o.insert(QStringLiteral("originalPath"), r.originalPath);
        o.insert(QStringLiteral("storedName"), r.storedName);
        // An absent label is left out altogether, which keeps it distinct from an empty one.
        if (r.label)
            o.insert(QStringLiteral("label"), *r.label);
        o.insert(QStringLiteral("ts"), r.ts);
        o.insert(QStringLiteral("scope"), r.scope);
        root.insert(it.key(), o);
    }
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::optional<DisabledManifestMap> DisabledManifest::decode(const QByteArray& data) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject root = doc.object();
    DisabledManifestMap map;
    for (auto it = root.constBegin(); it != root.constEnd(); ++it) {
        // One bad record refuses the whole file. Skipping it would make update write the map back
        // without it.
        if (!it.value().isObject())
            return std::nullopt;
        const QJsonObject o = it.value().toObject();
        DisabledRecord r;
        const QJsonValue ts = o.value(QStringLiteral("ts"));
        if (!JsonFields::readString(o, QStringLiteral("originalPath"), &r.originalPath) ||
            !JsonFields::readString(o, QStringLiteral("storedName"), &r.storedName) ||
            !JsonFields::readString(o, QStringLiteral("scope"), &r.scope) || !ts.isDouble() ||
            !JsonFields::readOptionalString(o, QStringLiteral("label"), &r.label))
            return std::nullopt;
        r.ts = ts.toDouble();
        map.insert(it.key(), r);
    }
    return map;
}

DisabledManifestMap DisabledManifest::read(const QString& path) {
    // Our own file, but never followed through a link or opened as a FIFO.
    const auto data = platform::SafeFile::read(path, kMaxManifestBytes, false, false);
    if (!data)
        return {};
    return decode(*data).value_or(DisabledManifestMap{});
}

bool DisabledManifest::write(const DisabledManifestMap& map, const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray bytes = QFile::encodeName(path);
    const QByteArray data = encode(map);

    // A replaced regular file passes on its permission bits: st_mode 0100600 masked with 07777
    // gives 0600. A new file, or a path that is not a regular file, gets 0644.
    mode_t mode = 0644;
    struct stat old {};
    if (::lstat(bytes.constData(), &old) == 0 && S_ISREG(old.st_mode))
        mode = old.st_mode & 07777;
    return platform::AtomicFile::write(bytes, data, mode) == 0;
}

bool DisabledManifest::update(const QString& path, const std::function<void(DisabledManifestMap&)>& change) {
    std::lock_guard lock(changeMutex());
    const QByteArray bytes = QFile::encodeName(path);
    DisabledManifestMap map;
    struct stat st {};
    if (::lstat(bytes.constData(), &st) == 0) {
        const auto data = platform::SafeFile::read(path, kMaxManifestBytes, false, false);
        // decode is called directly rather than through read, whose empty map would hide a failure
        // and let the write below replace the old contents.
        const auto decoded = data ? decode(*data) : std::nullopt;
        if (decoded)
            map = *decoded;
        else if (!setAside(bytes))
            return false;
    } else if (errno != ENOENT) {
        // Only a file known to be missing may start from an empty map; after another lstat error
        // its contents are unknown.
        return false;
    }
    // Runs with the mutex held, so the callback must not call update itself.
    change(map);
    return write(map, path);
}

void DisabledManifest::setSetAsideFailsForTesting(bool fails) { setAsideFails.store(fails); }
