#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

#include <sys/types.h>

// What the helper is told when its job starts it. Everything here is fixed
// when the helper is installed (the installed job's command line is
// root's), never taken from a request or the environment.
struct HelperConfig {
    QByteArray socketPath;     // where it listens
    QByteArray systemRoot;     // "/" on a real system; no trailing slash otherwise
    QByteArray launchctlPath;  // the job tool it runs
    QByteArray clientPath;     // the one program allowed to ask
    gid_t adminGid = 0;        // besides root, members of this group may ask
    // The bus on which polkit's authority answers; empty: the system bus.
    QByteArray polkitBus;
    int readyFd = -1;          // written to once listening (tests start it directly)
    double launchctlTimeoutSeconds = 20;
    // A connection that has not sent its whole request by then is closed.
    double requestReadTimeoutSeconds = 1;
    // How long the authority may take, the person's password included. With
    // the job tool's time it stays within the client's wait for a reply.
    double authorizationTimeoutSeconds = 120;

    static HelperConfig defaults();

    // "--socket P --system-root P --launchctl P --client P --admin-gid N
    // [--polkit-bus ADDRESS] [--ready-fd N]"; every value but --client has a
    // default. Nothing, with the reason in *error, for anything else.
    static std::optional<HelperConfig> fromArguments(const QList<QByteArray>& arguments, QString* error);
    // The arguments that give this configuration (without --ready-fd).
    QList<QByteArray> toArguments() const;
};
