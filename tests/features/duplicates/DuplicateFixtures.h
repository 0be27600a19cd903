/*
 * Supplies hashed file nodes and a test-driven engine for duplicate finder tests. A test passes
 * the result of services() to the code under test, whose calls then land in the FakeEngine's
 * fields. Searches stay pending until the test invokes the stored callbacks, so it decides when
 * and in which order results arrive.
 */
#pragma once

#include "features/duplicates/DuplicateFinderVM.h"
#include "tests/common/TestSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>

#include <functional>
#include <vector>

namespace dupfix {

// A file node as the engine hands it out after confirmation: the full hash
// stands for its contents (equal contents, equal hash).
inline DupNode node(const QString& path, qint64 size, const QByteArray& contents,
                    std::optional<QDateTime> mtime = std::nullopt) {
    DupNode n;
    n.id = QUuid::createUuid();
    n.path = QFile::encodeName(path);
    n.size = size;
    // Only a null array leaves the hash unset, marking the file unconfirmed; an empty but non-null
    // one is still hashed.
    if (!contents.isNull())
        n.fullHash = QCryptographicHash::hash(contents, QCryptographicHash::Sha256);
    // Depends on size alone: any two 500-byte nodes share "q500", even when their contents differ.
    n.quickHash = QByteArray("q") + QByteArray::number(size);
    if (mtime)
        n.mtime = *mtime;
    return n;
}

inline std::vector<QByteArray> pathsOf(const DupGroup& g) {
    std::vector<QByteArray> out;
    for (const DupNode& f : g.files)
        out.push_back(f.path);
    return out;
}

using tw::test::pumpUntil;

// Services that answer when the test says so: every request is recorded and
// completed (or cancelled) by the test.
struct FakeEngine {
    struct Request {
        QByteArray root;
        TWScanService::Options options;
        bool useFullHash = false;
        TWScanService::ProgressCallback progress;
        DuplicateFinderServices::GroupsDone done;
    };
    std::optional<QString> root = QStringLiteral("/fixture/home");
    bool grantAccess = true;
    // When false, callbacks queue in pendingAccess and grantAccess is not consulted; the test
    // passes the answer itself.
    bool answerAccessAtOnce = true;
    std::vector<std::function<void(bool)>> pendingAccess;
    std::vector<Request> requests;
    int cancelAllPosts = 0;
    std::vector<std::vector<QByteArray>> marked;

    // The lambdas capture this, so the engine must outlive the services and stay at its address.
    // Fields are read at call time, so later changes take effect.
    DuplicateFinderServices services() {
        DuplicateFinderServices s;
        s.resolveRoot = [this](const TWRootChoice&) { return root; };
        s.ensureAccess = [this](const QString&, QObject*, std::function<void(bool)> done) {
            if (answerAccessAtOnce)
                done(grantAccess);
            else
                pendingAccess.push_back(std::move(done));
        };
        s.findDuplicates = [this](const QByteArray& r, const TWScanService::Options& o, bool full,
                                  TWScanService::ProgressCallback p, DuplicateFinderServices::GroupsDone d, QObject*) {
            requests.push_back({r, o, full, std::move(p), std::move(d)});
        };
        // Only counts; recorded requests stay open until the test calls their done.
        s.requestCancelAll = [this] { ++cancelAllPosts; };
        s.markDeleted = [this](const std::vector<QByteArray>& paths) { marked.push_back(paths); };
        // Runs the job inline, so it has finished when the call returns.
        s.runInBackground = [](std::function<void()> job) { job(); };
        return s;
    }
};

}  // namespace dupfix
