// The vault manager on the real disk-image tool: sparse ext4 images mounted
// with fuse2fs, holding gocryptfs folders. Skipped, with the reason, where
// FUSE or the helper programs are missing.
#include "features/vaults/DiskImageTool.h"
#include "features/vaults/VaultManager.h"
#include "features/vaults/VaultsVM.h"
#include "platform/ByteCount.h"
#include "platform/Mounts.h"
#include "platform/Process.h"
#include "platform/Roots.h"
#include "tests/common/LoopVolume.h"
#include "tests/features/vaults/VaultTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QRegularExpression>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <csignal>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace vaults;
using vaults::test::VaultEnvironment;
using vaults::test::processAlive;

namespace {

constexpr qint64 MiB = qint64(1) << 20;

QString toolPath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/tarnwick-diskimage"); }

QByteArray program(const char* name) {
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        const QByteArray p = QByteArray(dir) + '/' + name;
        if (::access(p.constData(), X_OK) == 0)
            return p;
    }
    return {};
}

platform::ProcessResult run(const QByteArray& prog, const QList<QByteArray>& args) {
    platform::ProcessRequest r(prog);
    r.arguments = args;
    r.timeoutSeconds = 60;
    return platform::ProcessRunner::run(r);
}

// Why the real tool cannot run here, or empty. Asked once per process: a
// trial mount shows whether FUSE really works (a /dev/fuse alone is not enough
// in some containers).
QString fuseProblem() {
    static const QString problem = [] {
        struct stat st {};
        if (::stat("/dev/fuse", &st) != 0 || !S_ISCHR(st.st_mode))
            return QStringLiteral("/dev/fuse is missing");
        for (const char* p : {"gocryptfs", "fuse2fs", "mkfs.ext4", "e2fsck", "resize2fs"}) {
            if (program(p).isEmpty())
                return QStringLiteral("%1 is not installed").arg(QLatin1String(p));
        }
        if (program("fusermount").isEmpty() && program("fusermount3").isEmpty())
            return QStringLiteral("fusermount is not installed");
        if (!QFile::exists(toolPath()))
            return QStringLiteral("the disk-image tool was not built at ") + toolPath();
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tw-fuse-probe-XXXXXX"));
        const QByteArray img = QFile::encodeName(dir.path() + QStringLiteral("/probe.img"));
        const QByteArray mnt = QFile::encodeName(dir.path() + QStringLiteral("/mnt"));
        QDir().mkpath(QFile::decodeName(mnt));
        {
            QFile f(QFile::decodeName(img));
            f.open(QIODevice::WriteOnly);
            f.resize(4 * MiB);
        }
        if (!run(program("mkfs.ext4"), {"-q", "-F", img}).succeeded())
            return QStringLiteral("mkfs.ext4 failed on a trial image");
        run(program("fuse2fs"), {img, mnt});
        const bool mounted = platform::MountTable::read().at(mnt) != nullptr;
        if (mounted) {
            const QByteArray fm = program("fusermount").isEmpty() ? program("fusermount3") : program("fusermount");
            run(fm, {"-u", "-z", mnt});
        }
        return mounted ? QString() : QStringLiteral("a trial FUSE mount did not work");
    }();
    return problem;
}

// Watches every process's command line for the given secrets while it lives.
class CommandLineWatch final {
public:
    explicit CommandLineWatch(QList<QByteArray> secrets) : secrets_(std::move(secrets)) {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                scan();
                ::usleep(2000);
            }
            scan();
        });
    }
    ~CommandLineWatch() {
        stop_ = true;
        thread_.join();
    }
    CommandLineWatch(const CommandLineWatch&) = delete;
    CommandLineWatch& operator=(const CommandLineWatch&) = delete;
    QStringList hits() const {
        std::lock_guard lock(mutex_);
        return hits_;
    }
    int scans() const { return scans_.load(); }

private:
    void scan() {
        DIR* proc = ::opendir("/proc");
        if (!proc)
            return;
        while (dirent* e = ::readdir(proc)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9')
                continue;
            QFile f(QStringLiteral("/proc/%1/cmdline").arg(QString::fromLatin1(e->d_name)));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QByteArray cmdline = f.readAll();
            for (const QByteArray& s : secrets_) {
                if (!s.isEmpty() && cmdline.contains(s)) {
                    std::lock_guard lock(mutex_);
                    hits_ << QString::fromLocal8Bit(QByteArray(cmdline).replace('\0', ' '));
                }
            }
        }
        ::closedir(proc);
        ++scans_;
    }
    QList<QByteArray> secrets_;
    std::atomic<bool> stop_{false};
    std::atomic<int> scans_{0};
    mutable std::mutex mutex_;
    QStringList hits_;
    std::thread thread_;
};

struct RealToolTest : ::testing::Test {
    std::unique_ptr<VaultEnvironment> env;
    std::optional<QByteArray> runtimeBefore;

    void SetUp() override {
        if (const QString problem = fuseProblem(); !problem.isEmpty())
            GTEST_SKIP() << "Real disk-image tool tests skipped: " << qPrintable(problem);
        env = std::make_unique<VaultEnvironment>();
        DiskImageToolSettings::setToolPath(toolPath());
        // A runtime folder of the test's own, as each person has one: the
        // tool's attachments and work folders of one test are never
        // another's, and a normal user's rerun needs one it owns.
        if (qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
            runtimeBefore = qgetenv("XDG_RUNTIME_DIR");
        const QString runtime = env->tree.folder(QStringLiteral("runtime"));
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }

    // The tool's state folder of this test's runtime folder.
    static QByteArray stateFolder() { return qgetenv("XDG_RUNTIME_DIR") + "/tarnwick-diskimage"; }

    // Where the suite runs as root, runs the current test once more as the
    // user "nobody", in a process of its own with its own fixture and runtime
    // folder, as a person runs the application, and checks that it passed;
    // argument reaches the rerun (unprivilegedArgument()). Where the suite
    // runs as a normal user already, or no such user is there, a skip.
    void rerunAsNormalUser(const QByteArray& argument = "1") {
        if (::geteuid() != 0)
            GTEST_SKIP() << "The suite runs as a normal user: its cases ran as one already";
        QString reason;
        QByteArray output;
        // The rerun makes a runtime folder of its own; this one is root's.
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        qunsetenv("XDG_RUNTIME_DIR");
        const std::optional<int> status = tw::test::rerunUnprivileged(argument, &reason, &output);
        qputenv("XDG_RUNTIME_DIR", runtime);
        if (!status)
            GTEST_SKIP() << qPrintable(reason);
        if (*status == 0 && output.contains("[  SKIPPED ] 1 test"))
            GTEST_SKIP() << "Skipped as a normal user:\n" << output.constData();
        EXPECT_EQ(*status, 0) << "As a normal user:\n" << output.constData();
        EXPECT_NE(output.indexOf("[  PASSED  ] 1 test"), -1) << "As a normal user:\n" << output.constData();
    }

    // The case as a normal user: in the rerun, it runs; elsewhere the rerun
    // is started.
    void asNormalUser(void (RealToolTest::*body)()) {
        if (tw::test::unprivilegedArgument())
            return (this->*body)();
        rerunAsNormalUser();
    }

    // Cases that run as whoever runs the suite and, in a test of their own,
    // as a normal user where the suite runs as root (faults of rights show
    // only there).
    void lifeOfAVault();
    void passwordsDifferingAfterALineBreak();
    void openingAnOpenVault();
    void diskThatIsNoPlainFile();
    void mountWhoseDaemonDied();
    void whatAKilledAttachLeft();
    void lockWhileAProgramHoldsAFolder();
    void damagedImage();
    void pageCreatesUnlocksLocks();
    void changePassword();
    void olderSparseImage(const QString& volume);
    void killedCreate();
    void shortImage();
    void setAside();
    void damageToACleanImage();
    void damagedFirstSuperblock();
    void readOnlyImage();
    void enlargeAfterAKilledEnlarge();
    void roomOnTheDisk(const QString& volume);
    void mountRootOthersCanChange(const QString& shared);
    void wordsThatSayWhatHappened();
    void everyCheckTellsWhatItRepairedByName();
    void damagedKeyFile();
    void unreadableNames();
    void topFolderWithoutNames();
    void foldersToPassButNotList(const QString& shared);
    void bothFirstSuperblocksZeroed();
    void killedEnlarge();

    // Whatever a test mounted goes, even when it failed half-way.
    void TearDown() override {
        if (!env)
            return;
        const QByteArray root = QFile::encodeName(env->tree.root());
        for (const auto& [point, mount] : platform::MountTable::read().mounts()) {
            const QByteArray p = QByteArray::fromStdString(point);
            if (p.startsWith(root + '/') && mount.type == "fuse.gocryptfs")
                run(QFile::encodeName(toolPath()), {"detach", "-force", p});
        }
        const QByteArray fm = program("fusermount").isEmpty() ? program("fusermount3") : program("fusermount");
        for (const auto& [point, mount] : platform::MountTable::read().mounts()) {
            const QByteArray p = QByteArray::fromStdString(point);
            const QByteArray source = QByteArray::fromStdString(mount.source);
            char target[PATH_MAX + 1] = {};
            const ssize_t n = ::readlink(source.constData(), target, PATH_MAX);
            if (p.startsWith(root + '/') || (n > 0 && QByteArray(target, n).startsWith(root + '/')))
                run(fm, {"-u", "-z", p});
        }
        DiskImageToolSettings::setToolPath({});
        if (runtimeBefore)
            qputenv("XDG_RUNTIME_DIR", *runtimeBefore);
        else
            qunsetenv("XDG_RUNTIME_DIR");
        env.reset();
    }

    static QString randomPassword(const char* stem) {
        return QString::fromLatin1(stem) + QString::number(QRandomGenerator::global()->generate64(), 36);
    }
    static bool active(const std::optional<QString>& mountPoint) {
        return mountPoint && isMountPointActive(*mountPoint);
    }
};

// Writes until the vault is full; returns what was written.
qint64 fill(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    const QByteArray chunk(256 * 1024, 'v');
    qint64 total = 0;
    for (;;) {
        const ssize_t n = ::write(fd, chunk.constData(), static_cast<size_t>(chunk.size()));
        if (n <= 0)
            break;
        total += n;
    }
    ::fsync(fd);
    ::close(fd);
    return total;
}

// The processes of which `holds` (given the folder in /proc) says yes.
std::vector<pid_t> processesWhere(const std::function<bool(const QString& folder)>& holds) {
    std::vector<pid_t> out;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return out;
    while (dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        if (holds(QStringLiteral("/proc/") + QString::fromLatin1(e->d_name)))
            out.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
    }
    ::closedir(proc);
    return out;
}

// The processes whose command line names the mount point: the daemon that
// serves it.
std::vector<pid_t> daemonsServing(const QByteArray& point) {
    return processesWhere([&](const QString& folder) {
        QFile f(folder + QStringLiteral("/cmdline"));
        return f.open(QIODevice::ReadOnly) && f.readAll().split('\0').contains(point);
    });
}

// Kills the daemon of a vault mount, as a write to the pipe of a killed tool
// once did, and waits (bounded) until the mount is dead. A request in flight
// when the daemon dies is answered "aborted", later ones "not connected". A
// command of the tool run meanwhile by another test (any "info" clears every
// dead mount of this user) may already have unmounted it and removed its
// folder: that too means the daemon is gone.
bool killDaemonOf(const QByteArray& point) {
    constexpr long kFuseMagic = 0x65735546;
    const std::vector<pid_t> daemons = daemonsServing(point);
    if (daemons.empty())
        return false;
    for (const pid_t pid : daemons)
        ::kill(pid, SIGKILL);
    for (int i = 0; i < 6000; ++i) {
        struct statfs sf {};
        if (::statfs(point.constData(), &sf) != 0) {
            if (errno == ENOTCONN || errno == ECONNABORTED || errno == ENOENT)
                return true;
        } else if (static_cast<long>(sf.f_type) != kFuseMagic) {
            return true;
        }
        ::usleep(5000);
    }
    return false;
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList attachArgs(const QString& mountRoot, const QString& image) {
    return {QStringLiteral("attach"), QStringLiteral("-plist"), QStringLiteral("-nobrowse"), QStringLiteral("-stdinpass"),
            QStringLiteral("-mountRandom"), mountRoot, image};
}

}  // namespace

void RealToolTest::lifeOfAVault() {
    const QString first = randomPassword("first-") + QStringLiteral("\nsecond line");
    const QString second = randomPassword("second-");
    CommandLineWatch watch({first.toUtf8(), first.section(QLatin1Char('\n'), 0, 0).toUtf8(), first.toUtf8().toBase64(),
                            second.toUtf8(), second.toUtf8().toBase64()});
    auto m = env->manager();

    VaultResult<VaultRecord> created = m->create(QStringLiteral("Real Vault"), 32 * MiB, first, true);
    ASSERT_TRUE(created.ok()) << qPrintable(created.error().errorDescription());
    const VaultRecord r = created.value();
    const QString disk = VaultManager::imagePath(r) + QStringLiteral("/disk.ext4");
    EXPECT_EQ(QFileInfo(disk).size(), 32 * MiB);

    // Unlock with the kept password (the presence gate says yes).
    VaultResult<VaultRecord> opened = m->open(r.id, std::nullopt, false);
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
    ASSERT_EQ(opened.value().state, VaultOpenState::open());
    const QString mountPoint = *opened.value().mountPoint;
    EXPECT_TRUE(mountPoint.startsWith(env->mountRoot + QLatin1Char('/')));
    EXPECT_TRUE(active(mountPoint));

    // Fill to the quota: the image never grows past it.
    const qint64 written = fill(mountPoint + QStringLiteral("/fill.bin"));
    EXPECT_GT(written, 20 * MiB);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(disk).constData(), &st), 0);
    EXPECT_EQ(st.st_size, 32 * MiB);
    // The image holds its whole quota from the start; the disk beneath may
    // count a block or two of its own index of the image's blocks.
    EXPECT_LE(qint64(st.st_blocks) * 512, 32 * MiB + 64 * 1024);
    const std::optional<qint64> used = m->refreshOne(r.id);
    ASSERT_TRUE(used);
    EXPECT_GE(*used, written);

    // A second attach answers the mount in use; resizing and re-keying are
    // refused while it is held.
    VaultResult<QByteArray> again = runHdiutil({QStringLiteral("attach"), QStringLiteral("-plist"), QStringLiteral("-nobrowse"),
                                                QStringLiteral("-stdinpass"), QStringLiteral("-mountRandom"), env->mountRoot,
                                                VaultManager::imagePath(r)},
                                               makeStdinPasswordData({first}));
    ASSERT_TRUE(again.ok()) << qPrintable(again.error().errorDescription());
    EXPECT_EQ(parseAttachMountPoint(again.value()), std::optional<QString>(mountPoint));
    EXPECT_EQ(m->expandQuota(r.id, 64 * MiB).error().kind(), VaultError::Kind::vaultMustBeClosed);
    VaultResult<QByteArray> resize = runHdiutil({QStringLiteral("resize"), QStringLiteral("-size"),
                                                 QStringLiteral("67108864b"), VaultManager::imagePath(r)});
    EXPECT_EQ(resize.error().errorDescription(), QStringLiteral("Vault is currently in use."));
    EXPECT_EQ(readMountedImages().value(VaultManager::imagePath(r)), mountPoint);

    ASSERT_TRUE(m->close(r.id).ok());
    EXPECT_FALSE(active(mountPoint));
    EXPECT_FALSE(readMountedImages().contains(VaultManager::imagePath(r)));
    EXPECT_EQ(m->vaults().value(0).state, VaultOpenState::closed());

    // New password; the old one no longer opens the vault.
    ASSERT_TRUE(m->changePassword(r.id, std::nullopt, second, false).ok());
    EXPECT_FALSE(env->saved(r.id));
    VaultResult<VaultRecord> wrong = m->open(r.id, first, false);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().errorDescription(), QStringLiteral("Wrong password."));
    EXPECT_FALSE(readMountedImages().contains(VaultManager::imagePath(r)));
    opened = m->open(r.id, second, false);
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
    // The write that met the full disk may have left part of its chunk.
    QFile kept(*opened.value().mountPoint + QStringLiteral("/fill.bin"));
    EXPECT_GE(kept.size(), written);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.read(MiB), QByteArray(MiB, 'v'));
    kept.close();
    ASSERT_TRUE(m->close(r.id).ok());

    // A larger quota, and the room shows once it is open again.
    ASSERT_TRUE(m->expandQuota(r.id, 64 * MiB).ok()) ;
    EXPECT_EQ(QFileInfo(disk).size(), 64 * MiB);
    opened = m->open(r.id, second, false);
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(QFile::encodeName(*opened.value().mountPoint).constData(), &vfs), 0);
    EXPECT_GT(qint64(vfs.f_bavail) * qint64(vfs.f_frsize), 20 * MiB);
    ASSERT_TRUE(m->close(r.id).ok());

    ASSERT_TRUE(m->deleteVault(r.id).ok());
    EXPECT_FALSE(QFileInfo::exists(r.bundlePath));
    EXPECT_TRUE(m->vaults().isEmpty());

    EXPECT_GT(watch.scans(), 1);
    EXPECT_TRUE(watch.hits().isEmpty()) << qPrintable(watch.hits().join(QLatin1Char('\n')));
}

TEST_F(RealToolTest, LifeOfAVault) { lifeOfAVault(); }
TEST_F(RealToolTest, LifeOfAVaultAsANormalUser) { asNormalUser(&RealToolTest::lifeOfAVault); }

// The tool hands gocryptfs the whole password, which reads only its first line.
void RealToolTest::passwordsDifferingAfterALineBreak() {
    auto m = env->manager();
    const QString a = QStringLiteral("same first line\nfor A");
    const QString b = QStringLiteral("same first line\nfor B");
    VaultResult<VaultRecord> va = m->create(QStringLiteral("A"), 16 * MiB, a, false);
    VaultResult<VaultRecord> vb = m->create(QStringLiteral("B"), 16 * MiB, b, false);
    ASSERT_TRUE(va.ok() && vb.ok());
    for (const auto& [vault, right, wrongOne] : {std::tuple{va.value(), a, b}, std::tuple{vb.value(), b, a}}) {
        VaultResult<VaultRecord> wrong = m->open(vault.id, wrongOne, false);
        ASSERT_FALSE(wrong.ok());
        EXPECT_EQ(wrong.error().errorDescription(), QStringLiteral("Wrong password."));
        VaultResult<VaultRecord> opened = m->open(vault.id, right + QStringLiteral("\r\n"), false);
        ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
        ASSERT_TRUE(m->close(vault.id).ok());
    }
}

TEST_F(RealToolTest, PasswordsDifferingAfterALineBreakOpenDifferentVaults) { passwordsDifferingAfterALineBreak(); }
TEST_F(RealToolTest, PasswordsDifferingAfterALineBreakOpenDifferentVaultsAsANormalUser) {
    asNormalUser(&RealToolTest::passwordsDifferingAfterALineBreak);
}

// A vault that is open already (say, by the menu-bar app) opens again only
// with its own password, and a wrong one is never remembered.
void RealToolTest::openingAnOpenVault() {
    auto m = env->manager();
    const QString right = randomPassword("right-");
    VaultResult<VaultRecord> created = m->create(QStringLiteral("Open Twice"), 16 * MiB, right, true);
    ASSERT_TRUE(created.ok()) << qPrintable(created.error().errorDescription());
    const QUuid id = created.value().id;
    VaultResult<VaultRecord> opened = m->open(id, right, false);
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
    const QString mountPoint = *opened.value().mountPoint;

    VaultResult<VaultRecord> wrong = m->open(id, QStringLiteral("not the password"), true);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().errorDescription(), QStringLiteral("Wrong password."));
    EXPECT_EQ(env->saved(id), std::optional<QByteArray>(right.toUtf8()));
    EXPECT_TRUE(active(mountPoint));

    VaultResult<VaultRecord> again = m->open(id, right, false);
    ASSERT_TRUE(again.ok()) << qPrintable(again.error().errorDescription());
    EXPECT_EQ(again.value().mountPoint, std::optional<QString>(mountPoint));

    // While such a check holds its short read-only mount, the listing still
    // names the vault's own mount point.
    const QByteArray disk = QFile::encodeName(VaultManager::imagePath(created.value())) + "/disk.ext4";
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat st {};
    const QByteArray state = runtime.startsWith('/') && ::stat(runtime.constData(), &st) == 0 && st.st_uid == ::geteuid()
                                 ? runtime + "/tarnwick-diskimage"
                                 : "/tmp/tarnwick-diskimage-" + QByteArray::number(::geteuid());
    QByteArray outer;
    for (const QString& name : QDir(QFile::decodeName(state)).entryList({QStringLiteral("attach-*")}, QDir::Dirs)) {
        const QByteArray dir = state + '/' + QFile::encodeName(name);
        if (QFile::encodeName(QFile::symLinkTarget(QFile::decodeName(dir + "/image"))) == disk)
            outer = dir + "/outer";
    }
    ASSERT_FALSE(outer.isEmpty());
    // Several checks at once (as from both applications), so that the order
    // in which the mount table is read cannot hide a mistaken answer.
    const QByteArray fm = program("fusermount").isEmpty() ? program("fusermount3") : program("fusermount");
    QList<QByteArray> probes;
    // Let go of them even when an assertion ends the test early.
    const std::shared_ptr<void> unmountProbes(nullptr, [&](void*) {
        for (const QByteArray& probe : probes) {
            run(fm, {"-u", "-z", probe});
            ::rmdir(probe.constData());
        }
    });
    for (int i = 0; i < 4; ++i) {
        QByteArray probe = state + "/check-XXXXXX";
        ASSERT_TRUE(::mkdtemp(probe.data()));
        probes << probe;
        platform::ProcessRequest mount(program("gocryptfs"));
        mount.arguments = {"-q", "-ro", "--", outer + "/data", probe};
        mount.withInput(right.toUtf8().toBase64() + '\n');
        mount.timeoutSeconds = 60;
        ASSERT_TRUE(platform::ProcessRunner::run(mount).succeeded());
    }
    EXPECT_EQ(readMountedImages().value(VaultManager::imagePath(created.value())), mountPoint);
    for (const QByteArray& probe : probes) {
        EXPECT_TRUE(run(fm, {"-u", probe}).succeeded());
        ::rmdir(probe.constData());
    }
    probes.clear();
    ASSERT_TRUE(m->close(id).ok());
}

TEST_F(RealToolTest, OpeningAnOpenVaultStillChecksThePassword) { openingAnOpenVault(); }
TEST_F(RealToolTest, OpeningAnOpenVaultStillChecksThePasswordAsANormalUser) {
    asNormalUser(&RealToolTest::openingAnOpenVault);
}

// An image whose disk is not a file of its own (a FIFO, a link to another
// file or to a device) is refused at once; nothing checks, mounts or waits on
// what it names.
void RealToolTest::diskThatIsNoPlainFile() {
    const QByteArray other = QFile::encodeName(env->tree.file(QStringLiteral("other.img")));
    {
        QFile f(QFile::decodeName(other));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.resize(4 * MiB));
    }
    ASSERT_TRUE(run(program("mkfs.ext4"), {"-q", "-F", other}).succeeded());
    const QByteArray before = [&] {
        QFile f(QFile::decodeName(other));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    struct Case {
        const char* name;
        std::function<void(const QString& disk)> make;
    };
    const Case cases[] = {
        {"a FIFO", [&](const QString& disk) { ::mkfifo(QFile::encodeName(disk).constData(), 0600); }},
        {"a link to another image", [&](const QString& disk) { QFile::link(QFile::decodeName(other), disk); }},
        {"a link to a device", [&](const QString& disk) { QFile::link(QStringLiteral("/dev/zero"), disk); }},
    };
    for (const Case& c : cases) {
        const QString bundle = env->tree.folder(QStringLiteral("bundles/%1.sparsebundle").arg(QLatin1String(c.name)));
        c.make(bundle + QStringLiteral("/disk.ext4"));
        for (const QStringList& args : {QStringList{QStringLiteral("attach"), QStringLiteral("-plist"),
                                                    QStringLiteral("-nobrowse"), QStringLiteral("-stdinpass"),
                                                    QStringLiteral("-mountRandom"), env->mountRoot, bundle},
                                        QStringList{QStringLiteral("resize"), QStringLiteral("-size"),
                                                    QStringLiteral("64m"), bundle},
                                        QStringList{QStringLiteral("chpass"), QStringLiteral("-oldstdinpass"),
                                                    QStringLiteral("-newstdinpass"), bundle}}) {
            VaultResult<ToolResult> r = runProcess(toolPath(), args, makeStdinPasswordData({QStringLiteral("pw1234"),
                                                   QStringLiteral("pw5678"), QStringLiteral("pw5678")}), 30);
            ASSERT_TRUE(r.ok());
            EXPECT_FALSE(r.value().timedOut) << c.name << ' ' << qPrintable(args[0]);
            EXPECT_EQ(r.value().status, 1) << c.name << ' ' << qPrintable(args[0]);
            EXPECT_TRUE(r.value().error.contains("not a vault image"))
                << c.name << ' ' << qPrintable(args[0]) << ": " << r.value().error.constData();
        }
    }
    QFile f(QFile::decodeName(other));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == before) << "the other image was changed";
    EXPECT_TRUE(QDir(env->mountRoot).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(RealToolTest, AnImageWhoseDiskIsNoPlainFileIsRefused) { diskThatIsNoPlainFile(); }
TEST_F(RealToolTest, AnImageWhoseDiskIsNoPlainFileIsRefusedAsANormalUser) {
    asNormalUser(&RealToolTest::diskThatIsNoPlainFile);
}

// The vault's daemon writes to a log, never to a pipe of the tool; and a
// vault mount whose daemon died anyway is neither listed nor answered to the
// next attach: it is unmounted and the vault mounted afresh.
void RealToolTest::mountWhoseDaemonDied() {
    auto m = env->manager();
    const QString password = randomPassword("dead-");
    VaultResult<VaultRecord> created = m->create(QStringLiteral("Dëad Mount"), 16 * MiB, password, false);
    ASSERT_TRUE(created.ok()) << qPrintable(created.error().errorDescription());
    const QString image = VaultManager::imagePath(created.value());
    VaultResult<VaultRecord> opened = m->open(created.value().id, password, false);
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
    const QString mountPoint = *opened.value().mountPoint;
    {
        QFile kept(mountPoint + QStringLiteral("/kept ✓.txt"));
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
        kept.write("kept");
    }
    const QByteArray point = QFile::encodeName(mountPoint);
    const std::vector<pid_t> daemons = daemonsServing(point);
    ASSERT_FALSE(daemons.empty());
    for (const pid_t pid : daemons) {
        for (int fd : {1, 2}) {
            const QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(fd));
            EXPECT_FALSE(target.startsWith(QStringLiteral("pipe:"))) << fd << " -> " << qPrintable(target);
        }
    }

    ASSERT_TRUE(killDaemonOf(point));
    // The encrypted folder's daemon is gone once its point answers ENOTCONN;
    // the image's own daemon beneath it may take a moment longer on a loaded
    // machine.
    bool listed = true;
    for (int i = 0; i < 6000 && listed; ++i) {
        listed = readMountedImages().contains(image);
        if (listed)
            ::usleep(5000);
    }
    EXPECT_FALSE(listed) << "a dead mount is listed as open";

    VaultResult<QByteArray> again = runHdiutil(attachArgs(env->mountRoot, image), makeStdinPasswordData({password}));
    ASSERT_TRUE(again.ok()) << qPrintable(again.error().errorDescription());
    const std::optional<QString> now = parseAttachMountPoint(again.value());
    ASSERT_TRUE(now);
    EXPECT_TRUE(active(*now));
    EXPECT_EQ(readFile(*now + QStringLiteral("/kept ✓.txt")), QByteArray("kept"));
    EXPECT_EQ(platform::MountTable::read().at(point), nullptr) << "the dead mount stays";
    if (*now != mountPoint)
        EXPECT_FALSE(QFileInfo::exists(mountPoint));
    EXPECT_EQ(readMountedImages().value(image), *now);
    ASSERT_TRUE(runHdiutil({QStringLiteral("detach"), *now}).ok());
}

TEST_F(RealToolTest, AVaultMountWhoseDaemonDiedIsMountedAgain) { mountWhoseDaemonDied(); }
TEST_F(RealToolTest, AVaultMountWhoseDaemonDiedIsMountedAgainAsANormalUser) {
    asNormalUser(&RealToolTest::mountWhoseDaemonDied);
}

// An attach killed once its vault was mounted leaves the outer mount held by
// its file-system daemon; the next command clears it and its folders, so a
// password change and a resize are not refused as "in use".
void RealToolTest::whatAKilledAttachLeft() {
    auto m = env->manager();
    const QString first = randomPassword("first-");
    const QString second = randomPassword("second-");
    VaultResult<VaultRecord> created = m->create(QStringLiteral("Killed"), 16 * MiB, first, false);
    ASSERT_TRUE(created.ok()) << qPrintable(created.error().errorDescription());
    const QString image = VaultManager::imagePath(created.value());
    VaultResult<QByteArray> attached = runHdiutil(attachArgs(env->mountRoot, image), makeStdinPasswordData({first}));
    ASSERT_TRUE(attached.ok()) << qPrintable(attached.error().errorDescription());
    const std::optional<QString> mountPoint = parseAttachMountPoint(attached.value());
    ASSERT_TRUE(mountPoint);
    {
        QFile kept(*mountPoint + QStringLiteral("/kept.txt"));
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
        kept.write("kept");
    }
    ASSERT_TRUE(killDaemonOf(QFile::encodeName(*mountPoint)));

    VaultResult<QByteArray> rekeyed = runHdiutil({QStringLiteral("chpass"), QStringLiteral("-oldstdinpass"),
                                                  QStringLiteral("-newstdinpass"), image},
                                                 makeStdinPasswordData({first, second, second}));
    ASSERT_TRUE(rekeyed.ok()) << qPrintable(rekeyed.error().errorDescription());
    VaultResult<QByteArray> resized = runHdiutil({QStringLiteral("resize"), QStringLiteral("-size"),
                                                  QStringLiteral("33554432b"), image});
    ASSERT_TRUE(resized.ok()) << qPrintable(resized.error().errorDescription());

    // Nothing of the killed attach stays: no mount, no folder.
    const QByteArray root = QFile::encodeName(env->tree.root());
    for (const auto& [p, mount] : platform::MountTable::read().mounts())
        EXPECT_FALSE(QByteArray::fromStdString(p).startsWith(root + '/')) << p;
    EXPECT_TRUE(QDir(env->mountRoot).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());

    VaultResult<QByteArray> reopened = runHdiutil(attachArgs(env->mountRoot, image), makeStdinPasswordData({second}));
    ASSERT_TRUE(reopened.ok()) << qPrintable(reopened.error().errorDescription());
    const std::optional<QString> now = parseAttachMountPoint(reopened.value());
    ASSERT_TRUE(now);
    EXPECT_EQ(readFile(*now + QStringLiteral("/kept.txt")), QByteArray("kept"));
    ASSERT_TRUE(runHdiutil({QStringLiteral("detach"), *now}).ok());
}

TEST_F(RealToolTest, WhatAKilledAttachLeftIsClearedByTheNextCommand) { whatAKilledAttachLeft(); }
TEST_F(RealToolTest, WhatAKilledAttachLeftIsClearedByTheNextCommandAsANormalUser) {
    asNormalUser(&RealToolTest::whatAKilledAttachLeft);
}

namespace {

// A program whose working folder is the given one, as a shell that was "cd"ed
// into it: started with fork and exec, and ready once the kernel shows its
// folder (no clock involved).
pid_t startHolder(const QString& folder) {
    const QByteArray dir = QFile::encodeName(folder);
    const QByteArray sleepProgram = program("sleep");
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.constData()) != 0)
            ::_exit(127);
        ::execl(sleepProgram.constData(), "sleep", "3600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0)
        return -1;
    const QString cwd = QStringLiteral("/proc/%1/cwd").arg(pid);
    for (int i = 0; i < 12000; ++i) {  // bounded: a minute
        char target[PATH_MAX + 1] = {};
        const ssize_t n = ::readlink(QFile::encodeName(cwd).constData(), target, PATH_MAX);
        if (n > 0 && QByteArray(target, n) == dir)
            return pid;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return -1;
        ::usleep(5000);
    }
    return pid;
}

void endHolder(pid_t pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// Writes one file and syncs it; the error number of the first failing step,
// 0 when all went through.
int writeSynced(const QString& path, const QByteArray& bytes) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    int err = 0;
    qsizetype done = 0;
    while (done < bytes.size() && err == 0) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0)
            err = errno;
        else
            done += n;
    }
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    // A new name is durable once its folder is synced too.
    const int dir = ::open(QFile::encodeName(QFileInfo(path).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 && err == 0)
        err = errno;
    if (dir >= 0 && ::fsync(dir) != 0 && err == 0)
        err = errno;
    if (dir >= 0)
        ::close(dir);
    return err;
}

QByteArray fileBytes(int index) {
    QByteArray bytes = QByteArray::number(index) + ':';
    while (bytes.size() < 96 * 1024)
        bytes += "the " + QByteArray::number(index) + "th file of the vault. ";
    return bytes;
}

// The file-system daemons of an open vault: the vault's own (gocryptfs) and
// the image's beneath it (fuse2fs).
std::vector<pid_t> bothDaemonsOf(const QByteArray& point) {
    std::vector<pid_t> out = daemonsServing(point);
    const platform::MountTable::Mount* m = platform::MountTable::read().at(point);
    if (m) {
        QByteArray outer = QByteArray::fromStdString(m->source);
        if (outer.endsWith("/data"))
            outer.chop(5);
        const std::vector<pid_t> image = daemonsServing(outer);
        out.insert(out.end(), image.begin(), image.end());
    }
    return out;
}

}  // namespace

// Lock with a program whose working folder is inside the open vault: the
// vault is shown locked only when nothing can read it any more, not even that
// program, and it opens again while the program still runs.
void RealToolTest::lockWhileAProgramHoldsAFolder() {
    auto m = env->manager();
    const QString password = randomPassword("held-");
    VaultResult<VaultRecord> created = m->create(QStringLiteral("Held"), 16 * MiB, password, false);
    ASSERT_TRUE(created.ok()) << qPrintable(created.error().errorDescription());
    const QUuid id = created.value().id;
    VaultResult<VaultRecord> opened = m->open(id, password, false);
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
    const QString mountPoint = *opened.value().mountPoint;
    ASSERT_EQ(writeSynced(mountPoint + QStringLiteral("/plain.txt"), "the plaintext"), 0);
    QDir().mkpath(mountPoint + QStringLiteral("/Ordner"));

    const pid_t holder = startHolder(mountPoint + QStringLiteral("/Ordner"));
    ASSERT_GT(holder, 0);
    const std::shared_ptr<void> endIt(nullptr, [holder](void*) { endHolder(holder); });
    const QString through = QStringLiteral("/proc/%1/cwd").arg(holder);
    ASSERT_EQ(readFile(through + QStringLiteral("/../plain.txt")), QByteArray("the plaintext"));

    VaultResult<void> closed = m->close(id);
    if (closed.ok()) {
        EXPECT_EQ(m->vaults().value(0).state, VaultOpenState::closed());
        EXPECT_FALSE(active(mountPoint));
        // Nothing reads through the program's folder, and nothing is written.
        QFile plain(through + QStringLiteral("/../plain.txt"));
        EXPECT_FALSE(plain.open(QIODevice::ReadOnly) && !plain.readAll().isEmpty()) << "the plaintext still reads";
        EXPECT_NE(writeSynced(through + QStringLiteral("/new.txt"), "written after the lock"), 0);
        struct stat st {};
        EXPECT_NE(::stat(QFile::encodeName(through + QStringLiteral("/..")).constData(), &st), 0);
    } else {
        // A refusal keeps the vault open and says so.
        EXPECT_TRUE(active(mountPoint));
        EXPECT_EQ(m->vaults().value(0).state, VaultOpenState::open());
    }

    // It opens again while the program still runs, with its files whole.
    VaultResult<VaultRecord> again = m->open(id, password, false);
    ASSERT_TRUE(again.ok()) << qPrintable(again.error().errorDescription());
    EXPECT_EQ(readFile(*again.value().mountPoint + QStringLiteral("/plain.txt")), QByteArray("the plaintext"));
    EXPECT_FALSE(QFileInfo::exists(*again.value().mountPoint + QStringLiteral("/Ordner/new.txt")));
    ASSERT_TRUE(m->close(id).ok());
}

TEST_F(RealToolTest, LockEndsTheAccessOfAProgramHoldingAFolderOfTheVault) { lockWhileAProgramHoldsAFolder(); }
TEST_F(RealToolTest, LockEndsTheAccessOfAProgramHoldingAFolderOfTheVaultAsANormalUser) {
    asNormalUser(&RealToolTest::lockWhileAProgramHoldsAFolder);
}

// A vault on a small disk that another program fills while files are written
// into it, then a vault whose two daemons are killed mid-write: every file
// that was synced reads back after Unlock, and a full vault says "No space
// left on device".
TEST_F(RealToolTest, EverySyncedFileReadsBackAfterAFullDiskAndKilledDaemons) {
    const QByteArray disk = QFile::encodeName(vaultsRootURL());
    ASSERT_TRUE(QDir().mkpath(vaultsRootURL()));
    if (::mount("tw-vault-disk", disk.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=48m,mode=0700") != 0)
        GTEST_SKIP() << "A size-capped disk cannot be mounted here: " << std::strerror(errno);
    const std::shared_ptr<void> unmountDisk(nullptr, [this, disk](void*) {
        for (const auto& [point, mount] : platform::MountTable::read().mounts()) {
            const QByteArray p = QByteArray::fromStdString(point);
            if (p.startsWith(QFile::encodeName(env->mountRoot) + '/') && mount.type == "fuse.gocryptfs")
                run(QFile::encodeName(toolPath()), {"detach", "-force", p});
        }
        ::umount2(disk.constData(), MNT_DETACH);
    });
    // The registry lies elsewhere: this test is about the image.
    auto m = env->manager(std::make_shared<FileVaultStore>(env->tree.path(QStringLiteral("registry.json"))));
    const QString password = randomPassword("full-");
    VaultResult<VaultRecord> created = m->create(QStringLiteral("Vollständig"), 24 * MiB, password, false);
    ASSERT_TRUE(created.ok()) << qPrintable(created.error().errorDescription());
    const QUuid id = created.value().id;
    VaultResult<VaultRecord> opened = m->open(id, password, false);
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
    QString mountPoint = *opened.value().mountPoint;

    QList<int> synced;
    auto name = [](int i) { return QStringLiteral("/Beleg %1 ✓.txt").arg(i); };
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(writeSynced(mountPoint + name(i), fileBytes(i)), 0) << i;
        synced << i;
    }
    // Another program takes every free byte of the disk beneath the vault.
    fill(QFile::decodeName(disk) + QStringLiteral("/filler.bin"));
    int failure = 0;
    for (int i = 20; i < 600 && failure == 0; ++i) {
        failure = writeSynced(mountPoint + name(i), fileBytes(i));
        if (failure == 0)
            synced << i;
    }
    EXPECT_EQ(failure, ENOSPC) << std::strerror(failure);

    auto readsBack = [&](const QString& at) {
        for (const int i : synced)
            EXPECT_EQ(readFile(at + name(i)), fileBytes(i)) << "file " << i;
    };
    ASSERT_TRUE(m->close(id).ok());
    ASSERT_TRUE(QFile::remove(QFile::decodeName(disk) + QStringLiteral("/filler.bin")));
    opened = m->open(id, password, false);
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
    mountPoint = *opened.value().mountPoint;
    readsBack(mountPoint);

    // Room for more, then both daemons are killed while files are written.
    for (const int i : QList<int>(synced)) {
        if (i >= 20) {
            ASSERT_TRUE(QFile::remove(mountPoint + name(i)));
            synced.removeOne(i);
        }
    }
    std::mutex syncedMutex;
    std::atomic<int> written{0};
    std::atomic<bool> writing{true};
    const std::vector<pid_t> daemons = bothDaemonsOf(QFile::encodeName(mountPoint));
    EXPECT_EQ(daemons.size(), 2u);
    std::thread writer([&] {
        for (int i = 1000; i < 1150; ++i) {
            if (writeSynced(mountPoint + name(i), fileBytes(i)) != 0)
                break;
            std::lock_guard lock(syncedMutex);
            synced << i;
            ++written;
        }
        writing = false;
    });
    while (written.load() < 10 && writing.load())
        ::usleep(2000);
    for (const pid_t pid : daemons)
        ::kill(pid, SIGKILL);
    writer.join();
    EXPECT_GE(written.load(), 10);

    opened = m->open(id, password, false);
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
    if (const std::optional<QString> notice = m->takeNotice(id)) {
        EXPECT_TRUE(notice->contains(QLatin1String("repaired"))) << qPrintable(*notice);
    }
    readsBack(*opened.value().mountPoint);
    ASSERT_TRUE(m->close(id).ok());
}

// An image whose file system holds damage that the automatic check will not
// touch (an entry whose type disagrees with its file) opens after a full
// repair, and the person is told what was done.
void RealToolTest::damagedImage() {
    if (program("debugfs").isEmpty())
        GTEST_SKIP() << "debugfs is not installed";
    auto m = env->manager();
    const QString password = randomPassword("damaged-");
    VaultResult<VaultRecord> created = m->create(QStringLiteral("Beschädigt"), 16 * MiB, password, false);
    ASSERT_TRUE(created.ok()) << qPrintable(created.error().errorDescription());
    const QUuid id = created.value().id;
    VaultResult<VaultRecord> opened = m->open(id, password, false);
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
    ASSERT_EQ(writeSynced(*opened.value().mountPoint + QStringLiteral("/kept.txt"), "kept"), 0);
    ASSERT_TRUE(m->close(id).ok());

    const QByteArray image = QFile::encodeName(VaultManager::imagePath(created.value())) + "/disk.ext4";
    ASSERT_TRUE(run(program("debugfs"), {"-w", "-R", "mknod damaged p", image}).succeeded());
    ASSERT_TRUE(run(program("debugfs"), {"-w", "-R", "sif damaged mode 0100644", image}).succeeded());
    // As a daemon that never ended leaves it: not cleanly unmounted.
    ASSERT_TRUE(run(program("debugfs"), {"-w", "-R", "ssv state 0", image}).succeeded());
    ASSERT_FALSE(run(program("e2fsck"), {"-n", "-f", image}).succeeded()) << "the damage did not take";

    opened = m->open(id, password, false);
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
    EXPECT_EQ(readFile(*opened.value().mountPoint + QStringLiteral("/kept.txt")), QByteArray("kept"));
    const std::optional<QString> notice = m->takeNotice(id);
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->startsWith(QStringLiteral("“Beschädigt” is open; its file system was repaired"))) << qPrintable(*notice);
    EXPECT_FALSE(m->takeNotice(id)) << "told once";
    ASSERT_TRUE(m->close(id).ok());
    EXPECT_TRUE(run(program("e2fsck"), {"-n", "-f", image}).succeeded());
}

TEST_F(RealToolTest, ADamagedImageIsRepairedAndThePersonTold) { damagedImage(); }
TEST_F(RealToolTest, ADamagedImageIsRepairedAndThePersonToldAsANormalUser) {
    asNormalUser(&RealToolTest::damagedImage);
}

// Where no fusermount program can be found, a failed attach (a wrong
// password) ends with its own failure, never an abort inside an undo step:
// what it could not undo is told and cleared by the next command. The tool's
// helpers, which hold the vault's key, write no core dump.
TEST_F(RealToolTest, AFailedAttachWithoutFusermountEndsCleanly) {
    const QByteArray unshareProgram = program("unshare");
    if (unshareProgram.isEmpty() || ::geteuid() != 0)
        GTEST_SKIP() << "A mount namespace needs unshare and root";
    auto m = env->manager();
    const QString password = randomPassword("right-");
    VaultResult<VaultRecord> created = m->create(QStringLiteral("Ohne fusermount"), 16 * MiB, password, false);
    ASSERT_TRUE(created.ok()) << qPrintable(created.error().errorDescription());
    const QString image = VaultManager::imagePath(created.value());

    // In a mount namespace of its own, every fusermount is an empty file that
    // cannot run; the attach runs there, then the programs come back and the
    // next command on the image runs (a resize to the size it has). The
    // tool's folder of attachments is private to the namespace, so that no
    // command of another test, which cannot see these mounts, takes them for
    // dead ones.
    const QString empty = env->tree.file(QStringLiteral("empty"));
    const QString out = env->tree.path(QStringLiteral("out"));
    const QString runtime = env->tree.folder(QStringLiteral("runtime"));
    const QByteArray script =
        "empty=$1; tool=$2; root=$3; image=$4; out=$5; export XDG_RUNTIME_DIR=$6\n"
        "hidden=''\n"
        "for d in /usr/bin /bin /usr/sbin /sbin; do for n in fusermount fusermount3; do\n"
        "  f=$d/$n; [ -L $d ] && continue; [ -e $f ] || continue\n"
        "  mount --bind \"$empty\" \"$f\" && hidden=\"$hidden $f\"\n"
        "done; done\n"
        "\"$tool\" attach -plist -nobrowse -stdinpass -mountRandom \"$root\" \"$image\" >\"$out.attach\" 2>\"$out.err\"\n"
        "echo $? >\"$out.status\"\n"
        "for f in $hidden; do umount \"$f\"; done\n"
        "\"$tool\" resize -size 16777216b \"$image\" 2>\"$out.next\"\n"
        "echo $? >\"$out.nextstatus\"\n";
    platform::ProcessRequest request(unshareProgram);
    request.arguments = {"-m", "--propagation", "private", "sh", "-c", script, "sh", QFile::encodeName(empty),
                         QFile::encodeName(toolPath()), QFile::encodeName(env->mountRoot), QFile::encodeName(image),
                         QFile::encodeName(out), QFile::encodeName(runtime)};
    request.withInput(makeStdinPasswordData({QStringLiteral("not the password")}));
    request.timeoutSeconds = 300;
    const platform::ProcessResult ran = platform::ProcessRunner::run(request);
    ASSERT_TRUE(ran.succeeded()) << ran.errorOutput.constData();

    EXPECT_EQ(readFile(out + QStringLiteral(".status")).trimmed(), QByteArray("1"));
    const QByteArray err = readFile(out + QStringLiteral(".err"));
    EXPECT_TRUE(err.contains("tarnwick-diskimage: attach failed - incorrect password")) << err.constData();
    EXPECT_TRUE(err.contains("left for the next command's clean-up - the program fusermount is missing")) << err.constData();
    EXPECT_EQ(hdiutilFailure(QString::fromUtf8(err)), QStringLiteral("Wrong password."));
    EXPECT_EQ(readFile(out + QStringLiteral(".nextstatus")).trimmed(), QByteArray("0"))
        << readFile(out + QStringLiteral(".next")).constData();
    EXPECT_TRUE(QDir(runtime + QStringLiteral("/tarnwick-diskimage")).isEmpty()) << "the attachment stays";

    // The next command cleared it: the image opens, with its own password.
    VaultResult<QByteArray> attached = runHdiutil(attachArgs(env->mountRoot, image), makeStdinPasswordData({password}));
    ASSERT_TRUE(attached.ok()) << qPrintable(attached.error().errorDescription());
    const std::optional<QString> mountPoint = parseAttachMountPoint(attached.value());
    ASSERT_TRUE(mountPoint);
    EXPECT_EQ(QDir(env->mountRoot).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 1);

    // The vault's daemons (started by the tool) write no core dump.
    const std::vector<pid_t> daemons = bothDaemonsOf(QFile::encodeName(*mountPoint));
    ASSERT_FALSE(daemons.empty());
    for (const pid_t pid : daemons) {
        const QByteArray limits = readFile(QStringLiteral("/proc/%1/limits").arg(pid));
        const qsizetype at = limits.indexOf("Max core file size");
        ASSERT_GE(at, 0);
        const QList<QByteArray> fields = limits.mid(at, limits.indexOf('\n', at) - at).simplified().split(' ');
        EXPECT_EQ(fields.value(4), QByteArray("0")) << limits.mid(at, 80).constData();
        EXPECT_EQ(fields.value(5), QByteArray("0")) << limits.mid(at, 80).constData();
    }
    ASSERT_TRUE(runHdiutil({QStringLiteral("detach"), *mountPoint}).ok());
}

namespace {

// Runs debugfs on an image with the given commands, one a line.
bool debugfs(const QString& folder, const QByteArray& image, const QByteArray& commands, QByteArray* output = nullptr) {
    const QString file = folder + QStringLiteral("/debugfs-commands");
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(commands) != commands.size())
        return false;
    f.close();
    const platform::ProcessResult r = run(program("debugfs"), {"-w", "-f", QFile::encodeName(file), image});
    if (output)
        *output = r.output;
    return r.succeeded();
}

// The name of the one folder among the entries of a folder of the image, as
// "debugfs ls -l" lists them.
QByteArray onlyFolderIn(const QByteArray& listing) {
    QByteArray found;
    for (const QByteArray& line : listing.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 9 && fields[1].startsWith("40") && fields.last() != "." && fields.last() != "..")
            found = fields.last();
    }
    return found;
}

qint64 freeBytes(const QString& path) {
    struct statvfs vfs {};
    if (::statvfs(QFile::encodeName(path).constData(), &vfs) != 0)
        return -1;
    return qint64(vfs.f_bavail) * qint64(vfs.f_frsize);
}

qint64 allocatedBytes(const QString& file) {
    struct stat st {};
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? qint64(st.st_blocks) * 512 : -1;
}

QString diskOf(const VaultRecord& r) { return VaultManager::imagePath(r) + QStringLiteral("/disk.ext4"); }

// A new vault that holds the given files (paths in the vault; folders are
// made), locked again. Nothing, with the failure added, when a step failed.
std::optional<VaultRecord> vaultWith(VaultManager& m, const QString& name, qint64 size, const QString& password,
                                     const QList<std::pair<QString, QByteArray>>& files, bool remember = false) {
    VaultResult<VaultRecord> created = m.create(name, size, password, remember);
    if (!created.ok()) {
        ADD_FAILURE() << "create: " << qPrintable(created.error().errorDescription());
        return std::nullopt;
    }
    VaultResult<VaultRecord> opened = m.open(created.value().id, password, false);
    if (!opened.ok()) {
        ADD_FAILURE() << "unlock: " << qPrintable(opened.error().errorDescription());
        return std::nullopt;
    }
    bool written = true;
    for (const auto& [path, bytes] : files) {
        const QString file = *opened.value().mountPoint + QLatin1Char('/') + path;
        written = written && QDir().mkpath(QFileInfo(file).path()) && writeSynced(file, bytes) == 0;
    }
    const VaultResult<void> closed = m.close(created.value().id);
    if (!written || !closed.ok()) {
        ADD_FAILURE() << "its files were not written, or it did not lock";
        return std::nullopt;
    }
    return created.value();
}

// Makes an image sparse as earlier versions left them, with blocks only
// where something was written: every 64 KiB of zeros becomes a hole.
bool punchZeros(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return false;
    constexpr qint64 kChunk = 64 * 1024;
    QByteArray chunk(kChunk, '\0');
    const QByteArray zeros(kChunk, '\0');
    bool ok = true;
    for (qint64 at = 0; at < st.st_size && ok; at += kChunk) {
        const ssize_t n = ::pread(fd, chunk.data(), kChunk, at);
        ok = n > 0;
        if (ok && QByteArrayView(chunk.constData(), n) == QByteArrayView(zeros.constData(), n))
            ok = ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, n) == 0;
    }
    ::close(fd);
    return ok;
}

}  // namespace

// A person who is not root changes a vault's password: the new one opens it
// with its files and folders, the old one no longer does. A re-key that
// ended before its rename left its temporary file in the image, as a failed
// try did; it blocks neither this change nor the next, and a failed try (a
// wrong old password) leaves nothing behind either.
void RealToolTest::changePassword() {
    if (program("debugfs").isEmpty())
        GTEST_SKIP() << "debugfs is not installed";
    auto m = env->manager();
    const QString first = randomPassword("erstes-");
    const QString second = randomPassword("zweites-");
    const QString third = randomPassword("drittes-");
    const std::optional<VaultRecord> created =
        vaultWith(*m, QStringLiteral("Schlüssel"), 16 * MiB, first, {{QStringLiteral("Ordner ä/Brief.txt"), "Lieber Max"}});
    ASSERT_TRUE(created);
    const QUuid id = created->id;

    const QByteArray image = QFile::encodeName(diskOf(*created));
    ASSERT_TRUE(debugfs(env->tree.root(), image,
                        "cd data\nwrite /dev/null gocryptfs.conf.tmp\nsif gocryptfs.conf.tmp mode 0100400\n"));
    QByteArray listing;
    ASSERT_TRUE(debugfs(env->tree.root(), image, "ls data\n", &listing));
    ASSERT_TRUE(listing.contains("gocryptfs.conf.tmp")) << "the left temporary file did not take";

    VaultResult<void> changed = m->changePassword(id, first, second, false);
    ASSERT_TRUE(changed.ok()) << qPrintable(changed.error().errorDescription());
    VaultResult<void> wrong = m->changePassword(id, QStringLiteral("nicht das Passwort"), third, false);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().errorDescription(), QStringLiteral("Wrong password."));
    changed = m->changePassword(id, second, third, false);
    ASSERT_TRUE(changed.ok()) << qPrintable(changed.error().errorDescription());

    for (const QString& old : {first, second}) {
        VaultResult<VaultRecord> refused = m->open(id, old, false);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().errorDescription(), QStringLiteral("Wrong password."));
    }
    VaultResult<VaultRecord> opened = m->open(id, third, false);
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
    EXPECT_EQ(readFile(*opened.value().mountPoint + QStringLiteral("/Ordner ä/Brief.txt")), QByteArray("Lieber Max"));
    ASSERT_TRUE(m->close(id).ok());
    ASSERT_TRUE(debugfs(env->tree.root(), image, "ls data\n", &listing));
    EXPECT_FALSE(listing.contains("gocryptfs.conf.tmp")) << listing.constData();
}

TEST_F(RealToolTest, ChangePasswordWorksAndAFailedTryLeavesNothingInTheWay) { changePassword(); }
TEST_F(RealToolTest, ChangePasswordWorksAndAFailedTryLeavesNothingInTheWayAsANormalUser) {
    asNormalUser(&RealToolTest::changePassword);
}

// An image as earlier versions left them, sparse, on a small ext4 disk that
// another program has filled but for less than the image lacks: Unlock takes
// none of the disk's room, opens the vault read-only and says it cannot grow
// here; with room again, the image gets every block. As root on a disk
// without blocks kept for root, and as a normal user on one with them.
void RealToolTest::olderSparseImage(const QString& volume) {
    const QString vaults = volume + QStringLiteral("/Vaults");
    ASSERT_TRUE(QDir().mkpath(vaults));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(vaultsRootURL()).path()));
    ASSERT_TRUE(QFile::link(vaults, vaultsRootURL()));
    auto m = env->manager();
    const QString password = randomPassword("alt-");
    const std::optional<VaultRecord> created =
        vaultWith(*m, QStringLiteral("Älter"), 40 * MiB, password, {{QStringLiteral("kept.txt"), "kept"}});
    ASSERT_TRUE(created);
    const QUuid id = created->id;

    // As an earlier version made it: blocks only where it wrote.
    const QString disk = diskOf(*created);
    ASSERT_TRUE(punchZeros(disk));
    ASSERT_LT(allocatedBytes(disk), 12 * MiB);
    // Another program leaves 12 MB of the disk free.
    const QString filler = volume + QStringLiteral("/filler.bin");
    {
        const int fd = ::open(QFile::encodeName(filler).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const qint64 take = freeBytes(volume) - 12 * MiB;
        ASSERT_GT(take, 0);
        ASSERT_EQ(::fallocate(fd, 0, 0, take), 0) << std::strerror(errno);
        ::close(fd);
    }
    const qint64 before = freeBytes(volume);

    VaultResult<VaultRecord> opened = m->open(id, password, false);
    EXPECT_EQ(freeBytes(volume), before);
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
    const std::optional<QString> notice = m->takeNotice(id);
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->startsWith(QStringLiteral("“Älter” is open read-only. It cannot grow on this disk: "
                                                  "its image still lacks ")))
        << qPrintable(*notice);
    EXPECT_EQ(readFile(*opened.value().mountPoint + QStringLiteral("/kept.txt")), QByteArray("kept"));
    EXPECT_EQ(writeSynced(*opened.value().mountPoint + QStringLiteral("/new.txt"), "new"), EROFS);
    ASSERT_TRUE(m->close(id).ok());
    EXPECT_EQ(freeBytes(volume), before);

    // With room again, the image gets all its blocks and is written.
    ASSERT_TRUE(QFile::remove(filler));
    opened = m->open(id, password, false);
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
    EXPECT_FALSE(m->takeNotice(id));
    EXPECT_GE(allocatedBytes(disk), 40 * MiB);
    EXPECT_EQ(writeSynced(*opened.value().mountPoint + QStringLiteral("/new.txt"), "new"), 0);
    EXPECT_EQ(readFile(*opened.value().mountPoint + QStringLiteral("/kept.txt")), QByteArray("kept"));
    ASSERT_TRUE(m->close(id).ok());
}

TEST_F(RealToolTest, AnOlderSparseImageTakesAllItsBlocksOrNoneOfTheDisk) {
    const QString volume = env->tree.folder(QStringLiteral("Volume"));
    tw::test::LoopVolume disk(env->tree.path(QStringLiteral("disk.img")), 64 * MiB, volume,
                              {QStringLiteral("-m"), QStringLiteral("0")});
    if (!disk.mounted())
        GTEST_SKIP() << qPrintable(disk.why());
    olderSparseImage(volume);
}
TEST_F(RealToolTest, AnOlderSparseImageTakesAllItsBlocksOrNoneOfTheDiskAsANormalUser) {
    if (const std::optional<QByteArray> volume = tw::test::unprivilegedArgument())
        return olderSparseImage(QFile::decodeName(*volume));
    const struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "This machine has no user \"nobody\"";
    // The user's rerun reaches its disk through the fixture's folder.
    ::chmod(QFile::encodeName(env->tree.root()).constData(), 0755);
    const QString volume = env->tree.folder(QStringLiteral("Volume"));
    tw::test::LoopVolume disk(env->tree.path(QStringLiteral("disk.img")), 64 * MiB, volume,
                              {QStringLiteral("-m"), QStringLiteral("5")});
    if (!disk.mounted())
        GTEST_SKIP() << qPrintable(disk.why());
    ASSERT_EQ(::chown(QFile::encodeName(volume).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    rerunAsNormalUser(QFile::encodeName(volume));
}

namespace {

constexpr const char* kDriverHome = "TW_TEST_VAULT_DRIVER_HOME";
constexpr const char* kDriverRuntime = "TW_TEST_VAULT_DRIVER_RUNTIME";

// The processes whose parent is the given one.
std::vector<pid_t> childrenOf(pid_t parent) {
    return processesWhere([&](const QString& folder) {
        const QByteArray stat = readFile(folder + QStringLiteral("/stat"));
        const qsizetype close = stat.lastIndexOf(')');
        return close > 0 && stat.mid(close + 2).split(' ').value(1).toInt() == parent;
    });
}

// The tool's work folders of creates in its state folder.
QStringList workFolders(const QByteArray& state) {
    return QDir(QFile::decodeName(state)).entryList({QStringLiteral("create-*")}, QDir::Dirs | QDir::Hidden);
}

// The disk-image tool creating a vault for the process: its pid, or 0.
pid_t toolOf(pid_t parent) {
    for (const pid_t pid : childrenOf(parent)) {
        const QList<QByteArray> args = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0');
        if (args.value(0).endsWith("/tarnwick-diskimage") && args.value(1) == "create")
            return pid;
    }
    return 0;
}

}  // namespace

// The application (here a driver of the vault manager in a process of its
// own) is killed while it creates a vault, and then its tool too: after the
// next start no vault folder is left that no record names, and no work
// folder of the tool (which holds the new vault's wrapped key).
void RealToolTest::killedCreate() {
    if (qEnvironmentVariableIsSet(kDriverHome)) {
        tw::test::ScopedRoots roots(qEnvironmentVariable(kDriverHome));
        qputenv("XDG_RUNTIME_DIR", qgetenv(kDriverRuntime));
        auto m = env->manager();
        m->create(QStringLiteral("Abgebrochen"), 512 * MiB, randomPassword("weg-"), true);
        return;  // killed before
    }
    const QString home = env->tree.path(QStringLiteral("home"));
    const QByteArray state = stateFolder();
    enum class Kill { theApp, theAppAndItsTool };
    for (const Kill kill : {Kill::theApp, Kill::theAppAndItsTool}) {
        SCOPED_TRACE(kill == Kill::theApp ? "the app" : "the app and its tool");
        QProcess driver;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kDriverHome), home);
        environment.insert(QString::fromLatin1(kDriverRuntime), QFile::decodeName(qgetenv("XDG_RUNTIME_DIR")));
        // The driver's own fixture goes with the test's, as it cannot remove it.
        environment.insert(QStringLiteral("TMPDIR"), env->tree.folder(QStringLiteral("driver")));
        driver.setProcessEnvironment(environment);
        driver.setProcessChannelMode(QProcess::ForwardedChannels);
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        driver.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_filter=%1.%2").arg(QLatin1String(info->test_suite_name()),
                                                                  QLatin1String(info->name()))});
        ASSERT_TRUE(driver.waitForStarted());
        const pid_t driverPid = static_cast<pid_t>(driver.processId());
        // Ready once the tool has made its work folder.
        pid_t tool = 0;
        bool working = false;
        for (int i = 0; i < 24000 && !working; ++i) {  // bounded: two minutes
            tool = tool ? tool : toolOf(driverPid);
            working = tool && !workFolders(state).isEmpty();
            if (!working)
                ::usleep(5000);
        }
        ASSERT_TRUE(working) << "the create never started";
        if (kill == Kill::theAppAndItsTool)
            ::kill(tool, SIGSTOP);  // so that it cannot clear anything after the app's end
        // The tool's helper at work, which ends on its own.
        std::vector<pid_t> helpers = childrenOf(tool);
        ::kill(driverPid, SIGKILL);
        driver.waitForFinished();
        if (kill == Kill::theAppAndItsTool)
            ::kill(tool, SIGKILL);
        helpers.push_back(tool);
        for (const pid_t pid : helpers) {
            for (int i = 0; i < 24000 && processAlive(pid); ++i)  // bounded: two minutes
                ::usleep(5000);
            ASSERT_FALSE(processAlive(pid)) << "the tool, or its helper, runs on";
        }

        auto m = env->manager();  // the next start
        QStringList recorded;
        for (const VaultRecord& r : m->vaults())
            recorded << QFileInfo(r.bundlePath).fileName();
        const QStringList folders = QDir(vaultsRootURL()).entryList({QStringLiteral("*.tarnwickvault")},
                                                                    QDir::AllEntries | QDir::Hidden);
        for (const QString& folder : folders)
            EXPECT_TRUE(recorded.contains(folder)) << "no record names " << qPrintable(folder);
        EXPECT_TRUE(workFolders(state).isEmpty()) << qPrintable(workFolders(state).join(QLatin1Char(' ')));
    }
}

TEST_F(RealToolTest, AnAppKilledMidCreateLeavesNothingUnrecorded) { killedCreate(); }
TEST_F(RealToolTest, AnAppKilledMidCreateLeavesNothingUnrecordedAsANormalUser) {
    asNormalUser(&RealToolTest::killedCreate);
}

// An image that lost its last MiB (a copy or sync that stopped early) opens
// again at once, whole, with every file, and the person is told; one cut
// into its files says which it lost; an image
// that holds no file system at all is refused in a person's words, not the
// checker's.
void RealToolTest::shortImage() {
    auto m = env->manager();
    const QString password = randomPassword("kurz-");
    const std::optional<VaultRecord> created =
        vaultWith(*m, QStringLiteral("Gekürzt"), 16 * MiB, password, {{QStringLiteral("Beleg.txt"), fileBytes(7)}});
    ASSERT_TRUE(created);
    const QUuid id = created->id;

    const QString disk = diskOf(*created);
    ASSERT_TRUE(QFile::resize(disk, 15 * MiB));
    VaultResult<VaultRecord> opened = m->open(id, password, false);
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
    EXPECT_EQ(readFile(*opened.value().mountPoint + QStringLiteral("/Beleg.txt")), fileBytes(7));
    const std::optional<QString> notice = m->takeNotice(id);
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->startsWith(QStringLiteral("“Gekürzt” is open; its image had lost its last 1.0 MB (as a copy "
                                                  "or sync that stopped early leaves it) and was made whole, and none "
                                                  "of the vault's files lay there")))
        << qPrintable(*notice);
    ASSERT_TRUE(m->close(id).ok());
    EXPECT_EQ(QFileInfo(disk).size(), 16 * MiB);
    EXPECT_GE(allocatedBytes(disk), 16 * MiB);

    // Cut deep, into its files: the page says how many were damaged, naming
    // the first, and those are exactly the files that no longer read back.
    QList<std::pair<QString, QByteArray>> files;
    for (int i = 0; i < 20; ++i)
        files.append({QStringLiteral("Beleg %1 ✓.txt").arg(i, 2, 10, QLatin1Char('0')), fileBytes(i).repeated(5)});
    const std::optional<VaultRecord> deep = vaultWith(*m, QStringLiteral("Tief"), 24 * MiB, password, files);
    ASSERT_TRUE(deep);
    ASSERT_TRUE(QFile::resize(diskOf(*deep), 4 * MiB));
    opened = m->open(deep->id, password, false);
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
    QStringList damaged;
    for (const auto& [name, bytes] : files) {
        if (readFile(*opened.value().mountPoint + QLatin1Char('/') + name) != bytes)
            damaged << name;
    }
    ASSERT_TRUE(m->close(deep->id).ok());
    ASSERT_FALSE(damaged.isEmpty()) << "the cut reached no file";
    // The files whose data lay in the lost end are told; a folder's entries
    // that lay there are the repair's to set aside.
    const QString told = m->takeNotice(deep->id).value_or(QString());
    const QRegularExpressionMatch lead = QRegularExpression(
        QStringLiteral("^“Tief” is open; its image had lost its last 20.0 MB \\(as a copy or sync that stopped early "
                       "leaves it\\) and was made whole, but (\\d+) files of the vault lay there and are damaged: "))
        .match(told);
    ASSERT_TRUE(lead.hasMatch()) << qPrintable(told) << "\nunreadable: " << qPrintable(damaged.join(u", "));
    const qsizetype count = lead.captured(1).toLongLong();
    EXPECT_GE(count, 1);
    EXPECT_LE(count, damaged.size()) << qPrintable(told);
    QStringList named;
    QRegularExpressionMatchIterator quoted =
        QRegularExpression(QStringLiteral("“([^”]*)”")).globalMatch(told.mid(lead.capturedEnd()).section(u';', 0, 0));
    while (quoted.hasNext())
        named << quoted.next().captured(1);
    EXPECT_EQ(named.size(), std::min<qsizetype>(3, count)) << qPrintable(told);
    for (const QString& name : named)
        EXPECT_TRUE(damaged.contains(name)) << qPrintable(name) << " is named but reads back whole";
    if (count > 3)
        EXPECT_TRUE(told.contains(QStringLiteral(" and %1 more").arg(count - 3))) << qPrintable(told);

    // Nothing the tool can act on: its words name what is wrong.
    {
        QFile f(disk);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_EQ(f.write(QByteArray(16 * MiB, '\0')), 16 * MiB);
    }
    VaultResult<VaultRecord> refused = m->open(id, password, false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().errorDescription(),
              QStringLiteral("The vault's image holds no file system that can be read: it is damaged at its start, "
                             "or it is no vault image."));
}

TEST_F(RealToolTest, AnImageCutShortOpensAgain) { shortImage(); }
TEST_F(RealToolTest, AnImageCutShortOpensAgainAsANormalUser) { asNormalUser(&RealToolTest::shortImage); }

// Damage to the image's inode table that the repair mends by setting files
// aside (in the file system's lost+found): the page says the vault was
// repaired and where the set-aside items are, within the vault where it
// opens, or how many there are where it cannot open.
void RealToolTest::setAside() {
    if (program("debugfs").isEmpty())
        GTEST_SKIP() << "debugfs is not installed";
    VaultsVM::Options options;
    options.makeBackend = [secrets = env->secrets] {
        return makeManagerBackend(std::make_shared<FileVaultStore>(vaultRegistryURL()), secrets);
    };
    options.playCue = [](SoundCue) {};
    auto m = env->manager();
    const QString password = randomPassword("beschädigt-");
    QList<VaultRecord> vaults;
    for (const QString& name : {QStringLiteral("Öffnet"), QStringLiteral("Verloren")}) {
        const std::optional<VaultRecord> created = vaultWith(
            *m, name, 16 * MiB, password,
            {{QStringLiteral("Ordner/Brief.txt"), "Lieber Max"}, {QStringLiteral("kept.txt"), "kept"}}, true);
        ASSERT_TRUE(created);
        vaults << *created;
    }
    // The first loses the inode of its folder "Ordner", the second that of
    // the image's folder of the whole vault.
    QByteArray listing;
    const QByteArray first = QFile::encodeName(diskOf(vaults[0]));
    ASSERT_TRUE(debugfs(env->tree.root(), first, "ls -l data\n", &listing));
    const QByteArray folder = onlyFolderIn(listing);
    ASSERT_FALSE(folder.isEmpty()) << listing.constData();
    ASSERT_TRUE(debugfs(env->tree.root(), first, "clri data/" + folder + "\nssv state 0\n"));
    const QByteArray second = QFile::encodeName(diskOf(vaults[1]));
    ASSERT_TRUE(debugfs(env->tree.root(), second, "clri data\nssv state 0\n"));
    m.reset();

    VaultsVM vm(options);
    vm.bootstrap();
    ASSERT_TRUE(vm.settleForTesting(120));
    vm.toggleOpenClose(vaults[0].id);
    ASSERT_TRUE(vm.settleForTesting(120));
    ASSERT_TRUE(vm.vault(vaults[0].id) && vm.vault(vaults[0].id)->state.isOpen())
        << qPrintable(vm.errorText().value_or(QString()));
    const QString text = vm.errorText().value_or(QString());
    EXPECT_TRUE(text.startsWith(QStringLiteral("“Öffnet” is open; its file system was repaired (")))
        << qPrintable(text);
    EXPECT_TRUE(text.endsWith(QStringLiteral(" items the repair set aside, as it could not put them back, are now in "
                                             "the folder “Recovered Items” of the vault.")))
        << qPrintable(text);
    const QString at = vm.vault(vaults[0].id)->mountPoint.value_or(QString());
    EXPECT_EQ(readFile(at + QStringLiteral("/kept.txt")), QByteArray("kept"));
    QStringList recovered;
    const QDir recoveredItems(at + QStringLiteral("/Recovered Items"));
    for (const QFileInfo& item : recoveredItems.entryInfoList(QDir::Files | QDir::NoDotAndDotDot)) {
        if (readFile(item.filePath()) == "Lieber Max")
            recovered << item.fileName();
    }
    EXPECT_EQ(recovered.size(), 1) << "the letter is not among the set-aside items";
    vm.toggleOpenClose(vaults[0].id);
    ASSERT_TRUE(vm.settleForTesting(120));

    // The vault's own folder is gone, and all it held was set aside: its key
    // file among it. The vault is put together again from there.
    vm.toggleOpenClose(vaults[1].id);
    ASSERT_TRUE(vm.settleForTesting(120));
    ASSERT_TRUE(vm.vault(vaults[1].id)->state.isOpen()) << qPrintable(vm.errorText().value_or(QString()));
    const QString mended = vm.errorText().value_or(QString());
    EXPECT_TRUE(mended.startsWith(QStringLiteral("“Verloren” is open; its file system was repaired (")))
        << qPrintable(mended);
    EXPECT_TRUE(mended.contains(QStringLiteral("; the vault's own folder had lost the names of what it held; its key "
                                               "file was found among what the repair set aside, and the vault was put "
                                               "together again from there; ")))
        << qPrintable(mended);
    const QString there = vm.vault(vaults[1].id)->mountPoint.value_or(QString());
    QHash<QByteArray, int> found;
    QDirIterator it(there + QStringLiteral("/Recovered Items"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        ++found[readFile(it.next())];
    EXPECT_EQ(found.value("Lieber Max"), 1);
    EXPECT_EQ(found.value("kept"), 1);
    vm.toggleOpenClose(vaults[1].id);
    ASSERT_TRUE(vm.settleForTesting(120));
}

TEST_F(RealToolTest, AfterARepairThatSetItemsAsideThePageSaysWhereTheyAre) { setAside(); }
TEST_F(RealToolTest, AfterARepairThatSetItemsAsideThePageSaysWhereTheyAreAsANormalUser) {
    asNormalUser(&RealToolTest::setAside);
}

#include "features/vaults/VaultSheets.h"
#include "features/vaults/VaultsView.h"
#include "ui/HoverButton.h"

#include <QLineEdit>

namespace {

// As a new user would: create a vault on the page, unlock it with the typed
// password, put a file in it, lock it, unlock it again and find the file.
void RealToolTest::pageCreatesUnlocksLocks() {
    VaultsVM::Options options;
    options.makeBackend = [secrets = env->secrets] {
        return makeManagerBackend(std::make_shared<FileVaultStore>(vaultRegistryURL()), secrets);
    };
    options.playCue = [](SoundCue) {};
    VaultsView page({}, options);
    page.resize(900, 640);
    page.show();
    ASSERT_TRUE(page.vm()->settleForTesting(120));
    ASSERT_FALSE(page.showsGrid());

    const QString password = randomPassword("neu ");
    page.showCreateSheet();
    CreateVaultSheet* create = page.createSheet();
    ASSERT_TRUE(create);
    create->nameField()->setText(QStringLiteral("Belege Ü"));
    create->setSizeGB(1);
    create->passwordField()->setText(password);
    create->confirmField()->setText(password);
    create->keychain()->toggle()->click();  // nothing kept: the page must ask
    create->createButton()->click();
    ASSERT_TRUE(page.vm()->settleForTesting(120));
    ASSERT_EQ(page.vm()->vaults().size(), 1) << qPrintable(page.vm()->errorText().value_or(QString()));
    const QUuid id = page.vm()->vaults().first().id;

    auto unlock = [&] {
        page.vm()->toggleOpenClose(id);
        ASSERT_TRUE(page.vm()->settleForTesting(120));
        ASSERT_TRUE(page.unlockSheet());
        page.unlockSheet()->passwordField()->setText(QStringLiteral("  ") + password + QStringLiteral("\n"));
        page.unlockSheet()->unlockButton()->click();
        ASSERT_TRUE(page.vm()->settleForTesting(120));
        ASSERT_TRUE(page.vm()->vault(id)->state.isOpen()) << qPrintable(page.vm()->errorText().value_or(QString()));
    };
    unlock();
    const QString mountPoint = page.vm()->vault(id)->mountPoint.value_or(QString());
    ASSERT_TRUE(active(mountPoint));
    {
        QFile f(mountPoint + QStringLiteral("/Quittung März.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("42,00 EUR\n");
    }
    page.vm()->toggleOpenClose(id);
    ASSERT_TRUE(page.vm()->settleForTesting(120));
    ASSERT_FALSE(page.vm()->vault(id)->state.isOpen()) << qPrintable(page.vm()->errorText().value_or(QString()));
    EXPECT_FALSE(active(mountPoint));

    unlock();
    QFile again(page.vm()->vault(id)->mountPoint.value_or(QString()) + QStringLiteral("/Quittung März.txt"));
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), QByteArray("42,00 EUR\n"));
    again.close();
    page.vm()->toggleOpenClose(id);
    ASSERT_TRUE(page.vm()->settleForTesting(120));
}

TEST_F(RealToolTest, ThePageCreatesUnlocksLocksAndUnlocksAgain) { pageCreatesUnlocksLocks(); }
TEST_F(RealToolTest, ThePageCreatesUnlocksLocksAndUnlocksAgainAsANormalUser) {
    asNormalUser(&RealToolTest::pageCreatesUnlocksLocks);
}

}  // namespace

namespace {

// The page of vaults over the real tool, as the setAside case drives it.
VaultsVM::Options pageOptions(const std::shared_ptr<KeychainVaultSecretStore>& secrets) {
    VaultsVM::Options options;
    options.makeBackend = [secrets] {
        return makeManagerBackend(std::make_shared<FileVaultStore>(vaultRegistryURL()), secrets);
    };
    options.playCue = [](SoundCue) {};
    return options;
}

// Where the image's inode table starts: the block of inode 1, as debugfs
// places inode 2 (block and offset in it) and the inodes' size.
std::optional<qint64> inodeTableOffset(const QString& folder, const QByteArray& image) {
    QByteArray out;
    if (!debugfs(folder, image, "imap <2>\nstats\n", &out))
        return std::nullopt;
    const QString text = QString::fromLatin1(out);
    const QRegularExpressionMatch at =
        QRegularExpression(QStringLiteral("located at block (\\d+), offset 0x([0-9a-f]+)")).match(text);
    const QRegularExpressionMatch block = QRegularExpression(QStringLiteral("Block size:\\s+(\\d+)")).match(text);
    const QRegularExpressionMatch inode = QRegularExpression(QStringLiteral("Inode size:\\s+(\\d+)")).match(text);
    if (!at.hasMatch() || !block.hasMatch() || !inode.hasMatch())
        return std::nullopt;
    return at.captured(1).toLongLong() * block.captured(1).toLongLong() + at.captured(2).toLongLong(nullptr, 16) -
           inode.captured(1).toLongLong();
}

}  // namespace

// Damage to an image that was locked cleanly, so nothing marks it: a folder
// whose inode was cleared, and 8 KiB of random bytes over the inode table.
// Unlock finds it, repairs it and the page says so: with where the items the
// repair set aside are where it opens, and that the vault's own folder did
// not survive where it cannot. Neither opens silently for writing on a
// damaged file system, nor is it called no vault.
void RealToolTest::damageToACleanImage() {
    if (program("debugfs").isEmpty())
        GTEST_SKIP() << "debugfs is not installed";
    auto m = env->manager();
    const QString password = randomPassword("sauber-");
    QList<VaultRecord> vaults;
    for (const QString& name : {QStringLiteral("Ordner fehlt"), QStringLiteral("Tabelle überschrieben")}) {
        const std::optional<VaultRecord> created = vaultWith(
            *m, name, 16 * MiB, password,
            {{QStringLiteral("Ordner/Brief.txt"), "Lieber Max"}, {QStringLiteral("kept.txt"), "kept"}}, true);
        ASSERT_TRUE(created);
        vaults << *created;
    }
    m.reset();
    QByteArray listing;
    const QByteArray first = QFile::encodeName(diskOf(vaults[0]));
    ASSERT_TRUE(debugfs(env->tree.root(), first, "ls -l data\n", &listing));
    const QByteArray folder = onlyFolderIn(listing);
    ASSERT_FALSE(folder.isEmpty()) << listing.constData();
    ASSERT_TRUE(debugfs(env->tree.root(), first, "clri data/" + folder + "\n"));
    const QByteArray second = QFile::encodeName(diskOf(vaults[1]));
    const std::optional<qint64> table = inodeTableOffset(env->tree.root(), second);
    ASSERT_TRUE(table);
    {
        QFile f(QFile::decodeName(second));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(*table));
        QByteArray noise(8 * 1024, '\0');
        QRandomGenerator(104).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        ASSERT_EQ(f.write(noise), noise.size());
    }
    // Both stay marked clean, as damage from outside leaves them.
    for (const QByteArray& image : {first, second}) {
        QByteArray stats;
        ASSERT_TRUE(debugfs(env->tree.root(), image, "stats\n", &stats));
        EXPECT_TRUE(stats.contains("Filesystem state:         clean")) << stats.left(600).constData();
    }

    VaultsVM vm(pageOptions(env->secrets));
    vm.bootstrap();
    ASSERT_TRUE(vm.settleForTesting(120));
    vm.toggleOpenClose(vaults[0].id);
    ASSERT_TRUE(vm.settleForTesting(120));
    ASSERT_TRUE(vm.vault(vaults[0].id) && vm.vault(vaults[0].id)->state.isOpen())
        << qPrintable(vm.errorText().value_or(QString()));
    const QString text = vm.errorText().value_or(QString());
    EXPECT_TRUE(text.startsWith(QStringLiteral("“Ordner fehlt” is open; its file system was repaired (")))
        << qPrintable(text);
    EXPECT_TRUE(text.endsWith(QStringLiteral("the repair set aside, as it could not put them back, are now in the "
                                             "folder “Recovered Items” of the vault.")))
        << qPrintable(text);
    const QString at = vm.vault(vaults[0].id)->mountPoint.value_or(QString());
    EXPECT_EQ(readFile(at + QStringLiteral("/kept.txt")), QByteArray("kept"));
    bool letter = false;
    for (const QFileInfo& item : QDir(at + QStringLiteral("/Recovered Items")).entryInfoList(QDir::Files | QDir::NoDotAndDotDot))
        letter = letter || readFile(item.filePath()) == "Lieber Max";
    EXPECT_TRUE(letter) << "the letter is not among the set-aside items";
    vm.toggleOpenClose(vaults[0].id);
    ASSERT_TRUE(vm.settleForTesting(120));
    EXPECT_TRUE(run(program("e2fsck"), {"-n", "-f", first}).succeeded()) << "the image was left damaged";

    vm.toggleOpenClose(vaults[1].id);
    ASSERT_TRUE(vm.settleForTesting(120));
    ASSERT_FALSE(vm.vault(vaults[1].id)->state.isOpen());
    const QString refused = vm.errorText().value_or(QString());
    EXPECT_TRUE(refused.startsWith(QStringLiteral("The vault cannot be opened: its file system was repaired (")))
        << qPrintable(refused);
    // Every inode of this small vault lay in the bytes overwritten: nothing
    // was left to set aside.
    EXPECT_TRUE(refused.endsWith(QStringLiteral("but the vault's own folder did not survive."))) << qPrintable(refused);
}

TEST_F(RealToolTest, DamageToACleanlyLockedImageIsFoundRepairedAndTold) { damageToACleanImage(); }
TEST_F(RealToolTest, DamageToACleanlyLockedImageIsFoundRepairedAndToldAsANormalUser) {
    asNormalUser(&RealToolTest::damageToACleanImage);
}

// An image whose first superblock was zeroed opens, whole, from its backup,
// and the person is told.
void RealToolTest::damagedFirstSuperblock() {
    auto m = env->manager();
    const QString password = randomPassword("super-");
    const std::optional<VaultRecord> created =
        vaultWith(*m, QStringLiteral("Überblick"), 16 * MiB, password, {{QStringLiteral("Ordner/Beleg.txt"), fileBytes(3)}});
    ASSERT_TRUE(created);
    {
        QFile f(diskOf(*created));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(1024));
        ASSERT_EQ(f.write(QByteArray(1024, '\0')), 1024);
    }
    VaultResult<VaultRecord> opened = m->open(created->id, password, false);
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
    EXPECT_EQ(readFile(*opened.value().mountPoint + QStringLiteral("/Ordner/Beleg.txt")), fileBytes(3));
    const std::optional<QString> notice = m->takeNotice(created->id);
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->startsWith(QStringLiteral("“Überblick” is open; its file system's first superblock was damaged "
                                                  "and was restored from a backup")))
        << qPrintable(*notice);
    ASSERT_TRUE(m->close(created->id).ok());
    EXPECT_TRUE(run(program("e2fsck"), {"-n", "-f", QFile::encodeName(diskOf(*created))}).succeeded());
}

TEST_F(RealToolTest, AnImageWithAZeroedFirstSuperblockOpensFromItsBackup) { damagedFirstSuperblock(); }
TEST_F(RealToolTest, AnImageWithAZeroedFirstSuperblockOpensFromItsBackupAsANormalUser) {
    asNormalUser(&RealToolTest::damagedFirstSuperblock);
}

// A sound vault whose image cannot be written (a file restored read-only as a
// normal user; as root, whom modes do not stop, a read-only disk beneath)
// opens read-only and says why, never that it is damaged; Change Password
// and Enlarge say why they cannot.
void RealToolTest::readOnlyImage() {
    auto m = env->manager();
    const QString password = randomPassword("lesen-");
    const std::optional<VaultRecord> created =
        vaultWith(*m, QStringLiteral("Nur lesen"), 16 * MiB, password, {{QStringLiteral("kept.txt"), "kept"}});
    ASSERT_TRUE(created);
    const QByteArray bundle = QFile::encodeName(VaultManager::imagePath(*created));
    QString reason;
    std::shared_ptr<void> readOnlyDisk;
    if (::geteuid() == 0) {
        ASSERT_EQ(::mount(bundle.constData(), bundle.constData(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        readOnlyDisk.reset(static_cast<void*>(nullptr), [bundle](void*) { ::umount2(bundle.constData(), MNT_DETACH); });
        ASSERT_EQ(::mount(nullptr, bundle.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
        reason = QStringLiteral("the disk its image lies on is read-only");
    } else {
        ASSERT_EQ(::chmod((bundle + "/disk.ext4").constData(), 0400), 0);
        reason = QStringLiteral("its image file is read-only");
    }
    VaultResult<VaultRecord> opened = m->open(created->id, password, false);
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
    EXPECT_EQ(m->takeNotice(created->id), std::optional<QString>(QStringLiteral("“Nur lesen” is open read-only, as ") +
                                                                 reason + QLatin1Char('.')));
    EXPECT_EQ(readFile(*opened.value().mountPoint + QStringLiteral("/kept.txt")), QByteArray("kept"));
    EXPECT_EQ(writeSynced(*opened.value().mountPoint + QStringLiteral("/new.txt"), "new"), EROFS);
    ASSERT_TRUE(m->close(created->id).ok());

    VaultResult<void> rekeyed = m->changePassword(created->id, password, randomPassword("neu-"), false);
    ASSERT_FALSE(rekeyed.ok());
    EXPECT_EQ(rekeyed.error().errorDescription(), QStringLiteral("The vault's password cannot be changed, as ") + reason +
                                                      QLatin1Char('.'));
    VaultResult<void> enlarged = m->expandQuota(created->id, 32 * MiB);
    ASSERT_FALSE(enlarged.ok());
    EXPECT_EQ(enlarged.error().errorDescription(), QStringLiteral("The vault cannot be enlarged, as ") + reason +
                                                       QLatin1Char('.'));
    // It still opens with its password.
    opened = m->open(created->id, password, false);
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
    ASSERT_TRUE(m->close(created->id).ok());
}

TEST_F(RealToolTest, AVaultWhoseImageCannotBeWrittenOpensReadOnly) { readOnlyImage(); }
TEST_F(RealToolTest, AVaultWhoseImageCannotBeWrittenOpensReadOnlyAsANormalUser) {
    asNormalUser(&RealToolTest::readOnlyImage);
}

// An enlargement killed after the image got its new length left a file
// system of the old size: Enlarge to that size grows the file system, with
// every file kept. A resize that fails says why in words (here resize2fs
// ends at a file-size limit), gives the disk its room back and keeps the
// vault as it was.
void RealToolTest::enlargeAfterAKilledEnlarge() {
    auto m = env->manager();
    const QString password = randomPassword("größer-");
    const std::optional<VaultRecord> created =
        vaultWith(*m, QStringLiteral("Größer"), 16 * MiB, password, {{QStringLiteral("Ordner/Beleg.txt"), fileBytes(5)}});
    ASSERT_TRUE(created);
    const QString disk = diskOf(*created);
    auto lengthen = [&](qint64 bytes) {
        const int fd = ::open(QFile::encodeName(disk).constData(), O_RDWR | O_CLOEXEC);
        const bool ok = fd >= 0 && ::ftruncate(fd, bytes) == 0 && ::fallocate(fd, 0, 0, bytes) == 0;
        if (fd >= 0)
            ::close(fd);
        return ok;
    };
    auto vaultBytes = [](const QString& mountPoint) {
        struct statvfs vfs {};
        return ::statvfs(QFile::encodeName(mountPoint).constData(), &vfs) == 0 ? qint64(vfs.f_blocks) * qint64(vfs.f_frsize)
                                                                              : -1;
    };
    ASSERT_TRUE(lengthen(48 * MiB));

    ASSERT_TRUE(m->expandQuota(created->id, 48 * MiB).ok());
    VaultResult<VaultRecord> opened = m->open(created->id, password, false);
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
    EXPECT_GT(vaultBytes(*opened.value().mountPoint), 40 * MiB) << "the file system did not grow";
    EXPECT_EQ(readFile(*opened.value().mountPoint + QStringLiteral("/Ordner/Beleg.txt")), fileBytes(5));
    ASSERT_TRUE(m->close(created->id).ok());

    // resize2fs may write nothing past 48 MiB: it ends at its first write
    // there (SIGXFSZ), before it is done.
    ASSERT_TRUE(lengthen(80 * MiB));
    platform::ProcessRequest request(program("sh"));
    request.arguments = {"-c", "ulimit -f 98304; exec \"$0\" resize -size 80m \"$1\"", QFile::encodeName(toolPath()),
                         QFile::encodeName(VaultManager::imagePath(*created))};
    request.output = platform::ProcessOutput::Separate;
    request.timeoutSeconds = 300;
    const platform::ProcessResult failed = platform::ProcessRunner::run(request);
    ASSERT_TRUE(failed.exited);
    EXPECT_EQ(failed.exitCode, 1);
    const QString words = hdiutilFailure(QString::fromUtf8(failed.errorOutput));
    EXPECT_TRUE(words.startsWith(QStringLiteral("The vault's file system could not be grown to the new size: the resize "
                                                "was stopped before its end")))
        << qPrintable(words);
    EXPECT_FALSE(words.contains(QLatin1String("resize2fs"))) << qPrintable(words);
    EXPECT_EQ(QFileInfo(disk).size(), 48 * MiB) << "the room the resize took stays taken";
    opened = m->open(created->id, password, false);
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
    EXPECT_EQ(readFile(*opened.value().mountPoint + QStringLiteral("/Ordner/Beleg.txt")), fileBytes(5));
    ASSERT_TRUE(m->close(created->id).ok());
}

TEST_F(RealToolTest, EnlargeGrowsAFileSystemAKilledEnlargeLeftSmall) { enlargeAfterAKilledEnlarge(); }
TEST_F(RealToolTest, EnlargeGrowsAFileSystemAKilledEnlargeLeftSmallAsANormalUser) {
    asNormalUser(&RealToolTest::enlargeAfterAKilledEnlarge);
}

// On a small ext4 disk, Create and Enlarge leave the disk the share free that
// Unlock keeps (a twentieth of it, at most 1 GiB), or refuse with how much
// room there is, taking none of it. As root on a disk without blocks kept
// for root, and as a normal user on one with them.
void RealToolTest::roomOnTheDisk(const QString& volume) {
    const QString vaults = volume + QStringLiteral("/Vaults");
    ASSERT_TRUE(QDir().mkpath(vaults));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(vaultsRootURL()).path()));
    ASSERT_TRUE(QFile::link(vaults, vaultsRootURL()));
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(QFile::encodeName(volume).constData(), &vfs), 0);
    const qint64 kept = qint64(vfs.f_blocks) * qint64(vfs.f_frsize) / 20;
    auto m = env->manager();
    const QString password = randomPassword("platz-");

    const qint64 before = freeBytes(volume);
    const qint64 tooLarge = (before - kept) / MiB * MiB + MiB;
    VaultResult<VaultRecord> refused = m->create(QStringLiteral("Zu groß"), tooLarge, password, false);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().errorDescription().startsWith(
        QStringLiteral("There is not enough room on the disk to make this vault: that takes ")))
        << qPrintable(refused.error().errorDescription());
    EXPECT_TRUE(refused.error().errorDescription().contains(QStringLiteral(" stays free for the rest of the system, so "
                                                                           "at most ")));
    EXPECT_EQ(freeBytes(volume), before);
    EXPECT_TRUE(m->vaults().isEmpty());
    EXPECT_TRUE(QDir(vaults).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());

    const std::optional<VaultRecord> created =
        vaultWith(*m, QStringLiteral("Passt"), 16 * MiB, password, {{QStringLiteral("kept.txt"), "kept"}});
    ASSERT_TRUE(created);
    EXPECT_GE(freeBytes(volume), kept);
    const qint64 afterCreate = freeBytes(volume);
    const qint64 tooMuchMore = 16 * MiB + (afterCreate - kept) / MiB * MiB + MiB;
    VaultResult<void> enlarged = m->expandQuota(created->id, tooMuchMore);
    ASSERT_FALSE(enlarged.ok());
    EXPECT_TRUE(enlarged.error().errorDescription().startsWith(
        QStringLiteral("There is not enough room on the disk to enlarge this vault: that takes ")))
        << qPrintable(enlarged.error().errorDescription());
    EXPECT_EQ(freeBytes(volume), afterCreate);
    EXPECT_EQ(QFileInfo(diskOf(*created)).size(), 16 * MiB);
    // What fits still goes through, and the vault opens with its file.
    ASSERT_TRUE(m->expandQuota(created->id, tooMuchMore - 2 * MiB).ok());
    EXPECT_GE(freeBytes(volume), kept);
    VaultResult<VaultRecord> opened = m->open(created->id, password, false);
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
    EXPECT_EQ(readFile(*opened.value().mountPoint + QStringLiteral("/kept.txt")), QByteArray("kept"));
    ASSERT_TRUE(m->close(created->id).ok());
}

TEST_F(RealToolTest, CreateAndEnlargeKeepTheDisksShareFreeOrRefuse) {
    const QString volume = env->tree.folder(QStringLiteral("Volume"));
    tw::test::LoopVolume disk(env->tree.path(QStringLiteral("disk.img")), 64 * MiB, volume,
                              {QStringLiteral("-m"), QStringLiteral("0")});
    if (!disk.mounted())
        GTEST_SKIP() << qPrintable(disk.why());
    roomOnTheDisk(volume);
}
TEST_F(RealToolTest, CreateAndEnlargeKeepTheDisksShareFreeOrRefuseAsANormalUser) {
    if (const std::optional<QByteArray> volume = tw::test::unprivilegedArgument())
        return roomOnTheDisk(QFile::decodeName(*volume));
    const struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "This machine has no user \"nobody\"";
    ::chmod(QFile::encodeName(env->tree.root()).constData(), 0755);
    const QString volume = env->tree.folder(QStringLiteral("Volume"));
    tw::test::LoopVolume disk(env->tree.path(QStringLiteral("disk.img")), 64 * MiB, volume,
                              {QStringLiteral("-m"), QStringLiteral("5")});
    if (!disk.mounted())
        GTEST_SKIP() << qPrintable(disk.why());
    ASSERT_EQ(::chown(QFile::encodeName(volume).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    rerunAsNormalUser(QFile::encodeName(volume));
}

namespace {

// Another local user, who is neither the person nor root.
constexpr uid_t kOtherUser = 4242;

// mkdir of the path as that user: 0 or the error number.
int mkdirAsOtherUser(const QByteArray& path) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
            ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
            ::_exit(255);
        ::_exit(::mkdir(path.constData(), 0777) == 0 ? 0 : errno);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// What another user does after Lock: a folder of theirs at the vault's
// place, to receive what is saved there. It must not be possible, and a save
// to that place then fails.
void nothingPlantedReceivesASave(const QByteArray& vaultPath) {
    EXPECT_EQ(mkdirAsOtherUser(vaultPath), EACCES) << vaultPath.constData();
    struct stat st {};
    EXPECT_NE(::lstat(vaultPath.constData(), &st), 0) << "a folder stands at the vault's place after Lock";
}

}  // namespace

// A mount root in a folder another user made (or may write in) is refused,
// making nothing there. Without a runtime folder, and with a "/Volumes" that
// everyone may write in, vaults open in a folder of the person's own, in
// which no one else can put a folder at a vault's place after Lock.
// shared: a folder the test as root made, holding "squat" (another user's,
// open to all) and "home" (the person's).
void RealToolTest::mountRootOthersCanChange(const QString& shared) {
    const QString squat = shared + QStringLiteral("/squat");
    auto m = env->manager();
    const QString password = randomPassword("ort-");
    VaultResult<VaultRecord> created = m->create(QStringLiteral("Ort"), 16 * MiB, password, false);
    ASSERT_TRUE(created.ok()) << qPrintable(created.error().errorDescription());
    const QUuid id = created.value().id;

    DiskImageToolSettings::setMountRoot(squat + QStringLiteral("/Volumes"));
    VaultResult<VaultRecord> refused = m->open(id, password, false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().errorDescription(),
              QStringLiteral("The vault is not opened in “%1/Volumes”: the folder “%1” can be changed by another user (it "
                             "is theirs, or others may write in it), who could put a folder of their own in the vault's "
                             "place once it is locked and receive what is saved there.")
                  .arg(squat));
    EXPECT_TRUE(QDir(squat).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());

    // The default: no runtime folder, a "/Volumes" everyone may write in.
    const QString system = env->tree.folder(QStringLiteral("system"));
    ASSERT_TRUE(QDir().mkpath(system + QStringLiteral("/Volumes")));
    ASSERT_EQ(::chmod(QFile::encodeName(system + QStringLiteral("/Volumes")).constData(), 01777), 0);
    const QString home = shared + QStringLiteral("/home");
    platform::Roots::setSystemRoot(system);
    platform::Roots::setDataHome(home + QStringLiteral("/.local/share"));
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/.local/share")));
    const std::shared_ptr<void> restore(nullptr, [runtime](void*) {
        platform::Roots::setSystemRoot({});
        platform::Roots::setDataHome({});
        qputenv("XDG_RUNTIME_DIR", runtime);
        qunsetenv("XDG_DATA_HOME");
    });
    DiskImageToolSettings::setMountRoot({});
    EXPECT_EQ(DiskImageToolSettings::mountRoot(), platform::Roots::ownDataFolder() + QStringLiteral("/Volumes"));

    VaultResult<VaultRecord> opened = m->open(id, password, false);
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
    const QString mountPoint = opened.value().mountPoint.value_or(QString());
    EXPECT_TRUE(mountPoint.startsWith(platform::Roots::ownDataFolder() + QStringLiteral("/Volumes/"))) << qPrintable(mountPoint);
    ASSERT_EQ(writeSynced(mountPoint + QStringLiteral("/Geheim.txt"), "geheim"), 0);
    ASSERT_TRUE(m->close(id).ok());
    EXPECT_NE(writeSynced(mountPoint + QStringLiteral("/Später.txt"), "später"), 0) << "a save after Lock went somewhere";
    // The other user's try, where this process may act as them; else the
    // test as root makes it after this run (it reads where).
    if (::geteuid() == 0)
        nothingPlantedReceivesASave(QFile::encodeName(mountPoint));
    QFile record(home + QStringLiteral("/vault-path"));
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    record.write(QFile::encodeName(mountPoint));
}

TEST_F(RealToolTest, AMountRootAnotherUserCanChangeIsNeverUsed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "Another user's folder is made as root";
    const QString shared = env->tree.folder(QStringLiteral("shared"));
    const QByteArray squat = QFile::encodeName(env->tree.folder(QStringLiteral("shared/squat")));
    ASSERT_EQ(::chown(squat.constData(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(::chmod(squat.constData(), 0777), 0);
    env->tree.folder(QStringLiteral("shared/home"));
    mountRootOthersCanChange(shared);
}
TEST_F(RealToolTest, AMountRootAnotherUserCanChangeIsNeverUsedAsANormalUser) {
    if (const std::optional<QByteArray> shared = tw::test::unprivilegedArgument())
        return mountRootOthersCanChange(QFile::decodeName(*shared));
    const struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "This machine has no user \"nobody\"";
    ::chmod(QFile::encodeName(env->tree.root()).constData(), 0755);
    const QString shared = env->tree.folder(QStringLiteral("shared"));
    ::chmod(QFile::encodeName(shared).constData(), 0755);
    const QByteArray squat = QFile::encodeName(env->tree.folder(QStringLiteral("shared/squat")));
    ASSERT_EQ(::chown(squat.constData(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(::chmod(squat.constData(), 0777), 0);
    const QByteArray home = QFile::encodeName(env->tree.folder(QStringLiteral("shared/home")));
    ASSERT_EQ(::chown(home.constData(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod(home.constData(), 0700), 0);
    rerunAsNormalUser(QFile::encodeName(shared));
    const QByteArray vaultPath = readFile(QFile::decodeName(home) + QStringLiteral("/vault-path"));
    ASSERT_FALSE(vaultPath.isEmpty());
    nothingPlantedReceivesASave(vaultPath);
}

// What went wrong, in a person's words: a key file cut in half, an image that
// is gone, a vault the person has no right to read.
void RealToolTest::wordsThatSayWhatHappened() {
    if (program("debugfs").isEmpty())
        GTEST_SKIP() << "debugfs is not installed";
    auto m = env->manager();
    const QString password = randomPassword("worte-");
    QList<VaultRecord> vaults;
    for (const QString& name : {QStringLiteral("Schlüssel halb"), QStringLiteral("Fort"), QStringLiteral("Fremd")}) {
        const std::optional<VaultRecord> created =
            vaultWith(*m, name, 16 * MiB, password, {{QStringLiteral("kept.txt"), "kept"}});
        ASSERT_TRUE(created);
        vaults << *created;
    }
    const QByteArray first = QFile::encodeName(diskOf(vaults[0]));
    const QString half = env->tree.path(QStringLiteral("half.conf"));
    ASSERT_TRUE(debugfs(env->tree.root(), first, "dump data/gocryptfs.conf " + QFile::encodeName(half) + "\n"));
    ASSERT_TRUE(QFile::resize(half, QFileInfo(half).size() / 2));
    ASSERT_TRUE(debugfs(env->tree.root(), first,
                        "cd data\nrm gocryptfs.conf\nwrite " + QFile::encodeName(half) +
                            " gocryptfs.conf\nsif gocryptfs.conf mode 0100400\n"));
    ASSERT_TRUE(QFile::remove(diskOf(vaults[1])));
    const QByteArray third = QFile::encodeName(VaultManager::imagePath(vaults[2]));
    ASSERT_EQ(::chmod(third.constData(), 0), 0);
    const std::shared_ptr<void> giveBack(nullptr, [third](void*) { ::chmod(third.constData(), 0700); });

    struct Case {
        int vault;
        QString words;
    };
    QList<Case> cases = {
        {0, QStringLiteral("The vault cannot be opened: its key file (“gocryptfs.conf”) is damaged, cut short or "
                           "overwritten, so no password can open it. A copy of the vault from a backup brings it back.")},
        {1, QStringLiteral("The vault's image is missing: its folder no longer holds the image (“disk.ext4”), which "
                           "was moved or deleted.")},
    };
    if (::geteuid() != 0)  // rights do not stop root
        cases << Case{2, QStringLiteral("The vault's image cannot be read with your rights: it belongs to another user, "
                                        "or its rights were changed (as a copy from another account may have them).")};
    for (const Case& c : cases) {
        VaultResult<VaultRecord> opened = m->open(vaults[c.vault].id, password, false);
        ASSERT_FALSE(opened.ok()) << c.vault;
        EXPECT_EQ(opened.error().errorDescription(), c.words) << c.vault;
    }
    VaultResult<void> rekeyed = m->changePassword(vaults[0].id, password, randomPassword("neu-"), false);
    ASSERT_FALSE(rekeyed.ok());
    EXPECT_TRUE(rekeyed.error().errorDescription().startsWith(
        QStringLiteral("The vault's password cannot be changed: its key file (“gocryptfs.conf”) is damaged")))
        << qPrintable(rekeyed.error().errorDescription());
}

TEST_F(RealToolTest, WhatWentWrongIsToldInAPersonsWords) { wordsThatSayWhatHappened(); }
TEST_F(RealToolTest, WhatWentWrongIsToldInAPersonsWordsAsANormalUser) {
    asNormalUser(&RealToolTest::wordsThatSayWhatHappened);
}

namespace {

// The entries of a folder of the image, as "debugfs ls -l" lists them: name,
// inode and size, with whether it is a folder.
struct ImageEntry {
    QByteArray name;
    qint64 size = 0;
    bool folder = false;
};

QList<ImageEntry> imageEntries(const QString& work, const QByteArray& image, const QByteArray& folder) {
    QByteArray listing;
    QList<ImageEntry> out;
    if (!debugfs(work, image, "ls -l " + folder + "\n", &listing))
        return out;
    for (const QByteArray& line : listing.split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 9 || f.last() == "." || f.last() == "..")
            continue;
        out.append({f.last(), f[5].toLongLong(), f[1].startsWith("40")});
    }
    return out;
}

// The encrypted name of the one file of the given encrypted size in a folder
// of the image (a vault's file of n bytes takes n + 50 bytes of 4 KiB
// blocks, each with its own 32, after an 18-byte header).
QByteArray cipherFileOfSize(const QString& work, const QByteArray& image, const QByteArray& folder, qint64 plainSize) {
    const qint64 blocks = (plainSize + 4095) / 4096;
    for (const ImageEntry& e : imageEntries(work, image, folder)) {
        if (!e.folder && e.size == 18 + plainSize + 32 * blocks)
            return e.name;
    }
    return {};
}

// Replaces a file of the image with the given bytes, read-only as gocryptfs
// keeps its own files.
bool replaceInImage(const QString& work, const QByteArray& image, const QByteArray& folder, const QByteArray& name,
                    const QByteArray& bytes) {
    const QString file = work + QStringLiteral("/replacement");
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    return debugfs(work, image,
                   "cd " + folder + "\nrm " + name + "\nwrite " + QFile::encodeName(file) + " " + name + "\nsif " +
                       name + " mode 0100400\n");
}

QByteArray readFromImage(const QString& work, const QByteArray& image, const QByteArray& path) {
    const QString file = work + QStringLiteral("/dumped");
    QFile::remove(file);
    if (!debugfs(work, image, "dump " + path + " " + QFile::encodeName(file) + "\n"))
        return {};
    return readFile(file);
}

}  // namespace

// Every command that checks the image (Unlock, Enlarge, Change Password)
// tells what its repair did and names the file it removed, read before the
// repair destroyed the name: here a file whose inode was wiped on a vault
// locked cleanly. Enlarge, which has no password, names it where the keyring
// holds it, and otherwise says the next Unlock will, which does. An image
// cut short and then enlarged names the files that lay in its lost end.
void RealToolTest::everyCheckTellsWhatItRepairedByName() {
    if (program("debugfs").isEmpty())
        GTEST_SKIP() << "debugfs is not installed";
    auto m = env->manager();
    const QString password = randomPassword("benannt-");
    const QByteArray letter(1000, 'L');
    enum class Path { unlock, enlarge, changePassword, enlargeWithoutKeyring };
    for (const Path path : {Path::unlock, Path::enlarge, Path::changePassword, Path::enlargeWithoutKeyring}) {
        SCOPED_TRACE(static_cast<int>(path));
        const std::optional<VaultRecord> created =
            vaultWith(*m, QStringLiteral("Benannt"), 16 * MiB, password,
                      {{QStringLiteral("Brief an Max.txt"), letter}, {QStringLiteral("kept.txt"), "kept"}},
                      path != Path::enlargeWithoutKeyring);
        ASSERT_TRUE(created);
        const QByteArray image = QFile::encodeName(diskOf(*created));
        const QByteArray cipher = cipherFileOfSize(env->tree.root(), image, "data", letter.size());
        ASSERT_FALSE(cipher.isEmpty());
        ASSERT_TRUE(debugfs(env->tree.root(), image, "clri data/" + cipher + "\n"));
        const QString removed = QStringLiteral("the repair removed “Brief an Max.txt”, whose record in the image was "
                                               "destroyed");
        std::optional<QString> told;
        switch (path) {
        case Path::unlock: {
            VaultResult<VaultRecord> opened = m->open(created->id, password, false);
            ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
            told = m->takeNotice(created->id);
            ASSERT_TRUE(m->close(created->id).ok());
            break;
        }
        case Path::enlarge:
        case Path::enlargeWithoutKeyring: {
            VaultResult<void> enlarged = m->expandQuota(created->id, 24 * MiB);
            ASSERT_TRUE(enlarged.ok()) << qPrintable(enlarged.error().errorDescription());
            told = m->takeNotice(created->id);
            break;
        }
        case Path::changePassword: {
            VaultResult<void> changed = m->changePassword(created->id, password, password + QStringLiteral("!"), false);
            ASSERT_TRUE(changed.ok()) << qPrintable(changed.error().errorDescription());
            told = m->takeNotice(created->id);
            break;
        }
        }
        ASSERT_TRUE(told) << "nothing was told";
        EXPECT_TRUE(told->contains(QStringLiteral("its file system was checked and repaired")) ||
                    told->contains(QStringLiteral("its file system was repaired")))
            << qPrintable(*told);
        if (path == Path::enlargeWithoutKeyring) {
            EXPECT_TRUE(told->contains(QStringLiteral("the repair removed 1 item whose record in the image was "
                                                      "destroyed; the names of the items it touched are told when the "
                                                      "vault is next unlocked")))
                << qPrintable(*told);
            VaultResult<VaultRecord> opened = m->open(created->id, password, false);
            ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
            told = m->takeNotice(created->id);
            ASSERT_TRUE(told) << "the next Unlock told nothing";
            ASSERT_TRUE(m->close(created->id).ok());
        }
        EXPECT_TRUE(told->contains(removed)) << qPrintable(*told);
        // What the words say is what the vault holds; the next Unlock has
        // nothing more to tell.
        const QString now = path == Path::changePassword ? password + QStringLiteral("!") : password;
        VaultResult<VaultRecord> opened = m->open(created->id, now, false);
        ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
        EXPECT_EQ(m->takeNotice(created->id), std::nullopt);
        EXPECT_FALSE(QFile::exists(*opened.value().mountPoint + QStringLiteral("/Brief an Max.txt")));
        EXPECT_EQ(readFile(*opened.value().mountPoint + QStringLiteral("/kept.txt")), QByteArray("kept"));
        ASSERT_TRUE(m->close(created->id).ok());
    }

    // Cut to 4 MiB of 24, then enlarged: the files that lay in the lost end
    // are named, and they are the ones that no longer read back.
    QList<std::pair<QString, QByteArray>> files;
    for (int i = 0; i < 20; ++i)
        files.append({QStringLiteral("Beleg %1 ✓.txt").arg(i, 2, 10, QLatin1Char('0')), fileBytes(i).repeated(5)});
    const std::optional<VaultRecord> deep = vaultWith(*m, QStringLiteral("Tief"), 24 * MiB, password, files, true);
    ASSERT_TRUE(deep);
    ASSERT_TRUE(QFile::resize(diskOf(*deep), 4 * MiB));
    VaultResult<void> enlarged = m->expandQuota(deep->id, 32 * MiB);
    ASSERT_TRUE(enlarged.ok()) << qPrintable(enlarged.error().errorDescription());
    const QString told = m->takeNotice(deep->id).value_or(QString());
    const QRegularExpressionMatch lead =
        QRegularExpression(QStringLiteral("^“Tief” was enlarged; its image had lost its last 20.0 MB \\(as a copy or "
                                          "sync that stopped early leaves it\\) and was made whole, but (\\d+) files of "
                                          "the vault lay there and are damaged: "))
            .match(told);
    ASSERT_TRUE(lead.hasMatch()) << qPrintable(told);
    VaultResult<VaultRecord> opened = m->open(deep->id, password, false);
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
    QStringList damaged;
    for (const auto& [name, bytes] : files) {
        if (readFile(*opened.value().mountPoint + QLatin1Char('/') + name) != bytes)
            damaged << name;
    }
    ASSERT_TRUE(m->close(deep->id).ok());
    QStringList named;
    QRegularExpressionMatchIterator quoted =
        QRegularExpression(QStringLiteral("“([^”]*)”")).globalMatch(told.mid(lead.capturedEnd()).section(u';', 0, 0));
    while (quoted.hasNext())
        named << quoted.next().captured(1);
    EXPECT_EQ(named.size(), std::min<qsizetype>(3, lead.captured(1).toLongLong())) << qPrintable(told);
    for (const QString& name : named)
        EXPECT_TRUE(damaged.contains(name)) << qPrintable(name) << " is named but reads back whole";
}

TEST_F(RealToolTest, EveryCheckTellsWhatItRepairedNamingTheFiles) { everyCheckTellsWhatItRepairedByName(); }
TEST_F(RealToolTest, EveryCheckTellsWhatItRepairedNamingTheFilesAsANormalUser) {
    asNormalUser(&RealToolTest::everyCheckTellsWhatItRepairedByName);
}

// A key file whose wrapped key or salt changed (still a key file in form)
// fails as a wrong password would in gocryptfs: the right password is never
// told it is wrong. The checksum kept of the key file the vault last opened
// with says it changed; a vault that has none yet (an earlier version's) is
// told both, and so is the keyring's password, which opened it before. A
// wrong password on a sound key file still says so, and a keyring password
// the vault's password changed since says that, never a damaged key file.
void RealToolTest::damagedKeyFile() {
    if (program("debugfs").isEmpty())
        GTEST_SKIP() << "debugfs is not installed";
    auto m = env->manager();
    const QString password = randomPassword("schlüssel-");
    struct Case {
        const char* field;
        bool keepChecksum;
        bool fromKeyring;
        QString words;
    };
    const QString changed = QStringLiteral("The vault cannot be opened: its key file (“gocryptfs.conf”) is damaged: it "
                                           "changed since the vault last opened, and the password does not open it. A "
                                           "copy of the vault from a backup brings it back.");
    const QList<Case> cases = {
        {"EncryptedKey", true, false, changed},
        {"Salt", true, false, changed},
        {"EncryptedKey", false, false,
         QStringLiteral("The vault cannot be opened: the password is wrong, or the vault's key file (“gocryptfs.conf”) "
                        "is damaged.")},
        {"Salt", false, true,
         QStringLiteral("The vault cannot be opened: the password saved in your keyring, which opened the vault "
                        "before, no longer opens it: its key file (“gocryptfs.conf”) is damaged, or its password was "
                        "changed since it was saved. A copy of the vault from a backup brings a damaged key file "
                        "back.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        const std::optional<VaultRecord> created = vaultWith(*m, QStringLiteral("Schlüsseldatei"), 16 * MiB, password,
                                                             {{QStringLiteral("kept.txt"), "kept"}}, c.fromKeyring);
        ASSERT_TRUE(created);
        const QByteArray image = QFile::encodeName(diskOf(*created));
        // A wrong password on the sound key file is still a wrong password.
        VaultResult<VaultRecord> wrong = m->open(created->id, password + QStringLiteral("x"), false);
        ASSERT_FALSE(wrong.ok());
        EXPECT_EQ(wrong.error().errorDescription(), QStringLiteral("Wrong password."));

        QByteArray conf = readFromImage(env->tree.root(), image, "data/gocryptfs.conf");
        ASSERT_FALSE(conf.isEmpty());
        // Eight characters of the base64 (or one of the salt) changed for
        // others of the same alphabet: still JSON, still base64.
        const QByteArray key = QByteArray("\"") + c.field + "\": \"";
        const qsizetype at = conf.indexOf(key) + key.size() + 10;
        ASSERT_GT(at, key.size() + 10);
        for (int i = 0; i < (std::strcmp(c.field, "Salt") == 0 ? 1 : 8); ++i)
            conf[at + i] = conf[at + i] == 'A' ? 'B' : 'A';
        ASSERT_TRUE(replaceInImage(env->tree.root(), image, "data", "gocryptfs.conf", conf));
        if (!c.keepChecksum)
            ASSERT_TRUE(debugfs(env->tree.root(), image, "rm key-check\n"));

        VaultResult<VaultRecord> refused = m->open(created->id, c.fromKeyring ? std::optional<QString>() : password, false);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().errorDescription(), c.words);
        VaultResult<void> rekeyed = m->changePassword(created->id, c.fromKeyring ? QString() : password,
                                                      randomPassword("neu-"), false);
        ASSERT_FALSE(rekeyed.ok());
        EXPECT_NE(rekeyed.error().errorDescription(), QStringLiteral("Wrong password."));
        EXPECT_TRUE(rekeyed.error().errorDescription().startsWith(QStringLiteral("The vault's password cannot be "
                                                                                 "changed: ")))
            << qPrintable(rekeyed.error().errorDescription());
    }

    // The key file sound and the one it last opened with; the password saved
    // in the keyring no longer the vault's.
    const std::optional<VaultRecord> stale = vaultWith(*m, QStringLiteral("Veraltet"), 16 * MiB, password,
                                                       {{QStringLiteral("kept.txt"), "kept"}}, true);
    ASSERT_TRUE(stale);
    ASSERT_TRUE(env->secrets->save(randomPassword("alt-"), stale->id, false).ok());
    VaultResult<VaultRecord> refused = m->open(stale->id, std::nullopt, false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().errorDescription(),
              QStringLiteral("The vault cannot be opened: the password saved in your keyring no longer opens it. Its "
                             "key file (“gocryptfs.conf”) is the one it last opened with, so its password was changed "
                             "since it was saved."));
    VaultResult<VaultRecord> opened = m->open(stale->id, password, false);
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
    EXPECT_TRUE(m->close(stale->id).ok());
}

TEST_F(RealToolTest, ADamagedKeyFileIsNeverCalledAWrongPassword) { damagedKeyFile(); }
TEST_F(RealToolTest, ADamagedKeyFileIsNeverCalledAWrongPasswordAsANormalUser) {
    asNormalUser(&RealToolTest::damagedKeyFile);
}

// A vault whose names cannot be read (its top folder's IV overwritten or cut
// to nothing, a sub-folder's cut to nothing) opens, and says how many items
// cannot be read, never showing an empty vault in silence.
void RealToolTest::unreadableNames() {
    if (program("debugfs").isEmpty())
        GTEST_SKIP() << "debugfs is not installed";
    auto m = env->manager();
    const QString password = randomPassword("namen-");
    QList<std::pair<QString, QByteArray>> files;
    for (int i = 0; i < 6; ++i)
        files.append({QStringLiteral("Oben %1.txt").arg(i), "oben"});
    for (int i = 0; i < 20; ++i)
        files.append({QStringLiteral("Ordner/Unten %1.txt").arg(i), "unten"});
    QByteArray noise(16, '\0');
    QRandomGenerator(115).fillRange(reinterpret_cast<quint32*>(noise.data()), 4);
    struct Case {
        const char* what;
        bool sub;
        QByteArray iv;
        qint64 unreadable;
    };
    // The top folder's: its 6 files, the folder and the 20 in it.
    const QList<Case> cases = {{"top, overwritten", false, noise, 27}, {"top, cut", false, {}, 27}, {"sub-folder, cut", true, {}, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<VaultRecord> created = vaultWith(*m, QStringLiteral("Namen"), 16 * MiB, password, files);
        ASSERT_TRUE(created);
        const QByteArray image = QFile::encodeName(diskOf(*created));
        QByteArray folder = "data";
        if (c.sub) {
            for (const ImageEntry& e : imageEntries(env->tree.root(), image, "data")) {
                if (e.folder)
                    folder += '/' + e.name;
            }
            ASSERT_NE(folder, QByteArray("data"));
        }
        ASSERT_TRUE(replaceInImage(env->tree.root(), image, folder, "gocryptfs.diriv", c.iv));
        VaultResult<VaultRecord> opened = m->open(created->id, password, false);
        ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
        const std::optional<QString> notice = m->takeNotice(created->id);
        ASSERT_TRUE(notice) << "it opened in silence";
        EXPECT_EQ(*notice, QStringLiteral("“Namen” is open. %1 items in this vault cannot be read: their names are "
                                          "damaged.")
                               .arg(c.unreadable));
        ASSERT_TRUE(m->close(created->id).ok());
    }
}

TEST_F(RealToolTest, AVaultWhoseNamesCannotBeReadSaysHowManyItems) { unreadableNames(); }
TEST_F(RealToolTest, AVaultWhoseNamesCannotBeReadSaysHowManyItemsAsANormalUser) {
    asNormalUser(&RealToolTest::unreadableNames);
}

// Random bytes over the first block of the vault's own folder in the image:
// the repair sets all it held aside, nameless, key file and all. The vault
// opens from there, with its files (the top names lost, the folder's names
// kept) in "Recovered Items", and says what was mended.
void RealToolTest::topFolderWithoutNames() {
    if (program("debugfs").isEmpty())
        GTEST_SKIP() << "debugfs is not installed";
    auto m = env->manager();
    const QString password = randomPassword("oben-");
    const std::optional<VaultRecord> created =
        vaultWith(*m, QStringLiteral("Ohne Namen"), 16 * MiB, password,
                  {{QStringLiteral("Brief.txt"), "Lieber Max"},
                   {QStringLiteral("Ordner A/Beleg.txt"), fileBytes(1)},
                   {QStringLiteral("Ordner B/Notiz.txt"), "Notiz"}});
    ASSERT_TRUE(created);
    const QByteArray image = QFile::encodeName(diskOf(*created));
    QByteArray out;
    ASSERT_TRUE(debugfs(env->tree.root(), image, "blocks data\nstats\n", &out));
    const qsizetype listed = out.indexOf("blocks data\n");
    ASSERT_GE(listed, 0) << out.constData();
    const qsizetype from = listed + 12;
    const qint64 block = out.mid(from, out.indexOf('\n', from) - from).trimmed().split(' ').value(0).toLongLong();
    const QRegularExpressionMatch size =
        QRegularExpression(QStringLiteral("Block size:\\s+(\\d+)")).match(QString::fromLatin1(out));
    ASSERT_GT(block, 0) << out.left(200).constData();
    ASSERT_TRUE(size.hasMatch());
    {
        QFile f(diskOf(*created));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(block * size.captured(1).toLongLong()));
        QByteArray noise(size.captured(1).toInt(), '\0');
        QRandomGenerator(4).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        ASSERT_EQ(f.write(noise), noise.size());
    }

    VaultResult<VaultRecord> opened = m->open(created->id, password, false);
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
    const QString notice = m->takeNotice(created->id).value_or(QString());
    EXPECT_TRUE(notice.contains(QStringLiteral("the vault's own folder had lost the names of what it held; its key "
                                               "file was found among what the repair set aside, and the vault was put "
                                               "together again from there")))
        << qPrintable(notice);
    EXPECT_TRUE(notice.contains(QStringLiteral("the repair set aside, as it could not put them back, are now in the "
                                               "folder “Recovered Items” of the vault")))
        << qPrintable(notice);
    // Every file is there, under "Recovered Items", by its contents.
    QHash<QByteArray, int> found;
    QDirIterator it(*opened.value().mountPoint + QStringLiteral("/Recovered Items"), QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        ++found[readFile(it.next())];
    EXPECT_EQ(found.value("Lieber Max"), 1);
    EXPECT_EQ(found.value(fileBytes(1)), 1);
    EXPECT_EQ(found.value("Notiz"), 1);
    // A folder set aside whole keeps the names it held.
    EXPECT_EQ(QDir(*opened.value().mountPoint + QStringLiteral("/Recovered Items"))
                  .entryList({QStringLiteral("*")}, QDir::Dirs | QDir::NoDotAndDotDot)
                  .size(),
              2);
    ASSERT_EQ(writeSynced(*opened.value().mountPoint + QStringLiteral("/Neu.txt"), "neu"), 0);
    ASSERT_TRUE(m->close(created->id).ok());
    EXPECT_TRUE(run(program("e2fsck"), {"-n", "-f", image}).succeeded()) << "the image was left damaged";
    opened = m->open(created->id, password, false);
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
    EXPECT_EQ(m->takeNotice(created->id), std::nullopt);
    EXPECT_EQ(readFile(*opened.value().mountPoint + QStringLiteral("/Neu.txt")), QByteArray("neu"));
    ASSERT_TRUE(m->close(created->id).ok());
}

TEST_F(RealToolTest, AVaultWhoseTopFolderLostItsNamesOpensFromWhatTheRepairSetAside) { topFolderWithoutNames(); }
TEST_F(RealToolTest, AVaultWhoseTopFolderLostItsNamesOpensFromWhatTheRepairSetAsideAsANormalUser) {
    asNormalUser(&RealToolTest::topFolderWithoutNames);
}

// A folder of root's that others may pass through but not list (0711), above
// the person's home: Create, Unlock and Lock work, with the runtime folder or
// the data folder as the mount root, and a folder another user can change
// still refuses the vault. shared: the 0711 folder, holding "home" (the
// person's) and "squat" (another user's, open to all).
void RealToolTest::foldersToPassButNotList(const QString& shared) {
    const QString home = shared + QStringLiteral("/home");
    const QByteArray runtimeBefore = qgetenv("XDG_RUNTIME_DIR");
    const QString runtime = home + QStringLiteral("/runtime");
    ASSERT_TRUE(QDir().mkpath(runtime));
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    platform::Roots::setDataHome(home + QStringLiteral("/.local/share"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/.local/share")));
    const std::shared_ptr<void> restore(nullptr, [runtimeBefore](void*) {
        platform::Roots::setDataHome({});
        qputenv("XDG_RUNTIME_DIR", runtimeBefore);
        qunsetenv("XDG_DATA_HOME");
        DiskImageToolSettings::setMountRoot({});
    });
    auto m = env->manager();
    const QString password = randomPassword("durch-");
    for (const bool withRuntime : {true, false}) {
        SCOPED_TRACE(withRuntime);
        if (withRuntime)
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        else
            qunsetenv("XDG_RUNTIME_DIR");
        DiskImageToolSettings::setMountRoot((withRuntime ? runtime : platform::Roots::ownDataFolder()) +
                                            QStringLiteral("/Volumes"));
        VaultResult<VaultRecord> created = m->create(QStringLiteral("Durchgang"), 16 * MiB, password, false);
        ASSERT_TRUE(created.ok()) << qPrintable(created.error().errorDescription());
        EXPECT_TRUE(created.value().bundlePath.startsWith(home)) << qPrintable(created.value().bundlePath);
        VaultResult<VaultRecord> opened = m->open(created.value().id, password, false);
        ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
        ASSERT_EQ(writeSynced(*opened.value().mountPoint + QStringLiteral("/Geheim.txt"), "geheim"), 0);
        ASSERT_TRUE(m->close(created.value().id).ok());

        const QString squat = shared + QStringLiteral("/squat");
        DiskImageToolSettings::setMountRoot(squat + QStringLiteral("/Volumes"));
        VaultResult<VaultRecord> refused = m->open(created.value().id, password, false);
        ASSERT_FALSE(refused.ok());
        EXPECT_TRUE(refused.error().errorDescription().contains(
            QStringLiteral("the folder “%1” can be changed by another user").arg(squat)))
            << qPrintable(refused.error().errorDescription());
        EXPECT_TRUE(QDir(squat).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }
}

TEST_F(RealToolTest, FoldersAPersonMayPassButNotListStopNoVault) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "Root's folder and another user's are made as root";
    const QString shared = env->tree.folder(QStringLiteral("shared"));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0711), 0);
    const QByteArray squat = QFile::encodeName(env->tree.folder(QStringLiteral("shared/squat")));
    ASSERT_EQ(::chown(squat.constData(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(::chmod(squat.constData(), 0777), 0);
    env->tree.folder(QStringLiteral("shared/home"));
    foldersToPassButNotList(shared);
}
TEST_F(RealToolTest, FoldersAPersonMayPassButNotListStopNoVaultAsANormalUser) {
    if (const std::optional<QByteArray> shared = tw::test::unprivilegedArgument())
        return foldersToPassButNotList(QFile::decodeName(*shared));
    const struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "This machine has no user \"nobody\"";
    ::chmod(QFile::encodeName(env->tree.root()).constData(), 0711);
    const QString shared = env->tree.folder(QStringLiteral("shared"));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0711), 0);
    const QByteArray squat = QFile::encodeName(env->tree.folder(QStringLiteral("shared/squat")));
    ASSERT_EQ(::chown(squat.constData(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(::chmod(squat.constData(), 0777), 0);
    const QByteArray home = QFile::encodeName(env->tree.folder(QStringLiteral("shared/home")));
    ASSERT_EQ(::chown(home.constData(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod(home.constData(), 0700), 0);
    rerunAsNormalUser(QFile::encodeName(shared));
}

namespace {

// The superblock of block group g as the image's first superblock places it
// (1 KiB or larger blocks): its offset, or -1.
qint64 superblockOffset(const QString& disk, qint64 group) {
    QFile f(disk);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(1024))
        return -1;
    const QByteArray sb = f.read(1024);
    auto le32 = [&](int at) {
        return qint64(quint8(sb[at])) | qint64(quint8(sb[at + 1])) << 8 | qint64(quint8(sb[at + 2])) << 16 |
               qint64(quint8(sb[at + 3])) << 24;
    };
    if (sb.size() != 1024 || (quint8(sb[56]) | quint8(sb[57]) << 8) != 0xEF53)
        return -1;
    const qint64 blockSize = qint64(1024) << le32(24);
    return (group * le32(32) + le32(20)) * blockSize;
}

bool holdsSuperblock(const QString& disk, qint64 offset) {
    QFile f(disk);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(offset))
        return false;
    const QByteArray sb = f.read(1024);
    return sb.size() == 1024 && quint8(sb[56]) == 0x53 && quint8(sb[57]) == 0xEF;
}

bool zeroAt(const QString& disk, qint64 offset) {
    QFile f(disk);
    return f.open(QIODevice::ReadWrite) && f.seek(offset) && f.write(QByteArray(1024, '\0')) == 1024;
}

}  // namespace

// Both the first superblock and its first backup zeroed: the vault opens,
// whole, from a later backup, and every backup holds the superblock again.
// A backup zeroed alone, which the check never reads, is found and written
// anew, and the person told.
void RealToolTest::bothFirstSuperblocksZeroed() {
    auto m = env->manager();
    const QString password = randomPassword("beide-");
    for (const bool primaryToo : {true, false}) {
        SCOPED_TRACE(primaryToo);
        const std::optional<VaultRecord> created = vaultWith(*m, QStringLiteral("Beide"), 32 * MiB, password,
                                                             {{QStringLiteral("Ordner/Beleg.txt"), fileBytes(6)}});
        ASSERT_TRUE(created);
        const QString disk = diskOf(*created);
        const qint64 first = superblockOffset(disk, 1);
        const qint64 later = superblockOffset(disk, 3);
        ASSERT_GT(first, 0);
        ASSERT_TRUE(holdsSuperblock(disk, later)) << "a 32 MiB image has no backup in group 3";
        ASSERT_TRUE(zeroAt(disk, first));
        if (primaryToo)
            ASSERT_TRUE(zeroAt(disk, 1024));
        VaultResult<VaultRecord> opened = m->open(created->id, password, false);
        ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
        EXPECT_EQ(readFile(*opened.value().mountPoint + QStringLiteral("/Ordner/Beleg.txt")), fileBytes(6));
        const QString notice = m->takeNotice(created->id).value_or(QString());
        EXPECT_TRUE(notice.startsWith(primaryToo ? QStringLiteral("“Beide” is open; its file system's first superblock "
                                                                  "was damaged and was restored from a backup")
                                                 : QStringLiteral("“Beide” is open; a backup of its file system's "
                                                                  "superblock was damaged and was written anew")))
            << qPrintable(notice);
        ASSERT_TRUE(m->close(created->id).ok());
        EXPECT_TRUE(holdsSuperblock(disk, 1024));
        EXPECT_TRUE(holdsSuperblock(disk, first)) << "the first backup was not written again";
        EXPECT_TRUE(run(program("e2fsck"), {"-n", "-f", QFile::encodeName(disk)}).succeeded());
    }
}

TEST_F(RealToolTest, AnImageWithBothFirstSuperblocksZeroedOpensFromALaterBackup) { bothFirstSuperblocksZeroed(); }
TEST_F(RealToolTest, AnImageWithBothFirstSuperblocksZeroedOpensFromALaterBackupAsANormalUser) {
    asNormalUser(&RealToolTest::bothFirstSuperblocksZeroed);
}

// The tool killed during Enlarge, as an out-of-memory kill ends it, once its
// first helper (the check) has ended and before its file system grows: the
// page says what happened and that the vault is whole, which a check has
// just found; the vault opens with its files, and Enlarge then works. The
// kill comes from strace at the tool's first wait for a helper, so where it
// lands is the same on a busy machine.
void RealToolTest::killedEnlarge() {
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    ASSERT_FALSE(strace.isEmpty()) << "strace is not installed; scripts/setup.sh installs it";
    auto m = env->manager();
    const QString password = randomPassword("getötet-");
    const std::optional<VaultRecord> created =
        vaultWith(*m, QStringLiteral("Getötet"), 16 * MiB, password, {{QStringLiteral("kept.txt"), "kept"}});
    ASSERT_TRUE(created);
    const QString wrapper = env->tree.file(
        QStringLiteral("killing-tool"),
        "#!/bin/sh\n"
        "[ \"$1\" = resize ] || exec '" + QFile::encodeName(toolPath()) + "' \"$@\"\n"
        "exec '" + QFile::encodeName(strace) + "' -f -qq -o /dev/null -e trace=waitid "
        "-e inject=waitid:signal=KILL:when=1 '" + QFile::encodeName(toolPath()) + "' \"$@\"\n");
    ASSERT_EQ(::chmod(QFile::encodeName(wrapper).constData(), 0755), 0);
    DiskImageToolSettings::setToolPath(wrapper);
    VaultResult<void> enlarged = m->expandQuota(created->id, 32 * MiB);
    DiskImageToolSettings::setToolPath(toolPath());
    ASSERT_FALSE(enlarged.ok());
    EXPECT_EQ(enlarged.error().errorDescription(),
              QStringLiteral("Enlarging “Getötet” was stopped before its end: the vault tool was ended (signal 9). The "
                             "vault is whole, with its files, at a size of 16.0 MB. Enlarge can be tried again."));
    EXPECT_EQ(m->vaults().value(0).maxSizeBytes, 16 * MiB);
    VaultResult<VaultRecord> opened = m->open(created->id, password, false);
    ASSERT_TRUE(opened.ok()) << qPrintable(opened.error().errorDescription());
    EXPECT_EQ(readFile(*opened.value().mountPoint + QStringLiteral("/kept.txt")), QByteArray("kept"));
    ASSERT_TRUE(m->close(created->id).ok());
    ASSERT_TRUE(m->expandQuota(created->id, 32 * MiB).ok());
    EXPECT_EQ(m->vaults().value(0).maxSizeBytes, 32 * MiB);

    // Killed once its file system had grown: the vault has the size asked,
    // and nothing is left to try again.
    const QString lateKill = env->tree.file(
        QStringLiteral("killed-after"),
        "#!/bin/sh\n"
        "[ \"$1\" = resize ] || exec '" + QFile::encodeName(toolPath()) + "' \"$@\"\n"
        "'" + QFile::encodeName(toolPath()) + "' \"$@\"\n"
        "kill -9 $$\n");
    ASSERT_EQ(::chmod(QFile::encodeName(lateKill).constData(), 0755), 0);
    DiskImageToolSettings::setToolPath(lateKill);
    enlarged = m->expandQuota(created->id, 48 * MiB);
    DiskImageToolSettings::setToolPath(toolPath());
    ASSERT_FALSE(enlarged.ok());
    EXPECT_EQ(enlarged.error().errorDescription(),
              QStringLiteral("Enlarging “Getötet” was stopped before its end: the vault tool was ended (signal 9). The "
                             "vault is whole, with its files, at a size of 48.0 MB, the size asked."));
    EXPECT_EQ(m->vaults().value(0).maxSizeBytes, 48 * MiB);
}

TEST_F(RealToolTest, AToolKilledDuringEnlargeSaysWhatHappenedAndThatTheVaultIsWhole) { killedEnlarge(); }
TEST_F(RealToolTest, AToolKilledDuringEnlargeSaysWhatHappenedAndThatTheVaultIsWholeAsANormalUser) {
    asNormalUser(&RealToolTest::killedEnlarge);
}
