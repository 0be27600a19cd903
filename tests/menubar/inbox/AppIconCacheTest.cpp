/*
 * Runs the icon cache over fixture application folders: which bundles the folder search yields,
 * what a preload keeps once its bundles are deleted, what stands in for an application that was
 * never cached, and when a rendered icon gives way to its source. Where it matters which icon came
 * back, the bundles have one solid colour and the test reads the middle pixel. The preload test
 * steers time through a TestClock and waits on the count of completed preloads before it looks
 * anything up.
 */
#include "menubar/inbox/AppIconCache.h"
#include "platform/MainThread.h"
#include "tests/common/TestSupport.h"
#include "tests/menubar/inbox/InboxFixtures.h"

#include <gtest/gtest.h>

#include <QDir>

using platform::Clock;
using platform::TestClock;
using tw::test::FixtureTree;
using tw::test::makeAppBundle;
using tw::test::pumpUntil;
using tw::test::ScopedRoots;

namespace {

QColor centre(const QImage& image) {
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

}  // namespace

TEST(AppIconCache, FindsBundlesAtTheTopAndOneFolderDownButNeverThroughLinks) {
    FixtureTree tree;
    const QString root = tree.folder(QStringLiteral("Applications"));
    makeAppBundle(root + QStringLiteral("/Top Ä.app"), QStringLiteral("com.t.Top"));
    makeAppBundle(root + QStringLiteral("/Utilities/Util.app"), QStringLiteral("com.u.Util"));
    makeAppBundle(root + QStringLiteral("/Tools/More/Deep.app"), QStringLiteral("com.d.Deep"));
    makeAppBundle(tree.path(QStringLiteral("elsewhere/Linked.app")), QStringLiteral("com.l.Linked"));
    tree.symlink(QStringLiteral("Applications/Linked folder"), tree.path(QStringLiteral("elsewhere")));
    // The root is given twice and one folder does not exist: the list must hold no duplicates, and
    // the missing folder must not spoil it. Deep.app lies two folders down and Linked.app is
    // reached only through the link, so both stay out.
    const QStringList found = AppIconCache::installedApplicationPaths({root, root, tree.path("missing")});
    EXPECT_EQ(found, QStringList({root + QStringLiteral("/Top Ä.app"), root + QStringLiteral("/Utilities/Util.app")}));
}

TEST(AppIconCache, RemovedAppKeepsTheIconRenderedAtThePreload) {
    FixtureTree tree;
    TestClock clock;
    // Made current before the cache exists, so that the refresh is timed by this clock and
    // advance() can bring it on.
    Clock::setCurrent(&clock);
    const QString root = tree.folder(QStringLiteral("Applications"));
    const QString withID = makeAppBundle(root + QStringLiteral("/Example.app"), QStringLiteral("com.Example.App"), Qt::red);
    const QString noID = makeAppBundle(root + QStringLiteral("/Plain.app"), QString(), Qt::blue);
    {
        // The inner scope destroys the cache before the test clock is taken away.
        AppIconCache cache({root});
        cache.start();
        // The bundles may go only after the first preload is done, or there would be no icons to
        // keep.
        ASSERT_TRUE(pumpUntil([&] { return cache.completedPreloads() == 1; }));
        ASSERT_TRUE(QDir(withID).removeRecursively());
        ASSERT_TRUE(QDir(noID).removeRecursively());

        // By identifier in any case (before the path), else by the reference path as written.
        const auto byID = cache.cachedIcon(QStringLiteral("COM.example.app"), root + QStringLiteral("/Plain.app"));
        ASSERT_TRUE(byID);
        EXPECT_EQ(byID->size(), QSize(128, 128));
        EXPECT_EQ(centre(*byID), QColor(Qt::red));
        // The "/./" must not hide the entry. The bundle is gone from disk, so the blue can only
        // come from the preload.
        const QImage byPath = cache.iconFor(std::nullopt, std::nullopt, root + QStringLiteral("/./Plain.app"));
        EXPECT_EQ(centre(byPath), QColor(Qt::blue));

        // Refreshed hourly: a new bundle shows up after the next tick.
        makeAppBundle(root + QStringLiteral("/Later.app"), QStringLiteral("com.l.Later"), Qt::green);
        clock.advance(AppIconCache::refreshInterval);
        ASSERT_TRUE(pumpUntil([&] { return cache.completedPreloads() == 2; }));
        EXPECT_TRUE(cache.cachedIcon(QStringLiteral("com.l.later"), std::nullopt));
        // Entries are never dropped.
        EXPECT_TRUE(cache.cachedIcon(QStringLiteral("com.example.app"), std::nullopt));
    }
    Clock::setCurrent(nullptr);
}

TEST(AppIconCache, UncachedAppFallsBackToTheTrashCopyThenThePlaceholder) {
    FixtureTree tree;
    ScopedRoots roots(tree.folder(QStringLiteral("home")), tree.folder(QStringLiteral("sys")));
    // Never started and given a folder that does not exist, so each lookup below misses the cache.
    AppIconCache cache({tree.path(QStringLiteral("none"))});
    const QString trashed = makeAppBundle(tree.path(QStringLiteral("home/.Trash/Gone.app")), QString(), Qt::yellow);
    EXPECT_EQ(centre(cache.iconFor(std::nullopt, trashed, tree.path(QStringLiteral("sys/Applications/Gone.app")))),
              QColor(Qt::yellow));
    const QImage fallback = cache.iconFor(QStringLiteral("com.nobody.Knows"), std::nullopt, QStringLiteral("/nowhere"));
    EXPECT_FALSE(fallback.isNull());
}

TEST(AppIconCache, RenderingThatLeavesTheCentreTransparentKeepsTheSource) {
    // Only the top row is opaque, so the middle stays transparent at any scale.
    QImage ring(64, 64, QImage::Format_ARGB32);
    ring.fill(Qt::transparent);
    for (int x = 0; x < 64; ++x)
        ring.setPixelColor(x, 0, Qt::black);
    QImage faint(64, 64, QImage::Format_ARGB32);
    faint.fill(QColor(255, 0, 0, 2));  // alpha below 0.02
    QImage solid(64, 64, QImage::Format_ARGB32);
    solid.fill(Qt::red);
    // The size tells which image came back: 64 is the untouched source, 128 the rendering.
    EXPECT_EQ(AppIconCache::renderIcon(ring, 128).size(), QSize(64, 64));
    EXPECT_EQ(AppIconCache::renderIcon(faint, 128).size(), QSize(64, 64));
    EXPECT_EQ(AppIconCache::renderIcon(solid, 128).size(), QSize(128, 128));
}
