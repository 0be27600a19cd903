/*
 * Runs the probes that look at the real system: listing an archive with an external tool, building
 * the key that remembers an answer, indexing application bundles, finding image files behind loop
 * devices and recognising installers by their first bytes. The archive tests use prepared fixtures
 * with the standard listing tools, or small shell scripts that crash, fail, stall or print without
 * end. A listing answer pairs the verdict with a flag telling whether it may be remembered. The
 * other tests build folder trees that imitate what the probe would read, among them an application
 * folder and a device tree.
 */
#include "features/installers/InstallerProbes.h"

#include "platform/Process.h"
#include "platform/Roots.h"
#include "tests/common/TestSupport.h"
#include "tests/features/installers/InstallersFixtures.h"

#include <QDir>
#include <QFileInfo>

#include "platform/SafeFile.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace installers;

namespace {

// The macro is joined to "/" by the compiler, so it must be defined as a string literal.
QString fixture(const char* name) {
    return QString::fromUtf8(TW_INSTALLERS_FIXTURES "/") + QString::fromUtf8(name);
}

QByteArray fixturePath(const char* name) { return QFile::encodeName(fixture(name)); }

// A copy of a fixture under another name in a fresh folder.
QByteArray copyFixture(tw::test::FixtureTree& tree, const char* name, const QString& as) {
    const QString target = tree.path(as);
    // The new name may contain folders, and QFile::copy does not create them. It does not
    // overwrite either, so a name can be used once per tree.
    QDir().mkpath(QFileInfo(target).path());
    EXPECT_TRUE(QFile::copy(fixture(name), target));
    return QFile::encodeName(target);
}

// A listing tool of the test's own: a shell script.
ArchiveListingTool scriptTool(tw::test::FixtureTree& tree, const QString& name, const QByteArray& body) {
    // The script is started directly, so it needs both the interpreter line and the executable
    // mode set below.
    const QString path = tree.file(name, "#!/bin/sh\n" + body);
    ::chmod(QFile::encodeName(path).constData(), 0755);
    // The second member stays empty; the script still gets the archive's path as its first
    // argument, as the environment test shows.
    return {QFile::encodeName(path), {}};
}

void writeInfoPlist(tw::test::FixtureTree& tree, const QString& bundle,
                    const std::vector<std::pair<QString, QString>>& info) {
    // Keys and values go into the XML unescaped, so callers must not pass text with "<" or "&".
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
    for (const auto& [key, value] : info)
        xml += "<key>" + key.toUtf8() + "</key><string>" + value.toUtf8() + "</string>";
    xml += "</dict></plist>\n";
    tree.file(bundle + QStringLiteral("/Contents/Info.plist"), xml);
}

}  // namespace

TEST(ArchiveListing, FindsApplicationsAndPackagesInTheFirst201Lines) {
    struct Case {
        const char* fixture;
        bool tar;
        bool expected;
    };
    for (const Case& c : {Case{"marker-line-201.zip", false, true}, Case{"marker-line-202.zip", false, false},
                          Case{"marker-line-201.tar.gz", true, true}, Case{"marker-line-202.tar.gz", true, false},
                          Case{"plain-files.zip", false, false}}) {
        // The limit is 200 lines and the deadline 30 seconds. The expected flag is true in each
        // case, because a listing without a marker is as final an answer as one with it.
        const ArchiveListingAnswer answer =
            archiveListingHasInstaller(fixturePath(c.fixture), c.tar ? tarListing() : unzipListing(), 200, 30);
        EXPECT_EQ(answer, (ArchiveListingAnswer{c.expected, true})) << c.fixture;
    }
}

TEST(ArchiveListing, NamesNeverReachTheTool) {
    tw::test::FixtureTree tree;
    // A leading dash, a colon (a remote archive to tar), pattern characters
    // (to unzip) and bytes that are not UTF-8.
    const QByteArray zip = copyFixture(tree, "marker-line-201.zip", QStringLiteral("-x host:[*]?.zip"));
    EXPECT_TRUE(archiveListingHasInstaller(zip, unzipListing(), 200, 30).holdsInstaller);
    const QByteArray tar = copyFixture(tree, "marker-line-201.tar.gz", QStringLiteral("-v host:tool.tar.gz"));
    EXPECT_TRUE(archiveListingHasInstaller(tar, tarListing(), 200, 30).holdsInstaller);
    // The name is put together as bytes because a QString cannot carry the lone 0xff unchanged.
    // That is also why the file is written through open and write below instead of copyFixture.
    const QByteArray odd = QFile::encodeName(tree.root()) + "/odd\xff.zip";
    QFile source(fixture("marker-line-201.zip"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    const int fd = ::open(odd.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    // The single write must take the whole archive; a shorter one would leave a damaged zip and
    // make the result meaningless.
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fd);
    EXPECT_TRUE(archiveListingHasInstaller(odd, unzipListing(), 200, 30).holdsInstaller);
}

TEST(ArchiveListing, OnlyRegularFilesAreOpened) {
    tw::test::FixtureTree tree;
    // Opening a FIFO for reading normally blocks until a writer comes, and there is none here.
    const QByteArray fifo = QFile::encodeName(tree.fifo(QStringLiteral("Setup.zip")));
    const QByteArray link = QFile::encodeName(
        tree.symlink(QStringLiteral("link.zip"), fixture("marker-line-201.zip")));
    // A FIFO never hangs the probe; neither is read through.
    EXPECT_EQ(archiveListingHasInstaller(fifo, unzipListing(), 200, 30), (ArchiveListingAnswer{false, true}));
    // The target does hold a marker that another test finds, so "no" here comes from refusing the
    // link and not from its listing.
    EXPECT_EQ(archiveListingHasInstaller(link, unzipListing(), 200, 30), (ArchiveListingAnswer{false, true}));
}

TEST(ArchiveListing, ToolFailuresKeepTheRowUnremembered) {
    tw::test::FixtureTree tree;
    const QByteArray zip = fixturePath("plain-files.zip");
    const ArchiveListingTool missing{QFile::encodeName(tree.path(QStringLiteral("no-such-tool"))), {}};
    // When the tool gives no usable answer, the verdict is "holds an installer" so that the row
    // stays, and the flag is false so that the next probe asks again.
    EXPECT_EQ(archiveListingHasInstaller(zip, missing, 200, 30), (ArchiveListingAnswer{true, false}));
    const ArchiveListingTool crashes = scriptTool(tree, QStringLiteral("crash"), "echo one\nkill -SEGV $$\n");
    // The line "one" was printed before the signal and is no marker, yet the verdict is true:
    // death by a signal outweighs the output.
    EXPECT_EQ(archiveListingHasInstaller(zip, crashes, 200, 30), (ArchiveListingAnswer{true, false}));
    // An exit with a failure is an answer: what it printed decides.
    const ArchiveListingTool fails = scriptTool(tree, QStringLiteral("fails"), "echo Tool.PKG\nexit 3\n");
    // "Tool.PKG" is found although the exit code is 3, and although the extension is in capitals.
    EXPECT_EQ(archiveListingHasInstaller(zip, fails, 200, 30), (ArchiveListingAnswer{true, true}));
}

TEST(ArchiveListing, ToolSeesDescriptorThreeCLocaleAndNoInput) {
    tw::test::FixtureTree tree;
    const QString out = tree.path(QStringLiteral("seen"));
    // The script records the locale and its first argument, then the first two bytes of the
    // archive, and adds "input" if a line can be read from standard input.
    const ArchiveListingTool tool = scriptTool(
        tree, QStringLiteral("env"),
        "printf '%s|%s|' \"$LC_ALL\" \"$1\" > '" + QFile::encodeName(out) + "'\n"
        "head -c 2 \"$1\" >> '" + QFile::encodeName(out) + "'\n"
        "if read line; then echo input >> '" + QFile::encodeName(out) + "'; fi\n");
    archiveListingHasInstaller(fixturePath("plain-files.zip"), tool, 200, 30);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // PK are the first bytes of a zip, so descriptor 3 is open on the archive and stands at its
    // start. Nothing follows them, so standard input was at its end at once.
    EXPECT_EQ(f.readAll(), QByteArray("C|/dev/fd/3|PK"));
}

TEST(ArchiveListing, StopsAtTheLineLimitAndAtTheDeadlineWithItsGroup) {
    tw::test::FixtureTree tree;
    const QByteArray zip = fixturePath("plain-files.zip");
    // Endless output: reading stops after 201 lines and the tool is killed;
    // the marker comes too late.
    const ArchiveListingTool endless =
        scriptTool(tree, QStringLiteral("endless"), "i=0\nwhile :; do i=$((i+1)); "
                                                    "if [ $i -eq 202 ]; then echo Tool.app/; else echo line; fi; done\n");
    // The deadline of 120 seconds is far off, so the answer must come from the line limit. Killing
    // the tool for this reason still leaves an answer that may be remembered.
    EXPECT_EQ(archiveListingHasInstaller(zip, endless, 200, 120), (ArchiveListingAnswer{false, true}));

    // Past the deadline what was read decides; a helper the tool started goes with it.
    const QString pidFile = tree.path(QStringLiteral("helper.pid"));
    // The script starts a sleeping helper, records its process id, prints one marker and waits.
    // Its output stays open, so reading can end only at the deadline.
    const ArchiveListingTool slow = scriptTool(
        tree, QStringLiteral("slow"),
        "sleep 300 &\necho $! > '" + QFile::encodeName(pidFile) + "'\necho Tool.app/Contents\nwait\n");
    // Two seconds leave time to print the marker. The verdict is true because of that line, and
    // the flag is true because a deadline is not a tool failure.
    EXPECT_EQ(archiveListingHasInstaller(zip, slow, 200, 2.0), (ArchiveListingAnswer{true, true}));
    QFile f(pidFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const pid_t helper = pid_t(f.readAll().trimmed().toInt());
    ASSERT_GT(helper, 0);
    // The group was killed before the probe returned; the helper may only
    // linger as a zombie of its reaper for a moment.
    bool gone = false;
    // Up to 2000 rounds of 5 ms, about ten seconds, before the helper counts as still alive.
    for (int i = 0; i < 2000 && !gone; ++i) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(helper));
        // In this file the state letter follows the command name in parentheses, so ") Z " marks a
        // zombie. If the file cannot be opened, the process has already been reaped.
        gone = !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
        if (!gone)
            ::usleep(5000);
    }
    EXPECT_TRUE(gone);
}

TEST(ArchiveListing, ProbeKeyFollowsChanges) {
    tw::test::FixtureTree tree;
    const QByteArray path = QFile::encodeName(tree.sizedFile(QStringLiteral("Tool.zip"), 100));
    const QString key = archiveProbeKey(path);
    // The key is made of the path, the modification time and the size, joined by bars, so a change
    // to one of them makes the old answer unreachable.
    EXPECT_TRUE(key.startsWith(QFile::decodeName(path) + u'|'));
    EXPECT_EQ(archiveProbeKey(path), key);
    // The first entry is the access time and the second the modification time; 500000000
    // nanoseconds appear in the key as ".5".
    const timespec times[2] = {{1000, 0}, {1700000000, 500000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    const QString touched = archiveProbeKey(path);
    EXPECT_NE(touched, key);
    EXPECT_TRUE(touched.contains(QStringLiteral("|1700000000.5|")));
    tree.sizedFile(QStringLiteral("Tool.zip"), 200000);
    // Writing the file moved its modification time, so the old one is put back. The keys can then
    // differ through the size alone.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    EXPECT_NE(archiveProbeKey(path), touched);
    // A missing file still gets a well-formed key with zeros for time and size, not an empty
    // string.
    EXPECT_EQ(archiveProbeKey(path + "-missing"), QFile::decodeName(path) + QStringLiteral("-missing|0.0|0"));
}

TEST(InstalledApps, IndexOfBundlesWithoutFollowingLinks) {
    tw::test::FixtureTree tree;
    // The display name wins over the bundle name, which must not show up in the index.
    writeInfoPlist(tree, QStringLiteral("Applications/Editor.app"),
                   {{QStringLiteral("CFBundleDisplayName"), QStringLiteral("Editor Pro 2.0")},
                    {QStringLiteral("CFBundleName"), QStringLiteral("Ignored")}});
    // An empty display name counts as absent, so the bundle name is used.
    writeInfoPlist(tree, QStringLiteral("Applications/Utilities/Viewer.app"),
                   {{QStringLiteral("CFBundleDisplayName"), QString()}, {QStringLiteral("CFBundleName"), QStringLiteral("Viewer")}});
    // Without a property list the folder name minus ".app" serves as the name.
    tree.folder(QStringLiteral("Applications/Plain Tool.app/Contents"));
    // Nothing inside a bundle counts.
    writeInfoPlist(tree, QStringLiteral("Applications/Editor.app/Contents/Helpers/Inner.app"),
                   {{QStringLiteral("CFBundleName"), QStringLiteral("Inner")}});
    tree.folder(QStringLiteral("Applications/.Hidden.app"));
    tree.folder(QStringLiteral("Elsewhere/Linked.app"));
    // Two links are tried: one straight to a bundle and one to a folder that contains a bundle.
    // Neither may bring "linked" into the index.
    tree.symlink(QStringLiteral("Applications/Linked.app"), tree.path(QStringLiteral("Elsewhere/Linked.app")));
    tree.symlink(QStringLiteral("Applications/More"), tree.path(QStringLiteral("Elsewhere")));
    // A bundle whose file name is not UTF-8 and that names itself nowhere.
    const QByteArray bad = QFile::encodeName(tree.path(QStringLiteral("Applications"))) + "/Bad\xc3\x28.app";
    ASSERT_EQ(::mkdir(bad.constData(), 0755), 0);
    // The second root does not exist; it adds nothing and does not spoil the result of the first.
    const QSet<QString> index = installedAppIndex(
        {tree.path(QStringLiteral("Applications")), tree.path(QStringLiteral("missing"))});
    // The display name is normalized like a file name: ".0" is taken for an extension.
    EXPECT_EQ(index, (QSet<QString>{QStringLiteral("editor pro 2"), QStringLiteral("viewer"), QStringLiteral("plain tool")}));
}

TEST(InstalledApps, DisplayNameFallsBackToTheFileName) {
    // With no property list given, the last path part loses its final ".app" and keeps its inner
    // dot.
    EXPECT_EQ(appDisplayName(nullptr, "/A/My.Tool.app"), QStringLiteral("My.Tool"));
}

TEST(AttachedImages, LoopBackingFilesResolved) {
    tw::test::FixtureTree tree;
    tree.sizedFile(QStringLiteral("disk/Tool.dmg"), 10);
    tree.symlink(QStringLiteral("via"), tree.path(QStringLiteral("disk")));
    // The path goes through a link, while the expected set below names the real folder, so the
    // probe has to resolve what the device reports.
    tree.file(QStringLiteral("sys/loop0/loop/backing_file"), QFile::encodeName(tree.path(QStringLiteral("via/Tool.dmg"))) + "\n");
    // The kernel appends " (deleted)" when the backing file has been unlinked. The mark must be
    // cut off, and the path must still resolve although its last part is gone.
    tree.file(QStringLiteral("sys/loop1/loop/backing_file"),
              QFile::encodeName(tree.path(QStringLiteral("disk/Gone.iso"))) + " (deleted)\n");
    tree.folder(QStringLiteral("sys/loop2/loop"));  // a free device has no backing file
    // A device not named loop is skipped even if it has the same file.
    tree.file(QStringLiteral("sys/sda/loop/backing_file"), "/not/a/loop\n");
    // The temporary folder may itself lie behind a link, so the expected paths are normalized
    // before the comparison.
    const QByteArray disk = platform::Paths::normalized(QFile::encodeName(tree.path(QStringLiteral("disk"))));
    EXPECT_EQ(attachedImagePaths(tree.path(QStringLiteral("sys"))),
              (QSet<QByteArray>{disk + "/Tool.dmg", disk + "/Gone.iso"}));
    EXPECT_TRUE(attachedImagePaths(tree.path(QStringLiteral("nothing"))).isEmpty());
}

// This desktop's installers are known by their first bytes as well as their
// names; nothing is run. Other extensions go by their names alone.
TEST(InstallerContent, PackagesAndAppImagesAreWhatTheirNamesSay) {
    using tw::test::installers_::appImageBytes;
    using tw::test::installers_::debBytes;
    using tw::test::installers_::elfBytes;
    using tw::test::installers_::rpmBytes;
    tw::test::FixtureTree tree;
    struct Case {
        const char* name;
        QByteArray contents;
        bool matches;
    };
    // A .deb needs the ar signature and debian-binary as first member, whether a blank or a slash
    // ends that name. An AppImage needs an ELF head with "AI" and type 1 or 2 at byte 8, so type 3
    // fails. A .run file may be a script or an ELF program. The Flatpak rows pass even when empty,
    // since their names decide.
    const Case cases[] = {
        {"code_1.85.1-1_amd64.deb", debBytes(), true},
        {"gnu-ar.deb", "!<arch>\ndebian-binary/  0           0     0     644     4         `\n2.0\n", true},
        {"other-ar.deb", "!<arch>\ncontrol.tar.gz  0           0     0     644     4         `\n", false},
        {"text.deb", "Das ist kein Paket.\n", false},
        {"short.deb", "!<arch>\ndeb", false},
        {"empty.deb", "", false},
        {"werkzeug-1.0-1.x86_64.rpm", rpmBytes(), true},
        {"text.rpm", "\xed\xab not quite", false},
        {"Kritzel-7.2.1-x86_64.AppImage", appImageBytes(), true},
        {"type1.AppImage", elfBytes(4096, QByteArray("AI\x01", 3)), true},
        {"plain-elf.AppImage", elfBytes(), false},
        {"type3.AppImage", elfBytes(4096, QByteArray("AI\x03", 3)), false},
        {"script.AppImage", "#!/bin/sh\necho AI\n", false},
        {"makeself.run", "#!/bin/sh\n# This script was generated using Makeself\n", true},
        {"program.run", elfBytes(), true},
        // Anything else of that name is not an installer: a note of twelve
        // bytes, an empty file.
        {"notes.run", "hello world\n", false},
        {"empty.run", "", false},
        {"Spiel \xc3\xb6.flatpak", "", true},
        {"org.example.Zeichnen.flatpakref", "[Flatpak Ref]\n", true},
    };
    for (const Case& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        const QByteArray path = QFile::encodeName(tree.file(name, c.contents));
        // The extension is lowered first, so "AppImage" reaches the check as "appimage".
        EXPECT_EQ(installerContentMatches(path, lowerExtensionOf(name)), c.matches) << c.name;
    }
    // Only a regular file is read: a FIFO named like a package is refused at
    // once, a link to a package is followed, a missing file holds nothing.
    const QByteArray fifo = QFile::encodeName(tree.path(QStringLiteral("pipe.deb")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    EXPECT_FALSE(installerContentMatches(fifo, QStringLiteral("deb")));
    const QByteArray runFifo = QFile::encodeName(tree.path(QStringLiteral("pipe.run")));
    // The .run branch gets a FIFO of its own, because it accepts other contents than the .deb
    // branch and must refuse the pipe as well.
    ASSERT_EQ(::mkfifo(runFifo.constData(), 0600), 0);
    EXPECT_FALSE(installerContentMatches(runFifo, QStringLiteral("run")));
    tree.symlink(QStringLiteral("link.deb"), tree.path(QStringLiteral("code_1.85.1-1_amd64.deb")));
    // Links are followed here, unlike in the archive listing, which refuses them.
    EXPECT_TRUE(installerContentMatches(QFile::encodeName(tree.path(QStringLiteral("link.deb"))), QStringLiteral("deb")));
    EXPECT_FALSE(installerContentMatches(QFile::encodeName(tree.path(QStringLiteral("gone.rpm"))), QStringLiteral("rpm")));
}
