/*
 * Drives a vault manager against a fake disk image tool and checks what it returns, which tool
 * calls it made, and what is left on disk, in the registry and in the keychain. Tool answers are
 * set before the manager call that meets them: respond() sets a command's exit status and output,
 * onRun() adds shell code to it, and setListing() decides which images count as mounted. State is
 * shared through the environment, so a second env.manager() reads the same registry; tests use
 * this to check that a change was stored, to repeat a start, or to run two applications side by
 * side.
 */
#include "deletion/ItemRemoval.h"
#include "features/vaults/VaultManager.h"
#include "platform/Process.h"
#include "tests/features/vaults/VaultTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vaults;
using vaults::test::ConsoleCapture;
using vaults::test::CountingStore;
using vaults::test::FakeDiskImageTool;
using vaults::test::VaultEnvironment;
using Call = FakeDiskImageTool::Call;
using Args = QList<QByteArray>;

namespace {

// 2^30 = 1073741824, the number that shows up in the tool's -size argument. The cast comes before
// the shift so that products such as 15 * GiB = 16106127360 are 64-bit and do not overflow an int.
constexpr qint64 GiB = qint64(1) << 30;

QByteArray bytes(const QString& s) { return s.toUtf8(); }

// The order of the two members matters: the tool's folder is made inside env.tree, and members are
// built in the order they are declared, so env has to come first.
struct ManagerTest : ::testing::Test {
    VaultEnvironment env;
    FakeDiskImageTool tool{env.tree.folder(QStringLiteral("fake"))};

    // Creates a vault for tests that are about something else. A failure is reported with EXPECT
    // rather than ASSERT, because ASSERT returns without a value and cannot be used in a function
    // that returns one; the test then goes on with an empty record.
    VaultRecord createVault(VaultManager& m, const QString& name = QStringLiteral("Taxes"), bool remember = false,
                            const QString& password = QStringLiteral("secret1")) {
        VaultResult<VaultRecord> r = m.create(name, GiB, password, remember);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : qPrintable(r.error().errorDescription()));
        return r.ok() ? r.value() : VaultRecord{};
    }
    QString image(const VaultRecord& r) const { return VaultManager::imagePath(r); }
    // A path that really is a mount point, for the rules that ask the mount table.
    static QString realMountPoint() { return QStringLiteral("/proc"); }
};

}  // namespace

TEST_F(ManagerTest, CreateRefusesBlankNameAndEmptyPasswordBeforeTouchingDisk) {
    auto m = env.manager();
    // The password is valid here, so only the name, which is nothing but white space, can be the
    // cause.
    EXPECT_EQ(m->create(QStringLiteral("  \n\t "), GiB, QStringLiteral("pw"), true).error().kind(),
              VaultError::Kind::invalidName);
    // Line breaks at the end of a password are cut off, so this one has nothing left and counts as
    // empty.
    EXPECT_EQ(m->create(QStringLiteral("Name"), GiB, QStringLiteral("\n\r\n"), true).error().kind(),
              VaultError::Kind::passwordEmpty);
    // Not even the parent folder of the vaults was made, which shows that both checks come before
    // the first write.
    EXPECT_FALSE(QFileInfo::exists(vaultsRootURL()));
    EXPECT_TRUE(tool.calls(QByteArrayLiteral("create")).isEmpty());
}

TEST_F(ManagerTest, CreatePassesExactArgumentsAndInput) {
    auto m = env.manager();
    // The name loses white space at both ends, while the password loses only its final line break:
    // the space inside it has to reach the tool unchanged.
    const VaultRecord r = createVault(*m, QStringLiteral("  My Taxes \n"), true, QStringLiteral("pä ss\r\n"));
    const QList<Call> creates = tool.calls(QByteArrayLiteral("create"));
    ASSERT_EQ(creates.size(), 1);
    const QString folder = vaultsRootURL() + QLatin1Char('/') + r.idText() + QStringLiteral(".tarnwickvault");
    // The whole list is compared, so an added, missing or moved argument fails. The image path
    // comes last, which other tests rely on when they read args.last().
    EXPECT_EQ(creates[0].args, (Args{"create", "-type", "SPARSEBUNDLE", "-fs", "APFS", "-volname", "My Taxes",
                                     "-encryption", "AES-256", "-stdinpass", "-size", "1073741824b",
                                     bytes(folder + QStringLiteral("/vault.sparsebundle"))}));
    // Seven bytes: p, two for the accented letter, the space, s, s and the closing zero. The
    // length is given because a QByteArray built from a plain C string would stop before that
    // zero.
    EXPECT_EQ(creates[0].input, QByteArray("p\xc3\xa4 ss\0", 7));
    EXPECT_EQ(r.name, QStringLiteral("My Taxes"));
    EXPECT_EQ(r.bundlePath, folder);
    EXPECT_EQ(r.usedBytes, 0);
    EXPECT_EQ(r.maxSizeBytes, GiB);
    EXPECT_TRUE(r.hasSavedPassword);
    EXPECT_EQ(r.requireUserPresence, r.hasSavedPassword);
    EXPECT_FALSE(r.autoMountOnLaunch);
    // The same text names the vault's folder and its keychain item. A change of case would make
    // existing ones impossible to find on a case-sensitive file system.
    EXPECT_EQ(r.idText(), r.idText().toUpper());
    EXPECT_EQ(env.saved(r.id), std::optional<QByteArray>("p\xc3\xa4 ss"));
    EXPECT_TRUE(env.keychain.needsPresence(KeychainVaultSecretStore::defaultService(), r.idText()));
    // In the registry, with no password anywhere in it.
    EXPECT_TRUE(env.registryBytes().contains(bytes(r.idText())));
    EXPECT_FALSE(env.registryBytes().contains("p\xc3\xa4 ss"));
    // Other processes can read a running program's arguments, so every recorded call is searched,
    // not just create; passwords may travel through standard input only.
    for (const Call& c : tool.calls()) {
        for (const QByteArray& a : c.args)
            EXPECT_FALSE(a.contains("p\xc3\xa4 ss")) << "password in a command line";
    }

    const VaultRecord forgetful = createVault(*m, QStringLiteral("B"), false);
    EXPECT_FALSE(env.saved(forgetful.id));
    EXPECT_FALSE(forgetful.hasSavedPassword);
    EXPECT_FALSE(forgetful.requireUserPresence);
    EXPECT_EQ(m->vaults().size(), 2);
}

// The failures come at three successive points: the tool reports success but leaves no image, the
// tool itself fails, and the registry write fails when image and keychain item already exist. Each
// later point has more to undo.
TEST_F(ManagerTest, CreateFailuresLeaveNoFolderAndNoKeychainItem) {
    auto m = env.manager();
    tool.leaveNoImage();
    VaultResult<VaultRecord> r = m->create(QStringLiteral("A"), GiB, QStringLiteral("pw"), true);
    ASSERT_FALSE(r.ok());
    // A failed create returns no record, so the folder's random id is known only from the path
    // handed to the tool.
    const QByteArray created = tool.calls(QByteArrayLiteral("create")).value(0).args.last();
    EXPECT_EQ(r.error().errorDescription(), QStringLiteral("hdiutil created no image at: ") + QString::fromUtf8(created));
    EXPECT_TRUE(QDir(vaultsRootURL()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

    // Without this the last create below, whose tool succeeds, would stop at the missing image and
    // never get as far as the registry write.
    QFile::remove(tool.controlFile(QStringLiteral("create.noimage")));
    // The manager passes on a sentence for the person, not the tool's line: the part up to "failed
    // - " is dropped and the rest is matched to a known message.
    tool.respond(QStringLiteral("create"), 1, {}, "hdiutil: create failed - No space left on device\n");
    r = m->create(QStringLiteral("A"), GiB, QStringLiteral("pw"), true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().errorDescription(), QStringLiteral("Not enough disk space."));
    EXPECT_TRUE(QDir(vaultsRootURL()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

    // The registry write at the end fails: folder, keychain item and record go.
    tool.respond(QStringLiteral("create"), 0);
    auto failing = std::make_shared<CountingStore>(vaultRegistryURL());
    auto m2 = env.manager(failing);
    // Switched on only once the manager exists, so that its start runs with a working store.
    failing->failCommits = true;
    r = m2->create(QStringLiteral("A"), GiB, QStringLiteral("pw"), true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().errorDescription(), QStringLiteral("Disk full."));
    EXPECT_EQ(env.keychain.itemCount(), 0);
    EXPECT_TRUE(m2->vaults().isEmpty());
    EXPECT_TRUE(QDir(vaultsRootURL()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

// A start clears what creates whose application was killed left: a folder
// still marked as being created that no record names goes, with its saved
// password; one recorded after all only loses its mark. A create still at
// work (its mark locked), a folder with no mark that holds something (a
// vault whose record was lost) and a start that could not read the registry
// leave everything as it is.
TEST_F(ManagerTest, AStartClearsWhatAKilledCreateLeftAndNothingElse) {
    auto m = env.manager();
    const VaultRecord recorded = createVault(*m, QStringLiteral("Recorded"));
    // Ends the first manager, so that each env.manager() further down is a fresh start that looks
    // at the folders again.
    m.reset();
    const QString root = vaultsRootURL();
    auto folder = [&](const QUuid& id) { return root + QLatin1Char('/') + VaultRecord::idText(id) + QStringLiteral(".tarnwickvault"); };
    EXPECT_FALSE(QFileInfo::exists(folder(recorded.id) + QStringLiteral("/creating"))) << "a recorded vault keeps its mark";
    // Lays out a folder the way an interrupted create leaves it: an image and, if asked, the
    // "creating" mark. tree.file() takes a path relative to the tree, hence the cut of the root
    // and the slash after it.
    auto leave = [&](const QUuid& id, bool marked) {
        env.tree.file(folder(id).mid(env.tree.root().size() + 1) + QStringLiteral("/vault.sparsebundle/disk.ext4"), "image");
        if (marked)
            env.tree.file(folder(id).mid(env.tree.root().size() + 1) + QStringLiteral("/creating"));
    };
    leave(recorded.id, true);
    const QUuid dead = QUuid::createUuid();
    leave(dead, true);
    // Saved under the id of the dead create, so the test can tell that its keychain item is
    // cleared along with the folder.
    ASSERT_TRUE(env.secrets->save(QStringLiteral("pw"), dead, false).ok());
    const QUuid running = QUuid::createUuid();
    leave(running, true);
    // A flock lock belongs to the open file, not to the process. A manager in this same process
    // that opens the mark anew therefore meets the lock just as one in another process would. The
    // descriptor has to stay open until the last check, since closing it drops the lock.
    const int held = ::open(QFile::encodeName(folder(running) + QStringLiteral("/creating")).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const QUuid unrecorded = QUuid::createUuid();
    leave(unrecorded, false);
    // No mark and no record, like the folder before it, but nothing inside either. There is no
    // vault to lose, so a start that can read the registry removes it.
    const QUuid empty = QUuid::createUuid();
    ASSERT_TRUE(QDir().mkpath(folder(empty)));

    // The registry cannot be read: nothing is judged.
    const QByteArray registry = env.registryBytes();
    // With a broken registry every folder would look unrecorded, even that of the recorded vault.
    // Clearing on that basis would delete real vaults, so all five folders must survive this
    // start.
    env.tree.file(vaultRegistryURL().mid(env.tree.root().size() + 1), "{ not json");
    m = env.manager();
    for (const QUuid& id : {recorded.id, dead, running, unrecorded, empty})
        EXPECT_TRUE(QFileInfo::exists(folder(id)));
    m.reset();

    // The saved bytes go back unchanged, so the next start differs from the last one only in being
    // able to read the registry.
    env.tree.file(vaultRegistryURL().mid(env.tree.root().size() + 1), registry);
    m = env.manager();
    EXPECT_FALSE(QFileInfo::exists(folder(dead)));
    EXPECT_FALSE(env.saved(dead));
    EXPECT_FALSE(QFileInfo::exists(folder(empty)));
    EXPECT_TRUE(QFileInfo::exists(folder(recorded.id) + QStringLiteral("/vault.sparsebundle/disk.ext4")));
    EXPECT_FALSE(QFileInfo::exists(folder(recorded.id) + QStringLiteral("/creating")));
    // The mark is still there as well as the folder: a running create needs it until its vault is
    // recorded.
    EXPECT_TRUE(QFileInfo::exists(folder(running) + QStringLiteral("/creating")));
    EXPECT_TRUE(QFileInfo::exists(folder(unrecorded) + QStringLiteral("/vault.sparsebundle/disk.ext4")));
    ASSERT_EQ(m->vaults().size(), 1);
    EXPECT_EQ(m->vaults().first().id, recorded.id);
    ::close(held);
}

TEST_F(ManagerTest, OpenWithTypedPassword) {
    auto m = env.manager();
    const VaultRecord r = createVault(*m);
    const QString mountPoint = env.mountRoot + QStringLiteral("/Taxes-a1b2c3");
    tool.respond(QStringLiteral("attach"), 0, FakeDiskImageTool::attachAnswer(mountPoint));
    // The fake's listing changes at the moment attach runs, so a listing taken after the attach
    // shows the image as mounted, as with a real tool. The quoted EOF keeps the shell from
    // expanding anything in the text.
    tool.onRun(QStringLiteral("attach"),
               "cat > \"$CTL/info.out\" <<'EOF'\n" + FakeDiskImageTool::listing({{image(r), mountPoint}}) + "EOF\n");

    // An empty typed password never falls back to the keychain.
    env.keychain.putRaw(KeychainVaultSecretStore::defaultService(), r.idText(), "kept", true);
    // A password is in the keychain at this point, so a fallback would have been possible. The
    // empty gate and the missing attach show that it was not tried.
    EXPECT_EQ(m->open(r.id, QStringLiteral("\r\n"), false).error().kind(), VaultError::Kind::passwordEmpty);
    EXPECT_TRUE(env.gate.reasons().empty());
    EXPECT_TRUE(tool.calls(QByteArrayLiteral("attach")).isEmpty());

    VaultResult<VaultRecord> opened = m->open(r.id, QStringLiteral("typed \n"), true);
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
    const QList<Call> attaches = tool.calls(QByteArrayLiteral("attach"));
    ASSERT_EQ(attaches.size(), 1);
    EXPECT_EQ(attaches[0].args, (Args{"attach", "-plist", "-nobrowse", "-stdinpass", "-mountRandom",
                                      bytes(env.mountRoot), bytes(image(r))}));
    // Five letters, the space that was typed and the closing zero make seven bytes; only the line
    // break was cut.
    EXPECT_EQ(attaches[0].input, QByteArray("typed \0", 7));
    EXPECT_EQ(opened.value().state, VaultOpenState::open());
    EXPECT_EQ(opened.value().mountPoint, std::optional<QString>(mountPoint));
    // The keychain gets the trimmed password without the zero, which belongs to the tool's input
    // format alone.
    EXPECT_EQ(env.saved(r.id), std::optional<QByteArray>("typed "));
    EXPECT_TRUE(opened.value().hasSavedPassword);
    EXPECT_TRUE(opened.value().requireUserPresence);
    EXPECT_EQ(m->open(QUuid::createUuid(), QStringLiteral("x"), false).error().kind(), VaultError::Kind::notFound);
}

TEST_F(ManagerTest, OpenFromTheKeychain) {
    auto m = env.manager();
    const VaultRecord r = createVault(*m, QStringLiteral("Taxes"), false);
    // Nothing kept: a typed password is needed.
    EXPECT_EQ(m->open(r.id, std::nullopt, false).error().kind(), VaultError::Kind::passwordRequired);

    env.keychain.putRaw(KeychainVaultSecretStore::defaultService(), r.idText(), "kept pw", true);
    // Just one refusal is queued. It answers the next question, and the later open, with nothing
    // queued, is confirmed.
    env.gate.enqueue(platform::PresenceResult::cancelled);
    EXPECT_EQ(m->open(r.id, std::nullopt, false).error().kind(), VaultError::Kind::passwordRequired);
    ASSERT_EQ(env.gate.reasons().size(), 1u);
    EXPECT_EQ(env.gate.reasons()[0], QStringLiteral("Unlock \u201CTaxes\u201D"));
    EXPECT_TRUE(tool.calls(QByteArrayLiteral("attach")).isEmpty());

    // Confirmed: the kept password goes to the tool; the attach answers no
    // mount point under the mount root, so the vault is in error until a
    // refresh finds it.
    tool.respond(QStringLiteral("attach"), 0, FakeDiskImageTool::attachAnswer(QStringLiteral("/elsewhere/X")));
    VaultResult<VaultRecord> opened = m->open(r.id, std::nullopt, false);
    // The open counts as a success because the attach itself succeeded. The missing mount point is
    // told through the record's state, so a caller has to look at the state and not only at ok().
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(tool.calls(QByteArrayLiteral("attach")).value(0).input, QByteArray("kept pw\0", 8));
    EXPECT_EQ(opened.value().state, VaultOpenState::error(QStringLiteral("Mount point not found.")));
    EXPECT_FALSE(opened.value().mountPoint);

    const QString mountPoint = env.mountRoot + QStringLiteral("/Taxes-zz");
    tool.setListing({{image(r), mountPoint}});
    // The listing now names the image under the mount root, which is enough to replace the error
    // state with open; no second attach is needed.
    m->reloadAndRefresh();
    EXPECT_EQ(m->vaults().value(0).state, VaultOpenState::open());
    EXPECT_EQ(m->vaults().value(0).mountPoint, std::optional<QString>(mountPoint));
}

TEST_F(ManagerTest, FailedAttachLeavesTheVaultUnlockingUntilARefresh) {
    auto m = env.manager();
    const VaultRecord r = createVault(*m);
    tool.respond(QStringLiteral("attach"), 1, {}, "tarnwick-diskimage: attach failed - incorrect password\n");
    VaultResult<VaultRecord> opened = m->open(r.id, QStringLiteral("bad"), true);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().errorDescription(), QStringLiteral("Wrong password."));
    EXPECT_FALSE(env.saved(r.id)) << "a wrong password is not remembered";
    // The failed open returns its error but does not set the state back. The next refresh does
    // that, because the listing does not name the image.
    EXPECT_EQ(m->vaults().value(0).state, VaultOpenState::unlocking());
    m->refresh();
    EXPECT_EQ(m->vaults().value(0).state, VaultOpenState::closed());
}

TEST_F(ManagerTest, CloseRunsNoToolWithoutAMountPoint) {
    auto m = env.manager();
    const VaultRecord r = createVault(*m);
    // Closing a vault that is not mounted succeeds, so a caller need not check the state first;
    // only an unknown id is an error.
    ASSERT_TRUE(m->close(r.id).ok());
    EXPECT_TRUE(tool.calls(QByteArrayLiteral("detach")).isEmpty());
    EXPECT_EQ(m->vaults().value(0).state, VaultOpenState::closed());
    EXPECT_EQ(m->close(QUuid::createUuid()).error().kind(), VaultError::Kind::notFound);
}

TEST_F(ManagerTest, CloseRetriesWithForceAndReportsTheSecondFailure) {
    // The listing counts only images mounted under the mount root. Making "/" the root lets /proc,
    // which is really mounted, pass as a vault's mount point.
    DiskImageToolSettings::setMountRoot(QStringLiteral("/"));
    auto m = env.manager();
    const VaultRecord r = createVault(*m);
    tool.setListing({{image(r), realMountPoint()}});
    m->refresh();
    ASSERT_EQ(m->vaults().value(0).mountPoint, std::optional<QString>(realMountPoint()));

    tool.respond(QStringLiteral("detach"), 1, {}, "hdiutil: detach failed - Resource busy\n");
    VaultResult<void> closed = m->close(r.id);
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error().errorDescription(), QStringLiteral("Vault is currently in use."));
    const QList<Call> detaches = tool.calls(QByteArrayLiteral("detach"));
    // First a plain detach, then one with -force, and no third try. The error returned is that of
    // the forced one.
    ASSERT_EQ(detaches.size(), 2);
    EXPECT_EQ(detaches[0].args, (Args{"detach", "/proc"}));
    EXPECT_EQ(detaches[1].args, (Args{"detach", "-force", "/proc"}));
    EXPECT_TRUE(detaches[0].input.isEmpty());
    // With both detaches failed the vault is still mounted, so it must not be shown as closed.
    EXPECT_EQ(m->vaults().value(0).state, VaultOpenState::open());

    // The forced detach succeeds: closed.
    tool.onRun(QStringLiteral("detach"), "case \"$2\" in -force) echo 0 > \"$CTL/detach.status\"\n"
                                         "cat > \"$CTL/info.out\" <<'EOF'\n" + FakeDiskImageTool::listing({}) +
                                             "EOF\n;; esac\n");
    ASSERT_TRUE(m->close(r.id).ok());
    EXPECT_EQ(m->vaults().value(0).state, VaultOpenState::closed());
    EXPECT_FALSE(m->vaults().value(0).mountPoint);
}

TEST_F(ManagerTest, RefreshOneMeasuresAnOpenVault) {
    DiskImageToolSettings::setMountRoot(QStringLiteral("/"));
    auto m = env.manager();
    const VaultRecord r = createVault(*m);
    EXPECT_FALSE(m->refreshOne(r.id)) << "not mounted";
    tool.setListing({{image(r), realMountPoint()}});
    // Prints its third argument as the path, the place where the measuring code passes the folder.
    // The 1234 is in units of 1024 bytes, hence 1234 * 1024 = 1263616 below.
    const QString du = env.tree.file(QStringLiteral("du"), "#!/bin/sh\nprintf '1234\\t%s\\n' \"$3\"\n");
    ::chmod(QFile::encodeName(du).constData(), 0755);
    platform::ScopedToolOverride override(QByteArrayLiteral("/usr/bin/du"), QFile::encodeName(du));
    EXPECT_EQ(m->refreshOne(r.id), std::optional<qint64>(1263616));
    EXPECT_EQ(m->vaults().value(0).usedBytes, 1263616);
    EXPECT_EQ(m->vaults().value(0).state, VaultOpenState::open());
    EXPECT_FALSE(m->refreshOne(QUuid::createUuid()));
}

TEST_F(ManagerTest, ChangePassword) {
    auto m = env.manager();
    const VaultRecord r = createVault(*m, QStringLiteral("Taxes"), true, QStringLiteral("old pw"));
    const QString mountPoint = env.mountRoot + QStringLiteral("/Taxes-1");
    tool.setListing({{image(r), mountPoint}});
    // The passwords are fine here, so the mounted image alone causes the refusal.
    EXPECT_EQ(m->changePassword(r.id, QStringLiteral("old pw"), QStringLiteral("newpass"), true).error().kind(),
              VaultError::Kind::vaultMustBeClosed);
    tool.setListing({});

    EXPECT_EQ(m->changePassword(r.id, QStringLiteral("old pw"), QStringLiteral("\n"), true).error().kind(),
              VaultError::Kind::passwordEmpty);
    // Five characters are refused and the six of the next password are taken. Both refusals come
    // before chpass runs, so the image keeps its old password.
    EXPECT_EQ(m->changePassword(r.id, QStringLiteral("old pw"), QStringLiteral("12345"), true).error().errorDescription(),
              QStringLiteral("New password is too short."));
    EXPECT_TRUE(tool.calls(QByteArrayLiteral("chpass")).isEmpty());

    // Six characters of two bytes each; the old one comes from the keychain.
    const QString fresh = QStringLiteral("äöüßéè");
    // An empty old password is taken from the keychain after asking the person, unlike in open,
    // where an empty one is an error.
    ASSERT_TRUE(m->changePassword(r.id, QString(), fresh + QStringLiteral("\n"), false).ok());
    ASSERT_EQ(env.gate.reasons().size(), 1u);
    EXPECT_EQ(env.gate.reasons()[0], QStringLiteral("Change password for \u201CTaxes\u201D"));
    const QList<Call> changes = tool.calls(QByteArrayLiteral("chpass"));
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0].args, (Args{"chpass", "-oldstdinpass", "-newstdinpass", bytes(image(r))}));
    const QByteArray f = fresh.toUtf8();
    // The old password once, then the new one twice, each ended by a zero: 6 + 1 + 12 + 1 + 12 + 1
    // = 33 bytes.
    EXPECT_EQ(changes[0].input, QByteArray("old pw", 6) + '\0' + f + '\0' + f + '\0');
    EXPECT_FALSE(env.saved(r.id)) << "remember off removes the kept password";
    EXPECT_FALSE(m->vaults().value(0).hasSavedPassword);

    // Nothing kept and no old password given.
    EXPECT_EQ(m->changePassword(r.id, std::nullopt, QStringLiteral("another1"), true).error().kind(),
              VaultError::Kind::passwordRequired);
    tool.respond(QStringLiteral("chpass"), 1, {}, "tarnwick-diskimage: chpass failed - incorrect password\n");
    VaultResult<void> wrong = m->changePassword(r.id, QStringLiteral("nope"), QStringLiteral("another1"), true);
    EXPECT_EQ(wrong.error().errorDescription(), QStringLiteral("Wrong password."));
    // Remember was on, yet nothing is kept: the new password may be saved only after the tool has
    // accepted the change, or the keychain would hold one that does not open the vault.
    EXPECT_FALSE(env.saved(r.id));
}

// The tool's input ends each password with a zero byte: a password holding
// one is refused rather than handed over cut short.
TEST_F(ManagerTest, PasswordsWithAZeroCharacterAreRefused) {
    auto m = env.manager();
    const VaultRecord r = createVault(*m, QStringLiteral("Taxes"), false, QStringLiteral("old pw"));
    // The zero sits in the middle, where trimming the end cannot remove it. Cut short there, the
    // password would be "abcdef", whose six characters pass the length rule, so a vault could end
    // up with a password nobody chose.
    const QString zero = QStringLiteral("abcdef") + QChar(u'\0') + QStringLiteral("abcdef");
    const QString refused = QStringLiteral("Passwords cannot contain a null character.");
    EXPECT_EQ(m->create(QStringLiteral("B"), GiB, zero, true).error().errorDescription(), refused);
    EXPECT_EQ(m->open(r.id, zero, true).error().errorDescription(), refused);
    EXPECT_EQ(m->changePassword(r.id, QStringLiteral("old pw"), zero, true).error().errorDescription(), refused);
    EXPECT_EQ(m->changePassword(r.id, zero, QStringLiteral("newpass"), true).error().errorDescription(), refused);
    // Every recorded call is a create or an info, so neither attach nor chpass ran; the single
    // create is the one that set up the vault.
    EXPECT_EQ(tool.calls().size(), tool.calls(QByteArrayLiteral("create")).size() + tool.calls(QByteArrayLiteral("info")).size());
    EXPECT_EQ(tool.calls(QByteArrayLiteral("create")).size(), 1);
    EXPECT_FALSE(env.saved(r.id));
    EXPECT_EQ(m->vaults().size(), 1);
}

// A password longer than the tool takes is refused, saying so in the person's
// words, before any tool runs; the longest it takes still works.
TEST_F(ManagerTest, PasswordsLongerThanTheToolTakesAreRefused) {
    auto m = env.manager();
    const VaultRecord r = createVault(*m, QStringLiteral("Taxes"), false, QStringLiteral("old pw"));
    // The euro sign takes three bytes in UTF-8, so 512 of them make 1536. One more letter gives
    // 1537 bytes but only 513 characters, which shows that the limit counts bytes.
    const QString longest = QString(512, QChar(0x20AC));  // 1536 bytes of UTF-8
    const QString tooLong = longest + QLatin1Char('a');
    const QString refused = QStringLiteral(
        "The password is too long: a password can have at most 1,536 bytes (a letter with an accent takes two, an "
        "emoji four).");
    // Calls to info are left out because they only read the listing and hand over no password.
    const auto toolRuns = [&] { return tool.calls().size() - tool.calls(QByteArrayLiteral("info")).size(); };
    const qsizetype before = toolRuns();
    EXPECT_EQ(m->create(QStringLiteral("B"), GiB, tooLong, true).error().errorDescription(), refused);
    EXPECT_EQ(m->open(r.id, tooLong, true).error().errorDescription(), refused);
    EXPECT_EQ(m->changePassword(r.id, QStringLiteral("old pw"), tooLong, true).error().errorDescription(), refused);
    EXPECT_EQ(m->changePassword(r.id, tooLong, QStringLiteral("newpass"), true).error().errorDescription(), refused);
    EXPECT_EQ(toolRuns(), before);
    EXPECT_TRUE(m->create(QStringLiteral("C"), GiB, longest, false).ok());
    EXPECT_EQ(m->vaults().size(), 2);
}

TEST_F(ManagerTest, ExpandQuota) {
    auto m = env.manager();
    const VaultRecord r = createVault(*m);
    // The same size as now is refused too: the new one has to be strictly larger.
    EXPECT_EQ(m->expandQuota(r.id, GiB).error().errorDescription(),
              QStringLiteral("New quota must be larger than current quota."));
    tool.setListing({{image(r), env.mountRoot + QStringLiteral("/X")}});
    EXPECT_EQ(m->expandQuota(r.id, 2 * GiB).error().kind(), VaultError::Kind::vaultMustBeClosed);
    tool.setListing({});
    // The value is the new total, not an amount to add: 1 GiB becomes 15 GiB, and the tool is
    // given 15 * 1073741824 = 16106127360 bytes.
    ASSERT_TRUE(m->expandQuota(r.id, 15 * GiB).ok());
    const QList<Call> resizes = tool.calls(QByteArrayLiteral("resize"));
    ASSERT_EQ(resizes.size(), 1);
    EXPECT_EQ(resizes[0].args, (Args{"resize", "-size", "16106127360b", bytes(image(r))}));
    EXPECT_TRUE(resizes[0].input.isEmpty());
    EXPECT_EQ(m->vaults().value(0).maxSizeBytes, 15 * GiB);
    // A second manager has only the registry to go by, so this shows that the new size was stored
    // and not just kept in memory.
    auto again = env.manager();
    EXPECT_EQ(again->vaults().value(0).maxSizeBytes, 15 * GiB);
}

TEST_F(ManagerTest, DeleteRemovesOnlyTheVaultFolder) {
    auto m = env.manager();
    const VaultRecord r = createVault(*m, QStringLiteral("A"), true);
    const VaultRecord other = createVault(*m, QStringLiteral("B"), true);
    // Inside the vault: a nested file and a link to something outside.
    const QString outside = env.tree.file(QStringLiteral("outside/keep.txt"), "keep");
    env.tree.file(QStringLiteral("home/") + QDir(env.tree.path(QStringLiteral("home"))).relativeFilePath(r.bundlePath) +
                  QStringLiteral("/vault.sparsebundle/disk.ext4"), "data");
    // Deleting has to remove the link itself; following it would empty the folder outside.
    ASSERT_EQ(::symlink(QFile::encodeName(env.tree.path(QStringLiteral("outside"))).constData(),
                        QFile::encodeName(r.bundlePath + QStringLiteral("/link")).constData()), 0);

    ASSERT_TRUE(m->deleteVault(r.id).ok());
    EXPECT_FALSE(QFileInfo::exists(r.bundlePath));
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo::exists(other.bundlePath));
    EXPECT_FALSE(env.saved(r.id));
    EXPECT_TRUE(env.saved(other.id));
    ASSERT_EQ(m->vaults().size(), 1);
    EXPECT_EQ(m->vaults()[0].id, other.id);
    EXPECT_TRUE(tool.calls(QByteArrayLiteral("detach")).isEmpty());
    EXPECT_EQ(m->deleteVault(r.id).error().kind(), VaultError::Kind::notFound);
}

// Whether a vault is still in use is decided by the listing after the detaches, not by their exit
// status. As long as the image is listed, the folder, the password and the record all stay.
TEST_F(ManagerTest, DeleteDetachesTwiceAndKeepsEverythingWhileInUse) {
    auto m = env.manager();
    const VaultRecord r = createVault(*m, QStringLiteral("A"), true);
    const QString mountPoint = env.mountRoot + QStringLiteral("/A-1");
    tool.setListing({{image(r), mountPoint}});
    VaultResult<void> d = m->deleteVault(r.id);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().errorDescription(), QStringLiteral("Vault is currently in use."));
    const QList<Call> detaches = tool.calls(QByteArrayLiteral("detach"));
    ASSERT_EQ(detaches.size(), 2);
    EXPECT_EQ(detaches[0].args, (Args{"detach", bytes(mountPoint)}));
    EXPECT_EQ(detaches[1].args, (Args{"detach", "-force", bytes(mountPoint)}));
    EXPECT_TRUE(QFileInfo::exists(r.bundlePath));
    EXPECT_TRUE(env.saved(r.id));
    EXPECT_EQ(m->vaults().size(), 1);

    // A listing that fails counts as mounted.
    tool.setListing({});
    tool.respond(QStringLiteral("info"), 1, {}, "hdiutil: info failed - broken\n");
    EXPECT_EQ(m->deleteVault(r.id).error().errorDescription(), QStringLiteral("Vault is currently in use."));
    EXPECT_TRUE(env.saved(r.id));

    // Both detaches run (and fail) yet the image goes from the listing: deleted.
    tool.respond(QStringLiteral("info"), 0, FakeDiskImageTool::listing({{image(r), mountPoint}}));
    tool.respond(QStringLiteral("detach"), 1, {}, "hdiutil: detach failed - busy\n");
    tool.onRun(QStringLiteral("detach"), "case \"$2\" in -force) cat > \"$CTL/info.out\" <<'EOF'\n" +
                                             FakeDiskImageTool::listing({}) + "EOF\n;; esac\n");
    ASSERT_TRUE(m->deleteVault(r.id).ok());
    // Two detaches from the first delete and two from this one. The delete with the failing
    // listing added none: it was refused without trying.
    EXPECT_EQ(tool.calls(QByteArrayLiteral("detach")).size(), 4);
    EXPECT_FALSE(QFileInfo::exists(r.bundlePath));
}

TEST_F(ManagerTest, DeleteWithTheFolderAlreadyGone) {
    auto m = env.manager();
    const VaultRecord r = createVault(*m, QStringLiteral("A"), true);
    // Someone else has removed the folder. Delete treats that as done and still clears the
    // keychain item and the record, which would otherwise be impossible to get rid of.
    ASSERT_TRUE(QDir(r.bundlePath).removeRecursively());
    ASSERT_TRUE(m->deleteVault(r.id).ok());
    EXPECT_FALSE(env.saved(r.id));
    EXPECT_TRUE(m->vaults().isEmpty());
}

// A vault whose folder could not be removed stays, and so does its saved
// password: without it the vault might never open again.
TEST_F(ManagerTest, DeleteThatCannotRemoveTheFolderKeepsThePassword) {
    auto m = env.manager();
    const VaultRecord r = createVault(*m, QStringLiteral("A"), true);
    env.tree.file(QStringLiteral("home/") + QDir(env.tree.path(QStringLiteral("home"))).relativeFilePath(r.bundlePath) +
                  QStringLiteral("/vault.sparsebundle/disk.ext4"), "data");
    // Something new arrives in the folder while it is being emptied.
    const QByteArray late = QFile::encodeName(r.bundlePath + QStringLiteral("/late"));
    // The hook runs after a folder's entries have been listed, so the new file is not among those
    // to be removed and the folder cannot be emptied. Opening without O_EXCL lets the hook run
    // more than once.
    ItemRemoval::setListedHookForTesting([&](const QByteArray&) {
        const int fd = ::open(late.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    });
    const VaultResult<void> d = m->deleteVault(r.id);
    // The hook is shared by the whole process and holds a reference to a local variable. It is
    // cleared before the first ASSERT, which could leave the test early and let later tests call
    // it.
    ItemRemoval::setListedHookForTesting({});
    ASSERT_FALSE(d.ok());
    EXPECT_TRUE(QFileInfo::exists(r.bundlePath));
    EXPECT_EQ(m->vaults().size(), 1);
    EXPECT_TRUE(env.saved(r.id));
}

// A registry edited to point elsewhere must not make delete remove it.
TEST_F(ManagerTest, DeleteRefusesAFolderOutsideTheVaultsRoot) {
    auto m = env.manager();
    const VaultRecord r = createVault(*m, QStringLiteral("A"), true);
    // This folder carries the right name for the vault's id and differs only in its parent, so a
    // check of the name alone would let it go.
    const QString precious = env.tree.folder(QStringLiteral("precious/") + r.idText() + QStringLiteral(".tarnwickvault"));
    env.tree.file(QStringLiteral("precious/") + r.idText() + QStringLiteral(".tarnwickvault/doc.txt"), "mine");
    const QString linkInRoot = vaultsRootURL() + QStringLiteral("/elsewhere");
    ASSERT_EQ(::symlink(QFile::encodeName(env.tree.path(QStringLiteral("precious"))).constData(),
                        QFile::encodeName(linkInRoot).constData()), 0);
    const QString realFolder = r.bundlePath;
    const QString swappedIn = env.tree.path(QStringLiteral("swap"));

    const QStringList tampered{
        precious,                                                       // another parent
        vaultsRootURL() + QStringLiteral("/elsewhere/") + QFileInfo(precious).fileName(),  // parent through a link
        vaultsRootURL() + QStringLiteral("/other.tarnwickvault"),      // wrong name
        vaultsRootURL() + QStringLiteral("/.."),
    };
    for (const QString& path : tampered) {
        // Each round starts from the manager's current list, which still holds the path of the
        // round before. Only bundlePath is replaced, so the id and the keychain item stay the same
        // throughout.
        QList<VaultRecord> list = m->vaults();
        list[0].bundlePath = path;
        ASSERT_TRUE(FileVaultStore(vaultRegistryURL()).save(list).ok());
        m->reloadAndRefresh();
        VaultResult<void> d = m->deleteVault(r.id);
        ASSERT_FALSE(d.ok()) << qPrintable(path);
        EXPECT_TRUE(env.saved(r.id)) << "keychain untouched for " << qPrintable(path);
    }
    EXPECT_TRUE(QFileInfo::exists(precious + QStringLiteral("/doc.txt")));

    // The vault folder itself swapped for a link: refused, the target stays.
    ASSERT_TRUE(QDir().rename(realFolder, swappedIn));
    // Now the path in the registry is the right one and its text passes every check; only looking
    // at the entry itself shows that it is a link.
    ASSERT_EQ(::symlink(QFile::encodeName(precious).constData(), QFile::encodeName(realFolder).constData()), 0);
    QList<VaultRecord> list = m->vaults();
    list[0].bundlePath = realFolder;
    ASSERT_TRUE(FileVaultStore(vaultRegistryURL()).save(list).ok());
    m->reloadAndRefresh();
    EXPECT_FALSE(m->deleteVault(r.id).ok());
    EXPECT_TRUE(QFileInfo::exists(precious + QStringLiteral("/doc.txt")));
    EXPECT_TRUE(env.saved(r.id));
    EXPECT_TRUE(tool.calls(QByteArrayLiteral("detach")).isEmpty());
}

TEST_F(ManagerTest, ReloadFailureKeepsTheListAndSays) {
    auto m = env.manager();
    createVault(*m);
    QFile f(vaultRegistryURL());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[{]");
    f.close();
    // Capturing starts before the reload, as the message is written during it. Exactly one line is
    // expected, so a failure logged twice fails the test too.
    ConsoleCapture console;
    m->reloadAndRefresh();
    EXPECT_EQ(m->vaults().size(), 1);
    EXPECT_EQ(ConsoleCapture::lines().filter(QStringLiteral("Vault reload failed: ")).size(), 1);
}

// An unreadable list at start is logged and kept as the manager's state, so
// the page can say the list could not be read; a good reload clears it.
TEST_F(ManagerTest, AnUnreadableRegistryAtStartIsToldNotDropped) {
    // Opening a file for writing does not create its folder, and no manager has run yet that could
    // have made it.
    QDir().mkpath(QFileInfo(vaultRegistryURL()).absolutePath());
    QFile f(vaultRegistryURL());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[{]");
    f.close();
    ConsoleCapture console;
    auto m = env.manager();
    EXPECT_TRUE(m->vaults().isEmpty());
    ASSERT_TRUE(m->registryProblem().has_value());
    EXPECT_TRUE(m->registryProblem()->contains(QStringLiteral("could not be read")));
    EXPECT_EQ(ConsoleCapture::lines().filter(QStringLiteral("Vault registry load failed: ")).size(), 1);

    // A missing registry is a valid empty one, as on a first start, so this reload succeeds and
    // clears the problem.
    ASSERT_TRUE(QFile::remove(vaultRegistryURL()));
    m->reload();
    EXPECT_FALSE(m->registryProblem().has_value());
}

TEST_F(ManagerTest, RefreshWritesOnlyWhatChanged) {
    auto store = std::make_shared<CountingStore>(vaultRegistryURL());
    auto m = env.manager(store);
    const VaultRecord r = createVault(*m);
    // The create makes commits of its own, so later counts are compared with this one and not with
    // zero.
    const int afterCreate = store->commits;
    m->refresh();
    m->refresh();
    EXPECT_EQ(store->commits, afterCreate);

    // Mounted by the other application: one write, then none.
    tool.setListing({{image(r), env.mountRoot + QStringLiteral("/R-1")}});
    m->refresh();
    m->refresh();
    // The first refresh stores the new mount point and the second finds nothing different. Writing
    // each time would set off needless writes in a registry that two applications share.
    EXPECT_EQ(store->commits, afterCreate + 1);
    EXPECT_EQ(m->vaults().value(0).state, VaultOpenState::open());

    // Unmounted elsewhere: the stored mount point is not in the mount table.
    tool.setListing({});
    m->refresh();
    EXPECT_EQ(m->vaults().value(0).state, VaultOpenState::closed());
    EXPECT_FALSE(m->vaults().value(0).mountPoint);

    ConsoleCapture console;
    store->failCommits = true;
    // Gives the refresh a change to write, since without one it would not commit and the failing
    // store would go unnoticed. The list in memory keeps the change even though the save fails.
    env.keychain.putRaw(KeychainVaultSecretStore::defaultService(), r.idText(), "x", false);
    m->refresh();
    EXPECT_TRUE(m->vaults().value(0).hasSavedPassword);
    EXPECT_EQ(ConsoleCapture::lines().filter(QStringLiteral("Vault refresh save failed: Disk full.")).size(), 1);
}

// The menu-bar application's manager refreshes from a stale list while the
// main application creates a vault: the new vault stays in the registry.
TEST_F(ManagerTest, AStaleRefreshNeverDropsANewVault) {
    auto mainApp = env.manager();
    const VaultRecord first = createVault(*mainApp, QStringLiteral("First"));
    // Loads its list while only First exists and does not learn of Second, which is what makes it
    // stale.
    auto menubar = env.manager();
    const VaultRecord second = createVault(*mainApp, QStringLiteral("Second"));
    // A refresh writes only when something changed, so First has to look newly mounted for the
    // stale manager to write at all.
    tool.setListing({{image(first), env.mountRoot + QStringLiteral("/First-1")}});
    menubar->refresh();  // writes its change of First from a list without Second
    // A third manager reads the registry anew; the two others would only show their own lists.
    auto fresh = env.manager();
    ASSERT_EQ(fresh->vaults().size(), 2);
    EXPECT_EQ(fresh->vaults()[1].id, second.id);

    // A vault deleted by the main app is not brought back by the menu bar.
    tool.setListing({});
    ASSERT_TRUE(mainApp->deleteVault(first.id).ok());
    // This manager still has First in its list as open, and the empty listing changes that to
    // closed. Writing the change must update only vaults that the registry still names, not add
    // First again.
    menubar->refresh();
    auto after = env.manager();
    ASSERT_EQ(after->vaults().size(), 1);
    EXPECT_EQ(after->vaults()[0].id, second.id);
}
