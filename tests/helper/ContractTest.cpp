/*
 * Checks the JSON form of the helper's results and requests, and the names archived files get.
 * Values are built with the types' own factories, written with toJson and read again with
 * fromJson, while hand-written text shows what the readers must refuse with an empty optional. No
 * file is touched and the tests share no state, so they can run in any order.
 */
#include "helper/contract/PrivilegedHelperXPC.h"
#include "helper/contract/StartupToggleResult.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// QJsonObject gives its keys sorted, so the expected lists are alphabetical; text that is not an
// object gives none.
QStringList keysOf(const QByteArray& json) { return QJsonDocument::fromJson(json).object().keys(); }

}  // namespace

TEST(StartupToggleResultJson, WritesOnlyTheValuesThatArePresent) {
    EXPECT_EQ(StartupToggleResult::success().toJson(), QByteArray(R"({"ok":true})"));
    EXPECT_EQ(keysOf(StartupToggleResult::failure(QStringLiteral("File not found")).toJson()),
              (QStringList{QStringLiteral("error"), QStringLiteral("ok")}));
    const QByteArray archived = StartupToggleResult::success(QStringLiteral("/a/b (1).plist")).toJson();
    EXPECT_EQ(keysOf(archived), (QStringList{QStringLiteral("newPath"), QStringLiteral("ok")}));
    EXPECT_EQ(StartupToggleResult::fromJson(archived)->newPath, QStringLiteral("/a/b (1).plist"));
}

TEST(StartupToggleResultJson, ReadsStrictly) {
    struct Case {
        const char* json;
        std::optional<StartupToggleResult> expected;
    };
    // A null error reads as no error at all, so that case must equal a default result.
    StartupToggleResult noMessage;
    StartupToggleResult withPath = StartupToggleResult::success(QStringLiteral("/x/y"));
    // A known key of the wrong type refuses the whole text, while an unknown key such as extra is
    // passed over.
    const Case cases[] = {
        {"", std::nullopt},
        {"not json", std::nullopt},
        {"[true]", std::nullopt},
        {R"({"ok":1})", std::nullopt},
        {R"({"error":"x"})", std::nullopt},
        {R"({"ok":false,"error":5})", std::nullopt},
        {R"({"ok":true,"newPath":["x"]})", std::nullopt},
        {R"({"ok":false,"error":null})", noMessage},
        {R"({"ok":true,"extra":{"a":1}})", StartupToggleResult::success()},
        {R"({"newPath":"\/x\/y","ok":true})", withPath},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StartupToggleResult::fromJson(c.json), c.expected) << c.json;
}

TEST(HelperRequest, TravelsAsJsonAndRefusesWhatIsNotARequest) {
    using Xpc = PrivilegedHelperXPC;
    // The quote in the path has to be escaped on writing, or the JSON string would end early.
    const auto restore = Xpc::Request::restoreFromArchive(QStringLiteral("/Library/LaunchAgents/a\"b.plist"),
                                                          QStringLiteral("a (1).plist"));
    const auto back = Xpc::Request::fromJson(restore.toJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->selector, Xpc::Selector::RestoreFromArchive);
    EXPECT_EQ(back->originalPath, restore.originalPath);
    EXPECT_EQ(back->storedName, restore.storedName);
    EXPECT_EQ(Xpc::Request::fromJson(Xpc::Request::ping().toJson())->selector, Xpc::Selector::Ping);

    // The last three name a known selector but lack the path, give a number for it, or lack
    // storedName.
    for (const char* bad : {"", "{}", R"({"selector":"deleteEverything:"})",
                            R"({"selector":"moveToArchiveWithPlistPath:reply:"})",
                            R"({"selector":"moveToArchiveWithPlistPath:reply:","plistPath":7})",
                            R"({"selector":"restoreFromArchiveWithOriginalPath:storedName:reply:","originalPath":"/x"})"})
        EXPECT_FALSE(Xpc::Request::fromJson(bad)) << bad;
}

TEST(ArchivedNames, TakeACounterBeforeTheExtension) {
    struct Case {
        const char* name;
        int number;
        const char* expected;
    };
    // The last dot starts an extension only with text on both sides of it, so .hidden and
    // trailing. take the counter at their end; 0 leaves the name alone.
    const Case cases[] = {
        {"com.example.agent.plist", 0, "com.example.agent.plist"},
        {"com.example.agent.plist", 1, "com.example.agent (1).plist"},
        {"com.example.agent.plist", 2, "com.example.agent (2).plist"},
        {"agent", 1, "agent (1)"},
        {".hidden", 3, ".hidden (3)"},
        {"trailing.", 1, "trailing. (1)"},
        {"Überwachung.plist", 12, "Überwachung (12).plist"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PrivilegedHelperXPC::numberedName(c.name, c.number), QByteArray(c.expected)) << c.name;
}
