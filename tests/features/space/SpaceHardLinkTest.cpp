// Sizes on a real scan where one file has several names: the bytes on disk
// are counted once, as the disk holds them once.
#include "tests/common/TestSupport.h"
#include "tests/deletion/DeletionTestSupport.h"
#include "tests/features/space/SpaceFakes.h"

#include "scan/DirectoryAccessManager.h"

#include <gtest/gtest.h>

using namespace tw::test::space;
using Stage = SpaceAnalyzerVM::Stage;

// Three names of one file lie in sibling folders beside an unrelated file. Which name gets the
// bytes is left open, so the checks work on the sum over the names.
TEST(SpaceAnalyzerHardLinks, AFileWithSeveralNamesIsCountedOnce) {
    tw::test::FixtureTree tree;
    tree.sizedFile(QStringLiteral("home/ann/Backups/mon/movie.mov"), 800000);
    tree.hardlink(QStringLiteral("home/ann/Backups/tue/movie.mov"), QStringLiteral("home/ann/Backups/mon/movie.mov"));
    tree.hardlink(QStringLiteral("home/ann/Backups/wed/movie.mov"), QStringLiteral("home/ann/Backups/mon/movie.mov"));
    tree.sizedFile(QStringLiteral("home/ann/Backups/wed/notes.txt"), 40000);
    const QString home = tree.path(QStringLiteral("home/ann"));
    tw::test::ScopedRoots roots(home);
    DirectoryAccessManager::shared().setReadableCheckForTesting([](const QString&) { return true; });

    SpaceAnalyzerVM vm;
    vm.setRootChoice(TWRootChoice::home());
    // Any root choice now resolves to the fixture's home, so this has to be in place before
    // startScan.
    vm.rootURLOf = [home](const TWRootChoice&) { return std::optional<QString>(home); };
    vm.startScan();
    // Waiting for landing as well ends the wait early if the scan falls back there; the next
    // assertion then tells the two apart.
    ASSERT_TRUE(tw::test::pumpUntil([&] { return vm.stage() == Stage::results || vm.stage() == Stage::landing; },
                                    60000));
    ASSERT_EQ(vm.stage(), Stage::results);
    const SizeTree& t = *vm.scanTreeFull();
    const std::uint32_t notes = at(t, "Backups/wed/notes.txt");
    ASSERT_NE(notes, space::kNoNode);
    qint64 movieBytes = 0;
    int named = 0;
    for (const char* day : {"mon", "tue", "wed"}) {
        const std::uint32_t movie = at(t, QByteArray("Backups/") + day + "/movie.mov");
        ASSERT_NE(movie, space::kNoNode) << day;  // every name is shown
        movieBytes += t.size(movie);
        named += t.size(movie) > 0 ? 1 : 0;
    }
    EXPECT_GE(movieBytes, 800000);
    // A range is used because space on disk can be rounded up to whole blocks. Counting all three
    // names would give at least 2,400,000.
    EXPECT_LT(movieBytes, 2 * 800000);  // one copy's bytes, under one of its names
    EXPECT_EQ(named, 1);
    // The folder totals must leave out the repeated names too, not just the leaves.
    EXPECT_EQ(t.size(at(t, "Backups")), movieBytes + t.size(notes));
    EXPECT_EQ(t.size(0), t.size(at(t, "Backups")));
}
