#include "helper/installer/HelperInstaller.h"

#include "helper/HelperConfig.h"
#include "helper/HelperJob.h"
#include "platform/Process.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Failure = HelperInstaller::Failure;

using Fd = platform::UniqueFd;

QString errnoText(int err) { return QString::fromLocal8Bit(::strerror(err)); }

// Why a folder root is to write a program or a unit in is unfit: a link, or
// a folder another user could change (and so put their own program where
// root will start it). Empty when it is a folder of root's alone. The
// package's configure step holds its folders to the same rules.
QString unfitFolder(const struct stat& st, const QByteArray& shown) {
    const QString name = QString::fromUtf8(shown.isEmpty() ? QByteArrayLiteral("/") : shown);
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("%1 is a link").arg(name);
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("%1 is not a folder").arg(name);
    if (st.st_uid != 0)
        return QStringLiteral("%1 belongs to another user than root").arg(name);
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("others than root may change %1").arg(name);
    return {};
}

// Opens the folder at `relative` below the root, never through a link, and
// only through folders of root's alone: the root itself and each folder on
// the way. `unfit` names the first that is not. With `create` what is
// missing is made; without, a missing folder ends the walk with ENOENT (it
// would be made by root, so nothing on the way is unfit).
int openFolder(int root, const QByteArray& relative, int* err, QString* unfit, bool create = true) {
    struct stat st {};
    if (::fstat(root, &st) != 0) {
        *err = errno;
        return -1;
    }
    *unfit = unfitFolder(st, {});
    if (!unfit->isEmpty())
        return -1;
    int current = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
    if (current < 0) {
        *err = errno;
        return -1;
    }
    QByteArray shown;
    for (const QByteArray& component : relative.split('/')) {
        if (component.isEmpty())
            continue;
        shown += '/' + component;
        if (create && ::mkdirat(current, component.constData(), 0755) != 0 && errno != EEXIST) {
            *err = errno;
            ::close(current);
            return -1;
        }
        if (::fstatat(current, component.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            *unfit = unfitFolder(st, shown);
            ::close(current);
            return -1;
        }
        const int next = ::openat(current, component.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        *err = errno;
        ::close(current);
        if (next < 0)
            return -1;
        current = next;
        // Judged from the folder opened, so the folder checked is the one
        // written in.
        if (::fstat(current, &st) != 0) {
            *err = errno;
            ::close(current);
            return -1;
        }
        *unfit = unfitFolder(st, shown);
        if (!unfit->isEmpty()) {
            ::close(current);
            return -1;
        }
    }
    return current;
}

bool writeAll(int fd, const char* data, qsizetype size) {
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, static_cast<size_t>(size - done));
        if (n > 0)
            done += n;
        else if (!(n < 0 && errno == EINTR))
            return false;
    }
    return true;
}

// Writes a file of root's in one rename: a temporary name in the same
// folder, the contents, the mode, then the final name.
bool placeFile(int folder, const QByteArray& name, int sourceFd, const QByteArray& contents, mode_t mode, int* err) {
    const QByteArray temp = '.' + name + ".new";
    ::unlinkat(folder, temp.constData(), 0);
    Fd out(::openat(folder, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        *err = errno;
        return false;
    }
    bool ok = true;
    if (sourceFd >= 0) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(sourceFd, buffer, sizeof buffer);
            if (n == 0)
                break;
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || !writeAll(out.get(), buffer, n)) {
                ok = false;
                break;
            }
        }
    } else {
        ok = writeAll(out.get(), contents.constData(), contents.size());
    }
    ok = ok && ::fchown(out.get(), 0, 0) == 0 && ::fchmod(out.get(), mode) == 0 && ::fsync(out.get()) == 0;
    if (ok && ::renameat(folder, temp.constData(), folder, name.constData()) == 0)
        return true;
    *err = errno ? errno : EIO;
    ::unlinkat(folder, temp.constData(), 0);
    return false;
}

std::optional<Failure> systemctl(const HelperInstaller::Plan& plan, const QList<QByteArray>& arguments) {
    platform::ProcessRequest request(plan.systemctl);
    request.arguments = arguments;
    request.output = platform::ProcessOutput::Merged;
    request.timeoutSeconds = 60;
    const platform::ProcessResult result = platform::ProcessRunner::run(request);
    if (result.succeeded())
        return std::nullopt;
    const QByteArray detail = result.output.trimmed();
    const QByteArray last = detail.mid(detail.lastIndexOf('\n') + 1);
    return Failure{HelperInstaller::kSystemctlFailed,
                   QStringLiteral("systemctl %1 failed: %2")
                       .arg(QString::fromUtf8(arguments.value(0)),
                            last.isEmpty() ? result.describe() : QString::fromUtf8(last))};
}

// What systemd itself makes of the unit, as "systemctl is-enabled" prints it
// ("enabled", "disabled", "masked", "masked-runtime"...), or "not-found"
// where no unit of that name exists; of the system root given, read offline
// (--root) unless it is the running system. Empty, with why, where systemctl
// gave no such answer. Asking systemd rather than looking for links to
// /dev/null takes in every mask it honours: a relative link, "//dev/null", a
// link to another mask, an empty file, and masks in every folder it reads
// ("/etc/systemd/system.control", "/run/systemd/transient",
// "/run/systemd/generator.early"...), each in its own order of precedence.
QByteArray unitFileState(const HelperInstaller::Plan& plan, QString* why) {
    platform::ProcessRequest request(plan.systemctl);
    if (plan.systemRoot != "/")
        request.arguments << "--root=" + plan.systemRoot;
    request.arguments << "is-enabled" << "--" << HelperJob::unitName();
    request.output = platform::ProcessOutput::Separate;
    request.timeoutSeconds = 60;
    const platform::ProcessResult result = platform::ProcessRunner::run(request);
    const QByteArray state = result.output.trimmed();
    static const QList<QByteArray> states{"enabled", "enabled-runtime", "linked", "linked-runtime", "alias",
                                          "masked",  "masked-runtime",  "static", "indirect",       "disabled",
                                          "generated", "transient",     "bad",    "not-found"};
    if (result.started() && result.exited && !result.timedOut && states.contains(state))
        return state;
    // systemd 252 says a unit it finds nowhere only on standard error.
    const QByteArray error = result.errorOutput.trimmed();
    if (result.started() && result.exited && result.exitCode != 0 && state.isEmpty() &&
        error.endsWith(": No such file or directory") && !error.contains('\n'))
        return QByteArrayLiteral("not-found");
    const QByteArray said = (error.isEmpty() ? state : error).trimmed();
    *why = said.isEmpty() ? result.describe() : QString::fromUtf8(said.mid(said.lastIndexOf('\n') + 1));
    return {};
}

}  // namespace

bool HelperInstaller::isRootsAlone(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

gid_t HelperInstaller::administratorsGroup() {
    for (const char* name : {"sudo", "wheel", "admin"}) {
        if (const group* g = ::getgrnam(name))
            return g->gr_gid;
    }
    return 0;
}

std::optional<HelperInstaller::Failure> HelperInstaller::install(const Plan& plan) {
    if (!plan.clientPath.startsWith('/') || !plan.systemRoot.startsWith('/'))
        return Failure{kBadArguments, QStringLiteral("Paths must be absolute")};
    // The helper serves its client as root: only the main application this
    // installer came with may be named, never another program of root's.
    if (plan.mainApp.isEmpty() || plan.clientPath != plan.mainApp)
        return Failure{kBadArguments,
                       QStringLiteral("The client must be the installed main application %1").arg(QString::fromUtf8(plan.mainApp))};
    // The helper will only ever answer a client that root alone can change;
    // installing it for any other would be of no use.
    if (!isRootsAlone(plan.clientPath))
        return Failure{kUnsafeFile, QStringLiteral("The main application must belong to root and be writable by root only")};
    if (!isRootsAlone(plan.helperSource))
        return Failure{kUnsafeFile, QStringLiteral("The helper tool must belong to root and be writable by root only")};

    const Fd root(::open(plan.systemRoot.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0)
        return Failure{kCopyFailed, errnoText(errno)};

    const QByteArray program = HelperJob::programPath();
    const qsizetype slash = program.lastIndexOf('/');
    int err = 0;
    QString unfit;
    // Everything that could refuse the install is judged before anything is
    // written, so a refused install leaves nothing behind: the folders of
    // the program and of its unit, and an administrator's mask of the unit,
    // which the install must not undo. Whether the unit is masked is
    // systemd's own word.
    {
        const Fd folder(openFolder(root.get(), program.left(slash), &err, &unfit, false));
        if (!unfit.isEmpty())
            return Failure{kUnsafeFolder, QStringLiteral("Cannot install the helper: %1").arg(unfit)};
    }
    {
        const Fd folder(openFolder(root.get(), HelperJob::unitFolder(), &err, &unfit, false));
        if (!unfit.isEmpty())
            return Failure{kUnsafeFolder, QStringLiteral("Cannot write the helper's unit: %1").arg(unfit)};
    }
    {
        QString why;
        const QByteArray state = unitFileState(plan, &why);
        if (state.isEmpty())
            return Failure{kSystemctlFailed, QStringLiteral("Cannot tell whether an administrator has masked %1: %2")
                                                 .arg(QString::fromUtf8(HelperJob::unitName()), why)};
        if (state.startsWith("masked"))
            return Failure{kMasked, QStringLiteral("Cannot install the helper: an administrator has masked %1 (systemd reads it as %2)")
                                        .arg(QString::fromUtf8(HelperJob::unitName()), QString::fromUtf8(state))};
    }
    const QByteArray placed = program.mid(slash + 1);
    bool hadProgram = false;
    {
        const Fd folder(openFolder(root.get(), program.left(slash), &err, &unfit));
        if (!unfit.isEmpty())
            return Failure{kUnsafeFolder, QStringLiteral("Cannot install the helper: %1").arg(unfit)};
        const Fd source(::open(plan.helperSource.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.get() < 0 || source.get() < 0)
            return Failure{kCopyFailed, QStringLiteral("Cannot copy the helper: %1").arg(errnoText(folder.get() < 0 ? err : errno))};
        struct stat st {};
        hadProgram = ::fstatat(folder.get(), placed.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!placeFile(folder.get(), placed, source.get(), {}, 0755, &err))
            return Failure{kCopyFailed, QStringLiteral("Cannot copy the helper: %1").arg(errnoText(err))};
    }
    // Where the unit cannot be written after all, a copy this install made
    // goes again: nothing would ever start or remove it.
    const auto withdrawCopy = [&] {
        if (hadProgram)
            return;
        int ignored = 0;
        QString unfitNow;
        const Fd folder(openFolder(root.get(), program.left(slash), &ignored, &unfitNow, false));
        if (folder.get() >= 0)
            ::unlinkat(folder.get(), placed.constData(), 0);
    };

    HelperConfig config = HelperConfig::defaults();
    config.systemRoot = plan.systemRoot;
    config.launchctlPath = plan.launchctlPath;
    config.clientPath = plan.clientPath;
    config.adminGid = plan.adminGid;
    if (!plan.socketPath.isEmpty())
        config.socketPath = plan.socketPath;
    const QByteArray installed = plan.systemRoot == "/" ? program : plan.systemRoot + program;
    {
        const Fd folder(openFolder(root.get(), HelperJob::unitFolder(), &err, &unfit));
        if (!unfit.isEmpty()) {
            withdrawCopy();
            return Failure{kUnsafeFolder, QStringLiteral("Cannot write the helper's unit: %1").arg(unfit)};
        }
        if (folder.get() < 0 || !placeFile(folder.get(), HelperJob::unitName(), -1, HelperJob::systemdUnit(installed, config), 0644, &err)) {
            withdrawCopy();
            return Failure{kUnitFailed, QStringLiteral("Cannot write the helper's unit: %1").arg(errnoText(err))};
        }
    }

    for (const QList<QByteArray>& arguments : {QList<QByteArray>{"daemon-reload"},
                                               QList<QByteArray>{"enable", HelperJob::unitName()},
                                               QList<QByteArray>{"restart", HelperJob::unitName()}}) {
        if (auto failure = systemctl(plan, arguments))
            return failure;
    }

    if (plan.socketPath.isEmpty())
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<qint64>(plan.startTimeoutSeconds * 1000));
    for (;;) {
        struct stat st {};
        if (::lstat(plan.socketPath.constData(), &st) == 0 && S_ISSOCK(st.st_mode))
            return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline)
            return Failure{kNotStarted, QStringLiteral("The helper did not start")};
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
