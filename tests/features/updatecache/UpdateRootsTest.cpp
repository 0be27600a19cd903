// The bounded listing (limit, time budget, pauses, hidden names, links and
// names that are not text), the update roots and the per-user temporary root.
#include "features/updatecache/UpdateRoots.h"
#include "features/updatecache/UpdateTarget.h"
#include "tests/common/TestSupport.h"
#include "tests/ui/KitTestSupport.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace {

using tw::test::FixtureTree;
using tw::test::ScopedRoots;

// Checks folder listing and path rules against small trees built in a temporary folder. Each test
// builds its tree, turns paths into bytes and compares what the functions return; the root tests
// first install a ScopedRoots, because the functions read the system root from there. Listings
// come back in an order the file system decides, so this helper reduces paths to sorted names
// before they are compared. Time is faked through ListingHooks, which lets pauses and the time
// budget be tested without waiting.
QStringList names(const QList<QByteArray>& urls) {
    QStringList out;
    for (const QByteArray& u : urls)
        out << QFile::decodeName(u.mid(u.lastIndexOf('/') + 1));
    out.sort();
    return out;
}

TEST(ListChildren, LimitHiddenNamesAndDots) {
    FixtureTree t;
    for (const char* n : {"a", "b", "c", "d", "e"})
        t.file(QString("five/") + n);
    t.file("dots/.hidden");
    t.file("dots/.DS_Store");
    t.folder("empty");
    const QByteArray five = QFile::encodeName(t.path("five"));
    const QByteArray dots = QFile::encodeName(t.path("dots"));

    // The limit cuts five files to three. Zero and negative limits give an empty list and don't
    // mean "no limit".
    EXPECT_EQ(listChildren(five, true, 3, 10).size(), 3);
    EXPECT_EQ(listChildren(five, true, 0, 10).size(), 0);
    EXPECT_EQ(listChildren(five, true, -1, 10).size(), 0);
    EXPECT_EQ(names(listChildren(five, true, 100, 10)), (QStringList{"a", "b", "c", "d", "e"}));
    // Hidden names are let through here, so an empty result also shows that "." and ".." are never
    // listed as children.
    EXPECT_TRUE(listChildren(QFile::encodeName(t.path("empty")), false, 100, 10).isEmpty());
    EXPECT_TRUE(listChildren(dots, true, 100, 10).isEmpty());
    EXPECT_EQ(names(listChildren(dots, false, 100, 10)), (QStringList{".DS_Store", ".hidden"}));
    // Each URL is the folder with the name appended, also for a folder given with a slash.
    for (const QByteArray& u : listChildren(five + '/', true, 100, 10))
        EXPECT_TRUE(u.startsWith(five + '/') && !u.contains("//")) << u.constData();
    // A file, a missing path: nothing.
    EXPECT_TRUE(listChildren(five + "/a", true, 100, 10).isEmpty());
    EXPECT_TRUE(listChildren(five + "/missing", true, 100, 10).isEmpty());
}

TEST(ListChildren, ALinkedFolderListsNothingAndNamesThatAreNotTextAreSkipped) {
    FixtureTree t;
    t.file("docs/secret.txt");
    t.symlink("link", t.path("docs"));
    EXPECT_TRUE(listChildren(QFile::encodeName(t.path("link")), true, 100, 10).isEmpty());
    // The link leads to a folder that opens well by its own path, so the refusal comes from the
    // link itself.
    EXPECT_FALSE(canOpenFolder(QFile::encodeName(t.path("link"))));
    EXPECT_TRUE(canOpenFolder(QFile::encodeName(t.path("docs"))));

    const QByteArray folder = QFile::encodeName(t.folder("mixed"));
    t.file("mixed/Caf\u00e9.pkg");
    // The bytes ff and fe never occur in UTF-8. The name stays a byte array and goes to the
    // system's own open, since a QString could not carry it unchanged.
    const QByteArray bad = folder + "/bad\xff\xfe.pkg";
    const int fd = ::open(bad.constData(), O_CREAT | O_WRONLY, 0644);
    // If the file system refuses such a name the test stops here; otherwise the next check would
    // pass without the bad file being there.
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(names(listChildren(folder, true, 100, 10)), (QStringList{"Caf\u00e9.pkg"}));
    ::unlink(bad.constData());  // the temporary folder's own removal cannot name it
}

TEST(ListChildren, PausesEvery200NamesAndStopsAfterItsBudget) {
    FixtureTree t;
    for (int i = 0; i < 400; ++i)
        t.file(QString("many/f%1").arg(i));
    t.file("many/.hidden");
    const QByteArray many = QFile::encodeName(t.path("many"));

    int pauses = 0;
    double now = 0;
    ListingHooks hooks;
    // The hooks capture the counters by reference, so both must outlive each listing that uses
    // them.
    hooks.now = [&] { return now; };
    hooks.sleep = [&](int us) {
        EXPECT_EQ(us, 1000);
        ++pauses;
        now += us / 1e6;  // the pauses count as elapsed time
    };
    // 400 visible files reach a multiple of 200 twice, at 200 and 400, hence two pauses. These add
    // only 0.002 s to the clock, far below the budget of 10 s, so nothing is cut.
    EXPECT_EQ(listChildren(many, true, 1000, 10, hooks).size(), 400);
    EXPECT_EQ(pauses, 2);

    // Each read advances the fake clock by 10 ms: a 0.1 s budget stops after
    // the read that finds it exceeded, skipped names included.
    now = 0;
    pauses = 0;
    // At 0.01 s a read, 0.1 s is used up after about ten reads. That is long before the 200th
    // name, so no pause adds to the clock here.
    hooks.now = [&] {
        const double v = now;
        now += 0.01;
        return v;
    };
    const qsizetype cut = listChildren(many, false, 1000, 0.1, hooks).size();
    // The range leaves room for reads spent on "." and "..", which yield no entry, and for
    // rounding when 0.01 is added up repeatedly.
    EXPECT_GE(cut, 8);
    EXPECT_LE(cut, 11);
}

TEST(UpdateRoots, ExistingCandidatesPerKind) {
    FixtureTree t;
    const QString home = t.folder("home"), system = t.folder("system");
    ScopedRoots roots(home, system);
    const QByteArray homeBytes = QFile::encodeName(home);
    {
        // One list per kind comes back even when no candidate exists; the lists are just empty.
        const auto none = systemUpdateRoots(homeBytes);
        for (const auto& list : none)
            EXPECT_TRUE(list.isEmpty());
    }
    t.folder("system/Library/Updates");
    {
        const auto one = systemUpdateRoots(homeBytes);
        ASSERT_EQ(one[0].size(), 1);
        EXPECT_EQ(one[0][0], QFile::encodeName(system + "/Library/Updates"));
    }
    // Something of any kind counts, a dangling link too (the scan passes over it).
    t.file("home/Library/Caches/com.apple.SoftwareUpdate");
    // The target does not exist, so the existence check has to look at the link itself. A check
    // that followed it would drop this root.
    t.symlink("home/Library/Caches/com.apple.appstore", home + "/nowhere");
    t.folder("system/macOS Install Data");
    t.folder("system/Library/Logs/SoftwareUpdate");
    const auto all = systemUpdateRoots(homeBytes);
    // The index is the kind: 0 system updates, 1 App Store, 2 installer residue, 3 logs. Within
    // kind 0 the system folder comes before the one in the home.
    EXPECT_EQ(all[0].size(), 2);
    EXPECT_EQ(all[0][1], QFile::encodeName(home + "/Library/Caches/com.apple.SoftwareUpdate"));
    EXPECT_EQ(all[1], QList<QByteArray>{QFile::encodeName(home + "/Library/Caches/com.apple.appstore")});
    EXPECT_EQ(all[2], QList<QByteArray>{QFile::encodeName(system + "/macOS Install Data")});
    EXPECT_EQ(all[3], QList<QByteArray>{QFile::encodeName(system + "/Library/Logs/SoftwareUpdate")});
    // No var/log was made in this tree: the log folder is a plain path and is returned without a
    // look at the disk.
    EXPECT_EQ(systemLogFolder(), QFile::encodeName(system + "/var/log"));
}

TEST(UpdateRoots, PerUserTemporaryRootAndScanHome) {
    FixtureTree t;
    const QString home = t.folder("home"), system = t.folder("system");
    ScopedRoots roots(home, system);
    struct Case {
        QString temp;
        std::optional<QString> root;
    };
    // The root is var/folders plus exactly two more parts, always in the /private form and below
    // the system root: /var/folders/zz/abc123/T/ loses its T, and /var/folders/zz/ has one part
    // too few. None of these folders exist, so only the text of the path decides.
    const Case cases[] = {
        {"/var/folders/zz/abc123/T/", system + "/private/var/folders/zz/abc123"},
        {"/private/var/folders/ab/cd", system + "/private/var/folders/ab/cd"},
        {"/tmp", std::nullopt},
        {"/var/folders/zz/", std::nullopt},
        {"/var/folders", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto r = perUserTemporaryRoot(c.temp);
        EXPECT_EQ(r.has_value(), c.root.has_value()) << c.temp.toStdString();
        if (r && c.root)
            EXPECT_EQ(*r, QFile::encodeName(*c.root)) << c.temp.toStdString();
    }

    // Without an access function, or when it grants nothing, the home of the installed roots is
    // used. A granted path replaces it.
    EXPECT_EQ(scanHomeDirectory({}), QFile::encodeName(home));
    EXPECT_EQ(scanHomeDirectory([](const QString&) { return std::optional<QString>("/granted/home"); }),
              QByteArray("/granted/home"));
    EXPECT_EQ(scanHomeDirectory([](const QString&) { return std::optional<QString>(); }), QFile::encodeName(home));
}

TEST(UpdateTarget, KindsNodesAndInstallLogNames) {
    for (SUDataKind k : allSUDataKinds) {
        EXPECT_EQ(suDataKindFromRawValue(rawValue(k)), k);
        EXPECT_EQ(kindOfNode(nodeOfKind(k)), k);
        EXPECT_EQ(suLeftNodeFromID(nodeID(nodeOfKind(k))), nodeOfKind(k));
        // A kind and its node share one string, so an ID can be turned back into either.
        EXPECT_EQ(nodeID(nodeOfKind(k)), rawValue(k));
    }
    EXPECT_EQ(rawValue(SUDataKind::logs), "Update / Install Logs");
    EXPECT_EQ(suDataKindFromRawValue("system update cache"), std::nullopt);
    EXPECT_EQ(nodeID(SUCLeftNode::all), "All Items");
    EXPECT_EQ(nodeID(SUCLeftNode::byKind), "Categories");
    // The "Categories" node stands for no single kind, so callers must handle an empty result.
    EXPECT_EQ(kindOfNode(SUCLeftNode::byKind), std::nullopt);

    // A name passes if it is install.log itself or goes on with a dot after it, even with nothing
    // behind that dot. Case counts.
    for (const char* yes : {"install.log", "install.log.0.gz", "install.log.", "install.log.1"})
        EXPECT_TRUE(isInstallLogName(yes)) << yes;
    for (const char* no : {"install.logx", "install.log-1", "Install.log", "INSTALL.LOG.1", "system.log", "install"})
        EXPECT_FALSE(isInstallLogName(no)) << no;
}

}  // namespace
