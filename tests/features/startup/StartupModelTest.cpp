/*
 * Checks how startup sections map to their stored names and how entries are gathered into groups.
 * The grouping test feeds hand-made entries to groupEntries, then compares the group names in
 * order and looks closer at the icon or items of some groups.
 */
#include "features/startup/StartupModel.h"

#include <gtest/gtest.h>

namespace {

// An argument left out stays nullopt, which sends groupEntries on to its next way of naming the
// group.
StartupEntry entry(const QString& name, std::optional<QString> bundleID = std::nullopt,
                   std::optional<QString> parent = std::nullopt) {
    StartupEntry e;
    e.id = QUuid::createUuid();
    e.name = name;
    e.bundleID = std::move(bundleID);
    e.parentAppPath = std::move(parent);
    return e;
}

}  // namespace

TEST(StartupModel, SectionsKeepTheirRawValues) {
    for (StartupSection s : allStartupSections)
        EXPECT_EQ(startupSectionFromRawValue(rawValue(s)), s);
    EXPECT_EQ(rawValue(StartupSection::globalLaunchDaemons), QStringLiteral("globalLaunchDaemons"));
    EXPECT_FALSE(startupSectionFromRawValue(QStringLiteral("LoginItems")));
    EXPECT_TRUE(isGlobal(StartupSection::globalLaunchAgents));
    EXPECT_FALSE(isGlobal(StartupSection::userLaunchAgents));
}

TEST(StartupModel, GroupsByParentApplicationThenBundleIdentifierThenName) {
    // Nine entries make eight groups, as both com.foo entries share Foo.app. "My.app Tools.app"
    // loses each ".app" and gives "My Tools"; "com.example.agent" gives its last part, "agent";
    // "..." has no part to give, so the name "dots" is used.
    const QList<StartupEntry> entries = {
        entry(QStringLiteral("zeta"), QStringLiteral("com.foo.zeta"), QStringLiteral("/Applications/Foo.app")),
        entry(QStringLiteral("Helper"), std::nullopt, QStringLiteral("/Applications/My.app Tools.app")),
        entry(QStringLiteral("agent task"), QStringLiteral("com.example.agent")),
        entry(QStringLiteral("dots"), QStringLiteral("...")),
        entry(QStringLiteral("tool"), QStringLiteral("org.x.tool"), QStringLiteral("/usr/local/bin/tool")),
        entry(QStringLiteral("alpha"), QStringLiteral("com.foo.alpha"), QStringLiteral("/Applications/Foo.app")),
        entry(QStringLiteral("beta")),
        entry(QStringLiteral("Alpha")),
        entry(QStringLiteral("gamma")),
    };
    const QList<StartupGroup> groups = groupEntries(entries);
    QStringList names;
    for (const StartupGroup& g : groups)
        names << g.groupName;
    // The order ignores case: by character code "Foo" would come before "agent".
    EXPECT_EQ(names, (QStringList{QStringLiteral("agent"), QStringLiteral("Alpha"), QStringLiteral("beta"),
                                  QStringLiteral("dots"), QStringLiteral("Foo"), QStringLiteral("gamma"),
                                  QStringLiteral("My Tools"), QStringLiteral("tool")}));
    const StartupGroup& foo = groups[4];
    EXPECT_EQ(foo.iconPath, QStringLiteral("/Applications/Foo.app"));
    // Stops here on a short list, before the items are indexed. "alpha" comes first although
    // "zeta" was passed in first.
    ASSERT_EQ(foo.items.size(), 2);
    EXPECT_EQ(foo.items[0].name, QStringLiteral("alpha"));
    EXPECT_EQ(groups[7].iconPath, QStringLiteral("/usr/local/bin/tool"));  // not an application, still its icon
    EXPECT_EQ(groups[0].iconPath, std::nullopt);
}
