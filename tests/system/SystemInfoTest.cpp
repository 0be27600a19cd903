/*
 * Checks the texts and figures that SystemInfo gives about the machine, together with the
 * HostFacts and RootDisk readers. The formatting functions are called with plain values, so their
 * rounding and limits can be tested alone. For the rest a HostFixture supplies the proc, sys and
 * root files; a test writes these first and then compares both the raw facts and the finished
 * texts. The picture test builds its own file tree and sets the roots to it.
 */
#include "HostFixture.h"
#include "platform/HostFacts.h"
#include "platform/RootDisk.h"
#include "system/SystemInfo.h"
#include "tests/common/LyingJpegs.h"
#include "tests/common/TestSupport.h"

#include <QBuffer>

#include <gtest/gtest.h>

TEST(SystemInfoTexts, ByteCountsAndCapacities) {
    // Units step by 1000 and the unit is chosen before rounding: 999'999 bytes are 999.999 KB,
    // which one decimal turns into "1000.0 KB" and not "1.0 MB". PB is the last unit, so larger
    // counts just grow in front of it.
    const struct {
        std::uint64_t bytes;
        const char* text;
    } formatted[] = {{0, "0.0 B"},         {999, "999.0 B"},        {1000, "1.0 KB"},
                     {999'999, "1000.0 KB"}, {1'500'000'000, "1.5 GB"}, {1'000'000'000'000'000, "1.0 PB"},
                     {1'000'000'000'000'000'000, "1000.0 PB"}};
    for (const auto& c : formatted)
        EXPECT_EQ(SystemInfo::formatBytes(c.bytes), QLatin1String(c.text)) << c.bytes;

    // Whole numbers only, with TB taking over at 950 GB: one byte less still reads "950 GB", while
    // 0.95 TB rounds up to "1 TB". 2.5 TB becomes 3, so halves go up and not to the even number.
    const struct {
        std::uint64_t bytes;
        const char* text;
    } capacities[] = {{0, "0 GB"},
                      {949'999'999'999, "950 GB"},
                      {950'000'000'000, "1 TB"},
                      {2'500'000'000'000, "3 TB"},
                      {499'500'000'000, "500 GB"}};
    for (const auto& c : capacities)
        EXPECT_EQ(SystemInfo::capacityText(c.bytes), QLatin1String(c.text)) << c.bytes;
}

TEST(SystemInfoTexts, UptimeMemoryAndVersions) {
    // Seconds are dropped, and once a larger unit appears the smaller ones stay even at zero, as
    // in "1h 0m". 1'000'000 s is 11 days (950'400 s), 13 hours (46'800 s) and 46 minutes, with 40
    // s left over.
    const struct {
        std::int64_t s;
        const char* text;
    } uptimes[] = {{0, "0m"},           {59, "0m"},          {3599, "59m"},         {3600, "1h 0m"},
                   {86'399, "23h 59m"}, {86'400, "1d 0h 0m"}, {90'061, "1d 1h 1m"}, {1'000'000, "11d 13h 46m"}};
    for (const auto& c : uptimes)
        EXPECT_EQ(SystemInfo::uptimeText(c.s), QLatin1String(c.text)) << c.s;

    // Memory counts 1024-based gigabytes: 17'179'869'184 is 16 × 1024³. The next two cases show
    // rounding to the nearest whole number: 8.5 goes up to 9, and one byte short of 8 is still 8,
    // where truncation would give 7.
    EXPECT_EQ(SystemInfo::memoryText(17'179'869'184), QStringLiteral("Memory 16 GB"));
    EXPECT_EQ(SystemInfo::memoryText(std::int64_t(8.5 * 1073741824.0)), QStringLiteral("Memory 9 GB"));
    EXPECT_EQ(SystemInfo::memoryText(8LL * 1073741824 - 1), QStringLiteral("Memory 8 GB"));

    // A major version without a name of its own gives the bare "macOS"; 16 falls in the jump from
    // 15 to 26.
    EXPECT_EQ(SystemInfo::marketingNameForMajor(10), QStringLiteral("macOS"));
    EXPECT_EQ(SystemInfo::marketingNameForMajor(16), QStringLiteral("macOS"));
    EXPECT_EQ(SystemInfo::marketingNameForMajor(26), QStringLiteral("macOS Tahoe"));
    EXPECT_EQ(SystemInfo::imageAssetForMarketingName(QStringLiteral("macOS Sonoma")), QStringLiteral("OS_Sonoma"));
    EXPECT_EQ(SystemInfo::versionText(15, 0, 0), QStringLiteral("15.0.0"));
    // The keywords are what follows "macOS", with its space and without. The bare name leaves
    // nothing to search for, and an empty keyword list gives a null picture.
    EXPECT_EQ(SystemInfo::osKeywords(QStringLiteral("macOS Big Sur")), (QStringList{"Big Sur", "BigSur"}));
    EXPECT_TRUE(SystemInfo::osKeywords(QStringLiteral("macOS")).isEmpty());
    EXPECT_TRUE(SystemInfo::desktopPicture({}).isNull());
}

TEST(SystemInfoTexts, ProcessorText) {
    // An empty brand and an absent one read the same, and a core count of 0 leaves out the
    // parentheses.
    EXPECT_EQ(SystemInfo::processorText(QString(), 0), QStringLiteral("Processor CPU"));
    EXPECT_EQ(SystemInfo::processorText(std::nullopt, 0), QStringLiteral("Processor CPU"));
    EXPECT_EQ(SystemInfo::processorText(QStringLiteral("Apple M1"), 8), QStringLiteral("Processor Apple M1 (8-Core)"));
    // "(R)" is removed but "(TM)" and the trailing "CPU" stay; outer spaces are trimmed.
    EXPECT_EQ(SystemInfo::cleanProcessorBrand(QStringLiteral("Intel(R) Core(TM) i7-9750H CPU")),
              QStringLiteral("Intel Core(TM) i7-9750H CPU"));
    EXPECT_EQ(SystemInfo::cleanProcessorBrand(QStringLiteral("  Plain Brand ")), QStringLiteral("Plain Brand"));
}

TEST(SystemInfoTexts, PurgeableCapacity) {
    const std::uint64_t GB = 1'000'000'000;
    // The result is the gain over the first argument: 120 − 100 = 20, even though the third figure
    // would give only 10. When the second figure brings no gain the third one counts, 110 − 100 =
    // 10, and with neither present the result is 0.
    EXPECT_EQ(SystemInfo::purgeableCapacity(100 * GB, 120 * GB, 110 * GB), 20 * GB);
    EXPECT_EQ(SystemInfo::purgeableCapacity(100 * GB, 100 * GB, 110 * GB), 10 * GB);
    EXPECT_EQ(SystemInfo::purgeableCapacity(100 * GB, std::nullopt, std::nullopt), 0u);
}

TEST(HostFacts, ReadsTheFactsOfAFixtureMachine) {
    HostFixture host;
    // Processors 0 and 1 share package 0 and core 0, while processor 2 has core 1: three logical
    // processors on two physical cores.
    host.proc("cpuinfo",
              "processor\t: 0\nmodel name\t: Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz\nphysical id\t: 0\ncore id\t: 0\n\n"
              "processor\t: 1\nmodel name\t: Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz\nphysical id\t: 0\ncore id\t: 0\n\n"
              "processor\t: 2\nmodel name\t: Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz\nphysical id\t: 0\ncore id\t: 1\n\n");
    host.proc("meminfo", "MemTotal:       16384000 kB\nMemFree:  1000 kB\nHugePages_Total:       0\n");
    // The fraction is dropped: 90061 s = 86400 + 3600 + 60 + 1, hence "1d 1h 1m". The second
    // number in the file plays no part in that.
    host.proc("uptime", "90061.57 12345.00\n");
    host.sys("class/dmi/id/product_name", "MacBookPro15,1\n");
    // PRETTY_NAME is the name shown, although NAME is present too.
    host.root("etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n"
                                "LOGO=debian-logo\n");

    EXPECT_EQ(platform::HostFacts::processorBrand(), QStringLiteral("Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz"));
    EXPECT_EQ(platform::HostFacts::physicalCores(), 2) << "distinct package and core pairs";
    EXPECT_EQ(platform::HostFacts::logicalCores(), 3);
    EXPECT_EQ(SystemInfo::coreCount(), 2);
    EXPECT_EQ(SystemInfo::processorText(), QStringLiteral("Processor Intel Core(TM) i7-9750H CPU @ 2.60GHz (2-Core)"));
    EXPECT_EQ(platform::HostFacts::physicalMemory(), 16384000LL * 1024);
    EXPECT_EQ(SystemInfo::uptime(), QStringLiteral("1d 1h 1m"));
    EXPECT_EQ(SystemInfo::hardwareModel(), QStringLiteral("MacBookPro15,1"));
    EXPECT_EQ(SystemInfo::osMarketingName(), QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
    EXPECT_EQ(SystemInfo::osVersion(), QStringLiteral("12")) << "as os-release writes it";
    EXPECT_EQ(platform::HostFacts::osRelease().logo, QStringLiteral("debian-logo"));

    // The topology in /sys wins over /proc/cpuinfo, and "online" counts
    // processors.
    for (int cpu = 0; cpu < 4; ++cpu) {
        // The core ids come out as 0, 1, 0, 1 within package 0, which makes two distinct pairs for
        // four processors.
        host.sys(QStringLiteral("devices/system/cpu/cpu%1/topology/physical_package_id").arg(cpu), "0\n");
        host.sys(QStringLiteral("devices/system/cpu/cpu%1/topology/core_id").arg(cpu), QByteArray::number(cpu % 2) + "\n");
    }
    // The range 0-3 gives four processors and the single 6 a fifth, where cpuinfo lists only
    // three.
    host.sys("devices/system/cpu/online", "0-3,6\n");
    EXPECT_EQ(platform::HostFacts::physicalCores(), 2);
    EXPECT_EQ(platform::HostFacts::logicalCores(), 5);
}

TEST(HostFacts, NumbersTooLargeForTheirTypeAreNoFacts) {
    HostFixture host;
    // MemTotal here is the largest signed 64-bit number, so turning kB into bytes (× 1024) would
    // overflow; the entry is left out instead of wrapping. HugePages_Total has no unit, is not
    // multiplied and still fits. MemFree shows that one bad line does not spoil the others.
    host.proc("meminfo", "MemTotal:  9223372036854775807 kB\nMemFree:  1000 kB\nHugePages_Total:  9223372036854775807\n");
    host.proc("cpuinfo", "processor\t: 0\n\nprocessor\t: 1\n");
    // This range would hold 2147483648 processors, one more than a 32-bit int can count, so the
    // two cpuinfo entries are used.
    host.sys("devices/system/cpu/online", "0-2147483647\n");

    const auto info = platform::HostFacts::memInfo();
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->contains("MemTotal")) << "does not fit in bytes";
    EXPECT_EQ(info->value("MemFree"), 1000 * 1024);
    EXPECT_EQ(info->value("HugePages_Total"), 9223372036854775807LL) << "a plain count is kept as it is";
    EXPECT_EQ(platform::HostFacts::physicalMemory(), 0);
    EXPECT_EQ(platform::HostFacts::logicalCores(), 2) << "an impossible processor list: the cpuinfo count";
}

TEST(HostFacts, AnEmptyMachineGivesTheDefinedFallbacks) {
    HostFixture host;
    EXPECT_EQ(SystemInfo::processorText(), QStringLiteral("Processor CPU"));
    EXPECT_EQ(SystemInfo::coreCount(), 0);
    EXPECT_EQ(SystemInfo::memoryText(), QStringLiteral("Memory 0 GB"));
    EXPECT_EQ(SystemInfo::uptime(), QStringLiteral("0m"));
    EXPECT_EQ(SystemInfo::hardwareModel(), QString());
    EXPECT_EQ(SystemInfo::osMarketingName(), QStringLiteral("Linux"));
    EXPECT_EQ(SystemInfo::osVersion(), QStringLiteral("\u2014")) << "no version is made up";
    EXPECT_TRUE(SystemInfo::osImage().isNull());
    EXPECT_EQ(SystemInfo::deviceSymbol(), QStringLiteral("desktopcomputer"));
    // The test writes no mount table, yet the total must be above zero; its exact value is not
    // checked.
    const auto cap = SystemInfo::volumeCapacity();
    EXPECT_EQ(cap.volumeName, QStringLiteral("/")) << "no label: the name of its mount point";
    EXPECT_GT(cap.totalCapacity, 0u);
    EXPECT_EQ(cap.purgeableCapacity, 0u);
}

TEST(RootDisk, FindsTheWholeDiskOfTheRootMount) {
    HostFixture host;
    host.sysFolder("block/sda/sda1");
    host.sys("block/sda/queue/rotational", "1\n");
    host.sysFolder("block/nvme0n1/nvme0n1p2");
    host.sys("block/nvme0n1/queue/rotational", "0\n");
    host.sys("dev/block/8:1/uevent", "MAJOR=8\nMINOR=1\nDEVNAME=sda1\nDEVTYPE=partition\n");

    // The first two cases are solved by the partition's folder under block; the nvme one has no
    // dev/block entry to help. "/dev/root" names no such partition, so 8:1 leads through the
    // uevent file's DEVNAME=sda1 to sda. The mapper device and the overlay match neither way and
    // give no disk.
    const struct {
        const char* source;
        unsigned major, minor;
        std::optional<QString> disk;
    } cases[] = {{"/dev/sda1", 8, 1, QStringLiteral("sda")},
                 {"/dev/nvme0n1p2", 259, 2, QStringLiteral("nvme0n1")},
                 {"/dev/root", 8, 1, QStringLiteral("sda")},
                 {"/dev/mapper/vg-root", 253, 0, std::nullopt},
                 {"overlay", 0, 40, std::nullopt}};
    for (const auto& c : cases) {
        platform::RootMount m;
        m.source = c.source;
        m.major = c.major;
        m.minor = c.minor;
        EXPECT_EQ(platform::RootDisk::wholeDisk(m), c.disk) << c.source;
    }
    EXPECT_EQ(platform::RootDisk::solidState(QStringLiteral("sda")), platform::SolidState::rotational);
    EXPECT_EQ(platform::RootDisk::solidState(QStringLiteral("nvme0n1")), platform::SolidState::solidState);
    // Without a rotational file the kind stays undetermined; neither kind is assumed. A name
    // holding path parts gives the same answer.
    EXPECT_EQ(platform::RootDisk::solidState(QStringLiteral("vda")), platform::SolidState::undetermined);
    EXPECT_EQ(platform::RootDisk::solidState(QStringLiteral("../sda")), platform::SolidState::undetermined);
}

TEST(RootDisk, MountTableLabelAndStorageSummary) {
    HostFixture host;
    // The last mount over "/" is the one in force; spaces come escaped.
    host.proc("self/mountinfo",
              "1 0 8:2 / / ro - ext4 /dev/sda2 ro\n"
              "2 1 8:1 / / rw,relatime shared:1 master:2 - btrfs /dev/sda1 rw\n");
    host.sysFolder("block/sda/sda1");
    host.sys("block/sda/queue/rotational", "1\n");
    // The link's name is the label, with \x20 for a space, and its target ends in the mounted
    // partition's name, sda1. The label is found by that match and then unescaped.
    host.rootSymlink("dev/disk/by-label/Daten\\x20Platte", "../../sda1");
    const auto m = platform::RootDisk::mount();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->source, QByteArray("/dev/sda1"));
    EXPECT_EQ(m->fileSystemType, QStringLiteral("btrfs"));
    EXPECT_EQ(m->major, 8u);
    EXPECT_EQ(platform::RootDisk::volumeLabel(*m), QStringLiteral("Daten Platte"));
    EXPECT_EQ(SystemInfo::volumeCapacity().volumeName, QStringLiteral("Daten Platte"));
    // "HDD" depends on the whole chain: the mount table gives sda1, its whole disk is sda, and
    // that disk's rotational file says 1. Only the start of the text is compared, because the test
    // does not set the size.
    const auto [text, total] = SystemInfo::storageSummary();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Storage HDD "))) << text.toStdString();
    EXPECT_GT(total, 0);
}

// The desktop picture under the system root is anyone's file: it is read as
// every picture from outside is, at no more than the Overview draws, and one
// whose header lies is not decoded.
TEST(SystemInfoPictures, TheDesktopPictureIsReadWithinTheDecodingBounds) {
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots(tree.path(QStringLiteral("home")), tree.path(QStringLiteral("system")));
    const QString folder = QStringLiteral("system/System/Library/Desktop Pictures/");
    // Twice as wide as high, so the scaled size shows that the ratio is kept: 2400 shrinks to 512
    // and 1200 × 512 / 2400 = 256.
    QImage wide(2400, 1200, QImage::Format_RGB32);
    wide.fill(qRgb(20, 90, 160));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(wide.save(&buffer, "JPEG"));
    // JPEG bytes under a .heic name still load, so the extension does not decide the decoder. The
    // keyword "Sonoma" is only part of the file name.
    tree.file(folder + QStringLiteral("Sonoma Horizont.heic"), jpeg);
    const QImage picture = SystemInfo::desktopPicture({QStringLiteral("Sonoma")});
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(512, 256));

    // The header claims 14000 × 14000, or 196 million pixels, about 784 MB at four bytes each,
    // while the data behind it is a small JPEG. The claimed size has to be judged before any
    // decoding.
    tree.file(folder + QStringLiteral("Big Sur.heic"), tw::test::withFrameSize(tw::test::smallJpeg(), 14000, 14000));
    EXPECT_TRUE(SystemInfo::desktopPicture({QStringLiteral("Big Sur")}).isNull());
}
