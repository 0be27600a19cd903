#pragma once

// A fixture home and system root that hold junk of every category, built at
// run time in a temporary folder, and the small helpers the junk tests share.

#include "features/junk/JunkCleanupVM.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "platform/PropertyList.h"
#include "tests/common/TestSupport.h"
#include "tests/features/junk/JunkSampleTree.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>

#include <functional>

namespace junktest {

inline QByteArray bytes(const QString& path) { return QFile::encodeName(path); }

// Runs the event loop until pred holds; false after a generous bound.
inline bool waitUntil(const std::function<bool()>& pred, int ms = 30000) {
    QDeadlineTimer deadline(ms);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        platform::MainThread::drain();
    }
    return true;
}

using junksample::plist;

struct JunkHome {
    tw::test::FixtureTree tree;
    QString home = tree.folder(QStringLiteral("home"));
    QString system = tree.folder(QStringLiteral("system"));
    tw::test::ScopedRoots roots{home, system};
    platform::MemoryDefaults group{QStringLiteral("group.com.quelvo.Tarnwick")};
    platform::MemoryDefaults standard{QStringLiteral("com.quelvo.Tarnwick")};

    JunkHome() {
        platform::Defaults::setStandardForTesting(&standard);
        platform::Defaults::setGroupSuiteForTesting(&group);
    }
    ~JunkHome() {
        platform::Defaults::setGroupSuiteForTesting(nullptr);
        platform::Defaults::setStandardForTesting(nullptr);
    }
    JunkHome(const JunkHome&) = delete;
    JunkHome& operator=(const JunkHome&) = delete;

    QString h(const QString& rel) const { return home + QLatin1Char('/') + rel; }
    QString s(const QString& rel) const { return system + QLatin1Char('/') + rel; }
    QString hf(const QString& rel, qint64 size = 4096) { return tree.sizedFile(QStringLiteral("home/") + rel, size); }
    QString sf(const QString& rel, qint64 size = 4096) { return tree.sizedFile(QStringLiteral("system/") + rel, size); }
    QString hd(const QString& rel) { return tree.folder(QStringLiteral("home/") + rel); }
    QString sd(const QString& rel) { return tree.folder(QStringLiteral("system/") + rel); }
    void hplist(const QString& rel, const QVariantMap& map) { tree.file(QStringLiteral("home/") + rel, plist(map)); }
    void splist(const QString& rel, const QVariantMap& map) { tree.file(QStringLiteral("system/") + rel, plist(map)); }

    // Junk of every category, a link in a cache folder pointing at the
    // person's documents, and things that must never be offered.
    void fillEveryCategory() { junksample::fillEveryCategory(home, system); }

    JunkScanEnvironment environment() const {
        JunkScanEnvironment env;
        env.home = bytes(home);
        env.applicationsFolder = bytes(s(QStringLiteral("Applications")));
        env.preferredLanguage = QStringLiteral("en-US");
        env.locale = QLocale(QStringLiteral("en_US"));
        env.applications = ApplicationIndex::build(bytes(home)).lookup();
        env.ignores = loadJunkIgnoreLists();
        return env;
    }

    // A view model on this home, with the given folder sizer.
    void setUp(JunkCleanupVM& vm, FolderSizer sizer = diskUsageFolderSizer()) {
        vm.setFolderSizer(std::move(sizer));
        vm.setEnvironmentProvider([this](const QByteArray&) { return environment(); });
    }
};

// Scans to the end and waits for the background work to settle.
inline bool scanAndSettle(JunkCleanupVM& vm, const QByteArray& home) {
    vm.startScan(home);
    return waitUntil([&] { return vm.stage() != JunkCleanupVM::Stage::scanning && vm.isIdle(); });
}

inline const JunkItem* findItem(const JunkCleanupVM& vm, JunkCategory category, const QString& name) {
    for (const JunkItem& i : vm.items())
        if (i.category == category && i.displayName == name)
            return &i;
    return nullptr;
}

}  // namespace junktest
