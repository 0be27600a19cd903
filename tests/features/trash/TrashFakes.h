/*
 * Stands in for the services a Trash model calls, so a test decides what is found, how large it is
 * and when each step may finish. A test fills the tables and switches first and then asks for the
 * services, which take copies; a table changed afterwards does not reach services already made.
 * Counters, the sizing log and the queue of held computations are shared instead, so the test sees
 * what the callbacks do to them.
 */
#pragma once

// Test doubles for the Trash model: locations, listings and entries from
// tables, folder sizes counted, visible-list computations held in a queue
// the test runs in any order, and a listing that blocks until released.
#include "features/trash/TrashCleanupVM.h"
#include "tests/common/Gate.h"
#include "tests/common/TestSupport.h"

#include <QCoreApplication>
#include <QHash>
#include <QElapsedTimer>
#include <QTest>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tw::test::trash {

using tw::test::Gate;


struct Fake {
    bool rootGranted = true;
    QList<TrashDomain> domains;
    // Names per Trash folder, or the error of its listing.
    QHash<QByteArray, std::variant<QList<QByteArray>, TrashListingError>> listings;
    // Entries by item path; items without one get a plain 100-byte file.
    QHash<QByteArray, TrashEntry> entries;
    std::shared_ptr<Gate> listingGate;  // when set, every listing waits for it
    std::shared_ptr<Gate> sizingGate;
    std::optional<qint64> duSize = 4096;
    qint64 walkSize = 2048;
    bool manualVisible = false;  // hold visible-list computations in `visibleTasks`

    std::shared_ptr<std::atomic<int>> duCalls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> walkCalls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::mutex> sizedMutex = std::make_shared<std::mutex>();
    std::shared_ptr<QList<QByteArray>> sized = std::make_shared<QList<QByteArray>>();
    std::shared_ptr<int> discoverCalls = std::make_shared<int>(0);
    std::shared_ptr<std::deque<std::function<void()>>> visibleTasks =
        std::make_shared<std::deque<std::function<void()>>>();

    // The callbacks capture copies and shared pointers, never the Fake itself, so the services may
    // outlive it.
    TrashCleanupServices services() const {
        TrashCleanupServices s;
        const bool granted = rootGranted;
        s.ensureAccess = [granted](const QString& folder) {
            TrashCleanupServices::Access a;
            a.granted = granted;
            a.url = folder;
            return a;
        };
        auto d = domains;
        auto calls = discoverCalls;
        s.discover = [d, calls](const QByteArray&) {
            ++*calls;
            return d;
        };
        auto l = listings;
        auto gate = listingGate;
        s.lister = [l, gate](const QByteArray& folder) -> std::variant<QList<QByteArray>, TrashListingError> {
            if (gate)
                gate->wait();
            // A folder missing from the table fails with ENOENT; an empty Trash needs an empty
            // list entered for it.
            return l.value(folder, TrashListingError{ENOENT, false});
        };
        s.wait = [](int) {};
        auto e = entries;
        s.makeEntry = [e](const QByteArray& url, const TrashDomain& domain) {
            TrashEntry entry = e.value(url);
            // An empty url is how a missing table entry is told, so an entry put in the table must
            // carry its url or it is replaced here. For "/t/a.txt" the last slash is at 2, which
            // gives the name "a.txt".
            if (entry.url.isEmpty()) {
                entry.url = url;
                entry.displayName = QString::fromUtf8(url.mid(url.lastIndexOf('/') + 1));
                entry.baseSize = 100;
                entry.category = TrashFileCategory::others;
            }
            // The id is new on each call and replaces the one in the table, so a test finds an
            // item by url or name, not by the id it entered.
            entry.id = QUuid::createUuid();
            entry.domain = domain;
            return entry;
        };
        auto du = duSize;
        auto duCount = duCalls;
        auto sg = sizingGate;
        auto m = sizedMutex;
        auto list = sized;
        s.sizeWithDu = [du, duCount, sg, m, list](const QByteArray& path, const platform::CancelToken&) {
            if (sg)
                sg->wait();
            // Counted after the gate, so calls still held there are not in duCalls yet.
            ++*duCount;
            std::lock_guard lock(*m);
            list->append(path);
            return du;
        };
        auto walk = walkSize;
        auto walkCount = walkCalls;
        s.sizeByEnumeration = [walk, walkCount](const QByteArray&, const platform::CancelToken&) {
            ++*walkCount;
            return walk;
        };
        if (manualVisible) {
            auto queue = visibleTasks;
            s.runVisibleTask = [queue](std::function<void()> task) { queue->push_back(std::move(task)); };
        }
        return s;
    }

    // Runs the held computation at `index` (oldest first) and delivers it.
    void runVisible(size_t index = 0) {
        // Taken out of the queue before it runs, because the task may add another one to the same
        // queue. An index past the end throws from at().
        auto task = visibleTasks->at(index);
        visibleTasks->erase(visibleTasks->begin() + qsizetype(index));
        task();
        QCoreApplication::processEvents();
    }
    void runAllVisible() {
        // Checks the queue again after each run, so computations added along the way are run too.
        while (!visibleTasks->empty())
            runVisible(0);
    }
};

inline TrashDomain diskDomain(const QByteArray& dir, const QString& name = QStringLiteral("Macintosh HD")) {
    return TrashDomain::disk(name, QStringLiteral("/"), dir);
}

inline TrashEntry entry(const QByteArray& url, TrashFileCategory category, qint64 baseSize,
                        std::optional<qint64> dateSecs = std::nullopt) {
    TrashEntry e;
    e.id = QUuid::createUuid();
    e.url = url;
    e.displayName = QString::fromUtf8(url.mid(url.lastIndexOf('/') + 1));
    e.category = category;
    e.baseSize = baseSize;
    // A negative baseSize makes the entry a folder; 0 still gives a file.
    e.isDirectory = baseSize < 0;
    if (dateSecs)
        e.date = QDateTime::fromSecsSinceEpoch(*dateSecs, Qt::UTC);
    return e;
}

inline bool waitFor(const std::function<bool()>& done) { return pumpUntil(done); }

inline QStringList names(const QList<TrashEntry>& entries) {
    QStringList out;
    for (const auto& e : entries)
        out << e.displayName;
    return out;
}

}  // namespace tw::test::trash
