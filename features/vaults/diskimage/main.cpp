// tarnwick-diskimage: the vaults' disk-image tool.
//
//   create -type SPARSEBUNDLE -fs APFS -volname NAME -encryption AES-256 -stdinpass -size Nb IMAGE
//   attach -plist -nobrowse -stdinpass -mountRandom ROOT IMAGE
//   detach [-force] MOUNTPOINT
//   chpass -oldstdinpass -newstdinpass IMAGE
//   resize -size Nb IMAGE
//   check [-stdinpass] IMAGE
//   info [-plist]
//
// Passwords arrive on standard input, each followed by a zero byte. An image
// ("IMAGE", a folder) holds "disk.ext4", an ext4 file system given all its
// blocks when made, whose folder "data" is a gocryptfs encrypted folder,
// "Info.plist" and "lock".
// Attaching mounts the file system with fuse2fs in a private folder and the
// encrypted folder with gocryptfs at a new random folder under ROOT. The lock
// is held by the fuse2fs daemon for as long as the image is mounted, so a
// second attach answers the mount point in use (to the right password only),
// and resizing or re-keying is refused meanwhile. Failures are one line on
// standard error: "tarnwick-diskimage: VERB failed - REASON", and exit status
// 1. Commands on one image wait for each other ("busy" in the image). A
// forced detach of a vault still in use ends its daemon first, so nobody
// reads it afterwards. Every command that works on a locked image (attach,
// chpass, resize, check) checks the file system in full (from a backup
// superblock where the first is damaged) and says under "repaired" in its
// answer what the repair did, naming the items it touched where it has the
// password (else it keeps them in "findings" in the image for the next
// command that has it, and answers "names-pending"); it brings what the
// repair set aside into the vault, and puts the vault together again where
// that is its own folder. An attach answers under "unreadable" how many
// items' names cannot be read. A checksum of the key file that last opened
// the vault ("key-check" in the image) tells a damaged key file from a
// wrong password. An image an earlier version left sparse
// gets its blocks at attach; where its disk cannot spare them, it is
// attached read-only, and "cannot-grow" in the answer gives the bytes it
// lacks. An image that cannot be written is attached read-only, with why
// under "read-only". A create or resize leaves its disk the share free that
// an attach keeps, or is refused. The mount root and the tool's own folder
// are the user's, with every folder above them (platform/OwnFolder.h). A
// create ends with the program that started it.
#include "features/vaults/diskimage/Allocation.h"
#include "features/vaults/diskimage/Inventory.h"
#include "features/vaults/diskimage/KeyFile.h"
#include "features/vaults/diskimage/ToolInput.h"
#include "platform/ByteCount.h"
#include "platform/Mounts.h"
#include "platform/OwnFolder.h"
#include "platform/Process.h"
#include "platform/Roots.h"
#include "platform/PropertyList.h"
#include "platform/SafeFile.h"
#include "platform/UniqueFd.h"
#include "platform/UserPresence.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <QString>
#include <QThread>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <ext2fs/ext2fs.h>
#include <unistd.h>

namespace {

using platform::ProcessRequest;
using platform::ProcessResult;
using platform::ProcessRunner;
using platform::SecretBytes;

constexpr const char* kToolName = "tarnwick-diskimage";
constexpr qsizetype kMaxEncodedPassword = 2048;  // gocryptfs reads at most this much of a line

std::atomic<bool> gTerminated{false};
std::atomic<bool> gInterruptible{true};
platform::CancelToken gCancel;

QString gVerb;
pid_t gParent = 0;

// The image's locks this command holds ("busy", and "lock" where taken). The
// helpers that work on the image (the check, the resize) hold them too: a
// helper outlives a tool that was killed, and no other command may check or
// mount the image while it still writes.
std::vector<int> gHeldLocks;

// ---------------------------------------------------------------------------
// Failures and clean-up

struct Failed {
    QString reason;
    int err = 0;  // the system's error number behind it, where there is one
};

int report(const Failed& f) {
    const QByteArray line = QStringLiteral("%1: %2 failed - %3\n")
                                .arg(QLatin1String(kToolName), gVerb, f.reason.trimmed())
                                .toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    return 1;
}

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

void reportLeftBehind(const QString& reason) {
    const QByteArray line = QStringLiteral("%1: %2: left for the next command's clean-up - %3\n")
                                .arg(QLatin1String(kToolName), gVerb, reason.trimmed())
                                .toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
}

// Steps that undo what a command did, run in reverse order unless dismissed.
// The steps run while a failure unwinds, so none may throw: a step that
// cannot finish is told on standard error, the others still run, and what
// it left is cleared by the next command on the image.
class Undo final {
public:
    Undo() = default;
    ~Undo() {
        if (!armed_)
            return;
        for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
            try {
                (*it)();
            } catch (const Failed& f) {
                reportLeftBehind(f.reason);
            } catch (...) {
                reportLeftBehind(QStringLiteral("an undo step failed"));
            }
        }
    }
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;
    void add(std::function<void()> step) { steps_.push_back(std::move(step)); }
    void dismiss() { armed_ = false; }

private:
    std::vector<std::function<void()>> steps_;
    bool armed_ = true;
};

void checkInterrupted() {
    if (gTerminated.load() && gInterruptible.load())
        throw Failed{QStringLiteral("interrupted")};
}

// SIGTERM, SIGINT and SIGHUP are taken by a thread of their own: a command
// that may stop ends its current helper and undoes its steps; re-keying and
// resizing finish their step first.
void watchSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        int sig = 0;
        while (sigwait(&set, &sig) == 0) {
            gTerminated.store(true);
            if (gInterruptible.load())
                gCancel.cancel();
        }
    }).detach();
}

// ---------------------------------------------------------------------------
// Helpers

QByteArray findProgram(const char* name) {
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        const QByteArray path = QByteArray(dir) + '/' + name;
        if (::access(path.constData(), X_OK) == 0)
            return path;
    }
    throw Failed{QStringLiteral("the program %1 is missing").arg(QLatin1String(name))};
}

QByteArray fusermount() {
    for (const char* name : {"fusermount3", "fusermount"}) {
        for (const char* dir : {"/usr/bin", "/bin"}) {
            const QByteArray path = QByteArray(dir) + '/' + name;
            if (::access(path.constData(), X_OK) == 0)
                return path;
        }
    }
    throw Failed{QStringLiteral("the program fusermount is missing")};
}

// A helper's version line ("resize2fs 1.47.0 (5-Feb-2023)"), which says
// nothing of what went wrong.
bool isBanner(const QString& line) {
    static const QRegularExpression banner(QStringLiteral("^[a-z0-9._-]+ \\d+\\.\\d+(\\.\\d+)* \\([^)]*\\)$"));
    return banner.match(line).hasMatch();
}

struct Run {
    ProcessResult result;
    bool ok() const { return result.succeeded(); }
    int code() const { return result.exited ? result.exitCode : -1; }
    // The helper's last meaningful line, for a failure message.
    QString why() const {
        const QList<QByteArray> lines = (result.errorOutput + '\n' + result.output).split('\n');
        QString last;
        for (const QByteArray& l : lines) {
            const QString t = QString::fromLocal8Bit(l).trimmed();
            if (!t.isEmpty() && !t.startsWith(QLatin1String("SwitchToSyslog")) &&
                !t.startsWith(QLatin1String("SwitchLoggerToSyslog")) && !isBanner(t))
                last = t;
        }
        if (result.cancelled)
            return QStringLiteral("interrupted");
        return last.isEmpty() ? result.describe() : last;
    }
};

// Runs a helper in a process group of its own, so that signals meant for this
// tool never reach it directly. cancellable: a termination of the tool ends it.
Run runHelper(const QByteArray& program, const QList<QByteArray>& arguments, const QByteArray* input = nullptr,
              bool cancellable = true, std::vector<int> inherited = {}) {
    ProcessRequest request(program);
    request.arguments = arguments;
    request.output = platform::ProcessOutput::Separate;
    if (input)
        request.withInput(*input);
    request.ownProcessGroup = true;
    request.environment = {{"LC_ALL", "C"}};
    request.inheritedDescriptors = std::move(inherited);
    if (cancellable)
        request.cancel = gCancel;
    Run run{ProcessRunner::run(request)};
    platform::wipeSecret(request.input);
    return run;
}

// Runs a helper that leaves a file-system daemon behind. Its output, and the
// daemon's for as long as it runs, goes to a log file of the attachment,
// never to a pipe of this tool: a daemon writing to the pipe of a tool that
// was killed would die of it and leave a dead mount. What the helper said
// before it went on its own is read back for a failure message.
Run runDaemon(const QByteArray& program, const QList<QByteArray>& arguments, const QByteArray& logPath,
              const QByteArray* input = nullptr, std::vector<int> inherited = {}) {
    platform::UniqueFd log{::open(logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (log.get() < 0)
        throw Failed{errnoText(errno)};
    ProcessRequest request(program);
    request.arguments = arguments;
    request.output = platform::ProcessOutput::None;
    request.logDescriptor = log.get();
    if (input)
        request.withInput(*input);
    request.ownProcessGroup = true;
    request.environment = {{"LC_ALL", "C"}};
    request.inheritedDescriptors = std::move(inherited);
    request.cancel = gCancel;
    Run run{ProcessRunner::run(request)};
    platform::wipeSecret(request.input);
    if (const std::optional<QByteArray> said = platform::SafeFile::read(logPath, 64 * 1024, true, false))
        run.result.errorOutput = *said;
    return run;
}

// Whether a FUSE mount still has its daemon. A mount whose daemon is gone
// answers ENOTCONN to everything; statfs always goes to the daemon (no cache
// answers it).
bool answers(const QByteArray& point) {
    struct statfs sf {};
    if (::statfs(point.constData(), &sf) == 0)
        return true;
    return errno != ENOTCONN && errno != ECONNABORTED;
}

bool isDirectory(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool existsNoFollow(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

// The parent resolved, the last name kept: the path as the kernel will take
// it, without looking into whatever may be mounted there.
QByteArray resolvedPath(const QByteArray& given) {
    QByteArray path = given;
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    if (path.isEmpty())
        throw Failed{errnoText(EINVAL)};
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray parent = slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : path.left(slash));
    const QByteArray name = path.mid(slash + 1);
    if (name == "." || name == "..")
        throw Failed{errnoText(EINVAL)};
    char* real = ::realpath(parent.constData(), nullptr);
    if (!real) {
        const int err = errno;
        throw Failed{errnoText(err), err};
    }
    QByteArray out(real);
    std::free(real);
    return (out == "/" ? QByteArray() : out) + '/' + name;
}

// Passwords on standard input, each ended by a zero byte (or the end).
std::vector<SecretBytes> readPasswords(int wanted) {
    SecretBytes all;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        all.bytes().append(buffer, n);
        if (all.bytes().size() > 1024 * 1024)
            break;
    }
    ::explicit_bzero(buffer, sizeof buffer);
    QString why;
    std::optional<std::vector<SecretBytes>> out = diskimage::splitPasswords(all.bytes(), wanted, &why);
    if (!out)
        throw Failed{why};
    return std::move(*out);
}

// gocryptfs takes the first line of what it reads as the password, so the
// whole password goes to it as one line of base64.
SecretBytes passwordLine(const SecretBytes& password) {
    SecretBytes line(password.bytes().toBase64());
    if (line.bytes().size() > kMaxEncodedPassword)
        throw Failed{QStringLiteral("the password is too long")};
    line.bytes().append('\n');
    return line;
}

// A folder that another user can change, in the person's words.
QString othersCanChange(const QByteArray& folder) {
    return QStringLiteral("the folder \u201C%1\u201D can be changed by another user (it is theirs, or others may "
                          "write in it)")
        .arg(QString::fromLocal8Bit(folder));
}

// The per-user folder of attachments: every attach makes "attach-XXXXXX" in
// it, holding "image" (a link to the disk file, a name fuse2fs can take) and
// "outer" (where the ext4 file system is mounted). It lies in the user's
// runtime folder where that is theirs alone, else in their data folder:
// never at a name in /tmp, which another user can make first. It and every
// folder above it are checked to be the user's own each time.
QByteArray stateRoot() {
    QByteArray base;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && isDirectory(runtime) && !platform::folderOthersCanChange(runtime))
        base = runtime + "/tarnwick-diskimage";
    else
        base = QFile::encodeName(platform::Roots::ownDataFolder()) + "/diskimage";
    if (base.contains(','))
        throw Failed{QStringLiteral("the runtime folder's name holds a comma")};
    QByteArray unsafe;
    platform::UniqueFd fd{platform::openOwnFolder(base, &unsafe)};
    if (!fd.valid()) {
        if (errno == EPERM && !unsafe.isEmpty())
            throw Failed{QStringLiteral("The vault tool cannot keep its work safe: %1.").arg(othersCanChange(unsafe))};
        throw Failed{errnoText(errno)};
    }
    return base;
}

void writeFile(const QByteArray& path, const QByteArray& bytes);

QByteArray makeTempFolder(const QByteArray& templ) {
    QByteArray path = templ;
    if (!::mkdtemp(path.data()))
        throw Failed{errnoText(errno)};
    return path;
}

platform::MountTable mountTable() { return platform::MountTable::read(); }

bool isFuseMount(const platform::MountTable& table, const QByteArray& point, const char* type = nullptr) {
    const platform::MountTable::Mount* m = table.at(point);
    if (!m)
        return false;
    if (type)
        return m->type == type;
    return m->type == "fuse" || m->type.rfind("fuse.", 0) == 0 || m->type == "fuseblk";
}

struct Attachment {
    QByteArray dir;
    QByteArray disk;   // the disk file the "image" link names
    QByteArray outer;
    QByteArray inner;  // the live vault mount; empty when there is none
    std::vector<QByteArray> deadInners;  // vault mounts whose daemon is gone
    bool outerMounted = false;
    bool outerAlive = false;
    // In use: both file systems mounted and answering.
    bool alive() const { return outerAlive && !inner.isEmpty(); }
};

QByteArray bundleOfDisk(const QByteArray& disk) { return disk.left(disk.lastIndexOf('/')); }

std::vector<Attachment> attachments(const platform::MountTable& table) {
    std::vector<Attachment> out;
    const QByteArray root = stateRoot();
    DIR* dir = ::opendir(root.constData());
    if (!dir)
        return out;
    while (dirent* e = ::readdir(dir)) {
        if (std::strncmp(e->d_name, "attach-", 7) != 0)
            continue;
        Attachment a;
        a.dir = root + '/' + e->d_name;
        char target[PATH_MAX + 1];
        const ssize_t n = ::readlink((a.dir + "/image").constData(), target, PATH_MAX);
        if (n <= 0)
            continue;
        a.disk = QByteArray(target, n);
        a.outer = a.dir + "/outer";
        a.outerMounted = isFuseMount(table, a.outer);
        a.outerAlive = a.outerMounted && answers(a.outer);
        const std::string cipher = (a.outer + "/data").toStdString();
        // A password check's short read-only mount of the same folder (made
        // in this tool's own folder) is not where the vault is open.
        const std::string own = (root + '/').toStdString();
        for (const auto& [point, mount] : table.mounts()) {
            if (mount.type != "fuse.gocryptfs" || mount.source != cipher || point.rfind(own, 0) == 0)
                continue;
            const QByteArray p = QByteArray::fromStdString(point);
            if (a.outerAlive && answers(p))
                a.inner = p;
            else
                a.deadInners.push_back(p);
        }
        out.push_back(a);
    }
    ::closedir(dir);
    return out;
}

// Unmounts a FUSE mount. A file system still in use answers busy; the outer
// one stays busy for a moment after the inner one goes, while gocryptfs ends.
bool unmount(const QByteArray& point, bool lazy, QString* why, int busyRetries = 0) {
    const QByteArray tool = fusermount();
    for (int attempt = 0;; ++attempt) {
        QList<QByteArray> args{"-u"};
        if (lazy)
            args << "-z";
        args << "--" << point;
        const Run run = runHelper(tool, args, nullptr, false);
        if (run.ok())
            return true;
        const QString reason = run.why();
        if (attempt < busyRetries && reason.contains(QLatin1String("busy"), Qt::CaseInsensitive)) {
            QThread::msleep(20);
            continue;
        }
        if (why)
            *why = reason.contains(QLatin1String("busy"), Qt::CaseInsensitive) ? errnoText(EBUSY) : reason;
        return false;
    }
}

// This user's vault daemons (gocryptfs) whose command line names the mount
// point: the one that serves it. Holders of the vault (a shell, an editor)
// may name it too, and are never taken for it.
std::vector<pid_t> daemonsServing(const QByteArray& point) {
    std::vector<pid_t> out;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return out;
    while (dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == ::getpid())
            continue;
        const QByteArray dir = QByteArray("/proc/") + e->d_name;
        struct stat st {};
        if (::stat(dir.constData(), &st) != 0 || st.st_uid != ::geteuid())
            continue;
        const std::optional<QByteArray> comm = platform::SafeFile::readPseudo(QString::fromLatin1(dir + "/comm"), 64);
        if (!comm || comm->trimmed() != "gocryptfs")
            continue;
        const std::optional<QByteArray> cmdline =
            platform::SafeFile::readPseudo(QString::fromLatin1(dir + "/cmdline"), 64 * 1024);
        if (cmdline && cmdline->split('\0').contains(point))
            out.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return out;
}

// Ends the daemon of a vault mount and waits (bounded) until the mount
// answers nothing: every process that still holds a folder or file of it
// gets "not connected" from then on.
bool endDaemonServing(const QByteArray& point, QString* why) {
    for (const pid_t pid : daemonsServing(point))
        ::kill(pid, SIGKILL);
    for (int i = 0; i < 1500; ++i) {  // half a minute
        if (!answers(point))
            return true;
        QThread::msleep(20);
    }
    if (why)
        *why = errnoText(EBUSY);
    return false;
}

// Removes an attachment's folder and what this tool put in it. Only empty
// folders are removed (rmdir): a mount still in place keeps its folder.
void removeAttachmentFolder(const Attachment& a) {
    // An outer mount still in place keeps its folder whole: the link to the
    // image is what lets the next command find it and clear it.
    if (mountTable().at(a.outer))
        return;
    for (const char* name : {"/image", "/inner", "/outer.log", "/inner.log", "/check.log", "/ctl", "/inner.ctl"})
        ::unlink((a.dir + name).constData());
    if (DIR* dir = ::opendir(a.dir.constData())) {
        while (dirent* e = ::readdir(dir)) {
            if (std::strncmp(e->d_name, "check-", 6) == 0)
                ::rmdir((a.dir + '/' + e->d_name).constData());
        }
        ::closedir(dir);
    }
    ::rmdir(a.outer.constData());
    ::rmdir(a.dir.constData());
}

// The vault folder an attach made under the mount root, as it recorded it.
QByteArray recordedInner(const Attachment& a) {
    const std::optional<QByteArray> bytes = platform::SafeFile::read(a.dir + "/inner", PATH_MAX, false, false);
    return bytes && bytes->startsWith('/') ? *bytes : QByteArray();
}

// Opens one of the image's lock files ("lock", "busy"), made where missing.
// A lock is taken on a descriptor opened for reading as well: an image copied
// or restored read-only (or lying on a read-only disk) keeps the files its
// earlier commands made, and is still locked through them.
int openLockFile(const QByteArray& path) {
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    return fd;
}

int openLock(const QByteArray& bundle) {
    const int fd = openLockFile(bundle + "/lock");
    if (fd < 0)
        throw Failed{errnoText(errno)};
    return fd;
}

// Waits until the image's lock is free, that is until its fuse2fs has ended.
bool waitForRelease(const QByteArray& bundle, int seconds) {
    platform::UniqueFd lock{::open((bundle + "/lock").constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (lock.get() < 0)
        return true;
    for (int i = 0; i < seconds * 50; ++i) {
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0)
            return true;
        QThread::msleep(20);
    }
    return false;
}

// Clears what an attach that did not finish (the tool was killed) or a mount
// whose daemon died left for this image: dead mounts are unmounted lazily,
// an outer mount with no live vault mount on it goes (its fuse2fs then lets
// the image's lock go), and the empty folders are removed. Called with the
// image's "busy" held, so no command of this tool is working on the image.
void clearLeftovers(const QByteArray& disk) {
    for (const Attachment& a : attachments(mountTable())) {
        if (a.disk != disk || a.alive())
            continue;
        for (const QByteArray& dead : a.deadInners) {
            unmount(dead, true, nullptr);
            ::rmdir(dead.constData());
        }
        if (DIR* dir = ::opendir(a.dir.constData())) {
            std::vector<QByteArray> checks;
            while (dirent* e = ::readdir(dir)) {
                if (std::strncmp(e->d_name, "check-", 6) == 0)
                    checks.push_back(a.dir + '/' + e->d_name);
            }
            ::closedir(dir);
            const platform::MountTable table = mountTable();
            for (const QByteArray& check : checks) {
                if (table.at(check))
                    unmount(check, true, nullptr);
            }
        }
        if (a.outerMounted && !(a.outerAlive && unmount(a.outer, false, nullptr, 50)))
            unmount(a.outer, true, nullptr);
        const QByteArray inner = recordedInner(a);
        if (!inner.isEmpty() && !mountTable().at(inner))
            ::rmdir(inner.constData());
        removeAttachmentFolder(a);
    }
}

// Takes the image's lock. While the image is attached that fails at once;
// otherwise the holder is a fuse2fs that is still ending after its unmount
// (or another command of this tool), and is given a few seconds.
bool takeLock(int fd, const QByteArray& bundle) {
    const QByteArray disk = bundle + "/disk.ext4";
    for (int i = 0; i < 250; ++i) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            throw Failed{errnoText(errno)};
        for (const Attachment& a : attachments(mountTable())) {
            if (a.disk == disk && a.alive())
                return false;
        }
        QThread::msleep(20);
    }
    return false;
}

// Commands on one image run one at a time: each holds "busy" in the image
// for as long as it works on it (never handed to a daemon).
int serialize(const QByteArray& bundle) {
    const int fd = openLockFile(bundle + "/busy");
    if (fd < 0)
        throw Failed{errnoText(errno)};
    for (int i = 0; i < 3000; ++i) {  // a minute
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return fd;
        checkInterrupted();
        QThread::msleep(20);
    }
    ::close(fd);
    throw Failed{errnoText(EBUSY)};
}

// The image named on the command line, refused with what is wrong with it.
// Its disk must be a file of the image's own: a link would have the checks
// and the mount act on whatever it names (another image, a device), and a
// FIFO or device is no image at all.
QByteArray bundleArgument(const QByteArray& arg) {
    const QString noRights = QStringLiteral("The vault's image cannot be read with your rights: it belongs to another "
                                            "user, or its rights were changed (as a copy from another account may "
                                            "have them).");
    auto refuse = [&](int err) {
        return err == EACCES || err == EPERM ? Failed{noRights} : Failed{errnoText(err)};
    };
    QByteArray bundle;
    try {
        bundle = resolvedPath(arg);
    } catch (const Failed& f) {
        if (f.err == EACCES || f.err == EPERM)
            throw Failed{noRights};
        throw;
    }
    struct stat st {};
    if (::lstat(bundle.constData(), &st) != 0)
        throw refuse(errno);
    if (!S_ISDIR(st.st_mode))
        throw Failed{QStringLiteral("not a vault image")};
    const QByteArray disk = bundle + "/disk.ext4";
    if (::lstat(disk.constData(), &st) != 0) {
        if (errno == ENOENT)
            throw Failed{QStringLiteral("The vault's image is missing: its folder no longer holds the image "
                                        "(\u201Cdisk.ext4\u201D), which was moved or deleted.")};
        throw refuse(errno);
    }
    if (!S_ISREG(st.st_mode))
        throw Failed{QStringLiteral("not a vault image")};
    platform::UniqueFd fd{::open(disk.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)};
    if (fd.get() < 0)
        throw refuse(errno);
    return bundle;
}



// The size the image's ext4 file system gives itself, read from its
// superblock; nothing when there is no readable superblock.
std::optional<qint64> fileSystemBytes(int fd) {
    unsigned char sb[1024];
    if (::pread(fd, sb, sizeof sb, 1024) != static_cast<ssize_t>(sizeof sb))
        return std::nullopt;
    auto le16 = [&](int at) { return quint32(sb[at]) | quint32(sb[at + 1]) << 8; };
    auto le32 = [&](int at) { return le16(at) | le16(at + 2) << 16; };
    if (le16(56) != 0xEF53)
        return std::nullopt;
    const quint32 logBlock = le32(24);
    if (logBlock > 6)  // blocks of 1 KiB to 64 KiB
        return std::nullopt;
    quint64 blocks = le32(4);
    if (le32(96) & 0x80)  // 64-bit block numbers
        blocks |= quint64(le32(0x150)) << 32;
    const int shift = 10 + static_cast<int>(logBlock);
    if (blocks == 0 || blocks > (quint64(INT64_MAX) >> shift))
        return std::nullopt;
    return static_cast<qint64>(blocks << shift);
}

// The size the file system of the image gives itself, from its superblock.
std::optional<qint64> fileSystemBytes(const QByteArray& disk) {
    platform::UniqueFd fd{::open(disk.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    return fd.get() >= 0 ? fileSystemBytes(fd.get()) : std::nullopt;
}

// An image shorter than its file system lost its end (a copy or sync that
// stopped early); the check refuses such a device outright. The image is
// this tool's own file, so it gets its length back (the lost end reads as
// zeros, as the blocks the file system never used held) and is checked
// again. Gives the old length when the image was extended.
std::optional<qint64> extendShortImage(const QByteArray& disk) {
    platform::UniqueFd fd{::open(disk.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW)};
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
        return std::nullopt;
    const std::optional<qint64> wanted = fileSystemBytes(fd.get());
    if (!wanted || *wanted <= st.st_size)
        return std::nullopt;
    if (::ftruncate(fd.get(), *wanted) != 0)
        throw Failed{QStringLiteral("The vault's image is shorter than its file system (it lost its end, as a copy "
                                    "that stopped early leaves it) and could not be made whole: %1.")
                         .arg(errnoText(errno))};
    return static_cast<qint64>(st.st_size);
}

// After a check of an image that was extended: a file system that turned
// out smaller (its superblock was the damage) does not keep the extension.
void trimExtension(const QByteArray& disk, qint64 oldLength) {
    platform::UniqueFd fd{::open(disk.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW)};
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
        return;
    const qint64 keep = std::max(oldLength, fileSystemBytes(fd.get()).value_or(oldLength));
    if (keep < st.st_size)
        [[maybe_unused]] int rc = ::ftruncate(fd.get(), keep);
}

// What an image that lost its end lost: the bytes cut off, and the files of
// the vault (encrypted paths relative to its encrypted folder, the first few)
// that held data or their extent tree there, which now reads as zeros. Read
// from the image's file system with libext2fs.
struct LostEnd {
    qint64 bytes = 0;
    qsizetype files = 0;
    std::vector<QByteArray> firstFiles;
};

// Names kept of what a repair or a lost end touched; the person is told the
// first few and how many more.
constexpr qsizetype kKeptLostFiles = 1000;
constexpr qsizetype kNamedLostFiles = 3;

void findFilesPast(const QByteArray& disk, qint64 fromByte, LostEnd* lost) {
    ext2_filsys fs = nullptr;
    if (ext2fs_open2(disk.constData(), nullptr, 0, 0, 0, unix_io_manager, &fs) != 0)
        return;
    const std::shared_ptr<void> closeIt(nullptr, [&fs](void*) { ext2fs_close_free(&fs); });
    ext2_ino_t data = 0;
    if (ext2fs_namei(fs, EXT2_ROOT_INO, EXT2_ROOT_INO, "data", &data) != 0)
        return;
    struct Walk {
        blk64_t first;
        LostEnd* lost;
        std::vector<std::pair<ext2_ino_t, QByteArray>> folders;
        QByteArray folder;
        ext2_filsys fs;
    } walk{static_cast<blk64_t>(fromByte / fs->blocksize), lost, {{data, QByteArray()}}, {}, fs};
    auto entry = [](ext2_ino_t, int, struct ext2_dir_entry* dirent, int, int, char*, void* priv) -> int {
        auto* w = static_cast<Walk*>(priv);
        const QByteArray name(dirent->name, ext2fs_dirent_name_len(dirent));
        if (name == "." || name == "..")
            return 0;
        const QByteArray path = w->folder.isEmpty() ? name : w->folder + '/' + name;
        const int type = ext2fs_dirent_file_type(dirent);
        if (type == EXT2_FT_DIR) {
            w->folders.emplace_back(dirent->inode, path);
        } else if (type == EXT2_FT_REG_FILE) {
            struct Hit {
                blk64_t first;
                bool past = false;
            } hit{w->first};
            auto mark = [](ext2_filsys, blk64_t* block, e2_blkcnt_t, blk64_t, int, void* p) -> int {
                auto* h = static_cast<Hit*>(p);
                h->past = *block >= h->first;
                return h->past ? BLOCK_ABORT : 0;
            };
            // The blocks of its extent tree count too; a tree that can no
            // longer be read lay there.
            if (ext2fs_block_iterate3(w->fs, dirent->inode, BLOCK_FLAG_READ_ONLY, nullptr, mark, &hit) != 0)
                hit.past = true;
            if (hit.past) {
                ++w->lost->files;
                if (static_cast<qsizetype>(w->lost->firstFiles.size()) < kKeptLostFiles)
                    w->lost->firstFiles.push_back(path);
            }
        }
        return 0;
    };
    // Folders one after another from a list, never by recursion: a vault can
    // be deep.
    while (!walk.folders.empty()) {
        auto [folder, path] = walk.folders.back();
        walk.folders.pop_back();
        walk.folder = path;
        ext2fs_dir_iterate2(fs, folder, 0, nullptr, entry, &walk);
    }
}

// The backups of an ext4 superblock, found by their bytes: in block groups 1
// and the powers of 3, 5 and 7 (where the file system keeps them), each with
// the file system's signature, its block size and the number of its own
// group. Their block numbers and block size, in order. A file system of
// blocks of B bytes has 8 * B blocks a group; one of 1 KiB blocks starts at
// block 1.
std::vector<std::pair<qint64, int>> backupSuperblocks(const QByteArray& disk) {
    std::vector<std::pair<qint64, int>> out;
    platform::UniqueFd fd{::open(disk.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
        return out;
    std::vector<qint64> groups{1};
    for (const qint64 base : {3, 5, 7}) {
        for (qint64 g = base; g < (qint64(1) << 32); g *= base)
            groups.push_back(g);
    }
    std::sort(groups.begin(), groups.end());
    for (int logBlock = 0; logBlock <= 6; ++logBlock) {
        const qint64 blockSize = qint64(1024) << logBlock;
        for (const qint64 group : groups) {
            const qint64 block = group * blockSize * 8 + (logBlock == 0 ? 1 : 0);
            if (block * blockSize + 1024 > st.st_size)
                break;
            unsigned char sb[1024];
            if (::pread(fd.get(), sb, sizeof sb, block * blockSize) != static_cast<ssize_t>(sizeof sb))
                break;
            auto le16 = [&](int at) { return quint32(sb[at]) | quint32(sb[at + 1]) << 8; };
            auto le32 = [&](int at) { return le16(at) | le16(at + 2) << 16; };
            if (le16(56) == 0xEF53 && le32(24) == quint32(logBlock) && le16(90) == quint32(group))
                out.emplace_back(block, static_cast<int>(blockSize));
        }
    }
    return out;
}

// The backups of the superblock that the file system says it keeps but that
// no longer hold it. The check reads only the first superblock, so a backup
// zeroed on its own is never seen by it; yet it is what brings the file
// system back the day the first is damaged.
int missingBackups(const QByteArray& disk) {
    ext2_filsys fs = nullptr;
    if (ext2fs_open2(disk.constData(), nullptr, EXT2_FLAG_64BITS, 0, 0, unix_io_manager, &fs) != 0)
        return 0;
    const std::shared_ptr<void> closeIt(nullptr, [&fs](void*) { ext2fs_close_free(&fs); });
    platform::UniqueFd fd{::open(disk.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    int missing = 0;
    for (dgrp_t group = 1; fd.get() >= 0 && group < fs->group_desc_count; ++group) {
        if (!ext2fs_bg_has_super(fs, group))
            continue;
        unsigned char sb[1024];
        const qint64 at = qint64(ext2fs_group_first_block2(fs, group)) * fs->blocksize;
        const bool read = ::pread(fd.get(), sb, sizeof sb, at) == static_cast<ssize_t>(sizeof sb);
        if (!read || (quint32(sb[56]) | quint32(sb[57]) << 8) != 0xEF53 ||
            (quint32(sb[90]) | quint32(sb[91]) << 8) != group)
            ++missing;
    }
    return missing;
}

// Writes every backup of the superblock (and of the group descriptors) anew
// from the first, as libext2fs does when it saves a file system.
bool rewriteBackups(const QByteArray& disk) {
    ext2_filsys fs = nullptr;
    if (ext2fs_open2(disk.constData(), nullptr, EXT2_FLAG_RW | EXT2_FLAG_64BITS, 0, 0, unix_io_manager, &fs) != 0)
        return false;
    fs->flags &= ~EXT2_FLAG_MASTER_SB_ONLY;
    ext2fs_mark_super_dirty(fs);
    return ext2fs_close_free(&fs) == 0;
}

// How many problems a full repair fixed, as it answered each one ("Fix? yes").
qsizetype fixesIn(const Run& repair) {
    qsizetype fixes = 0;
    for (const QByteArray& line : repair.result.output.split('\n')) {
        if (line.trimmed().endsWith("? yes"))
            ++fixes;
    }
    return fixes;
}

QString problemsFixed(qsizetype fixes) {
    return fixes == 1 ? QStringLiteral("1 problem fixed") : QStringLiteral("%1 problems fixed").arg(fixes);
}

// Whether the image can be written: 0, or why not (EACCES for a read-only
// file, EROFS for a read-only disk beneath).
int imageWriteError(const QByteArray& disk) {
    platform::UniqueFd fd{::open(disk.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW)};
    return fd.get() >= 0 ? 0 : errno;
}

// An image that cannot be written, in the person's words.
QString readOnlyReason(int err) {
    return err == EROFS ? QStringLiteral("the disk its image lies on is read-only")
                        : QStringLiteral("its image file is read-only");
}

// What the check before a command found and did. A repair can remove an item
// of the vault or cut its contents, and then its name is gone from the image:
// the names are read before the repair (libext2fs), and told in the person's
// words, which takes the vault's password. Until a command with the password
// has told them, they are kept in the image's folder ("findings"), so a
// command that has none (Enlarge) or a password that failed loses nothing.
struct Findings {
    QStringList repairs;  // what each check did, in the person's words
    std::optional<LostEnd> lostEnd;
    std::vector<diskimage::TouchedItem> touched;
    bool empty() const { return repairs.isEmpty() && !lostEnd && touched.empty(); }
};

constexpr const char* kFindingsFile = "/findings";

// Puts a small file of this tool's in place whole, or leaves the old one: the
// bytes go to a new file, synced, which then takes the name.
void replaceFile(const QByteArray& path, const QByteArray& bytes) {
    const QByteArray next = path + ".new";
    ::unlink(next.constData());
    platform::UniqueFd fd{::open(next.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (fd.get() >= 0 && ::write(fd.get(), bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size() &&
        ::fsync(fd.get()) == 0 && ::rename(next.constData(), path.constData()) == 0)
        return;
    ::unlink(next.constData());
}

QByteArray findingsBytes(const Findings& f) {
    QJsonObject o;
    o.insert(QStringLiteral("repairs"), QJsonArray::fromStringList(f.repairs));
    if (f.lostEnd) {
        QJsonArray first;
        for (const QByteArray& p : f.lostEnd->firstFiles)
            first.append(QString::fromLatin1(p));
        o.insert(QStringLiteral("lostEnd"), QJsonObject{{QStringLiteral("bytes"), f.lostEnd->bytes},
                                                        {QStringLiteral("files"), f.lostEnd->files},
                                                        {QStringLiteral("first"), first}});
    }
    QJsonArray touched;
    for (const diskimage::TouchedItem& t : f.touched) {
        const char* how = t.how == diskimage::TouchedItem::How::removed ? "removed"
                          : t.how == diskimage::TouchedItem::How::cut   ? "cut"
                                                                        : "setAside";
        touched.append(QJsonObject{{QStringLiteral("path"), QString::fromLatin1(t.path.toBase64())},
                                   {QStringLiteral("folder"), t.folder},
                                   {QStringLiteral("how"), QLatin1String(how)},
                                   {QStringLiteral("aside"), QString::fromLatin1(t.asideName.toBase64())}});
    }
    o.insert(QStringLiteral("touched"), touched);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// What earlier commands kept untold; an entry that does not read is dropped,
// never the rest.
Findings keptFindings(const QByteArray& bundle) {
    Findings f;
    const std::optional<QByteArray> bytes = platform::SafeFile::read(bundle + kFindingsFile, 1024 * 1024, false, false);
    if (!bytes)
        return f;
    const QJsonObject o = QJsonDocument::fromJson(*bytes).object();
    for (const QJsonValue& r : o.value(QStringLiteral("repairs")).toArray()) {
        if (r.isString() && !r.toString().isEmpty())
            f.repairs << r.toString();
    }
    const QJsonObject end = o.value(QStringLiteral("lostEnd")).toObject();
    if (!end.isEmpty()) {
        LostEnd lost;
        lost.bytes = end.value(QStringLiteral("bytes")).toInteger();
        lost.files = end.value(QStringLiteral("files")).toInteger();
        for (const QJsonValue& p : end.value(QStringLiteral("first")).toArray())
            lost.firstFiles.push_back(p.toString().toLatin1());
        f.lostEnd = lost;
    }
    for (const QJsonValue& v : o.value(QStringLiteral("touched")).toArray()) {
        const QJsonObject t = v.toObject();
        const QString how = t.value(QStringLiteral("how")).toString();
        diskimage::TouchedItem item;
        item.path = QByteArray::fromBase64(t.value(QStringLiteral("path")).toString().toLatin1());
        item.folder = t.value(QStringLiteral("folder")).toBool();
        item.asideName = QByteArray::fromBase64(t.value(QStringLiteral("aside")).toString().toLatin1());
        if (item.path.isEmpty() || (how != QLatin1String("removed") && how != QLatin1String("cut") &&
                                    how != QLatin1String("setAside")))
            continue;
        item.how = how == QLatin1String("removed") ? diskimage::TouchedItem::How::removed
                   : how == QLatin1String("cut")   ? diskimage::TouchedItem::How::cut
                                                   : diskimage::TouchedItem::How::setAside;
        f.touched.push_back(item);
    }
    return f;
}

// Kept findings and new ones together; the kept copy is written before the
// command goes on, so that a kill or a failure after the repair loses none.
Findings keepFindings(const QByteArray& bundle, Findings found) {
    Findings all = keptFindings(bundle);
    for (const QString& r : found.repairs)
        all.repairs << r;
    if (found.lostEnd)
        all.lostEnd = found.lostEnd;
    for (const diskimage::TouchedItem& t : found.touched) {
        if (std::none_of(all.touched.begin(), all.touched.end(),
                         [&](const diskimage::TouchedItem& k) { return k.path == t.path; }))
            all.touched.push_back(t);
    }
    if (!found.empty())
        replaceFile(bundle + kFindingsFile, findingsBytes(all));
    return all;
}

// Told: the kept findings go.
void forgetFindings(const QByteArray& bundle) { ::unlink((bundle + kFindingsFile).constData()); }

// Checks the image's file system in full and repairs what it needs. The
// check is forced at every attach, not only after an unclean stop: a bad
// sector, or a copy or sync that went wrong, damages an image that was
// locked cleanly and marks nothing, and a vault opened for writing on a
// damaged file system loses more. The safe automatic pass (-p) comes first;
// where it meets damage it will not touch (the image has no journal, so a
// daemon killed mid-write can leave such damage too), a full repair (-fy)
// runs. A first superblock that cannot be read is restored from a backup,
// and backups that no longer hold the superblock are written anew. Returns
// what was found and done, or nothing when the file system was sound. What
// the check cannot mend is said in the person's words, never in the
// checker's. readOnly: the image cannot be written; it is only checked, and
// damage refuses it.
Findings checkFileSystem(const QByteArray& disk, bool readOnly = false) {
    Findings found;
    std::optional<qint64> oldLength;
    if (!readOnly)
        oldLength = extendShortImage(disk);
    // Which files lay in the lost end, and the names of every item of the
    // vault, are read before the repair, which may clear a file whose extent
    // tree lay there and take its name with it.
    LostEnd lost;
    if (oldLength)
        findFilesPast(disk, *oldLength, &lost);
    diskimage::ImageInventory before;
    if (!readOnly)
        before = diskimage::takeInventory(disk);
    Undo undo;
    if (oldLength) {
        undo.add([disk, length = *oldLength] {
            platform::UniqueFd fd{::open(disk.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW)};
            if (fd.get() >= 0)
                [[maybe_unused]] int rc = ::ftruncate(fd.get(), length);
        });
    }
    const QByteArray e2fsck = findProgram("e2fsck");
    const Run preen =
        runHelper(e2fsck, {readOnly ? "-n" : "-p", "-f", "--", disk}, nullptr, gInterruptible.load(), gHeldLocks);
    checkInterrupted();
    const QString unfinished = QStringLiteral("The check of the vault's image did not finish.");
    const QString unreadable =
        QStringLiteral("The vault's image holds no file system that can be read: it is damaged at its start, "
                       "or it is no vault image.");
    const QString beyondRepair =
        QStringLiteral("The vault's image is damaged beyond what its automatic repair can mend.");
    if (!preen.result.exited)
        throw Failed{unfinished};
    QString repaired;
    if (readOnly) {
        if (preen.code() == 8)
            throw Failed{unreadable};
        if (preen.code() != 0)
            throw Failed{QStringLiteral("The vault's image is damaged, and %1, so it cannot be repaired: once the "
                                        "image can be written, Unlock repairs it.")
                             .arg(readOnlyReason(imageWriteError(disk)))};
    } else if (preen.code() == 1 || preen.code() == 2) {
        // 1 and 2: errors were found and corrected.
        repaired = QStringLiteral("its file system was checked and repaired");
    } else if (preen.code() == 8) {
        // No file system could be opened: its first superblock may be the
        // damage, and a backup of it brings the rest back. The first backups
        // may be damaged too: each is tried in turn.
        bool restored = false;
        for (const auto& [block, blockSize] : backupSuperblocks(disk)) {
            if (!before.read)
                before = diskimage::takeInventory(disk, block, blockSize);
            const Run repair = runHelper(e2fsck,
                                         {"-f", "-y", "-b", QByteArray::number(block), "-B",
                                          QByteArray::number(blockSize), "--", disk},
                                         nullptr, gInterruptible.load(), gHeldLocks);
            checkInterrupted();
            if (!repair.result.exited)
                throw Failed{unfinished};
            if (repair.code() > 2)
                continue;
            restored = true;
            repaired = QStringLiteral("its file system's first superblock was damaged and was restored from a backup "
                                      "(%1)")
                           .arg(problemsFixed(fixesIn(repair)));
            break;
        }
        if (!restored)
            throw Failed{unreadable};
    } else if (preen.code() != 0) {
        // 4: errors were left alone.
        if (preen.code() != 4)
            throw Failed{unreadable};
        const Run repair = runHelper(e2fsck, {"-f", "-y", "--", disk}, nullptr, gInterruptible.load(), gHeldLocks);
        checkInterrupted();
        if (!repair.result.exited)
            throw Failed{unfinished};
        if (repair.code() > 2)
            throw Failed{beyondRepair};
        // Neutral: an unclean stop or damage to the image leads here alike.
        const qsizetype fixes = fixesIn(repair);
        repaired = fixes == 0 ? QStringLiteral("its file system was repaired")
                              : QStringLiteral("its file system was repaired (%1)").arg(problemsFixed(fixes));
    }
    if (!readOnly) {
        if (const int missing = missingBackups(disk); missing > 0 && rewriteBackups(disk) && missingBackups(disk) == 0) {
            const QString backups = missing == 1
                                        ? QStringLiteral("a backup of its file system's superblock was damaged and "
                                                         "was written anew")
                                        : QStringLiteral("%1 backups of its file system's superblock were damaged "
                                                         "and were written anew")
                                              .arg(missing);
            repaired = repaired.isEmpty() ? backups : repaired + QStringLiteral("; ") + backups;
        }
    }
    undo.dismiss();
    if (!repaired.isEmpty()) {
        found.repairs << repaired;
        found.touched = diskimage::whatTheRepairTouched(before, diskimage::takeInventory(disk));
    }
    if (oldLength) {
        trimExtension(disk, *oldLength);
        if (const std::optional<qint64> whole = fileSystemBytes(disk))
            lost.bytes = std::max<qint64>(*whole - *oldLength, 0);
        // What lay in the lost end is told as such, not again as cut.
        std::erase_if(found.touched, [&](const diskimage::TouchedItem& t) {
            return t.how == diskimage::TouchedItem::How::cut &&
                   std::find(lost.firstFiles.begin(), lost.firstFiles.end(), t.path) != lost.firstFiles.end();
        });
        found.lostEnd = lost;
    }
    return found;
}

// Gives the file every block of [from, to): a new image, or the room a larger
// one adds. A sparse image takes its blocks from the disk beneath as the
// vault fills; on a full disk such a write fails in the middle of the file
// system's own bookkeeping, which reports it with a number the kernel cannot
// pass on ("Numerical result out of range") and leaves damage behind. With
// every block in place, writes in the vault never need room on the disk
// beneath, and a full vault says "No space left on device". A failure takes
// none of the disk's room.
int preallocate(int fd, qint64 from, qint64 to) {
    const int err = diskimage::allocateAllOrNone(fd, from, to);
    // A file system without preallocation keeps the image sparse as before.
    return err == EOPNOTSUPP ? 0 : err;
}

// A create or an enlargement that would leave the disk beneath less free
// than an attach keeps for the rest of the machine (a twentieth of the disk,
// at most 1 GiB) is refused, saying how much room there is: an image takes
// all its blocks at once, and a disk filled to its last megabytes breaks
// other programs. needed: what the image still takes from the disk.
void requireRoom(const QByteArray& folder, qint64 needed, const QString& what) {
    struct statvfs vfs {};
    if (needed <= 0 || ::statvfs(folder.constData(), &vfs) != 0)
        return;
    const qint64 available = qint64(vfs.f_bavail) * qint64(vfs.f_frsize);
    const qint64 kept = diskimage::keptFreeOn(qint64(vfs.f_blocks) * qint64(vfs.f_frsize));
    if (needed <= available - kept)
        return;
    throw Failed{QStringLiteral("There is not enough room on the disk %1: that takes %2 of it at once, and the disk "
                                "has %3 free, of which %4 stays free for the rest of the system, so at most %5 can be "
                                "used.")
                     .arg(what, platform::formatByteCount(needed), platform::formatByteCount(available),
                          platform::formatByteCount(kept),
                          platform::formatByteCount(std::max<qint64>(available - kept, 0)))};
}

// An image made sparse (by an earlier version) gets its blocks before it is
// attached, where the disk can give them and still keep its share free for
// the rest of the machine; otherwise it takes none of them, and the vault is
// attached read-only, so that it cannot grow on this disk and fill it (nor
// meet the full disk mid-write, the damage above). Returns how many bytes the
// image lacks then; 0 when it holds all its blocks, or its disk cannot
// preallocate (it is attached as before).
qint64 allocateImage(const QByteArray& disk) {
    platform::UniqueFd fd{::open(disk.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW)};
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
        return 0;
    const qint64 lacking = diskimage::lackingBytes(fd.get());
    if (lacking == 0)
        return 0;
    struct statvfs vfs {};
    if (::fstatvfs(fd.get(), &vfs) != 0)
        return lacking;
    const qint64 available = qint64(vfs.f_bavail) * qint64(vfs.f_frsize);
    const qint64 total = qint64(vfs.f_blocks) * qint64(vfs.f_frsize);
    if (lacking > available - diskimage::keptFreeOn(total))
        return lacking;
    const int err = diskimage::allocateAllOrNone(fd.get(), 0, st.st_size);
    return err == 0 || err == EOPNOTSUPP ? 0 : lacking;
}

// Mounts the ext4 file system of a new attachment; the fuse2fs daemon keeps
// the image's lock for as long as it runs. Unless told it acts as root,
// fuse2fs checks every opening against the file's mode, even its owner's:
// gocryptfs creates its configuration and each folder's IV read-only (0400)
// and then writes them, which only root could. The mount lies in this user's
// private folder and FUSE lets no other user in, so nobody gains a right.
Attachment mountOuter(const QByteArray& bundle, int lockFd, Undo& undo, bool readOnly = false) {
    Attachment a;
    a.dir = makeTempFolder(stateRoot() + "/attach-XXXXXX");
    a.disk = bundle + "/disk.ext4";
    a.outer = a.dir + "/outer";
    undo.add([a] { removeAttachmentFolder(a); });
    if (::symlink(a.disk.constData(), (a.dir + "/image").constData()) != 0 || ::mkdir(a.outer.constData(), 0700) != 0)
        throw Failed{errnoText(errno)};
    const Run run = runDaemon(findProgram("fuse2fs"),
                              {a.dir + "/image", a.outer, "-o", readOnly ? "ro,fakeroot" : "fakeroot"},
                              a.dir + "/outer.log", nullptr, {lockFd});
    // fuse2fs can exit with 0 without mounting: the mount table decides.
    if (isFuseMount(mountTable(), a.outer)) {
        a.outerMounted = true;
        undo.add([a] { unmount(a.outer, false, nullptr, 250) || unmount(a.outer, true, nullptr); });
    }
    checkInterrupted();
    if (!a.outerMounted)
        throw Failed{QStringLiteral("the image could not be mounted (%1)").arg(run.why())};
    return a;
}

// The entries of a folder, without "." and ".."; -1 when it cannot be read.
qsizetype countEntries(const QByteArray& folder) {
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return -1;
    qsizetype n = 0;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            ++n;
    }
    ::closedir(dir);
    return n;
}

// The names in a folder, without "." and ".."; nothing when it cannot be read.
std::optional<std::vector<QByteArray>> entriesOf(const QByteArray& folder) {
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return std::nullopt;
    std::vector<QByteArray> out;
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            out.emplace_back(e->d_name);
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0)
        return std::nullopt;
    return out;
}

QString itemCount(qsizetype n) {
    return n == 1 ? QStringLiteral("1 item") : QStringLiteral("%1 items").arg(n);
}

// Items a repair set aside in the image's "lost+found", out of the vault's
// reach, for the person.
QString stayingAside(qsizetype n) {
    return QStringLiteral("%1 the repair set aside, as it could not put them back, %2 in the image outside the vault")
        .arg(itemCount(n), n == 1 ? QStringLiteral("stays") : QStringLiteral("stay"));
}

// The key file's checksum, kept in the image beside the vault's encrypted
// folder (never in it).
constexpr const char* kKeyCheck = "/key-check";

QString keyFileDamaged(const QString& what) {
    return QStringLiteral("%1: its key file (\u201Cgocryptfs.conf\u201D) is damaged, cut short or overwritten, so no "
                          "password can open it. A copy of the vault from a backup brings it back.")
        .arg(what);
}

// Why gocryptfs refused the vault's key file (its exit status), in the
// person's words. gocryptfs answers a wrapped key that does not unwrap with
// "Password incorrect." (12) whether the password is wrong or the key's bytes
// changed; what tells them apart is read here: the key file's form, and the
// checksum kept of the key file the vault last opened with. Where neither
// tells, the words say both. Any other failure is gocryptfs's own.
Failed keyRefusal(const Attachment& a, const Run& run, const QString& what) {
    const std::optional<QByteArray> conf =
        platform::SafeFile::read(a.outer + "/data/gocryptfs.conf", 64 * 1024, false, false);
    if (!conf || diskimage::keyFileFault(*conf))
        return Failed{keyFileDamaged(what)};
    if (run.code() != 12)
        return Failed{run.ok() ? QStringLiteral("the vault could not be mounted") : run.why()};
    const std::optional<QByteArray> kept = platform::SafeFile::read(a.outer + kKeyCheck, 256, false, false);
    const bool keptReads = kept && kept->size() == 65 && kept->endsWith('\n');
    if (keptReads && *kept == diskimage::keyFileChecksum(*conf))
        return Failed{QStringLiteral("incorrect password")};
    if (keptReads)
        return Failed{QStringLiteral("%1: its key file (\u201Cgocryptfs.conf\u201D) is damaged: it changed since the "
                                     "vault last opened, and the password does not open it. A copy of the vault from "
                                     "a backup brings it back.")
                          .arg(what)};
    return Failed{QStringLiteral("%1: the password is wrong, or the vault's key file (\u201Cgocryptfs.conf\u201D) is "
                                 "damaged.")
                      .arg(what)};
}

// Keeps the checksum of the key file that just opened the vault (or was
// made), where it is missing or stale.
void keepKeyChecksum(const QByteArray& outer) {
    const std::optional<QByteArray> conf =
        platform::SafeFile::read(outer + "/data/gocryptfs.conf", 64 * 1024, false, false);
    if (!conf)
        return;
    const QByteArray sum = diskimage::keyFileChecksum(*conf);
    if (platform::SafeFile::read(outer + kKeyCheck, 256, false, false) == sum)
        return;
    replaceFile(outer + kKeyCheck, sum);
}

QString vaultCannot() {
    return gVerb == QLatin1String("chpass") ? QStringLiteral("The vault's password cannot be changed")
                                            : QStringLiteral("The vault cannot be opened");
}

// Where the repair could not read the vault's own folder, it set all that
// the folder held aside in "lost+found", nameless ("#12"): the key file, the
// folder's IV, its folders and files. Those are the whole vault but for the
// names of its top items, and it is put together again from there: the key
// file is known by its form (among items that are otherwise all encrypted),
// the folder's IV by its 16 bytes (an encrypted file never has that length;
// where several have it, a new one is made, as only the lost top names
// needed the old). The rest is then brought in as any item set aside is.
// Returns the words for the person, or nothing when there was nothing to do.
QString restoreVaultFolder(const Attachment& a) {
    const QByteArray data = a.outer + "/data";
    const QByteArray lost = a.outer + "/lost+found";
    struct stat st {};
    if (existsNoFollow(data + "/gocryptfs.conf") || (existsNoFollow(data) && !isDirectory(data)))
        return {};
    const std::optional<std::vector<QByteArray>> items = entriesOf(lost);
    if (!items)
        return {};
    const std::optional<QByteArray> keptSum = platform::SafeFile::read(a.outer + kKeyCheck, 256, false, false);
    QByteArray key;
    std::vector<QByteArray> ivs;
    for (const QByteArray& item : *items) {
        const QByteArray path = lost + '/' + item;
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (st.st_size == 16) {
            ivs.push_back(item);
            continue;
        }
        const std::optional<QByteArray> bytes = platform::SafeFile::read(path, 64 * 1024, false, false);
        if (!bytes || !diskimage::looksLikeKeyFile(*bytes))
            continue;
        // The key file the vault last opened with, where its checksum is kept.
        if (key.isEmpty() || (keptSum && diskimage::keyFileChecksum(*bytes) == *keptSum))
            key = item;
    }
    if (key.isEmpty())
        return {};
    if (!isDirectory(data) && ::mkdir(data.constData(), 0700) != 0)
        return {};
    if (::rename((lost + '/' + key).constData(), (data + "/gocryptfs.conf").constData()) != 0)
        return {};
    const QByteArray iv = data + "/gocryptfs.diriv";
    if (!existsNoFollow(iv)) {
        if (ivs.size() != 1 || ::rename((lost + '/' + ivs.front()).constData(), iv.constData()) != 0) {
            QByteArray fresh(16, '\0');
            platform::UniqueFd fd{::open(iv.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0400)};
            if (fd.get() < 0 || ::getentropy(fresh.data(), 16) != 0 || ::write(fd.get(), fresh.constData(), 16) != 16)
                return {};
        }
    }
    return QStringLiteral("the vault's own folder had lost the names of what it held; its key file was found among "
                          "what the repair set aside, and the vault was put together again from there");
}

// A mounted image whose encrypted folder is gone. Where a repair ran, the
// person learns what it did and what it set aside (in the image's
// "lost+found", out of the vault's reach), never only that no vault is there.
void requireVault(const Attachment& a, const QString& repaired) {
    if (isDirectory(a.outer + "/data") && existsNoFollow(a.outer + "/data/gocryptfs.conf")) {
        // The key file, wrapped by the password, must at least be whole: one
        // cut short or overwritten opens with no password, and gocryptfs says
        // so only in its own terms.
        const std::optional<QByteArray> conf =
            platform::SafeFile::read(a.outer + "/data/gocryptfs.conf", 64 * 1024, false, false);
        if (!conf || diskimage::keyFileFault(*conf))
            throw Failed{keyFileDamaged(vaultCannot())};
        return;
    }
    const qsizetype aside = std::max<qsizetype>(countEntries(a.outer + "/lost+found"), 0);
    if (repaired.isEmpty() && aside == 0)
        throw Failed{QStringLiteral("the image holds no vault")};
    QString text = repaired.isEmpty()
                       ? QStringLiteral("The vault cannot be opened: its image holds no vault folder")
                       : QStringLiteral("The vault cannot be opened: %1, but the vault's own folder did not survive")
                             .arg(repaired);
    if (aside > 0)
        text += QStringLiteral("; ") + stayingAside(aside);
    throw Failed{text + QLatin1Char('.')};
}

QString volumeName(const QByteArray& bundle) {
    const std::optional<QByteArray> data = platform::SafeFile::read(bundle + "/Info.plist", 64 * 1024);
    if (data) {
        const std::optional<QVariant> v = platform::PropertyList::parse(*data);
        if (v && v->typeId() == QMetaType::QVariantMap)
            return v->toMap().value(QStringLiteral("volume-name")).toString();
    }
    return {};
}

// A folder name made of the volume name: no slashes, no control characters,
// no leading dot.
QByteArray safeFolderName(const QString& name) {
    QString out;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c.category() == QChar::Other_Control)
            out += QLatin1Char('_');
        else
            out += c;
    }
    while (out.startsWith(QLatin1Char('.')))
        out.remove(0, 1);
    out = out.trimmed().left(64);
    return out.isEmpty() ? QByteArray("Vault") : out.toUtf8();
}

// repaired: what the check before the attach did, for the person. lacking:
// the bytes an image attached read-only lacks to hold all its blocks.
// readOnly: why an image that cannot be written was attached read-only.
// unreadable: items of the vault whose names cannot be read.
QByteArray attachAnswer(const QByteArray& inner, const QString& repaired = QString(), qint64 lacking = 0,
                        const QString& readOnly = QString(), qint64 unreadable = 0) {
    QVariantMap entity;
    entity.insert(QStringLiteral("mount-point"), QString::fromLocal8Bit(inner));
    entity.insert(QStringLiteral("volume-kind"), QStringLiteral("gocryptfs"));
    entity.insert(QStringLiteral("content-hint"), QStringLiteral("Tarnwick_Vault"));
    entity.insert(QStringLiteral("potentially-mountable"), true);
    QVariantMap root;
    root.insert(QStringLiteral("system-entities"), QVariantList{entity});
    if (!repaired.isEmpty())
        root.insert(QStringLiteral("repaired"), repaired);
    if (lacking > 0)
        root.insert(QStringLiteral("cannot-grow"), lacking);
    if (!readOnly.isEmpty())
        root.insert(QStringLiteral("read-only"), readOnly);
    if (unreadable > 0)
        root.insert(QStringLiteral("unreadable"), unreadable);
    return platform::PropertyList::toXml(root);
}

// The answer of a command that checked the image but attached nothing: what
// the check found, whether the names of what it touched wait for the
// password, and the file system's size.
QByteArray checkAnswer(const QString& repaired, bool namesPending, std::optional<qint64> size) {
    QVariantMap root;
    if (!repaired.isEmpty())
        root.insert(QStringLiteral("repaired"), repaired);
    if (namesPending)
        root.insert(QStringLiteral("names-pending"), true);
    if (size)
        root.insert(QStringLiteral("size"), *size);
    return platform::PropertyList::toXml(root);
}

// The answer on standard output; true when all of it went out.
bool answer(const QByteArray& bytes) {
    return std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout) ==
               static_cast<size_t>(bytes.size()) &&
           std::fflush(stdout) == 0;
}

// Mounts the encrypted folder of a mounted attachment at a new folder under
// the mount root, with a control socket in the attachment's folder (which
// names the vault's items by their encrypted names, for the count of those
// that cannot be read).
QByteArray mountInner(const Attachment& a, const QByteArray& mountRoot, const SecretBytes& password, Undo& undo,
                      bool readOnly = false) {
    const QString name = volumeName(bundleOfDisk(a.disk));
    const QByteArray inner = makeTempFolder(mountRoot + '/' + safeFolderName(name) + "-XXXXXX");
    undo.add([inner] { ::rmdir(inner.constData()); });
    // Recorded so that the next command removes the folder should this tool
    // be killed before its end.
    ::unlink((a.dir + "/inner").constData());
    writeFile(a.dir + "/inner", inner);
    const SecretBytes line = passwordLine(password);
    QList<QByteArray> args{"-q", "-nosyslog"};
    if (readOnly)
        args << "-ro";
    const QByteArray socket = a.dir + "/inner.ctl";
    ::unlink(socket.constData());
    if (socket.size() < static_cast<qsizetype>(sizeof(sockaddr_un::sun_path)))
        args << "-ctlsock" << socket;
    const Run run = runDaemon(findProgram("gocryptfs"), args << "--" << a.outer + "/data" << inner,
                              a.dir + "/inner.log", &line.bytes());
    const bool mounted = isFuseMount(mountTable(), inner, "fuse.gocryptfs");
    if (mounted)
        undo.add([inner] { unmount(inner, false, nullptr, 50) || unmount(inner, true, nullptr); });
    checkInterrupted();
    if (!mounted)
        throw keyRefusal(a, run, vaultCannot());
    return inner;
}

// Mounts the encrypted folder of a mounted attachment once more, in a
// private folder of the attachment, for a short task; undo lets it go.
QByteArray mountProbe(const Attachment& a, const SecretBytes& password, const QList<QByteArray>& options, Undo& undo) {
    const QByteArray probe = makeTempFolder(a.dir + "/check-XXXXXX");
    undo.add([probe] { ::rmdir(probe.constData()); });
    const SecretBytes line = passwordLine(password);
    const Run run = runDaemon(findProgram("gocryptfs"),
                              QList<QByteArray>{"-q", "-nosyslog"} << options << "--" << a.outer + "/data" << probe,
                              a.dir + "/check.log", &line.bytes());
    if (isFuseMount(mountTable(), probe, "fuse.gocryptfs"))
        undo.add([probe] { unmount(probe, false, nullptr, 50) || unmount(probe, true, nullptr); });
    checkInterrupted();
    if (!run.ok())
        throw keyRefusal(a, run, vaultCannot());
    return probe;
}

// Whether the password opens the encrypted folder of a mounted attachment:
// it is mounted once more, read-only, and let go at once. An attach that
// finds the image in use answers its mount point only to the vault's own
// password.
void checkPassword(const Attachment& a, const SecretBytes& password) {
    Undo undo;
    mountProbe(a, password, {"-ro"}, undo);
}

// The encrypted path (relative to the encrypted folder) of a path in the
// vault, as the vault's daemon answers it on its control socket; empty when
// it cannot be had.
QByteArray askVaultDaemon(const QByteArray& socketPath, const char* request, const QString& path);

QByteArray encryptedPath(const QByteArray& socketPath, const QString& plainPath) {
    return askVaultDaemon(socketPath, "EncryptPath", plainPath);
}

// The path in the vault of an encrypted path, as the vault's daemon answers
// it; empty when it cannot be had.
QString plainPath(const QByteArray& socketPath, const QByteArray& cipherPath) {
    return QString::fromUtf8(askVaultDaemon(socketPath, "DecryptPath", QString::fromUtf8(cipherPath)));
}

// One request to the vault daemon's control socket: a path translated one
// way or the other, relative, with no way up.
QByteArray askVaultDaemon(const QByteArray& socketPath, const char* requestName, const QString& given) {
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= static_cast<qsizetype>(sizeof address.sun_path))
        return {};
    std::memcpy(address.sun_path, socketPath.constData(), static_cast<size_t>(socketPath.size()));
    platform::UniqueFd fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    const timeval wait{30, 0};
    if (fd.get() < 0 || ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0 ||
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {};
    QJsonObject request;
    request.insert(QLatin1String(requestName), given);
    const QByteArray bytes = QJsonDocument(request).toJson(QJsonDocument::Compact);
    if (::send(fd.get(), bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL) != bytes.size())
        return {};
    QByteArray reply;
    char buffer[4096];
    while (!reply.contains('\n') && reply.size() < 64 * 1024) {
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        reply.append(buffer, n);
    }
    const QJsonObject answer = QJsonDocument::fromJson(reply.left(reply.indexOf('\n'))).object();
    const QByteArray path = answer.value(QStringLiteral("Result")).toString().toUtf8();
    if (answer.value(QStringLiteral("ErrNo")).toInt(-1) != 0 || path.isEmpty() || path.startsWith('/') ||
        path.split('/').contains(".."))
        return {};
    return path;
}


// A list of items for the person: the first few by their names in the vault,
// and how many more.
QString namedItems(const QStringList& names, qsizetype total) {
    QStringList quoted;
    for (const QString& n : names) {
        if (quoted.size() < kNamedLostFiles)
            quoted << QStringLiteral("\u201C%1\u201D").arg(n);
    }
    QString text = quoted.join(QStringLiteral(", "));
    if (total > quoted.size())
        text += (quoted.isEmpty() ? QString() : QStringLiteral(" and ")) +
                QStringLiteral("%1 more").arg(total - quoted.size());
    return text;
}

// How what a repair set aside was brought in: the folder of the vault it is
// now in, and each item's name there by its name in "lost+found".
struct BroughtIn {
    QString words;
    QString folder;
    QHash<QByteArray, QByteArray> moved;  // name in lost+found -> name in the folder
};

// The one place where what the checks found becomes the person's words, for
// every command that checks (Unlock, Change Password, Enlarge, Check).
// nameOf: an item's name in the vault by its encrypted path, empty where it
// cannot be read; namesReadable: whether the password was at hand to read
// them. restored: how the vault's folder was put together again; broughtIn:
// what was set aside and where it is now.
QString findingsInWords(const Findings& f, const std::function<QString(const QByteArray&)>& nameOf,
                        bool namesReadable, const QString& restored = QString(), const BroughtIn& broughtIn = {}) {
    QStringList clauses;
    auto names = [&](const std::vector<QByteArray>& paths) {
        QStringList out;
        for (const QByteArray& p : paths) {
            if (out.size() >= kNamedLostFiles)
                break;
            const QString n = nameOf(p);
            if (!n.isEmpty())
                out << n;
        }
        return out;
    };
    if (f.lostEnd) {
        const LostEnd& lost = *f.lostEnd;
        QString text = QStringLiteral("its image had lost its last %1 (as a copy or sync that stopped early leaves "
                                      "it) and was made whole, ")
                           .arg(platform::formatByteCount(lost.bytes));
        if (lost.files == 0) {
            text += QStringLiteral("and none of the vault's files lay there");
        } else {
            text += lost.files == 1 ? QStringLiteral("but 1 file of the vault lay there and is damaged")
                                    : QStringLiteral("but %1 files of the vault lay there and are damaged").arg(lost.files);
            const QStringList named = names(lost.firstFiles);
            if (!named.isEmpty())
                text += QStringLiteral(": ") + namedItems(named, lost.files);
        }
        clauses << text;
    }
    for (const QString& r : f.repairs) {
        if (!clauses.contains(r))
            clauses << r;
    }
    if (!restored.isEmpty())
        clauses << restored;
    std::vector<QByteArray> removed, cut, aside;
    bool removedFolder = false;
    for (const diskimage::TouchedItem& t : f.touched) {
        if (t.how == diskimage::TouchedItem::How::removed) {
            removed.push_back(t.path);
            removedFolder = t.folder;
        }
        else if (t.how == diskimage::TouchedItem::How::cut)
            cut.push_back(t.path);
        else
            aside.push_back(t.path);
    }
    if (!removed.empty()) {
        const qsizetype n = static_cast<qsizetype>(removed.size());
        const QStringList named = names(removed);
        if (n == 1 && !named.isEmpty())
            clauses << QStringLiteral("the repair removed %1\u201C%2\u201D, whose record in the image was destroyed")
                           .arg(removedFolder ? QStringLiteral("the folder ") : QString(), named.front());
        else
            clauses << QStringLiteral("the repair removed %1 whose %2 in the image %3 destroyed%4")
                           .arg(itemCount(n), n == 1 ? QStringLiteral("record") : QStringLiteral("records"),
                                n == 1 ? QStringLiteral("was") : QStringLiteral("were"),
                                named.isEmpty() ? QString() : QStringLiteral(": ") + namedItems(named, n));
    }
    if (!cut.empty()) {
        const qsizetype n = static_cast<qsizetype>(cut.size());
        const QStringList named = names(cut);
        if (n == 1 && !named.isEmpty())
            clauses << QStringLiteral("\u201C%1\u201D lost part of its contents in the repair").arg(named.front());
        else
            clauses << QStringLiteral("%1 lost part of %2 contents in the repair%3")
                           .arg(n == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(n),
                                n == 1 ? QStringLiteral("its") : QStringLiteral("their"),
                                named.isEmpty() ? QString() : QStringLiteral(": ") + namedItems(named, n));
    }
    if (!broughtIn.words.isEmpty()) {
        QString text = broughtIn.words;
        QStringList where;
        for (const diskimage::TouchedItem& t : f.touched) {
            if (t.how != diskimage::TouchedItem::How::setAside || where.size() >= kNamedLostFiles)
                continue;
            const QString n = nameOf(t.path);
            const QByteArray now = broughtIn.moved.value(t.asideName);
            if (!n.isEmpty() && !now.isEmpty())
                where << QStringLiteral("\u201C%1\u201D is \u201C%2/%3\u201D").arg(n, broughtIn.folder,
                                                                                   QString::fromUtf8(now));
        }
        if (!where.isEmpty())
            text += QStringLiteral(" (") + where.join(QStringLiteral(", ")) +
                    (static_cast<qsizetype>(aside.size()) > where.size() ? QStringLiteral(", …)") : QStringLiteral(")"));
        clauses << text;
    }
    const bool touchedAny = !removed.empty() || !cut.empty() || !aside.empty() || (f.lostEnd && f.lostEnd->files > 0);
    if (touchedAny && !namesReadable)
        clauses << QStringLiteral("the names of the items it touched are told when the vault is next unlocked, as "
                                  "only its password reads them");
    return clauses.join(QStringLiteral("; "));
}

// What a repair set aside in the image's "lost+found" (files and folders of
// the vault whose place it lost) is brought into the vault, in a new folder
// "Recovered Items" (or "Recovered Items 2", ...), where the person can see
// it: each item keeps its encrypted contents and gets an encrypted name that
// the vault's daemon gives (probe: a mount of the vault with its control
// socket). Nothing when nothing was set aside.
BroughtIn bringInSetAside(const Attachment& a, const QByteArray& probe, const QByteArray& socket) {
    BroughtIn out;
    const QByteArray lost = a.outer + "/lost+found";
    const std::vector<QByteArray> items = entriesOf(lost).value_or(std::vector<QByteArray>{});
    if (items.empty())
        return out;
    const qsizetype total = static_cast<qsizetype>(items.size());
    for (int i = 1; i < 1000 && out.folder.isEmpty(); ++i) {
        const QString name = i == 1 ? QStringLiteral("Recovered Items") : QStringLiteral("Recovered Items %1").arg(i);
        if (::mkdir((probe + '/' + name.toUtf8()).constData(), 0700) == 0)
            out.folder = name;
        else if (errno != EEXIST)
            break;
    }
    if (out.folder.isEmpty()) {
        out.words = stayingAside(total);
        return out;
    }
    for (const QByteArray& item : items) {
        const QByteArray target = encryptedPath(socket, out.folder + QLatin1Char('/') + QString::fromUtf8(item));
        if (target.isEmpty())
            continue;
        const QByteArray to = a.outer + "/data/" + target;
        if (!existsNoFollow(to) && ::rename((lost + '/' + item).constData(), to.constData()) == 0)
            out.moved.insert(item, item);
    }
    const qsizetype moved = out.moved.size();
    if (moved == 0) {
        ::rmdir((probe + '/' + out.folder.toUtf8()).constData());
        out.words = stayingAside(total);
        out.folder.clear();
        return out;
    }
    out.words = QStringLiteral("%1 the repair set aside, as it could not put them back, %2 now in the folder "
                               "\u201C%3\u201D of the vault")
                    .arg(itemCount(moved), moved == 1 ? QStringLiteral("is") : QStringLiteral("are"), out.folder);
    if (moved < total)
        out.words += QStringLiteral("; ") + stayingAside(total - moved);
    return out;
}

// With the image's file system mounted, after the check: puts the vault's
// folder together again where the repair set it aside, requires the vault,
// and tells what the checks found. With the password, the items the repair
// touched are named (by a short mount of the vault of its own, with its
// control socket), and what it set aside is brought into the vault; without
// it (or on an image that cannot be written), they wait. Throws where the
// vault cannot be opened, or the password does not open it.
struct Told {
    QString words;
    bool namesPending = false;
};

Told tellFindings(const Attachment& a, const Findings& f, const SecretBytes* password, bool readOnly) {
    const QString restored = readOnly ? QString() : restoreVaultFolder(a);
    requireVault(a, findingsInWords(f, [](const QByteArray&) { return QString(); }, true, restored));
    const qsizetype aside = std::max<qsizetype>(countEntries(a.outer + "/lost+found"), 0);
    const bool toName = !f.touched.empty() || (f.lostEnd && f.lostEnd->files > 0);
    const QByteArray socket = a.dir + "/ctl";
    const bool socketFits = socket.size() < static_cast<qsizetype>(sizeof(sockaddr_un::sun_path));
    Told told;
    BroughtIn broughtIn;
    QHash<QByteArray, QString> names;
    if (password && socketFits && (toName || aside > 0)) {
        ::unlink(socket.constData());
        Undo undo;
        undo.add([socket] { ::unlink(socket.constData()); });
        QList<QByteArray> options{"-ctlsock", socket};
        if (readOnly)
            options.prepend("-ro");
        const QByteArray probe = mountProbe(a, *password, options, undo);
        auto name = [&](const QByteArray& cipher) {
            if (!names.contains(cipher))
                names.insert(cipher, plainPath(socket, cipher));
        };
        for (const diskimage::TouchedItem& t : f.touched)
            name(t.path);
        if (f.lostEnd) {
            for (const QByteArray& p : f.lostEnd->firstFiles)
                name(p);
        }
        if (!readOnly)
            broughtIn = bringInSetAside(a, probe, socket);
    }
    if (broughtIn.words.isEmpty() && aside > 0) {
        // A read-only image keeps them aside until an attach that can write.
        broughtIn.words = password || readOnly
                              ? stayingAside(aside)
                              : QStringLiteral("%1 the repair set aside, as it could not put them back, %2 brought "
                                               "into the vault when it is next unlocked")
                                    .arg(itemCount(aside), aside == 1 ? QStringLiteral("is") : QStringLiteral("are"));
    }
    told.namesPending = !password && toName;
    told.words = findingsInWords(
        f, [&](const QByteArray& cipher) { return names.value(cipher); }, password != nullptr, restored, broughtIn);
    return told;
}

// Items of the open vault whose names cannot be read: entries of its
// encrypted folders that the vault does not list (their names do not
// decrypt), and everything in a folder whose IV cannot be read (the vault
// cannot list it at all), or that lies under a name that does not decrypt.
// Walked through the open vault and its control socket, which gives each
// listed folder's encrypted path. Without the socket only the top folder
// is compared.
qint64 unreadableItems(const Attachment& a, const QByteArray& inner) {
    const QByteArray cipherRoot = a.outer + "/data";
    const QByteArray socket = a.dir + "/inner.ctl";
    const bool canAsk = existsNoFollow(socket);
    auto own = [](const QByteArray& name) { return diskimage::isVaultsOwnFile(name); };
    // Every item below an encrypted folder that cannot be reached.
    std::function<qint64(const QByteArray&, int)> below = [&](const QByteArray& cipher, int depth) -> qint64 {
        if (depth > 64)
            return 0;
        qint64 n = 0;
        for (const QByteArray& e : entriesOf(cipherRoot + '/' + cipher).value_or(std::vector<QByteArray>{})) {
            if (own(e))
                continue;
            ++n;
            if (isDirectory(cipherRoot + '/' + cipher + '/' + e))
                n += below(cipher + '/' + e, depth + 1);
        }
        return n;
    };
    qint64 total = 0;
    std::vector<std::pair<QByteArray, QByteArray>> folders{{QByteArray(), QByteArray()}};  // plain, cipher
    while (!folders.empty()) {
        const auto [plain, cipher] = folders.back();
        folders.pop_back();
        const QByteArray cipherFolder = cipher.isEmpty() ? cipherRoot : cipherRoot + '/' + cipher;
        std::vector<QByteArray> encrypted;
        for (const QByteArray& e : entriesOf(cipherFolder).value_or(std::vector<QByteArray>{})) {
            if (!own(e))
                encrypted.push_back(e);
        }
        const std::optional<std::vector<QByteArray>> listed =
            entriesOf(plain.isEmpty() ? inner : inner + '/' + plain);
        if (!listed) {
            total += below(cipher, 0);
            continue;
        }
        total += std::max<qint64>(qint64(encrypted.size()) - qint64(listed->size()), 0);
        if (!canAsk)
            continue;
        std::set<QByteArray> reached;
        for (const QByteArray& e : *listed) {
            const QByteArray path = plain.isEmpty() ? e : plain + '/' + e;
            struct stat st {};
            if (::lstat((inner + '/' + path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
                continue;
            const QByteArray enc = encryptedPath(socket, QString::fromUtf8(path));
            if (enc.isEmpty())
                continue;
            reached.insert(enc.mid(enc.lastIndexOf('/') + 1));
            folders.emplace_back(path, enc);
        }
        for (const QByteArray& e : encrypted) {
            if (!reached.contains(e) && isDirectory(cipherFolder + '/' + e)) {
                // A folder whose name decrypts was reached; one whose name
                // does not was counted above, and so is all it holds.
                const QByteArray sub = cipher.isEmpty() ? e : cipher + '/' + e;
                const QString back = plainPath(socket, sub);
                if (back.isEmpty())
                    total += below(sub, 0);
            }
        }
    }
    return total;
}

void writeFile(const QByteArray& path, const QByteArray& bytes) {
    platform::UniqueFd fd{::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (fd.get() < 0)
        throw Failed{errnoText(errno)};
    if (::write(fd.get(), bytes.constData(), static_cast<size_t>(bytes.size())) != bytes.size() || ::fsync(fd.get()) != 0)
        throw Failed{errnoText(errno)};
}

// Removes a folder this tool made, with what it made in it (no links are
// followed: entries are removed by name relative to the folder).
void removeOwnFolder(const QByteArray& path, int depth = 0) {
    if (depth > 8)
        return;
    DIR* dir = ::opendir(path.constData());
    if (dir) {
        const int fd = ::dirfd(dir);
        while (dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            struct stat st {};
            if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISDIR(st.st_mode))
                removeOwnFolder(path + '/' + e->d_name, depth + 1);
            else
                ::unlinkat(fd, e->d_name, 0);
        }
        ::closedir(dir);
    }
    ::rmdir(path.constData());
}

// ---------------------------------------------------------------------------
// Commands

struct Options {
    QList<QByteArray> positional;
    QHash<QByteArray, QByteArray> values;
    QList<QByteArray> flags;
};

Options parseOptions(const QList<QByteArray>& args, const QList<QByteArray>& withValue) {
    Options o;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QByteArray& a = args[i];
        if (a.startsWith('-') && a.size() > 1) {
            if (withValue.contains(a)) {
                if (i + 1 >= args.size())
                    throw Failed{errnoText(EINVAL)};
                o.values.insert(a, args[++i]);
            } else {
                o.flags << a;
            }
        } else {
            o.positional << a;
        }
    }
    return o;
}

// The work folder of a create, "create-XXXXXX" in the per-user folder: it
// holds the new vault's encrypted folder, with its wrapped master key, until
// it is copied into the image. The create holds the folder's lock for as
// long as it runs; the per-user folder's own lock, taken shared meanwhile,
// keeps a clean-up from taking a folder made a moment ago for a dead one.
QByteArray makeCreateFolder(platform::UniqueFd* lock) {
    const QByteArray root = stateRoot();
    platform::UniqueFd rootLock{::open(root.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (rootLock.get() < 0 || ::flock(rootLock.get(), LOCK_SH) != 0)
        throw Failed{errnoText(errno)};
    const QByteArray work = makeTempFolder(root + "/create-XXXXXX");
    lock->reset(::open(work.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (lock->get() < 0 || ::flock(lock->get(), LOCK_EX) != 0) {
        const int err = errno;
        removeOwnFolder(work);
        throw Failed{errnoText(err)};
    }
    return work;
}

// Clears the work folders of creates that were killed, as dead attachments
// are cleared: those whose lock nobody holds. Where a create is making its
// folder just now, the clearing waits for the next command.
void clearDeadCreates() {
    const QByteArray root = stateRoot();
    platform::UniqueFd rootLock{::open(root.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (rootLock.get() < 0 || ::flock(rootLock.get(), LOCK_EX | LOCK_NB) != 0)
        return;
    DIR* dir = ::opendir(root.constData());
    if (!dir)
        return;
    std::vector<QByteArray> dead;
    while (dirent* e = ::readdir(dir)) {
        if (std::strncmp(e->d_name, "create-", 7) != 0)
            continue;
        const QByteArray path = root + '/' + e->d_name;
        platform::UniqueFd fd{::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        if (fd.get() >= 0 && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            dead.push_back(path);
    }
    ::closedir(dir);
    for (const QByteArray& path : dead)
        removeOwnFolder(path);
}

// A create ends with the application that asked for it, undoing what it
// made: nobody would record the vault, and its image would fill the disk
// unseen. (Attaching leaves daemons that outlive the application; they are
// started in process groups of their own and never get this signal.)
void endWithParent() {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != gParent)
        ::kill(::getpid(), SIGTERM);
}

int create(const QList<QByteArray>& args) {
    endWithParent();
    const Options o = parseOptions(args, {"-type", "-fs", "-volname", "-encryption", "-size"});
    if (o.positional.size() != 1 || o.values.value("-type") != "SPARSEBUNDLE" || !o.flags.contains("-stdinpass") ||
        !QList<QByteArray>{"AES-256", "AES-128"}.contains(o.values.value("-encryption")))
        throw Failed{errnoText(EINVAL)};
    const std::optional<qint64> size = diskimage::parseImageSize(o.values.value("-size"));
    if (!size || *size < 4 * 1024 * 1024)
        throw Failed{errnoText(EINVAL)};
    const QString name = QString::fromUtf8(o.values.value("-volname"));
    const std::vector<SecretBytes> passwords = readPasswords(1);
    const SecretBytes line = passwordLine(passwords[0]);

    const QByteArray bundle = resolvedPath(o.positional[0]);
    if (existsNoFollow(bundle))
        throw Failed{errnoText(EEXIST)};
    Undo undo;
    if (::mkdir(bundle.constData(), 0700) != 0)
        throw Failed{errnoText(errno)};
    undo.add([bundle] { removeOwnFolder(bundle); });
    requireRoom(bundle, *size, QStringLiteral("to make this vault"));
    clearDeadCreates();
    platform::UniqueFd workLock;
    const QByteArray work = makeCreateFolder(&workLock);
    undo.add([work] { removeOwnFolder(work); });
    const QByteArray root = work + "/root";
    if (::mkdir(root.constData(), 0700) != 0 || ::mkdir((root + "/data").constData(), 0700) != 0)
        throw Failed{errnoText(errno)};

    Run run = runHelper(findProgram("gocryptfs"), {"-init", "-q", "--", root + "/data"}, &line.bytes());
    checkInterrupted();
    if (!run.ok())
        throw Failed{run.why()};
    keepKeyChecksum(root);

    const QByteArray disk = bundle + "/disk.ext4";
    {
        platform::UniqueFd fd{::open(disk.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
        if (fd.get() < 0 || ::ftruncate(fd.get(), *size) != 0)
            throw Failed{errnoText(errno)};
        if (const int err = preallocate(fd.get(), 0, *size))
            throw Failed{errnoText(err)};
    }
    // The label holds at most 16 bytes; cut at a character boundary.
    QByteArray label;
    for (const QChar c : name) {
        const QByteArray next = label + QString(c).toUtf8();
        if (next.size() > 16)
            break;
        label = next;
    }
    const QByteArray owner = QByteArray::number(::geteuid()) + ':' + QByteArray::number(::getegid());
    // No journal: fuse2fs does not write one, and the check before every
    // attach repairs what an unclean unmount leaves.
    run = runHelper(findProgram("mkfs.ext4"),
                    {"-q", "-F", "-t", "ext4", "-O", "^has_journal", "-m", "0", "-L", label, "-E",
                     "root_owner=" + owner + ",lazy_itable_init=1,nodiscard", "-d", root, disk});
    checkInterrupted();
    if (!run.ok())
        throw Failed{run.why()};

    QVariantMap info;
    info.insert(QStringLiteral("format"), QStringLiteral("tarnwick-diskimage 1"));
    info.insert(QStringLiteral("volume-name"), name);
    info.insert(QStringLiteral("created"), QDateTime::currentDateTimeUtc());
    writeFile(bundle + "/Info.plist", platform::PropertyList::toXml(info));
    checkInterrupted();
    removeOwnFolder(work);
    undo.dismiss();
    std::printf("created: %s\n", bundle.constData());
    return 0;
}

int attach(const QList<QByteArray>& args) {
    const Options o = parseOptions(args, {"-mountRandom", "-mountroot"});
    QByteArray mountRootArg = o.values.value("-mountRandom", o.values.value("-mountroot"));
    if (o.positional.size() != 1 || mountRootArg.isEmpty() || !o.flags.contains("-stdinpass"))
        throw Failed{errnoText(EINVAL)};
    const std::vector<SecretBytes> passwords = readPasswords(1);
    const QByteArray bundle = bundleArgument(o.positional[0]);
    const QByteArray disk = bundle + "/disk.ext4";
    // The vault's folder is made in the mount root, and goes at Lock: were
    // the root, or a folder above it, another user's to change, they could
    // put a folder of their own at its name then and receive what the
    // person's programs save "into the vault" afterwards.
    {
        QByteArray unsafe;
        platform::UniqueFd rootFd{platform::openOwnFolder(mountRootArg, &unsafe)};
        if (!rootFd.valid() && errno == EPERM && !unsafe.isEmpty())
            throw Failed{QStringLiteral("The vault is not opened in \u201C%1\u201D: %2, who could put a folder of "
                                        "their own in the vault's place once it is locked and receive what is saved "
                                        "there.")
                             .arg(QString::fromLocal8Bit(mountRootArg), othersCanChange(unsafe))};
        if (!rootFd.valid())
            throw Failed{errnoText(errno)};
    }
    const QByteArray mountRoot = resolvedPath(mountRootArg);

    platform::UniqueFd busy{serialize(bundle)};
    // A dead or half-made attachment is never answered: it goes, and the
    // image is attached afresh.
    clearLeftovers(disk);
    platform::UniqueFd lock{openLock(bundle)};
    Undo undo;
    if (!takeLock(lock.get(), bundle)) {
        // Attached already: answer its mount point.
        for (const Attachment& a : attachments(mountTable())) {
            if (a.disk != disk || !a.alive())
                continue;
            checkPassword(a, passwords[0]);
            const QByteArray answer = attachAnswer(a.inner);
            std::fwrite(answer.constData(), 1, static_cast<size_t>(answer.size()), stdout);
            return 0;
        }
        throw Failed{errnoText(EBUSY)};
    }

    // Free: what an earlier attach left (its daemons are gone, or the lock
    // would be held) is cleared first.
    for (const Attachment& a : attachments(mountTable())) {
        if (a.disk != disk)
            continue;
        std::vector<QByteArray> inners = a.deadInners;
        if (!a.inner.isEmpty())
            inners.push_back(a.inner);
        for (const QByteArray& inner : inners)
            unmount(inner, true, nullptr);
        if (a.outerMounted)
            unmount(a.outer, true, nullptr);
        removeAttachmentFolder(a);
        for (const QByteArray& inner : inners)
            ::rmdir(inner.constData());
    }
    gHeldLocks = {busy.get(), lock.get()};
    // An image that cannot be written (a read-only copy, a read-only disk) is
    // checked without repair and attached read-only.
    const int writeError = imageWriteError(disk);
    if (writeError != 0 && writeError != EACCES && writeError != EPERM && writeError != EROFS)
        throw Failed{errnoText(writeError)};
    const Findings found = writeError != 0 ? checkFileSystem(disk, true) : keepFindings(bundle, checkFileSystem(disk));
    const qint64 lacking = writeError != 0 ? 0 : allocateImage(disk);
    const bool readOnly = writeError != 0 || lacking > 0;
    const Attachment a = mountOuter(bundle, lock.get(), undo, readOnly);
    const Told told = tellFindings(a, found, &passwords[0], readOnly);
    const QByteArray inner = mountInner(a, mountRoot, passwords[0], undo, readOnly);
    if (!readOnly)
        keepKeyChecksum(a.outer);
    const qint64 unreadable = unreadableItems(a, inner);
    undo.dismiss();
    if (answer(attachAnswer(inner, told.words, lacking, writeError != 0 ? readOnlyReason(writeError) : QString(),
                            unreadable)) &&
        !readOnly)
        forgetFindings(bundle);
    return 0;
}

int detach(const QList<QByteArray>& args) {
    const Options o = parseOptions(args, {});
    if (o.positional.size() != 1)
        throw Failed{errnoText(EINVAL)};
    const bool force = o.flags.contains("-force");
    const QByteArray point = resolvedPath(o.positional[0]);
    const platform::MountTable table = mountTable();
    for (const Attachment& a : attachments(table)) {
        const bool dead = std::find(a.deadInners.begin(), a.deadInners.end(), point) != a.deadInners.end();
        if (a.inner != point && !dead)
            continue;
        platform::UniqueFd busy{serialize(bundleOfDisk(a.disk))};
        QString why;
        // A mount whose daemon is gone holds nothing to write back.
        if (!unmount(point, dead, &why, dead ? 0 : 10)) {
            if (!force)
                throw Failed{why};
            // A lazy unmount alone would leave the daemon serving whoever
            // holds a folder or file of the vault, so it ends first: from then
            // on the vault answers nothing to anyone.
            if (!endDaemonServing(point, &why) || !unmount(point, true, &why))
                throw Failed{why};
        }
        ::rmdir(point.constData());
        if (a.outerMounted && !unmount(a.outer, false, &why, 500) && !(force && unmount(a.outer, true, &why)))
            throw Failed{why};
        // The image is free once its fuse2fs has written everything and ended.
        waitForRelease(bundleOfDisk(a.disk), force ? 5 : 60);
        removeAttachmentFolder(a);
        std::printf("\"%s\" ejected.\n", point.constData());
        return 0;
    }
    if (table.at(point))
        throw Failed{QStringLiteral("not a vault mount point")};
    throw Failed{errnoText(ENOENT)};
}

// Re-keying and resizing are refused while the image is attached.
int takeLockOrRefuse(const QByteArray& bundle) {
    const int fd = openLock(bundle);
    if (!takeLock(fd, bundle)) {
        ::close(fd);
        throw Failed{errnoText(EBUSY)};
    }
    return fd;
}

// The image's file system mounted for a command that opens no vault (Change
// Password, Check), and what the check found told with the password. The
// command's lock goes to fuse2fs, which holds it from then on.
Attachment mountToTell(const QByteArray& bundle, platform::UniqueFd& lock, int busy, const Findings& found,
                       const SecretBytes& password, Told* told) {
    Attachment a;
    {
        Undo undo;
        a = mountOuter(bundle, lock.get(), undo);
        *told = tellFindings(a, found, &password, false);
        undo.dismiss();
    }
    // Ours goes so that fuse2fs's end can be seen.
    lock.reset();
    gHeldLocks = {busy};
    return a;
}

// Unmounts what mountToTell mounted, once fuse2fs has let the image go.
void letGo(const QByteArray& bundle, const Attachment& a) {
    QString why;
    const bool unmounted = unmount(a.outer, false, &why, 500) || unmount(a.outer, true, &why);
    waitForRelease(bundle, 60);
    if (unmounted)
        removeAttachmentFolder(a);
}

int chpass(const QList<QByteArray>& args) {
    gInterruptible.store(false);
    const Options o = parseOptions(args, {});
    if (o.positional.size() != 1 || !o.flags.contains("-oldstdinpass") || !o.flags.contains("-newstdinpass"))
        throw Failed{errnoText(EINVAL)};
    const std::vector<SecretBytes> passwords = readPasswords(3);
    if (passwords[1].bytes() != passwords[2].bytes())
        throw Failed{QStringLiteral("the new passwords do not match")};
    const SecretBytes oldLine = passwordLine(passwords[0]);
    const SecretBytes newLine = passwordLine(passwords[1]);
    const QByteArray bundle = bundleArgument(o.positional[0]);
    platform::UniqueFd busy{serialize(bundle)};
    clearLeftovers(bundle + "/disk.ext4");
    platform::UniqueFd lock{takeLockOrRefuse(bundle)};
    gHeldLocks = {busy.get(), lock.get()};
    if (const int err = imageWriteError(bundle + "/disk.ext4"))
        throw Failed{QStringLiteral("The vault's password cannot be changed, as %1.").arg(readOnlyReason(err))};
    const Findings found = keepFindings(bundle, checkFileSystem(bundle + "/disk.ext4"));
    // What the check found is told with the old password, before the re-key:
    // a wrong one keeps it for the next command.
    Told told;
    const Attachment a = mountToTell(bundle, lock, busy.get(), found, passwords[0], &told);
    // gocryptfs writes the new configuration to a temporary file of a fixed
    // name, then renames it over the old one, and refuses to start while
    // that file exists. One left by a re-key that did not reach its rename
    // holds nothing in force (the old configuration still is): it goes,
    // before the re-key and after a failed one, so it never blocks the next.
    const QByteArray pending = a.outer + "/data/gocryptfs.conf.tmp";
    auto dropPending = [&pending] {
        struct stat st {};
        if (::lstat(pending.constData(), &st) == 0 && !S_ISDIR(st.st_mode))
            ::unlink(pending.constData());
    };
    dropPending();
    SecretBytes input(oldLine.bytes() + newLine.bytes());
    const Run run = runHelper(findProgram("gocryptfs"), {"-passwd", "-q", "--", a.outer + "/data"}, &input.bytes(),
                              false);
    std::optional<Failed> refused;
    if (!run.ok()) {
        dropPending();
        refused = keyRefusal(a, run, vaultCannot());
    } else {
        keepKeyChecksum(a.outer);
    }
    letGo(bundle, a);
    if (refused)
        throw *refused;
    if (answer(checkAnswer(told.words, false, std::nullopt)))
        forgetFindings(bundle);
    return 0;
}


// Cuts the image back to what its file system uses (never below it): the
// room an enlargement that did not finish took, or left taken by one killed
// before, goes back to the disk.
void trimToFileSystem(const QByteArray& disk, qint64 before) {
    platform::UniqueFd fd{::open(disk.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW)};
    struct stat st {};
    const qint64 keep = std::max(before, fileSystemBytes(disk).value_or(INT64_MAX));
    if (fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && keep < st.st_size)
        [[maybe_unused]] int rc = ::ftruncate(fd.get(), keep);
}

// What the check of a command without the vault's password found, told
// without names (they wait for a command with it).
QString toldWithoutPassword(const QByteArray& disk, const Findings& found) {
    Findings f = found;
    // Set aside but not yet brought in: read from the image, as nothing is
    // mounted here.
    qsizetype aside = 0;
    for (const auto& [inode, item] : diskimage::takeInventory(disk).items) {
        if (item.path.startsWith("lost+found/") && !item.path.mid(11).contains('/'))
            ++aside;
    }
    BroughtIn broughtIn;
    if (aside > 0)
        broughtIn.words = QStringLiteral("%1 the repair set aside, as it could not put them back, %2 brought into "
                                         "the vault when it is next unlocked")
                              .arg(itemCount(aside), aside == 1 ? QStringLiteral("is") : QStringLiteral("are"));
    return findingsInWords(f, [](const QByteArray&) { return QString(); }, false, QString(), broughtIn);
}

bool namesWait(const Findings& f) { return !f.touched.empty() || (f.lostEnd && f.lostEnd->files > 0); }

// Enlarges the image's file system to the size asked. What counts is the
// file system's own size, not the image's length: an enlargement killed
// after the image got its new length (an out-of-memory kill, a power cut)
// left a file system of the old size in a longer image, and the next one
// grows it. Its check has no password to name what a repair touched: the
// answer says what it did, and the names wait for the next command that
// has the password (Check or Unlock).
int resize(const QList<QByteArray>& args) {
    gInterruptible.store(false);
    const Options o = parseOptions(args, {"-size"});
    const std::optional<qint64> size = diskimage::parseImageSize(o.values.value("-size"));
    if (o.positional.size() != 1 || !size)
        throw Failed{errnoText(EINVAL)};
    const QByteArray bundle = bundleArgument(o.positional[0]);
    platform::UniqueFd busy{serialize(bundle)};
    clearLeftovers(bundle + "/disk.ext4");
    platform::UniqueFd lock{takeLockOrRefuse(bundle)};
    gHeldLocks = {busy.get(), lock.get()};
    const QByteArray disk = bundle + "/disk.ext4";
    if (const int err = imageWriteError(disk))
        throw Failed{QStringLiteral("The vault cannot be enlarged, as %1.").arg(readOnlyReason(err))};
    // resize2fs wants a freshly checked file system; the check also gives an
    // image that lost its end its length back, and a damaged superblock its
    // backup.
    const Findings found = keepFindings(bundle, checkFileSystem(disk));
    const QString repaired = toldWithoutPassword(disk, found);
    const std::optional<qint64> current = fileSystemBytes(disk);
    if (!current)
        throw Failed{QStringLiteral("The vault's image holds no file system that can be read.")};
    if (*size < *current)
        throw Failed{QStringLiteral("the new size is smaller than the current size")};
    if (*size == *current) {
        trimToFileSystem(disk, *current);
        answer(checkAnswer(repaired, namesWait(found), current));
        return 0;
    }
    struct stat st {};
    if (::stat(disk.constData(), &st) != 0)
        throw Failed{errnoText(errno)};
    requireRoom(bundle, *size - std::min<qint64>(qint64(st.st_blocks) * 512, *size),
                QStringLiteral("to enlarge this vault"));
    {
        platform::UniqueFd fd{::open(disk.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW)};
        if (fd.get() < 0 || ::ftruncate(fd.get(), *size) != 0)
            throw Failed{errnoText(errno)};
        if (const int err = preallocate(fd.get(), 0, *size)) {
            // No room for the larger image: it keeps its file system's size.
            trimToFileSystem(disk, *current);
            throw Failed{errnoText(err)};
        }
    }
    const Run run = runHelper(findProgram("resize2fs"), {"--", disk, QByteArray::number(*size / 1024) + 'K'},
                              nullptr, false, gHeldLocks);
    if (!run.ok()) {
        // What the file system did not come to use goes back to the disk.
        trimToFileSystem(disk, *current);
        const QString why =
            !run.result.exited
                ? QStringLiteral("the resize was stopped before its end (signal %1)").arg(run.result.signal)
                : run.why();
        throw Failed{QStringLiteral("The vault's file system could not be grown to the new size: %1. It keeps its "
                                    "size and its files; Enlarge can be tried again.")
                         .arg(why)};
    }
    answer(checkAnswer(repaired, namesWait(found), fileSystemBytes(disk)));
    return 0;
}

// Checks a locked vault's image as every command does, and tells what this
// check and earlier ones found: with the password, naming the items a repair
// touched and bringing in what it set aside; without it, as Enlarge tells.
// The answer gives the file system's size. After a command that was killed,
// it says whether the vault is whole.
int check(const QList<QByteArray>& args) {
    gInterruptible.store(false);
    const Options o = parseOptions(args, {});
    if (o.positional.size() != 1)
        throw Failed{errnoText(EINVAL)};
    std::vector<SecretBytes> passwords;
    if (o.flags.contains("-stdinpass"))
        passwords = readPasswords(1);
    const QByteArray bundle = bundleArgument(o.positional[0]);
    const QByteArray disk = bundle + "/disk.ext4";
    platform::UniqueFd busy{serialize(bundle)};
    clearLeftovers(disk);
    platform::UniqueFd lock{takeLockOrRefuse(bundle)};
    gHeldLocks = {busy.get(), lock.get()};
    if (imageWriteError(disk) != 0) {
        checkFileSystem(disk, true);
        answer(checkAnswer(QString(), false, fileSystemBytes(disk)));
        return 0;
    }
    const Findings found = keepFindings(bundle, checkFileSystem(disk));
    if (passwords.empty()) {
        answer(checkAnswer(toldWithoutPassword(disk, found), namesWait(found), fileSystemBytes(disk)));
        return 0;
    }
    Told told;
    letGo(bundle, mountToTell(bundle, lock, busy.get(), found, passwords[0], &told));
    if (answer(checkAnswer(told.words, false, fileSystemBytes(disk))))
        forgetFindings(bundle);
    return 0;
}

int info(const QList<QByteArray>& args) {
    const bool plist = args.contains("-plist");
    clearDeadCreates();
    QVariantList images;
    QByteArray text;
    for (const Attachment& a : attachments(mountTable())) {
        const QByteArray bundle = bundleOfDisk(a.disk);
        if (!a.alive()) {
            // Dead, or an attach still at work (it holds "busy"): never listed.
            // With no command at work on the image, it is a leftover: cleared.
            platform::UniqueFd busy{::open((bundle + "/busy").constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
            if (busy.get() >= 0 && ::flock(busy.get(), LOCK_EX | LOCK_NB) == 0)
                clearLeftovers(a.disk);
            continue;
        }
        QVariantMap entity;
        entity.insert(QStringLiteral("mount-point"), QString::fromLocal8Bit(a.inner));
        entity.insert(QStringLiteral("volume-kind"), QStringLiteral("gocryptfs"));
        entity.insert(QStringLiteral("content-hint"), QStringLiteral("Tarnwick_Vault"));
        QVariantMap image;
        image.insert(QStringLiteral("image-path"), QString::fromLocal8Bit(bundle));
        image.insert(QStringLiteral("image-type"), QStringLiteral("sparse bundle disk image"));
        image.insert(QStringLiteral("system-entities"), QVariantList{entity});
        images << image;
        text += "================================================\nimage-path      : " + bundle +
                "\nmount-point     : " + a.inner + '\n';
    }
    if (plist) {
        QVariantMap root;
        root.insert(QStringLiteral("images"), images);
        const QByteArray out = platform::PropertyList::toXml(root);
        std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
    } else {
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The tool holds vault passwords: a crash must leave no core behind, and
    // the limit goes down to the helpers it starts (gocryptfs holds the key).
    const struct rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    gParent = ::getppid();
    // A caller that went away must not end the clean-up half-way, as a
    // write to its pipe would.
    ::signal(SIGPIPE, SIG_IGN);
    watchSignals();
    QList<QByteArray> args;
    for (int i = 2; i < argc; ++i)
        args << QByteArray(argv[i]);
    gVerb = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("command");
    try {
        if (gVerb == QLatin1String("create"))
            return create(args);
        if (gVerb == QLatin1String("attach"))
            return attach(args);
        if (gVerb == QLatin1String("detach"))
            return detach(args);
        if (gVerb == QLatin1String("chpass"))
            return chpass(args);
        if (gVerb == QLatin1String("resize"))
            return resize(args);
        if (gVerb == QLatin1String("check"))
            return check(args);
        if (gVerb == QLatin1String("info"))
            return info(args);
        throw Failed{errnoText(EINVAL)};
    } catch (const Failed& f) {
        return report(f);
    }
}
