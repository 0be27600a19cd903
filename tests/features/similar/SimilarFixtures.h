/*
 * Builds photo nodes with chosen hashes and supplies scan services whose answers the test
 * controls. A scan request is only recorded, with its progress and done callbacks, and stays open
 * until the test calls them. Grouping passes run at once or are queued, depending on deferPasses.
 * complete() answers and then drains the main-thread queue, so work posted there has run when it
 * returns.
 */
#pragma once

#include "features/similar/SimilarPhotosVM.h"
#include "platform/MainThread.h"
#include "tests/common/TestSupport.h"

#include <QFile>

#include <functional>
#include <vector>

namespace simfix {

// A photo node as the scan hands it out: hashed unless told otherwise.
inline PhotoNode photo(const QString& path, qint64 size, std::optional<quint64> hash,
                       std::optional<QDateTime> mtime = std::nullopt) {
    PhotoNode n;
    n.id = QUuid::createUuid();
    n.path = QFile::encodeName(path);
    n.size = size;
    if (hash)
        n.pHash64 = *hash;
    if (mtime)
        n.mtime = *mtime;
    return n;
}

// A hash with the lowest `bits` bits flipped from `base`.
inline quint64 away(quint64 base, int bits) { return base ^ ((quint64(1) << bits) - 1); }

// Services that answer when the test says so.
struct FakeEngine {
    struct Request {
        QByteArray root;
        TWScanService::Options options;
        TWScanService::ProgressCallback progress;
        SimilarPhotosServices::ScanDone done;
    };
    std::optional<QString> root = QStringLiteral("/fixture/home");
    std::vector<Request> requests;
    int cancelAllPosts = 0;
    std::vector<std::vector<QByteArray>> marked;
    bool deferPasses = false;
    std::vector<std::function<void()>> passes;

    // The callbacks capture this, so the engine must stay at its address and outlive their use.
    SimilarPhotosServices services() {
        SimilarPhotosServices s;
        s.resolveRoot = [this](const TWRootChoice&) { return root; };
        s.scan = [this](const QByteArray& r, const TWScanService::Options& o, TWScanService::ProgressCallback p,
                        SimilarPhotosServices::ScanDone d, QObject*) {
            requests.push_back({r, o, std::move(p), std::move(d)});
        };
        s.requestCancelAll = [this] { ++cancelAllPosts; };
        s.markDeleted = [this](const std::vector<QByteArray>& paths) { marked.push_back(paths); };
        s.runInBackground = [this](std::function<void()> job) {
            // Run inline, a pass is over before the call returns. Deferred, it lets a test end the
            // run first and then call the stored job late.
            if (deferPasses)
                passes.push_back(std::move(job));
            else
                job();
        };
        return s;
    }

    static TWScanService::Result finished(const std::vector<PhotoNode>& nodes) {
        TWScanService::Result r;
        r.nodes = TWScanService::NodeList(nodes);
        return r;
    }
    static TWScanService::Result cancelled() {
        TWScanService::Result r;
        r.outcome = TWScanService::Outcome::cancelled;
        return r;
    }
    // Completes the last request and runs what it posted.
    void complete(const std::vector<PhotoNode>& nodes) {
        // Answers the newest request only; at least one scan must have been requested, as back()
        // on an empty vector is undefined.
        requests.back().done(finished(nodes));
        platform::MainThread::drain();
    }
};

}  // namespace simfix
