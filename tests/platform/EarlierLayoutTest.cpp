#include "platform/EarlierLayout.h"
#include "platform/Roots.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <sys/stat.h>

#include <thread>

using platform::EarlierLayout;
using platform::Roots;
using tw::test::FixtureTree;
using tw::test::ScopedRoots;

namespace {

const QString kGroup = QStringLiteral("Library/Group Containers/group.com.quelvo.Tarnwick");

// Every entry below root: its type and, for a file its contents, for a link
// its target.
QMap<QString, QByteArray> snapshot(const QString& root) {
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QByteArray what;
        if (info.isSymLink()) {
            what = "link:" + QFile::encodeName(info.symLinkTarget());
        } else if (info.isDir()) {
            what = "folder";
        } else {
            QFile f(path);
            what = f.open(QIODevice::ReadOnly) ? "file:" + f.readAll() : "unreadable";
        }
        out.insert(QDir(root).relativeFilePath(path), what);
    }
    return out;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A home of the earlier layout: our files under Library, beside other
// applications' files that must stay.
void makeEarlierHome(FixtureTree& tree) {
    tree.file(QStringLiteral("Library/Preferences/com.quelvo.Tarnwick.plist"), "main");
    tree.file(QStringLiteral("Library/Preferences/com.quelvo.Tarnwick.Menubar.plist"), "menubar");
    tree.file(QStringLiteral("Library/Preferences/com.other.Tarnwickish.plist"), "other");
    tree.file(kGroup + QStringLiteral("/Library/Preferences/group.com.quelvo.Tarnwick.plist"), "group");
    tree.file(kGroup + QStringLiteral("/Library/Application Support/ClipboardHistory/index.plist"), "index");
    tree.file(kGroup + QStringLiteral("/Library/Application Support/ClipboardHistory/A1.plist"), "record Ä");
    tree.file(kGroup + QStringLiteral("/pending_uninstall_scan.json"), "pending");
    tree.file(kGroup + QStringLiteral("/Recent Items Rules.json"), "rules");
    tree.file(kGroup + QStringLiteral("/Vaults/registry.json"), "[]");
    tree.file(kGroup + QStringLiteral("/Vaults/Geheimnis ü.tarnwickvault/vault.sparsebundle/bands/0"), "band");
    tree.symlink(kGroup + QStringLiteral("/Vaults/latest"), QStringLiteral("Geheimnis ü.tarnwickvault"));
    tree.file(QStringLiteral("Library/Application Support/Quelvo/ResidueRules.json"), "{}");
    tree.file(QStringLiteral("Library/Caches/com.quelvo.Tarnwick/History Copies/copy-1"), "copy");
    tree.file(QStringLiteral("Library/Caches/com.other.App/cache"), "theirs");
}

// Where each earlier file is now, asked of the one place that names it.
struct Expected {
    QString path;
    QByteArray contents;
};
std::vector<Expected> movedFiles() {
    const QString prefs = Roots::preferencesFolder();
    const QString group = Roots::groupContainer();
    return {
        {prefs + QStringLiteral("/com.quelvo.Tarnwick.plist"), "main"},
        {prefs + QStringLiteral("/com.quelvo.Tarnwick.Menubar.plist"), "menubar"},
        {prefs + QStringLiteral("/group.com.quelvo.Tarnwick.plist"), "group"},
        {group + QStringLiteral("/ClipboardHistory/index.plist"), "index"},
        {group + QStringLiteral("/ClipboardHistory/A1.plist"), "record Ä"},
        {group + QStringLiteral("/pending_uninstall_scan.json"), "pending"},
        {group + QStringLiteral("/Recent Items Rules.json"), "rules"},
        {group + QStringLiteral("/Vaults/registry.json"), "[]"},
        {group + QStringLiteral("/Vaults/Geheimnis ü.tarnwickvault/vault.sparsebundle/bands/0"), "band"},
        {Roots::ownConfigFolder() + QStringLiteral("/ResidueRules.json"), "{}"},
        {Roots::ownCacheFolder() + QStringLiteral("/History Copies/copy-1"), "copy"},
    };
}

void expectMoved(const FixtureTree& tree, const EarlierLayout::Outcome& outcome) {
    EXPECT_TRUE(outcome.problems.isEmpty()) << outcome.problems.join(u'\n').toStdString();
    for (const Expected& e : movedFiles())
        EXPECT_EQ(readAll(e.path), e.contents) << e.path.toStdString();
    EXPECT_EQ(QFileInfo(Roots::groupContainer() + QStringLiteral("/Vaults/latest")).symLinkTarget(),
              Roots::groupContainer() + QStringLiteral("/Vaults/Geheimnis ü.tarnwickvault"));
    // The earlier places of ours are gone, the folders around them and
    // everything of other applications stay.
    const QMap<QString, QByteArray> left = snapshot(tree.root() + QStringLiteral("/Library"));
    const QMap<QString, QByteArray> expected{
        {QStringLiteral("Preferences"), "folder"},
        {QStringLiteral("Preferences/com.other.Tarnwickish.plist"), "file:other"},
        {QStringLiteral("Group Containers"), "folder"},
        {QStringLiteral("Application Support"), "folder"},
        {QStringLiteral("Caches"), "folder"},
        {QStringLiteral("Caches/com.other.App"), "folder"},
        {QStringLiteral("Caches/com.other.App/cache"), "file:theirs"},
    };
    EXPECT_EQ(left, expected);
}

}  // namespace

// Every file of the earlier layout is in its new place, nothing is lost, and
// a second start finds nothing to do.
TEST(EarlierLayout, MovesEveryFileOnceAndASecondStartDoesNothing) {
    FixtureTree tree;
    ScopedRoots roots(tree.root());
    makeEarlierHome(tree);
    const EarlierLayout::Outcome first = EarlierLayout::moveOwnFiles();
    expectMoved(tree, first);
    EXPECT_GT(first.moved, 0);
    EXPECT_EQ(first.keptAside, 0);

    const QMap<QString, QByteArray> before = snapshot(tree.root());
    const EarlierLayout::Outcome second = EarlierLayout::moveOwnFiles();
    EXPECT_EQ(second.moved, 0);
    EXPECT_EQ(second.keptAside, 0);
    EXPECT_EQ(snapshot(tree.root()), before);
}

// Where both layouts hold a name, the new file wins and the earlier one is
// kept aside in its folder under a free name, which later starts leave alone;
// the names only the earlier layout had still move.
TEST(EarlierLayout, ANameInBothPlacesKeepsTheNewOneAndTheEarlierAside) {
    FixtureTree tree;
    ScopedRoots roots(tree.root());
    makeEarlierHome(tree);
    tree.file(QStringLiteral("Library/Preferences/com.quelvo.Tarnwick.plist.old"), "kept by an older move");
    QDir().mkpath(Roots::preferencesFolder());
    QDir().mkpath(Roots::groupContainer() + QStringLiteral("/ClipboardHistory"));
    QFile::copy(tree.file(QStringLiteral("new-main"), "new main"),
                Roots::preferencesFolder() + QStringLiteral("/com.quelvo.Tarnwick.plist"));
    QFile::copy(tree.file(QStringLiteral("new-index"), "new index"),
                Roots::groupContainer() + QStringLiteral("/ClipboardHistory/index.plist"));
    // A file where the earlier layout has a folder: the whole folder is kept.
    QFile::copy(tree.file(QStringLiteral("new-vaults"), "not a folder"), Roots::groupContainer() + QStringLiteral("/Vaults"));

    const EarlierLayout::Outcome outcome = EarlierLayout::moveOwnFiles();
    EXPECT_TRUE(outcome.problems.isEmpty()) << outcome.problems.join(u'\n').toStdString();
    EXPECT_EQ(outcome.keptAside, 3);
    EXPECT_EQ(readAll(Roots::preferencesFolder() + QStringLiteral("/com.quelvo.Tarnwick.plist")), "new main");
    EXPECT_EQ(readAll(tree.path(QStringLiteral("Library/Preferences/com.quelvo.Tarnwick.plist.old-2"))), "main");
    EXPECT_EQ(readAll(tree.path(QStringLiteral("Library/Preferences/com.quelvo.Tarnwick.plist.old"))),
              "kept by an older move");
    EXPECT_FALSE(tree.exists(QStringLiteral("Library/Preferences/com.quelvo.Tarnwick.plist")));
    EXPECT_EQ(readAll(Roots::groupContainer() + QStringLiteral("/ClipboardHistory/index.plist")), "new index");
    EXPECT_EQ(readAll(tree.path(kGroup + QStringLiteral("/Library/Application Support/ClipboardHistory/index.plist.old"))),
              "index");
    EXPECT_EQ(readAll(Roots::groupContainer() + QStringLiteral("/ClipboardHistory/A1.plist")), "record Ä");
    EXPECT_EQ(readAll(Roots::groupContainer() + QStringLiteral("/Vaults")), "not a folder");
    EXPECT_EQ(readAll(tree.path(kGroup + QStringLiteral("/Vaults.old/Geheimnis ü.tarnwickvault/vault.sparsebundle/bands/0"))),
              "band");
    EXPECT_EQ(readAll(Roots::groupContainer() + QStringLiteral("/pending_uninstall_scan.json")), "pending");

    const QMap<QString, QByteArray> before = snapshot(tree.root());
    const EarlierLayout::Outcome again = EarlierLayout::moveOwnFiles();
    EXPECT_EQ(again.moved + again.keptAside, 0);
    EXPECT_EQ(snapshot(tree.root()), before);
}

// With the new folders on another file system each file is copied, synced
// and compared before the earlier one goes; links stay links.
TEST(EarlierLayout, AcrossFileSystemsFilesAreCopiedBeforeTheEarlierOnesGo) {
    FixtureTree tree;
    FixtureTree elsewhere(FixtureTree::InMemory{});
    struct stat a {}, b {};
    ASSERT_EQ(::stat(QFile::encodeName(tree.root()).constData(), &a), 0);
    ASSERT_EQ(::stat(QFile::encodeName(elsewhere.root()).constData(), &b), 0);
    if (a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system for temporary folders here";
    ScopedRoots roots(tree.root());
    struct OtherFolders {
        explicit OtherFolders(FixtureTree& t) {
            Roots::setConfigHome(t.folder(QStringLiteral("config")));
            Roots::setDataHome(t.folder(QStringLiteral("data")));
            Roots::setCacheHome(t.folder(QStringLiteral("cache")));
        }
        ~OtherFolders() {
            Roots::setDataHome(QString());
            Roots::setCacheHome(QString());
        }
    } folders(elsewhere);
    makeEarlierHome(tree);
    ::chmod(QFile::encodeName(tree.path(kGroup + QStringLiteral("/Recent Items Rules.json"))).constData(), 0640);

    const EarlierLayout::Outcome outcome = EarlierLayout::moveOwnFiles();
    expectMoved(tree, outcome);
    struct stat rules {};
    ASSERT_EQ(::stat(QFile::encodeName(Roots::groupContainer() + QStringLiteral("/Recent Items Rules.json")).constData(),
                     &rules),
              0);
    EXPECT_EQ(rules.st_mode & 07777, 0640u);
    // No temporary file of the copy is left.
    for (const QString& name : snapshot(elsewhere.root()).keys())
        EXPECT_FALSE(name.contains(QStringLiteral(".moving-"))) << name.toStdString();
    EXPECT_TRUE(EarlierLayout::moveOwnFiles().problems.isEmpty());
}

// Both applications start at once: every file ends in the new place exactly
// once, none is kept aside as if it had been there before.
TEST(EarlierLayout, TwoStartsAtOnceMoveEachFileOnce) {
    FixtureTree tree;
    ScopedRoots roots(tree.root());
    makeEarlierHome(tree);
    for (int i = 0; i < 300; ++i)
        tree.file(kGroup + QStringLiteral("/Library/Application Support/ClipboardHistory/r%1.plist").arg(i),
                  QByteArray::number(i));
    EarlierLayout::Outcome one, two;
    std::thread other([&] { two = EarlierLayout::moveOwnFiles(); });
    one = EarlierLayout::moveOwnFiles();
    other.join();
    EXPECT_EQ(one.keptAside + two.keptAside, 0);
    EXPECT_TRUE(two.problems.isEmpty()) << two.problems.join(u'\n').toStdString();
    expectMoved(tree, one);
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(readAll(Roots::groupContainer() + QStringLiteral("/ClipboardHistory/r%1.plist").arg(i)),
                  QByteArray::number(i));
}

// A home of this desktop's layout gains nothing at all, Library least of all.
TEST(EarlierLayout, AHomeWithoutTheEarlierLayoutGainsNothing) {
    FixtureTree tree;
    ScopedRoots roots(tree.root());
    tree.file(QStringLiteral(".config/some-editor/settings.ini"), "x");
    tree.file(QStringLiteral("Dokumente/Brief für Jürgen.txt"), "y");
    const QMap<QString, QByteArray> before = snapshot(tree.root());
    const EarlierLayout::Outcome outcome = EarlierLayout::moveOwnFiles();
    EXPECT_EQ(outcome.moved + outcome.keptAside, 0);
    EXPECT_EQ(snapshot(tree.root()), before);
}
