/*
 * Lets a test run the downloads model against a temporary home instead of the user's own. A test
 * fills the tree in Home and sets its fields, then passes services() to a DownloadsVM, whose scan
 * calls back into the fakes held there. After startScan(), settled() turns the event loop until
 * the results can be read, and names() or byName() pick them out. The attribute and database
 * helpers write real files, for tests that run the standard detection.
 */
#pragma once

// Fixtures of the downloads tests: quarantine records written as extended
// attributes, a browser's History database made with SQLite, and a wait on
// the event loop.
#include "features/downloads/DownloadsVM.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include "tests/common/Gate.h"
#include "tests/common/TestSupport.h"

#include <sqlite3.h>
#include <sys/time.h>
#include <sys/xattr.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <functional>
#include <thread>

namespace tw::test::downloads {

using tw::test::Gate;

// Writes the quarantine record "0083;<hex time>;<agent>;<id>" on the file.
// False when the file system takes no user attributes.
inline bool setQuarantine(const QString& path, const QByteArray& value) {
    const QByteArray p = QFile::encodeName(path);
    // Flags 0 create the attribute or replace an existing one. Unlike lsetxattr below, this call
    // follows a link and marks its target.
    return setxattr(p.constData(), kQuarantineAttribute, value.constData(), size_t(value.size()), 0) == 0;
}
inline bool setAgent(const QString& path, const QByteArray& agent) {
    return setQuarantine(path, "0083;5f8e1a2b;" + agent + ";A1B2C3D4-0000");
}

// Writes any user attribute on the item itself (a link is not followed).
inline bool setAttribute(const QString& path, const char* name, const QByteArray& value) {
    const QByteArray p = QFile::encodeName(path);
    return lsetxattr(p.constData(), name, value.constData(), size_t(value.size()), 0) == 0;
}

// Whether the file system of `folder` takes user attributes (tests that need
// them skip otherwise).
inline bool userAttributesWork(const QString& folder) {
    const QString probe = folder + QStringLiteral("/.xattr-probe");
    QFile f(probe);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.close();
    const bool ok = setAgent(probe, "probe");
    // The probe goes before the result is returned, so that a later scan of this folder starts
    // from the test's own files.
    QFile::remove(probe);
    return ok;
}

inline void exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // The message is copied first because sqlite3_free releases the buffer it came from, and
        // the throw leaves no later chance to free it.
        const std::string message = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

// A History database with a downloads table holding these target paths.
inline void makeHistory(const QString& file, const QList<QByteArray>& targets) {
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(file).constData(), &db);
    exec(db, "CREATE TABLE downloads (id INTEGER PRIMARY KEY, target_path LONGVARCHAR NOT NULL)");
    exec(db, "BEGIN");
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO downloads (target_path) VALUES (?1)", -1, &stmt, nullptr);
    for (const QByteArray& t : targets) {
        // The explicit length passes the path's bytes as they are, and SQLITE_TRANSIENT makes
        // SQLite keep its own copy.
        sqlite3_bind_text(stmt, 1, t.constData(), int(t.size()), SQLITE_TRANSIENT);
        sqlite3_step(stmt);
        // A stepped statement must be reset before the next round can bind to it again.
        sqlite3_reset(stmt);
    }
    // An unfinalized statement would make sqlite3_close refuse to close the database.
    sqlite3_finalize(stmt);
    exec(db, "COMMIT");
    sqlite3_close(db);
}

inline bool waitFor(const std::function<bool()>& done) { return pumpUntil(done); }

inline QStringList names(const QList<DownloadItem>& items) {
    QStringList out;
    for (const DownloadItem& i : items)
        out << i.name;
    return out;
}

inline void setModified(const QString& path, qint64 secs) {
    // The first entry is the access time, the second the modification time. lutimes sets them on a
    // link itself, not on its target.
    struct timeval times[2] = {{secs, 0}, {secs, 0}};
    lutimes(QFile::encodeName(path).constData(), times);
}


// Set the plain fields before calling services(), which copies them: a later change to `sources`
// or `workers` doesn't reach a model already built. The gate and the task queue are shared, so the
// test can still act on them during a scan.
struct Home {
    tw::test::FixtureTree tree;
    // Sources by file name; others are unknown.
    QHash<QString, DetectedSource> sources;
    std::shared_ptr<Gate> gate;  // describing the file named `gatedName` waits for it
    QString gatedName;
    std::optional<qint64> duSize = 8192;
    int workers = 2;
    std::size_t listSlots = 0;
    bool manualVisible = false;
    std::shared_ptr<std::deque<std::function<void()>>> visibleTasks = std::make_shared<std::deque<std::function<void()>>>();

    QString downloads() const { return tree.path(QStringLiteral("Downloads")); }

    DownloadsServices services() const {
        DownloadsServices s;
        const QString home = tree.root();
        s.realHome = [home] { return home; };
        s.configHome = [home] { return home + QStringLiteral("/.config"); };
        auto table = sources;
        auto g = gate;
        const QString gated = gatedName;
        s.detect = [table, g, gated](const QByteArray& path, ChromeDownloadProfiler*) {
            // Only the last path component is looked up, so files of the same name in different
            // folders get the same source. Without a slash, lastIndexOf gives -1 and mid(0) keeps
            // the whole path.
            const QString name = QFile::decodeName(path.mid(path.lastIndexOf('/') + 1));
            if (g && name == gated)
                g->wait();
            return table.value(name, DetectedSource{DownloadSource::unknown(), QStringLiteral("Unknown")});
        };
        s.history.copyFolder = QFile::encodeName(tree.path(QStringLiteral("copies")));
        s.workers = workers;
        s.listSlots = listSlots;
        auto du = duSize;
        s.sizeWithDu = [du](const QByteArray&, const platform::CancelToken&) { return du; };
        s.sizeByEnumeration = [](const QByteArray&, const platform::CancelToken&) { return qint64(4096); };
        if (manualVisible) {
            auto queue = visibleTasks;
            s.runVisibleTask = [queue](std::function<void()> task) { queue->push_back(std::move(task)); };
        }
        return s;
    }
    void runVisible(size_t index) {
        // The task leaves the queue before it runs, so later indexes move down by one: with two
        // queued, runVisible(1) then runVisible(0) lands the newer first. The events processed
        // afterwards deliver what the task posted.
        auto task = visibleTasks->at(index);
        visibleTasks->erase(visibleTasks->begin() + qsizetype(index));
        task();
        QCoreApplication::processEvents();
    }
};

inline bool settled(DownloadsVM& vm) {
    return waitFor([&] { return vm.stage() != DownloadsVM::Stage::scanning && vm.stage() != DownloadsVM::Stage::landing; }) &&
           waitFor([&] { return vm.items().isEmpty() || !vm.visibleItems().isEmpty() || vm.stage() == DownloadsVM::Stage::empty; });
}

// Gives the first match, or null when there is none. The pointer leads into `items`, so copy the
// item if the list may change.
inline const DownloadItem* byName(const QList<DownloadItem>& items, const QString& name) {
    for (const DownloadItem& i : items)
        if (i.name == name)
            return &i;
    return nullptr;
}

}  // namespace tw::test::downloads
