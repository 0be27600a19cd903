/*
 * Pins down which residue rules are in force and how they are stored. loadFrom takes a resource
 * path and a user path, merges the two by rule id, and returns the fallback rules when neither is
 * a usable source. load takes a resource name instead and holds on to its first result, so the
 * order of calls matters there. filtered and isDeepOnly decide what a quick scan leaves out, and
 * encode and decode must carry a rule set through JSON unchanged.
 */
#include "catalog/ResidueRules.h"
#include "tests/catalog/CatalogFixture.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

// Collapses the rules to a set of ids, so two lists can be subtracted whatever their order.
// Duplicate ids count once, which is why sizes are checked on the vectors instead.
QSet<QString> ids(const std::vector<ResidueRule>& rules) {
    QSet<QString> out;
    for (const auto& r : rules)
        out.insert(r.id);
    return out;
}

// Returns the first rule with this id, or null. The pointer leads into the given rules and is
// valid only while they live. The tests dereference it at once, so the id asked for must be
// present.
const ResidueRule* byId(const ResidueRules& rules, const QString& id) {
    for (const auto& r : rules.rules) {
        if (r.id == id)
            return &r;
    }
    return nullptr;
}

// Joins the text without escaping: the rules argument must already be JSON objects separated by
// commas. Version 4 with empty rules gives {"version": 4, "rules": []}.
QByteArray rulesFile(qint64 version, const QByteArray& rules) {
    return "{\"version\": " + QByteArray::number(version) + ", \"rules\": [" + rules + "]}";
}

}  // namespace

TEST(ResidueRules, FallbackHas38RulesOfWhich30AreQuick) {
    tw::test::UninstallerFixture fx;
    const ResidueRules rules = ResidueRulesStore::loadFrom(QString(), fx.home("none.json"));
    EXPECT_EQ(rules.version, 1);
    ASSERT_EQ(rules.rules.size(), 38u);
    // The fallback holds three more rules than builtInRules, 38 against 35, so a rule added to
    // either list changes the counts here.
    EXPECT_EQ(ResidueRules::builtInRules().size(), 35u);
    EXPECT_EQ(rules.rules.front().id, QStringLiteral("container"));
    EXPECT_EQ(rules.rules.back().id, QStringLiteral("example-extra-cache"));

    const ResidueRules quick = rules.filtered(ResidueScanMode::quick);
    EXPECT_EQ(quick.rules.size(), 30u);
    // The deep-only ones are exactly the rules with match terms.
    const QSet<QString> deepOnly = ids(rules.rules) - ids(quick.rules);
    // Eight ids, which is the 38 rules less the 30 quick ones. Comparing the names as well catches
    // a swap that leaves both counts intact.
    EXPECT_EQ(deepOnly, (QSet<QString>{"loginitems-v2", "launchagents-user", "launchagents-sys", "launchdaemons-sys",
                                        "receipts-plist", "receipts-bom", "lemon-extra-support", "example-extra-cache"}));
    EXPECT_EQ(rules.filtered(ResidueScanMode::deep), rules);
    EXPECT_EQ(byId(rules, "prefs-plist-bid")->file, true);
    // The file flag has three states: unset is not the same as false, and a rule that says nothing
    // must stay unset.
    EXPECT_FALSE(byId(rules, "container")->file.has_value());
}

TEST(ResidueRules, TheBundledResourceHoldsTheSameRules) {
    tw::test::UninstallerFixture fx;
    const ResidueRules bundled = ResidueRulesStore::load(QStringLiteral("ResidueRules"), QString());
    EXPECT_EQ(bundled, ResidueRules::fallback());
}

TEST(ResidueRules, MergesTheUserFileByIdAndIgnoresAnUnusableOne) {
    tw::test::UninstallerFixture fx;
    const QString resource = fx.tree.file(
        "res.json", rulesFile(3, R"({"id":"cache-bid","domain":"user","path":"$LIBRARY/Caches/{BUNDLE_ID}","reason":"Caches by id"},
                                    {"id":"logs-bid","domain":"user","path":"$LIBRARY/Logs/{BUNDLE_ID}","reason":"Logs"})"));
    // Covers three things at once: an unknown key is tolerated, cache-bid replaces the resource's
    // rule, and "new" occurs twice so that the later entry can win.
    const QString user = fx.tree.file(
        "user.json", rulesFile(2, R"({"id":"new","domain":"user","path":"$LIBRARY/New/{BUNDLE_ID}","reason":"First","unknown":1},
                                    {"id":"cache-bid","domain":"user","path":"$LIBRARY/Caches/{BUNDLE_ID}","reason":"Mine"},
                                    {"id":"new","domain":"user","path":"$LIBRARY/New/{BUNDLE_ID}","reason":"Second"})"));
    const ResidueRules merged = ResidueRulesStore::loadFrom(resource, user);
    EXPECT_EQ(merged.version, 3);
    // Two resource rules plus "new" make three: cache-bid is replaced in place of being added, and
    // the second "new" overwrites the first. The version is the resource's 3, not the user file's
    // 2.
    ASSERT_EQ(merged.rules.size(), 3u);
    EXPECT_EQ(byId(merged, "cache-bid")->reason, QStringLiteral("Mine"));
    EXPECT_EQ(byId(merged, "logs-bid")->reason, QStringLiteral("Logs"));
    EXPECT_EQ(byId(merged, "new")->reason, QStringLiteral("Second"));

    // Only the user file: exactly its rules, in file order, duplicates kept.
    const ResidueRules userOnly = ResidueRulesStore::loadFrom(QString(), user);
    EXPECT_EQ(userOnly.version, 2);
    ASSERT_EQ(userOnly.rules.size(), 3u);
    EXPECT_EQ(userOnly.rules[0].reason, QStringLiteral("First"));

    // A file with any fault is unusable as a whole; the resource stays in force.
    const QByteArray faulty[] = {
        R"({"rules": []})",
        rulesFile(2, R"({"id":"x","domain":"user","path":"p"})"),
        rulesFile(2, R"({"id":"x","domain":"user","reason":"r","file":"yes"})"),
        rulesFile(2, R"({"id":"x","domain":"user","reason":"r","match":["a", 1]})"),
        R"({"version": 1.5, "rules": []})",
        R"({"version": "1", "rules": []})",
        "not json",
    };
    // Each faulty file is tried with and without a good resource. Two rules mean that the resource
    // alone counted, and 38 mean the fallback; a partly read file would give another number.
    for (const QByteArray& bad : faulty) {
        const QString path = fx.tree.file("bad.json", bad);
        EXPECT_EQ(ResidueRulesStore::loadFrom(resource, path).rules.size(), 2u) << bad.toStdString();
        EXPECT_EQ(ResidueRulesStore::loadFrom(QString(), path).rules.size(), 38u) << bad.toStdString();
    }
    // A FIFO where the user file belongs is no file; it never blocks.
    EXPECT_EQ(ResidueRulesStore::loadFrom(resource, fx.tree.fifo("fifo.json")).rules.size(), 2u);
    // An empty rule list is a present source: no fallback.
    const QString empty = fx.tree.file("empty.json", rulesFile(4, ""));
    EXPECT_TRUE(ResidueRulesStore::loadFrom(empty, QString()).rules.empty());
}

TEST(ResidueRules, LoadsOnceAndRoundTrips) {
    tw::test::UninstallerFixture fx;
    // Here sensitive is false and match is empty, both written out, so the round trip below covers
    // optional fields that are present but hold nothing true.
    const QString user = fx.tree.file("user.json", rulesFile(7, R"({"id":"only","domain":"system","glob":"/x/*","reason":"r","sensitive":false,"match":[]})"));
    const ResidueRules first = ResidueRulesStore::load(QStringLiteral("NoSuchResource"), user);
    EXPECT_EQ(first.version, 7);
    // Other arguments, same answer: the first result is held. In one process, this test and the
    // one for the bundled resource can both pass only if that held result is dropped between them.
    EXPECT_EQ(ResidueRulesStore::load(QStringLiteral("ResidueRules"), QString()), first);

    const auto decoded = ResidueRules::decode(first.encode());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, first);
    // Unset optional fields are left out of the JSON and not written as null. This rule has a glob
    // but no path; the fallback's first rule, "container", has no file flag.
    EXPECT_FALSE(first.encode().contains("\"path\""));
    EXPECT_FALSE(ResidueRules::decode(ResidueRules::fallback().encode())->rules.front().toJson().contains("file"));
}

TEST(ResidueRules, DeepOnlyFollowsTheTemplateText) {
    auto rule = [](std::optional<QString> path, std::optional<QString> glob, std::optional<bool> sensitive = {},
                   std::optional<QStringList> match = {}) {
        ResidueRule r;
        r.path = path;
        r.glob = glob;
        r.sensitive = sensitive;
        r.match = match;
        return r;
    };
    // Rows that turn on one detail sit close together. The Containers folder counts when spelled
    // out under $HOME, in any letter case, but not through $LIBRARY. A wildcard in a middle
    // component counts under the library folders but not under /opt, and one in the last component
    // does not. An explicit sensitive value overrides the match terms: false with a term gives
    // false. An empty match list counts as none.
    struct Case {
        ResidueRule rule;
        bool deepOnly;
    } cases[] = {
        {rule(QString("$LIBRARY/Containers/{BUNDLE_ID}"), {}), false},
        {rule(QString("$HOME/Library/Containers/{BUNDLE_ID}"), {}), true},
        {rule({}, QString("$HOME/library/group containers/x")), true},
        {rule({}, QString("$LIBRARY/**/x")), true},
        {rule({}, QString("$LIBRARY/Caches/*/x")), true},
        {rule({}, QString("$LIBRARY/Caches/x*")), false},
        {rule({}, QString("/opt/*/x")), false},
        {rule({}, QString("/Library/Stuff/*/x")), true},
        {rule(QString("$LIBRARY/Caches/x"), {}, false, QStringList{"t"}), false},
        {rule(QString("$LIBRARY/Caches/x"), {}, true), true},
        {rule(QString("$LIBRARY/Caches/x"), {}, {}, QStringList{"t"}), true},
        {rule(QString("$LIBRARY/Caches/x"), {}, {}, QStringList{}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.rule.isDeepOnly(), c.deepOnly) << c.rule.path.value_or(c.rule.glob.value_or("")).toStdString();
}
