#pragma once

#include "catalog/ResidueRules.h"
#include "platform/PropertyList.h"
#include "tests/common/TestSupport.h"

#include <QFile>
#include <QVariantMap>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

namespace tw::test {

// A fixture home ("home") and system root ("sys") in one temporary folder,
// with helpers that make application bundles in either Info.plist form.
class UninstallerFixture {
public:
    UninstallerFixture() : roots_(tree.path(QStringLiteral("home")), tree.path(QStringLiteral("sys"))) {
        tree.folder(QStringLiteral("home/Library"));
        tree.folder(QStringLiteral("sys/Library"));
        ResidueRulesStore::resetForTesting();
    }
    ~UninstallerFixture() { ResidueRulesStore::resetForTesting(); }

    QString home(const QString& relative = QString()) const {
        return relative.isEmpty() ? tree.path(QStringLiteral("home")) : tree.path(QStringLiteral("home/") + relative);
    }
    QString sys(const QString& relative = QString()) const {
        return relative.isEmpty() ? tree.path(QStringLiteral("sys")) : tree.path(QStringLiteral("sys/") + relative);
    }
    QByteArray bytes(const QString& path) const { return QFile::encodeName(path); }

    // Writes <relative>/Contents/Info.plist (relative to the fixture root)
    // and returns the bundle's path.
    QByteArray bundle(const QString& relative, const QVariantMap& info, bool binary = false) {
        tree.file(relative + QStringLiteral("/Contents/Info.plist"),
                  binary ? platform::PropertyList::toBinary(info) : platform::PropertyList::toXml(info));
        return QFile::encodeName(tree.path(relative));
    }
    QByteArray app(const QString& relative, const QString& bundleID, const QString& name, bool binary = false) {
        QVariantMap info{{QStringLiteral("CFBundleName"), name}, {QStringLiteral("CFBundleShortVersionString"), "1.0"}};
        if (!bundleID.isEmpty())
            info.insert(QStringLiteral("CFBundleIdentifier"), bundleID);
        return bundle(relative, info, binary);
    }

    // Sets a file's access and modification times (seconds since the epoch).
    static void setTimes(const QString& path, qint64 accessed, qint64 modified) {
        const struct timespec times[2] = {{accessed, 0}, {modified, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
    }

    FixtureTree tree;

private:
    ScopedRoots roots_;
};

}  // namespace tw::test
