/*
 * Builds what the tests stand on: temporary file trees, very deep folder chains, swapped platform
 * roots, a private mount and hand-made property lists. The scoped types undo in their destructors
 * what their constructors set up. Two functions run the current test again in a child process, as
 * an ordinary user or as a fresh process, and mark the child by an environment variable. A test
 * asks for that mark first and starts the child when it is unset; otherwise each child would start
 * another.
 */
#include "tests/common/TestSupport.h"

#include "platform/Defaults.h"
#include "platform/Roots.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::test {

FixtureTree::FixtureTree() { EXPECT_TRUE(dir_.isValid()); }

namespace {
// Shared memory is a preference, not a promise: where /dev/shm is missing or not writable, the
// tree lands in the usual temporary folder.
QString memoryTemplate() {
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    if (shm.isDir() && shm.isWritable())
        return QStringLiteral("/dev/shm/tw-fixture-XXXXXX");
    return QDir::tempPath() + QStringLiteral("/tw-fixture-XXXXXX");
}
}  // namespace

FixtureTree::FixtureTree(InMemory) : dir_(memoryTemplate()) { EXPECT_TRUE(dir_.isValid()); }

QString FixtureTree::path(const QString& relative) const {
    return relative.isEmpty() ? root() : root() + QLatin1Char('/') + relative;
}

QString FixtureTree::file(const QString& relative, const QByteArray& contents) {
    const QString p = path(relative);
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << p.toStdString();
    f.write(contents);
    return p;
}

// The bytes are really written, so the file is not sparse, and the whole content is held in memory
// first.
QString FixtureTree::sizedFile(const QString& relative, qint64 bytes, char fill) {
    return file(relative, QByteArray(static_cast<qsizetype>(bytes), fill));
}

QString FixtureTree::folder(const QString& relative) {
    const QString p = path(relative);
    QDir().mkpath(p);
    return p;
}

QString FixtureTree::symlink(const QString& relative, const QString& target) {
    const QString p = path(relative);
    QDir().mkpath(QFileInfo(p).absolutePath());
    // The target is stored as given, not resolved against the tree: a relative one counts from the
    // link's own folder, and it may dangle.
    EXPECT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(p).constData()), 0);
    return p;
}

QString FixtureTree::hardlink(const QString& relative, const QString& existingRelative) {
    const QString p = path(relative);
    QDir().mkpath(QFileInfo(p).absolutePath());
    EXPECT_EQ(::link(QFile::encodeName(path(existingRelative)).constData(), QFile::encodeName(p).constData()), 0);
    return p;
}

QString FixtureTree::fifo(const QString& relative) {
    const QString p = path(relative);
    QDir().mkpath(QFileInfo(p).absolutePath());
    EXPECT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0644), 0);
    return p;
}

bool FixtureTree::exists(const QString& relative) const {
    // lstat looks at the entry itself, so a symlink whose target is gone still exists here.
    struct stat st {};
    return ::lstat(QFile::encodeName(path(relative)).constData(), &st) == 0;
}

ScopedRoots::ScopedRoots(const QString& home, const QString& systemRoot)
    : oldHome_(platform::Roots::home()), oldConfigHome_(platform::Roots::configHome()) {
    platform::Roots::setHome(home);
    platform::Roots::setConfigHome(home + QStringLiteral("/.config"));
    platform::Roots::setSystemRoot(systemRoot);
    platform::Defaults::resetForTesting();
}

ScopedRoots::~ScopedRoots() {
    platform::Roots::setHome(oldHome_);
    platform::Roots::setConfigHome(oldConfigHome_);
    // The system root is not saved by the constructor: it goes back to empty, whatever it was
    // before.
    platform::Roots::setSystemRoot(QString());
    platform::Defaults::resetForTesting();
}

// Each level is made and entered relative to the folder above it, so no call gets the whole path
// and the chain may grow past the system's path limit. Depth 3 with the name "d" gives
// parent/d/d/d.
DeepChain::DeepChain(const QString& parent, int depth, const QByteArray& bottomFile, const QByteArray& contents,
                     const QByteArray& folderName)
    : parent_(QFile::encodeName(parent)), depth_(depth), file_(bottomFile), name_(folderName) {
    int fd = ::open(parent_.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The result of mkdirat is not looked at: a folder already there will do, and a real failure
    // shows when the openat below returns a negative descriptor, which ends the loop.
    for (int i = 0; i < depth_ && fd >= 0; ++i) {
        ::mkdirat(fd, name_.constData(), 0755);
        const int next = ::openat(fd, name_.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        // The parent is closed before the next round, so the depth is not bound by the limit on
        // open files.
        fd = next;
    }
    EXPECT_GE(fd, 0) << "could not build the chain";
    if (fd >= 0 && !file_.isEmpty()) {
        const int f = ::openat(fd, file_.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        // A failed open needs no check of its own: write on descriptor -1 returns -1, which never
        // equals the size.
        EXPECT_EQ(::write(f, contents.constData(), static_cast<size_t>(contents.size())), contents.size());
        ::close(f);
    }
    if (fd >= 0)
        ::close(fd);
}

DeepChain::~DeepChain() {
    // Down to the bottom, then up through ".." removing one level at a time.
    int fd = ::open(parent_.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Counts the levels really entered, since the chain may be partly built or a test may have
    // removed its lower end. If one of three levels is gone, this stops at 2 and two are removed.
    int reached = 0;
    while (fd >= 0 && reached < depth_) {
        const int next = ::openat(fd, name_.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            break;
        ::close(fd);
        fd = next;
        ++reached;
    }
    if (fd < 0)
        return;
    // The file lies at full depth, so after an early stop this folder is not the one that holds
    // it.
    if (reached == depth_ && !file_.isEmpty())
        ::unlinkat(fd, file_.constData(), 0);
    for (; reached > 0; --reached) {
        // A folder is removed by name from its parent, hence the step up first. One that still
        // holds something else stays, as the result of unlinkat is ignored.
        const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = up;
        if (fd < 0)
            return;
        ::unlinkat(fd, name_.constData(), AT_REMOVEDIR);
    }
    ::close(fd);
}

// For a deep chain this can be longer than a single system call accepts as a path.
QByteArray DeepChain::bottom() const {
    QByteArray p = parent_;
    p.reserve(p.size() + (name_.size() + 1) * depth_);
    for (int i = 0; i < depth_; ++i)
        p += "/" + name_;
    return p;
}

namespace {
const char kUnprivilegedArgument[] = "TW_TEST_UNPRIVILEGED_ARGUMENT";
}

std::optional<QByteArray> unprivilegedArgument() {
    // Asks whether the variable is set, not whether it has text, so an empty argument still marks
    // the child.
    if (!qEnvironmentVariableIsSet(kUnprivilegedArgument))
        return std::nullopt;
    return qgetenv(kUnprivilegedArgument);
}

namespace {
const char kNewProcess[] = "TW_TEST_NEW_PROCESS";

// The current test run again by `program` (this program, or a runner in
// front of it given `lead`), alone and once.
int rerunCurrentTest(const QString& program, QStringList lead, const QProcessEnvironment& env, QByteArray* output) {
    // Null outside a running test, so the rerun functions must be called from a test's body.
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QString::fromLatin1(info->test_suite_name()) + QLatin1Char('.') +
                           QString::fromLatin1(info->name());
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Behind a runner such as setpriv, "--" ends the runner's own options, and the test flags that
    // follow go to this program.
    if (program != QCoreApplication::applicationFilePath())
        lead << QStringLiteral("--") << QCoreApplication::applicationFilePath();
    child.start(program, lead << QStringLiteral("--gtest_filter=") + filter << QStringLiteral("--gtest_repeat=1"));
    // Generous: only a hang turns into a failure. A sanitized build on a
    // loaded machine takes minutes to open every page of a whole window.
    if (!child.waitForFinished(400000)) {
        child.kill();
        child.waitForFinished();
    }
    if (output)
        *output = child.readAll();
    // A child that crashed, or was killed above for hanging, has no exit code of its own; 128
    // keeps it apart from the 0 and 1 of a finished test run.
    if (child.exitStatus() != QProcess::NormalExit)
        return 128;
    return child.exitCode();
}
}  // namespace

// Without a value the case could not be run, and skipReason, which must not be null, says why.
// Otherwise the value is the child's exit code.
std::optional<int> rerunUnprivileged(const QByteArray& argument, QString* skipReason, QByteArray* output) {
    const struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody) {
        *skipReason = QStringLiteral("this machine has no user \"nobody\"");
        return std::nullopt;
    }
    const QString setpriv = QStringLiteral("/usr/bin/setpriv");
    if (::access(QFile::encodeName(setpriv).constData(), X_OK) != 0) {
        *skipReason = QStringLiteral("no setpriv to run a case as an ordinary user");
        return std::nullopt;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kUnprivilegedArgument), QString::fromLocal8Bit(argument));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));  // root's bus refuses another user
    // Without --clear-groups the child would keep root's supplementary groups and the access they
    // give.
    return rerunCurrentTest(setpriv,
                            {QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                             QStringLiteral("--regid=%1").arg(nobody->pw_gid), QStringLiteral("--clear-groups")},
                            env, output);
}

bool inNewProcess() { return qEnvironmentVariableIsSet(kNewProcess); }

int rerunInNewProcess(QByteArray* output, const QStringList& environment) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Splits at the first "=", so "A=b=c" sets A to "b=c".
    for (const QString& variable : environment)
        env.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    // Set after the caller's variables, so that none of them can replace the mark.
    env.insert(QString::fromLatin1(kNewProcess), QStringLiteral("1"));
    return rerunCurrentTest(QCoreApplication::applicationFilePath(), {}, env, output);
}

// True means that the mount worked and `body` ran, not that its checks passed. There is no
// unmount: the mount goes with its namespace once the last thread in it ends.
bool withMountOn(const QString& mountPoint, const std::function<void()>& body, QString* skipReason) {
    bool mounted = false;
    QString reason;
    // unshare() gives only the calling thread a namespace of its own, so the
    // mount is seen by that thread and the threads it starts, and by nothing
    // else on the machine.
    std::thread t([&] {
        if (::unshare(CLONE_NEWNS) != 0) {
            reason = QStringLiteral("no mount namespace: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        // A new namespace inherits shared propagation; unless everything is made private first,
        // the tmpfs could appear in the rest of the system too.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tw-test", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=4m") != 0) {
            reason = QStringLiteral("cannot mount: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        mounted = true;
        QFile f(mountPoint + QStringLiteral("/inside.bin"));
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray(1 << 20, 'm'));
        f.close();
        body();
    });
    // The join also makes `mounted` and `reason`, written by the other thread, ready to be read
    // here.
    t.join();
    if (!mounted && skipReason)
        *skipReason = reason;
    return mounted;
}

QByteArray binaryPlist(const std::vector<PlistObject>& objects) {
    // References count from 0, so 256 objects would still fit one byte, but two are used from
    // there on.
    const int refSize = objects.size() < 256 ? 1 : objects.size() < 65536 ? 2 : 4;
    // Writes the highest byte first: 300 in two bytes becomes 0x01 0x2C.
    auto put = [](QByteArray* out, quint64 v, int size) {
        for (int i = size - 1; i >= 0; --i)
            out->append(char((v >> (8 * i)) & 0xFF));
    };
    QByteArray out("bplist00");
    std::vector<quint64> offsets;
    for (const PlistObject& o : objects) {
        offsets.push_back(quint64(out.size()));
        // Raw bytes go in unchanged, and references are not checked against the number of objects,
        // so a test can also write a malformed list.
        if (!o.raw.isEmpty()) {
            out.append(o.raw);
            continue;
        }
        out.append(char(o.marker));
        for (quint64 r : o.refs)
            put(&out, r, refSize);
    }
    const quint64 table = quint64(out.size());
    for (quint64 off : offsets)
        put(&out, off, 4);
    // The trailer is 32 bytes: six zeros, the offset size, the reference size, then the object
    // count, the top object and the table's position in eight bytes each. The top object is 0, so
    // the root must come first in `objects`.
    out.append(QByteArray(6, '\0'));
    out.append(char(4));
    out.append(char(refSize));
    put(&out, objects.size(), 8);
    put(&out, 0, 8);
    put(&out, table, 8);
    return out;
}

// Each array holds just the next object, and the last is empty. Two levels give objects at offsets
// 8, 10 and 12 and the table at 13; zero levels give one empty array.
QByteArray nestedBinaryPlist(int levels) {
    std::vector<PlistObject> objects;
    for (int i = 0; i < levels; ++i)
        objects.push_back({{}, 0xA1, {quint64(i + 1)}});
    objects.push_back({{}, 0xA0, {}});
    return binaryPlist(objects);
}

// All openings come before all closings, so `close` must end exactly what one `open` starts.
QByteArray nestedXmlPlist(int levels, const QByteArray& open, const QByteArray& close) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>deep</key>" +
           open.repeated(levels) + close.repeated(levels) + "</dict></plist>";
}

}  // namespace tw::test
