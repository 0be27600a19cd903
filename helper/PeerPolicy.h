#pragma once

#include "helper/HelperConfig.h"
#include "platform/PrivilegedConnection.h"

#include <QByteArray>

#include <sys/types.h>

// Who may ask the helper anything. Checked for every connection before its
// request is read: the process must run as root or as a member of the
// administrators' group fixed at installation, and its program must be the
// installed main application, a file of root's that nobody else can
// change. The program check is a filter (a process can change what it runs
// after connecting); the path rules of the requests are the real bound.
class PeerPolicy final {
public:
    PeerPolicy() = delete;

    static bool authorize(const platform::PeerCredentials& peer, const HelperConfig& config);

    static bool isAdministrator(uid_t uid, gid_t adminGid);
    // Whether the process runs exactly the client program: the same file
    // (by path and by device and inode), a regular file owned by root and
    // writable by nobody else.
    static bool runsClient(pid_t pid, const QByteArray& clientPath);
};
