#pragma once

// Test doubles of the space analyzer: a backend whose access answers, scans
// and guard are set by the test, trees built from (path, size) tables, and a
// test clock installed for the life of a fixture.
#include "features/space/SpaceAnalyzerVM.h"
#include "features/space/SizeTree.h"
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <thread>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace tw::test::space {

using ::space::SizeEntrySource;
using ::space::SizeTree;
using ::space::VectorEntrySource;

struct FileSpec {
    const char* path;
    qint64 size;
    bool isDir = false;
};

inline std::shared_ptr<VectorEntrySource> entries(const QByteArray& root, const std::vector<FileSpec>& files) {
    std::vector<SizeEntrySource::Entry> list;
    for (const FileSpec& f : files)
        list.push_back({QByteArray(f.path), f.size, f.isDir, false});
    return std::make_shared<VectorEntrySource>(root, std::move(list));
}

inline std::shared_ptr<SizeTree> buildTree(const SizeEntrySource& source) {
    auto tb = SizeTree::makeIntermediate(source);
    auto tree = SizeTree::makeTree(*tb, SizeTree::rootNameOf(source.rootPath()));
    tree->assignHues();
    return tree;
}

inline std::shared_ptr<SizeTree> buildTree(const QByteArray& root, const std::vector<FileSpec>& files) {
    return buildTree(*entries(root, files));
}

// Enough files for the chart to lay the tree out on a worker: 30 folders of
// 700 files, Hangul names, sizes all different. The files' paths point into
// paths.
struct LargeTreeFiles {
    std::vector<QByteArray> paths;
    std::vector<FileSpec> files;
};

inline LargeTreeFiles largeHangulTree() {
    LargeTreeFiles t;
    for (int f = 0; f < 30; ++f)
        for (int k = 0; k < 700; ++k)
            t.paths.push_back("/r/폴더 " + QByteArray::number(f) + "/파일 " + QByteArray::number(k));
    for (std::size_t i = 0; i < t.paths.size(); ++i)
        t.files.push_back({t.paths[i].constData(), qint64(1000 + 37 * (i / 700) + i % 700)});
    return t;
}

// The node at a path below the root ("" for the root).
inline std::uint32_t at(const SizeTree& tree, const QByteArray& rel) {
    return rel.isEmpty() ? SizeTree::root() : tree.indexOf(::space::stableNodeID(rel));
}

class FakeBackend final : public ::space::SpaceScanBackend {
public:
    struct PendingScan {
        QByteArray root;
        std::function<void(const Progress&)> progress;
        std::function<void(Completion)> done;
    };

    QString users = QStringLiteral("/home");
    // Answers of the access checks, by folder; a folder not listed is granted.
    // A list answers in turn, its last answer repeating.
    std::map<QString, std::vector<bool>> access;
    std::map<QString, int> accessAsked;
    std::vector<PendingScan> scans;
    int cancelRequests = 0;
    std::vector<QByteArray> marked;
    std::function<bool(const QByteArray&)> canDelete = [](const QByteArray&) { return true; };
    std::optional<double> usedFraction;
    QString volume;
    std::vector<QByteArray> revealed;

    QString usersRoot() override { return users; }
    void ensureAccess(const QString& folder, QObject* context, std::function<void(bool)> done) override {
        const int n = accessAsked[folder]++;
        bool granted = true;
        if (auto it = access.find(folder); it != access.end() && !it->second.empty())
            granted = it->second[std::min<std::size_t>(n, it->second.size() - 1)];
        platform::MainThread::post(context, [done, granted] { done(granted); });
    }
    void scan(const QByteArray& root, QObject*, std::function<void(const Progress&)> progress,
              std::function<void(Completion)> done) override {
        scans.push_back({root, std::move(progress), std::move(done)});
    }
    void requestCancel() override { ++cancelRequests; }
    void markDeleted(const std::vector<QByteArray>& paths) override {
        marked.insert(marked.end(), paths.begin(), paths.end());
    }
    bool canDeleteItem(const QByteArray& path) override { return canDelete(path); }
    std::optional<double> volumeUsedFraction(const QByteArray&) override { return usedFraction; }
    QString volumeName(const QByteArray&) override { return volume; }
    void reveal(const QByteArray& path) override { revealed.push_back(path); }

    // What the next finished scan could not read.
    qint64 unreadable = 0;
    QList<QByteArray> unreadablePaths;

    // Completes the newest scan with these entries.
    void finish(std::shared_ptr<const SizeEntrySource> source, std::size_t which = SIZE_MAX) {
        PendingScan& s = scans.at(which == SIZE_MAX ? scans.size() - 1 : which);
        Completion c;
        c.root = source->rootPath();
        c.entries = std::move(source);
        c.unreadable = unreadable;
        c.unreadablePaths = unreadablePaths;
        s.done(std::move(c));
    }
    void finishCancelled(std::size_t which = SIZE_MAX) {
        PendingScan& s = scans.at(which == SIZE_MAX ? scans.size() - 1 : which);
        Completion c;
        c.root = s.root;
        c.cancelled = true;
        s.done(std::move(c));
    }
};

// Runs posted steps until none is left.
inline void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        platform::MainThread::drain();
    }
}

// Asks the guard about these nodes and lets its answers arrive (from a
// worker, or from the fixture's in-place runner a turn later).
inline bool judged(const SpaceAnalyzerVM& vm, const std::vector<std::uint32_t>& nodes) {
    for (std::uint32_t n : nodes)
        vm.isDeletable(n);
    auto known = [&] {
        return std::all_of(nodes.begin(), nodes.end(), [&](std::uint32_t n) { return vm.isDeletabilityKnown(n); });
    };
    // The limit only turns a hang into a failure.
    QElapsedTimer timer;
    timer.start();
    while (!known()) {
        if (timer.elapsed() > 20000)
            return false;
        QCoreApplication::processEvents();
        platform::MainThread::drain();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// A view model on a fake backend, building its tree in place, on the test clock.
struct VMFixture {
    platform::TestClock clock;
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
    std::unique_ptr<SpaceAnalyzerVM> vm;

    explicit VMFixture(QString root = QStringLiteral("/r")) {
        platform::Clock::setCurrent(&clock);
        vm = std::make_unique<SpaceAnalyzerVM>(backend);
        vm->setBackgroundRunner([](std::function<void()> work) { work(); });
        vm->rootURLOf = [root](const TWRootChoice&) { return std::optional<QString>(root); };
    }
    ~VMFixture() {
        vm.reset();
        settle();
        platform::Clock::setCurrent(nullptr);
    }
    // Starts a run and lets it reach the scan service.
    void start() {
        vm->startScan();
        settle();
    }
    // Starts a run and publishes these entries.
    void scanned(std::shared_ptr<const SizeEntrySource> source) {
        start();
        backend->finish(std::move(source));
        settle();
    }
    std::uint32_t node(const QByteArray& rel) const { return at(*vm->scanTreeFull(), rel); }
};

}  // namespace tw::test::space
