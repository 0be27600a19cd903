#pragma once

// Fixtures of the system update cache tests: a sample system root and home
// in a temporary folder, and work queues that the test runs by hand.

#include "features/updatecache/SystemUpdateCacheVM.h"
#include "platform/MainThread.h"
#include "tests/common/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <memory>

namespace tw::test::updatecache {

// Jobs handed to an executor, run when the test says so.
struct JobQueue {
    QList<std::function<void()>> jobs;
    std::function<void(std::function<void()>)> executor() {
        return [this](std::function<void()> job) { jobs.append(std::move(job)); };
    }
    // Runs the oldest job; false when none is waiting.
    bool runOne() {
        if (jobs.isEmpty())
            return false;
        auto job = jobs.takeFirst();
        job();
        return true;
    }
    void runAll() {
        while (runOne()) {
        }
    }
};

inline void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Sets an item's modification time (seconds since the epoch), links included.
inline void setModified(const QString& path, qint64 seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

// A system root and a home with something of every kind, and a per-user
// temporary folder in the system's own layout:
//   system/Library/Updates/{041-12345/ (folder), index.plist, .DS_Store}
//   home/Library/Caches/com.apple.SoftwareUpdate -> home/Documents (a planted link)
//   home/Library/Caches/com.apple.appstore/{Ünïcode.pkg, manifest}
//   system/macOS Install Data/{InstallESD.dmg, Locked Files/}
//   system/Library/Logs/SoftwareUpdate/{update.log}
//   system/var/log/{install.log, install.log.0.gz, install.log.1.gz, system.log, install.logx, Install.log}
//   system/private/var/folders/zz/abc/{T/, com.apple.appstore/{cached.pkg}}
struct SampleSystem {
    FixtureTree tree;
    QString home, system, temporaryDirectory;

    SampleSystem() {
        home = tree.folder("home");
        system = tree.folder("system");
        tree.folder("system/Library/Updates/041-12345");
        tree.sizedFile("system/Library/Updates/041-12345/Update.pkg", 40000);
        tree.sizedFile("system/Library/Updates/index.plist", 3000);
        tree.file("system/Library/Updates/.DS_Store", "x");
        tree.sizedFile("home/Documents/Taxes 2025.pdf", 5000);
        tree.sizedFile("home/Documents/Letters/Brief.txt", 100);
        tree.symlink("home/Library/Caches/com.apple.SoftwareUpdate", home + "/Documents");
        tree.sizedFile("home/Library/Caches/com.apple.appstore/\u00dcn\u00efcode.pkg", 12000);
        tree.file("home/Library/Caches/com.apple.appstore/manifest", "m");
        tree.sizedFile("system/macOS Install Data/InstallESD.dmg", 90000);
        tree.folder("system/macOS Install Data/Locked Files");
        tree.file("system/Library/Logs/SoftwareUpdate/update.log", "u");
        const QString log = "system/var/log/";
        setModified(tree.file(log + "install.log", "a"), 3000);
        setModified(tree.file(log + "install.log.0.gz", "b"), 2000);
        setModified(tree.file(log + "install.log.1.gz", "c"), 1000);
        tree.file(log + "system.log", "s");
        tree.file(log + "install.logx", "x");
        tree.file(log + "Install.log", "X");
        temporaryDirectory = tree.folder("system/private/var/folders/zz/abc/T");
        tree.sizedFile("system/private/var/folders/zz/abc/com.apple.appstore/cached.pkg", 7000);
    }

    QString path(const QString& relative) const { return tree.path(relative); }
    QByteArray bytes(const QString& relative) const { return QFile::encodeName(tree.path(relative)); }

    // Services that answer from this sample, run every job by hand and record
    // the console.
    SystemUpdateCacheServices services(JobQueue& scans, JobQueue& sizes, JobQueue& handOvers,
                                       std::shared_ptr<QStringList> console = nullptr) const {
        SystemUpdateCacheServices s;
        s.ensureAccess = [](const QString& folder) { return std::optional<QString>(folder); };
        const QString tmp = temporaryDirectory;
        s.temporaryDirectory = [tmp] { return tmp; };
        s.runScan = scans.executor();
        s.runSizeJob = sizes.executor();
        s.runHandOver = handOvers.executor();
        s.printLine = [console](const QString& line) {
            if (console)
                console->append(line);
        };
        return s;
    }
};

inline QStringList fileNames(const QList<UpdateTarget>& items) {
    QStringList out;
    for (const UpdateTarget& t : items)
        out << t.fileName();
    return out;
}

// An item for model tests that need no disk.
inline UpdateTarget target(SUDataKind kind, const QByteArray& path, bool dir = false, const QString& note = {},
                           std::optional<qint64> modifiedMs = std::nullopt) {
    return UpdateTarget{QUuid::createUuid(), kind, path, dir, note, modifiedMs};
}

// Installs a test clock for the life of the object.
struct ScopedTestClock {
    platform::TestClock clock;
    ScopedTestClock() { platform::Clock::setCurrent(&clock); }
    ~ScopedTestClock() { platform::Clock::setCurrent(nullptr); }
};

}  // namespace tw::test::updatecache
