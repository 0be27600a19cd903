/*
 * Drives the scan service through its public calls and checks what each waiting client receives. A
 * WalkGate, created before the request it is to catch, holds a walk so that a test can join it,
 * cancel it or mark files deleted while it is known to be running; release lets it go on. Results
 * of a walk arrive through the event loop, so tests wait with pumpUntil while a Client records
 * reports and results in order. Node ids are the evidence of reuse: a new walk gives new ids,
 * while a joined or reused result carries the old ones.
 */
#include "platform/Notifications.h"
#include "tests/common/TestSupport.h"
#include "tests/scan/ScanTestSupport.h"

using Options = TWScanService::Options;
using Result = TWScanService::Result;
using Outcome = TWScanService::Outcome;
using ProgressInfo = TWScanService::ProgressInfo;
using tw::test::bytes;
using tw::test::findNode;
using tw::test::pumpUntil;

namespace {

// Everything one client saw, in order.
struct Client {
    std::vector<ProgressInfo> progress;
    std::vector<Result> results;
    std::vector<std::string> events;  // "p" or "c", to check ordering
    std::string tag;

    TWScanService::ProgressCallback onProgress() {
        // The lambda keeps a pointer to this client, so the client must stay in place and alive
        // until its last callback has run.
        return [this](const ProgressInfo& p) {
            progress.push_back(p);
            events.push_back("p");
        };
    }
    TWScanService::CompletionCallback onCompletion(std::vector<std::string>* order = nullptr) {
        return [this, order](const Result& r) {
            results.push_back(r);
            events.push_back("c");
            if (order)
                order->push_back(tag);
        };
    }
};

class ScanService : public ::testing::Test {
protected:
    void SetUp() override {
        // Three files of 3, 2 and 1 bytes, 6 in all, and one file in the other tree. The node
        // counts and totalBytes checked below rest on these numbers.
        tree.file("a.txt", "aaa");
        tree.file("sub/b.txt", "bb");
        tree.file("sub/deeper/c.txt", "c");
        other.file("x.txt", "x");
    }
    tw::test::FixtureTree tree;
    tw::test::FixtureTree other;
    // Declared last, so it is destroyed first, while both trees still exist.
    TWScanService service;
};

}  // namespace

TEST_F(ScanService, IdenticalRequestsShareOneWalkAndFanOut) {
    tw::test::WalkGate gate;
    Client first, second;
    first.tag = "first";
    second.tag = "second";
    std::vector<std::string> order;
    service.scan(bytes(tree.root()), Options(), {}, first.onProgress(), first.onCompletion(&order));
    // Without this wait the second request might come before the walk has begun, and joining a
    // running walk would not be tested.
    ASSERT_TRUE(pumpUntil([&] { return gate.arrived() == 1; }));
    // Joins while the first walk runs: same key, no second walk.
    const QString link = tree.symlink("../" + QFileInfo(tree.root()).fileName() + "-link", tree.root());
    // The ../ in the link's name puts it beside the tree's root, not inside it, so the walk does
    // not meet it as an entry. It is therefore unlinked by hand further down.
    service.scan(bytes(link), Options(), {}, second.onProgress(), second.onCompletion(&order));
    gate.release();
    ASSERT_TRUE(pumpUntil([&] { return first.results.size() == 1 && second.results.size() == 1; }));
    EXPECT_EQ(gate.arrived(), 1);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    // Only the three files: default options leave out nodes for sub and sub/deeper.
    EXPECT_EQ(first.results[0].nodes.size(), 3u);
    EXPECT_EQ(second.results[0].nodes.front().id, first.results[0].nodes.front().id);  // the same result
    EXPECT_EQ(second.results[0].root, bytes(tree.root()));  // the walk's root
    // The joiner sees the final report before its completion.
    ASSERT_FALSE(second.progress.empty());
    EXPECT_EQ(second.progress.back().percentComplete, 1.0);
    EXPECT_EQ(second.events.back(), "c");
    EXPECT_EQ(first.progress.front().percentComplete, 0.0);
    EXPECT_EQ(service.cacheCount(), 1);
    ::unlink(bytes(link).constData());

    // Asked again after it finished: a new walk, the cache entry replaced.
    Client third;
    service.scan(bytes(tree.root()), Options(), {}, third.onProgress(), third.onCompletion());
    ASSERT_TRUE(pumpUntil([&] { return third.results.size() == 1; }));
    EXPECT_EQ(gate.arrived(), 2);
    EXPECT_NE(third.results[0].nodes.front().id, first.results[0].nodes.front().id);
    EXPECT_EQ(service.cacheCount(), 1);
}

TEST_F(ScanService, OneWalkAtATime) {
    tw::test::WalkGate gate;
    Client a, b;
    service.scan(bytes(tree.root()), Options(), {}, a.onProgress(), a.onCompletion());
    service.scan(bytes(other.root()), Options(), {}, b.onProgress(), b.onCompletion());
    // Waiting for a report to a proves that deliveries are getting through, so b's silence means
    // its walk has not begun rather than that its report is late.
    ASSERT_TRUE(pumpUntil([&] { return gate.arrived() == 1 && !a.progress.empty(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(b.progress.empty());  // the second request waits for the first walk
    gate.release();
    ASSERT_TRUE(pumpUntil([&] { return a.results.size() == 1 && b.results.size() == 1; }));
    EXPECT_EQ(gate.arrived(), 2);
    EXPECT_EQ(b.results[0].nodes.size(), 1u);
    for (const Client* c : {&a, &b}) {
        for (std::size_t i = 1; i < c->progress.size(); ++i)
            EXPECT_GE(c->progress[i].percentComplete, c->progress[i - 1].percentComplete);
        EXPECT_EQ(c->progress.back().percentComplete, 1.0);
    }
}

TEST_F(ScanService, CancelNotificationCompletesEveryWaiterOnceAsCancelled) {
    tw::test::WalkGate gate;
    Client running, joined, queued;
    // Three states to cancel: the request whose walk is held at the gate, one joined to that walk,
    // and one for another root still waiting its turn.
    service.scan(bytes(tree.root()), Options(), {}, running.onProgress(), running.onCompletion());
    ASSERT_TRUE(pumpUntil([&] { return gate.arrived() == 1; }));
    service.scan(bytes(tree.root()), Options(), {}, joined.onProgress(), joined.onCompletion());
    service.scan(bytes(other.root()), Options(), {}, queued.onProgress(), queued.onCompletion());

    platform::NotificationCenter::defaultCenter().post(TWScanServiceRequestCancel);
    // The gate is still closed here, so the cancelled completions must arrive without waiting for
    // the walk to end.
    ASSERT_TRUE(pumpUntil([&] { return running.results.size() == 1 && joined.results.size() == 1 &&
                                       queued.results.size() == 1; }));
    for (const Client* c : {&running, &joined, &queued}) {
        EXPECT_EQ(c->results[0].outcome, Outcome::cancelled);
        EXPECT_TRUE(c->results[0].nodes.empty());
    }

    // A newer request under the same key gets only its own walk.
    Client fresh;
    // Asked while the cancelled walk still hangs at the gate under the same key; joining it would
    // hand this client the partial nodes of a cancelled walk.
    service.scan(bytes(tree.root()), Options(), {}, fresh.onProgress(), fresh.onCompletion());
    gate.release();  // the cancelled walk ends now and delivers its partial result internally
    ASSERT_TRUE(pumpUntil([&] { return fresh.results.size() == 1; }));
    // Let any stray delivery arrive.
    ASSERT_TRUE(pumpUntil([&] { return gate.arrived() == 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(running.results.size(), 1u);
    EXPECT_EQ(joined.results.size(), 1u);
    EXPECT_EQ(queued.results.size(), 1u);  // never walked: cancelled before it started
    EXPECT_EQ(fresh.results.size(), 1u);
    EXPECT_EQ(fresh.results[0].outcome, Outcome::finished);
    EXPECT_EQ(fresh.results[0].nodes.size(), 3u);
    ASSERT_FALSE(fresh.progress.empty());
    EXPECT_EQ(fresh.progress.front().percentComplete, 0.0);  // nothing of the cancelled walk's 1.0 first
    EXPECT_EQ(std::count_if(fresh.progress.begin(), fresh.progress.end(),
                            [](const ProgressInfo& p) { return p.percentComplete == 1.0; }),
              1);
    const auto cached = service.cachedResult(bytes(tree.root()), Options());
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->nodes.size(), 3u);  // the finished walk, never the partial one
    EXPECT_FALSE(service.cachedResult(bytes(other.root()), Options()));
}

TEST_F(ScanService, MarkDeletedUsesTheDeletionEpoch) {
    EXPECT_EQ(service.markDeleted({}), 0);
    EXPECT_EQ(service.deletionEpoch(), 0u);

    tw::test::WalkGate gate;
    Client before;
    service.scan(bytes(tree.root()), Options(), {}, before.onProgress(), before.onCompletion());
    ASSERT_TRUE(pumpUntil([&] { return gate.arrived() == 1; }));
    // Marked while that walk runs: its result drops the file and everything
    // below the removed folder.
    EXPECT_EQ(service.markDeleted({bytes(tree.path("a.txt")), bytes(tree.path("sub/deeper"))}), 2);
    // The count covers newly marked paths only; a.txt is already marked, so it adds nothing.
    EXPECT_EQ(service.markDeleted({bytes(tree.path("a.txt"))}), 0);
    EXPECT_EQ(service.deletionEpoch(), 2u);
    gate.release();
    ASSERT_TRUE(pumpUntil([&] { return before.results.size() == 1; }));
    const Result& r = before.results[0];
    EXPECT_FALSE(findNode(r, "a.txt"));
    EXPECT_FALSE(findNode(r, "c.txt"));
    ASSERT_TRUE(findNode(r, "b.txt"));
    // 6 bytes less 3 for a.txt and 1 for c.txt, which went with its folder.
    EXPECT_EQ(r.totalBytes, 2);

    // A file created later at the same path is seen by a later scan.
    Client after;
    // markDeleted leaves the disk alone, so both files are still there and this walk meets them as
    // if newly created. Marks made before a walk starts must not filter it, hence the full 6
    // bytes.
    service.scan(bytes(tree.root()), Options(), {}, after.onProgress(), after.onCompletion());
    ASSERT_TRUE(pumpUntil([&] { return after.results.size() == 1; }));
    EXPECT_TRUE(findNode(after.results[0], "a.txt"));
    EXPECT_TRUE(findNode(after.results[0], "c.txt"));
    EXPECT_EQ(after.results[0].totalBytes, 6);
}

TEST_F(ScanService, MarkDeletedMatchesNodesUnderARootGivenThroughALink) {
    const QByteArray alias = bytes(other.symlink("alias", tree.root()));
    tw::test::WalkGate gate;
    Client c;
    service.scan(alias, Options(), {}, c.onProgress(), c.onCompletion());
    ASSERT_TRUE(pumpUntil([&] { return gate.arrived() == 1; }));
    // Removed by the path the result showed; counted once, by its real path.
    EXPECT_EQ(service.markDeleted({alias + "/a.txt", alias + "/sub/deeper"}), 2);
    EXPECT_EQ(service.markDeleted({bytes(tree.path("a.txt"))}), 0);
    gate.release();
    ASSERT_TRUE(pumpUntil([&] { return c.results.size() == 1; }));
    EXPECT_FALSE(findNode(c.results[0], "a.txt"));
    EXPECT_FALSE(findNode(c.results[0], "c.txt"));
    ASSERT_TRUE(findNode(c.results[0], "b.txt"));
    EXPECT_EQ(c.results[0].totalBytes, 2);
}

TEST_F(ScanService, ContextGoneDropsCallbacks) {
    Client c;
    auto ctx = std::make_unique<QObject>();
    service.scan(bytes(tree.root()), Options(), {}, c.onProgress(), c.onCompletion(), ctx.get());
    // Destroyed before the event loop has run, so the walk's deliveries find the context already
    // gone.
    ctx.reset();
    Client witness;
    // The same request without a context. Its completion shows that results are being delivered,
    // so the empty lists of c mean dropped callbacks, not late ones.
    service.scan(bytes(tree.root()), Options(), {}, witness.onProgress(), witness.onCompletion());
    ASSERT_TRUE(pumpUntil([&] { return witness.results.size() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(c.results.empty());
    EXPECT_TRUE(c.progress.empty());
}

TEST_F(ScanService, CacheAnswersAndSubtrees) {
    Client c;
    Options o;
    o.scanKey = QStringLiteral("spaceAnalyzer");
    service.scan(bytes(tree.path("sub")), o, {}, c.onProgress(), c.onCompletion());
    ASSERT_TRUE(pumpUntil([&] { return c.results.size() == 1; }));
    const auto reusable = service.reusableSubtrees(bytes(tree.root()), o);
    ASSERT_EQ(reusable.size(), 1u);
    EXPECT_EQ(reusable[0].root, bytes(tree.path("sub")));

    // A walk of the parent takes the cached subtree over unchanged.
    Client parent;
    service.scan(bytes(tree.root()), o, reusable, parent.onProgress(), parent.onCompletion());
    ASSERT_TRUE(pumpUntil([&] { return parent.results.size() == 1; }));
    const auto b = findNode(parent.results[0], "b.txt");
    ASSERT_TRUE(b);
    // A fresh walk would have made a new id for b.txt; the same id shows that the node came from
    // the cached result.
    EXPECT_EQ(b->id, findNode(c.results[0], "b.txt")->id);

    Client cached;
    service.scanWithCachePolicy(bytes(tree.path("sub")), o, true, std::nullopt, cached.onProgress(),
                                cached.onCompletion(), false);
    // No pumpUntil comes before this: the cache hit calls back inside the call itself, so a caller
    // must be ready for completion before it returns.
    ASSERT_EQ(cached.results.size(), 1u);  // answered at once
    EXPECT_EQ(cached.progress[0].scannedFiles, 2);

    const Result cut = TWScanService::subtreeResult(parent.results[0], bytes(tree.path("sub/deeper")));
    ASSERT_EQ(cut.nodes.size(), 1u);
    // The cut holds c.txt alone, so its total is that file's 1 byte and not the parent's 6.
    EXPECT_EQ(cut.totalBytes, cut.nodes[0].size);
}

TEST_F(ScanService, CancelScanStopsOnlyItsOwnRequest) {
    tw::test::WalkGate gate;
    Client mine, theirs;
    service.scan(bytes(tree.root()), Options(), {}, mine.onProgress(), mine.onCompletion());
    ASSERT_TRUE(pumpUntil([&] { return gate.arrived() == 1; }));
    service.scan(bytes(other.root()), Options(), {}, theirs.onProgress(), theirs.onCompletion());
    // Root and options together name the request to stop. The other root's request has equal
    // options and waits behind this one, and it must still run.
    service.cancelScan(bytes(tree.root()), Options());
    gate.release();
    ASSERT_TRUE(pumpUntil([&] { return mine.results.size() == 1 && theirs.results.size() == 1; }));
    EXPECT_EQ(mine.results[0].outcome, Outcome::cancelled);
    EXPECT_EQ(theirs.results[0].outcome, Outcome::finished);
    EXPECT_EQ(theirs.results[0].nodes.size(), 1u);
    EXPECT_FALSE(service.cachedResult(bytes(tree.root()), Options()));
}

TEST_F(ScanService, CacheIsBoundedByNodesLeastRecentlyUsedFirst) {
    tw::test::FixtureTree third;
    third.file("y.txt", "y");
    third.file("z.txt", "z");
    service.setCacheNodeLimit(5);
    // c lives only for this call, yet the callbacks point at it, so the helper waits for
    // completion before it returns. at(0) throws if no result came, where a plain index would be
    // undefined.
    auto scanned = [&](const tw::test::FixtureTree& t) {
        Client c;
        service.scan(bytes(t.root()), Options(), {}, c.onProgress(), c.onCompletion());
        EXPECT_TRUE(pumpUntil([&] { return c.results.size() == 1; }));
        return c.results.at(0);
    };
    const Result a = scanned(tree);   // 3 nodes
    const Result x = scanned(other);  // 1 node
    EXPECT_EQ(service.cacheCount(), 2);
    EXPECT_EQ(service.cachedNodeCount(), 4);
    ASSERT_TRUE(service.cachedResult(bytes(tree.root()), Options()));  // a use: tree is now the newer one
    // 3 + 1 + 2 = 6 nodes against a limit of 5. The lookup above made tree the more recent entry,
    // so other goes and 3 + 2 = 5 remain.
    const Result yz = scanned(third);  // 2 more: over the limit, the least recently used goes
    EXPECT_EQ(service.cachedNodeCount(), 5);
    EXPECT_TRUE(service.cachedResult(bytes(tree.root()), Options()));
    EXPECT_FALSE(service.cachedResult(bytes(other.root()), Options()));
    EXPECT_TRUE(service.cachedResult(bytes(third.root()), Options()));
    // What a client holds is untouched by the eviction.
    ASSERT_EQ(x.nodes.size(), 1u);
    EXPECT_EQ(x.nodes[0].name(), QByteArray("x.txt"));
    // A result larger than the whole cache is not kept; a lower limit evicts at once.
    service.setCacheNodeLimit(2);
    // The order of the lookups above matters: third was asked for last, so tree's 3 nodes go first
    // and third's 2 fit the limit. Had tree been the newer, both would have had to go.
    EXPECT_EQ(service.cacheCount(), 1);
    EXPECT_EQ(service.cachedNodeCount(), 2);
    // tree has 3 nodes and cannot fit in 2. It must be turned away without evicting first, or
    // third would be lost for nothing.
    const Result again = scanned(tree);
    EXPECT_FALSE(service.cachedResult(bytes(tree.root()), Options()));
    EXPECT_TRUE(service.cachedResult(bytes(third.root()), Options()));  // nothing made room for it in vain
    EXPECT_EQ(service.cachedNodeCount(), 2);
}
