/*
 * Keeps the list of encrypted vaults, each a folder named by its id that holds one disk image, and
 * carries out their life cycle through the disk-image tool. An operation typically copies the
 * record, runs the tool on the image, then writes the outcome into vaultsInternal_ and commits it
 * to the registry store. refresh() then squares the records with what is really mounted and with
 * which passwords the keyring holds. The shared list, the notices and the registry problem are
 * guarded by lock_, which must be re-entrant because reloadAndRefresh() holds it while reload()
 * takes it again. Tool runs and password prompts happen without that lock, so a position found
 * earlier is tested again before a record is changed.
 */
#include "features/vaults/VaultManager.h"

#include "features/vaults/DiskImageTool.h"
#include "features/vaults/VaultFolderRemoval.h"
#include "platform/MainThread.h"
#include "platform/SafeFile.h"
#include "platform/UniqueFd.h"
#include "platform/UserPresence.h"
#include "ui/Helpers.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vaults {

namespace {

QDateTime now() { return platform::Clock::current().wallNow().toUTC(); }

QString quoted(const QString& name) { return QStringLiteral("\u201C") + name + QStringLiteral("\u201D"); }

// The size as digits with a "b" behind them, so 1048576 becomes "1048576b"; create() and
// expandQuota() both hand sizes to the tool in this form.
QString sizeArgument(qint64 bytes) { return QString::number(bytes) + QLatin1Char('b'); }

// Counts what a person sees as characters, not UTF-16 units: "e" followed by a combining accent is
// two units but counts as one, and an emoji made of a surrogate pair counts as one too. Empty text
// gives 0, since the finder reports -1 at once. The minimum length in changePassword() is measured
// this way.
int characterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

// Uses lstat, so a link counts as existing even when its target is gone. A failure of another
// sort, such as a folder that may not be searched, reads as "not there".
bool exists(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The kernel's mount table of this process, read up to 16 MiB. A failed read comes back as an
// empty array, so callers cannot tell it from an empty table.
QByteArray mountInfo() {
    return platform::SafeFile::readPseudo(QStringLiteral("/proc/self/mountinfo"), 16 * 1024 * 1024).value_or(QByteArray());
}

// Wipes the vault code's own copies of passwords at the end of a scope.
class Wiped final {
public:
    // Holds a reference, so the string must be declared before its guard: locals are destroyed in
    // reverse order, and the wipe then still finds the string alive. What is wiped is the text
    // held at the end of the scope, so the guard can be set up while the string is still empty, as
    // open() does, and covers each later return.
    explicit Wiped(QString& text) : text_(text) {}
    ~Wiped() { platform::wipeSecret(text_); }
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;

private:
    QString& text_;
};

// The tool reads passwords ended by a zero byte, so one holding that byte
// would reach it cut short (and would shift the passwords that follow it).
bool holdsZeroCharacter(const QString& password) { return password.contains(QChar(u'\0')); }

VaultError zeroCharacterRefused() {
    return VaultError::processFailed(QStringLiteral("Passwords cannot contain a null character."));
}

// The disk-image tool takes a password of at most this many bytes of UTF-8;
// a longer one is refused here, saying so, instead of whatever the broken
// hand-over would say.
constexpr qsizetype kMaxPasswordBytes = 1536;

// Counted without a copy, so no unwiped UTF-8 of the secret is left behind.
bool tooLongForTheTool(const QString& password) {
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < password.size(); ++i) {
        // Adds up UTF-8 lengths from the UTF-16 units: below 0x80 one byte, below 0x800 two, the
        // rest three, and a surrogate pair four for its two units. So 768 letters "é" (U+00E9)
        // make 1,536 bytes and pass, while 769 make 1,538 and are refused. A surrogate without its
        // partner falls into the last case and counts three.
        const char16_t c = password.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < password.size() && QChar::isLowSurrogate(password.at(i + 1).unicode())) {
            bytes += 4;
            ++i;
        } else {
            bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        }
    }
    return bytes > kMaxPasswordBytes;
}

VaultError tooLongRefused() {
    return VaultError::processFailed(
        QStringLiteral("The password is too long: a password can have at most 1,536 bytes (a letter with an accent "
                       "takes two, an emoji four)."));
}

// A vault folder whose create has not been recorded holds this file, locked
// by the creating application for as long as it lives. An application that
// was killed mid-create leaves it unlocked, and the next start clears the
// folder (or, where the record was written, only the file): no image that
// the list does not show stays on the disk.
constexpr const char* kCreatingMarker = "creating";

// Makes the vault folder and its locked marker. The vaults folder's own lock,
// taken shared meanwhile, keeps a start's clearing from taking a folder made
// a moment ago, not yet marked, for a dead create's. 0 or the error number.
int makeCreatingFolder(const QString& root, const QString& folder, platform::UniqueFd* marker) {
    // An flock belongs to the open file description, so it ends when the descriptor closes, also
    // when the process is killed. Close-on-exec keeps a started tool from inheriting the
    // descriptor and holding the lock on. Shared mode lets several creates run side by side, while
    // the exclusive lock in clearUnfinishedCreates() fails as long as one of them is in here.
    platform::UniqueFd rootLock(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootLock.valid() || ::flock(rootLock.get(), LOCK_SH) != 0)
        return errno;
    const QByteArray path = QFile::encodeName(folder);
    // mkdir fails on a name that is already taken, so from here on the folder is known to be this
    // call's own and may be removed again on failure.
    if (::mkdir(path.constData(), 0700) != 0)
        return errno;
    marker->reset(::open((path + '/' + kCreatingMarker).constData(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!marker->valid() || ::flock(marker->get(), LOCK_EX) != 0) {
        // Kept before the cleanup, because closing, unlink and rmdir may each overwrite errno and
        // the caller would be told the wrong reason.
        const int err = errno;
        marker->reset();
        ::unlink((path + '/' + kCreatingMarker).constData());
        ::rmdir(path.constData());
        return err;
    }
    // The marker stays open and locked in the caller's descriptor; only the lock on the vaults
    // folder is dropped here.
    return 0;
}

// The tool answers a wrapped key that does not unwrap as a wrong password
// where the key file is the one the vault last opened with (its checksum
// says so), or, where it cannot tell, as a wrong password or a damaged key
// file. A password from the keyring opened the vault before (it is saved only
// once it has): with the key file unchanged, the vault's password changed
// since it was saved; where the tool cannot tell, either may be so.
VaultError withTheKeyringsWord(const VaultError& error, const QString& what) {
    const QString said = error.errorDescription();
    // Only a failure reported by the tool can speak of a password; errors of another kind pass
    // through unchanged.
    if (error.kind() != VaultError::Kind::processFailed)
        return error;
    // The cases are told apart by the tool's own wording: this one must match whole, the next
    // needs only to contain its phrase. If that wording changes, the error falls through to the
    // end and is shown as the tool gave it, so these strings must be kept in step with it.
    if (said == QLatin1String("Wrong password."))
        return VaultError::processFailed(
            what + QStringLiteral(": the password saved in your keyring no longer opens it. Its key file "
                                  "(“gocryptfs.conf”) is the one it last opened with, so its password was changed "
                                  "since it was saved."));
    if (said.contains(QLatin1String("the password is wrong, or the vault's key file")))
        return VaultError::processFailed(
            what + QStringLiteral(": the password saved in your keyring, which opened the vault before, no longer "
                                  "opens it: its key file (“gocryptfs.conf”) is damaged, or its password was changed "
                                  "since it was saved. A copy of the vault from a backup brings a damaged key file "
                                  "back."));
    return error;
}

// Items of an open vault whose names cannot be read, for the person.
QString unreadableNotice(qint64 count) {
    return count == 1 ? QStringLiteral("1 item in this vault cannot be read: its name is damaged.")
                      : QStringLiteral("%1 items in this vault cannot be read: their names are damaged.").arg(count);
}

}  // namespace

// Adds with an overflow test, since signed overflow is undefined in C++. 1,073,741,824 plus
// 536,870,912 gives 1,610,612,736, whereas the largest qint64 plus 1 gives the error. A zero or
// negative addend is not refused here; expandQuota() turns down a total that is not larger than
// the recorded size.
VaultResult<qint64> checkedQuotaSum(qint64 current, qint64 additional) {
    qint64 sum = 0;
    if (__builtin_add_overflow(current, additional, &sum))
        return VaultError::processFailed(QStringLiteral("New quota must be larger than current quota."));
    return sum;
}

VaultManager::VaultManager(std::shared_ptr<VaultStore> store, std::shared_ptr<VaultSecretStore> secrets)
    : store_(std::move(store)), secrets_(std::move(secrets)) {
    // Unfinished creates are cleared only when the list was read. With a failed load the list is
    // empty, each vault folder would look unrecorded, and the clearing would work against real
    // vaults. After a failure the object still comes up, with an empty list and the reason in
    // registryProblem_.
    VaultResult<QList<VaultRecord>> loaded = store_->load();
    if (loaded.ok()) {
        vaultsInternal_ = std::move(loaded.value());
        clearUnfinishedCreates();
    } else {
        registryProblem_ = loaded.error().errorDescription();
        qWarning().noquote() << QStringLiteral("Vault registry load failed: ") + *registryProblem_;
    }
    refresh();
}

// Goes through the vaults folder for what killed creates left behind. The state of a folder is
// read from two facts: whether the list has its id, and whether its marker exists and is locked.
// It relies on vaultsInternal_ being loaded already, and holds the exclusive lock on the root
// until it returns, so no create can be between making its folder and marking it.
void VaultManager::clearUnfinishedCreates() {
    const QString root = vaultsRootURL();
    platform::UniqueFd rootFd(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Busy: a create is making its folder just now; the next start clears.
    if (!rootFd.valid() || ::flock(rootFd.get(), LOCK_EX | LOCK_NB) != 0)
        return;
    const QString suffix = QStringLiteral(".tarnwickvault");
    const QStringList names = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        // The length is capped because chopped() must not be asked for more than the name has. The
        // suffix has 14 characters, so "tmp" is cut to an empty string, which gives a null id and
        // is skipped. Comparing the name with the id written out again also drops other spellings
        // that QUuid would accept, such as one in braces.
        const QUuid id = QUuid::fromString(name.chopped(std::min(name.size(), suffix.size())));
        if (!name.endsWith(suffix) || id.isNull() || name != VaultRecord::idText(id) + suffix)
            continue;
        const QByteArray folder = QFile::encodeName(name);
        // The listing follows links to folders, so the entry itself is looked at here: a link that
        // carries a vault's name is passed over. The name is resolved against the locked root
        // descriptor, not against the path again.
        struct stat st {};
        if (::fstatat(rootFd.get(), folder.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
            continue;
        bool recorded = false;
        {
            std::lock_guard guard(lock_);
            recorded = indexOf(id) >= 0;
        }
        const QByteArray markerPath = folder + '/' + kCreatingMarker;
        // O_NONBLOCK keeps the open from hanging if the name turns out to be a pipe, and
        // O_NOFOLLOW makes it fail on a link.
        platform::UniqueFd marker(
            ::openat(rootFd.get(), markerPath.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!marker.valid()) {
            // Killed before it was marked: only an empty folder can be that.
            if (!recorded)
                ::unlinkat(rootFd.get(), folder.constData(), AT_REMOVEDIR);
            // Removing a directory fails when it has entries, so an unrecorded folder that has
            // content but no marker stays as it is, and so does a recorded vault, which normally
            // has no marker.
            continue;
        }
        if (::flock(marker.get(), LOCK_EX | LOCK_NB) != 0)
            continue;  // its create is still at work
        // The create was killed after its record was written but before it took its marker away.
        // The vault is complete, so just the marker goes.
        if (recorded) {
            ::unlinkat(rootFd.get(), markerPath.constData(), 0);
            continue;
        }
        // No record was ever written for this folder, so one is made up with the id and path that
        // the folder check goes by.
        VaultRecord unfinished;
        unfinished.id = id;
        unfinished.bundlePath = root + QLatin1Char('/') + name;
        // The create may have been killed after it saved the password, and without a record
        // nothing else would lead to that keyring item.
        secrets_->remove(id);
        const VaultResult<VaultFolderTarget> target = checkVaultFolder(unfinished, root);
        const VaultResult<void> removed =
            target.ok() ? removeVaultFolder(target.value()) : VaultResult<void>(target.error());
        if (!removed.ok())
            qWarning().noquote() << QStringLiteral("Vault left by an unfinished create not removed: ") + name +
                                        QStringLiteral(": ") + removed.error().errorDescription();
    }
}

std::optional<QString> VaultManager::registryProblem() const {
    std::lock_guard guard(lock_);
    return registryProblem_;
}

QList<VaultRecord> VaultManager::vaults() const {
    std::lock_guard guard(lock_);
    return vaultsInternal_;
}

QString VaultManager::resolvedBundleURL(const VaultRecord& record) { return normalizedPath(record.bundlePath); }

// The normalized path doubles as the key into the table of mounted images, so the image must be
// looked up under exactly this spelling. create() builds its path from the same pieces.
QString VaultManager::imagePath(const VaultRecord& record) {
    return normalizedPath(resolvedBundleURL(record) + QStringLiteral("/vault.sparsebundle"));
}

// Position in the list, or -1 when the id is not there. To be called with lock_ held, and the
// result is good only until the lock is let go.
int VaultManager::indexOf(const QUuid& id) const {
    for (int i = 0; i < vaultsInternal_.size(); ++i) {
        if (vaultsInternal_[i].id == id)
            return i;
    }
    return -1;
}

// Gives a copy of the record along with its position, so the caller can work at length without the
// lock. The copy may be out of date by the time it is used, and the position must go through
// stillAt() before the list is touched.
std::optional<VaultManager::Found> VaultManager::lookup(const QUuid& id) const {
    std::lock_guard guard(lock_);
    const int at = indexOf(id);
    if (at < 0)
        return std::nullopt;
    return Found{at, vaultsInternal_[at]};
}

// Tells whether a position found under an earlier lock still means the same vault. With a vault
// found at 2, the removal of the one at 0 moves it to 1, so position 2 is then past the end or
// another vault, and the answer is no. Without this test the update would land in the wrong
// record. Call with lock_ held.
bool VaultManager::stillAt(int position, const QUuid& id) const {
    return position >= 0 && position < vaultsInternal_.size() && vaultsInternal_[position].id == id;
}

// Hands the store the current list and the changes to it. It reads vaultsInternal_, so lock_ must
// be held, and the list is to be changed first and committed second.
VaultResult<void> VaultManager::commit(std::vector<VaultRegistryChange> changes) {
    return store_->commit(vaultsInternal_, changes);
}

void VaultManager::reloadAndRefresh() {
    {
        std::lock_guard guard(lock_);
        reload();
    }
    refresh();
}

// A failed load keeps the list that is already in memory and records the reason; a good one
// replaces the list and clears an earlier problem.
void VaultManager::reload() {
    std::lock_guard guard(lock_);
    VaultResult<QList<VaultRecord>> loaded = store_->load();
    if (!loaded.ok()) {
        registryProblem_ = loaded.error().errorDescription();
        qWarning().noquote() << QStringLiteral("Vault reload failed: ") + *registryProblem_;
        return;
    }
    registryProblem_.reset();
    vaultsInternal_ = std::move(loaded.value());
}

// Works in two halves: the slow questions are asked for a snapshot of ids without the lock, then
// the answers are applied to the list as it is by then. A listed image makes its vault open; an
// unlisted one with a recorded mount point is decided by the kernel's mount table; one without a
// mount point cannot stay open or unlocking. Must not be called with lock_ held, as the tool and
// keyring would then block the others.
void VaultManager::refresh() {
    // Outside the lock: the listing tool, the mount table and the keychain.
    std::vector<QUuid> ids;
    {
        std::lock_guard guard(lock_);
        for (const VaultRecord& r : vaultsInternal_)
            ids.push_back(r.id);
    }
    const QHash<QString, QString> mounted = readMountedImages();
    QHash<QUuid, bool> presence;
    for (const QUuid& id : ids)
        presence.insert(id, secrets_->hasItem(id));
    std::optional<QByteArray> table;  // read once, only if a record needs it

    std::lock_guard guard(lock_);
    std::vector<VaultRegistryChange> changes;
    for (VaultRecord& r : vaultsInternal_) {
        bool changed = false;
        // A record added after the ids were collected has no answer yet, so the keyring is asked
        // for it here. Both flags follow the keyring, and a change in them alone does not move
        // updatedAt.
        const bool saved = presence.contains(r.id) ? presence.value(r.id) : secrets_->hasItem(r.id);
        if (saved != r.hasSavedPassword || saved != r.requireUserPresence) {
            r.hasSavedPassword = saved;
            r.requireUserPresence = saved;
            changed = true;
        }
        const QString image = imagePath(r);
        if (mounted.contains(image)) {
            const QString mp = normalizedMountPoint(mounted.value(image));
            // Nothing is touched when the record already says this, so that a refresh without news
            // leaves updatedAt alone and writes nothing to the registry.
            if (!(r.mountPoint == mp && r.state.isOpen())) {
                r.mountPoint = mp;
                r.state = VaultOpenState::open();
                r.updatedAt = now();
                changed = true;
            }
        } else if (r.mountPoint && !r.mountPoint->isEmpty()) {
            if (!table)
                table = mountInfo();
            // A vault that the tool's listing leaves out is not taken for closed while its mount
            // point is still in use.
            if (isMountPointActive(*r.mountPoint, *table)) {
                if (!r.state.isOpen()) {
                    r.state = VaultOpenState::open();
                    r.updatedAt = now();
                    changed = true;
                }
            } else {
                r.mountPoint.reset();
                r.state = VaultOpenState::closed();
                r.updatedAt = now();
                changed = true;
            }
        } else if (r.state.kind() == VaultOpenState::Kind::open ||
                   r.state.kind() == VaultOpenState::Kind::unlocking) {
            // Ends an "unlocking" that came to nothing, such as after a failed attach. An error
            // state is left standing, so its message stays visible.
            r.state = VaultOpenState::closed();
            r.updatedAt = now();
            changed = true;
        }
        if (changed)
            changes.push_back({VaultRegistryChange::Kind::update, r});
    }
    if (changes.empty())
        return;
    const VaultResult<void> written = commit(std::move(changes));
    if (!written.ok())
        qWarning().noquote() << QStringLiteral("Vault refresh save failed: ") + written.error().errorDescription();
}

// Builds the vault on disk first and records it last, so the list does not show a vault that has
// no image. The order is folder with locked marker, image, keyring, record, marker removed. A
// failure after the folder is made goes through undo; a kill in between is left to the next start,
// which reads the marker.
VaultResult<VaultRecord> VaultManager::create(const QString& name, qint64 sizeBytes, const QString& password,
                                              bool rememberPassword) {
    const QString trimmedName = name.trimmed();
    if (trimmedName.isEmpty())
        return VaultError::of(VaultError::Kind::invalidName);
    // Line ends behind the password are dropped in the same way here, in open() and in
    // changePassword(), so one pasted along does not make a different password. The test for
    // emptiness comes after it, so a password of nothing but line ends is refused.
    QString pw = trimTrailingNewlines(password);
    Wiped wipePw(pw);
    if (pw.isEmpty())
        return VaultError::of(VaultError::Kind::passwordEmpty);
    if (holdsZeroCharacter(pw))
        return zeroCharacterRefused();
    if (tooLongForTheTool(pw))
        return tooLongRefused();

    // The folder is named by the id and not by the vault's name, so two vaults may have the same
    // name, and a name need not be fit for a path.
    const QUuid id = QUuid::createUuid();
    const QDateTime createdAt = now();
    const QString root = vaultsRootURL();
    if (!QDir().mkpath(root))
        return VaultError::system(QStringLiteral("The folder “%1” could not be created.").arg(root));
    const QString folder = root + QLatin1Char('/') + VaultRecord::idText(id) + QStringLiteral(".tarnwickvault");
    // Lives until create() returns, and the marker's lock with it. An undo runs before that, so
    // another application starting meanwhile finds the marker locked and leaves the folder to this
    // one.
    platform::UniqueFd creating;
    if (const int err = makeCreatingFolder(root, folder, &creating))
        return VaultError::system(QString::fromLocal8Bit(std::strerror(err)));

    // Id and path are filled in at once because undo passes this record to the folder check; the
    // rest follows when the vault is made.
    VaultRecord record;
    record.id = id;
    record.bundlePath = normalizedPath(folder);
    // From here on a failure takes the keychain item and the folder away.
    auto undo = [&](VaultError error) -> VaultResult<VaultRecord> {
        secrets_->remove(id);
        // The outcome of the removal is not passed on: the caller gets the error that caused the
        // undo.
        if (VaultResult<VaultFolderTarget> target = checkVaultFolder(record, root); target.ok())
            removeVaultFolder(target.value());
        return error;
    };

    const QString image = normalizedPath(record.bundlePath + QStringLiteral("/vault.sparsebundle"));
    {
        // The password goes to the tool through standard input, because a process's arguments can
        // be read by others on the system. The block ends the life of that buffer as soon as the
        // tool is done.
        platform::SecretBytes input(makeStdinPasswordData({pw}));
        VaultResult<QByteArray> made = runHdiutil(
            {QStringLiteral("create"), QStringLiteral("-type"), QStringLiteral("SPARSEBUNDLE"), QStringLiteral("-fs"),
             QStringLiteral("APFS"), QStringLiteral("-volname"), trimmedName, QStringLiteral("-encryption"),
             QStringLiteral("AES-256"), QStringLiteral("-stdinpass"), QStringLiteral("-size"), sizeArgument(sizeBytes),
             image},
            input.bytes());
        if (!made.ok())
            return undo(made.error());
    }
    if (!exists(image))
        return undo(VaultError::processFailed(QStringLiteral("hdiutil created no image at: ") + image));
    // A password that was to be remembered but cannot be saved fails the whole create, so the
    // person is not left counting on a keyring that lacks it.
    if (rememberPassword) {
        if (VaultResult<void> saved = secrets_->save(pw, id, true); !saved.ok())
            return undo(saved.error());
    } else {
        secrets_->remove(id);
    }
    // Asked back from the keyring instead of copied from rememberPassword, so the record says what
    // is really stored.
    const bool presence = secrets_->hasItem(id);
    record.name = trimmedName;
    record.createdAt = createdAt;
    record.updatedAt = createdAt;
    record.maxSizeBytes = sizeBytes;
    record.usedBytes = 0;
    record.requireUserPresence = presence;
    record.hasSavedPassword = presence;
    record.autoMountOnLaunch = false;
    record.state = VaultOpenState::closed();

    // Taken only now, after the tool has run, so the list stayed usable for others during the long
    // part.
    std::lock_guard guard(lock_);
    vaultsInternal_.append(record);
    if (VaultResult<void> written = commit({{VaultRegistryChange::Kind::append, record}}); !written.ok()) {
        // The vault is gone again, so its record goes too.
        const int at = indexOf(id);
        if (at >= 0)
            vaultsInternal_.removeAt(at);
        return undo(written.error());
    }
    // Recorded: the folder is an ordinary vault's from now on.
    ::unlink(QFile::encodeName(folder + QStringLiteral("/") + QLatin1String(kCreatingMarker)).constData());
    return record;
}

// Marks the vault as unlocking, attaches its image, then records the mount point that the tool
// reports. A given password is used as typed; without one the keyring is asked, and a missing item
// gives passwordRequired so that the caller can ask the person.
VaultResult<VaultRecord> VaultManager::open(const QUuid& id, const std::optional<QString>& password,
                                            bool rememberPassword) {
    const std::optional<Found> found = lookup(id);
    if (!found)
        return VaultError::of(VaultError::Kind::notFound);
    const QString vaultName = found->record.name;
    const QString image = imagePath(found->record);
    QString pw;
    Wiped wipePw(pw);
    if (password) {
        pw = trimTrailingNewlines(*password);
        if (pw.isEmpty())
            return VaultError::of(VaultError::Kind::passwordEmpty);
        if (holdsZeroCharacter(pw))
            return zeroCharacterRefused();
        if (tooLongForTheTool(pw))
            return tooLongRefused();
    } else {
        // The prompt runs without the lock held, so nobody waits on it.
        VaultResult<std::optional<QString>> read = secrets_->read(id, true, QStringLiteral("Unlock ") + quoted(vaultName));
        if (!read.ok())
            return read.error();
        if (!read.value())
            return VaultError::of(VaultError::Kind::passwordRequired);
        pw = *read.value();
        platform::wipeSecret(*read.value());
    }
    // The keyring is asked before the lock is taken, to keep its answer time out of the locked
    // part.
    const bool presenceBefore = secrets_->hasItem(id);
    int position = -1;
    {
        std::lock_guard guard(lock_);
        // Looked up afresh, because the prompt may have stood open for long and the vault may have
        // moved or been deleted since lookup().
        position = indexOf(id);
        if (position < 0)
            return VaultError::of(VaultError::Kind::notFound);
        VaultRecord& r = vaultsInternal_[position];
        r.state = VaultOpenState::unlocking();
        r.updatedAt = now();
        r.hasSavedPassword = presenceBefore;
        if (VaultResult<void> written = commit({{VaultRegistryChange::Kind::update, r}}); !written.ok())
            return written.error();
    }

    QByteArray output;
    {
        platform::SecretBytes input(makeStdinPasswordData({pw}));
        VaultResult<QByteArray> attached = runHdiutil({QStringLiteral("attach"), QStringLiteral("-plist"),
                                                       QStringLiteral("-nobrowse"), QStringLiteral("-stdinpass"),
                                                       QStringLiteral("-mountRandom"), DiskImageToolSettings::mountRoot(),
                                                       image},
                                                      input.bytes());
        // A typed password gets the tool's own answer. One from the keyring gets the reworded one,
        // since the person typed nothing that could be wrong.
        if (!attached.ok())
            return password ? attached.error()
                            : withTheKeyringsWord(attached.error(), QStringLiteral("The vault cannot be opened"));
        output = attached.value();
    }
    // One output answers several questions: where the vault is mounted, what was repaired, and
    // what limits it. An absent value means there is nothing to say on that point, and with all
    // four remarks absent no notice is made.
    const std::optional<QString> mountPoint = parseAttachMountPoint(output);
    const std::optional<QString> repaired = parseAttachRepair(output);
    const std::optional<qint64> lacking = parseAttachCannotGrow(output);
    const std::optional<QString> readOnly = parseAttachReadOnly(output);
    const std::optional<qint64> unreadable = parseAttachUnreadable(output);
    if (repaired || lacking || readOnly || unreadable) {
        std::lock_guard guard(lock_);
        const int at = indexOf(id);
        const QString name = at >= 0 ? vaultsInternal_[at].name : QString();
        // The sentence is put together in parts. For a vault "Taxes" with a repair alone it reads:
        // “Taxes” is open; then the repair text, then the full stop. With room lacking it starts
        // with "is open read-only", and the advice on disk space follows as sentences of its own
        // after the stop.
        QString notice =
            quoted(name) + (lacking || readOnly ? QStringLiteral(" is open read-only") : QStringLiteral(" is open"));
        if (readOnly)
            notice += QStringLiteral(", as ") + *readOnly;
        if (repaired)
            notice += QStringLiteral("; ") + *repaired;
        notice += QLatin1Char('.');
        if (lacking)
            notice += QStringLiteral(" It cannot grow on this disk: its image still lacks %1, more than the disk can "
                                     "spare. To change its files, free room on the disk, then lock the vault and "
                                     "unlock it again.")
                          .arg(formatByteCount(*lacking));
        if (unreadable)
            notice += QLatin1Char(' ') + unreadableNotice(*unreadable);
        // One notice is kept for each vault: a new one takes the place of one not yet read, and
        // takeNotice() hands it out.
        notices_.insert(id, notice);
    }
    // Saved only after the attach has succeeded, which withTheKeyringsWord() relies on when it
    // says that a saved password once opened the vault. Without rememberPassword an item already
    // in the keyring is left there, unlike in changePassword().
    if (password && rememberPassword) {
        if (VaultResult<void> saved = secrets_->save(pw, id, true); !saved.ok())
            return saved.error();
    }
    const bool presence = secrets_->hasItem(id);
    VaultRecord updated;
    {
        std::lock_guard guard(lock_);
        if (stillAt(position, id)) {
            VaultRecord& r = vaultsInternal_[position];
            r.mountPoint = mountPoint;
            r.updatedAt = now();
            // The tool may succeed without naming a mount point. The record then shows an error,
            // and the refresh below turns it to open if the listing has the image after all.
            r.state = mountPoint ? VaultOpenState::open() : VaultOpenState::error(QStringLiteral("Mount point not found."));
            r.hasSavedPassword = presence;
            r.requireUserPresence = presence;
            updated = r;
            if (VaultResult<void> written = commit({{VaultRegistryChange::Kind::update, r}}); !written.ok())
                return written.error();
        }
    }
    refresh();
    std::lock_guard guard(lock_);
    // The refresh may have corrected the record, so it is read again by id. The copy made before
    // serves when the vault has left the list meanwhile.
    const int at = indexOf(id);
    if (at >= 0)
        return vaultsInternal_[at];
    return updated;
}

// Hands out the notice and removes it in one step under the lock, so it is shown once.
std::optional<QString> VaultManager::takeNotice(const QUuid& id) {
    std::lock_guard guard(lock_);
    if (!notices_.contains(id))
        return std::nullopt;
    return notices_.take(id);
}

// Takes the keyring's answer as an argument, so that the caller asks before the lock is taken.
// When the vault is no longer at that position, nothing is written and the call still succeeds.
VaultResult<void> VaultManager::markClosed(int position, const QUuid& id, bool presence) {
    std::lock_guard guard(lock_);
    if (!stillAt(position, id))
        return {};
    VaultRecord& r = vaultsInternal_[position];
    r.mountPoint.reset();
    r.state = VaultOpenState::closed();
    r.updatedAt = now();
    r.hasSavedPassword = presence;
    r.requireUserPresence = presence;
    return commit({{VaultRegistryChange::Kind::update, r}});
}

VaultResult<void> VaultManager::close(const QUuid& id) {
    const std::optional<Found> found = lookup(id);
    if (!found)
        return VaultError::of(VaultError::Kind::notFound);
    const int position = found->position;
    const std::optional<QString>& stored = found->record.mountPoint;
    const QString image = imagePath(found->record);
    // The recorded mount point comes first; the tool's listing is asked just when there is none,
    // as for a vault attached without this record knowing. If neither has one, there is nothing to
    // detach and the record alone is set to closed.
    QString mountPoint;
    if (stored && !stored->isEmpty())
        mountPoint = *stored;
    else
        mountPoint = readMountedImages().value(image);
    if (mountPoint.isEmpty())
        return markClosed(position, id, secrets_->hasItem(id));

    mountPoint = normalizedMountPoint(mountPoint);
    // A mount point that is no longer in use needs no detach. Otherwise the plain detach gets the
    // first try and force follows only if it fails, since force does not spare files that are
    // still open.
    if (isMountPointActive(mountPoint)) {
        VaultResult<QByteArray> detached = runHdiutil({QStringLiteral("detach"), mountPoint});
        if (!detached.ok()) {
            VaultResult<QByteArray> forced = runHdiutil({QStringLiteral("detach"), QStringLiteral("-force"), mountPoint});
            if (!forced.ok())
                return forced.error();
        }
    }
    if (VaultResult<void> closed = markClosed(position, id, secrets_->hasItem(id)); !closed.ok())
        return closed;
    // Checks the closing against the tool's listing: should the image still be there, the record
    // goes back to open.
    refresh();
    return {};
}

// Measures the space used in one mounted vault and records it. No value means that the vault is
// unknown, not mounted or could not be measured, and in those cases the record stays untouched.
std::optional<qint64> VaultManager::refreshOne(const QUuid& id) {
    const std::optional<Found> found = lookup(id);
    if (!found)
        return std::nullopt;
    const int position = found->position;
    const std::optional<QString>& stored = found->record.mountPoint;
    const QString image = imagePath(found->record);
    QString mountPoint = stored && !stored->isEmpty() ? *stored : readMountedImages().value(image);
    if (mountPoint.isEmpty())
        return std::nullopt;
    mountPoint = normalizedMountPoint(mountPoint);
    if (!isMountPointActive(mountPoint))
        return std::nullopt;
    // Measured without the lock, as it may take a while; the position is tested again before the
    // figure is stored.
    const std::optional<qint64> used = measureUsedBytes(mountPoint);
    if (!used)
        return std::nullopt;
    const bool presence = secrets_->hasItem(id);
    std::lock_guard guard(lock_);
    if (stillAt(position, id)) {
        VaultRecord& r = vaultsInternal_[position];
        if (!r.mountPoint || r.mountPoint->isEmpty())
            r.mountPoint = mountPoint;
        r.usedBytes = *used;
        r.updatedAt = now();
        // The mount point has just been seen in use, so "closed" cannot be right. Other states are
        // left to open() and refresh().
        if (r.state.kind() == VaultOpenState::Kind::closed)
            r.state = VaultOpenState::open();
        r.hasSavedPassword = presence;
        r.requireUserPresence = presence;
        commit({{VaultRegistryChange::Kind::update, r}});  // a failure here goes unreported
    }
    return used;
}

// Has the tool change the password of a closed vault, then brings the keyring in line. An empty
// old password means that the saved one is to be used.
VaultResult<void> VaultManager::changePassword(const QUuid& id, const std::optional<QString>& oldPassword,
                                               const QString& newPassword, bool rememberPassword) {
    const std::optional<Found> found = lookup(id);
    if (!found)
        return VaultError::of(VaultError::Kind::notFound);
    const int position = found->position;
    const QString image = imagePath(found->record);
    if (readMountedImages().contains(image))
        return VaultError::of(VaultError::Kind::vaultMustBeClosed);
    QString fresh = trimTrailingNewlines(newPassword);
    Wiped wipeFresh(fresh);
    if (fresh.isEmpty())
        return VaultError::of(VaultError::Kind::passwordEmpty);
    if (characterCount(fresh) < 6)
        return VaultError::processFailed(QStringLiteral("New password is too short."));
    QString old = oldPassword ? trimTrailingNewlines(*oldPassword) : QString();
    Wiped wipeOld(old);
    // Both are tested before the tool runs. One read from the keyring further down is not tested
    // again, because the saves in this class come after these same tests.
    if (holdsZeroCharacter(fresh) || holdsZeroCharacter(old))
        return zeroCharacterRefused();
    if (tooLongForTheTool(fresh) || tooLongForTheTool(old))
        return tooLongRefused();
    // Has to be noted before old is filled from the keyring, after which the two cases could not
    // be told apart when the tool fails.
    const bool fromKeyring = old.isEmpty();
    if (old.isEmpty()) {
        VaultResult<std::optional<QString>> read =
            secrets_->read(id, true, QStringLiteral("Change password for ") + quoted(found->record.name));
        if (!read.ok())
            return read.error();
        if (!read.value())
            return VaultError::of(VaultError::Kind::passwordRequired);
        old = *read.value();
        platform::wipeSecret(*read.value());
    }
    {
        // The old password goes first and the new one twice; the tool tells them apart by order
        // alone.
        platform::SecretBytes input(makeStdinPasswordData({old, fresh, fresh}));
        VaultResult<QByteArray> changed = runHdiutil(
            {QStringLiteral("chpass"), QStringLiteral("-oldstdinpass"), QStringLiteral("-newstdinpass"), image},
            input.bytes());
        if (!changed.ok())
            return fromKeyring ? withTheKeyringsWord(changed.error(), QStringLiteral("The vault's password cannot be "
                                                                                       "changed"))
                               : changed.error();
        // What the check before the change found is told, as at Unlock.
        if (const std::optional<QString> repaired = parseAttachRepair(changed.value())) {
            std::lock_guard guard(lock_);
            notices_.insert(id, QStringLiteral("The password of %1 was changed; %2.")
                                    .arg(quoted(found->record.name), *repaired));
        }
    }
    // The change is done by now, so an error from here on concerns the keyring or the registry,
    // and the new password is the valid one. When it is not to be remembered, the saved item goes,
    // since it holds the old password.
    if (rememberPassword) {
        if (VaultResult<void> saved = secrets_->save(fresh, id, true); !saved.ok())
            return saved;
    } else {
        secrets_->remove(id);
    }
    const bool presence = secrets_->hasItem(id);
    std::lock_guard guard(lock_);
    if (stillAt(position, id)) {
        VaultRecord& r = vaultsInternal_[position];
        r.updatedAt = now();
        r.hasSavedPassword = presence;
        r.requireUserPresence = presence;
        return commit({{VaultRegistryChange::Kind::update, r}});
    }
    return {};
}

// Enlarges a closed vault's image and records the new size. Three outcomes are kept apart: the
// tool was killed, it reported a failure, or it succeeded, perhaps with a repair to tell of. The
// recorded size changes only after the tool has confirmed one.
VaultResult<void> VaultManager::expandQuota(const QUuid& id, qint64 newSizeBytes) {
    const std::optional<Found> found = lookup(id);
    if (!found)
        return VaultError::of(VaultError::Kind::notFound);
    const int position = found->position;
    const QString image = imagePath(found->record);
    if (readMountedImages().contains(image))
        return VaultError::of(VaultError::Kind::vaultMustBeClosed);
    // The same size is refused as well as a smaller one, so a vault cannot be shrunk this way.
    if (!(newSizeBytes > found->record.maxSizeBytes))
        return VaultError::processFailed(QStringLiteral("New quota must be larger than current quota."));
    const QString name = quoted(found->record.name);
    auto recordSize = [&](qint64 bytes) -> VaultResult<void> {
        std::lock_guard guard(lock_);
        // Writes nothing when the size is already recorded or the vault is no longer at its
        // position.
        if (!stillAt(position, id) || vaultsInternal_[position].maxSizeBytes == bytes)
            return {};
        VaultRecord& r = vaultsInternal_[position];
        r.maxSizeBytes = bytes;
        r.updatedAt = now();
        return commit({{VaultRegistryChange::Kind::update, r}});
    };
    // Stays 0 unless the tool was ended by a signal, and then holds its number. That separates a
    // tool that was killed from one that failed and said why.
    int ended = 0;
    VaultResult<QByteArray> resized =
        runHdiutil({QStringLiteral("resize"), QStringLiteral("-size"), sizeArgument(newSizeBytes), image},
                   std::nullopt, &ended);
    if (!resized.ok() && ended != 0) {
        // The tool was ended (killed) before it could say anything: a check
        // says what became of the vault, and nothing else is claimed.
        const QString stopped = QStringLiteral("Enlarging %1 was stopped before its end: the vault tool was ended "
                                               "(signal %2)")
                                    .arg(name)
                                    .arg(ended);
        VaultResult<QByteArray> checked = runHdiutil({QStringLiteral("check"), image});
        if (!checked.ok())
            return VaultError::processFailed(stopped + QStringLiteral(", and the check of the vault then failed: ") +
                                             checked.error().errorDescription());
        const std::optional<qint64> size = parseCheckedSize(checked.value());
        const std::optional<QString> repaired = parseAttachRepair(checked.value());
        // The size found is recorded even though the call ends in an error, because a kill may
        // come after the image has grown. The result of the write is dropped in favour of the
        // report on the kill.
        if (size)
            recordSize(*size);
        QString text = stopped + QStringLiteral(". The vault is whole, with its files");
        if (size)
            text += QStringLiteral(", at a size of ") + formatByteCount(*size);
        // Killed after its file system had grown, the vault has the size
        // asked: nothing is left to try again.
        const bool grown = size && *size >= newSizeBytes;
        // With 2,000,000,000 bytes asked and the same found, the text says "the size asked" and
        // ends there; a second try would be refused, as that size is now recorded. With
        // 1,000,000,000 found, or no size at all, it offers another try.
        if (grown)
            text += QStringLiteral(", the size asked");
        if (repaired)
            text += QStringLiteral("; its check says: ") + *repaired;
        return VaultError::processFailed(text + (grown ? QStringLiteral(".") : QStringLiteral(". Enlarge can be tried again.")));
    }
    if (!resized.ok())
        return resized.error();
    std::optional<QString> repaired = parseAttachRepair(resized.value());
    // Enlarging has no password to name what a repair touched; where the
    // keyring holds it, a check with it names them now.
    if (repaired && parseNamesPending(resized.value()) && secrets_->hasItem(id)) {
        VaultResult<std::optional<QString>> read = secrets_->read(id, true, QStringLiteral("Enlarge ") + name);
        // This second check merely improves the wording. If the keyring gives nothing or the check
        // fails, the text from the resize is kept and the enlarging still counts as done.
        if (read.ok() && read.value()) {
            platform::SecretBytes input(makeStdinPasswordData({*read.value()}));
            platform::wipeSecret(*read.value());
            VaultResult<QByteArray> checked =
                runHdiutil({QStringLiteral("check"), QStringLiteral("-stdinpass"), image}, input.bytes());
            if (checked.ok())
                repaired = parseAttachRepair(checked.value());
        }
    }
    if (repaired) {
        std::lock_guard guard(lock_);
        notices_.insert(id, QStringLiteral("%1 was enlarged; %2.").arg(name, *repaired));
    }
    return recordSize(newSizeBytes);
}

// Goes from what can be taken back to what cannot: judge the folder, detach, make sure that
// nothing is mounted, remove the folder, then the password, then the record. A failure up to the
// removal of the folder leaves the password and the record in place.
VaultResult<void> VaultManager::deleteVault(const QUuid& id) {
    const std::optional<Found> found = lookup(id);
    if (!found)
        return VaultError::of(VaultError::Kind::notFound);
    const VaultRecord& record = found->record;
    // The folder is judged before anything is touched.
    VaultResult<VaultFolderTarget> target = checkVaultFolder(record, vaultsRootURL());
    if (!target.ok())
        return target.error();

    const QString image = imagePath(record);
    const QString listed = readMountedImages().value(image);
    if (!listed.isEmpty()) {
        const QString mountPoint = normalizedMountPoint(listed);
        // The answers of both calls are ignored, and the forced one runs even after a plain one
        // that worked. What counts is the state looked up afterwards.
        runHdiutil({QStringLiteral("detach"), mountPoint});
        runHdiutil({QStringLiteral("detach"), QStringLiteral("-force"), mountPoint});
    }
    // Still mounted after both detaches (or no listing to tell): keep everything.
    const std::optional<QHash<QString, QString>> after = listMountedImages();
    // Three sources must agree that the vault is closed: the new listing, the mount point listed
    // before, and the one in the record. A listing that failed counts as mounted, since removing
    // the folder under a live mount would destroy a vault in use.
    const bool stillMounted = !after || after->contains(image) ||
                              (!listed.isEmpty() && isMountPointActive(listed)) ||
                              (record.mountPoint && !record.mountPoint->isEmpty() && isMountPointActive(*record.mountPoint));
    if (stillMounted)
        return VaultError::processFailed(QStringLiteral("Vault is currently in use."));

    // The saved password goes only with the folder: a vault that stays must
    // still open.
    if (target.value().exists) {
        if (VaultResult<void> removed = removeVaultFolder(target.value()); !removed.ok())
            return removed;
    }
    // Also reached when the folder was already gone, so a vault whose files were deleted by other
    // means can still be taken off the list.
    secrets_->remove(id);
    {
        std::lock_guard guard(lock_);
        const int at = indexOf(id);
        if (at >= 0)
            vaultsInternal_.removeAt(at);
        // The change names the vault by its id alone, as the full record may already have left the
        // list.
        VaultRecord gone;
        gone.id = id;
        if (VaultResult<void> written = commit({{VaultRegistryChange::Kind::remove, gone}}); !written.ok())
            return written;
    }
    refresh();
    return {};
}

}  // namespace vaults
