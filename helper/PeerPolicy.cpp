#include "helper/PeerPolicy.h"

#include <cerrno>
#include <climits>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

namespace {

// Any user may make a pid namespace with the user namespace that owns it,
// and inside it the kernel lets a process name any other process there as
// the writer of what it sends. In our own pid namespace only root can.
bool inOurPidNamespace(pid_t pid) {
    struct stat theirs {}, ours {};
    const QByteArray path = "/proc/" + QByteArray::number(pid) + "/ns/pid";
    return ::stat(path.constData(), &theirs) == 0 && ::stat("/proc/self/ns/pid", &ours) == 0 &&
           theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino;
}

}  // namespace

std::optional<PeerPolicy::CheckedPeer> PeerPolicy::check(const platform::PeerCredentials& peer, const HelperConfig& config) {
    if (peer.pid <= 0)
        return std::nullopt;
    if (peer.uid != 0 && !isAdministrator(peer.uid, config.adminGid))
        return std::nullopt;
    platform::UniqueFd pidfd(::pidfd_open(peer.pid, 0));
    if (!pidfd.valid())
        return std::nullopt;
    const auto started = startTime(peer.pid);
    CheckedPeer checked(std::move(pidfd), peer.pid, peer.uid, started.value_or(0));
    // Alive after the reads: what /proc said was about the held process.
    if (!started || !inOurPidNamespace(peer.pid) || !runsClient(peer.pid, config.clientPath) || !checked.alive())
        return std::nullopt;
    return checked;
}

bool PeerPolicy::CheckedPeer::alive() const { return ::pidfd_send_signal(pidfd_.get(), 0, nullptr, 0) == 0; }

bool PeerPolicy::CheckedPeer::wrote(const platform::PeerCredentials& writer) const {
    return writer.pid == pid_ && writer.uid == uid_;
}

bool PeerPolicy::CheckedPeer::stillRunsClient(const QByteArray& clientPath) const {
    return PeerPolicy::startTime(pid_) == startTime_ && runsClient(pid_, clientPath) && alive();
}

std::optional<quint64> PeerPolicy::startTime(pid_t pid) {
    const QByteArray path = "/proc/" + QByteArray::number(pid) + "/stat";
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buffer[1024];
    ssize_t n;
    do {
        n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0)
        return std::nullopt;
    // The name in parentheses may hold spaces and parentheses of its own:
    // the fields are counted from the last ")", which is field 2.
    const QByteArray text(buffer, n);
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(close + 1).simplified().split(' ');
    constexpr qsizetype kStartTime = 22 - 3;  // fields[0] is field 3
    if (fields.size() <= kStartTime)
        return std::nullopt;
    bool ok = false;
    const quint64 ticks = fields[kStartTime].toULongLong(&ok);
    return ok ? std::optional<quint64>(ticks) : std::nullopt;
}

bool PeerPolicy::isAdministrator(uid_t uid, gid_t adminGid) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    if (pw.pw_gid == adminGid)
        return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0)
            return false;
    }
    for (int i = 0; i < count; ++i) {
        if (groups[static_cast<size_t>(i)] == adminGid)
            return true;
    }
    return false;
}

bool PeerPolicy::runsClient(pid_t pid, const QByteArray& clientPath) {
    if (clientPath.isEmpty())
        return false;
    const QByteArray exe = "/proc/" + QByteArray::number(pid) + "/exe";
    char target[PATH_MAX + 1];
    const ssize_t n = ::readlink(exe.constData(), target, PATH_MAX);
    if (n <= 0 || QByteArray(target, n) != clientPath)
        return false;
    struct stat running {}, installed {};
    if (::stat(exe.constData(), &running) != 0 || ::lstat(clientPath.constData(), &installed) != 0)
        return false;
    return S_ISREG(installed.st_mode) && running.st_dev == installed.st_dev && running.st_ino == installed.st_ino &&
           installed.st_uid == 0 && (installed.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
