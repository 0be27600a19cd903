/*
 * Keeps the vault list in a JSON file and lets commits from several processes build on one
 * another. Loading goes from readRegistry through decodeVaultRegistry to decodeRecord, and one bad
 * entry makes the whole file unreadable, so a partial list is never taken for the full one. Both
 * save and commit create the folder, take RegistryLock and replace the file by a rename; commit
 * also reads the file again under the lock and lays its own changes over what it finds. Loading
 * takes no lock, since the rename shows a reader either the old file or the new one whole.
 */
#include "features/vaults/VaultRegistry.h"
#include "features/vaults/DiskImageTool.h"
#include "platform/EarlierLayout.h"

#include "platform/Roots.h"
#include "platform/SafeFile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>
#include <QTimeZone>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vaults {

namespace {

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

QString dateText(const QDateTime& date) {
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

// ISO-8601 internet date and time with whole seconds: "Z" or an offset.
std::optional<QDateTime> parseDate(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(Z|([+-])(\\d{2}):?(\\d{2}))$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    // Seconds east of UTC: "+02:30" gives (2 * 60 + 30) * 60 = 9000, so
    // "2024-03-01T01:00:00+02:30" becomes 2024-02-29T22:30:00Z.
    int offset = 0;
    if (m.captured(7) != QLatin1String("Z")) {
        offset = (m.captured(9).toInt() * 60 + m.captured(10).toInt()) * 60;
        if (m.captured(8) == QLatin1String("-"))
            offset = -offset;
    }
    // A moment whose universal time falls outside the years 1 to 9999 could
    // not be written back in this form: the file would not read again.
    const QDateTime utc = QDateTime(day, time, QTimeZone(offset)).toUTC();
    if (utc.date().year() < 1 || utc.date().year() > 9999)
        return std::nullopt;
    return utc;
}

std::optional<QUuid> parseId(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QUuid id(text);
    // QUuid turns text it cannot parse into the null id, so a null result stands only when the
    // text spells out that id.
    if (id.isNull() && text != QLatin1String("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

// Integers that Qt holds in 64 bits are taken as they are, because a double is exact only up to
// 2^53. A number held as a double must be whole: 5.5 gives nothing. The bound 9.2e18 stays a
// little under 2^63, about 9.223e18, so the cast cannot overflow.
std::optional<qint64> parseInteger(const QJsonValue& v) {
    const QVariant var = v.toVariant();
    if (var.typeId() == QMetaType::LongLong || var.typeId() == QMetaType::Int)
        return var.toLongLong();
    if (var.typeId() == QMetaType::Double) {
        const double d = var.toDouble();
        // Only whole numbers inside the 64-bit range decode; the range comes
        // first, as converting a double outside it is undefined.
        if (d >= -9.2e18 && d <= 9.2e18 && d == std::trunc(d))
            return static_cast<qint64>(d);
    }
    return std::nullopt;
}

VaultError decodeError(const QString& what) {
    return VaultError::system(QStringLiteral("The vault registry could not be read: %1.").arg(what));
}

// Builds one record or names the first key that fails; index counts from 0 and only serves the
// message. Unknown keys are ignored, so they are gone after the next write.
VaultResult<VaultRecord> decodeRecord(const QJsonValue& value, int index) {
    if (!value.isObject())
        return decodeError(QStringLiteral("entry %1 is not an object").arg(index));
    const QJsonObject o = value.toObject();
    auto missing = [&](const char* key) {
        return decodeError(QStringLiteral("entry %1 has no valid \"%2\"").arg(index).arg(QLatin1String(key)));
    };
    VaultRecord r;
    const auto id = parseId(o.value(QLatin1String("id")).toString());
    if (!o.value(QLatin1String("id")).isString() || !id)
        return missing("id");
    r.id = *id;
    for (const char* key : {"name", "bundlePath"}) {
        if (!o.value(QLatin1String(key)).isString())
            return missing(key);
    }
    r.name = o.value(QLatin1String("name")).toString();
    r.bundlePath = o.value(QLatin1String("bundlePath")).toString();
    const auto created = parseDate(o.value(QLatin1String("createdAt")).toString());
    if (!o.value(QLatin1String("createdAt")).isString() || !created)
        return missing("createdAt");
    const auto updated = parseDate(o.value(QLatin1String("updatedAt")).toString());
    if (!o.value(QLatin1String("updatedAt")).isString() || !updated)
        return missing("updatedAt");
    r.createdAt = *created;
    r.updatedAt = *updated;
    const auto maxSize = parseInteger(o.value(QLatin1String("maxSizeBytes")));
    if (!maxSize)
        return missing("maxSizeBytes");
    const auto used = parseInteger(o.value(QLatin1String("usedBytes")));
    if (!used)
        return missing("usedBytes");
    r.maxSizeBytes = *maxSize;
    r.usedBytes = *used;
    // These must be real booleans; toBool alone would read a missing key or the number 1 as false
    // and hide a damaged file.
    for (const char* key : {"requireUserPresence", "autoMountOnLaunch", "hasSavedPassword"}) {
        if (!o.value(QLatin1String(key)).isBool())
            return missing(key);
    }
    r.requireUserPresence = o.value(QLatin1String("requireUserPresence")).toBool();
    r.autoMountOnLaunch = o.value(QLatin1String("autoMountOnLaunch")).toBool();
    r.hasSavedPassword = o.value(QLatin1String("hasSavedPassword")).toBool();
    const QJsonValue mount = o.value(QLatin1String("mountPoint"));
    if (mount.isString())
        r.mountPoint = mount.toString();
    else if (!mount.isUndefined() && !mount.isNull())
        return missing("mountPoint");
    // The file holds no state, so a record starts out closed even when a mount point was read with
    // it.
    r.state = VaultOpenState::closed();
    return r;
}

// Writes bytes to path through a temporary file in the same folder and a
// rename, keeping the old file's mode and owner.
VaultResult<void> writeAtomically(const QString& path, const QByteArray& bytes) {
    const QByteArray target = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    struct stat old {};
    const bool hadOld = ::stat(target.constData(), &old) == 0;
    // The temporary file shares the target's folder because a rename works only within one file
    // system.
    QByteArray temp = folder + "/.registry.json.XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return VaultError::system(errnoText(errno));
    // Usable only while fd is open, since it closes it. The error comes in as an argument so that
    // close and unlink cannot change it first.
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.constData());
        return VaultError::system(errnoText(err));
    };
    if (hadOld) {
        if (::fchmod(fd, old.st_mode & 07777) != 0)
            return fail(errno);
        struct stat mine {};
        if (::fstat(fd, &mine) == 0 && (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) &&
            ::fchown(fd, old.st_uid, old.st_gid) != 0)
            return fail(errno);  // a replacement we cannot give the old owner is not written
    } else if (::fchmod(fd, 0600) != 0) {
        return fail(errno);
    }
    // write may take fewer bytes than asked: with 10000 bytes and a first write of 4096, the next
    // call starts at offset 4096 and asks for 5904. A result of 0 counts as EIO, or the loop might
    // not end.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(n < 0 ? errno : EIO);
        done += n;
    }
    // The data must reach the disk before the rename, or a crash could leave the registry's name
    // on a file with missing content.
    if (::fsync(fd) != 0)
        return fail(errno);
    // fail is not used from here on, as fd must not be closed twice; errno is saved before unlink
    // can overwrite it.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        return VaultError::system(errnoText(err));
    }
    if (::rename(temp.constData(), target.constData()) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        return VaultError::system(errnoText(err));
    }
    // Syncing the folder makes the rename itself last through a crash. The new file is already in
    // place, so a failure here is not reported.
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return {};
}

// Must run before RegistryLock, whose lock file lives in this folder; a folder that already exists
// counts as success.
VaultResult<void> makeParent(const QString& registryPath) {
    const QString folder = QFileInfo(registryPath).absolutePath();
    if (!QDir().mkpath(folder))
        return VaultError::system(QStringLiteral("The folder “%1” could not be created.").arg(folder));
    return {};
}

// A missing file stands for an empty list, while an unreadable one may still hold vaults, so
// commit moves it aside before writing.
enum class ReadState { missing, read, unreadable };

struct FileRead {
    ReadState state = ReadState::missing;
    QList<VaultRecord> records;
    QString problem;
};

constexpr qint64 kRegistryCap = 16 * 1024 * 1024;

// A registry of an earlier version names each vault's folder in the earlier
// container; the folders moved with the registry, so a folder that is gone
// from there is read beside the registry, where it is now. The next write
// keeps the new path.
void followMovedFolders(QList<VaultRecord>& records, const QString& registryPath) {
    const QString earlier = platform::EarlierLayout::groupContainer() + QStringLiteral("/Vaults");
    const QString root = QFileInfo(registryPath).absolutePath();
    // The slash at the end keeps a neighbour such as "/a/Vaults2/x" from matching "/a/Vaults".
    QStringList olds{earlier + QLatin1Char('/'), normalizedPath(earlier) + QLatin1Char('/')};
    olds.removeDuplicates();
    for (VaultRecord& r : records) {
        for (const QString& old : olds) {
            if (root + QLatin1Char('/') == old || !r.bundlePath.startsWith(old))
                continue;
            // Only ENOENT proves the folder gone; on another error, such as refused access, the
            // old path stays. With old "/a/Vaults/" and root "/b/Vaults", "/a/Vaults/x" becomes
            // "/b/Vaults/x".
            struct stat st {};
            if (::lstat(QFile::encodeName(r.bundlePath).constData(), &st) != 0 && errno == ENOENT)
                r.bundlePath = root + QLatin1Char('/') + r.bundlePath.mid(old.size());
            break;
        }
    }
}

FileRead readRegistry(const QString& path) {
    FileRead out;
    const QByteArray bytes = QFile::encodeName(path);
    struct stat st {};
    // lstat looks at the name itself, so a link whose target is gone counts as unreadable and is
    // not taken for an empty list.
    if (::lstat(bytes.constData(), &st) != 0) {
        if (errno == ENOENT) {
            out.state = ReadState::missing;
            return out;
        }
        out.state = ReadState::unreadable;
        out.problem = decodeError(errnoText(errno)).errorDescription();
        return out;
    }
    // The reason is decided from what the item is, never from an errno left
    // over by a read that refused it.
    out.state = ReadState::unreadable;
    // For a link, st describes its target from here on, so the type and size tests below judge the
    // file behind it.
    if (S_ISLNK(st.st_mode) && ::stat(bytes.constData(), &st) != 0) {
        out.problem = decodeError(errnoText(errno)).errorDescription();
        return out;
    }
    // Checked before the read, because opening a FIFO could block.
    if (!S_ISREG(st.st_mode)) {
        out.problem = decodeError(QStringLiteral("it is not a regular file")).errorDescription();
        return out;
    }
    if (st.st_size > kRegistryCap) {
        out.problem = decodeError(QStringLiteral("it is larger than %1 MB").arg(kRegistryCap / (1024 * 1024))).errorDescription();
        return out;
    }
    // Cleared so that a value left by an earlier call is not given as the reason for a refused
    // read.
    errno = 0;
    const std::optional<QByteArray> data = platform::SafeFile::read(bytes, kRegistryCap);
    if (!data) {
        out.problem = decodeError(errno ? errnoText(errno) : QStringLiteral("it changed while it was read")).errorDescription();
        return out;
    }
    VaultResult<QList<VaultRecord>> decoded = decodeVaultRegistry(*data);
    if (!decoded.ok()) {
        out.problem = decoded.error().errorDescription();
        return out;
    }
    out.state = ReadState::read;
    out.records = std::move(decoded.value());
    followMovedFolders(out.records, path);
    return out;
}

// Holds an flock on the registry's lock file for one re-read and write. A
// peer holds it only for as long, so a short wait is enough; the wait is
// bounded so that a hung peer cannot freeze the caller.
class RegistryLock final {
public:
    // Check held() after construction: a failure is told through error(), not thrown. The lock
    // belongs to this one open file, so a second RegistryLock on the same path waits even within
    // one process, and nesting two would end in "busy".
    explicit RegistryLock(const QString& registryPath) {
        const QByteArray path = QFile::encodeName(QFileInfo(registryPath).absolutePath() + QStringLiteral("/.registry.lock"));
        // O_CLOEXEC keeps a child program from inheriting the descriptor and with it the lock.
        fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            error_ = errnoText(errno);
            return;
        }
        // Tries without blocking and pauses in between: 400 times 5 ms bounds the wait at about 2
        // seconds. A signal (EINTR) just uses up one attempt.
        for (int attempt = 0; attempt < 400; ++attempt) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) {
                error_ = errnoText(errno);
                return;
            }
            QThread::msleep(5);
        }
        error_ = QStringLiteral("The vault registry is busy.");
    }
    // Closing the descriptor releases the lock. The lock file stays, since deleting it could let
    // two processes lock two different files of the same name.
    ~RegistryLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
    bool held() const { return held_; }
    const QString& error() const { return error_; }

private:
    int fd_ = -1;
    bool held_ = false;
    QString error_;
};

// Moves an unreadable registry aside before a new one is written, whatever it
// is (a file too large to read, a FIFO, a folder): a rename never opens it,
// so nothing is lost and nothing can hang. A name already taken is never
// replaced.
VaultResult<void> moveUnreadableAside(const QString& path, const QString& problem) {
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QByteArray from = QFile::encodeName(path);
    // The first try adds only the time, as in "registry.json.unreadable-20240301-120000"; if that
    // name is taken, "-2" follows, and so on up to "-999".
    for (int n = 1; n < 1000; ++n) {
        QString aside = path + QStringLiteral(".unreadable-") + stamp;
        if (n > 1)
            aside += QLatin1Char('-') + QString::number(n);
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, QFile::encodeName(aside).constData(),
                        RENAME_NOREPLACE) == 0) {
            qWarning().noquote() << QStringLiteral("Vault registry unreadable (%1); moved it to %2").arg(problem, aside);
            return {};
        }
        // An error other than a taken name ends the search; commit then stops without writing, so
        // the unreadable file stays where it is.
        if (errno != EEXIST) {
            const int err = errno;
            qWarning().noquote() << QStringLiteral("Vault registry unreadable (%1); it could not be moved aside: %2")
                                        .arg(problem, errnoText(err));
            return VaultError::system(
                QStringLiteral("The vault registry could not be read, and it could not be moved aside: %1").arg(errnoText(err)));
        }
    }
    return VaultError::system(QStringLiteral("The vault registry could not be read, and it could not be moved aside."));
}

}  // namespace

QString vaultRegistryPath(const QString& container) {
    return vaultsRootPath(container) + QStringLiteral("/registry.json");
}

// An empty container falls back to the data home.
QString vaultsRootPath(const QString& container) {
    const QString base =
        container.isEmpty() ? platform::Roots::dataHome() : container;
    return base + QStringLiteral("/Vaults");
}

QString vaultRegistryURL() { return vaultRegistryPath(platform::Roots::groupContainer()); }
QString vaultsRootURL() { return vaultsRootPath(platform::Roots::groupContainer()); }

// The live state is left out and dates lose their fractions of a second. A key added here needs a
// matching change in decodeRecord.
QByteArray encodeVaultRegistry(const QList<VaultRecord>& records) {
    QJsonArray array;
    for (const VaultRecord& r : records) {
        QJsonObject o;
        o.insert(QLatin1String("id"), r.idText());
        o.insert(QLatin1String("name"), r.name);
        o.insert(QLatin1String("createdAt"), dateText(r.createdAt));
        o.insert(QLatin1String("updatedAt"), dateText(r.updatedAt));
        o.insert(QLatin1String("maxSizeBytes"), r.maxSizeBytes);
        o.insert(QLatin1String("usedBytes"), r.usedBytes);
        o.insert(QLatin1String("requireUserPresence"), r.requireUserPresence);
        o.insert(QLatin1String("autoMountOnLaunch"), r.autoMountOnLaunch);
        o.insert(QLatin1String("hasSavedPassword"), r.hasSavedPassword);
        o.insert(QLatin1String("bundlePath"), r.bundlePath);
        if (r.mountPoint)
            o.insert(QLatin1String("mountPoint"), *r.mountPoint);
        array.append(o);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

// All or nothing: the first bad entry's error is returned and the entries before it are dropped.
// "[]" gives an empty list, while an empty file is a parse error.
VaultResult<QList<VaultRecord>> decodeVaultRegistry(const QByteArray& json) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return decodeError(parseError.errorString());
    if (!doc.isArray())
        return decodeError(QStringLiteral("it is not a list"));
    QList<VaultRecord> records;
    const QJsonArray array = doc.array();
    for (int i = 0; i < array.size(); ++i) {
        VaultResult<VaultRecord> r = decodeRecord(array.at(i), i);
        if (!r.ok())
            return r.error();
        records.append(std::move(r.value()));
    }
    return records;
}

VaultResult<QList<VaultRecord>> FileVaultStore::load() {
    FileRead read = readRegistry(registryURL_);
    switch (read.state) {
    case ReadState::missing:
        return QList<VaultRecord>{};
    case ReadState::read:
        return std::move(read.records);
    case ReadState::unreadable:
        break;
    }
    return VaultError::system(read.problem);
}

// Writes the list as given without reading the file again, so it replaces what another process
// wrote since; commit is the one that merges. Encoding comes before the lock to keep the time it
// is held short.
VaultResult<void> FileVaultStore::save(const QList<VaultRecord>& records) {
    const QByteArray bytes = encodeVaultRegistry(records);
    if (VaultResult<void> made = makeParent(registryURL_); !made.ok())
        return made;
    RegistryLock lock(registryURL_);
    if (!lock.held())
        return VaultError::system(lock.error());
    return writeAtomically(registryURL_, bytes);
}

// Works through the changes in order, looking the id up anew each time because appending or
// erasing can make earlier iterators invalid. With A and B listed, an update of C does nothing, an
// append of C gives A, B, C, and a removal of A leaves B, C.
void FileVaultStore::apply(QList<VaultRecord>& records, const std::vector<VaultRegistryChange>& changes) {
    for (const VaultRegistryChange& change : changes) {
        auto it = std::find_if(records.begin(), records.end(),
                               [&](const VaultRecord& r) { return r.id == change.record.id; });
        switch (change.kind) {
        // A record that is gone stays gone: an update must not bring back a vault that another
        // process removed.
        case VaultRegistryChange::Kind::update:
            if (it != records.end())
                *it = change.record;
            break;
        // An id already listed is replaced, so the same append applied twice leaves one record.
        case VaultRegistryChange::Kind::append:
            if (it != records.end())
                *it = change.record;
            else
                records.append(change.record);
            break;
        case VaultRegistryChange::Kind::remove:
            if (it != records.end())
                records.erase(it);
            break;
        }
    }
}

// memory is used only when the file is unreadable, and then without applying changes, so it must
// already contain them. Otherwise the changes go onto what the file holds now, which keeps records
// that other processes added.
VaultResult<void> FileVaultStore::commit(const QList<VaultRecord>& memory,
                                         const std::vector<VaultRegistryChange>& changes) {
    if (VaultResult<void> made = makeParent(registryURL_); !made.ok())
        return made;
    RegistryLock lock(registryURL_);
    if (!lock.held())
        return VaultError::system(lock.error());
    // Read under the lock that is held until the write is done; otherwise a peer could write in
    // between and its change would be lost.
    FileRead read = readRegistry(registryURL_);
    QList<VaultRecord> merged;
    if (read.state == ReadState::unreadable) {
        // Written from memory only once the unreadable file is kept.
        if (VaultResult<void> moved = moveUnreadableAside(registryURL_, read.problem); !moved.ok())
            return moved;
        merged = memory;
    } else {
        merged = std::move(read.records);
        apply(merged, changes);
    }
    return writeAtomically(registryURL_, encodeVaultRegistry(merged));
}

}  // namespace vaults
