/*
 * Pins the table of 21 bar modules: their raw names, their order and some of the texts shown for
 * them. Raw strings go in through initRawValue or decode and come out through rawValue or encode,
 * and the tests check that both directions agree for each entry of allCases. Order and spelling
 * are compared with a literal list, so adding, renaming or moving a module fails here until that
 * list is changed too.
 */
#include "modules/BarModule.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

TEST(BarModule, RawValuesMatchExactlyAndNothingElse) {
    struct Case {
        const char* raw;
        std::optional<BarModule::Case> expected;
    };
    const Case cases[] = {
        {"spaceAnalyzer", BarModule::spaceAnalyzer},
        {"browser", BarModule::browser},
        {"junkFiles", BarModule::junkFiles},
        {"SpaceAnalyzer", std::nullopt},
        {" spaceAnalyzer", std::nullopt},
        {"spaceAnalyzer ", std::nullopt},
        {"", std::nullopt},
        {"junk", std::nullopt},
        {"Space Analyzer", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto m = BarModule::initRawValue(QString::fromUtf8(c.raw));
        ASSERT_EQ(m.has_value(), c.expected.has_value()) << c.raw;
        // A rejected name holds no value to read. The ASSERT above has already matched presence
        // with the expectation, so a skipped comparison hides nothing.
        if (m)
            EXPECT_EQ(m->value(), *c.expected) << c.raw;
    }
}

TEST(BarModule, TableHasTwentyOneCasesInOrder) {
    const auto& all = BarModule::allCases();
    ASSERT_EQ(all.size(), 21);
    EXPECT_EQ(all.first().rawValue(), "spaceAnalyzer");
    EXPECT_EQ(all.last().rawValue(), "browser");
    // Indexes count from zero: browser is the last of 21 entries, so 20, and junkFiles is the
    // seventeenth, so 16.
    EXPECT_EQ(BarModule::initRawValue("browser")->index(), 20);
    EXPECT_EQ(BarModule::initRawValue("junkFiles")->index(), 16);

    const QStringList expected{"spaceAnalyzer", "largeOldFiles", "duplicateFinder", "similarPhotos", "downloads",
                               "screenshots", "uninstallApps", "leftovers", "updater", "pluginManager",
                               "installers", "recentItems", "fileShredder", "photoMetadata", "vaults",
                               "startupItems", "junkFiles", "mailAttachments", "trash", "systemUpdateCache",
                               "browser"};
    QStringList raws;
    QSet<QString> titles, ids;
    for (int i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].index(), i);
        raws << all[i].rawValue();
        ids << all[i].id();
        titles << all[i].title();
        EXPECT_FALSE(all[i].symbolName().isEmpty());
    }
    EXPECT_EQ(raws, expected);
    // The sets drop repeats, so they reach 21 only when no two modules share an id or a title.
    EXPECT_EQ(ids.size(), 21);
    EXPECT_EQ(titles.size(), 21);
}

TEST(BarModule, TitlesAndSymbolsKeepTheirPunctuation) {
    EXPECT_EQ(BarModule(BarModule::largeOldFiles).title(), "Large & Old Files Finder");
    EXPECT_EQ(BarModule(BarModule::pluginManager).title(), "Plug-ins");
    EXPECT_EQ(BarModule(BarModule::duplicateFinder).title(), "Duplicate Files Finder");
    EXPECT_EQ(BarModule(BarModule::updater).symbolName(), "arrow.triangle.2.circlepath.circle");
    EXPECT_EQ(BarModule(BarModule::browser).symbolName(), "safari");
}

TEST(BarModule, EveryCaseSurvivesBothConversions) {
    for (BarModule m : BarModule::allCases()) {
        EXPECT_EQ(BarModule::initRawValue(m.rawValue()), m);
        EXPECT_EQ(BarModule::decode(m.encode()), m);
        // Inside JSON it is a plain string.
        const QByteArray json = QJsonDocument(QJsonArray{m.encode()}).toJson(QJsonDocument::Compact);
        EXPECT_EQ(json, "[\"" + m.rawValue().toUtf8() + "\"]");
        EXPECT_EQ(BarModule::decode(QJsonDocument::fromJson(json).array().at(0).toString()), m);
    }
    EXPECT_FALSE(BarModule::decode("junk").has_value());
    EXPECT_EQ(BarModule::decode("junkFiles")->value(), BarModule::junkFiles);
}

TEST(BarModule, EqualityAndHashFollowTheId) {
    EXPECT_EQ(BarModule(BarModule::trash), *BarModule::initRawValue("trash"));
    EXPECT_NE(BarModule(BarModule::trash), BarModule(BarModule::junkFiles));
    // Each module goes in twice, once from the table and once rebuilt from its raw name. The 42
    // insertions end as 21 members only if equal modules also hash alike.
    QSet<BarModule> set;
    for (BarModule m : BarModule::allCases())
        set << m << *BarModule::initRawValue(m.rawValue());
    EXPECT_EQ(set.size(), 21);
}
