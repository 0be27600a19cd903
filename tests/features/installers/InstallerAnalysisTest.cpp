/*
 * Tests how scanned files become installer items and which of them are marked as not needed,
 * because the product is installed, a newer one exists or the file is a second copy. Hand-made
 * nodes go through Analysis, which answers size and path questions from memory; tests on a real
 * folder tree leave those hooks unset and work on the disk. Results are compared by item name
 * through byName() and reasonsOf(). The order of the nodes is part of the input, because some ties
 * are settled by scan order.
 */
#include "features/installers/InstallerAnalysis.h"

#include "platform/SafeFile.h"
#include "tests/common/TestSupport.h"

#include <QTimeZone>

#include <QHash>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace installers;

namespace {

// A day of January 2026, at noon in UTC so that comparisons do not depend on the time zone of the
// machine.
QDateTime day(int d) { return QDateTime(QDate(2026, 1, d), QTime(12, 0), QTimeZone::utc()); }

// A file node, never a folder. Sizes are equal by default, so tests about copies pass their own.
// Without a time the file counts as older than any dated one.
InstallerScanNode file(const char* path, qint64 size = 100, std::optional<QDateTime> mtime = std::nullopt) {
    return {QByteArray(path), false, size, mtime};
}

// The analysis over hand-made nodes; file sizes come from `sizes`
// (default: the node's own size), paths resolve to themselves.
struct Analysis {
    // Filled by the tests after construction; the size lookup reads the nodes at the time of the
    // call, so the later assignment is seen.
    InstallerAnalysisInput input;
    QHash<QByteArray, qint64> sizes;

    Analysis() {
        input.resolvePath = [](const QByteArray& p) { return p; };
        // The lambda holds the address of this object, so an Analysis has to be used where it was
        // made: the hook of a copy would still read the nodes of the first one.
        input.fileSize = [this](const QByteArray& p) {
            if (sizes.contains(p))
                return sizes.value(p);
            for (const InstallerScanNode& n : input.nodes)
                if (n.path == p)
                    return n.size;
            // A path that belongs to no node has size 0.
            return qint64(0);
        };
    }
    std::vector<InstallerItem> run() { return analyzeInstallers(input); }
};

// Matches the exact letter case, which tells Viewer.pkg from viewer.pkg, and returns the first hit
// when two folders hold the same name. The pointer leads into the vector, so the caller has to
// keep that vector alive.
const InstallerItem* byName(const std::vector<InstallerItem>& items, const QString& name) {
    for (const InstallerItem& item : items)
        if (item.name == name)
            return &item;
    return nullptr;
}

QStringList names(const std::vector<InstallerItem>& items) {
    QStringList out;
    for (const InstallerItem& item : items)
        out << item.name;
    return out;
}

// Joins the reasons in the order of allNotNeededReasons, whatever order they were found in, so
// tests can compare one fixed string. An empty string means an item without reasons, which differs
// from "<absent>" for a file that never became an item.
QString reasonsOf(const std::vector<InstallerItem>& items, const char* name) {
    const InstallerItem* item = byName(items, QString::fromUtf8(name));
    if (!item)
        return QStringLiteral("<absent>");
    QStringList out;
    for (NotNeededReason r : allNotNeededReasons)
        if (item->reasons.contains(r))
            out << rawValue(r);
    return out.join(u',');
}

}  // namespace

TEST(InstallerAnalysis, ChoosesCandidatesAndFillsItems) {
    Analysis a;
    // Disk images and packages pass by their extension. Of the archives, the two whose names speak
    // of an installer or a setup pass, while Photos.zip does not.
    a.input.nodes = {
        file("/d/Photos.zip"),
        file("/d/AppInstaller.zip"),
        file("/d/tool-setup.tar.gz", 100, day(3)),
        file("/d/readme.txt"),
        file("/d/noextension"),
        file("/d/Tool.DMG", -5),
        file("/d/Foo 2 (1.2.3).pkg"),
        {QByteArray("/d/Bundle.pkg"), true, 0, std::nullopt},  // a bundle is a folder node
        {QByteArray("/d/App.app"), true, 0, std::nullopt},
        // A name that text cannot hold never becomes an item.
        file("/d/Bad\xff.dmg"),
    };
    const std::vector<InstallerItem> items = a.run();
    const QStringList found = names(items);
    EXPECT_EQ(QSet<QString>(found.begin(), found.end()),
              (QSet<QString>{QStringLiteral("AppInstaller.zip"), QStringLiteral("Foo 2 (1.2.3).pkg"),
                             QStringLiteral("Tool.DMG"), QStringLiteral("tool-setup.tar.gz")}));
    // The comparison above uses sets and would miss an item listed twice; the count catches that.
    EXPECT_EQ(found.size(), 4);
    const InstallerItem* tgz = byName(items, QStringLiteral("tool-setup.tar.gz"));
    ASSERT_TRUE(tgz);
    EXPECT_EQ(tgz->kind, InstallerKind::archive);
    // Only the last suffix counts as the extension, so .tar.gz gives gz.
    EXPECT_EQ(tgz->ext, QStringLiteral("gz"));
    EXPECT_EQ(tgz->modifiedAt, day(3));
    // The node carries no creation time, so the item has none either and does not borrow the
    // modification time.
    EXPECT_EQ(tgz->createdAt, std::nullopt);
    EXPECT_EQ(tgz->url, QByteArray("/d/tool-setup.tar.gz"));
    const InstallerItem* dmg = byName(items, QStringLiteral("Tool.DMG"));
    EXPECT_EQ(dmg->kind, InstallerKind::diskImage);
    // The extension is stored in lower case, while the name keeps its own spelling.
    EXPECT_EQ(dmg->ext, QStringLiteral("dmg"));
    // A negative size, here -5, becomes -1 whatever its value.
    EXPECT_EQ(dmg->size, -1);
    // The version comes from the parentheses; the 2 after Foo is not taken for it.
    EXPECT_EQ(byName(items, QStringLiteral("Foo 2 (1.2.3).pkg"))->parsedVersion, QStringLiteral("1.2.3"));
    EXPECT_NE(items[0].id, items[1].id);

    a.input.nodes.clear();
    EXPECT_TRUE(a.run().empty());
}

TEST(InstallerAnalysis, AttachedImagesAreLeftOutByResolvedPath) {
    tw::test::FixtureTree tree;
    const QString image = tree.sizedFile(QStringLiteral("Images/Tool.dmg"), 10);
    tree.symlink(QStringLiteral("Link"), tree.path(QStringLiteral("Images")));
    tree.sizedFile(QStringLiteral("Images/Other.dmg"), 10);
    tree.sizedFile(QStringLiteral("Images/Tool.pkg"), 10);
    InstallerAnalysisInput input;
    // The first node reaches the image through the link, while the attached list holds its real
    // path. The two agree only once the node's path is resolved.
    input.nodes = {{QFile::encodeName(tree.path(QStringLiteral("Link/Tool.dmg"))), false, 10, std::nullopt},
                   {QFile::encodeName(tree.path(QStringLiteral("Images/Other.dmg"))), false, 10, std::nullopt},
                   {QFile::encodeName(tree.path(QStringLiteral("Images/Tool.pkg"))), false, 10, std::nullopt}};
    // Tool.pkg is listed as attached as well and still has to stay in the result: the list leaves
    // out disk images only.
    input.attachedImagePaths = {platform::Paths::normalized(QFile::encodeName(image)),
                                platform::Paths::normalized(QFile::encodeName(tree.path(QStringLiteral("Images/Tool.pkg"))))};
    EXPECT_EQ(names(analyzeInstallers(input)), (QStringList{QStringLiteral("Other.dmg"), QStringLiteral("Tool.pkg")}));
    // With an empty list all three files come back, so it was the list that removed Tool.dmg
    // before.
    input.attachedImagePaths.clear();
    EXPECT_EQ(analyzeInstallers(input).size(), 3u);
}

TEST(InstallerAnalysis, AlreadyInstalledWhateverTheVersion) {
    Analysis a;
    // Editor 999.0 (Intel) loses its version and its architecture and then equals the installed
    // editor. Setup-2.1 normalizes to nothing and must not match the empty application name.
    a.input.nodes = {file("/d/Editor 999.0 (Intel).dmg"), file("/d/Viewer.pkg"), file("/d/Setup-2.1.dmg")};
    // An application whose name normalizes to nothing names no product.
    a.input.installedAppNames = {QStringLiteral("editor"), QString()};
    const auto items = a.run();
    EXPECT_EQ(reasonsOf(items, "Editor 999.0 (Intel).dmg"), QStringLiteral("Already Installed"));
    EXPECT_EQ(reasonsOf(items, "Viewer.pkg"), QString());
    EXPECT_EQ(reasonsOf(items, "Setup-2.1.dmg"), QString());
}

TEST(InstallerAnalysis, SeriesMarkAllButTheNewest) {
    Analysis a;
    a.input.nodes = {
        // Numeric parts: 1.10 is newer than 1.9; a member without a version is older whatever its date.
        file("/a/Tool 1.9.dmg", 1, day(9)), file("/b/Tool 1.10.dmg", 2, day(1)), file("/c/Tool.dmg", 3, day(20)),
        // No versions at all: the latest modification stays.
        file("/a/Viewer.pkg", 1, day(2)), file("/b/viewer.pkg", 2, day(5)), file("/c/VIEWER.pkg", 3),
        // Equal versions: the name that sorts last stays.
        file("/a/Player 1.2.dmg"), file("/b/Player 1.2.0.dmg"),
        // A disk image and a package of one product never mark each other.
        file("/a/Chat 1.0.dmg"), file("/a/Chat 2.0.pkg"),
        // Names that normalize to nothing form no series.
        file("/a/Setup-2.1.dmg"), file("/b/Installer 3.0.dmg"),
    };
    const auto items = a.run();
    // The parts are compared as numbers: 1 equals 1, then 10 is more than 9, although "1.9" would
    // win as text. This file also has the earlier date, so the version has to count before the
    // date.
    EXPECT_EQ(reasonsOf(items, "Tool 1.10.dmg"), QString());
    EXPECT_EQ(reasonsOf(items, "Tool 1.9.dmg"), QStringLiteral("Older Version"));
    EXPECT_EQ(reasonsOf(items, "Tool.dmg"), QStringLiteral("Older Version"));
    // Day 5 beats day 2, and VIEWER.pkg has no date and counts as oldest. The three spellings
    // differ only in letter case and form one series.
    EXPECT_EQ(reasonsOf(items, "viewer.pkg"), QString());
    EXPECT_EQ(reasonsOf(items, "Viewer.pkg"), QStringLiteral("Older Version"));
    EXPECT_EQ(reasonsOf(items, "VIEWER.pkg"), QStringLiteral("Older Version"));
    // 1.2 and 1.2.0 are equal because a missing part counts as zero, and neither file has a date.
    // The names then decide: after "1.2." the letter d sorts behind the digit 0, so Player 1.2.dmg
    // stays.
    EXPECT_EQ(reasonsOf(items, "Player 1.2.dmg"), QString());
    EXPECT_EQ(reasonsOf(items, "Player 1.2.0.dmg"), QStringLiteral("Older Version"));
    EXPECT_EQ(reasonsOf(items, "Chat 1.0.dmg"), QString());
    EXPECT_EQ(reasonsOf(items, "Chat 2.0.pkg"), QString());
    EXPECT_EQ(reasonsOf(items, "Setup-2.1.dmg"), QString());
    EXPECT_EQ(reasonsOf(items, "Installer 3.0.dmg"), QString());
}

TEST(InstallerAnalysis, DuplicatesOnlyWithinOneFolder) {
    Analysis a;
    a.input.nodes = {
        // One file in two folders: one series, never a duplicate copy.
        file("/a/Tool 2.0.dmg", 50, day(1)), file("/b/Tool 2.0.dmg", 50, day(2)),
        // Names differing in letter case, same size, one folder.
        file("/c/Zip Setup.zip", 70, day(1)), file("/c/zip setup.ZIP", 70, day(4)),
        // Same name in letter case, other size: no duplicates.
        file("/c/Viewer 1.0.pkg", 10, day(1)), file("/c/VIEWER 1.0.PKG", 11, day(2)),
        // Equal dates: the first in scan order stays.
        file("/d/Editor.iso", 5, day(3)), file("/d/EDITOR.iso", 5, day(3)),
    };
    const auto items = a.run();
    EXPECT_EQ(reasonsOf(items, "Tool 2.0.dmg").count(QStringLiteral("Duplicate")), 0);
    // Both copies are one series: one of them is older.
    int older = 0;
    // Goes over the items directly because two of them share this name and reasonsOf() would look
    // only at the first. Each item marked as older adds 1.
    for (const InstallerItem& item : items)
        if (item.name == QStringLiteral("Tool 2.0.dmg"))
            older += item.reasons.contains(NotNeededReason::olderDuplicate);
    EXPECT_EQ(older, 1);
    EXPECT_EQ(reasonsOf(items, "zip setup.ZIP"), QString());
    // Same folder, same size and an earlier day than the other spelling, so both the series and
    // the copies mark it.
    EXPECT_EQ(reasonsOf(items, "Zip Setup.zip"), QStringLiteral("Older Version,Duplicate Copy"));
    EXPECT_FALSE(reasonsOf(items, "VIEWER 1.0.PKG").contains(QStringLiteral("Duplicate")));
    // Both rules keep the same file despite the equal dates: in the series, Editor sorts behind
    // EDITOR because lower case follows upper case, and among the copies it comes first in scan
    // order.
    EXPECT_EQ(reasonsOf(items, "Editor.iso"), QString());
    EXPECT_EQ(reasonsOf(items, "EDITOR.iso"), QStringLiteral("Older Version,Duplicate Copy"));
}

TEST(InstallerAnalysis, ThreeReasonsAtOnceAndNameOrder) {
    Analysis a;
    a.input.installedAppNames = {QStringLiteral("editor")};
    a.input.nodes = {file("/d/editor 1.0.dmg", 9, day(1)), file("/d/Editor 1.0.dmg", 9, day(2)),
                     file("/d/Editor 2.0.dmg", 9, day(3)), file("/d/Älpha.pkg"), file("/d/beta.pkg"),
                     file("/d/alpha.pkg")};
    const auto items = a.run();
    // The installed editor covers all three files, version 2.0 makes this one older, and the other
    // 1.0 file, of the same size and a day newer, makes it a copy.
    EXPECT_EQ(reasonsOf(items, "editor 1.0.dmg"), QStringLiteral("Already Installed,Older Version,Duplicate Copy"));
    EXPECT_EQ(reasonsOf(items, "Editor 2.0.dmg"), QStringLiteral("Already Installed"));
    // By name, letter case ignored and stable: names equal but for their
    // case keep scan order.
    const QStringList order = names(items);
    EXPECT_LT(order.indexOf(QStringLiteral("alpha.pkg")), order.indexOf(QStringLiteral("beta.pkg")));
    // The names are equal when case is ignored, so only a stable sort keeps the lower-case one,
    // which was scanned first, in front.
    EXPECT_LT(order.indexOf(QStringLiteral("editor 1.0.dmg")), order.indexOf(QStringLiteral("Editor 1.0.dmg")));
}

TEST(InstallerAnalysis, OrdersOfSeriesAndCopies) {
    // Both functions answer whether the first argument goes before the second, and the file that
    // comes first is the one that stays.
    InstallerItem a, b;
    a.name = QStringLiteral("A.dmg");
    b.name = QStringLiteral("B.dmg");
    a.modifiedAt = day(1);
    EXPECT_TRUE(seriesOrder(a, b));  // a date beats the distant past
    EXPECT_TRUE(duplicateOrder(a, b));
    b.modifiedAt = day(1);
    EXPECT_TRUE(seriesOrder(b, a));  // equal dates: the name that sorts last first
    // Neither goes before the other: for copies with equal dates the name does not count. A stable
    // sort then leaves them in scan order.
    EXPECT_FALSE(duplicateOrder(a, b));
    EXPECT_FALSE(duplicateOrder(b, a));
    b.parsedVersion = QStringLiteral("1.0");
    EXPECT_TRUE(seriesOrder(b, a));
    EXPECT_FALSE(seriesOrder(a, b));
}

TEST(InstallerAnalysis, StopsWhenCancelled) {
    Analysis a;
    a.input.nodes = {file("/d/Tool.dmg")};
    // The check answers yes from its first call on. A cancelled analysis gives an empty list, not
    // a part of the items.
    EXPECT_TRUE(analyzeInstallers(a.input, [] { return true; }).empty());
}

TEST(InstallerAnalysis, DuplicatePassReadsSizesFromTheDisk) {
    tw::test::FixtureTree tree;
    // The three names differ only in letter case, so the volume has to tell case apart for all of
    // them to exist side by side.
    const QByteArray a = QFile::encodeName(tree.sizedFile(QStringLiteral("dl/Player 3.0.dmg"), 64000));
    const QByteArray b = QFile::encodeName(tree.sizedFile(QStringLiteral("dl/player 3.0.DMG"), 64000));
    const QByteArray c = QFile::encodeName(tree.sizedFile(QStringLiteral("dl/PLAYER 3.0.dmg"), 640000));
    InstallerAnalysisInput input;
    input.nodes = {{a, false, 64000, day(1)}, {b, false, 64000, day(2)}, {c, false, 640000, day(3)}};
    const auto items = analyzeInstallers(input);
    EXPECT_EQ(reasonsOf(items, "Player 3.0.dmg"), QStringLiteral("Duplicate Copy"));
    // Of the two files with 64000 bytes this one is newer, by a day, and stays.
    EXPECT_FALSE(reasonsOf(items, "player 3.0.DMG").contains(QStringLiteral("Duplicate")));
    // Ten times the size of the others, so it is no copy of them although its name matches.
    EXPECT_FALSE(reasonsOf(items, "PLAYER 3.0.dmg").contains(QStringLiteral("Duplicate")));
}

// The analysis resolves with one resolver for the whole pass; its answers
// are those of resolving each path on its own.
TEST(InstallerAnalysis, ThePassResolverAnswersAsEachPathResolvedAlone) {
    tw::test::FixtureTree tree;
    // The same name is spelled further down as raw UTF-8 bytes: U+D55C, for example, is ED 95 9C.
    tree.sizedFile(QStringLiteral("Downloads/\uD55C\uAE00 \uC124\uCE58 2.0.dmg"), 10);
    // A line break inside a name is legal, so a resolver that treated paths as lines of text would
    // split this one.
    tree.sizedFile(QStringLiteral("Downloads/two\nlines 1.0.pkg"), 20);
    tree.sizedFile(QStringLiteral("Downloads/Tool 1.0.dmg"), 30);
    tree.symlink(QStringLiteral("via"), tree.path(QStringLiteral("Downloads")));
    // A link whose target does not exist, followed by one whose target has another name, so
    // resolving it changes the last part of the path too.
    tree.symlink(QStringLiteral("Downloads/nowhere.dmg"), tree.path(QStringLiteral("missing/x.dmg")));
    tree.symlink(QStringLiteral("Downloads/setup.iso"), tree.path(QStringLiteral("Downloads/Tool 1.0.dmg")));
    // The bytes FF FE are not valid UTF-8 and would not survive a QString, so the path is put
    // together as bytes and created with the system calls. A file system may refuse such a name;
    // the path then just does not exist, and both runs still have to agree on it.
    const QByteArray odd = QFile::encodeName(tree.path(QStringLiteral("odd"))) + "/\xff\xfe";
    tree.folder(QStringLiteral("odd"));
    ::mkdir(odd.constData(), 0755);
    ::close(::open((odd + "/Setup 3.0.pkg").constData(), O_CREAT | O_WRONLY, 0644));
    tw::test::DeepChain deep(tree.folder(QStringLiteral("deep")), 300, "Deep 4.0.dmg", "deep");

    const QByteArray dl = QFile::encodeName(tree.path(QStringLiteral("Downloads")));
    const QByteArray via = QFile::encodeName(tree.path(QStringLiteral("via")));
    InstallerAnalysisInput input;
    // Tool 1.0.dmg is reached directly, through the link, through "..", with a double slash and by
    // way of setup.iso. gone 5.0.dmg is never created, so a path without a file is covered as
    // well.
    for (const QByteArray& p :
         {dl + "/\xED\x95\x9C\xEA\xB8\x80 \xEC\x84\xA4\xEC\xB9\x98 2.0.dmg", dl + "/two\nlines 1.0.pkg",
          dl + "/Tool 1.0.dmg", via + "/Tool 1.0.dmg", dl + "/../Downloads/Tool 1.0.dmg", dl + "//Tool 1.0.dmg",
          dl + "/nowhere.dmg", dl + "/setup.iso", dl + "/gone 5.0.dmg", odd + "/Setup 3.0.pkg",
          deep.bottom() + "/Deep 4.0.dmg"})
        input.nodes.push_back({p, false, 10, day(1)});

    // No resolver is given here, so the analysis uses its own for the whole pass. The second run
    // gets the same nodes and differs only in resolving one path at a time.
    const std::vector<InstallerItem> byPass = analyzeInstallers(input);
    input.resolvePath = [](const QByteArray& p) { return platform::Paths::normalized(p); };
    const std::vector<InstallerItem> alone = analyzeInstallers(input);
    // Stops the test on unequal lengths, because the loop uses one index for both lists.
    ASSERT_EQ(byPass.size(), alone.size());
    // Keeps the comparison from passing on lists that are empty or nearly so; eleven nodes went
    // in.
    ASSERT_GE(byPass.size(), 9u);
    for (size_t i = 0; i < byPass.size(); ++i) {
        EXPECT_EQ(byPass[i].url, alone[i].url);
        EXPECT_EQ(byPass[i].resolvedPath, alone[i].resolvedPath) << byPass[i].url.toStdString();
        EXPECT_EQ(byPass[i].reasons, alone[i].reasons) << byPass[i].url.toStdString();
    }
}
