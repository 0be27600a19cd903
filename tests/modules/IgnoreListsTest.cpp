/*
 * Checks the ignore lists, which are arrays of paths saved under a settings key, and the question
 * whether a path falls under one of their entries. Loading standardizes the entries in memory and
 * leaves the saved value alone; adding a new path writes the whole standardized list back.
 * isPathIgnored also standardizes the path it is asked about before it compares.
 */
#include "modules/IgnoreLists.h"

#include "platform/Defaults.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace ignorelists;

namespace {

const QString key = QStringLiteral("settings.ignore.mailAttachments");

class IgnoreListsTest : public ::testing::Test {
protected:
    void SetUp() override { platform::Defaults::setGroupSuiteForTesting(&group); }
    void TearDown() override { platform::Defaults::resetForTesting(); }
    platform::MemoryDefaults group{QStringLiteral("group.com.quelvo.Tarnwick")};
};

TEST_F(IgnoreListsTest, UnreadableValuesLoadAsEmpty) {
    EXPECT_TRUE(loadIgnoreList(key).isEmpty());
    // A lone string is not taken as a list of one entry.
    for (const QVariant& v : {QVariant(QStringLiteral("/a")), QVariant(4)}) {
        group.set(key, v);
        EXPECT_TRUE(loadIgnoreList(key).isEmpty()) << v.toString().toStdString();
    }
}

TEST_F(IgnoreListsTest, AStrayMemberCostsOnlyItself) {
    group.set(key, QVariantList{QStringLiteral("/a/Größe"), 3, QVariantList{QStringLiteral("/n")}, QStringLiteral("/b")});
    EXPECT_EQ(loadIgnoreList(key), (QStringList{QStringLiteral("/a/Größe"), QStringLiteral("/b")}));
    EXPECT_TRUE(isPathIgnored(loadIgnoreList(key), QStringLiteral("/b/x")));
}

TEST_F(IgnoreListsTest, LoadStandardizesWithoutRewriting) {
    // The second entry folds to /Users/a/Baz, the same as the third. Loading keeps both, so
    // callers can meet duplicates.
    const QVariantList stored{QStringLiteral("/Users/a/Foo/"), QStringLiteral("/Users/a/./Bar/../Baz"),
                              QStringLiteral("/Users/a/Baz")};
    group.set(key, stored);
    EXPECT_EQ(loadIgnoreList(key),
              (QStringList{QStringLiteral("/Users/a/Foo"), QStringLiteral("/Users/a/Baz"), QStringLiteral("/Users/a/Baz")}));
    EXPECT_EQ(group.object(key).toList(), stored);
}

TEST_F(IgnoreListsTest, AddWritesOnlyNewPathsAndStandardizesTheRest) {
    group.set(key, QVariantList{QStringLiteral("/Users/a/Foo/")});
    // This equals the saved entry once standardized, so nothing is written and the saved slash
    // stays. Adding New does write, and Foo loses its slash then; New with a slash is known again.
    addToIgnoreList(key, QStringLiteral("/Users/a/Foo"));
    EXPECT_EQ(group.object(key).toList(), QVariantList{QStringLiteral("/Users/a/Foo/")});
    addToIgnoreList(key, QStringLiteral("/Users/a/New"));
    addToIgnoreList(key, QStringLiteral("/Users/a/New/"));
    EXPECT_EQ(group.stringArray(key), (QStringList{QStringLiteral("/Users/a/Foo"), QStringLiteral("/Users/a/New")}));
}

TEST_F(IgnoreListsTest, AnEntryCoversItselfAndWhatIsBelowIt) {
    const QStringList list{QStringLiteral("/Users/a/Mail")};
    EXPECT_TRUE(isPathIgnored(list, QStringLiteral("/Users/a/Mail")));
    EXPECT_TRUE(isPathIgnored(list, QStringLiteral("/Users/a/Mail/x.pdf")));
    EXPECT_TRUE(isPathIgnored(list, QStringLiteral("/Users/a/Mail/sub/../y.pdf")));
    // Mail is a plain text prefix of Mailbox, so a match has to end at a path separator.
    EXPECT_FALSE(isPathIgnored(list, QStringLiteral("/Users/a/Mailbox/x.pdf")));
    // The root already ends in a slash, so it needs care: with another one appended it would cover
    // nothing.
    EXPECT_TRUE(isPathIgnored({QStringLiteral("/")}, QStringLiteral("/anything/at/all")));
    EXPECT_FALSE(isPathIgnored({}, QStringLiteral("/x")));
}

TEST_F(IgnoreListsTest, AnEmptyEntryHidesNothingAndARelativeOneIsTakenFromTheCurrentFolder) {
    // The empty entry has to go before relative ones are resolved, or it would turn into the
    // current folder and hide everything below it.
    group.set(key, QVariantList{QString(), QStringLiteral("rel/./x/"), QStringLiteral("/Users/a/Keep")});
    const QStringList list = loadIgnoreList(key);
    EXPECT_EQ(list, (QStringList{QDir::cleanPath(QDir::currentPath() + QStringLiteral("/rel/x")),
                                 QStringLiteral("/Users/a/Keep")}));
    EXPECT_FALSE(isPathIgnored(list, QStringLiteral("/Users/b/Other")));
    EXPECT_FALSE(isPathIgnored({QString()}, QStringLiteral("/Users/b/Other")));
    addToIgnoreList(key, QString());
    EXPECT_EQ(group.object(key).toList().size(), 3);  // nothing written
}

}  // namespace

namespace {

TEST(IgnoreListPaths, DotsAndSlashesFoldAsText) {
    // A .. at the root is dropped, so /../../.. ends at /, while ..a is an ordinary name and
    // stays.
    const std::pair<const char*, const char*> cases[] = {
        {"/../a", "/a"}, {"/..", "/"}, {"/../../..", "/"}, {"/..a/b", "/..a/b"}, {"//a//b/", "/a/b"}, {"/a/./b/../c", "/a/c"}, {"/", "/"}, {"/Ünï/cödé/", "/Ünï/cödé"}};
    for (const auto& [in, want] : cases)
        EXPECT_EQ(ignorelists::standardizedPath(QString::fromUtf8(in)), QString::fromUtf8(want)) << in;
}

}  // namespace
