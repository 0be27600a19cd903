#include "platform/EarlierLayout.h"
#include "platform/Roots.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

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
    // The earlier places of ours are gone and so are the folders they
    // emptied; everything of other applications stays.
    const QMap<QString, QByteArray> left = snapshot(tree.root() + QStringLiteral("/Library"));
    const QMap<QString, QByteArray> expected{
        {QStringLiteral("Preferences"), "folder"},
        {QStringLiteral("Preferences/com.other.Tarnwickish.plist"), "file:other"},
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
    // A store is kept aside whole: none of its records joins the new one,
    // whose index would not list them.
    const QString earlierHistory = kGroup + QStringLiteral("/Library/Application Support/ClipboardHistory");
    EXPECT_EQ(readAll(Roots::groupContainer() + QStringLiteral("/ClipboardHistory/index.plist")), "new index");
    EXPECT_FALSE(QFileInfo::exists(Roots::groupContainer() + QStringLiteral("/ClipboardHistory/A1.plist")));
    EXPECT_EQ(readAll(tree.path(earlierHistory + QStringLiteral(".old/index.plist"))), "index");
    EXPECT_EQ(readAll(tree.path(earlierHistory + QStringLiteral(".old/A1.plist"))), "record Ä");
    EXPECT_EQ(readAll(Roots::groupContainer() + QStringLiteral("/Vaults")), "not a folder");
    EXPECT_EQ(readAll(tree.path(kGroup + QStringLiteral("/Vaults.old/Geheimnis ü.tarnwickvault/vault.sparsebundle/bands/0"))),
              "band");
    EXPECT_EQ(readAll(Roots::groupContainer() + QStringLiteral("/pending_uninstall_scan.json")), "pending");
    // Their pages find what was kept aside.
    EXPECT_EQ(EarlierLayout::keptAsideClipboardHistory(), QStringList{tree.path(earlierHistory + QStringLiteral(".old"))});
    EXPECT_EQ(EarlierLayout::keptAsideVaults(), QStringList{tree.path(kGroup + QStringLiteral("/Vaults.old"))});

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

namespace {

QString problemsOf(const EarlierLayout::Outcome& outcome) { return outcome.problems.join(u'\n'); }

bool isLink(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The user id tests hand files to, as root; nothing when not root.
std::optional<uid_t> otherUser() {
    if (::geteuid() != 0)
        return std::nullopt;
    const passwd* pw = ::getpwnam("nobody");
    return pw ? std::optional<uid_t>(pw->pw_uid) : std::nullopt;
}

void giveAway(const QString& path, uid_t uid) {
    ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), uid, uid), 0) << path.toStdString();
}

}  // namespace

// A link at any step of an earlier place is never walked through: what lies
// behind it stays, the link stays and is reported, and the places beside it
// that are real folders still move.
TEST(EarlierLayout, NeverWalksThroughALink) {
    const struct {
        const char* label;
        QString link;    // below the home, pointing into "elsewhere"
        QString target;  // below "elsewhere"
        QString moved;   // a file of ours that still moves, below the new data or config folder
    } cases[] = {
        {"Library", QStringLiteral("Library"), QStringLiteral("Library"), QString()},
        {"Group Containers", QStringLiteral("Library/Group Containers"), QStringLiteral("Library/Group Containers"),
         QStringLiteral("config:com.quelvo.Tarnwick.plist")},
        {"the clipboard history", kGroup + QStringLiteral("/Library/Application Support/ClipboardHistory"),
         QStringLiteral("History ü"), QStringLiteral("data:Vaults/registry.json")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FixtureTree tree;
        const QString home = tree.folder(QStringLiteral("home"));
        ScopedRoots roots(home);
        // Another person's files in the layout of ours, behind the link.
        FixtureTree elsewhereTree;
        makeEarlierHome(elsewhereTree);
        elsewhereTree.file(QStringLiteral("History ü/index.plist"), "theirs");
        const QMap<QString, QByteArray> theirs = snapshot(elsewhereTree.root());
        FixtureTree homeTree;  // our own earlier files, where the home has real folders
        makeEarlierHome(homeTree);
        ASSERT_EQ(::rename(QFile::encodeName(homeTree.path(QStringLiteral("Library"))).constData(),
                           QFile::encodeName(home + QStringLiteral("/Library")).constData()),
                  0);
        QDir(home + QLatin1Char('/') + c.link).removeRecursively();
        ASSERT_EQ(::symlink(QFile::encodeName(elsewhereTree.path(c.target)).constData(),
                            QFile::encodeName(home + QLatin1Char('/') + c.link).constData()),
                  0);

        const EarlierLayout::Outcome outcome = EarlierLayout::moveOwnFiles();
        EXPECT_EQ(snapshot(elsewhereTree.root()), theirs);
        EXPECT_TRUE(isLink(home + QLatin1Char('/') + c.link));
        EXPECT_TRUE(problemsOf(outcome).contains(home + QLatin1Char('/') + c.link + QStringLiteral(": it is a link")))
            << problemsOf(outcome).toStdString();
        EXPECT_FALSE(QFileInfo::exists(Roots::groupContainer() + QStringLiteral("/ClipboardHistory")));
        if (!c.moved.isEmpty()) {
            const QString folder = c.moved.startsWith(QStringLiteral("config:")) ? Roots::preferencesFolder()
                                                                                 : Roots::groupContainer();
            EXPECT_TRUE(QFileInfo::exists(folder + QLatin1Char('/') + c.moved.section(QLatin1Char(':'), 1)));
        }
    }
}

// Run as root on a home that holds another user's files: none of them
// moves, a store holding one stays whole, and what is ours still moves.
TEST(EarlierLayout, MovesNothingOfAnotherUser) {
    const std::optional<uid_t> other = otherUser();
    if (!other)
        GTEST_SKIP() << "needs root to hand files to another user";
    FixtureTree tree;
    ScopedRoots roots(tree.root());
    makeEarlierHome(tree);
    giveAway(tree.path(QStringLiteral("Library/Preferences/com.quelvo.Tarnwick.Menubar.plist")), *other);
    giveAway(tree.path(kGroup + QStringLiteral("/Library/Application Support/ClipboardHistory/A1.plist")), *other);
    giveAway(tree.path(kGroup + QStringLiteral("/Recent Items Rules.json")), *other);
    // A whole folder of theirs, with a file of ours inside.
    giveAway(tree.path(QStringLiteral("Library/Caches/com.quelvo.Tarnwick")), *other);

    const EarlierLayout::Outcome outcome = EarlierLayout::moveOwnFiles();
    for (const QString& stays :
         {QStringLiteral("Library/Preferences/com.quelvo.Tarnwick.Menubar.plist"),
          kGroup + QStringLiteral("/Library/Application Support/ClipboardHistory/A1.plist"),
          kGroup + QStringLiteral("/Library/Application Support/ClipboardHistory/index.plist"),
          kGroup + QStringLiteral("/Recent Items Rules.json"),
          QStringLiteral("Library/Caches/com.quelvo.Tarnwick/History Copies/copy-1")})
        EXPECT_TRUE(tree.exists(stays)) << stays.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Roots::groupContainer() + QStringLiteral("/ClipboardHistory")));
    EXPECT_FALSE(QFileInfo::exists(Roots::ownCacheFolder() + QStringLiteral("/History Copies")));
    EXPECT_EQ(readAll(Roots::preferencesFolder() + QStringLiteral("/com.quelvo.Tarnwick.plist")), "main");
    EXPECT_EQ(readAll(Roots::groupContainer() + QStringLiteral("/Vaults/registry.json")), "[]");
    const QString problems = problemsOf(outcome);
    EXPECT_TRUE(problems.contains(QStringLiteral("com.quelvo.Tarnwick.Menubar.plist: it belongs to another user")))
        << problems.toStdString();
    EXPECT_TRUE(problems.contains(QStringLiteral("ClipboardHistory: it holds another user's files")))
        << problems.toStdString();
}

// Our folders in the base folders must be real folders of the user:
// otherwise nothing at all moves, and the reason says which and why.
TEST(EarlierLayout, MovesNothingWhenOurFoldersAreNotTheUsersOwn) {
    enum class Kind { dataLink, configLink, foreign };
    const struct {
        const char* label;
        Kind kind;
        QString reason;
    } cases[] = {
        {"data folder a link", Kind::dataLink, QStringLiteral(".local/share/com.quelvo.Tarnwick: it is a link")},
        {"configuration folder a link", Kind::configLink, QStringLiteral(".config/com.quelvo.Tarnwick: it is a link")},
        {"another user's data folder", Kind::foreign,
         QStringLiteral(".local/share/com.quelvo.Tarnwick: it belongs to another user")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.kind == Kind::foreign && !otherUser())
            continue;  // needs root to hand the folder to another user
        FixtureTree tree;
        ScopedRoots roots(tree.root());
        makeEarlierHome(tree);
        FixtureTree elsewhere;
        if (c.kind == Kind::dataLink) {
            tree.folder(QStringLiteral(".local/share"));
            tree.symlink(QStringLiteral(".local/share/com.quelvo.Tarnwick"), elsewhere.root());
        } else if (c.kind == Kind::configLink) {
            tree.folder(QStringLiteral(".config"));
            tree.symlink(QStringLiteral(".config/com.quelvo.Tarnwick"), elsewhere.root());
        } else {
            giveAway(tree.folder(QStringLiteral(".local/share/com.quelvo.Tarnwick")), *otherUser());
        }
        const QMap<QString, QByteArray> before = snapshot(tree.path(QStringLiteral("Library")));
        const QMap<QString, QByteArray> elsewhereBefore = snapshot(elsewhere.root());
        const EarlierLayout::Outcome outcome = EarlierLayout::moveOwnFiles();
        EXPECT_EQ(outcome.moved + outcome.keptAside, 0);
        EXPECT_EQ(snapshot(tree.path(QStringLiteral("Library"))), before);
        EXPECT_EQ(snapshot(elsewhere.root()), elsewhereBefore);
        EXPECT_TRUE(problemsOf(outcome).contains(c.reason)) << problemsOf(outcome).toStdString();
    }
}

// A data folder that cannot be written says so, and nothing moves: as an
// ordinary user a folder without write permission, as root (whom
// permissions do not stop) a read-only file system.
TEST(EarlierLayout, AReadOnlyTargetIsReportedAsSuch) {
    FixtureTree tree;
    ScopedRoots roots(tree.root());
    makeEarlierHome(tree);
    const QString data = tree.folder(QStringLiteral(".local/share"));
    const QMap<QString, QByteArray> before = snapshot(tree.path(QStringLiteral("Library")));
    EarlierLayout::Outcome outcome;
    QString expected;
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0555), 0);
        outcome = EarlierLayout::moveOwnFiles();
        ::chmod(QFile::encodeName(data).constData(), 0755);
        expected = QStringLiteral("com.quelvo.Tarnwick: Permission denied");
    } else {
        QString skip;
        const bool mounted = tw::test::withMountOn(data, [&] {
            ASSERT_EQ(::mount(nullptr, QFile::encodeName(data).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
                << std::strerror(errno);
            outcome = EarlierLayout::moveOwnFiles();
        }, &skip);
        if (!mounted)
            GTEST_SKIP() << skip.toStdString();
        expected = QStringLiteral("com.quelvo.Tarnwick: Read-only file system");
    }
    EXPECT_TRUE(problemsOf(outcome).contains(expected)) << problemsOf(outcome).toStdString();
    EXPECT_FALSE(problemsOf(outcome).contains(QStringLiteral("No such file or directory")))
        << problemsOf(outcome).toStdString();
    EXPECT_EQ(outcome.moved + outcome.keptAside, 0);
    EXPECT_EQ(snapshot(tree.path(QStringLiteral("Library"))), before);
}

// A move of the clipboard history cut short (here: across file systems, by
// a full disk at its second record) leaves the store whole where it was and
// nothing of it in the new place; the next start moves it whole.
TEST(EarlierLayout, AStoreCutShortStaysWholeInItsEarlierPlace) {
    FixtureTree tree;
    ScopedRoots roots(tree.root());
    makeEarlierHome(tree);
    const QString history = kGroup + QStringLiteral("/Library/Application Support/ClipboardHistory");
    tree.file(history + QStringLiteral("/B2.plist"), "record B");
    const QMap<QString, QByteArray> store = snapshot(tree.path(history));
    struct Faults {
        Faults() {
            EarlierLayout::setFaultForTesting([](EarlierLayout::Step step, const QByteArray& name) {
                if (step == EarlierLayout::Step::rename && name == "ClipboardHistory")
                    return EXDEV;
                if (step == EarlierLayout::Step::copy && name == "B2.plist")
                    return ENOSPC;
                return 0;
            });
        }
        ~Faults() { EarlierLayout::setFaultForTesting({}); }
    };
    {
        const Faults faults;
        const EarlierLayout::Outcome outcome = EarlierLayout::moveOwnFiles();
        EXPECT_TRUE(problemsOf(outcome).contains(QStringLiteral("ClipboardHistory: No space left on device")))
            << problemsOf(outcome).toStdString();
    }
    EXPECT_EQ(snapshot(tree.path(history)), store);
    QStringList newPlace = QDir(Roots::groupContainer()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_FALSE(newPlace.join(u' ').contains(QStringLiteral("ClipboardHistory"))) << newPlace.join(u' ').toStdString();

    // Copied whole when nothing fails, and gone from the earlier place.
    {
        EarlierLayout::setFaultForTesting([](EarlierLayout::Step step, const QByteArray& name) {
            return step == EarlierLayout::Step::rename && name == "ClipboardHistory" ? EXDEV : 0;
        });
        const EarlierLayout::Outcome outcome = EarlierLayout::moveOwnFiles();
        EarlierLayout::setFaultForTesting({});
        EXPECT_TRUE(outcome.problems.isEmpty()) << problemsOf(outcome).toStdString();
    }
    EXPECT_EQ(snapshot(Roots::groupContainer() + QStringLiteral("/ClipboardHistory")), store);
    EXPECT_FALSE(tree.exists(QStringLiteral("Library/Group Containers")));
    newPlace = QDir(Roots::groupContainer()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_FALSE(newPlace.join(u' ').contains(QStringLiteral(".moving"))) << newPlace.join(u' ').toStdString();
}

// The folders the move emptied go, up to Library; a folder that still holds
// something, or that the move took nothing from, stays.
TEST(EarlierLayout, RemovesTheFoldersItEmptied) {
    const struct {
        const char* label;
        QString extra;  // an entry of someone else's, below the home
        QStringList left;  // what is left below Library
    } cases[] = {
        {"only ours", QString(), {}},
        {"an empty folder it took nothing from", QStringLiteral("Library/Logs/"),
         {QStringLiteral("Logs")}},
        {"another application's cache", QStringLiteral("Library/Caches/com.other.App/c"),
         {QStringLiteral("Caches"), QStringLiteral("Caches/com.other.App"), QStringLiteral("Caches/com.other.App/c")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FixtureTree tree;
        ScopedRoots roots(tree.root());
        tree.file(QStringLiteral("Library/Preferences/com.quelvo.Tarnwick.plist"), "main");
        tree.file(kGroup + QStringLiteral("/Library/Application Support/ClipboardHistory/index.plist"), "index");
        tree.file(QStringLiteral("Library/Application Support/Quelvo/ResidueRules.json"), "{}");
        tree.file(QStringLiteral("Library/Caches/com.quelvo.Tarnwick/copy"), "copy");
        if (c.extra.endsWith(QLatin1Char('/')))
            tree.folder(c.extra);
        else if (!c.extra.isEmpty())
            tree.file(c.extra, "theirs");
        const EarlierLayout::Outcome outcome = EarlierLayout::moveOwnFiles();
        EXPECT_TRUE(outcome.problems.isEmpty()) << problemsOf(outcome).toStdString();
        EXPECT_EQ(tree.exists(QStringLiteral("Library")), !c.left.isEmpty());
        if (!c.left.isEmpty())
            EXPECT_EQ(QStringList(snapshot(tree.path(QStringLiteral("Library"))).keys()), c.left);
        EXPECT_EQ(readAll(Roots::preferencesFolder() + QStringLiteral("/com.quelvo.Tarnwick.plist")), "main");
    }
}

namespace {

// What a move leaves of its own beside what it moved: copies under way,
// entries kept aside, earlier copies on their way out, its records (all but
// the lock file, which is never removed).
QStringList ownLeftovers(const QString& root) {
    QStringList out;
    for (const QString& path : snapshot(root).keys()) {
        const QString name = path.section(QLatin1Char('/'), -1);
        if (name.contains(QStringLiteral(".moving-")) || name.contains(QStringLiteral(".old")) ||
            name.endsWith(QStringLiteral(".moved")) ||
            (name.startsWith(QStringLiteral(".layout.")) && name != QStringLiteral(".layout.lock")))
            out.append(path);
    }
    return out;
}

}  // namespace

// A move killed at any step, across file systems (every entry copied): a
// later start, in another process, finishes it. Every file is in its new
// place once, nothing of ours is kept aside as if the new place had made its
// own, no copy of the killed run is left, and the folders it emptied go.
TEST(EarlierLayout, AMoveKilledAtAnyStepIsFinishedByALaterStartWithNothingLeftOver) {
    const QString history = kGroup + QStringLiteral("/Library/Application Support/ClipboardHistory");
    for (int killAt = 1;; ++killAt) {
        SCOPED_TRACE("killed at step " + std::to_string(killAt));
        FixtureTree tree;
        ScopedRoots roots(tree.root());
        makeEarlierHome(tree);
        tree.file(history + QStringLiteral("/B2.plist"), "record B");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int steps = 0;
            EarlierLayout::setFaultForTesting([&](EarlierLayout::Step step, const QByteArray&) {
                if (++steps == killAt)
                    ::_exit(9);
                return step == EarlierLayout::Step::rename ? EXDEV : 0;
            });
            EarlierLayout::moveOwnFiles();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        const bool finished = WEXITSTATUS(status) == 0;

        const EarlierLayout::Outcome later = EarlierLayout::moveOwnFiles();
        expectMoved(tree, later);
        EXPECT_EQ(later.keptAside, 0);
        EXPECT_EQ(readAll(Roots::groupContainer() + QStringLiteral("/ClipboardHistory/B2.plist")), "record B");
        EXPECT_EQ(ownLeftovers(tree.root()).join(u'\n').toStdString(), "");
        if (finished)
            break;
    }
}

// A copy whose mover still runs (it holds a lock on it) is not a leftover;
// those of runs that ended go whatever their number, and names that only look
// like theirs stay.
TEST(EarlierLayout, ACopyUnderWayIsKeptAndThoseOfEndedRunsGo) {
    FixtureTree tree;
    ScopedRoots roots(tree.root());
    makeEarlierHome(tree);
    const QString data = Roots::groupContainer();
    const QString outside = tree.file(QStringLiteral("anderswo/Brief für Jürgen.txt"), "bleibt");
    const QStringList ended = {QStringLiteral(".ClipboardHistory.moving-4711/A1.plist"),
                               QStringLiteral(".Recent Items Rules.json.moving-1")};
    const QStringList others = {QStringLiteral(".ClipboardHistory.moving-x1"), QStringLiteral("ClipboardHistory.moving-12"),
                                QStringLiteral(".moving-12"), QStringLiteral("Notizen ü.moving-3")};
    for (const QString& name : ended + others)
        tree.file(QDir(tree.root()).relativeFilePath(data + QLatin1Char('/') + name), "kopie");
    ASSERT_TRUE(QFile::link(outside, data + QStringLiteral("/.Verweis.moving-5")));
    const QString running = data + QStringLiteral("/.Vaults.moving-99");
    tree.file(QDir(tree.root()).relativeFilePath(running + QStringLiteral("/registry.json")), "[]");
    const int held = ::open(QFile::encodeName(running).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    const EarlierLayout::Outcome outcome = EarlierLayout::moveOwnFiles();
    ::close(held);
    expectMoved(tree, outcome);
    for (const QString& name : ended)
        EXPECT_FALSE(QFileInfo::exists(data + QLatin1Char('/') + name.section(QLatin1Char('/'), 0, 0))) << name.toStdString();
    for (const QString& name : others)
        EXPECT_EQ(readAll(data + QLatin1Char('/') + name), "kopie") << name.toStdString();
    EXPECT_TRUE(isLink(data + QStringLiteral("/.Verweis.moving-5")));
    EXPECT_EQ(readAll(outside), "bleibt");
    EXPECT_EQ(readAll(running + QStringLiteral("/registry.json")), "[]");
}

// The note of the folders a move may empty is replaced in one step through a
// temporary file beside it; a run killed while writing it leaves that file,
// which the next start removes. Names that only look like it stay.
TEST(EarlierLayout, TheTemporaryFileOfAKilledNoteGoesAtTheNextStart) {
    FixtureTree tree;
    ScopedRoots roots(tree.root());
    makeEarlierHome(tree);
    const QString config = QDir(tree.root()).relativeFilePath(Roots::ownConfigFolder()) + QLatin1Char('/');
    const QString killed = tree.file(config + QStringLiteral(".layout.emptying.Ab12Cd"), "Library\n");
    const QStringList others = {QStringLiteral(".layout.emptying.Ab12C"), QStringLiteral(".layout.emptying.Ab12Cde"),
                                QStringLiteral(".layout.emptying.Ab-2Cd"), QStringLiteral("layout.emptying.Ab12Cd")};
    for (const QString& name : others)
        tree.file(config + name, "bleibt");
    const QString outside = tree.file(QStringLiteral("anderswo/Notiz ü.txt"), "bleibt");
    const QString link = tree.symlink(config + QStringLiteral(".layout.emptying.Zz99Yy"), outside);

    const EarlierLayout::Outcome outcome = EarlierLayout::moveOwnFiles();
    expectMoved(tree, outcome);
    EXPECT_FALSE(QFileInfo::exists(killed));
    for (const QString& name : others)
        EXPECT_EQ(readAll(tree.path(config + name)), "bleibt") << name.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readAll(outside), "bleibt");
}

// A run killed while copying a store leaves its copy beside the new place and
// its note of folders to empty. When the earlier place is no longer there to
// move (removed, or a link now), the next start still removes the copy, and
// only that.
TEST(EarlierLayout, TheCopyOfAKilledRunGoesWhenTheEarlierPlaceIsGone) {
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "the earlier place is a link" : "the earlier place is gone");
        FixtureTree tree;
        ScopedRoots roots(tree.root());
        const QString data = QDir(tree.root()).relativeFilePath(Roots::groupContainer()) + QLatin1Char('/');
        const QString config = QDir(tree.root()).relativeFilePath(Roots::ownConfigFolder()) + QLatin1Char('/');
        tree.file(config + QStringLiteral(".layout.emptying"), "Library\nLibrary/Group Containers");
        tree.file(data + QStringLiteral("Vaults/registry.json"), "[]");
        const QString ended = tree.file(data + QStringLiteral(".Vaults.moving-4711/Geheimnis ü.tarnwickvault/bands/0"), "band");
        const QString lookalike = tree.file(data + QStringLiteral(".Vaults.moving-47x1"), "bleibt");
        // A file's copy inside a folder the killed run was merging.
        const QString cache = QDir(tree.root()).relativeFilePath(Roots::ownCacheFolder()) + QLatin1Char('/');
        const QString nested = tree.file(cache + QStringLiteral("History Copies/.copy-1.moving-4711"), "Verlauf");
        const QString nestedLookalike = tree.file(cache + QStringLiteral("History Copies/copy-1.moving-4711"), "bleibt");
        if (link) {
            tree.file(QStringLiteral("anderswo/Group Containers/group.com.quelvo.Tarnwick/Vaults/registry.json"), "[]");
            tree.symlink(QStringLiteral("Library/Group Containers"), tree.path(QStringLiteral("anderswo/Group Containers")));
        }

        EarlierLayout::moveOwnFiles();
        EXPECT_FALSE(QFileInfo::exists(tree.path(data + QStringLiteral(".Vaults.moving-4711")))) << ended.toStdString();
        EXPECT_EQ(readAll(lookalike), "bleibt");
        EXPECT_FALSE(QFileInfo::exists(nested));
        EXPECT_EQ(readAll(nestedLookalike), "bleibt");
        EXPECT_EQ(readAll(tree.path(data + QStringLiteral("Vaults/registry.json"))), "[]");
        if (link)
            EXPECT_EQ(readAll(tree.path(QStringLiteral("anderswo/Group Containers/group.com.quelvo.Tarnwick/Vaults/registry.json"))), "[]");
    }
}

// The earlier version's settings writes left, beside each file, the lock file
// every writer took and the temporary files of writes that were killed: they
// go with the file (or after it, in a home whose files moved already), so the
// folders empty and go. A lock a running process holds stays, with what it
// guards, and so do names that only look like them.
TEST(EarlierLayout, TheEarlierSettingsLocksAndKilledWritesGoSoTheirFolderEmpties) {
    const QString prefs = QStringLiteral("Library/Preferences/");
    const QStringList leftovers = {prefs + QStringLiteral(".com.quelvo.Tarnwick.plist.lock"),
                                   prefs + QStringLiteral(".com.quelvo.Tarnwick.plist.Ab12Cd"),
                                   prefs + QStringLiteral(".com.quelvo.Tarnwick.Menubar.plist.lock")};
    const struct {
        const char* label;
        bool plistThere;  // else an earlier run moved it
        bool lockHeld;    // and names that only look like ours beside it
    } cases[] = {{"with the file", true, false},
                 {"after the file", false, false},
                 {"a lock held, and look-alikes", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FixtureTree tree;
        ScopedRoots roots(tree.root());
        if (c.plistThere)
            tree.file(prefs + QStringLiteral("com.quelvo.Tarnwick.plist"), "main");
        for (const QString& name : leftovers)
            tree.file(name);
        const QString outside = tree.file(QStringLiteral("anderswo/Notiz ü.txt"), "bleibt");
        QStringList others;
        if (c.lockHeld) {
            tree.symlink(prefs + QStringLiteral(".com.quelvo.Tarnwick.services.plist.lock"), outside);
            others = {prefs + QStringLiteral(".com.other.App.plist.lock"), prefs + QStringLiteral(".com.quelvo.Tarnwick.plist.Ab12C")};
            for (const QString& name : others)
                tree.file(name, "bleibt");
        }
        const int held = ::open(QFile::encodeName(tree.path(leftovers[0])).constData(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held, 0);
        if (c.lockHeld)
            ASSERT_EQ(::flock(held, LOCK_EX), 0);

        const EarlierLayout::Outcome outcome = EarlierLayout::moveOwnFiles();
        ::close(held);
        EXPECT_TRUE(outcome.problems.isEmpty()) << problemsOf(outcome).toStdString();
        if (c.plistThere)
            EXPECT_EQ(readAll(Roots::preferencesFolder() + QStringLiteral("/com.quelvo.Tarnwick.plist")), "main");
        EXPECT_EQ(tree.exists(QStringLiteral("Library")), c.lockHeld);
        EXPECT_EQ(tree.exists(leftovers[0]), c.lockHeld);
        EXPECT_EQ(tree.exists(leftovers[1]), c.lockHeld) << "a write under that lock may be under way";
        EXPECT_FALSE(tree.exists(leftovers[2]));
        EXPECT_EQ(readAll(outside), "bleibt");
        for (const QString& name : others)
            EXPECT_EQ(readAll(tree.path(name)), "bleibt") << name.toStdString();
        if (c.lockHeld)
            EXPECT_TRUE(isLink(tree.path(prefs + QStringLiteral(".com.quelvo.Tarnwick.services.plist.lock"))));
    }
}
