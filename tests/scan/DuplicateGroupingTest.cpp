#include "tests/common/TestSupport.h"
#include "tests/scan/ScanTestSupport.h"

#include "platform/Notifications.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <unistd.h>

using Node = TWScanService::Node;
using Result = TWScanService::Result;
using Group = TWScanService::Group;
using tw::test::bytes;
using tw::test::pumpUntil;

namespace {

Node fileNode(const QByteArray& path, qint64 size, const char* quick, std::optional<qint64> inode = std::nullopt) {
    Node n;
    n.id = QUuid::createUuid();
    n.path = path;
    n.size = size;
    if (quick)
        n.quickHash = QByteArray(quick);
    if (inode) {
        n.dev = 1;
        n.inode = inode;
    }
    return n;
}

std::vector<std::vector<QByteArray>> pathsOf(const std::vector<Group>& groups) {
    std::vector<std::vector<QByteArray>> out;
    for (const Group& g : groups) {
        std::vector<QByteArray> paths;
        for (const Node& n : g)
            paths.push_back(n.path);
        out.push_back(paths);
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct Answer {
    std::vector<Group> groups;
    std::vector<qint64> progress;
    int completions = 0;
};

Answer group(const Result& r, bool full, const TWScanService::FullHashFunction& hash = {}) {
    Answer a;
    TWScanService::groupDuplicates(
        r, full,
        [&](std::vector<Group> g) {
            a.groups = std::move(g);
            ++a.completions;
        },
        [&](const TWScanService::ProgressInfo& p) { a.progress.push_back(p.scannedFiles); }, hash);
    return a;
}

}  // namespace

TEST(DuplicateGrouping, BucketsAndConfirmationWithInjectedHashes) {
    // Contents by path: the injected full hash stands for the file's bytes.
    const std::map<QByteArray, QByteArray> contents = {
        {"/t/a", "same"}, {"/t/b", "same"}, {"/t/c", "same"}, {"/t/d", "other"}, {"/t/e", "x"}, {"/t/f", "y"}};
    std::atomic<int> reads{0};
    const auto hash = [&](const QByteArray& path) -> std::optional<QByteArray> {
        ++reads;
        auto it = contents.find(path);
        if (it == contents.end())
            return std::nullopt;  // cannot be opened
        return it->second;
    };
    std::vector<Node> nodes = {fileNode("/t/a", 10, "q", 1), fileNode("/t/b", 10, "q", 2), fileNode("/t/c", 10, "q", 3),
                               fileNode("/t/d", 10, "q", 4),  // same samples, other contents
                               fileNode("/t/e", 20, "r", 5), fileNode("/t/f", 20, "r", 6),
                               fileNode("/t/g", 30, nullptr, 7), fileNode("/t/h", 30, nullptr, 8),  // never hashed
                               fileNode("/t/gone1", 40, "s", 9), fileNode("/t/gone2", 40, "s", 10)};
    nodes[6].fullHash = nodes[7].fullHash = QByteArray("equal");
    Result r;
    r.nodes = nodes;

    const Answer quick = group(r, false, hash);
    EXPECT_EQ(reads, 0);
    EXPECT_TRUE(quick.progress.empty());
    EXPECT_EQ(pathsOf(quick.groups), (std::vector<std::vector<QByteArray>>{
                                         {"/t/a", "/t/b", "/t/c", "/t/d"}, {"/t/e", "/t/f"}, {"/t/gone1", "/t/gone2"}}));

    const Answer full = group(r, true, hash);
    EXPECT_EQ(full.completions, 1);
    // Unreadable members are left out rather than confirmed.
    EXPECT_EQ(pathsOf(full.groups), (std::vector<std::vector<QByteArray>>{{"/t/a", "/t/b", "/t/c"}}));
    EXPECT_EQ(full.progress.back(), 8);  // every member hashed, readable or not
    for (const Node& n : full.groups[0])
        EXPECT_EQ(n.fullHash, QByteArray("same"));
    EXPECT_FALSE(r.nodes[0].fullHash.has_value());  // the input is unchanged
}

TEST(DuplicateGrouping, EmptyAndAlreadyHashedInputs) {
    const Answer none = group(Result(), true, [](const QByteArray&) { return QByteArray("h"); });
    EXPECT_TRUE(none.groups.empty());
    EXPECT_EQ(none.progress, (std::vector<qint64>{0}));

    std::vector<Node> hashed = {fileNode("/t/a", 5, "q", 1), fileNode("/t/b", 5, "q", 2)};
    hashed[0].fullHash = hashed[1].fullHash = QByteArray("h");
    Result r;
    r.nodes = hashed;
    std::atomic<int> reads{0};
    const Answer a = group(r, true, [&](const QByteArray&) -> std::optional<QByteArray> {
        ++reads;
        return QByteArray("h");
    });
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(a.progress, (std::vector<qint64>{0}));
    EXPECT_EQ(a.groups.size(), 1u);

    // Empty files share one bucket and form one group.
    Result empties;
    empties.nodes = {fileNode("/t/e1", 0, "E", 11), fileNode("/t/e2", 0, "E", 12), fileNode("/t/e3", 0, "E", 13)};
    EXPECT_EQ(group(empties, false).groups.at(0).size(), 3u);
}

TEST(DuplicateGrouping, AFileIsNeverItsOwnDuplicate) {
    tw::test::FixtureTree tree;
    tree.file("orig.bin", "content");
    tree.hardlink("link1.bin", "orig.bin");
    tree.hardlink("link2.bin", "orig.bin");
    tree.file("copy.bin", "content");
    std::vector<Node> nodes;
    // Nodes without a status of their own: grouping reads it.
    for (const char* name : {"orig.bin", "link1.bin", "link2.bin"})
        nodes.push_back(fileNode(bytes(tree.path(name)), 7, "q"));
    Result r;
    r.nodes = nodes;
    const Answer links = group(r, false);
    EXPECT_TRUE(links.groups.empty());  // three names of one file

    nodes.push_back(fileNode(bytes(tree.path("copy.bin")), 7, "q"));
    r.nodes = nodes;
    const Answer withCopy = group(r, false);
    ASSERT_EQ(withCopy.groups.size(), 1u);
    // The first node in scan order stands for the file.
    EXPECT_EQ(pathsOf(withCopy.groups),
              (std::vector<std::vector<QByteArray>>{{bytes(tree.path("orig.bin")), bytes(tree.path("copy.bin"))}}));
}

// Needs the real hashes: the duplicate search end to end on disk.
TEST(DuplicateGrouping, FindDuplicatesOnDisk) {
    TW_REQUIRE_REAL_HASHES();
    tw::test::FixtureTree tree;
    QByteArray big(9000, 'a');
    for (int i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + (i * 7) % 26);
    tree.file("one/orig.dat", big);
    tree.file("two/copy.dat", big);
    tree.hardlink("two/hard.dat", "one/orig.dat");
    tree.symlink("two/soft.dat", tree.path("one/orig.dat"));
    QByteArray middle = big;
    middle[4500] = '#';  // outside the sampled regions
    tree.file("three/middle.dat", middle);
    QByteArray last = big;
    last[last.size() - 1] = '#';
    tree.file("three/last.dat", last);
    tree.file("e1.txt", "");
    tree.file("e2.txt", "");
    tree.file("unique.dat", QByteArray(1234, 'u'));

    TWScanService service;
    for (bool full : {true, false}) {
        std::optional<std::vector<Group>> answer;
        TWScanService::Outcome outcome{};
        service.findDuplicates(bytes(tree.root()), TWScanService::Options(), full, {},
                               [&](std::vector<Group> g, TWScanService::Outcome o) {
                                   answer = std::move(g);
                                   outcome = o;
                               });
        ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(outcome, TWScanService::Outcome::finished);
        auto groups = pathsOf(*answer);
        // The hard link is the same file as orig.dat; whichever of the two the
        // walk met first stands for it.
        for (auto& g : groups) {
            for (auto& p : g) {
                if (p.endsWith("hard.dat"))
                    p = bytes(tree.path("one/orig.dat"));
            }
            std::sort(g.begin(), g.end());
        }
        std::sort(groups.begin(), groups.end());
        auto now = pathsOf(TWScanService::findDuplicatesNow(bytes(tree.root()), TWScanService::Options(), full));
        for (auto& g : now) {
            for (auto& p : g) {
                if (p.endsWith("hard.dat"))
                    p = bytes(tree.path("one/orig.dat"));
            }
            std::sort(g.begin(), g.end());
        }
        std::sort(now.begin(), now.end());
        EXPECT_EQ(now, groups);
        if (full) {
            EXPECT_EQ(groups, (std::vector<std::vector<QByteArray>>{
                                  {bytes(tree.path("e1.txt")), bytes(tree.path("e2.txt"))},
                                  {bytes(tree.path("one/orig.dat")), bytes(tree.path("two/copy.dat"))}}));
            for (const Group& g : *answer)
                for (const Node& n : g)
                    EXPECT_EQ(n.fullHash->size(), 32);
        } else {
            // Without confirmation the middle-byte variant shares the samples.
            EXPECT_EQ(groups.size(), 2u);
            EXPECT_EQ(groups[1].size(), 3u);
        }
    }
}

// Files that are confirmed by their bytes are opened by the path made from
// the walk's folders when their turn comes: names in Hangul, with a newline
// or with bytes that are not UTF-8, and a branch 40 folders deep. Two
// searches of one root share the walk, and each gets every group.
TEST(DuplicateGrouping, ConfirmationOpensOddNamesAndDeepFilesAndAnswersEveryWaiter) {
    TW_REQUIRE_REAL_HASHES();
    tw::test::FixtureTree tree;
    QByteArray big(5000, 'a');
    for (int i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + (i * 11) % 26);
    std::vector<QByteArray> copies;
    copies.push_back(bytes(tree.file(QStringLiteral("한글 폴더/사진.bin"), big)));
    copies.push_back(bytes(tree.file(QStringLiteral("new\nline/a.bin"), big)));
    const QByteArray raw = bytes(tree.root()) + "/raw\xff\xfe";
    ASSERT_EQ(::mkdir(raw.constData(), 0755), 0);
    copies.push_back(raw + "/b\xff.bin");
    const int fd = ::open(copies.back().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, big.constData(), size_t(big.size())), big.size());
    ::close(fd);
    const tw::test::DeepChain chain(tree.root(), 40, "deep.bin", big);
    copies.push_back(chain.bottom() + "/deep.bin");
    QByteArray middle = big;
    middle[2500] = '#';  // outside the samples: only the comparison tells it apart
    tree.file(QStringLiteral("한글 폴더/variant.bin"), middle);
    std::sort(copies.begin(), copies.end());

    TWScanService service;
    std::vector<std::optional<std::vector<Group>>> answers(2);
    for (auto& answer : answers)
        service.findDuplicates(bytes(tree.root()), TWScanService::Options(), true, {},
                               [&answer](std::vector<Group> g, TWScanService::Outcome) { answer = std::move(g); });
    ASSERT_TRUE(pumpUntil([&] { return answers[0].has_value() && answers[1].has_value(); }));
    auto sorted = [](std::vector<std::vector<QByteArray>> groups) {
        for (auto& g : groups)
            std::sort(g.begin(), g.end());
        return groups;
    };
    for (const auto& answer : answers)
        EXPECT_EQ(sorted(pathsOf(*answer)), (std::vector<std::vector<QByteArray>>{copies}));
    EXPECT_EQ(sorted(pathsOf(TWScanService::findDuplicatesNow(bytes(tree.root()), TWScanService::Options(), true))),
              (std::vector<std::vector<QByteArray>>{copies}));
    // Names that are not text are removed here, by their bytes.
    ::unlink((raw + "/b\xff.bin").constData());
    ::rmdir(raw.constData());
}

TEST(DuplicateGrouping, FindDuplicatesPassesCancelThrough) {
    tw::test::FixtureTree tree;
    tree.file("a", "1");
    tree.file("b", "1");
    TWScanService service;
    tw::test::WalkGate gate;
    std::optional<TWScanService::Outcome> outcome;
    std::vector<Group> groups{Group{}};
    service.findDuplicates(bytes(tree.root()), TWScanService::Options(), true, {},
                           [&](std::vector<Group> g, TWScanService::Outcome o) {
                               groups = std::move(g);
                               outcome = o;
                           });
    ASSERT_TRUE(pumpUntil([&] { return gate.arrived() == 1; }));
    platform::NotificationCenter::defaultCenter().post(TWScanServiceRequestCancel);
    ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, TWScanService::Outcome::cancelled);
    EXPECT_TRUE(groups.empty());
}

namespace {

// Holds a duplicate search in its confirmation: the first piece it is about
// to read waits until released; later ones are counted.
class ConfirmGate : public tw::test::HoldGate {
public:
    ConfirmGate() {
        TWScanOperation::setConfirmChunkHookForTesting([this] { pass(arrived() == 0); });
    }
    ~ConfirmGate() {
        release();
        TWScanOperation::setConfirmChunkHookForTesting({});
    }
    int calls() { return arrived(); }
};

struct Search {
    std::vector<TWScanService::ProgressInfo> progress;
    std::vector<std::pair<std::vector<Group>, TWScanService::Outcome>> answers;
    TWScanService::ProgressCallback onProgress() {
        return [this](const TWScanService::ProgressInfo& p) { progress.push_back(p); };
    }
    TWScanService::DuplicatesCallback onAnswer() {
        return [this](std::vector<Group> g, TWScanService::Outcome o) { answers.emplace_back(std::move(g), o); };
    }
};

}  // namespace

TEST(DuplicateGrouping, ACancelStopsTheSearchWhileItHashes) {
    TW_REQUIRE_REAL_HASHES();
    tw::test::FixtureTree tree;
    const QByteArray big(6 << 20, 'z');  // several chunks each
    tree.file("a.bin", big);
    tree.file("b.bin", big);
    TWScanService service;
    ConfirmGate gate;
    Search first, joined;
    service.findDuplicates(bytes(tree.root()), TWScanService::Options(), true, first.onProgress(), first.onAnswer());
    ASSERT_TRUE(pumpUntil([&] { return gate.calls() >= 1; }));
    // Still in flight while it hashes: an identical search joins it.
    service.findDuplicates(bytes(tree.root()), TWScanService::Options(), true, joined.onProgress(), joined.onAnswer());
    // Reports posted before the search was held arrive; then nothing more may.
    QCoreApplication::processEvents();
    const std::size_t reportsBeforeCancel = first.progress.size();
    platform::NotificationCenter::defaultCenter().post(TWScanServiceRequestCancel);
    // Answered while the hashing thread is still held: nothing waits for it.
    ASSERT_TRUE(pumpUntil([&] { return first.answers.size() == 1 && joined.answers.size() == 1; }));
    gate.release();
    for (const Search* s : {&first, &joined}) {
        EXPECT_EQ(s->answers[0].second, TWScanService::Outcome::cancelled);
        EXPECT_TRUE(s->answers[0].first.empty());
    }
    // The request is over: a plain scan runs next, and once it has finished
    // the search has stopped at the next chunk without a word more.
    std::optional<Result> after;
    service.scan(bytes(tree.root()), TWScanService::Options(), {}, {},
                 [&](const Result& r) { after = r; });
    ASSERT_TRUE(pumpUntil([&] { return after.has_value(); }));
    QCoreApplication::processEvents();
    EXPECT_LE(gate.calls(), 2);
    EXPECT_EQ(first.answers.size(), 1u);
    EXPECT_EQ(joined.answers.size(), 1u);
    EXPECT_EQ(first.progress.size(), reportsBeforeCancel);
}

TEST(DuplicateGrouping, SearchProgressRisesThroughItsStages) {
    TW_REQUIRE_REAL_HASHES();
    tw::test::FixtureTree tree;
    for (int i = 0; i < 30; ++i) {
        tree.file(QString("d%1/copy.bin").arg(i), QByteArray(5000, 'c'));
        tree.file(QString("d%1/own.bin").arg(i), QByteArray(100 + i, 'o'));
    }
    TWScanService service;
    Search s;
    service.findDuplicates(bytes(tree.root()), TWScanService::Options(), true, s.onProgress(), s.onAnswer());
    ASSERT_TRUE(pumpUntil([&] { return s.answers.size() == 1; }));
    ASSERT_EQ(s.answers[0].first.size(), 1u);
    EXPECT_EQ(s.answers[0].first[0].size(), 30u);
    ASSERT_GE(s.progress.size(), 2u);
    for (std::size_t i = 1; i < s.progress.size(); ++i)
        EXPECT_GE(s.progress[i].percentComplete, s.progress[i - 1].percentComplete) << i;
    EXPECT_EQ(s.progress.back().percentComplete, 1.0);
    // The hashing stage's own count: 30 quick hashes, then 30 files confirmed.
    EXPECT_EQ(s.progress.back().scannedFiles, 60);
    // The walk fills the first half only.
    const auto walkEnd = std::find_if(s.progress.begin(), s.progress.end(),
                                      [](const auto& p) { return p.scannedDirs == 31; });
    ASSERT_NE(walkEnd, s.progress.end());
    EXPECT_LE(walkEnd->percentComplete, 0.5);
}

namespace {

QByteArray patternedBytes(qsizetype size, int seed) {
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131 + i / 997 + seed) % 251);
    return data;
}

QByteArray sha256(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha256); }

std::vector<std::vector<QByteArray>> namesOf(const std::vector<Group>& groups) {
    std::vector<std::vector<QByteArray>> out;
    for (const Group& g : groups) {
        std::vector<QByteArray> names;
        for (const Node& n : g)
            names.push_back(n.name());
        std::sort(names.begin(), names.end());
        out.push_back(names);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Files of one size and equal samples are told apart by their bytes, piece
// by piece; each member of a group still gets the SHA-256 of its whole file.
TEST(DuplicateGrouping, ConfirmationComparesBytesAndGivesEachItsFullDigest) {
    tw::test::FixtureTree tree;
    const QByteArray a = patternedBytes(700 * 1024, 1);  // three pieces of 256 KiB
    QByteArray b = a;
    b[600000] = static_cast<char>(b[600000] ^ 1);  // in the third piece, not sampled
    QByteArray c = a;
    c[300000] = static_cast<char>(c[300000] ^ 1);  // in the second piece
    QByteArray d = a;
    d[d.size() - 1] = static_cast<char>(d[d.size() - 1] ^ 1);  // sampled: another quick hash
    for (const char* name : {"a1", "a2", "a3"})
        tree.file(name, a);
    tree.file("b1", b);
    tree.file("sub/b2", b);
    tree.file("c", c);
    tree.file("d", d);

    const std::vector<Group> groups = TWScanService::findDuplicatesNow(bytes(tree.root()), TWScanService::Options(), true);
    EXPECT_EQ(namesOf(groups), (std::vector<std::vector<QByteArray>>{{"a1", "a2", "a3"}, {"b1", "b2"}}));
    for (const Group& g : groups) {
        const QByteArray& content = g.front().name().startsWith('a') ? a : b;
        for (const Node& n : g) {
            EXPECT_EQ(n.fullHash, sha256(content)) << n.path.toStdString();
            EXPECT_EQ(n.quickHash, g.front().quickHash);
        }
    }

    // The same through grouping of a walk that hashed its samples.
    TWScanService::Options sampled;
    sampled.computeQuickHash = true;
    const Result r = TWScanOperation::walk(bytes(tree.root()), sampled);
    const Answer answer = group(r, true);
    EXPECT_EQ(namesOf(answer.groups), namesOf(groups));
    for (const Group& g : answer.groups)
        for (const Node& n : g)
            EXPECT_EQ(n.fullHash, sha256(g.front().name().startsWith('a') ? a : b));
}

TEST(DuplicateGrouping, AFileThatChangesWhileItIsComparedSplitsOff) {
    tw::test::FixtureTree tree;
    const QByteArray content = patternedBytes(700 * 1024, 2);
    for (const char* name : {"x1", "x2", "x3"})
        tree.file(name, content);
    const QByteArray changing = bytes(tree.path("x3"));
    int calls = 0;
    TWScanOperation::setConfirmChunkHookForTesting([&] {
        if (++calls == 2) {
            // Written to (here: its time) while the group is being read.
            const struct timespec times[2] = {{0, UTIME_OMIT}, {1234567, 0}};
            ::utimensat(AT_FDCWD, changing.constData(), times, 0);
        }
    });
    const std::vector<Group> groups = TWScanService::findDuplicatesNow(bytes(tree.root()), TWScanService::Options(), true);
    TWScanOperation::setConfirmChunkHookForTesting({});
    ASSERT_GE(calls, 2);
    EXPECT_EQ(namesOf(groups), (std::vector<std::vector<QByteArray>>{{"x1", "x2"}}));
}

// A file whose name comes to stand for other bytes while its group is
// compared (an editor saving by rename) is left out: the group is what the
// names hold, for whoever deletes by name afterwards. Both ways of
// confirming: all files of a size open at once, and in batches.
TEST(DuplicateGrouping, AFileReplacedByOtherBytesWhileComparedIsLeftOut) {
    for (const int count : {3, 140}) {
        SCOPED_TRACE(count);
        tw::test::FixtureTree tree;
        const QByteArray content = patternedBytes(700 * 1024, 6);
        for (int i = 0; i < count; ++i)
            tree.file(QString("\u00e9t\u00e9 %1").arg(i, 3, 10, QLatin1Char('0')), content);
        const QByteArray root = bytes(QFileInfo(tree.root()).canonicalFilePath()) + '/';
        const QByteArray other = patternedBytes(700 * 1024, 7);
        tree.file("replacement", other);
        QByteArray replaced;
        TWScanOperation::setConfirmChunkHookForTesting([&] {
            if (!replaced.isEmpty())
                return;
            // The first open member of the content gets other bytes of the
            // same size under its name.
            QDir fds(QStringLiteral("/proc/self/fd"));
            for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
                const QByteArray target = QFile::encodeName(QFile::symLinkTarget(fds.filePath(fd)));
                if (target.startsWith(root) && !target.endsWith("replacement") && !target.contains(".new")) {
                    replaced = target;
                    break;
                }
            }
            if (replaced.isEmpty())
                return;
            const QByteArray temporary = replaced + ".new";
            ASSERT_EQ(::link((root + "replacement").constData(), temporary.constData()), 0);
            ASSERT_EQ(::rename(temporary.constData(), replaced.constData()), 0);
        });
        const std::vector<Group> groups = TWScanService::findDuplicatesNow(bytes(tree.root()), TWScanService::Options(), true);
        TWScanOperation::setConfirmChunkHookForTesting({});
        ASSERT_FALSE(replaced.isEmpty());
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups.front().size(), std::size_t(count - 1));
        for (const Node& n : groups.front()) {
            EXPECT_FALSE(replaced.endsWith('/' + n.name())) << n.path.toStdString() << " holds other bytes now";
            EXPECT_EQ(n.fullHash, sha256(content));
        }
    }
}

// The same for files of 1 KiB or less, whose sample is their whole content:
// one given other bytes of its size by rename after it was read is left out.
TEST(DuplicateGrouping, ASmallFileReplacedAfterItWasReadIsLeftOut) {
    for (const int count : {3, 140}) {
        SCOPED_TRACE(count);
        tw::test::FixtureTree tree;
        const QByteArray content = patternedBytes(700, 8);
        for (int i = 0; i < count; ++i)
            tree.file(QString("\u00e9t\u00e9 %1").arg(i, 3, 10, QLatin1Char('0')), content);
        tree.file("replacement", patternedBytes(700, 9));
        const QByteArray victim = bytes(tree.path("\u00e9t\u00e9 001"));
        int calls = 0;
        TWScanOperation::setConfirmChunkHookForTesting([&] {
            if (calls++ > 0)
                return;
            const QByteArray temporary = victim + ".new";
            ASSERT_EQ(::link(bytes(tree.path("replacement")).constData(), temporary.constData()), 0);
            ASSERT_EQ(::rename(temporary.constData(), victim.constData()), 0);
        });
        const std::vector<Group> groups = TWScanService::findDuplicatesNow(bytes(tree.root()), TWScanService::Options(), true);
        TWScanOperation::setConfirmChunkHookForTesting({});
        ASSERT_EQ(calls, 1);
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups.front().size(), std::size_t(count - 1));
        for (const Node& n : groups.front()) {
            EXPECT_NE(n.name(), "\u00e9t\u00e9 001") << "holds other bytes now";
            EXPECT_EQ(n.fullHash, sha256(content));
        }
    }
}

// More files of one content than a group may hold open at once: confirmed
// in batches, the groups are still whole and exact.
TEST(DuplicateGrouping, ManyFilesOfOneSizeAreConfirmedInBatches) {
    tw::test::FixtureTree tree;
    const QByteArray even = patternedBytes(3000, 3), odd = patternedBytes(3000, 4);
    for (int i = 0; i < 140; ++i)
        tree.file(QString("f%1").arg(i, 3, 10, QLatin1Char('0')), i % 2 ? odd : even);
    const std::vector<Group> groups = TWScanService::findDuplicatesNow(bytes(tree.root()), TWScanService::Options(), true);
    ASSERT_EQ(groups.size(), 2u);
    for (const Group& g : groups) {
        EXPECT_EQ(g.size(), 70u);
        const bool isOdd = g.front().name().endsWith('1') || g.front().name().endsWith('3') ||
                           g.front().name().endsWith('5') || g.front().name().endsWith('7') ||
                           g.front().name().endsWith('9');
        for (const Node& n : g)
            EXPECT_EQ(n.fullHash, sha256(isOdd ? odd : even)) << n.path.toStdString();
    }
}

// A file that stops being the one the walk saw (here: replaced by another
// name of a member) while an earlier batch of its group is compared is left
// out, however many batches the group needs: never grouped with itself.
TEST(DuplicateGrouping, AFileReplacedBeforeItsBatchIsLeftOut) {
    tw::test::FixtureTree tree;
    const QByteArray content = patternedBytes(3000, 5);
    for (int i = 0; i < 140; ++i)
        tree.file(QString("f%1").arg(i, 3, 10, QLatin1Char('0')), content);
    const QByteArray root = bytes(QFileInfo(tree.root()).canonicalFilePath()) + '/';
    std::set<QByteArray> openAtFirstPiece;
    TWScanOperation::setConfirmChunkHookForTesting([&] {
        if (!openAtFirstPiece.empty())
            return;
        // The members of the batch being compared are open now; every other
        // file becomes one more name of one of them.
        QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
            const QByteArray target = QFile::encodeName(QFile::symLinkTarget(fds.filePath(fd)));
            if (target.startsWith(root))
                openAtFirstPiece.insert(target.mid(root.size()));
        }
        if (openAtFirstPiece.empty())
            return;  // asked before a batch is open
        const QByteArray kept = root + *openAtFirstPiece.begin();
        for (int i = 0; i < 140; ++i) {
            const QByteArray name = QString("f%1").arg(i, 3, 10, QLatin1Char('0')).toLatin1();
            if (openAtFirstPiece.count(name))
                continue;
            const QByteArray path = root + name;
            const QByteArray temporary = path + ".new";
            ASSERT_EQ(::link(kept.constData(), temporary.constData()), 0);
            ASSERT_EQ(::rename(temporary.constData(), path.constData()), 0);
        }
    });
    const std::vector<Group> groups = TWScanService::findDuplicatesNow(bytes(tree.root()), TWScanService::Options(), true);
    TWScanOperation::setConfirmChunkHookForTesting({});
    ASSERT_FALSE(openAtFirstPiece.empty());
    ASSERT_LT(openAtFirstPiece.size(), 140u);  // the group needed more than one batch
    ASSERT_EQ(groups.size(), 1u);
    for (const Node& n : groups.front())
        EXPECT_TRUE(openAtFirstPiece.count(n.name())) << n.path.toStdString() << " was replaced";
}
