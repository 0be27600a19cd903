#include "platform/Mounts.h"

#include "platform/SafeFile.h"
#include "platform/UniqueFd.h"

#include <QList>

#include <linux/magic.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string unescape(QByteArrayView field) {
    std::string out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
            if (a >= '0' && a <= '7' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out.push_back(static_cast<char>(((a - '0') << 6) | ((b - '0') << 3) | (c - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

bool startsWithDir(const QByteArray& path, const char* dir) {
    const QByteArray d(dir);
    return path == d || path.startsWith(d + '/');
}

}  // namespace

MountTable MountTable::fromText(const QByteArray& mountInfo) {
    auto mounts = std::make_shared<Map>();
    for (const QByteArray& line : mountInfo.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 7)
            continue;
        qsizetype dash = -1;
        for (qsizetype i = 6; i < fields.size(); ++i) {
            if (fields[i] == "-") {
                dash = i;
                break;
            }
        }
        if (dash < 0 || dash + 1 >= fields.size())
            continue;
        Mount m;
        m.type = unescape(fields[dash + 1]);
        if (dash + 2 < fields.size())
            m.source = unescape(fields[dash + 2]);
        m.device = unescape(fields[2]);
        m.root = unescape(fields[3]);
        m.mountPoint = unescape(fields[4]);
        // A later line for the same point is a mount on top of it: it wins.
        (*mounts)[m.mountPoint] = std::move(m);
    }
    MountTable table;
    table.mounts_ = std::move(mounts);
    return table;
}

namespace {

constexpr qint64 kMountInfoCap = 8 * 1024 * 1024;

MountTable readFile(const QString& path) {
    const std::optional<QByteArray> text = SafeFile::readPseudo(path, kMountInfoCap);
    return text ? MountTable::fromText(*text) : MountTable();
}

// The calling thread's table (a thread can have a mount namespace of its
// own), with the path of its mountinfo for kernels before 3.17.
const char* const kThreadMountInfo = "/proc/thread-self/mountinfo";
const char* const kProcessMountInfo = "/proc/self/mountinfo";

std::optional<ino_t> threadNamespace() {
    struct stat st {};
    if (::stat("/proc/thread-self/ns/mnt", &st) == 0 || ::stat("/proc/self/ns/mnt", &st) == 0)
        return st.st_ino;
    return std::nullopt;
}

// The tables of the mount namespaces this process's threads live in, each
// kept until the kernel says it changed. An open mountinfo file reports
// POLLPRI | POLLERR once after each change to the namespace it was opened
// in since the last poll; polling first and reading after means a change
// that lands between the two is reported by the next poll, so a table is
// never kept past a change it missed. A thread in a namespace the cache has
// not seen opens a watch of its own; a handful are kept.
class LiveMountTables final {
public:
    LiveMountTables() = default;
    LiveMountTables(const LiveMountTables&) = delete;
    LiveMountTables& operator=(const LiveMountTables&) = delete;

    MountTable current() {
        const std::optional<ino_t> ns = threadNamespace();
        if (!ns)
            return readOwn();  // no procfs namespaces to tell apart: no cache
        std::lock_guard<std::mutex> lock(mutex_);
        Watch* watch = find(*ns);
        if (!watch) {
            UniqueFd fd(::open(kThreadMountInfo, O_RDONLY | O_CLOEXEC));
            if (!fd.valid())
                fd.reset(::open(kProcessMountInfo, O_RDONLY | O_CLOEXEC));
            if (!fd.valid())
                return readOwn();
            if (watches_.size() >= kWatches)
                watches_.erase(watches_.begin());
            watches_.push_back(Watch{*ns, std::move(fd), MountTable(), false});
            watch = &watches_.back();
        }
        pollfd p{watch->fd.get(), POLLPRI, 0};
        int r;
        do {
            r = ::poll(&p, 1, 0);
        } while (r < 0 && errno == EINTR);
        const bool changed = r != 0 && (r < 0 || (p.revents & (POLLPRI | POLLERR | POLLNVAL)));
        if (watch->valid && !changed)
            return watch->table;
        const MountTable table = readOwn();
        ++parses_;
        // A thread that moved to another namespace while reading read that
        // one: the table is given but not kept as this namespace's.
        watch->valid = !table.isEmpty() && threadNamespace() == ns;
        if (watch->valid)
            watch->table = table;
        return table;
    }

    std::uint64_t parses() {
        std::lock_guard<std::mutex> lock(mutex_);
        return parses_;
    }

private:
    struct Watch {
        ino_t ns;
        UniqueFd fd;
        MountTable table;
        bool valid;
    };
    static constexpr std::size_t kWatches = 4;

    static MountTable readOwn() {
        std::optional<QByteArray> text = SafeFile::readPseudo(QString::fromLatin1(kThreadMountInfo), kMountInfoCap);
        if (!text)
            text = SafeFile::readPseudo(QString::fromLatin1(kProcessMountInfo), kMountInfoCap);
        return text ? MountTable::fromText(*text) : MountTable();
    }

    Watch* find(ino_t ns) {
        for (Watch& w : watches_)
            if (w.ns == ns)
                return &w;
        return nullptr;
    }

    std::mutex mutex_;
    std::vector<Watch> watches_;
    std::uint64_t parses_ = 0;
};

// Never destroyed: a worker may still judge a path while the process exits.
LiveMountTables& liveTables() {
    static auto* tables = new LiveMountTables;
    return *tables;
}

}  // namespace

MountTable MountTable::read(const QString& mountInfoPath) {
    if (!mountInfoPath.isEmpty())
        return readFile(mountInfoPath);
    return liveTables().current();
}

std::uint64_t MountTable::liveParseCount() { return liveTables().parses(); }

const std::unordered_map<std::string, MountTable::Mount>& MountTable::mounts() const {
    static const Map none;
    return mounts_ ? *mounts_ : none;
}

const MountTable::Mount* MountTable::at(const QByteArray& path) const {
    if (isEmpty())
        return nullptr;
    auto it = mounts_->find(std::string(path.constData(), static_cast<std::size_t>(path.size())));
    return it == mounts_->end() ? nullptr : &it->second;
}

const MountTable::Mount* MountTable::containing(const QByteArray& path) const {
    if (isEmpty() || !path.startsWith('/'))
        return nullptr;
    std::string p(path.constData(), static_cast<std::size_t>(path.size()));
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    for (;;) {
        auto it = mounts_->find(p);
        if (it != mounts_->end())
            return &it->second;
        if (p == "/")
            return nullptr;
        const std::size_t slash = p.rfind('/');
        p.resize(slash == 0 ? 1 : slash);
    }
}

std::vector<QByteArray> MountTable::pointsBelow(const QByteArray& folder) const {
    std::string prefix(folder.constData(), static_cast<std::size_t>(folder.size()));
    while (!prefix.empty() && prefix.back() == '/')
        prefix.pop_back();
    prefix.push_back('/');
    std::vector<QByteArray> out;
    for (const auto& [point, mount] : mounts()) {
        if (point.size() > prefix.size() && point.compare(0, prefix.size(), prefix) == 0)
            out.push_back(QByteArray::fromStdString(point));
    }
    return out;
}

bool MountTable::isPseudoType(const std::string& type) {
    static const std::array<const char*, 21> types = {
        "proc",      "sysfs",    "devtmpfs",  "devpts",   "cgroup",     "cgroup2", "debugfs", "tracefs",
        "securityfs", "pstore",  "bpf",       "configfs", "fusectl",    "mqueue",  "hugetlbfs", "autofs",
        "binfmt_misc", "efivarfs", "selinuxfs", "nsfs",   "rpc_pipefs"};
    for (const char* t : types) {
        if (type == t)
            return true;
    }
    return false;
}

bool MountTable::isRemoteType(const std::string& type) {
    static const std::array<const char*, 12> types = {"nfs",  "nfs4",  "cifs", "smb3",    "smbfs", "sshfs",
                                                     "afs",  "ncpfs", "9p",   "davfs", "glusterfs", "autofs"};
    for (const char* t : types) {
        if (type == t)
            return true;
    }
    // Every FUSE file system ("fuse", "fuse.sshfs", "fuseblk"...) may sit on
    // a network or a process that can stop answering.
    return type == "fuse" || type.rfind("fuse.", 0) == 0 || type == "fuseblk" || type.rfind("nfs", 0) == 0;
}

bool MountTable::isRemovableOrNetworkMount(const QByteArray& mountPoint, const Mount& mount) {
    return startsWithDir(mountPoint, "/media") || startsWithDir(mountPoint, "/run/media") ||
           startsWithDir(mountPoint, "/mnt") || isRemoteType(mount.type);
}

bool MountTable::isPseudoMagic(long fsType) {
    static const std::array<long, 17> magics = {
        PROC_SUPER_MAGIC, SYSFS_MAGIC,       CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, DEBUGFS_MAGIC,
        TRACEFS_MAGIC,    SECURITYFS_MAGIC,  PSTOREFS_MAGIC,     BPF_FS_MAGIC,        0x62656570 /*configfs*/,
        0x65735543 /*fusectl*/, 0x19800202 /*mqueue*/, HUGETLBFS_MAGIC,   AUTOFS_SUPER_MAGIC,  DEVPTS_SUPER_MAGIC,
        0x42494e4d /*binfmt_misc*/, EFIVARFS_MAGIC};
    for (long m : magics) {
        if (fsType == m)
            return true;
    }
    return false;
}

}  // namespace platform
