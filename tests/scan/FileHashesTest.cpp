#include "scan/FileHashes.h"

#include "tests/common/TestSupport.h"

#include <QCryptographicHash>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <utility>
#include <vector>

namespace {

using tw::test::FixtureTree;

QByteArray bytes(const QString& path) { return QFile::encodeName(path); }

// Every byte differs from its neighbours, so a sample taken one byte off
// gives another digest.
QByteArray patterned(qint64 size) {
    QByteArray data(static_cast<qsizetype>(size), Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[static_cast<qsizetype>(i)] = static_cast<char>((i * 31 + i / 251 + 7) % 256);
    return data;
}

QByteArray sha256(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha256); }

const QByteArray kEmptyDigest =
    QByteArray::fromHex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

TEST(FileHashes, Sha256KnownVectorsAnyChunkSize) {
    FixtureTree tree;
    const struct {
        QByteArray contents;
        QByteArray digestHex;
    } vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {QByteArray(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    int index = 0;
    for (const auto& v : vectors) {
        const QByteArray path = bytes(tree.file(QStringLiteral("v%1").arg(index++), v.contents));
        for (const qint64 chunk : {qint64(1), qint64(4096), qint64(65537), qint64(0x200000)}) {
            if (chunk == 1 && v.contents.size() > 1000)
                continue;  // a megabyte one byte at a time proves nothing more
            const auto digest = fullHashOfFile(path, chunk);
            ASSERT_TRUE(digest) << index << " chunk " << chunk;
            EXPECT_EQ(digest->toHex(), v.digestHex) << index << " chunk " << chunk;
        }
    }
}

TEST(FileHashes, EmptyFileQuickHashIsTheEmptyDigestAndEqualsFullHash) {
    FixtureTree tree;
    const QByteArray path = bytes(tree.file(QStringLiteral("empty")));
    EXPECT_EQ(quickHashOfFile(path), kEmptyDigest);
    EXPECT_EQ(fullHashOfFile(path), kEmptyDigest);
}

// The digest must be exactly that of the samples the table names, in order.
TEST(FileHashes, QuickHashSamplesTheTableOffsets) {
    const std::vector<std::pair<qint64, std::vector<qint64>>> table = {
        {0, {}},
        {1, {0}},
        {1024, {0}},
        {1025, {0, 0, 1}},
        {2048, {0, 512, 1024}},
        {3072, {0, 1024, 2048}},
        {3073, {0, 1024, 2048, 2049}},
        {3074, {0, 1024, 2049, 2050}},  // (2·S)/3, not 2·(S/3)
        {10000, {0, 3333, 6666, 8976}},
    };
    FixtureTree tree;
    for (const auto& [size, offsets] : table) {
        const QByteArray data = patterned(size);
        const QByteArray path = bytes(tree.file(QStringLiteral("s%1").arg(size), data));
        QByteArray expected = size <= 1024 ? data : QByteArray();
        for (const qint64 offset : offsets)
            if (size > 1024)
                expected += data.mid(static_cast<qsizetype>(offset), 1024);
        EXPECT_EQ(quickHashOfFile(path), sha256(expected)) << "size " << size;
    }
}

// One changed byte at each edge of each sample of a 10,000-byte file (and
// just outside it): the quick hash sees exactly the sampled bytes, the full
// hash sees every byte.
TEST(FileHashes, QuickHashSeesOnlySampledBytes) {
    const struct {
        qint64 offset;
        bool sampled;
    } cases[] = {
        {0, true},     {1023, true},  {1024, false}, {3332, false}, {3333, true},
        {4356, true},  {4357, false}, {6665, false}, {6666, true},  {7689, true},
        {7690, false}, {8975, false}, {8976, true},  {9999, true},
    };
    FixtureTree tree;
    const QByteArray original = patterned(10000);
    const QByteArray base = bytes(tree.file(QStringLiteral("base"), original));
    const auto baseQuick = quickHashOfFile(base);
    const auto baseFull = fullHashOfFile(base);
    ASSERT_TRUE(baseQuick && baseFull);
    for (const auto& c : cases) {
        QByteArray changed = original;
        changed[static_cast<qsizetype>(c.offset)] = static_cast<char>(changed[static_cast<qsizetype>(c.offset)] ^ 0x5a);
        const QByteArray path = bytes(tree.file(QStringLiteral("changed%1").arg(c.offset), changed));
        const auto quick = quickHashOfFile(path);
        const auto full = fullHashOfFile(path);
        ASSERT_TRUE(quick && full);
        EXPECT_EQ(*quick != *baseQuick, c.sampled) << "offset " << c.offset;
        EXPECT_NE(*full, *baseFull) << "offset " << c.offset;
    }
}

TEST(FileHashes, NothingForWhatIsNotAReadableRegularFile) {
    FixtureTree tree;
    const QByteArray missing = bytes(tree.path(QStringLiteral("missing")));
    const QByteArray folder = bytes(tree.folder(QStringLiteral("folder")));
    // Opening a FIFO for reading would block until a writer comes; the hashes
    // must return at once with nothing.
    const QByteArray fifo = bytes(tree.fifo(QStringLiteral("pipe.jpg")));
    for (const QByteArray& path : {missing, folder, fifo}) {
        EXPECT_FALSE(quickHashOfFile(path)) << path.constData();
        EXPECT_FALSE(fullHashOfFile(path)) << path.constData();
        EXPECT_FALSE(perceptualHash64OfImage(path)) << path.constData();
    }
    EXPECT_FALSE(fullHashOfFile(bytes(tree.file(QStringLiteral("f"), "x")), 0));
}

// Root reads any file, so as root the check runs in a child that has given
// up its rights; the child only opens, fails and exits.
TEST(FileHashes, UnreadableFileHasNoHash) {
    FixtureTree tree;
    const QByteArray path = bytes(tree.file(QStringLiteral("secret"), "contents"));
    ASSERT_EQ(::chmod(path.constData(), 0), 0);
    auto check = [&path] { return !quickHashOfFile(path) && !fullHashOfFile(path); };
    if (::geteuid() != 0) {
        EXPECT_TRUE(check());
        return;
    }
    ASSERT_EQ(::chmod(QFile::encodeName(tree.root()).constData(), 0755), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: hashed without permission, 2: could not drop rights";
}

// A read error is not the end of the file: /proc/self/mem is a regular file
// whose first page fails to read with EIO.
TEST(FileHashes, ReadErrorGivesNoFullHash) {
    EXPECT_FALSE(fullHashOfFile("/proc/self/mem"));
}

TEST(FileHashes, SymlinksFollowedOnlyWhenAsked) {
    FixtureTree tree;
    tree.file(QStringLiteral("target"), "abc");
    const QByteArray link = bytes(tree.symlink(QStringLiteral("link"), tree.path(QStringLiteral("target"))));
    EXPECT_EQ(fullHashOfFile(link, 0x200000, true)->toHex(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(quickHashOfFile(link, true), fullHashOfFile(link, 0x200000, true));
    EXPECT_FALSE(fullHashOfFile(link, 0x200000, false));
    EXPECT_FALSE(quickHashOfFile(link, false));
}

}  // namespace

namespace {

// A regular file with a size whose reads fail: the power attributes of a
// system device that has no autosuspend answer EIO.
std::optional<QByteArray> fileThatFailsToRead() {
    for (const char* path : {"/sys/devices/system/cpu/power/autosuspend_delay_ms",
                             "/sys/devices/system/cpu/cpu0/power/autosuspend_delay_ms",
                             "/sys/devices/system/memory/power/autosuspend_delay_ms"}) {
        const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        char c;
        const bool fails = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && ::pread(fd, &c, 1, 0) < 0;
        ::close(fd);
        if (fails)
            return QByteArray(path);
    }
    return std::nullopt;
}

}  // namespace

TEST(FileHashes, QuickHashReadErrorGivesNoHash) {
    const std::optional<QByteArray> path = fileThatFailsToRead();
    if (!path)
        GTEST_SKIP() << "no readable-looking file that fails to read on this machine";
    EXPECT_FALSE(quickHashOfFile(*path));
    EXPECT_FALSE(fullHashOfFile(*path));
}
