/*
 * Checks how one plug-in path becomes a PluginItem: its host application, its kind, and whether it
 * is an orphan, a system item or part of the user's domain. The fixture tests lay out folders,
 * links and bundles in a sample tree first and build the item afterwards, because the host lookup
 * depends on what exists by then. Two plain tests give bare path strings to the kind and domain
 * functions, with no tree behind them. The last tests cover the set of path keys that drops
 * repeats, and a build that is cancelled.
 */
#include "features/plugins/PluginItemBuilder.h"
#include "platform/SafeFile.h"
#include "tests/features/plugins/PluginFixtures.h"

#include <gtest/gtest.h>

using namespace tw::test;
using namespace tw::test::plugins;

namespace {

// Each test gets a tree of its own, with a home for "ann" and a system root beside it.
class PluginItemBuilderTest : public ::testing::Test {
protected:
    // The initialisers run in the order of declaration: both folders are made in the tree before
    // the roots take them. The application folders start empty, so a host is found only where a
    // test puts one.
    PluginItemBuilderTest() : home(tree.folder("Users/ann")), system(tree.folder("sys")), roots(home, system) {
        tree.folder("sys/Applications/Utilities");
        tree.folder("Users/ann/Applications");
    }

    PluginBuildEnv env(std::function<bool()> cancelled = {}) const {
        return PluginBuildEnv::make(bytes(home), std::move(cancelled));
    }

    // Makes a new environment for each call, so nothing held by an earlier one carries over when a
    // test adds an application between two builds.
    PluginItem build(const QString& path, std::optional<PluginKind> hint = std::nullopt) const {
        const QByteArray url = bytes(path);
        return makePluginItem(platform::Paths::normalized(url), url, hint, env());
    }

    // Keep this order. Members are destroyed in reverse, so the roots go before the tree whose
    // folders they name.
    FixtureTree tree;
    QString home;
    QString system;
    ScopedRoots roots;
};

}  // namespace

TEST_F(PluginItemBuilderTest, OwnerFolderWithBlanksFindsTheApplicationWithout) {
    // The owner folder is "Foo Bar" and the bundle "FooBar.app", so the two match only with the
    // blank left out. The host name shown is CFBundleName, not the name of either folder.
    bundle(tree, "sys/Applications/FooBar.app", "com.foo.bar", "Foo Bar Studio");
    // "Filters" lies in between, so the owner has to be the folder right below "Application
    // Support" and not the plug-in's direct parent.
    const QString plugin = tree.folder("Users/ann/Library/Application Support/Foo Bar/Filters/Glow.bundle");
    const PluginItem item = build(plugin);
    EXPECT_FALSE(item.isOrphan);
    EXPECT_EQ(item.kind, PluginKind::appSupport);
    EXPECT_EQ(item.hostAppName, QStringLiteral("Foo Bar Studio"));
    EXPECT_EQ(item.hostBundleID, QStringLiteral("com.foo.bar"));
    EXPECT_TRUE(item.isUserDomain);
}

TEST_F(PluginItemBuilderTest, MissingOwnerApplicationMakesAnOrphanOnlyInTheUserDomain) {
    const PluginItem user = build(tree.folder("Users/ann/Library/Application Support/Foo Bar/Glow.plugin"));
    EXPECT_TRUE(user.isOrphan);
    EXPECT_EQ(user.kind, PluginKind::orphan);
    // With no application to ask, the owner folder's name serves as host name and the identifier
    // stays unset.
    EXPECT_EQ(user.hostAppName, QStringLiteral("Foo Bar"));
    EXPECT_FALSE(user.hostBundleID);

    // The same layout under the system root also lacks an application, yet it keeps the kind that
    // its place gives it.
    const PluginItem sys = build(tree.folder("sys/Library/Application Support/Foo Bar/Glow.plugin"));
    EXPECT_FALSE(sys.isOrphan);
    EXPECT_FALSE(sys.isUserDomain);
    EXPECT_EQ(sys.kind, PluginKind::appSupport);
}

TEST_F(PluginItemBuilderTest, ContainerHostsFollowTheContainerName) {
    // No Writer.app: never an orphan, named after the container.
    const PluginItem writer =
        build(tree.folder("Users/ann/Library/Containers/com.example.Writer/Data/Library/Plug-Ins/Spell.plugin"),
              PluginKind::sandboxPlugin);
    EXPECT_FALSE(writer.isOrphan);
    EXPECT_EQ(writer.kind, PluginKind::sandboxPlugin);
    // The last part of the container's identifier: "com.example.Writer" gives "Writer".
    EXPECT_EQ(writer.hostAppName, QStringLiteral("Writer"));
    EXPECT_EQ(writer.hostBundleID, QStringLiteral("com.example.Writer"));

    // An installed Writer.app without an identifier drops the container name.
    bundle(tree, "Users/ann/Applications/Writer.app", {}, "Writer Pro");
    const PluginItem installed =
        build(tree.path("Users/ann/Library/Containers/com.example.Writer/Data/Library/Plug-Ins/Spell.plugin"));
    EXPECT_EQ(installed.hostAppName, QStringLiteral("Writer Pro"));
    // The identifier is the installed application's own, even when it has none; the container's is
    // not put in its place.
    EXPECT_FALSE(installed.hostBundleID);

    const PluginItem apple =
        build(tree.folder("Users/ann/Library/Containers/com.apple.Notes/Data/Library/X.bundle"), PluginKind::sandboxPlugin);
    // Neither a Notes application nor a property list exists here, so the container's name alone
    // has to mark the item as a system one.
    EXPECT_TRUE(apple.isSystem);
    EXPECT_FALSE(apple.isOrphan);

    // Application Support inside a container is looked at first.
    const PluginItem nested = build(
        tree.folder("Users/ann/Library/Containers/com.example.Writer/Data/Library/Application Support/Inker/I.plugin"),
        PluginKind::sandboxPlugin);
    // Writer.app is installed by now and could be the host through the container. The "Inker"
    // folder is asked instead, and it has no application.
    EXPECT_TRUE(nested.isOrphan);
    EXPECT_EQ(nested.hostAppName, QStringLiteral("Inker"));
}

TEST_F(PluginItemBuilderTest, EnclosingBundleIsTheNearestAppFolderInAnyCase) {
    bundle(tree, "Users/ann/Library/Tools/Outer.app", "com.outer", "Outer");
    bundle(tree, "Users/ann/Library/Tools/Outer.app/Contents/Inner.APP", "com.inner", "Inner");
    // Both bundles enclose the plug-in. "Inner.APP" is the nearer one, and its upper-case
    // extension must not make the search pass on to "Outer.app".
    const PluginItem item = build(tree.folder("Users/ann/Library/Tools/Outer.app/Contents/Inner.APP/Contents/P.plugin"));
    EXPECT_EQ(item.hostAppName, QStringLiteral("Inner"));
    EXPECT_EQ(item.hostBundleID, QStringLiteral("com.inner"));
    EXPECT_FALSE(item.isOrphan);

    // A file named like an application is no host folder: an orphan wherever it lies.
    tree.file("sys/Library/Odd/Broken.app", "not a bundle");
    // Nothing can exist below a plain file, so this path is only text; the lookup has to cope with
    // a plug-in that is not on disk.
    const QByteArray url = bytes(tree.path("sys/Library/Odd/Broken.app/Q.plugin"));
    const HostResolution host = resolveHostApplication(url, env());
    // The result still names the place where the host should have been, and takes the host name
    // from it without the extension.
    EXPECT_EQ(host.hostURL, bytes(tree.path("sys/Library/Odd/Broken.app")));
    EXPECT_TRUE(host.hostMissing);
    EXPECT_EQ(host.hostAppName, QStringLiteral("Broken"));
    EXPECT_TRUE(makePluginItem(platform::Paths::normalized(url), url, std::nullopt, env()).isOrphan);
}

TEST_F(PluginItemBuilderTest, AppleIdentifiersAndSystemPathsMakeSystemItems) {
    const QString own = bundle(tree, "Users/ann/Library/Application Support/Gone/Apple.plugin", "com.apple.thing");
    const PluginItem a = build(own);
    EXPECT_TRUE(a.isSystem);
    EXPECT_FALSE(a.isOrphan);  // its owner folder has no application, yet it stays
    EXPECT_EQ(a.kind, PluginKind::appSupport);

    // Reached through a link into "/System/".
    tree.folder("sys/System/Library/QuickLook/Core.qlgenerator");
    tree.symlink("Users/ann/Library/QuickLook/Core.qlgenerator", tree.path("sys/System/Library/QuickLook/Core.qlgenerator"));
    const PluginItem linked = build(tree.path("Users/ann/Library/QuickLook/Core.qlgenerator"), PluginKind::quickLook);
    // Both flags go by the link's target: the listed path lies in the home, the target below
    // "/System/".
    EXPECT_TRUE(linked.isSystem);
    EXPECT_FALSE(linked.isUserDomain);

    // "/Library/" alone is not Apple's.
    EXPECT_FALSE(build(bundle(tree, "sys/Library/QuickLook/Third.qlgenerator", "org.third")).isSystem);
}

// The first three rows go by the extension, in mixed case; the last takes the hint's kind. The
// others go by folders, where a container outranks the "Application Support" inside it and a path
// without a known folder ends as appPlugin.
TEST(PluginKindInference, HintThenExtensionThenPlace) {
    struct Case {
        const char* url;
        std::optional<PluginKind> hint;
        PluginKind expected;
    } cases[] = {
        {"/Users/a/Library/Whatever/X.PrefPane", std::nullopt, PluginKind::preferencePane},
        {"/Users/a/Library/X.QLGenerator", std::nullopt, PluginKind::quickLook},
        {"/Users/a/Library/X.mdImporter", std::nullopt, PluginKind::spotlight},
        {"/Users/a/Library/Containers/c/Data/Library/Application Support/X.plugin", std::nullopt,
         PluginKind::sandboxPlugin},
        {"/Library/Application Support/V/X.bundle", std::nullopt, PluginKind::appSupport},
        {"/Library/Audio/Plug-Ins/Components/X.component", std::nullopt, PluginKind::appSupport},
        {"/Library/application support/X.plugin", std::nullopt, PluginKind::appPlugin},  // case-sensitive
        {"/Library/QuickLook/X.bundle", PluginKind::quickLook, PluginKind::quickLook},
    };
    for (const Case& c : cases)
        EXPECT_EQ(inferPluginKind(c.url, c.hint), c.expected) << c.url;
}

// Whole folder names are compared, not leading text: "/home/anna" begins with "/home/ann" but lies
// outside it. A home of "/" already ends in the separator and takes in "/anything", while an empty
// home takes in nothing.
TEST(PluginUserDomain, ResolvedHomeOrBelowItOnly) {
    EXPECT_TRUE(isInUserDomain("/home/ann", "/home/ann"));
    EXPECT_TRUE(isInUserDomain("/home/ann/Library/X.plugin", "/home/ann"));
    EXPECT_FALSE(isInUserDomain("/home/anna/Library/X.plugin", "/home/ann"));
    EXPECT_FALSE(isInUserDomain("/home/an", "/home/ann"));
    EXPECT_TRUE(isInUserDomain("/anything", "/"));
    EXPECT_FALSE(isInUserDomain("/home/ann", ""));
}

TEST_F(PluginItemBuilderTest, HomeBehindALinkStillOwnsItsPlugins) {
    const QString link = tree.symlink("homes/ann", home);
    tree.folder("Users/ann/Library/Application Support/Nobody/N.plugin");
    const QByteArray url = bytes(link + "/Library/Application Support/Nobody/N.plugin");
    // Does not use build(), which would pass the real home. Here home and plug-in are both given
    // through the link, so the two must be resolved alike before they are compared.
    const PluginItem item =
        makePluginItem(platform::Paths::normalized(url), url, std::nullopt, PluginBuildEnv::make(bytes(link)));
    EXPECT_TRUE(item.isUserDomain);
    EXPECT_TRUE(item.isOrphan);
    EXPECT_EQ(item.url, url);  // the item keeps the path as listed
    EXPECT_EQ(item.resolvedPath, platform::Paths::normalized(url));  // and the path the lists compare
    // Another user whose name starts with this one's is not at home here.
    tree.folder("Users/anna/Library/Application Support/Nobody/M.plugin");
    EXPECT_FALSE(build(tree.path("Users/anna/Library/Application Support/Nobody/M.plugin")).isUserDomain);
}

TEST_F(PluginItemBuilderTest, NewItemsAreUnmeasuredWithFreshIdsAndPlainNames) {
    const QString path = tree.file("Users/ann/Library/Audio/Plug-Ins/Reverb.v2.vst3", "x");
    const PluginItem a = build(path, PluginKind::appSupport);
    const PluginItem b = build(path, PluginKind::appSupport);
    EXPECT_EQ(a.size, -1);
    // Two builds of one path differ in id, so an id cannot tell that two items are the same
    // plug-in; the path has to.
    EXPECT_NE(a.id, b.id);
    // Only the last extension goes, so ".v2" stays part of the name.
    EXPECT_EQ(a.name, QStringLiteral("Reverb.v2"));
    EXPECT_TRUE(a.modifiedAt.has_value());
    EXPECT_EQ(build(tree.file("Users/ann/Library/Plain", "x")).name, QStringLiteral("Plain"));
    // A leading dot starts no extension; otherwise the name would be empty.
    EXPECT_EQ(build(tree.file("Users/ann/Library/.hidden", "x")).name, QStringLiteral(".hidden"));
}

TEST_F(PluginItemBuilderTest, FirstOfferOfAPathKeyWins) {
    const QString real = tree.folder("Users/ann/Library/QuickLook/Real.qlgenerator");
    const QString link = tree.symlink("Users/ann/Library/QuickLook/Alias.qlgenerator", real);
    // Shared by both calls below; it is what lets the second one notice the repeat.
    QSet<QByteArray> seen;
    std::vector<PluginItem> results;
    std::optional<PluginItem> built;
    const PluginBuildEnv e = env();
    // The link and its target normalise to one key. The link is offered first, so the item keeps
    // the link's path.
    buildPluginItem(seen, platform::Paths::normalized(bytes(link)), bytes(link), PluginKind::quickLook, e, built, results);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->url, bytes(link));
    std::optional<PluginItem> second;
    buildPluginItem(seen, platform::Paths::normalized(bytes(real)), bytes(real), PluginKind::quickLook, e, second,
                    results);
    // The refused offer leaves its output unset and adds nothing to the results.
    EXPECT_FALSE(second);
    EXPECT_EQ(seen.size(), 1);
    EXPECT_EQ(results.size(), 1u);
}

TEST_F(PluginItemBuilderTest, CancelledBuildStillRecordsWithAnEmptyHost) {
    const QString path = tree.folder("Users/ann/Library/Application Support/Foo/F.plugin");
    const QByteArray url = bytes(path);
    // The test for cancelling says yes from the start. "Foo" has no application, but a lookup that
    // was cut short must not be taken for a missing host, so the item is no orphan.
    const PluginItem item = makePluginItem(platform::Paths::normalized(url), url, std::nullopt, env([] { return true; }));
    EXPECT_FALSE(item.hostAppName);
    EXPECT_FALSE(item.isOrphan);
    EXPECT_EQ(resolveHostApplication(url, env([] { return true; })), HostResolution());
}
