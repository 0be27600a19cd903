/*
 * Switches startup entries on and off and keeps the listed state in step. Disabling a launch plist
 * moves it into an archive and records it in a manifest under its original path; enabling looks up
 * that record, moves the file back and drops the record. switchEntry runs setEnabled on a worker
 * for login items and user agents, while archiveGlobalItem and restoreGlobalItem send global items
 * through PrivilegedHelperClient. An archived file without a record could not be found again, so a
 * failed manifest write leads to an attempt to move the file back.
 */
#include "features/startup/StartupItemsVM.h"

#include "features/startup/PrivilegedHelperClient.h"
#include "helper/contract/PrivilegedHelperXPC.h"
#include "platform/FileMoves.h"
#include "platform/MainThread.h"
#include "platform/Process.h"
#include "platform/Roots.h"
#include "platform/SessionLoginItems.h"
#include "platform/UniqueFd.h"
#include "platform/WorkPool.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QStringDecoder>
#include <QThreadPool>

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kLaunchctl = QStringLiteral("/bin/launchctl");

// Works on the text alone: "/a/b.plist" gives "/a", while "/b" and a name without a slash both
// give "/".
QByteArray parentOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// Without a slash lastIndexOf gives -1, so the whole text is returned. A path that ends in a slash
// gives an empty name.
QByteArray nameOf(const QByteArray& path) { return path.mid(path.lastIndexOf('/') + 1); }

QString lastComponent(const QString& path) { return path.section(QLatin1Char('/'), -1); }

// The name an archived item lies under: from the helper's newPath, else
// its own file name.
QString storedNameFor(const StartupToggleResult& reply, const QString& originalPath) {
    // Only the last part of the reported path counts: "/x/Foo-1.plist" gives "Foo-1.plist". A
    // missing path, or one that ends in a slash, falls back to the original file name.
    const QString fromReply = reply.newPath ? lastComponent(*reply.newPath) : QString();
    return fromReply.isEmpty() ? lastComponent(originalPath) : fromReply;
}

// lstat does not follow links, so a link whose target is gone still counts as existing. Any
// failure counts as absent, including a folder that may not be searched.
bool exists(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

// The caller owns the descriptor, or gets -1 with errno set. O_DIRECTORY refuses anything but a
// folder, and O_CLOEXEC keeps the descriptor out of programs started later.
int openFolder(const QByteArray& path) { return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// Copies fromDir/name under the first free name nameFor(0), nameFor(1), ...
// of toDir (an empty name ends the search), a link as a link, never
// replacing anything, then removes the original. Used when the folders lie
// on different file systems. A copy whose original cannot be removed stays.
int copyThenRemove(int fromDir, const QByteArray& name, int toDir, const std::function<QByteArray(int)>& nameFor,
                   QByteArray* chosen) {
    struct stat st {};
    if (::fstatat(fromDir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    // Folders, devices and pipes are refused; the code below can only recreate a regular file or a
    // link.
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return EINVAL;
    QByteArray linkTarget;
    if (S_ISLNK(st.st_mode)) {
        char buffer[PATH_MAX + 1];
        // readlinkat adds no terminating zero, so the target is built from the returned length.
        const ssize_t n = ::readlinkat(fromDir, name.constData(), buffer, PATH_MAX);
        if (n < 0)
            return errno;
        linkTarget = QByteArray(buffer, n);
    }
    for (int number = 0; number < INT_MAX; ++number) {
        const QByteArray candidate = nameFor(number);
        if (candidate.isEmpty())
            return EEXIST;
        if (S_ISLNK(st.st_mode)) {
            // symlinkat fails with EEXIST instead of replacing, which makes creating the link also
            // the test for a free name.
            if (::symlinkat(linkTarget.constData(), toDir, candidate.constData()) != 0) {
                if (errno == EEXIST)
                    continue;
                return errno;
            }
        } else {
            // The file may have changed since fstatat. O_NOFOLLOW makes the open fail on a link
            // put in its place, and O_NONBLOCK keeps it from hanging on a pipe; the fstat below
            // then checks what was really opened.
            const platform::UniqueFd in(
                ::openat(fromDir, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat opened {};
            if (!in.valid() || ::fstat(in.get(), &opened) != 0)
                return errno;
            if (!S_ISREG(opened.st_mode))
                return EINVAL;  // swapped for something else since it was looked at
            // O_EXCL makes the test for a free name and the creation one step. The copy takes the
            // original's permission bits less the umask, so 0666 under umask 022 becomes 0644.
            const platform::UniqueFd out(::openat(toDir, candidate.constData(),
                                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777));
            if (!out.valid()) {
                if (errno == EEXIST)
                    continue;
                return errno;
            }
            char buffer[65536];
            int err = 0;
            for (;;) {
                const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
                if (n == 0)
                    break;
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    err = errno;
                    break;
                }
                // write may take less than it was given. If 40000 of 65536 bytes go out, the next
                // round writes the remaining 25536 from offset 40000. A write interrupted by a
                // signal is repeated.
                for (ssize_t done = 0; done < n && err == 0;) {
                    const ssize_t w = ::write(out.get(), buffer + done, static_cast<size_t>(n - done));
                    if (w > 0)
                        done += w;
                    else if (!(w < 0 && errno == EINTR))
                        err = errno ? errno : EIO;
                }
                if (err)
                    break;
            }
            // Comes before the original is removed, so a write error that shows up only here still
            // leaves the original in place.
            if (err == 0 && ::fsync(out.get()) != 0)
                err = errno;
            // Removes the partial copy, which would otherwise occupy the name and look like an
            // archived file.
            if (err) {
                ::unlinkat(toDir, candidate.constData(), 0);
                return err;
            }
        }
        // Set before the original is removed, so the caller knows the copy's name even when that
        // last step returns an error.
        if (chosen)
            *chosen = candidate;
        return ::unlinkat(fromDir, name.constData(), 0) == 0 ? 0 : errno;
    }
    return EEXIST;
}

// Moves fromDir/name into toDir under a free name, copying across file systems.
int moveAway(int fromDir, const QByteArray& name, int toDir, const QByteArray& baseName, QByteArray* chosen) {
    // The rename and the copy use the same name generator, so a file gets its name by the same
    // numbering on either route.
    auto nameFor = [&](int n) { return PrivilegedHelperXPC::numberedName(baseName, n); };
    const int err = platform::FileMoves::moveToFreeName(fromDir, name, toDir, nameFor, chosen);
    // EXDEV is the error for a rename between file systems; other errors go back to the caller
    // unchanged.
    return err == EXDEV ? copyThenRemove(fromDir, name, toDir, nameFor, chosen) : err;
}

// Moves fromDir/name to toDir/toName, never replacing anything (EEXIST when
// it is taken), copying across file systems.
int moveExactly(int fromDir, const QByteArray& name, int toDir, const QByteArray& toName) {
    const int err = platform::FileMoves::moveNoReplace(fromDir, name, toDir, toName);
    if (err != EXDEV)
        return err;
    // The generator offers toName for 0 and an empty name for 1. When toName is taken, the search
    // therefore ends with EEXIST instead of trying a numbered name.
    return copyThenRemove(fromDir, name, toDir, [&](int n) { return n == 0 ? toName : QByteArray(); }, nullptr);
}

// The name is read from the manifest and appended to the archive folder, so it must be a single
// path component: "a.plist" passes, while "../a.plist", ".." and an empty name do not.
bool validStoredName(const QString& name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QStringLiteral(".") && name != QStringLiteral("..");
}

// launchctl's name for the user's graphical login session, for example "gui/501" for uid 501.
QByteArray guiDomain() { return "gui/" + QByteArray::number(::getuid()); }

}  // namespace

StartupItemsVM::StartupItemsVM(QObject* parent) : QObject(parent), baseHome_(platform::Roots::home()) {}

void StartupItemsVM::setEntries(QHash<StartupSection, QList<StartupEntry>> entries) {
    entries_ = std::move(entries);
    emit entriesChanged();
}

QString StartupItemsVM::baseDir() { return platform::Roots::system(QStringLiteral("/Library/Application Support/Tarnwick")); }

QString StartupItemsVM::manifestURL(const QString& home) {
    return home + QStringLiteral("/Library/Application Support/Tarnwick/") + DisabledManifest::fileName();
}

QString StartupItemsVM::userArchiveFolder(const QString& home) {
    return home + QStringLiteral("/Library/Application Support/Tarnwick/DisabledLaunchAgents");
}

DisabledManifestMap StartupItemsVM::readManifest(const QString& manifestPath) { return DisabledManifest::read(manifestPath); }

// Replaces the whole manifest with map; records that are on disk but not in map are lost.
bool StartupItemsVM::writeManifest(const DisabledManifestMap& map, const QString& manifestPath) {
    return DisabledManifest::update(manifestPath, [&](DisabledManifestMap& m) { m = map; });
}

// True means that no record is missing, not that the item was disabled: a failed reply moved
// nothing and needs no record. False is left for a manifest that could not be written.
bool StartupItemsVM::recordDisabled(const StartupToggleResult& reply, const QString& originalPath,
                                    const StartupEntry& entry, const QString& scope, const QString& manifestPath) {
    if (!reply.ok)
        return true;
    DisabledRecord record;
    record.originalPath = originalPath;
    record.storedName = storedNameFor(reply, originalPath);
    record.label = entry.bundleID;
    record.ts = DisabledRecord::timestamp(platform::Clock::current().wallNow());
    record.scope = scope;
    // Keyed by the original path, so disabling the same path again replaces its earlier record.
    return DisabledManifest::update(manifestPath, [&](DisabledManifestMap& map) { map.insert(originalPath, record); });
}

void StartupItemsVM::removeDisabledRecord(const StartupToggleResult& reply, const QString& originalPath,
                                          const QString& manifestPath) {
    // After a failed restore the record stays, so that a later attempt can still find the archived
    // file.
    if (!reply.ok)
        return;
    // Written back even when there was nothing to remove.
    DisabledManifest::update(manifestPath, [&](DisabledManifestMap& map) { map.remove(originalPath); });
}

// Strips the configured system root. With root "/tmp/r/", "/tmp/r/Library/x" becomes "/Library/x",
// but "/tmp/r2/x" stays as it is because the comparison includes the slash after the root. With
// root "/" paths are returned unchanged.
QString StartupItemsVM::systemRelativePath(const QString& path) {
    QString root = platform::Roots::systemRoot();
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    if (root.isEmpty() || root == QStringLiteral("/"))
        return path;
    return path.startsWith(root + QLatin1Char('/')) ? path.mid(root.size()) : path;
}

// Anything outside the daemons folder counts as an agent, even a path that lies in neither folder.
QString StartupItemsVM::globalScope(const QString& plistPath) {
    return systemRelativePath(plistPath).startsWith(QStringLiteral("/Library/LaunchDaemons/"))
               ? QStringLiteral("globalDaemons")
               : QStringLiteral("globalAgents");
}

// Asks the helper to archive the plist and then records it. Without a path the completion runs at
// once on the calling thread; otherwise its result is posted to the main thread.
void StartupItemsVM::archiveGlobalItem(const StartupEntry& entry, ResultHandler completion) {
    if (!entry.path) {
        completion(StartupToggleResult::failure(QStringLiteral("No plist path.")));
        return;
    }
    const QString path = *entry.path;
    const QString scope = globalScope(path);
    const QString manifest = manifestURL(baseHome_);
    QPointer<StartupItemsVM> self(this);
    auto finish = [self, completion](const StartupToggleResult& result) {
        platform::MainThread::post(self, [completion, result] { completion(result); });
    };
    // Captures copies because, for a call from the GUI thread, it runs on one of the client's
    // threads after this method has returned.
    auto afterReply = [=](const StartupToggleResult& reply) {
        if (recordDisabled(reply, path, entry, scope, manifest)) {
            finish(reply);
            return;
        }
        // Without its record the item could never be switched on from here:
        // put it back and report the failure.
        auto& client = PrivilegedHelperClient::shared();
        const QString stored = storedNameFor(reply, path);
        // This already runs off the GUI thread, so the call blocks until the attempt to restore is
        // over and the by-reference captures stay valid. The empty handlers mean that the outcome
        // of the attempt is not reported.
        client.withConnection(
            [&](PrivilegedHelperClient::Connection& c) { client.restoreFromArchive(c, path, stored, {}); }, {});
        finish(StartupToggleResult::failure(manifestNotSaved()));
    };
    auto& client = PrivilegedHelperClient::shared();
    // Installation is tried only when no connection could be opened. A helper that answers with a
    // failure goes straight to afterReply, without asking the administrator to install it again.
    client.withConnection(
        [&client, path, afterReply](PrivilegedHelperClient::Connection& c) { client.moveToArchive(c, path, afterReply); },
        [&client, path, afterReply](const QString&) { client.installThenMove(path, afterReply); });
}

// Looks up the record before contacting the helper, so an item without one fails without an
// installation prompt.
void StartupItemsVM::restoreGlobalItem(const StartupEntry& entry, ResultHandler completion) {
    if (!entry.path) {
        completion(StartupToggleResult::failure(QStringLiteral("No plist path.")));
        return;
    }
    const QString path = *entry.path;
    const QString manifest = manifestURL(baseHome_);
    QPointer<StartupItemsVM> self(this);
    auto finish = [self, completion](const StartupToggleResult& result) {
        platform::MainThread::post(self, [completion, result] { completion(result); });
    };
    platform::workPool()->start([path, manifest, finish] {
        const DisabledManifestMap map = readManifest(manifest);
        const auto it = map.constFind(path);
        if (it == map.constEnd()) {
            finish(StartupToggleResult::failure(QStringLiteral("No archive record")));
            return;
        }
        const QString stored = it->storedName;
        // The record goes before the result is posted, so the main thread hears of a success after
        // the manifest update has been attempted.
        auto afterReply = [=](const StartupToggleResult& reply) {
            removeDisabledRecord(reply, path, manifest);
            finish(reply);
        };
        auto& client = PrivilegedHelperClient::shared();
        // Pool threads are not the GUI thread, so withConnection runs to its end here and
        // capturing by reference is enough.
        client.withConnection(
            [&](PrivilegedHelperClient::Connection& c) { client.restoreFromArchive(c, path, stored, afterReply); },
            [&](const QString&) { client.installThenRestore(path, stored, afterReply); });
    });
}

// Blocks on file moves and on launchctl, so switchEntry calls it from a worker. It takes the home
// folder as a parameter and leaves entries_ alone; updateEntryState does that afterwards on the
// main thread.
StartupToggleResult StartupItemsVM::setEnabled(bool enable, const StartupEntry& entry, StartupSection section,
                                               const QString& home) {
    using R = StartupToggleResult;
    switch (entry.control) {
    case ControlType::sflToggle:
        if (section != StartupSection::loginItems)
            return R::failure(QStringLiteral("Unsupported."));
        if (!entry.path)
            return R::failure(QStringLiteral("No app URL."));
        if (enable)
            return addLoginItem(*entry.path) ? R::success() : R::failure(QStringLiteral("Failed to enable Login Item."));
        return removeLoginItem(*entry.path) ? R::success() : R::failure(QStringLiteral("Failed to disable Login Item."));
    case ControlType::userAgentFileToggle: {
        if (section != StartupSection::userLaunchAgents)
            return R::failure(QStringLiteral("Unsupported."));
        if (!entry.path)
            return R::failure(QStringLiteral("No plist path."));
        const QString& path = *entry.path;
        const QString archive = userArchiveFolder(home);
        const QString manifest = manifestURL(home);
        const QString domain = QString::fromLatin1(guiDomain());
        if (enable) {
            // The plist has to be back in its place before bootstrap, which loads it from that
            // path.
            const ArchiveOutcome outcome = restoreUserAgent(path, archive, manifest);
            if (!outcome.ok)
                return R::failure(outcome.error.value_or(QStringLiteral("Restore failed.")));
            // The output is not examined: success here reports that the file was restored, not
            // that launchctl loaded it.
            runTool(kLaunchctl, {QStringLiteral("bootstrap"), domain, path});
            return R::success();
        }
        // bootout is given the plist's path, so it runs while the file still lies there; the move
        // to the archive follows.
        runTool(kLaunchctl, {QStringLiteral("bootout"), domain, path});
        const ArchiveOutcome outcome = archiveUserAgent(path, archive, manifest, QStringLiteral("userAgents"), entry.bundleID);
        return outcome.ok ? R::success() : R::failure(outcome.error.value_or(QStringLiteral("Archive failed.")));
    }
    case ControlType::globalFileToggle:
        // Global sections fail here too, with a message of their own, because archiveGlobalItem
        // and restoreGlobalItem do that work and answer through a completion.
        return R::failure(isGlobal(section) ? QStringLiteral("Global items are handled asynchronously.")
                                            : QStringLiteral("Unsupported."));
    case ControlType::openParentOnly:
        return R::failure(QStringLiteral("Managed externally. Open the parent app to change settings."));
    case ControlType::none:
        break;
    }
    return R::failure(QStringLiteral("Unsupported."));
}

void StartupItemsVM::switchEntry(bool enable, const StartupEntry& entry, StartupSection section, ResultHandler done) {
    // The home folder is copied here, so the worker does not read a member of this object.
    const QString home = baseHome_;
    QPointer<StartupItemsVM> self(this);
    platform::workPool()->start([=] {
        const StartupToggleResult result = setEnabled(enable, entry, section, home);
        platform::MainThread::post(self, [=] {
            // Success stores the requested state. A failure writes back the state the entry had
            // when the switch was made, and the signal that follows lets a view undo a toggle it
            // already shows. An entry whose state is unknown is left alone.
            if (result.ok)
                self->updateEntryState(entry, section, enable);
            else if (entry.isLoaded)
                self->updateEntryState(entry, section, *entry.isLoaded);
            if (done)
                done(result);
        });
    });
}

// Finds the entry by id in its own section and changes the first match. The signal is sent even
// when the value stays the same, which switchEntry relies on after a failure. An entry that has
// left the list in the meantime is ignored.
void StartupItemsVM::updateEntryState(const StartupEntry& entry, StartupSection section, bool isLoaded) {
    auto it = entries_.find(section);
    if (it == entries_.end())
        return;
    for (StartupEntry& listed : *it) {
        if (listed.id == entry.id) {
            listed.isLoaded = isLoaded;
            emit entriesChanged();
            return;
        }
    }
}

bool StartupItemsVM::addLoginItem(const QString& path) {
    // Accepts only an absolute path to something that exists; removeLoginItem has no such check,
    // so the item of a deleted app can still be removed.
    if (!path.startsWith(QLatin1Char('/')) || !exists(QFile::encodeName(path)))
        return false;
    // Cleaned the same way as in removeLoginItem, so "/Applications/Foo.app/" and
    // "/Applications/Foo.app" name the same item.
    return platform::SessionLoginItems::insert(QDir::cleanPath(path));
}

bool StartupItemsVM::removeLoginItem(const QString& path) {
    return platform::SessionLoginItems::remove(QDir::cleanPath(path));
}

// Compares the path as given, so the caller has to pass it in the cleaned form that addLoginItem
// stores.
bool StartupItemsVM::loginItemsContain(const QString& standardizedPath) {
    return platform::SessionLoginItems::contains(standardizedPath);
}

QString StartupItemsVM::moveErrorMessage(int err) {
    if (err == EACCES || err == EPERM)
        return QStringLiteral("No permission. This may require admin rights.");
    return qt_error_string(err);
}

// Moves the plist into the archive under a free name, then writes the record, in that order
// because the stored name is known only after the move. On failure the outcome carries the
// original path and a message.
StartupItemsVM::ArchiveOutcome StartupItemsVM::archiveUserAgent(const QString& plistPath, const QString& archiveFolder,
                                                                const QString& manifestPath, const QString& scope,
                                                                const std::optional<QString>& label) {
    const QByteArray source = QFile::encodeName(plistPath);
    if (!exists(source))
        return {false, plistPath, QStringLiteral("File not found.")};
    if (!QDir().mkpath(archiveFolder))
        return {false, plistPath, QStringLiteral("Cannot create archive folder.")};
    // Both folders stay open until the end, so putting the file back uses the very folders of the
    // first move, even if one was renamed in between.
    const platform::UniqueFd from(openFolder(parentOf(source)));
    const platform::UniqueFd to(openFolder(QFile::encodeName(archiveFolder)));
    if (from.get() < 0 || to.get() < 0)
        return {false, plistPath, moveErrorMessage(errno)};
    const QByteArray name = nameOf(source);
    QByteArray stored;
    if (const int err = moveAway(from.get(), name, to.get(), name, &stored); err != 0)
        return {false, plistPath, moveErrorMessage(err)};

    DisabledRecord record;
    record.originalPath = plistPath;
    // The name the file really got, which differs from its own when that was already taken in the
    // archive.
    record.storedName = QFile::decodeName(stored);
    record.label = label;
    record.ts = DisabledRecord::timestamp(platform::Clock::current().wallNow());
    record.scope = scope;
    if (!DisabledManifest::update(manifestPath, [&](DisabledManifestMap& map) { map.insert(plistPath, record); })) {
        // Unrecorded, the agent could never be switched on again: put it back.
        moveExactly(to.get(), stored, from.get(), name);
        return {false, plistPath, manifestNotSaved()};
    }
    return {true, archiveFolder + QLatin1Char('/') + record.storedName, std::nullopt};
}

// Brings the plist back to its exact original path. A file that already lies there wins: it is not
// replaced, the archived copy stays in the archive, and the outcome is a success.
StartupItemsVM::ArchiveOutcome StartupItemsVM::restoreUserAgent(const QString& plistPath, const QString& archiveFolder,
                                                                const QString& manifestPath) {
    const QByteArray destination = QFile::encodeName(plistPath);
    const DisabledManifestMap map = readManifest(manifestPath);
    const auto it = map.constFind(plistPath);
    if (it == map.constEnd()) {
        // Without a record, a plist that is in place counts as enabled already.
        if (exists(destination))
            return {true, plistPath, std::nullopt};
        return {false, plistPath, QStringLiteral("No archive record.")};
    }
    const QString storedName = it->storedName;
    const QByteArray stored = QFile::encodeName(storedName);
    if (!validStoredName(storedName) || !exists(QFile::encodeName(archiveFolder) + '/' + stored))
        return {false, plistPath, QStringLiteral("Archived file missing.")};
    if (!QDir().mkpath(QFile::decodeName(parentOf(destination))))
        return {false, plistPath, QStringLiteral("Cannot create destination folder.")};

    // Called only once a file lies at the original path. A move that fails for another reason
    // keeps the record, so the restore can be tried again.
    auto dropRecord = [&] {
        DisabledManifest::update(manifestPath, [&](DisabledManifestMap& m) { m.remove(plistPath); });
    };
    if (exists(destination)) {
        dropRecord();
        return {true, plistPath, std::nullopt};
    }
    const platform::UniqueFd from(openFolder(QFile::encodeName(archiveFolder)));
    const platform::UniqueFd to(openFolder(parentOf(destination)));
    if (from.get() < 0 || to.get() < 0)
        return {false, plistPath, moveErrorMessage(errno)};
    const QByteArray name = nameOf(destination);
    // Uses the exact name instead of a numbered one, because the record and the entry both refer
    // to this path.
    const int err = moveExactly(from.get(), stored, to.get(), name);
    if (err == EEXIST) {
        // Something took the place meanwhile: it stays, as when it was there first.
        dropRecord();
        return {true, plistPath, std::nullopt};
    }
    if (err != 0)
        return {false, plistPath, moveErrorMessage(err)};
    dropRecord();
    return {true, plistPath, std::nullopt};
}

// The answer holds only for the moment of the check, since nothing reserves the name; a later move
// must still refuse to replace. If no number is free, the plain name is returned although it is
// taken.
QString StartupItemsVM::uniqueDestination(const QString& source, const QString& folder) {
    const QByteArray name = nameOf(QFile::encodeName(source));
    const QByteArray base = QFile::encodeName(folder) + '/';
    for (int n = 0; n < INT_MAX; ++n) {
        const QByteArray candidate = base + PrivilegedHelperXPC::numberedName(name, n);
        if (!exists(candidate))
            return QFile::decodeName(candidate);
    }
    return QFile::decodeName(base + name);
}

// Blocks the calling thread while the tool runs. An empty result can mean that the tool did not
// start, printed nothing or printed invalid UTF-8, and the exit status is not passed on.
QString StartupItemsVM::runTool(const QString& executable, const QStringList& arguments) {
    platform::ProcessRequest request(executable);
    for (const QString& a : arguments)
        request.arg(a);
    request.output = platform::ProcessOutput::Merged;
    request.timeoutSeconds = 20;
    const platform::ProcessResult result = platform::ProcessRunner::run(request);
    if (!result.started())
        return {};
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The decoder does its work when its result is converted to a QString, so hasError tells
    // something only after this line.
    const QString text = decoder(result.output);
    return decoder.hasError() ? QString() : text;
}
