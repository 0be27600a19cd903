#include "modules/OwnFiles.h"

#include <gtest/gtest.h>

TEST(OwnFiles, OurFoldersAndIdentifiersBelowTheHomeOrSystemRootAreOurs) {
    // A home and a system root that carry our names themselves.
    const QString home = QStringLiteral("/data/Tarnwick/home/Quelvo");
    const QString sys = QStringLiteral("/data/Tarnwick/sys");
    struct Case {
        const char* path;
        bool own;
    } cases[] = {
        {"/data/Tarnwick/home/Quelvo/Library/Application Support/Quelvo", true},
        {"/data/Tarnwick/home/Quelvo/Library/Application Support/quelvo/ResidueRules.json", true},
        {"/data/Tarnwick/home/Quelvo/Library/Caches/com.quelvo.Tarnwick", true},
        {"/data/Tarnwick/home/Quelvo/Library/Caches/com.quelvo.Tarnwick/History Copies", true},
        {"/data/Tarnwick/home/Quelvo/Library/Preferences/com.quelvo.tarnwick.Menubar.plist", true},
        {"/data/Tarnwick/home/Quelvo/Library/Group Containers/group.com.quelvo.Tarnwick", true},
        {"/data/Tarnwick/sys/Library/Application Support/Tarnwick", true},
        {"/data/Tarnwick/sys/Library/LaunchDaemons/com.quelvo.Tarnwick.helper.plist", true},
        // Our home and root names are not looked at; lookalikes are not ours.
        {"/data/Tarnwick/home/Quelvo/Library/Caches/Ünïcode", false},
        {"/data/Tarnwick/sys/Library/Application Support/Other", false},
        {"/data/Tarnwick/home/Quelvo/Library/Caches/com.quelvo.TarnwickPro", false},
        {"/data/Tarnwick/home/Quelvo/Library/Caches/Quelvo Tools", false},
        {"/elsewhere/Tarnwick", true},
        {"/elsewhere/Tarnwick/x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ownfiles::isOwnFile(QByteArray(c.path), home, sys), c.own) << c.path;
    EXPECT_TRUE(ownfiles::isOwnFile("/Library/Application Support/Tarnwick/DisabledLaunchAgents", home, "/"));

    EXPECT_TRUE(ownfiles::isOwnIdentifier(QStringLiteral("COM.quelvo.tarnwick")));
    EXPECT_TRUE(ownfiles::isOwnIdentifier(QStringLiteral("com.quelvo.Tarnwick.Vault")));
    EXPECT_FALSE(ownfiles::isOwnIdentifier(QStringLiteral("com.quelvo.TarnwickPro")));
}
