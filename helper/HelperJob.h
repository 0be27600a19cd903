#pragma once

#include "helper/HelperConfig.h"

#include <QByteArray>
#include <QString>

// How the helper is described to the system. The property lists the
// platform expects inside a blessed helper (its information, with the
// requirement a program must meet to install it, and its launchd job) are
// kept as data in the program's own sections; on this system the job is the
// systemd unit written by the installer.
class HelperJob final {
public:
    HelperJob() = delete;

    // Where the installed helper lives, under the system root.
    static QByteArray programPath() { return QByteArrayLiteral("/Library/PrivilegedHelperTools/com.quelvo.Tarnwick.helper"); }
    // The unit's file name, and the folder that holds it under the system root.
    static QByteArray unitName() { return QByteArrayLiteral("com.quelvo.Tarnwick.helper.service"); }
    static QByteArray unitFolder() { return QByteArrayLiteral("/etc/systemd/system"); }
    // The folder systemd makes for the helper's socket (root's, mode 0755).
    static QByteArray runtimeDirectory() { return QByteArrayLiteral("com.quelvo.Tarnwick.helper"); }

    // The embedded information property list (XML).
    static QByteArray infoPlist();
    // The embedded launchd job (XML).
    static QByteArray launchdPlist();
    // The code-signing requirement that names the main application.
    static QString authorizedClientRequirement();

    // The unit that starts `program` with the configuration's arguments.
    static QByteArray systemdUnit(const QByteArray& program, const HelperConfig& config);
    // One argument of an ExecStart line, quoted so that systemd reads back
    // exactly these bytes (no splitting, no "%" specifiers, no "$" variables).
    static QByteArray quoteForUnit(const QByteArray& argument);

    // A reference that keeps the embedded sections in the program.
    static const void* embeddedSections();
};
