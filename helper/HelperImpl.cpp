/*
 * Moves launchd property lists between their system folders and an archive, and has launchctl
 * unload or load the job. A request's JSON enters through check or handle, which parse it and call
 * the same two move methods, with Mode::Check or Mode::Act. Those methods validate names as text
 * first, then walk the folders by descriptor, and only then change anything. Because check and
 * handle are separate calls, handle repeats each test instead of relying on an earlier answer.
 */
#include "helper/HelperImpl.h"

#include "helper/contract/PrivilegedHelperXPC.h"
#include "platform/FileMoves.h"
#include "platform/Process.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Xpc = PrivilegedHelperXPC;

using Fd = platform::UniqueFd;

StartupToggleResult systemError(int err) { return StartupToggleResult::failure(QString::fromLocal8Bit(::strerror(err))); }

// Looks at single UTF-16 units, which is enough because the control characters (U+0000 to U+001F
// and U+007F to U+009F) all fit in one unit. NUL is among them, so a checked name is not cut short
// as a C string.
bool hasControlCharacter(const QString& text) {
    for (QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// Opens the folders below `from` one component at a time without following
// a link; with `create`, missing ones are made (mode 0755). On failure the
// errno is in *err: ELOOP or ENOTDIR when a component is a link or not a
// folder.
Fd openFolders(int from, const QList<QByteArray>& components, bool create, int* err) {
    // Works on a duplicate so that the caller keeps ownership of `from`; with no components the
    // result is simply that duplicate.
    Fd current(::fcntl(from, F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0) {
        *err = errno;
        return Fd();
    }
    for (const QByteArray& component : components) {
        // EEXIST is the normal case of a folder already there. It also covers a link or plain file
        // of that name, which the openat below then refuses.
        if (create && ::mkdirat(current.get(), component.constData(), 0755) != 0 && errno != EEXIST) {
            *err = errno;
            return Fd();
        }
        // Each step is relative to the descriptor of the folder just opened, so renaming or
        // replacing a parent meanwhile cannot redirect the rest of the walk.
        Fd next(::openat(current.get(), component.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            *err = errno;
            return Fd();
        }
        current = std::move(next);
    }
    return current;
}

// ENOTDIR counts as missing because nothing can exist below a component that is not a folder.
bool missing(int err) { return err == ENOENT || err == ENOTDIR; }

}  // namespace

HelperImpl::HelperImpl(HelperConfig config) : config_(std::move(config)) {}

// Avoids a doubled slash: "Library/x" becomes "/Library/x" under "/", and "/srv/root/Library/x"
// under "/srv/root". `relative` must not start with a slash.
QByteArray HelperImpl::absolutePath(const QByteArray& relative) const {
    return config_.systemRoot == "/" ? '/' + relative : config_.systemRoot + '/' + relative;
}

QByteArray HelperImpl::baseDir() const { return absolutePath(QByteArrayLiteral("Library/Application Support/Tarnwick")); }

// Judges the spelling only and never touches the disk. With the root "/srv/root", the path
// "/srv/root/Library/LaunchDaemons/a.plist" is cut to "/Library/LaunchDaemons/a.plist" and splits
// into three parts, giving daemon = true and the name "a.plist".
std::optional<HelperImpl::PlistLocation> HelperImpl::checkPlistPath(const QString& path, const QByteArray& systemRoot) {
    if (!path.startsWith(QLatin1Char('/')) || hasControlCharacter(path) || !Xpc::survivesUtf8(path))
        return std::nullopt;
    const QByteArray bytes = path.toUtf8();
    QByteArray relative = bytes;
    if (systemRoot != "/") {
        // The added slash matters: without it "/srv/root2/Library" would count as lying under
        // "/srv/root".
        if (!bytes.startsWith(systemRoot + '/'))
            return std::nullopt;
        // Keeps the slash after the root, so mid(1) below fits both kinds of root.
        relative = bytes.mid(systemRoot.size());
    }
    // The components after the leading slash, each a real name.
    const QList<QByteArray> parts = relative.mid(1).split('/');
    // A doubled or trailing slash shows up here as an empty part.
    for (const QByteArray& part : parts) {
        if (part.isEmpty() || part == "." || part == "..")
            return std::nullopt;
    }
    if (parts.size() != 3 || parts[0] != "Library" || (parts[1] != "LaunchAgents" && parts[1] != "LaunchDaemons") ||
        !parts[2].endsWith(".plist"))
        return std::nullopt;
    PlistLocation location;
    location.daemon = parts[1] == "LaunchDaemons";
    location.folderName = parts[1];
    location.name = parts[2];
    return location;
}

// The name is later joined to the archive folder's path and looked up in that folder's descriptor,
// so a slash or ".." would let a request reach outside the folder.
bool HelperImpl::checkStoredName(const QString& storedName) {
    return !storedName.isEmpty() && !storedName.contains(QLatin1Char('/')) && storedName != QStringLiteral(".") &&
           storedName != QStringLiteral("..") && !hasControlCharacter(storedName) && Xpc::survivesUtf8(storedName);
}

QByteArray HelperImpl::archiveFolderName(const PlistLocation& location) {
    return location.daemon ? QByteArrayLiteral("DisabledGlobalLaunchDaemons") : QByteArrayLiteral("DisabledGlobalLaunchAgents");
}

// A run that ends by a signal or hits the time limit counts as 1, just like a failed start. Both
// move methods ignore the result, so launchctl's refusal does not change their reply.
int HelperImpl::runTool(const QList<QByteArray>& arguments) const {
    platform::ProcessRequest request(config_.launchctlPath);
    request.arguments = arguments;
    request.output = platform::ProcessOutput::None;
    request.timeoutSeconds = config_.launchctlTimeoutSeconds;
    request.killGraceSeconds = 1;
    request.ownProcessGroup = true;
    const platform::ProcessResult result = platform::ProcessRunner::run(request);
    return result.started() && result.exited && !result.timedOut ? result.exitCode : 1;
}

StartupToggleResult HelperImpl::ping() const { return StartupToggleResult::success(); }

StartupToggleResult HelperImpl::moveToArchive(const QString& plistPath) const { return moveToArchive(plistPath, Mode::Act); }

StartupToggleResult HelperImpl::restoreFromArchive(const QString& originalPath, const QString& storedName) const {
    return restoreFromArchive(originalPath, storedName, Mode::Act);
}

// Mode::Check follows the same path up to the archive folder and returns before launchctl or the
// move. A tested refusal added for one mode therefore belongs above that return.
StartupToggleResult HelperImpl::moveToArchive(const QString& plistPath, Mode mode) const {
    const auto location = checkPlistPath(plistPath, config_.systemRoot);
    if (!location)
        return StartupToggleResult::failure(Xpc::invalidPath());
    // Has no leading slash, since fstatat ignores the root descriptor when given an absolute path.
    const QByteArray relative = "Library/" + location->folderName + '/' + location->name;

    const Fd root(::open(config_.systemRoot.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0)
        return systemError(errno);
    // First as the kernel resolves the path: nothing there is "File not
    // found". Then the folders again without following links, so what is
    // moved is exactly what was judged.
    struct stat st {};
    if (::fstatat(root.get(), relative.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (missing(errno))
            return StartupToggleResult::failure(Xpc::fileNotFound());
        return StartupToggleResult::failure(Xpc::invalidPath());
    }
    int err = 0;
    // This descriptor serves both the second look at the file and the move, which ties them to the
    // same folder even if its path changes in between.
    const Fd folder = openFolders(root.get(), {QByteArrayLiteral("Library"), location->folderName}, false, &err);
    if (folder.get() < 0)
        return StartupToggleResult::failure(err == ENOENT ? Xpc::fileNotFound() : Xpc::invalidPath());
    if (::fstatat(folder.get(), location->name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return StartupToggleResult::failure(errno == ENOENT ? Xpc::fileNotFound() : Xpc::invalidPath());
    // As fstatat did not follow a final link, st describes the link itself, so links are refused
    // here along with folders and devices.
    if (!S_ISREG(st.st_mode))
        return StartupToggleResult::failure(Xpc::invalidPath());

    const QByteArray archiveName = archiveFolderName(*location);
    // Only Mode::Act creates folders. Mode::Check accepts ENOENT in their place but still reports
    // other errors, such as ELOOP for a link in the archive path.
    const Fd archive = openFolders(root.get(),
                                   {QByteArrayLiteral("Library"), QByteArrayLiteral("Application Support"),
                                    QByteArrayLiteral("Tarnwick"), archiveName},
                                   mode == Mode::Act, &err);
    // Folders of the archive that are still missing are made when it acts.
    if (mode == Mode::Check)
        return archive.get() >= 0 || err == ENOENT ? StartupToggleResult::success() : systemError(err);
    if (archive.get() < 0)
        return systemError(err);

    // launchctl is given the property list's path, so bootout has to run while the file is still
    // in place.
    const QByteArray fullPath = absolutePath(relative);
    // Whether the job was loaded does not matter: the file moves either way.
    runTool({QByteArrayLiteral("bootout"), QByteArrayLiteral("system"), fullPath});

    QByteArray stored;
    // The lambda supplies candidate names and `stored` receives the one used. The reply is built
    // from `stored`, because that name can differ from the original.
    const int moveErr = platform::FileMoves::moveToFreeName(
        folder.get(), location->name, archive.get(),
        [&](int n) { return Xpc::numberedName(location->name, n); }, &stored);
    // Another request for the same file moved it first.
    if (moveErr == ENOENT)
        return StartupToggleResult::failure(Xpc::fileNotFound());
    if (moveErr != 0)
        return systemError(moveErr);
    return StartupToggleResult::success(QString::fromUtf8(baseDir() + '/' + archiveName + '/' + stored));
}

// The original path picks the archive folder as well as the target: a LaunchDaemons path is looked
// up only in DisabledGlobalLaunchDaemons, so an archived agent cannot come back as a daemon.
StartupToggleResult HelperImpl::restoreFromArchive(const QString& originalPath, const QString& storedName, Mode mode) const {
    const auto location = checkPlistPath(originalPath, config_.systemRoot);
    if (!location || !checkStoredName(storedName))
        return StartupToggleResult::failure(Xpc::invalidPath());
    const QByteArray stored = storedName.toUtf8();
    const QByteArray archiveName = archiveFolderName(*location);
    const QByteArray relative = "Library/" + location->folderName + '/' + location->name;

    const Fd root(::open(config_.systemRoot.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0)
        return systemError(errno);
    struct stat st {};
    const QByteArray archivedRelative = "Library/Application Support/Tarnwick/" + archiveName + '/' + stored;
    if (::fstatat(root.get(), archivedRelative.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (missing(errno))
            return StartupToggleResult::failure(Xpc::archivedFileNotFound());
        return StartupToggleResult::failure(Xpc::invalidPath());
    }
    int err = 0;
    const Fd archive = openFolders(root.get(),
                                   {QByteArrayLiteral("Library"), QByteArrayLiteral("Application Support"),
                                    QByteArrayLiteral("Tarnwick"), archiveName},
                                   false, &err);
    if (archive.get() < 0)
        return StartupToggleResult::failure(err == ENOENT ? Xpc::archivedFileNotFound() : Xpc::invalidPath());
    if (::fstatat(archive.get(), stored.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return StartupToggleResult::failure(errno == ENOENT ? Xpc::archivedFileNotFound() : Xpc::invalidPath());
    if (!S_ISREG(st.st_mode))
        return StartupToggleResult::failure(Xpc::invalidPath());

    // Not following a final link means that even a dangling link occupies the place. This early
    // answer comes before any folder is made; the move below still has to guard against a file
    // that appears later.
    if (::fstatat(root.get(), relative.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return StartupToggleResult::failure(Xpc::targetAlreadyExists());

    // Mode::Act makes a missing launch folder. Mode::Check makes none, so it takes ENOENT as
    // success, there being no obstacle to creating the folder later.
    const Fd folder = openFolders(root.get(), {QByteArrayLiteral("Library"), location->folderName}, mode == Mode::Act, &err);
    if (mode == Mode::Check && folder.get() < 0 && err == ENOENT)
        return StartupToggleResult::success();
    if (folder.get() < 0)
        return err == ELOOP || err == ENOTDIR ? StartupToggleResult::failure(Xpc::invalidPath()) : systemError(err);
    if (mode == Mode::Check)
        return StartupToggleResult::success();

    // Refuses to overwrite at the moment of the move: EEXIST means the target appeared after the
    // test above, ENOENT that the archived file has gone since. bootstrap follows only after
    // success, as it needs the file at its restored path.
    const int moveErr = platform::FileMoves::moveNoReplace(archive.get(), stored, folder.get(), location->name);
    if (moveErr == EEXIST)
        return StartupToggleResult::failure(Xpc::targetAlreadyExists());
    if (moveErr == ENOENT)
        return StartupToggleResult::failure(Xpc::archivedFileNotFound());
    if (moveErr != 0)
        return systemError(moveErr);

    // A job that launchd refuses to load still counts as restored.
    runTool({QByteArrayLiteral("bootstrap"), QByteArrayLiteral("system"), absolutePath(relative)});
    return StartupToggleResult::success();
}

// Shares its tests with handle through Mode::Check. Success describes this moment only, since
// files may change before handle runs.
StartupToggleResult HelperImpl::check(const QByteArray& request) const {
    const auto parsed = Xpc::Request::fromJson(request);
    if (!parsed)
        return StartupToggleResult::failure(Xpc::badRequest());
    switch (parsed->selector) {
    case Xpc::Selector::Ping:
        return ping();
    case Xpc::Selector::MoveToArchive:
        return moveToArchive(parsed->plistPath, Mode::Check);
    case Xpc::Selector::RestoreFromArchive:
        return restoreFromArchive(parsed->originalPath, parsed->storedName, Mode::Check);
    }
    return StartupToggleResult::failure(Xpc::badRequest());
}

// Refusals and unreadable requests also become reply JSON, so the caller need not tell them apart
// from successes.
QByteArray HelperImpl::handle(const QByteArray& request) const {
    const auto parsed = Xpc::Request::fromJson(request);
    if (!parsed)
        return StartupToggleResult::failure(Xpc::badRequest()).toJson();
    switch (parsed->selector) {
    case Xpc::Selector::Ping:
        return ping().toJson();
    case Xpc::Selector::MoveToArchive:
        return moveToArchive(parsed->plistPath).toJson();
    case Xpc::Selector::RestoreFromArchive:
        return restoreFromArchive(parsed->originalPath, parsed->storedName).toJson();
    }
    return {};
}
