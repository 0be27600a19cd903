/*
 * Switches startup entries off and on in a throwaway home and checks what is left behind: the
 * plist, its archived copy, the manifest record and the arguments launchctl was given. The fixture
 * redirects the home and the tool; a test lays out files, calls set() and reads the result back
 * through the same StartupItemsVM paths. Where a file is expected to come back, disabling has to
 * run first, because the record it writes is what enabling looks up. The last test goes through a
 * view model instance and its callback instead.
 */
#include "features/startup/StartupItemsVM.h"
#include "platform/CurrentDesktop.h"
#include "platform/MainThread.h"
#include "platform/Process.h"
#include "platform/SessionLoginItems.h"
#include "tests/common/TestSupport.h"
#include "tests/features/startup/StartupTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file that can't be opened reads as empty, the same as an empty file; where presence itself
// matters the tests ask QFile::exists.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A home in a temporary folder and a launchctl that logs its arguments.
class Switches : public ::testing::Test {
protected:
    // The log path is set before the script is written, because the script text contains it. The
    // script also needs its execute bit before a test first runs it through the override.
    void SetUp() override {
        home = tree.folder(QStringLiteral("home"));
        log = tree.path(QStringLiteral("launchctl.log"));
        // Each run appends one line with its arguments joined by spaces, so the log keeps the
        // order of the calls.
        const QString script = tree.file(QStringLiteral("launchctl"),
                                         "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + QFile::encodeName(log) + "'\n");
        ::chmod(QFile::encodeName(script).constData(), 0755);
        launchctl = std::make_unique<platform::ScopedToolOverride>("/bin/launchctl", QFile::encodeName(script));
        // A session whose starter is known: where none is, no login item
        // has a switch.
        platform::CurrentDesktop::setNamesForTesting(QStringList{QStringLiteral("GNOME")});
    }
    // The names are set through a static call and would otherwise outlast the fixture and reach
    // later tests.
    void TearDown() override { platform::CurrentDesktop::setNamesForTesting(std::nullopt); }

    // Until launchctl is first run there is no log, readAll() gives nothing and the list is empty,
    // which lets a test assert that it was not run.
    QStringList launchctlCalls() const { return QString::fromUtf8(readAll(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

    // Builds the entry only, not its file: a test writes the plist itself or leaves it out on
    // purpose. Each call makes a new id, so two entries of one name are still different entries.
    StartupEntry agent(const QString& name) const {
        StartupEntry e;
        e.id = QUuid::createUuid();
        e.name = name;
        e.bundleID = name;
        e.path = home + QStringLiteral("/Library/LaunchAgents/") + name + QStringLiteral(".plist");
        e.control = ControlType::userAgentFileToggle;
        e.isLoaded = true;
        return e;
    }
    QString archiveFolder() const { return StartupItemsVM::userArchiveFolder(home); }
    QString manifest() const { return StartupItemsVM::manifestURL(home); }
    StartupToggleResult set(bool enable, const StartupEntry& e, StartupSection s = StartupSection::userLaunchAgents) {
        return StartupItemsVM::setEnabled(enable, e, s, home);
    }

    // The order of these members counts. roots takes its path from tree, so tree is built first;
    // it is also destroyed last, after the overrides that point into it.
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots{tree.path(QStringLiteral("home"))};
    QString home, log;
    std::unique_ptr<platform::ScopedToolOverride> launchctl;
    // launchctl names a user's session domain by number, so for user 501 the expected argument is
    // gui/501.
    const QString uid = QString::number(::getuid());
};

}  // namespace

// Covers refusals only. A userAgentFileToggle entry in globalLaunchAgents is "Unsupported."
// although it has a path, while in userLaunchAgents, its own section, it gets as far as "No plist
// path." when the path is missing.
TEST_F(Switches, EachKindOfEntryAnswersForItself) {
    struct Case {
        ControlType control;
        StartupSection section;
        bool hasPath;
        QString message;
    };
    const Case cases[] = {
        {ControlType::sflToggle, StartupSection::userLaunchAgents, true, QStringLiteral("Unsupported.")},
        {ControlType::sflToggle, StartupSection::loginItems, false, QStringLiteral("No app URL.")},
        {ControlType::userAgentFileToggle, StartupSection::globalLaunchAgents, true, QStringLiteral("Unsupported.")},
        {ControlType::userAgentFileToggle, StartupSection::userLaunchAgents, false, QStringLiteral("No plist path.")},
        {ControlType::globalFileToggle, StartupSection::globalLaunchDaemons, false,
         QStringLiteral("Global items are handled asynchronously.")},
        {ControlType::globalFileToggle, StartupSection::userLaunchAgents, true, QStringLiteral("Unsupported.")},
        {ControlType::openParentOnly, StartupSection::embeddedHelpers, true,
         QStringLiteral("Managed externally. Open the parent app to change settings.")},
        {ControlType::none, StartupSection::loginItems, true, QStringLiteral("Unsupported.")},
    };
    for (const Case& c : cases) {
        StartupEntry e = agent(QStringLiteral("x"));
        e.control = c.control;
        if (!c.hasPath)
            e.path.reset();
        // Tried in both directions, since a refusal must not depend on which way the switch is
        // moved.
        for (bool enable : {true, false})
            EXPECT_EQ(set(enable, e, c.section), StartupToggleResult::failure(c.message)) << c.message.toStdString();
    }
    EXPECT_TRUE(launchctlCalls().isEmpty());
    // The archive and the manifest both live below home/Library, so its absence shows that no
    // refused switch created either.
    EXPECT_FALSE(tree.exists(QStringLiteral("home/Library")));
}

// A full round trip. Disabling unloads the agent, moves its plist to the archive and records it;
// enabling finds the record, puts the file back, drops the record and loads the agent again.
TEST_F(Switches, AUserAgentIsUnloadedArchivedRecordedAndBroughtBack) {
    const StartupEntry e = agent(QStringLiteral("com.example.agent"));
    tree.file(QStringLiteral("home/Library/LaunchAgents/com.example.agent.plist"), "agent");

    EXPECT_EQ(set(false, e), StartupToggleResult::success());
    EXPECT_FALSE(QFile::exists(*e.path));
    EXPECT_EQ(readAll(archiveFolder() + QStringLiteral("/com.example.agent.plist")), QByteArray("agent"));
    const DisabledManifestMap map = StartupItemsVM::readManifest(manifest());
    // The record is keyed by the original path, which is how enabling finds it from the entry
    // alone. The check is fatal because the lookups below would otherwise read a default record.
    ASSERT_EQ(map.keys(), QStringList{*e.path});
    EXPECT_EQ(map.value(*e.path).scope, QStringLiteral("userAgents"));
    EXPECT_EQ(map.value(*e.path).label, QStringLiteral("com.example.agent"));

    // The entry is passed unchanged although its file is now elsewhere: its path still names the
    // place to restore to.
    EXPECT_EQ(set(true, e), StartupToggleResult::success());
    EXPECT_EQ(readAll(*e.path), QByteArray("agent"));
    EXPECT_TRUE(StartupItemsVM::readManifest(manifest()).isEmpty());
    // Both calls carry the LaunchAgents path, not the archived one, and comparing the whole list
    // also rules out extra calls.
    EXPECT_EQ(launchctlCalls(), (QStringList{QStringLiteral("bootout gui/%1 %2").arg(uid, *e.path),
                                             QStringLiteral("bootstrap gui/%1 %2").arg(uid, *e.path)}));
}

TEST_F(Switches, ArchivedNamesNeverReplaceOneAnother) {
    tree.file(QStringLiteral("home/Library/Application Support/Tarnwick/DisabledLaunchAgents/com.example.agent.plist"), "1");
    tree.file(QStringLiteral("home/Library/Application Support/Tarnwick/DisabledLaunchAgents/com.example.agent (1).plist"), "2");
    tree.file(QStringLiteral("home/Library/LaunchAgents/com.example.agent.plist"), "3");
    // The plain name and "(1)" are taken, so the search goes on to "(2)", with the number placed
    // before the extension. The switch below has to arrive at the same name.
    EXPECT_EQ(StartupItemsVM::uniqueDestination(agent(QStringLiteral("com.example.agent")).path.value(), archiveFolder()),
              archiveFolder() + QStringLiteral("/com.example.agent (2).plist"));
    EXPECT_EQ(set(false, agent(QStringLiteral("com.example.agent"))), StartupToggleResult::success());
    EXPECT_EQ(readAll(archiveFolder() + QStringLiteral("/com.example.agent (2).plist")), QByteArray("3"));
    EXPECT_EQ(readAll(archiveFolder() + QStringLiteral("/com.example.agent.plist")), QByteArray("1"));
    // The record must hold the name really used: going by the original name, enabling would bring
    // back the older file "1" instead of "3".
    EXPECT_EQ(StartupItemsVM::readManifest(manifest()).first().storedName, QStringLiteral("com.example.agent (2).plist"));

    // Without an extension the number goes at the very end, so "agent" becomes "agent (1)".
    tree.file(QStringLiteral("home/Library/Application Support/Tarnwick/DisabledLaunchAgents/agent"), "taken");
    tree.file(QStringLiteral("home/Library/LaunchAgents/agent"), "mine");
    // Called directly because agent() adds ".plist" to each path it builds.
    const auto outcome = StartupItemsVM::archiveUserAgent(tree.path(QStringLiteral("home/Library/LaunchAgents/agent")),
                                                          archiveFolder(), manifest(), QStringLiteral("userAgents"), std::nullopt);
    EXPECT_EQ(outcome.path, archiveFolder() + QStringLiteral("/agent (1)"));
}

// The steps build on one another: each starts from the files and records that the one before it
// left.
TEST_F(Switches, MissingFilesAndRecordsGiveTheirMessages) {
    const StartupEntry e = agent(QStringLiteral("gone"));
    EXPECT_EQ(set(false, e), StartupToggleResult::failure(QStringLiteral("File not found.")));
    EXPECT_EQ(launchctlCalls(), QStringList{QStringLiteral("bootout gui/%1 %2").arg(uid, *e.path)});  // unloaded first
    // The failed disable recorded nothing, so there is neither a record nor a file at the path to
    // go by.
    EXPECT_EQ(set(true, e), StartupToggleResult::failure(QStringLiteral("No archive record.")));

    // No record, but the agent is in place: enabling loads it.
    tree.file(QStringLiteral("home/Library/LaunchAgents/gone.plist"));
    EXPECT_EQ(set(true, e), StartupToggleResult::success());
    EXPECT_EQ(launchctlCalls().last(), QStringLiteral("bootstrap gui/%1 %2").arg(uid, *e.path));

    // A record whose archived file was deleted stays.
    EXPECT_EQ(set(false, e), StartupToggleResult::success());
    QFile::remove(archiveFolder() + QStringLiteral("/gone.plist"));
    // The message differs from the earlier one because a record is found this time and only its
    // file is gone.
    EXPECT_EQ(set(true, e), StartupToggleResult::failure(QStringLiteral("Archived file missing.")));
    EXPECT_EQ(StartupItemsVM::readManifest(manifest()).size(), 1);
}

TEST_F(Switches, EnablingOverANewerFileKeepsBothAndDropsTheRecord) {
    const StartupEntry e = agent(QStringLiteral("a"));
    tree.file(QStringLiteral("home/Library/LaunchAgents/a.plist"), "old");
    ASSERT_TRUE(set(false, e).ok);
    // The original path is taken again by the time of enabling. The file in place wins, because
    // moving the archived one over it would destroy the newer contents; the old copy stays in the
    // archive, no longer recorded.
    tree.file(QStringLiteral("home/Library/LaunchAgents/a.plist"), "new");
    EXPECT_EQ(set(true, e), StartupToggleResult::success());
    EXPECT_EQ(readAll(*e.path), QByteArray("new"));
    EXPECT_EQ(readAll(archiveFolder() + QStringLiteral("/a.plist")), QByteArray("old"));
    EXPECT_TRUE(StartupItemsVM::readManifest(manifest()).isEmpty());

    // A stored name that leaves the archive folder is no archived file.
    DisabledRecord hostile;
    hostile.originalPath = *e.path;
    hostile.storedName = QStringLiteral("../../../../elsewhere.plist");
    hostile.scope = QStringLiteral("userAgents");
    tree.file(QStringLiteral("elsewhere.plist"), "not ours");
    QFile::remove(*e.path);
    ASSERT_TRUE(StartupItemsVM::writeManifest({{*e.path, hostile}}, manifest()));
    EXPECT_EQ(set(true, e), StartupToggleResult::failure(QStringLiteral("Archived file missing.")));
    EXPECT_TRUE(tree.exists(QStringLiteral("elsewhere.plist")));
}

// Two things together block the record: the manifest holds broken JSON, and setting it aside is
// made to fail. The plist must then be at its old path with no copy in the archive, or the agent
// would be off with no record to turn it on from.
TEST_F(Switches, ADisableThatCannotBeRecordedIsUndone) {
    const StartupEntry e = agent(QStringLiteral("a"));
    tree.file(QStringLiteral("home/Library/LaunchAgents/a.plist"), "agent");
    tree.file(QStringLiteral("home/Library/Application Support/Tarnwick/disabled_startup_manifest.json"), "{broken");
    DisabledManifest::setSetAsideFailsForTesting(true);
    EXPECT_EQ(set(false, e), StartupToggleResult::failure(StartupItemsVM::manifestNotSaved()));
    // The flag is static and would carry over into later tests. The comparison above is an EXPECT,
    // so this reset is reached even when it fails.
    DisabledManifest::setSetAsideFailsForTesting(false);
    EXPECT_EQ(readAll(*e.path), QByteArray("agent"));
    EXPECT_FALSE(QFile::exists(archiveFolder() + QStringLiteral("/a.plist")));
}

// rename() fails with EXDEV between file systems, so the plist can only be moved by copying it and
// removing the source. LaunchAgents becomes a link into /dev/shm while the archive stays under the
// home.
TEST_F(Switches, AgentsOnAnotherFileSystemAreCopiedAcrossAndBack) {
    QTemporaryDir other(QStringLiteral("/dev/shm/tw-agents-XXXXXX"));
    struct stat a {}, b {};
    // On a single device a plain rename would do and the test would prove nothing, so it is
    // skipped there, as it is where /dev/shm can't be used.
    if (!other.isValid() || ::stat(QFile::encodeName(other.path()).constData(), &a) != 0 ||
        ::stat(QFile::encodeName(home).constData(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "needs /dev/shm on a file system of its own";
    tree.symlink(QStringLiteral("home/Library/LaunchAgents"), other.path());
    const StartupEntry e = agent(QStringLiteral("far"));
    QFile f(other.path() + QStringLiteral("/far.plist"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("far away");
    f.close();

    EXPECT_EQ(set(false, e), StartupToggleResult::success());
    // Looked up by its real path, not through the link, to show that the source itself was removed
    // after the copy.
    EXPECT_FALSE(QFile::exists(other.path() + QStringLiteral("/far.plist")));
    EXPECT_EQ(readAll(archiveFolder() + QStringLiteral("/far.plist")), QByteArray("far away"));
    EXPECT_EQ(set(true, e), StartupToggleResult::success());
    EXPECT_EQ(readAll(other.path() + QStringLiteral("/far.plist")), QByteArray("far away"));
    EXPECT_FALSE(QFile::exists(archiveFolder() + QStringLiteral("/far.plist")));
}

// The two permission codes share one fixed text. Other codes, with ENOSPC as the sample, get the
// system's own text, which varies by platform and language, so the expected value is asked from
// Qt.
TEST_F(Switches, MoveErrorsReadAsThePlatformWouldSayThem) {
    EXPECT_EQ(StartupItemsVM::moveErrorMessage(EACCES), QStringLiteral("No permission. This may require admin rights."));
    EXPECT_EQ(StartupItemsVM::moveErrorMessage(EPERM), QStringLiteral("No permission. This may require admin rights."));
    EXPECT_EQ(StartupItemsVM::moveErrorMessage(ENOSPC), qt_error_string(ENOSPC));
}

// The file is compared byte for byte after being hidden and shown, so whatever hiding does to it
// has to be undone without a trace.
TEST_F(Switches, LoginItemsAreHiddenAndShownAgain) {
    const QByteArray text = "[Desktop Entry]\nType=Application\nExec=env syncthing\n";
    StartupEntry e;
    e.id = QUuid::createUuid();
    e.control = ControlType::sflToggle;
    e.path = tree.file(QStringLiteral("home/.config/autostart/syncthing.desktop"), text);
    const StartupSection s = StartupSection::loginItems;

    EXPECT_EQ(set(true, e, s), StartupToggleResult::success());  // already listed: nothing added
    EXPECT_EQ(readAll(*e.path), text);
    EXPECT_EQ(set(false, e, s), StartupToggleResult::success());
    EXPECT_FALSE(StartupItemsVM::loginItemsContain(*e.path));
    EXPECT_EQ(set(false, e, s), StartupToggleResult::success());  // not listed: nothing to remove
    EXPECT_EQ(set(true, e, s), StartupToggleResult::success());
    EXPECT_EQ(readAll(*e.path), text);

    // With the file gone the two directions part: there is nothing to show again, so enabling
    // fails, while disabling succeeds because the item is already not listed.
    QFile::remove(*e.path);
    EXPECT_EQ(set(true, e, s), StartupToggleResult::failure(QStringLiteral("Failed to enable Login Item.")));
    EXPECT_EQ(set(false, e, s), StartupToggleResult::success());
}

TEST_F(Switches, TheOutcomeReachesTheListOnTheGuiThreadWithTheHomeOfItsStart) {
    StartupItemsVM vm;
    vm.setBaseHome(home);
    // Kept as named values because the list tells entries apart by more than their name; a second
    // agent("on"), as used further down, is a stranger to it.
    const StartupEntry on = agent(QStringLiteral("on"));
    const StartupEntry missing = agent(QStringLiteral("missing"));
    tree.file(QStringLiteral("home/Library/LaunchAgents/on.plist"));
    vm.setEntries({{StartupSection::userLaunchAgents, {on, missing}}});

    std::optional<StartupToggleResult> first, second;
    vm.switchEntry(false, on, StartupSection::userLaunchAgents, [&](const StartupToggleResult& r) {
        EXPECT_TRUE(platform::MainThread::isCurrent());
        first = r;
    });
    vm.setBaseHome(tree.path(QStringLiteral("another home")));  // a later scan; the running switch keeps its home
    vm.switchEntry(false, missing, StartupSection::userLaunchAgents, [&](const StartupToggleResult& r) { second = r; });
    // The outcomes are delivered on the GUI thread, so the test has to keep processing events
    // here; simply blocking would hold them back.
    ASSERT_TRUE(tw::test::waitFor([&] { return first && second; }));

    EXPECT_TRUE(first->ok);
    // archiveFolder() is built from the first home, so finding the plist there shows that the
    // later setBaseHome() did not affect the running switch.
    EXPECT_TRUE(QFile::exists(archiveFolder() + QStringLiteral("/on.plist")));
    EXPECT_FALSE(second->ok);
    const QList<StartupEntry> listed = vm.entries().value(StartupSection::userLaunchAgents);
    // Only the switch that succeeded changes the list: "on" goes to false, while "missing" keeps
    // the true it got from agent().
    EXPECT_EQ(listed[0].isLoaded, false);
    EXPECT_EQ(listed[1].isLoaded, true);

    // An entry of another scan, or of another section, changes nothing.
    vm.updateEntryState(agent(QStringLiteral("on")), StartupSection::userLaunchAgents, true);
    vm.updateEntryState(on, StartupSection::loginItems, true);
    // Both calls asked for true, so a state that is still false shows that neither was applied.
    EXPECT_EQ(vm.entries().value(StartupSection::userLaunchAgents)[0].isLoaded, false);
}
