#pragma once

#include "helper/HelperConfig.h"
#include "platform/PrivilegedConnection.h"
#include "platform/UniqueFd.h"

#include <QByteArray>

#include <optional>

#include <sys/types.h>

// Who may ask the helper anything. The process that connected must run as
// root or as a member of the administrators' group fixed at installation, in
// the helper's own pid namespace, and its program must be the installed main
// application, a file of root's that nobody else can change. It is checked
// before it may write anything, and held until its request is decided; the
// request counts only if every byte of it came from that very process after
// the check. So a program that writes its request and then execs the client,
// or a child that inherits the client's socket, is never taken for the
// client.
class PeerPolicy final {
public:
    PeerPolicy() = delete;

    // A process that passed the check. It is held by a pidfd, which tells
    // whether this very process still runs even once it has ended and its
    // pid has passed to another.
    class CheckedPeer final {
    public:
        pid_t pid() const { return pid_; }
        uid_t uid() const { return uid_; }
        quint64 startTime() const { return startTime_; }
        // Whether the kernel names this process as the writer of a message.
        bool wrote(const platform::PeerCredentials& writer) const;
        // Whether it is still alive, the same process, running the client.
        bool stillRunsClient(const QByteArray& clientPath) const;

    private:
        friend class PeerPolicy;
        CheckedPeer(platform::UniqueFd pidfd, pid_t pid, uid_t uid, quint64 startTime)
            : pidfd_(std::move(pidfd)), pid_(pid), uid_(uid), startTime_(startTime) {}
        bool alive() const;

        platform::UniqueFd pidfd_;
        pid_t pid_;
        uid_t uid_;
        quint64 startTime_;
    };

    // The process the kernel recorded at connect, if it may ask.
    static std::optional<CheckedPeer> check(const platform::PeerCredentials& peer, const HelperConfig& config);

    static bool isAdministrator(uid_t uid, gid_t adminGid);
    // Whether the process runs exactly the client program: the same file
    // (by path and by device and inode), a regular file owned by root and
    // writable by nobody else.
    static bool runsClient(pid_t pid, const QByteArray& clientPath);
    // When the process started, in clock ticks after boot (field 22 of
    // /proc/<pid>/stat): with the pid, it names one process for good.
    static std::optional<quint64> startTime(pid_t pid);
};
