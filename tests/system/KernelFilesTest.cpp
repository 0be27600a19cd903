/*
 * Runs the kernel file readers on real files, folders and a FIFO in a temporary tree. Content
 * comes back whole or up to a given cap, and whatever cannot be read or parsed comes back as an
 * empty result.
 */
#include "platform/KernelFiles.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

TEST(KernelFiles, ReadsToTheEndUpToTheCapAndOpensOnlyRegularFiles) {
    tw::test::FixtureTree tree;
    // Bigger than one read and than the 4096 bytes sysfs claims.
    QByteArray big;
    // Each line has at least 13 bytes, so the file passes 26000 bytes and a reader that stops
    // after one 4096-byte block fails.
    for (int i = 0; i < 2000; ++i)
        big += "cpu" + QByteArray::number(i) + " 1 2 3 4\n";
    const QString stat = tree.file(QStringLiteral("prüf/stat"), big);
    EXPECT_EQ(platform::KernelFiles::read(stat), big);
    EXPECT_EQ(platform::KernelFiles::read(stat, 10), big.left(10));

    // A FIFO with a friendly name never hangs the reader; folders are no files.
    EXPECT_FALSE(platform::KernelFiles::read(tree.fifo(QStringLiteral("prüf/meminfo"))));
    EXPECT_FALSE(platform::KernelFiles::read(tree.folder(QStringLiteral("prüf/net"))));
    EXPECT_FALSE(platform::KernelFiles::read(tree.path(QStringLiteral("prüf/missing"))));

    // Only the first line counts and its leading blank is dropped: " 42\nrest\n" gives 42.
    EXPECT_EQ(platform::KernelFiles::integer(tree.file(QStringLiteral("prüf/n"), " 42\nrest\n")), 42);
    EXPECT_FALSE(platform::KernelFiles::integer(tree.file(QStringLiteral("prüf/t"), "forty-two\n")));
    // A first line without text is reported as no line, not as an empty string.
    EXPECT_FALSE(platform::KernelFiles::line(tree.file(QStringLiteral("prüf/e"), "\n")));
}

TEST(KernelFiles, EntriesInNumericOrder) {
    tw::test::FixtureTree tree;
    // Made out of order on purpose. Plain text order would put hwmon10 before hwmon2; comparing
    // the digits as a number puts 2 before 10.
    for (const char* n : {"hwmon10", "hwmon2", "hwmon1", "card0-DP-1", "card0"})
        tree.folder(QStringLiteral("c/") + QLatin1String(n));
    EXPECT_EQ(platform::KernelFiles::entries(tree.path(QStringLiteral("c"))),
              (QStringList{"card0", "card0-DP-1", "hwmon1", "hwmon2", "hwmon10"}));
}
