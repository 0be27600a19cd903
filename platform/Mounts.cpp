#include "platform/Mounts.h"

#include "platform/SafeFile.h"

#include <QList>

#include <linux/magic.h>

#include <array>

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
    MountTable table;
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
        table.mounts_[m.mountPoint] = m;
    }
    return table;
}

MountTable MountTable::read(const QString& mountInfoPath) {
    std::optional<QByteArray> text;
    if (!mountInfoPath.isEmpty()) {
        text = SafeFile::readPseudo(mountInfoPath, 8 * 1024 * 1024);
    } else {
        text = SafeFile::readPseudo(QStringLiteral("/proc/thread-self/mountinfo"), 8 * 1024 * 1024);
        if (!text)  // kernels before 3.17
            text = SafeFile::readPseudo(QStringLiteral("/proc/self/mountinfo"), 8 * 1024 * 1024);
    }
    if (!text)
        return {};
    return fromText(*text);
}

const MountTable::Mount* MountTable::at(const QByteArray& path) const {
    if (mounts_.empty())
        return nullptr;
    auto it = mounts_.find(std::string(path.constData(), static_cast<std::size_t>(path.size())));
    return it == mounts_.end() ? nullptr : &it->second;
}

const MountTable::Mount* MountTable::containing(const QByteArray& path) const {
    if (mounts_.empty() || !path.startsWith('/'))
        return nullptr;
    std::string p(path.constData(), static_cast<std::size_t>(path.size()));
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    for (;;) {
        auto it = mounts_.find(p);
        if (it != mounts_.end())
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
    for (const auto& [point, mount] : mounts_) {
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
