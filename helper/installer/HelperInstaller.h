#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/types.h>

// Installs the helper as root: copies the program into
// "/Library/PrivilegedHelperTools", writes its systemd unit with the
// configuration fixed now (client, administrators' group, system root,
// launchctl), then reloads, enables and restarts it and waits for its
// socket. Run through pkexec by the main application. Every folder on the
// way, the system root's own included, must be a folder of root's that no
// one else may change, and never a link; a unit an administrator masked is
// left masked. A refused install writes nothing.
class HelperInstaller final {
public:
    struct Plan {
        QByteArray systemRoot = QByteArrayLiteral("/");
        QByteArray helperSource;  // the helper program beside the installer
        QByteArray clientPath;    // the main application allowed to use it
        QByteArray mainApp;       // the main application installed beside the installer
        gid_t adminGid = 0;
        QByteArray launchctlPath = QByteArrayLiteral("/bin/launchctl");
        QByteArray systemctl = QByteArrayLiteral("/usr/bin/systemctl");
        // The socket to wait for once the unit is started; empty: no wait.
        QByteArray socketPath;
        double startTimeoutSeconds = 10;
    };

    struct Failure {
        int status = 1;  // the installer's exit status
        QString message;
    };

    // Nothing on success.
    static std::optional<Failure> install(const Plan& plan);

    // The first of the groups "sudo", "wheel" and "admin" that exists, else
    // root's group.
    static gid_t administratorsGroup();

    // A regular file of root's that nobody else can change.
    static bool isRootsAlone(const QByteArray& path);

    static constexpr int kBadArguments = 2;
    static constexpr int kUnsafeFile = 3;
    static constexpr int kCopyFailed = 4;
    static constexpr int kUnitFailed = 5;
    static constexpr int kSystemctlFailed = 6;
    static constexpr int kNotStarted = 7;
    static constexpr int kUnsafeFolder = 8;
    static constexpr int kMasked = 9;
};
