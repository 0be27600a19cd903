#pragma once

// A fixture home and system root that hold junk of every category, built at
// run time in a temporary folder, and the small helpers the junk tests share.

#include "features/junk/JunkCleanupVM.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "platform/PropertyList.h"
#include "tests/common/TestSupport.h"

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

inline QByteArray plist(const QVariantMap& map) { return platform::PropertyList::toXml(map); }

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
    void fillEveryCategory() {
        // Documents that must survive whatever is removed.
        hf(QStringLiteral("Documents/Notes.txt"));
        hf(QStringLiteral("Documents/Project/plan.txt"));

        // Developer tools.
        hf(QStringLiteral("Library/Developer/Xcode/DerivedData/ProjA-abc/Build/a.o"), 8192);
        hf(QStringLiteral("Library/Developer/Xcode/DerivedData/ProjB-def/info.plist"));
        hf(QStringLiteral("Library/Developer/Xcode/Archives/2026-01-01/App.xcarchive/Info.plist"));
        hf(QStringLiteral("Library/Developer/Xcode/iOS DeviceSupport/17.0 (21A329)/Symbols/x"));
        hf(QStringLiteral("Library/Caches/com.apple.dt.Xcode/Cache.db"));
        hf(QStringLiteral("Library/Logs/Xcode/build.log"));
        hf(QStringLiteral("Library/Logs/Xcode/Sessions/s1.log"));
        hd(QStringLiteral("Library/Developer/Xcode/DocumentationCache"));
        hplist(QStringLiteral("Library/Developer/CoreSimulator/Devices/AAAA1111-2222/device.plist"),
               {{QStringLiteral("name"), QStringLiteral("iPhone 15")},
                {QStringLiteral("runtime"), QStringLiteral("com.apple.CoreSimulator.SimRuntime.iOS-17-0")},
                {QStringLiteral("deviceType"), QStringLiteral("com.apple.CoreSimulator.SimDeviceType.iPhone-15")}});
        hf(QStringLiteral("Library/Developer/CoreSimulator/Devices/BBBB3333-4444/data/x"));
        hf(QStringLiteral("Library/Developer/CoreSimulator/Devices/stray.txt"));

        // User caches.
        hf(QStringLiteral("Library/Caches/com.example.Editor/blob"), 16384);
        hf(QStringLiteral("Library/Caches/Café Files/c"));
        hf(QStringLiteral("Library/Caches/note.cache"), 12288);
        hf(QStringLiteral("Library/Caches/Metadata/m"));
        hf(QStringLiteral("Library/Caches/com.microsoft.teams/t"));
        hf(QStringLiteral("Library/Caches/Bundle.app/Contents/x"));
        hf(QStringLiteral("Library/Caches/.hidden"));
        tree.symlink(QStringLiteral("home/Library/Caches/Docs"), h(QStringLiteral("Documents")));
        hf(QStringLiteral("Library/Caches/Google/Chrome/Default/Cache/f_000001"));
        hf(QStringLiteral("Library/Caches/Google/Chrome/Default/Cache/f_000002"));
        hf(QStringLiteral("Library/Caches/com.apple.Safari/Cache.db"));
        hf(QStringLiteral("Library/Caches/com.apple.SafariBookmarksSyncAgent/x"));
        hf(QStringLiteral("Library/Caches/Firefox/Profiles/abc.default/cache2/x"));

        // User logs.
        hf(QStringLiteral("Library/Logs/app.log"));
        hf(QStringLiteral("Library/Logs/DiagnosticReports/crash.ips"));
        hf(QStringLiteral("Library/Logs/Thing.bundle/Contents/x"));

        // Device backups.
        hplist(QStringLiteral("Library/Application Support/MobileSync/Backup/00008030-ABC/Info.plist"),
               {{QStringLiteral("Device Name"), QStringLiteral("  Ann’s iPhone \n")},
                {QStringLiteral("Product Name"), QStringLiteral("iPhone 15")},
                {QStringLiteral("Product Version"), QStringLiteral("17.2")}});
        hf(QStringLiteral("Library/Application Support/MobileSync/Backup/11112222/Manifest.db"));
        hf(QStringLiteral("Library/Application Support/MobileSync/Backup/stray.txt"));

        // The system.
        hf(QStringLiteral("Library/Caches/com.example.Other/x"));
        sf(QStringLiteral("Library/Caches/com.example.Editor/blob"));
        sf(QStringLiteral("Library/Caches/sys.cache"));
        sf(QStringLiteral("Library/Logs/install.log"));
        sf(QStringLiteral("Library/Logs/DiagnosticReports/k.panic"));
        sf(QStringLiteral("private/var/log/system.log"));
        sf(QStringLiteral("private/var/log/asl/a.asl"));
        splist(QStringLiteral("Applications/Editor.app/Contents/Info.plist"),
               {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.Editor")}});
        for (const char* lang : {"en", "Base", "de", "fr", "pt-BR"})
            sf(QStringLiteral("Applications/Editor.app/Contents/Resources/%1.lproj/Localizable.strings")
                   .arg(QLatin1String(lang)));
        for (const char* lang : {"de", "ja"})
            sf(QStringLiteral("Applications/Other.app/Contents/Resources/%1.lproj/Localizable.strings")
                   .arg(QLatin1String(lang)));
    }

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
