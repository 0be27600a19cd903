#include "platform/DirEntries.h"
#include "tests/common/TestSupport.h"

#include <QFile>

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Magic {
    long value;
    bool fills;
};

}  // namespace

TEST(DirEntries, OnlyFileSystemsThatFillEveryListingEndAtAShortOne) {
    const Magic magics[] = {
        {0xEF53, true},       {0x01021994, true},  {0x9123683E, true}, {0x58465342, true},
        {0x65735546, false} /*fuse*/, {0x6969, false} /*nfs*/, {0xFE534D42, false} /*smb2*/,
        {0x794C7630, false} /*overlay*/, {0x9FA0, false} /*proc*/, {0x4d44, false} /*vfat*/, {0, false},
    };
    for (const Magic& m : magics)
        EXPECT_EQ(platform::listingFillsBuffer(m.value), m.fills) << std::hex << m.value;
    for (const char* type : {"ext4", "ext3", "ext2", "tmpfs", "btrfs", "xfs"})
        EXPECT_TRUE(platform::listingFillsBuffer(std::string_view(type))) << type;
    for (const char* type : {"fuse.sshfs", "fuseblk", "nfs4", "cifs", "overlay", "vfat", "9p", "ext4x", ""})
        EXPECT_FALSE(platform::listingFillsBuffer(std::string_view(type))) << type;
}

// A folder that takes many reads of a small buffer, names of every length up
// to the longest among them: each read that the next entry did not fit in is
// followed by another, whether short reads end the listing or not.
TEST(DirEntries, EveryEntryOnceAcrossFullReads) {
    tw::test::FixtureTree tree;
    std::vector<std::string> made;
    for (int i = 0; i < 120; ++i) {
        QByteArray name = QString("\u00e9t\u00e9-%1-").arg(i).toUtf8();
        name.append(QByteArray((i * 37) % 230, 'n'));
        made.push_back(name.toStdString());
        tree.file(QString::fromUtf8(name), "x");
    }
    made.emplace_back(255, 'L');
    tree.file(QString(255, QLatin1Char('L')), "x");
    std::sort(made.begin(), made.end());

    struct statfs sfs {};
    const QByteArray root = QFile::encodeName(tree.root());
    ASSERT_EQ(::statfs(root.constData(), &sfs), 0);
    const bool fills = platform::listingFillsBuffer(static_cast<long>(sfs.f_type));
    for (const std::size_t size : {std::size_t(600), std::size_t(1024), std::size_t(64 * 1024)}) {
        for (const bool shortReadEnds : {false, fills}) {
            const int fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            platform::ListingBuffer buffer(size);
            std::vector<std::string> seen;
            const bool read = platform::forEachEntry(fd, buffer, [&](const char* name, std::size_t length, std::uint8_t) {
                seen.emplace_back(name, length);
                return true;
            }, shortReadEnds);
            ::close(fd);
            EXPECT_TRUE(read);
            std::sort(seen.begin(), seen.end());
            EXPECT_EQ(seen, made) << "buffer " << size << ", short read ends " << shortReadEnds;
        }
    }
}
