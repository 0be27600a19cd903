/*
 * Keeps the list of just-removed applications in one file of the app-group container and gives the
 * keys by which its entries are compared. Nothing stays in memory: each call works out the path
 * again and goes to the disk. Saving encodes a payload and renames a finished temporary file over
 * the old one, so a reader meets the old content or the new, not a half-written mix. Filtering is
 * a read, a test of each item, and then a deletion, a rewrite or no change.
 */
#include "catalog/PendingUninstallStore.h"

#include "platform/Roots.h"
#include "platform/SafeFile.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString normalizeBundleKey(const QString& text) {
    static const QSet<QString> domains{
        QStringLiteral("com"), QStringLiteral("org"), QStringLiteral("net"), QStringLiteral("io"),
        QStringLiteral("co"),  QStringLiteral("me"),  QStringLiteral("tv"),  QStringLiteral("fm"),
        QStringLiteral("app"), QStringLiteral("dev"), QStringLiteral("pro"), QStringLiteral("inc"),
        QStringLiteral("ltd"),
    };
    const QString t = text.trimmed().toLower();
    const QStringList parts = t.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    // The first known part wins. "TEAM1.com.acme.Editor.Helper" matches at part 1 and gives
    // "com.acme.editor", so a helper shares the key of its application. "com.acme" has no third
    // part and stays as it is.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (domains.contains(parts.at(i)))
            return parts.mid(i, 3).join(QLatin1Char('.'));
    }
    return t;
}

QString PendingUninstallStore::key(const Item& item) {
    if (item.bundleID) {
        const QString id = item.bundleID->trimmed();
        if (!id.isEmpty())
            return normalizeBundleKey(id);
    }
    return normalizeNameKey(item.name);
}

QString normalizeNameKey(const QString& name) {
    QString n = name.trimmed();
    if (n.endsWith(QLatin1String(".app"), Qt::CaseInsensitive))
        n.chop(4);
    // Trimmed a second time because dropping the ending can bare a space: "Editor .app" leaves
    // "Editor ", which becomes "editor".
    return n.trimmed().toLower();
}

namespace {

// The container folder, made when missing; empty when it cannot be.
QString containerFolder() {
    const QString folder = platform::Roots::groupContainer();
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return {};
    return folder;
}

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        // One call may take fewer bytes than asked, so the next starts at done. An interrupted
        // call is simply repeated; for other errors errno is left for the caller.
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}

// Replaces the file whole: a temporary file beside it, renamed over it. The
// old file's mode and owner carry over; when they cannot, nothing is replaced.
bool replaceAtomically(const QByteArray& target, const QByteArray& bytes, QString* problem) {
    // mkostemp fills in the six X in place. The name lies in the target's own folder because
    // rename cannot cross file systems.
    QByteArray temp = target + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        *problem = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    bool ok = writeAll(fd, bytes);
    // Saved at once, since the calls below overwrite errno. The value counts only when ok is
    // false.
    int err = errno;
    struct stat old {};
    // lstat does not follow a link, so a link at the target passes on no mode or owner, and the
    // rename replaces the link itself. With no regular file there, the new file keeps the
    // owner-only mode that mkostemp gave it.
    if (ok && ::lstat(target.constData(), &old) == 0 && S_ISREG(old.st_mode)) {
        if (::fchmod(fd, old.st_mode & 07777) != 0) {
            ok = false;
            err = errno;
        }
        struct stat mine {};
        if (ok && ::fstat(fd, &mine) == 0 && (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) &&
            ::fchown(fd, old.st_uid, old.st_gid) != 0) {
            ok = false;
            err = errno;
        }
    }
    // The bytes are flushed before the rename, so that the final name does not point at content
    // the disk has yet to receive.
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        err = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.constData(), target.constData()) != 0) {
        ok = false;
        err = errno;
    }
    // The message comes from err, because unlink may change errno.
    if (!ok) {
        ::unlink(temp.constData());
        *problem = QString::fromLocal8Bit(std::strerror(err));
    }
    return ok;
}

}  // namespace

QString PendingUninstallStore::filePath() {
    const QString folder = containerFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + fileName();
}

void PendingUninstallStore::save(const QList<Item>& items, double ts) {
    const QString path = filePath();
    if (path.isEmpty()) {
        qInfo().noquote() << "[PendingUninstallStore] AppGroup containerURL nil";
        return;
    }
    Payload payload;
    payload.ts = ts;
    payload.items = items;
    QString problem;
    if (!replaceAtomically(QFile::encodeName(path), payload.encode(), &problem))
        qInfo().noquote() << "[PendingUninstallStore] write failed:" << problem;
}

void PendingUninstallStore::clear() {
    const QString path = filePath();
    if (!path.isEmpty())
        ::unlink(QFile::encodeName(path).constData());
}

std::optional<PendingUninstallStore::Payload> PendingUninstallStore::read() {
    const QString path = filePath();
    if (path.isEmpty())
        return std::nullopt;
    const auto data = platform::SafeFile::read(path, kFileCap);
    if (!data)
        return std::nullopt;
    return Payload::decode(*data);
}

void PendingUninstallStore::retainItems(const QSet<QString>& keys) {
    retainItemsWhere([&keys](const Item& item) { return keys.contains(key(item)); });
}

std::optional<PendingUninstallStore::Payload> PendingUninstallStore::retainItemsWhere(
    const std::function<bool(const Item&)>& keep) {
    const auto payload = read();
    if (!payload)
        return std::nullopt;
    QList<Item> kept;
    for (const Item& item : payload->items) {
        if (keep(item))
            kept.append(item);
    }
    // With 3 items read and 2 kept the file is rewritten under its old ts; with all 3 kept it is
    // not touched. A payload that held no items counts as none kept and is deleted too.
    if (kept.isEmpty())
        clear();
    else if (kept.size() != payload->items.size())
        save(kept, payload->ts);
    return payload;
}
