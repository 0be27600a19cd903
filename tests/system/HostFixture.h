/*
 * Points the platform's proc, sys and system roots at folders inside a temporary tree, so that a
 * test decides what the code under test finds on its machine. The constructor makes the folders
 * and sets the roots, the helpers then write files below the matching folder, and the destructor
 * sets empty roots again. The roots are set through static calls, so two fixtures alive at once
 * would override each other.
 */
#pragma once

#include "platform/NetworkInterfaces.h"
#include "platform/Roots.h"
#include "tests/common/TestSupport.h"

#include <QFile>

// A machine made of files: /proc, /sys and the system root in a temporary
// folder whose path is not ASCII, put in force for the life of the object.
class HostFixture {
public:
    HostFixture() {
        platform::Roots::setProcRoot(tree.folder(QStringLiteral("Maschine ä/proc")));
        platform::Roots::setSysRoot(tree.folder(QStringLiteral("Maschine ä/sys")));
        platform::Roots::setSystemRoot(tree.folder(QStringLiteral("Maschine ä/root")));
    }
    // This body runs before the member tree is destroyed, so no root is left naming a removed
    // folder. The IPv4 names are emptied too, which keeps names set by one test out of the next.
    ~HostFixture() {
        platform::Roots::setProcRoot(QString());
        platform::Roots::setSysRoot(QString());
        platform::Roots::setSystemRoot(QString());
        platform::NetworkInterfaces::setIPv4NamesForTesting({});
    }
    // A copy's destructor would reset the roots while the first object still needs them.
    HostFixture(const HostFixture&) = delete;
    HostFixture& operator=(const HostFixture&) = delete;

    QString proc(const QString& rel, const QByteArray& contents) {
        return tree.file(QStringLiteral("Maschine ä/proc/") + rel, contents);
    }
    QString sys(const QString& rel, const QByteArray& contents) {
        return tree.file(QStringLiteral("Maschine ä/sys/") + rel, contents);
    }
    QString sysFolder(const QString& rel) { return tree.folder(QStringLiteral("Maschine ä/sys/") + rel); }
    QString root(const QString& rel, const QByteArray& contents) {
        return tree.file(QStringLiteral("Maschine ä/root/") + rel, contents);
    }
    QString rootSymlink(const QString& rel, const QString& target) {
        return tree.symlink(QStringLiteral("Maschine ä/root/") + rel, target);
    }

    tw::test::FixtureTree tree;
};
