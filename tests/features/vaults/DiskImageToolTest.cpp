#include "features/vaults/DiskImageTool.h"
#include "features/vaults/diskimage/Allocation.h"
#include "features/vaults/diskimage/KeyFile.h"
#include "features/vaults/VaultManager.h"
#include "platform/Process.h"
#include "tests/common/LoopVolume.h"
#include "tests/features/vaults/VaultTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <optional>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace vaults;
using vaults::test::processAlive;

namespace {

QString script(tw::test::FixtureTree& tree, const QString& name, const QByteArray& body) {
    const QString p = tree.file(name, "#!/bin/sh\n" + body);
    ::chmod(QFile::encodeName(p).constData(), 0755);
    return p;
}

}  // namespace

TEST(VaultMessages, MessageTableInRowOrder) {
    const std::pair<const char*, const char*> table[] = {
        {"Wrong password", "Wrong password."},
        {"the INCORRECT password was given", "Wrong password."},
        {"Authentication failed", "Wrong password."},
        {"Permission denied", "Permission denied."},
        {"Operation not permitted", "Permission denied."},
        {"User interaction is not allowed.", "Authentication required."},
        {"interaction not allowed", "Authentication required."},
        {"No such file or directory", "Vault file not found."},
        {"no such file or directory; image not found", "Vault file not found."},  // row 4 before row 11
        {"Resource busy", "Vault is currently in use."},
        {"Device or resource busy", "Vault is currently in use."},
        {"the disk is busy", "Vault is currently in use."},
        {"Read-only file system", "Vault is read-only."},
        {"File exists", "Vault already exists."},
        {"the image already exists", "Vault already exists."},
        {"No space left on device", "Not enough disk space."},
        {"not enough space", "Not enough disk space."},
        {"Invalid argument", "Invalid vault parameters."},
        {"Operation timed out", "Operation timed out."},
        {"timeout", "Operation timed out."},
        {"image not found", "Vault not found."},
        {"  Something Else Entirely  ", "Something Else Entirely"},
        {"is busy at the start", "is busy at the start"},  // " is busy" needs its leading space
        {"   ", ""},
    };
    for (const auto& [in, out] : table)
        EXPECT_EQ(friendlyHdiutilMessage(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(VaultMessages, FailureLineToSentence) {
    const std::pair<const char*, const char*> table[] = {
        {"hdiutil: attach failed - Some Odd Reason", "Some Odd Reason"},
        {"hdiutil: attach failed - wrong password given", "Wrong password."},
        {"tarnwick-diskimage: attach failed - incorrect password", "Wrong password."},
        {" \n\t ", "Operation failed."},
        {"", "Operation failed."},
        // Equal scores: the later line wins.
        {"first error here\nsecond error there", "second error there"},
        {"hdiutil: detach failed - No such file or directory", "Vault file not found."},
        // "Error: " goes before the " - " tests.
        {"Error: resize - grew too far", "grew too far"},
        {"error: plain words", "plain words"},
        // A " - " whose first part names none of the five words stays whole.
        {"mount - something", "mount - something"},
        {"chpass step - keeps only this", "keeps only this"},
        {"hdiutil: create failed -  ", "create failed -"},  // trimmed first: no " failed - " left
        {"line one\r\nhdiutil: create failed - File exists\r\n", "Vault already exists."},
    };
    for (const auto& [in, out] : table)
        EXPECT_EQ(hdiutilFailure(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
    EXPECT_EQ(scoreHdiutilLine(QStringLiteral("hdiutil: failed error denied not found")), 10);
    EXPECT_EQ(scoreHdiutilLine(QStringLiteral("all fine")), 0);
}

TEST(VaultMessages, PasswordInput) {
    EXPECT_EQ(trimTrailingNewlines(QStringLiteral("\n pw \t\r\n\n")), QStringLiteral("\n pw \t"));
    EXPECT_EQ(makeStdinPasswordData({}), QByteArray());
    EXPECT_EQ(makeStdinPasswordData({QStringLiteral("a\r\n"), QStringLiteral("b  "), QStringLiteral("ü\nx")}),
              QByteArray("a\0b  \0\xc3\xbc\nx\0", 11));
}

TEST(VaultMessages, QuotaSumsAreChecked) {
    EXPECT_EQ(checkedQuotaSum(qint64(10) << 30, qint64(5) << 30).value(), qint64(15) << 30);
    const VaultResult<qint64> over = checkedQuotaSum(std::numeric_limits<qint64>::max() - 1, 5);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().errorDescription(), QStringLiteral("New quota must be larger than current quota."));
}

TEST(VaultListing, MountedImagesUnderTheMountRootOnly) {
    tw::test::FixtureTree tree;
    const QString root = tree.folder(QStringLiteral("Vol umes"));
    DiskImageToolSettings::setMountRoot(root);
    const QString image = tree.folder(QStringLiteral("v/vault.sparsebundle"));
    tree.symlink(QStringLiteral("link"), tree.path(QStringLiteral("v")));
    const QByteArray listing = vaults::test::FakeDiskImageTool::listing({
        {tree.path(QStringLiteral("link/vault.sparsebundle")), root + QStringLiteral("/Tax-1")},
        {tree.path(QStringLiteral("other.sparsebundle")), QStringLiteral("/mnt/elsewhere")},
    });
    const auto map = parseMountedImages(listing);
    ASSERT_TRUE(map.has_value());
    ASSERT_EQ(map->size(), 1);
    EXPECT_EQ(map->value(image), root + QStringLiteral("/Tax-1"));  // keyed by the resolved image path

    EXPECT_FALSE(parseMountedImages("<plist><array/></plist>").has_value());
    EXPECT_FALSE(parseMountedImages("garbage").has_value());
    EXPECT_EQ(parseAttachMountPoint(vaults::test::FakeDiskImageTool::attachAnswer(root + QStringLiteral("/X-2"))),
              std::optional<QString>(root + QStringLiteral("/X-2")));
    EXPECT_FALSE(parseAttachMountPoint(vaults::test::FakeDiskImageTool::attachAnswer(QStringLiteral("/tmp/X"))));
    // A prefix is a folder: "<root>x" is not under "<root>".
    EXPECT_FALSE(parseAttachMountPoint(vaults::test::FakeDiskImageTool::attachAnswer(root + QStringLiteral("x/X"))));
    DiskImageToolSettings::setMountRoot({});
}

TEST(VaultListing, MountTableIsComparedAsListed) {
    tw::test::FixtureTree tree;
    const QString dir = tree.folder(QStringLiteral("My Vault-abc"));
    const QByteArray escaped = QFile::encodeName(dir).replace(" ", "\\040");
    const QByteArray mountInfo = "22 1 0:21 / / rw - ext4 /dev/sda1 rw\n"
                                 "47 22 0:42 / " + escaped + " rw,nosuid - fuse.gocryptfs /x/outer/data rw\n";
    EXPECT_TRUE(isMountPointActive(dir, mountInfo));
    EXPECT_TRUE(isMountPointActive(dir + QStringLiteral("/"), mountInfo));
    tree.symlink(QStringLiteral("alias"), dir);
    // A link to the mount point is not the mount point itself.
    EXPECT_FALSE(isMountPointActive(tree.path(QStringLiteral("alias")), mountInfo));
    EXPECT_FALSE(isMountPointActive(tree.path(QStringLiteral("My Vault")), mountInfo));
    EXPECT_FALSE(isMountPointActive(QString(), mountInfo));
    // The parent is resolved, the mount itself is never looked into.
    tree.symlink(QStringLiteral("parent"), tree.root());
    EXPECT_TRUE(isMountPointActive(tree.path(QStringLiteral("parent/My Vault-abc")), mountInfo));
    EXPECT_EQ(normalizedMountPoint(tree.path(QStringLiteral("parent/My Vault-abc"))), dir);
    EXPECT_TRUE(isMountPointActive(QStringLiteral("/proc")));
}

TEST(VaultListing, DiskUsageParsing) {
    EXPECT_EQ(parseDiskUsage("1234\t/some/path\n"), std::optional<qint64>(1263616));
    EXPECT_EQ(parseDiskUsage("+8\t/p"), std::optional<qint64>(8192));
    EXPECT_FALSE(parseDiskUsage("du: cannot read\n"));
    EXPECT_FALSE(parseDiskUsage("12x\t/p"));
    EXPECT_FALSE(parseDiskUsage(""));
    EXPECT_FALSE(parseDiskUsage("99999999999999999999\t/p"));
    EXPECT_FALSE(parseDiskUsage("9007199254740993\t/p"));  // times 1024 leaves 64 bits
}

TEST(VaultRunner, FloodedErrorOutputDoesNotDeadlock) {
    tw::test::FixtureTree tree;
    // Far more than a pipe holds, on both streams, while the tool also reads
    // its input to the end.
    const QString tool = script(tree, QStringLiteral("flood"),
                                "cat > /dev/null\n"
                                "head -c 8000000 /dev/zero | tr '\\0' e >&2\n"
                                "head -c 3000000 /dev/zero | tr '\\0' o\n"
                                "echo 'hdiutil: attach failed - Device or resource busy' >&2\n"
                                "exit 1\n");
    const VaultResult<ToolResult> run = runProcess(tool, {}, QByteArray(200000, 'p'));
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run.value().status, 1);
    EXPECT_EQ(run.value().output.size(), 3000000);
    EXPECT_GT(run.value().error.size(), 8000000);

    DiskImageToolSettings::setToolPath(tool);
    const VaultResult<QByteArray> failed = runHdiutil({QStringLiteral("attach")});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().errorDescription(), QStringLiteral("Vault is currently in use."));
    DiskImageToolSettings::setToolPath({});
}

TEST(VaultRunner, MissingToolAndUndecodableOutput) {
    tw::test::FixtureTree tree;
    const QString missing = tree.path(QStringLiteral("nope"));
    const VaultResult<ToolResult> run = runProcess(missing, {}, std::nullopt);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error().errorDescription(), QStringLiteral("Executable not found: ") + missing);
    const QString plain = tree.file(QStringLiteral("plain"), "not executable");
    EXPECT_FALSE(runProcess(plain, {}, std::nullopt).ok());

    // Output that is not UTF-8 counts as empty; without input the tool reads end of file.
    const QString tool = script(tree, QStringLiteral("bad"), "cat; printf '\\377\\376 broken' >&2; exit 3\n");
    DiskImageToolSettings::setToolPath(tool);
    const VaultResult<QByteArray> failed = runHdiutil({QStringLiteral("info")});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().errorDescription(), QStringLiteral("Operation failed."));
    DiskImageToolSettings::setToolPath({});
}

TEST(VaultRunner, DeadlineEndsAHungToolAndItsHelpers) {
    tw::test::FixtureTree tree;
    const QString pidFile = tree.path(QStringLiteral("helper.pid"));
    // The tool starts a helper and hangs; the helper ignores nothing.
    const QString tool = script(tree, QStringLiteral("hang"),
                                "sleep 1000 & echo $! > '" + QFile::encodeName(pidFile) + "'\n"
                                "wait\n");
    DiskImageToolSettings::setToolPath(tool);
    // info: 0.12 s, grace 0.04 s at first. A loaded machine may not have run
    // the tool's shell as far as the helper by then: the deadline doubles,
    // a bounded number of times, until the helper was started.
    std::optional<VaultResult<QByteArray>> run;
    for (double scale = 0.002; scale < 0.6 && QFileInfo(pidFile).size() == 0; scale *= 2) {
        DiskImageToolSettings::setDeadlineScale(scale);
        run = runHdiutil({QStringLiteral("info"), QStringLiteral("-plist")});
        ASSERT_FALSE(run->ok());
        EXPECT_EQ(run->error().errorDescription(), QStringLiteral("Operation timed out."));
    }
    DiskImageToolSettings::setDeadlineScale(1);
    DiskImageToolSettings::setToolPath({});
    QFile f(pidFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const pid_t helper = f.readAll().trimmed().toInt();
    ASSERT_GT(helper, 0);
    // SIGKILL was sent before the runner returned; its delivery is not instant.
    for (int i = 0; i < 500 && processAlive(helper); ++i)
        ::usleep(10000);
    EXPECT_FALSE(processAlive(helper)) << "the helper in the tool's group went too";
    EXPECT_EQ(DiskImageToolSettings::deadlineSeconds(QStringLiteral("chpass")), 0);
    EXPECT_EQ(DiskImageToolSettings::deadlineSeconds(QStringLiteral("resize")), 0);
}

TEST(VaultRunner, DiskUsageOfAFolder) {
    tw::test::FixtureTree tree;
    const QString du = script(tree, QStringLiteral("du"), "printf '1234\\t%s\\n' \"$3\"\n");
    platform::ScopedToolOverride override(QByteArrayLiteral("/usr/bin/du"), QFile::encodeName(du));
    EXPECT_EQ(measureUsedBytes(tree.root()), std::optional<qint64>(1263616));
    const QString failing = script(tree, QStringLiteral("du2"), "echo 5; exit 1\n");
    platform::ScopedToolOverride second(QByteArrayLiteral("/usr/bin/du"), QFile::encodeName(failing));
    EXPECT_FALSE(measureUsedBytes(tree.root()));
}

// Giving an image its blocks on a small ext4 disk: where the disk has too
// little room, the failed allocation gives back what it got (the file
// system may keep a block of its own index), and no byte of the file
// changes; with room, the file holds every block afterwards, its bytes the
// same.
TEST(DiskImageAllocation, AllOrNone) {
    constexpr qint64 MiB = qint64(1) << 20;
    tw::test::FixtureTree tree;
    const QString volume = tree.folder(QStringLiteral("Volume"));
    tw::test::LoopVolume disk(tree.path(QStringLiteral("disk.img")), 32 * MiB, volume,
                              {QStringLiteral("-m"), QStringLiteral("0")});
    if (!disk.mounted())
        GTEST_SKIP() << qPrintable(disk.why());
    auto freeBytes = [&] {
        struct statvfs vfs {};
        return ::statvfs(QFile::encodeName(volume).constData(), &vfs) == 0 ? qint64(vfs.f_bavail) * qint64(vfs.f_frsize)
                                                                         : qint64(-1);
    };
    const QList<qint64> pieces{0, 5 * MiB + 123, 20 * MiB};
    for (const qint64 size : {48 * MiB, 16 * MiB}) {
        SCOPED_TRACE(size);
        const QString file = volume + QStringLiteral("/image %1").arg(size);
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        const QByteArray piece(64 * 1024, 'p');
        for (const qint64 at : pieces) {
            if (at + piece.size() <= size)
                ASSERT_EQ(::pwrite(fd, piece.constData(), static_cast<size_t>(piece.size()), at), piece.size());
        }
        ASSERT_EQ(::fsync(fd), 0);
        int err = 0;
        const std::optional<diskimage::Ranges> before = diskimage::holesOf(fd, 0, size, &err);
        ASSERT_TRUE(before) << std::strerror(err);
        ASSERT_GT(diskimage::totalLength(*before), size - 4 * piece.size());
        const qint64 room = freeBytes();

        const int result = diskimage::allocateAllOrNone(fd, 0, size);
        const std::optional<diskimage::Ranges> after = diskimage::holesOf(fd, 0, size, &err);
        ASSERT_TRUE(after) << std::strerror(err);
        if (diskimage::totalLength(*before) > room) {
            EXPECT_EQ(result, ENOSPC);
            EXPECT_LE(room - freeBytes(), 64 * 1024) << "the room the failed allocation took stays taken";
            EXPECT_EQ(diskimage::totalLength(*after), diskimage::totalLength(*before));
        } else {
            EXPECT_EQ(result, 0) << std::strerror(result);
            EXPECT_TRUE(after->empty());
        }
        QByteArray content(static_cast<qsizetype>(size), '\0');
        ASSERT_EQ(::pread(fd, content.data(), static_cast<size_t>(size), 0), size);
        QByteArray expected(static_cast<qsizetype>(size), '\0');
        for (const qint64 at : pieces) {
            if (at + piece.size() <= size)
                expected.replace(at, piece.size(), piece);
        }
        EXPECT_TRUE(content == expected) << "the file's bytes changed";
        ::close(fd);
        ASSERT_TRUE(QFile::remove(file));
    }
}

// A key file is judged by its form: what gocryptfs would refuse, or read as
// a wrong password, for damage alone. A wrapped key or salt whose characters
// changed for others of the base64 alphabet keeps its form: only the
// checksum kept beside it tells that change.
TEST(VaultKeyFile, ItsFormIsReadFieldByField) {
    const QByteArray sound =
        "{\n\t\"Creator\": \"gocryptfs 2.3\",\n"
        "\t\"EncryptedKey\": \"pjQ0aKCmFRgPg0x4plqHW649uALq+dSgzHlTBppJhkqifNebaDbIT4JHNv6rNdn/o20DxPqpA/z691or0QpZOg==\",\n"
        "\t\"ScryptObject\": {\"Salt\": \"otXk1eCHoY9eMDnHdDcQgQDBWTs0+62s9WsZ376T3fA=\", \"N\": 65536, \"R\": 8, "
        "\"P\": 1, \"KeyLen\": 32},\n"
        "\t\"Version\": 2,\n"
        "\t\"FeatureFlags\": [\"HKDF\", \"GCMIV128\", \"DirIV\", \"EMENames\", \"LongNames\", \"Raw64\"]\n}\n";
    ASSERT_FALSE(diskimage::keyFileFault(sound)) << qPrintable(*diskimage::keyFileFault(sound));
    EXPECT_TRUE(diskimage::looksLikeKeyFile(sound));
    auto with = [&](const char* from, const char* to) { return QByteArray(sound).replace(from, to); };
    const std::pair<QByteArray, bool> table[] = {
        {with("pjQ0aKCm", "ABCDEFGH"), false},                  // same form: the checksum tells
        {with("otXk1eCH", "otXk1fCH"), false},                  // one character of the salt
        {with("0QpZOg==", "0QpZ"), true},                         // wrapped key cut short
        {with("pjQ0aKCm", "pjQ0a!Cm"), true},                   // no longer base64
        {with("\"N\": 65536", "\"N\": 65535"), true},            // N no power of two
        {with("\"N\": 65536", "\"N\": 512"), true},              // below what gocryptfs takes
        {with("\"KeyLen\": 32", "\"KeyLen\": 16"), true},
        {with("+62s9WsZ376T3fA=", "+62s9WsZ3=="), true},       // salt cut
        {with("\"Version\": 2", "\"Version\": 3"), true},
        {with("\"Raw64\"", "\"Raw65\""), true},                  // an unknown feature
        {with("\"GCMIV128\", ", ""), true},                      // the key's length no longer fits its cipher
        {sound.left(sound.size() / 2), true},                    // cut in half: no JSON
    };
    for (const auto& [conf, faulty] : table)
        EXPECT_EQ(diskimage::keyFileFault(conf).has_value(), faulty) << conf.constData();
    // Encrypted files and folder IVs never look like a key file.
    EXPECT_FALSE(diskimage::looksLikeKeyFile(QByteArray(16, '\x7f')));
    EXPECT_FALSE(diskimage::looksLikeKeyFile("{\"Version\": 2}"));
    EXPECT_NE(diskimage::keyFileChecksum(sound), diskimage::keyFileChecksum(with("pjQ0aKCm", "ABCDEFGH")));
}
