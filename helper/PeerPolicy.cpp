#include "helper/PeerPolicy.h"

#include <climits>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

bool PeerPolicy::authorize(const platform::PeerCredentials& peer, const HelperConfig& config) {
    if (peer.pid <= 0)
        return false;
    if (peer.uid != 0 && !isAdministrator(peer.uid, config.adminGid))
        return false;
    return runsClient(peer.pid, config.clientPath);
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
