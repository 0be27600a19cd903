// Trash locations: discovery order and keys on fixture homes and system
// roots, the sidebar node, and the coded form.
#include "features/trash/TrashDomain.h"
#include "features/trash/TrashEntry.h"
#include "platform/Volumes.h"
#include "tests/common/TestSupport.h"
#include "tests/ui/KitTestSupport.h"

#include <QFile>
#include <QJsonDocument>

#include <sys/stat.h>

#include <unistd.h>

namespace {

using tw::test::FixtureTree;
using tw::test::ScopedRoots;

// Paths are checked as the bytes the file system uses, since discovery takes its home as bytes and
// trashDir() and root() answer in bytes; text paths from the fixture pass through here first.
QByteArray bytes(const QString& s) { return QFile::encodeName(s); }
// The real user id in decimal, as it appears in folder names: user 501 owns ".Trashes/501" on a
// volume and ".Trash-501" on a desktop drive.
QString uid() { return QString::number(::getuid()); }

// A home and a system root side by side in one fixture; "/" has no label.
struct Layout {
    // Members are built in the order they are declared: home and system need the tree, and roots
    // needs both folders, so this order must stay. They go in reverse, so the roots are released
    // before the tree.
    FixtureTree tree;
    QString home = tree.folder("home");
    QString system = tree.folder("system");
    // A mount table with a single entry, "/", so the result does not depend on what is mounted on
    // the machine that runs the test.
    platform::Volumes::Sources sources{
        [] { return QByteArray("27 1 0:50 / / rw - ext4 /dev/sda1 rw\n"); }, QString()};
    ScopedRoots roots{home, system};

    // Hands over the address of a member, so a Layout must stay where it was built. The
    // destructor's body runs before the members are destroyed, so the pointer is withdrawn while
    // the sources still exist. The setting is shared by the whole process: of two Layouts alive
    // together, the later one's sources are in force.
    Layout() { platform::Volumes::setSourcesForTesting(&sources); }
    ~Layout() { platform::Volumes::setSourcesForTesting(nullptr); }
    // Makes the per-user folder and every folder above it, so one call yields both the volume and
    // its Trash: ("Backup", "501") gives system/Volumes/Backup/.Trashes/501.
    QString volumeTrash(const QString& volume, const QString& user) {
        return tree.folder("system/Volumes/" + volume + "/.Trashes/" + user);
    }
};

// Keeps the order of the domains, so comparing the result with a list checks the discovery order
// as well as the contents.
QStringList keys(const QList<TrashDomain>& domains) {
    QStringList out;
    for (const auto& d : domains)
        out << d.key();
    return out;
}

// Builds each kind of location next to lookalikes that must be passed over, then compares the
// whole list. A lookalike that slipped in would add a key, and a change of order would move one.
TEST(TrashDiscovery, FindsEveryLocationInOrderWithItsKey) {
    Layout l;
    const QString homeTrash = l.tree.folder("home/.Trash");
    const QString backup = l.volumeTrash("Backup", uid());
    const QString photos = l.volumeTrash("Fotos \u00e9t\u00e9", uid());
    l.volumeTrash("Other User", "9999");                   // another user's Trash only
    l.tree.folder("system/Volumes/NoTrash");              // no .Trashes at all
    l.tree.file("system/Volumes/file-not-volume");        // not a directory
    // A link (like the start-up volume's link to "/") is never a volume.
    l.tree.symlink("system/Volumes/Mirror", l.tree.path("system/Volumes/Backup"));
    // Holds a Trash for this very user, so the leading dot of the volume's name is all that keeps
    // it out.
    l.tree.folder("system/Volumes/.hidden/.Trashes/" + uid());
    // Two folders could serve as the iCloud Trash here. The one directly in "Mobile Documents" is
    // taken and the search ends there, so one iCloud key is expected and not two.
    const QString icloud = l.tree.folder("home/Library/Mobile Documents/.Trash");
    l.tree.folder("home/Library/Mobile Documents/com~apple~CloudDocs/.Trash");  // the first one wins
    const QString drive = l.tree.folder("home/Library/CloudStorage/Drive/.Trash");
    // A second candidate in the same provider. ".Trash" comes before "Trash", and a provider
    // yields one location at most.
    l.tree.folder("home/Library/CloudStorage/Drive/Trash");
    const QString dropbox = l.tree.folder("home/Library/CloudStorage/Dropbox/.deleted");
    // A provider without a Trash folder gives no location, just like the volume "NoTrash" above.
    l.tree.folder("home/Library/CloudStorage/Empty");
    l.tree.folder("home/Library/CloudStorage/.Hidden/.Trash");
    // Leads to a provider that does have a Trash; following it would list Drive's files twice
    // under two names.
    l.tree.symlink("home/Library/CloudStorage/Linked", l.tree.path("home/Library/CloudStorage/Drive"));

    const QList<TrashDomain> found = discoverTrashDomains(bytes(l.home));
    const QString volumes = l.system + "/Volumes";
    // The expected order is home, volumes, iCloud, providers. A disk key is kind, name, mount path
    // and Trash folder; a cloud key has the provider's root in place of the mount path; the iCloud
    // key has the Trash folder alone.
    EXPECT_EQ(keys(found),
              (QStringList{"disk|Home (.Trash)|/|" + homeTrash,
                           "disk|Backup|" + volumes + "/Backup|" + backup,
                           "disk|Fotos \u00e9t\u00e9|" + volumes + "/Fotos \u00e9t\u00e9|" + photos,
                           "icloud|" + icloud,
                           "cloud|Drive|" + l.home + "/Library/CloudStorage/Drive|" + drive,
                           "cloud|Dropbox|" + l.home + "/Library/CloudStorage/Dropbox|" + dropbox}));
    // Titles are what the sidebar shows. The iCloud one has to come from the kind of domain,
    // because its key carries no name.
    QStringList titles;
    for (const auto& d : found)
        titles << d.title();
    EXPECT_EQ(titles, (QStringList{"Home (.Trash)", "Backup", "Fotos \u00e9t\u00e9", "iCloud Drive", "Drive", "Dropbox"}));
    EXPECT_EQ(found[1].mountPath(), volumes + "/Backup");
    // Index 4 is Drive, after the home, two volumes and iCloud. root() answers in bytes, whereas
    // mountPath() on the line before is text.
    EXPECT_EQ(found[4].root(), bytes(l.home + "/Library/CloudStorage/Drive"));
}

// The home Trash usually comes first, so this guards against a missing one ending the search or
// leaving an empty entry at the front.
TEST(TrashDiscovery, WithoutAHomeTrashTheOtherLocationsAreStillFound) {
    Layout l;
    l.volumeTrash("Backup", uid());
    const auto found = discoverTrashDomains(bytes(l.home));
    // An ASSERT, because the next line reads element 0 and must not run on an empty list.
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].name(), QStringLiteral("Backup"));
}

// Runs discovery twice on the same home, before and after a drive is mounted. The second part
// needs the right to mount, so it may be skipped; the checks before it have run by then.
TEST(TrashDiscovery, TheDesktopsTrashesAreFoundBesideTheSystemsOwn) {
    Layout l;
    const QString homeTrash = l.tree.folder("home/.Trash");
    // The location is the "files" folder, where the trashed items lie; "info" beside it must not
    // turn up as a location of its own.
    const QString desktop = l.tree.folder("home/.local/share/Trash/files");
    l.tree.folder("home/.local/share/Trash/info");
    const QString backup = l.volumeTrash("Backup", uid());
    const QList<TrashDomain> unmounted = discoverTrashDomains(bytes(l.home));
    EXPECT_EQ(keys(unmounted),
              (QStringList{"disk|Home (.Trash)|/|" + homeTrash, "disk|Home|/|" + desktop,
                           "disk|Backup|" + l.system + "/Volumes/Backup|" + backup}));
    // A set drops duplicates, so it has as many titles as there are domains just when no two are
    // alike. This is why the two home locations are called "Home (.Trash)" and "Home".
    QSet<QString> titles;
    for (const TrashDomain& d : unmounted)
        titles.insert(d.title());
    EXPECT_EQ(titles.size(), unmounted.size()) << "no two locations share a name";
    // The folder is made under the fixture's system root, but it counts as a volume once something
    // is mounted on it, so the first discovery above could not list it.
    const QString drive = l.tree.folder("system/media/ann/Cl\u00e9 USB");
    QString skip;
    // An ASSERT that fails inside the lambda leaves the lambda and not the test. The folders are
    // made with plain system calls after the mount, because anything put there earlier would be
    // hidden beneath it.
    const bool mounted = tw::test::withMountOn(drive, [&] {
        const QByteArray d = bytes(drive);
        // Another user's Trash, a shared ".Trash" that is a link, and this user's own.
        ASSERT_EQ(::mkdir((d + "/.Trash-9999").constData(), 0700), 0);
        // Behind the link lies a complete shared Trash: a sticky folder, this user's folder and
        // "files". With nothing else wrong with it, the link itself is the reason it is refused.
        ASSERT_EQ(::mkdir((d + "/elsewhere").constData(), 01777), 0);
        ASSERT_EQ(::mkdir((d + "/elsewhere/" + uid().toLatin1()).constData(), 0700), 0);
        ASSERT_EQ(::mkdir((d + "/elsewhere/" + uid().toLatin1() + "/files").constData(), 0700), 0);
        // The target is relative, so it resolves to the folder "elsewhere" on the same drive.
        ASSERT_EQ(::symlink("elsewhere", (d + "/.Trash").constData()), 0);
        // The per-user folder at the top of the drive, used when the shared ".Trash" does not
        // qualify. This is the one expected in the list.
        ASSERT_EQ(::mkdir((d + "/.Trash-" + uid().toLatin1()).constData(), 0700), 0);
        ASSERT_EQ(::mkdir((d + "/.Trash-" + uid().toLatin1() + "/files").constData(), 0700), 0);
        const QList<TrashDomain> found = discoverTrashDomains(bytes(l.home));
        // The first three keys are the same as before the mount; the drive is added after the
        // volumes of the system root.
        EXPECT_EQ(keys(found),
                  (QStringList{"disk|Home (.Trash)|/|" + homeTrash, "disk|Home|/|" + desktop,
                               "disk|Backup|" + l.system + "/Volumes/Backup|" + backup,
                               "disk|Cl\u00e9 USB|" + drive + "|" + drive + "/.Trash-" + uid() + "/files"}));
        // Gives the folder that holds "files" and "info", one level above the domain's own:
        // ".Trash-501/files" becomes ".Trash-501".
        EXPECT_EQ(desktopTrashFolder(found[3]), d + "/.Trash-" + uid().toLatin1());
        EXPECT_EQ(desktopTrashFolder(found[1]), bytes(l.home + "/.local/share/Trash"));
        // "home/.Trash" and a volume's ".Trashes" folder have no such layout, so the answer is an
        // empty optional and not a path one level up.
        EXPECT_FALSE(desktopTrashFolder(found[0]));
        EXPECT_FALSE(desktopTrashFolder(found[2]));
    }, &skip);
    if (!mounted)
        GTEST_SKIP() << skip.toStdString();
}

// A volume goes by its label, else by its mount folder's name; only the
// root folder, which has no name, is "Computer", and the home is "Home".
TEST(TrashDiscovery, VolumesAreNamedAsTheFileManagerNamesThem) {
    FixtureTree tree;
    // A label is a link whose name is the label and whose target is the device. This one points to
    // the device that the table below mounts on ARCHIV, so the label must win over the folder's
    // name.
    tree.symlink("by-label/Sommer-Fotos_\u00e9", "/dev/sdz1");
    const platform::Volumes::Sources sources{
        [] {
            // The mount table writes a space in a path as the octal escape \040, so the third line
            // stands for the folder "Clé USB". Its device has no label link, which leaves the
            // folder's name.
            return QByteArray("27 1 0:50 / / rw - ext4 /dev/sda1 rw\n"
                              "28 27 0:51 / /media/ann/ARCHIV rw - ext4 /dev/sdz1 rw\n"
                              "29 27 0:52 / /media/ann/Cl\xc3\xa9\\040USB rw - vfat /dev/sdz2 rw\n");
        },
        tree.path("by-label")};
    // Passes the address of a local, so it is withdrawn below before the function ends. The checks
    // between are EXPECTs, which do not return early and so cannot skip that step.
    platform::Volumes::setSourcesForTesting(&sources);
    // The path with a slash at the end must give the same name as the one without. "/mnt/unlisted"
    // is not in the mount table and still gets the name of its last folder.
    const struct {
        QByteArray point;
        QString name;
    } cases[] = {
        {"/", QStringLiteral("Computer")},
        {"/media/ann/ARCHIV", QStringLiteral("Sommer-Fotos_\u00e9")},
        {"/media/ann/Cl\xc3\xa9 USB", QStringLiteral("Cl\u00e9 USB")},
        {"/media/ann/Cl\xc3\xa9 USB/", QStringLiteral("Cl\u00e9 USB")},
        {"/mnt/unlisted", QStringLiteral("unlisted")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mountedVolumeName(c.point), c.name) << c.point.constData();
    platform::Volumes::setSourcesForTesting(nullptr);
    EXPECT_EQ(homeTrashName(), QStringLiteral("Home"));
}

// Locations whose names repeat (two volumes labelled alike, a volume named
// like the home) each say where they are, so the person can tell which one
// they empty; a name of its own stays bare.
TEST(TrashDiscovery, LocationsThatShareANameSayWhereTheyAre) {
    // The domains below are built by hand and nothing is created at their paths. The fixture
    // supplies just a known home, which the title of the home's own Trash has to spell out.
    FixtureTree tree;
    const QString homeText = tree.folder("home/u");
    ScopedRoots roots(homeText);
    const QByteArray home = bytes(homeText);
    const QByteArray u = QByteArray::number(::getuid());
    // Stands between the name and the place in a longer title.
    const QString dash = QStringLiteral(" \u2014 ");
    // A shared name is followed by the least that tells the locations apart. The home's Trash adds
    // the home folder, a volume its mount path, a provider its root. If the mount path cannot tell
    // them apart, as with two Trash folders on /mnt/Backup or a volume at "/", the Trash folder
    // without "/files" is used. "Home" and "home" count as the same name.
    const struct {
        const char* what;
        QList<TrashDomain> domains;
        // One title for each domain, in the same order.
        QStringList titles;
    } cases[] = {
        {"two volumes labelled alike, and one named like the home",
         {TrashDomain::disk("Home", "/", home + "/.local/share/Trash/files"),
          TrashDomain::disk("Backup", "/media/u/Backup", "/media/u/Backup/.Trash-" + u + "/files"),
          TrashDomain::disk("Backup", "/mnt/Backup", "/mnt/Backup/.Trash-" + u + "/files"),
          TrashDomain::disk("Home", "/media/u/Home", "/media/u/Home/.Trash-" + u + "/files"),
          TrashDomain::disk("Home (.Trash)", "/", home + "/.Trash")},
         {"Home" + dash + homeText, "Backup" + dash + "/media/u/Backup",
          "Backup" + dash + "/mnt/Backup", "Home" + dash + "/media/u/Home", "Home (.Trash)"}},
        {"the start-up volume labelled like the home",
         {TrashDomain::disk("Home", "/", home + "/.local/share/Trash/files"),
          TrashDomain::disk("Home", "/", "/.Trash-" + u + "/files")},
         {"Home" + dash + homeText, "Home" + dash + "/.Trash-" + QString::fromLatin1(u)}},
        {"names of their own",
         {TrashDomain::disk("Home", "/", home + "/.local/share/Trash/files"),
          TrashDomain::disk("Cl\u00e9 USB", "/media/u/Cl\u00e9 USB", "/media/u/Cl\u00e9 USB/.Trash-" + u + "/files"),
          TrashDomain::cloudProvider("Drive", home + "/Library/CloudStorage/Drive",
                                     home + "/Library/CloudStorage/Drive/.Trash")},
         {"Home", "Cl\u00e9 USB", "Drive"}},
        {"one volume with both of the desktop's Trash folders",
         {TrashDomain::disk("Backup", "/mnt/Backup", "/mnt/Backup/.Trash/" + u + "/files"),
          TrashDomain::disk("Backup", "/mnt/Backup", "/mnt/Backup/.Trash-" + u + "/files")},
         {"Backup" + dash + "/mnt/Backup/.Trash/" + QString::fromLatin1(u),
          "Backup" + dash + "/mnt/Backup/.Trash-" + QString::fromLatin1(u)}},
        {"a volume and a provider of one name",
         {TrashDomain::disk("Backup", "/mnt/Backup", "/mnt/Backup/.Trash-" + u + "/files"),
          TrashDomain::cloudProvider("Backup", home + "/Library/CloudStorage/Backup",
                                     home + "/Library/CloudStorage/Backup/.Trash")},
         {"Backup" + dash + "/mnt/Backup", "Backup" + dash + homeText + "/Library/CloudStorage/Backup"}},
        {"a partition at /home, named like the home in other letters",
         {TrashDomain::disk("Home", "/", home + "/.local/share/Trash/files"),
          TrashDomain::disk("home", "/home", "/home/.Trash-" + u + "/files")},
         {"Home" + dash + homeText, "home" + dash + "/home"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trashLocationTitles(c.domains), c.titles) << c.what;
}

// Asks for disk locations alone. Listing the volumes fails here because "Volumes" is a file, and
// that failure must not take the home's Trash with it.
TEST(TrashDiscovery, UnlistableVolumesLeaveOnlyTheHome) {
    Layout l;
    l.tree.folder("home/.Trash");
    l.tree.file("system/Volumes");  // a file where the folder should be
    const auto found = discoverDiskTrashes(bytes(l.home));
    ASSERT_EQ(found.size(), 1);
    // discoverDiskTrashes gives plain records, so mountPath and volumeName are fields here and not
    // calls as on a TrashDomain.
    EXPECT_EQ(found[0].mountPath, QStringLiteral("/"));
}

TEST(TrashDiscovery, AFolderOnTheWayThatIsALinkLeadsToNoLocation) {
    // A volume (or a synced folder) is written by others: a ".Trashes" or a
    // "com~apple~CloudDocs" that links into the home must not offer the
    // person's files as Trash to be emptied.
    Layout l;
    // The folder is named after the user id, so through the linked ".Trashes" it looks just like
    // this user's Trash on the volume.
    l.tree.file("home/Projects/" + uid() + "/thesis.tex", "precious");
    // The same trap for iCloud: through the linked "com~apple~CloudDocs" this folder would pass
    // for its ".Trash".
    l.tree.file("home/Projects/.Trash/notes.txt", "precious");
    l.tree.folder("system/Volumes/Stick");
    l.tree.symlink("system/Volumes/Stick/.Trashes", l.tree.path("home/Projects"));
    l.tree.folder("home/Library/Mobile Documents");
    l.tree.symlink("home/Library/Mobile Documents/com~apple~CloudDocs", l.tree.path("home/Projects"));
    // Covers the other iCloud candidate, ".Trashes" and the user id directly in "Mobile
    // Documents", which would lead to the thesis as well.
    l.tree.symlink("home/Library/Mobile Documents/.Trashes", l.tree.path("home/Projects"));
    // The home has no Trash of its own in this fixture, so whatever is found came through a link;
    // the keys are printed to show which one.
    EXPECT_TRUE(discoverTrashDomains(bytes(l.home)).isEmpty()) << keys(discoverTrashDomains(bytes(l.home))).join(',').toStdString();

    // A second fixture, because "Mobile Documents" itself must be the link this time. A check of
    // the last folder alone would miss it, as Projects/.Trash is a real folder.
    Layout linked;
    linked.tree.file("home/Projects/.Trash/notes.txt", "precious");
    linked.tree.folder("home/Library");
    linked.tree.symlink("home/Library/Mobile Documents", linked.tree.path("home/Projects"));
    EXPECT_TRUE(discoverICloudTrash(bytes(linked.home)).isEmpty());
}

// The home's Trash is "Home" as the file manager shows it, whatever the
// label of the volume that holds it; the label names that volume's own Trash.
TEST(TrashDiscovery, TheHomeTrashIsHomeWhateverItsVolumesLabel) {
    Layout l;
    l.tree.folder("home/.local/share/Trash/files");
    const QString labels = l.tree.folder("labels");
    // Label links write a space as \x20, so this is the label "Work Disk". It points to the device
    // mounted on "/" below, the volume that also holds the home.
    l.tree.symlink("labels/Work\\x20Disk", "/dev/sdz1");
    const QByteArray mountInfo = "27 1 0:50 / / rw - ext4 /dev/sdz1 rw\n";
    const platform::Volumes::Sources labelled{[mountInfo] { return mountInfo; }, labels};
    // Takes the place of the Layout's own sources until they are put back further down.
    platform::Volumes::setSourcesForTesting(&labelled);
    const auto found = discoverDiskTrashes(bytes(l.home));
    EXPECT_EQ(mountedVolumeName("/"), QStringLiteral("Work Disk"));
    // Put back before the ASSERT, which returns from the test on failure and would otherwise leave
    // a pointer to a local behind.
    platform::Volumes::setSourcesForTesting(&l.sources);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].volumeName, QStringLiteral("Home"));
}

TEST(TrashDiscovery, NamesThatAreNotTextAreSkipped) {
    Layout l;
    // The byte 0xff never occurs in UTF-8, so this name cannot become text and come back
    // unchanged. The fixture takes its paths as text, hence the plain system calls.
    const QByteArray bad = bytes(l.system) + "/Volumes/Disk\xff";
    ASSERT_EQ(::mkdir(bytes(l.system + "/Volumes").constData(), 0755), 0);
    ASSERT_EQ(::mkdir(bad.constData(), 0755), 0);
    ASSERT_EQ(::mkdir((bad + "/.Trashes").constData(), 0755), 0);
    ASSERT_EQ(::mkdir((bad + "/.Trashes/" + bytes(uid())).constData(), 0755), 0);
    // There is no home Trash either, so an empty list means that the volume was passed over. An
    // EXPECT, so that the clean-up below runs even if it fails.
    EXPECT_TRUE(discoverDiskTrashes(bytes(l.home)).isEmpty());
    // The temporary folder cannot remove a name that is not text.
    ::rmdir((bad + "/.Trashes/" + bytes(uid())).constData());
    ::rmdir((bad + "/.Trashes").constData());
    ::rmdir(bad.constData());
}

TEST(TrashDiscovery, ICloudDriveTrashIsLookedForInOrder) {
    struct Case {
        // Created under the home before the search; the order in this list does not matter.
        QStringList folders;
        QString expected;  // relative to the home; empty: no domain
    };
    const QString per = ".Trashes/" + uid();
    // In the first case two folders qualify: the per-user one directly in "Mobile Documents" comes
    // before the ".Trash" inside "com~apple~CloudDocs". The later cases take folders away until
    // neither a Trash nor the parent folder is left, and each of those must give an empty list
    // without an error.
    const QList<Case> cases{
        {{"Library/Mobile Documents/" + per, "Library/Mobile Documents/com~apple~CloudDocs/.Trash"},
         "Library/Mobile Documents/" + per},
        {{"Library/Mobile Documents/com~apple~CloudDocs/" + per}, "Library/Mobile Documents/com~apple~CloudDocs/" + per},
        {{"Library/Mobile Documents/com~apple~CloudDocs"}, ""},
        {{"Library/Mobile Documents"}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        // A new Layout for each case, so the folders of one case cannot answer for the next.
        Layout l;
        for (const QString& f : c.folders)
            l.tree.folder("home/" + f);
        const auto found = discoverICloudTrash(bytes(l.home));
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(found.isEmpty()) << c.folders.join(',').toStdString();
        } else {
            ASSERT_EQ(found.size(), 1);
            EXPECT_EQ(found[0].trashDir(), bytes(l.home + "/" + c.expected));
        }
    }
}

TEST(TrashDiscovery, ProvidersTryTheEightFolderNamesInOrder) {
    Layout l;
    // Fixes the number of names, since the providers below are made from the list itself and would
    // follow a change to it unnoticed.
    ASSERT_EQ(cloudTrashFolderNames().size(), 8);
    // P0 gets all eight names, P1 the last seven, and P7 just the last one. If provider i answers
    // with name i, that name came before every later one.
    for (qsizetype i = 0; i < cloudTrashFolderNames().size(); ++i) {
        // Provider i holds every name from i on; the first of them must win.
        for (qsizetype j = i; j < cloudTrashFolderNames().size(); ++j)
            l.tree.folder(QStringLiteral("home/Library/CloudStorage/P%1/").arg(i) +
                          QString::fromLatin1(cloudTrashFolderNames()[j]));
    }
    const auto found = discoverCloudProviderTrashes(bytes(l.home));
    ASSERT_EQ(found.size(), 8);
    // Relies on the providers coming back in the order P0 to P7. The slash makes the whole folder
    // name count: without it ".Trash" would also pass as "Trash".
    for (qsizetype i = 0; i < found.size(); ++i)
        EXPECT_TRUE(found[i].trashDir().endsWith("/" + cloudTrashFolderNames()[i])) << found[i].trashDir().data();
}

// The two domains differ in the Trash folder alone, 501 against 502, which must be enough for
// different keys, unequal domains and different sidebar nodes.
TEST(TrashDomainKey, DependsOnEveryValueAndNodesFollowIt) {
    const auto a = TrashDomain::disk("Disk", "/Volumes/Disk", "/Volumes/Disk/.Trashes/501");
    const auto b = TrashDomain::disk("Disk", "/Volumes/Disk", "/Volumes/Disk/.Trashes/502");
    EXPECT_NE(a.key(), b.key());
    EXPECT_NE(a, b);
    EXPECT_NE(TrashLeftNode::domain(a.key()), TrashLeftNode::domain(b.key()));
    // The prefix keeps the id of a domain's node apart from the fixed id "all", whatever the key
    // says.
    EXPECT_EQ(TrashLeftNode::domain(a.key()).id(), "domain-" + a.key());
    EXPECT_EQ(TrashLeftNode::all().id(), QStringLiteral("all"));
    EXPECT_EQ(TrashLeftNode::all(), TrashLeftNode());
    // Nothing is escaped.
    EXPECT_EQ(TrashDomain::cloudProvider("A|B", "/r", "/r/.Trash").key(), QStringLiteral("cloud|A|B|/r|/r/.Trash"));
    EXPECT_NE(qHash(TrashLeftNode::all()), qHash(TrashLeftNode::domain(QString())));
}

TEST(TrashDomainCoding, RoundTripsEveryCase) {
    for (const auto& d : {TrashDomain::disk("Macintosh HD", "/", "/Users/me/.Trash"),
                          TrashDomain::iCloudDrive("/Users/me/Library/Mobile Documents/.Trash"),
                          TrashDomain::cloudProvider("Dropbox", "/Users/me/Library/CloudStorage/Dropbox",
                                                     "/Users/me/Library/CloudStorage/Dropbox/.deleted")}) {
        // The object has a single member, named after the kind of domain, with the values in an
        // object beneath it. decode() picks the case by that name.
        const QJsonObject coded = d.encode();
        EXPECT_EQ(coded.size(), 1);
        // Goes through JSON text and not just the object, so whatever the text form could change
        // would show up as well.
        const auto back = TrashDomain::decode(QJsonDocument::fromJson(QJsonDocument(coded).toJson()).object());
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, d);
        EXPECT_EQ(back->key(), d.key());
    }
    // QJsonObject lists its keys sorted, so the expected names are in alphabetical order and not
    // in the order disk() takes them.
    EXPECT_EQ(TrashDomain::disk("V", "/m", "/m/t").encode().value("disk").toObject().keys(),
              (QStringList{"mountPath", "trashDir", "volumeName"}));
}

TEST(TrashDomainCoding, DecodingErrors) {
    const QJsonObject disk = TrashDomain::disk("V", "/m", "/m/t").encode();
    const QJsonObject cloud = TrashDomain::iCloudDrive("/i/.Trash").encode();
    // Shared by the failing calls below; each check reads what the latest call given &error left
    // in it.
    TrashDomain::DecodingError error;

    // The last argument is the path at which the object sits in a larger document; the error
    // reports it. An unknown key is not counted, so this object has no usable key, which is a type
    // mismatch and not a missing key.
    EXPECT_FALSE(TrashDomain::decode(QJsonObject{{"other", 1}}, &error, {"root"}));
    EXPECT_EQ(error.kind, TrashDomain::DecodingError::Kind::typeMismatch);
    EXPECT_EQ(error.description, QStringLiteral("Invalid number of keys found, expected one."));
    EXPECT_EQ(error.codingPath, QStringList{"root"});

    // Two known keys are as wrong as none: the object would name two kinds of domain at once.
    QJsonObject two = disk;
    two.insert("iCloudDrive", cloud.value("iCloudDrive"));
    EXPECT_FALSE(TrashDomain::decode(two, &error));
    EXPECT_EQ(error.description, QStringLiteral("Invalid number of keys found, expected one."));

    // The counterpart: unknown keys beside a known one are ignored, so the count covers the known
    // names alone.
    QJsonObject extra = disk;
    extra.insert("unrelated", true);
    EXPECT_TRUE(TrashDomain::decode(extra));

    EXPECT_FALSE(TrashDomain::decode(QJsonObject{{"Disk", disk.value("disk")}}));  // keys are case-sensitive

    QJsonObject missing = disk.value("disk").toObject();
    // Here the kind is known and one of its values is absent, which is reported as keyNotFound,
    // unlike the wrong count above.
    missing.remove("mountPath");
    EXPECT_FALSE(TrashDomain::decode(QJsonObject{{"disk", missing}}, &error));
    EXPECT_EQ(error.kind, TrashDomain::DecodingError::Kind::keyNotFound);

    QJsonObject mistyped = disk.value("disk").toObject();
    // A number where text is expected is refused and not converted. The path then names both
    // levels, the kind and the field.
    mistyped.insert("volumeName", 5);
    EXPECT_FALSE(TrashDomain::decode(QJsonObject{{"disk", mistyped}}, &error));
    EXPECT_EQ(error.kind, TrashDomain::DecodingError::Kind::typeMismatch);
    EXPECT_EQ(error.codingPath, (QStringList{"disk", "volumeName"}));
}

}  // namespace
