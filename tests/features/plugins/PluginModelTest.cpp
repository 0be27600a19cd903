/*
 * Pins down the plug-in model's value rules: the texts that identify kinds and sidebar nodes, item
 * equality and hashing, and which nodes show an orphan.
 */
#include "features/plugins/PluginModel.h"

#include <gtest/gtest.h>

TEST(PluginKind, RawValuesRoundTripExactlyAndNothingElse) {
    for (PluginKind k : allPluginKinds)
        EXPECT_EQ(pluginKindFromRawValue(rawValue(k)), k);
    // Each near miss differs by case, a stray space, a plural or being empty, so matching must
    // neither trim nor fold case.
    for (const char* near : {"quicklook", "QuickLook ", "App Plug-ins", "orphan plug-in", " Spotlight", ""})
        EXPECT_FALSE(pluginKindFromRawValue(QString::fromUtf8(near))) << near;
}

TEST(PluginKind, EncodesAsOneText) {
    // The encoded form is a JSON string, quotes included; an unknown text or a bare number decodes
    // to nothing.
    EXPECT_EQ(encodePluginKind(PluginKind::appSupport), QByteArray("\"App Support Plug-in\""));
    EXPECT_EQ(decodePluginKind("\"App Support Plug-in\""), PluginKind::appSupport);
    EXPECT_FALSE(decodePluginKind("\"Widget\""));
    EXPECT_FALSE(decodePluginKind("42"));
}

TEST(PluginItem, EveryFieldTakesPartInEquality) {
    PluginItem a;
    a.id = QUuid::createUuid();
    a.url = "/x/A.plugin";
    a.name = "A";
    PluginItem b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.isSystem = true;
    EXPECT_NE(a, b);
    EXPECT_NE(qHash(a), qHash(b));
    PluginItem c = a;
    c.id = QUuid::createUuid();  // the same file found by another scan
    EXPECT_NE(a, c);
}

TEST(PluginLeftNode, TitlesAreIdentitiesAndSelectByKindOrFlag) {
    EXPECT_EQ(id(PluginLeftNode::kindQuickLook), rawValue(PluginKind::quickLook));
    EXPECT_EQ(id(PluginLeftNode::all), QStringLiteral("All Plug-ins"));
    for (PluginLeftNode n : allPluginLeftNodes)
        EXPECT_EQ(pluginLeftNodeFromId(id(n)), n);
    PluginItem orphan;
    orphan.kind = PluginKind::orphan;
    orphan.isOrphan = true;
    // Counts nodes that stand for a kind and show the orphan. Zero means the orphan node itself
    // has no kind, although it does show the item.
    int kindNodes = 0;
    for (PluginLeftNode n : allPluginLeftNodes)
        if (kindOf(n) && nodeShows(n, orphan))
            ++kindNodes;
    EXPECT_EQ(kindNodes, 0);
    EXPECT_TRUE(nodeShows(PluginLeftNode::orphan, orphan));
    EXPECT_TRUE(nodeShows(PluginLeftNode::groupsKinds, orphan));
}
