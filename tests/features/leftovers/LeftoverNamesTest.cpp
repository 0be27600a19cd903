/*
 * Checks the two steps that interpret a leftover's path: the rules that decide whether it is on
 * the allow list, and the derivation of an identifier token and a readable name from its last
 * component. The rule tests pass a path and a domain to the shared built-in lists and then to
 * single rules built on the spot. The candidate tests run a table of entry names through
 * leftoverCandidate.
 */
#include "features/leftovers/engine/LeftoverCandidate.h"
#include "features/leftovers/engine/LeftoverRules.h"

#include <gtest/gtest.h>

namespace {

FileURL url(const char* path) { return FileURL::fromPath(QByteArray(path)); }

}  // namespace

TEST(LeftoverAllowList, HoldsTheBuiltInFragmentsAndMatchesThemInAnyCase) {
    const LeftoverRuleManager& rules = LeftoverRuleManager::shared();
    // The exact count makes this test fail when a built-in fragment is added or dropped, so the
    // number must change with the list.
    EXPECT_EQ(rules.whitelist().size(), 47);
    EXPECT_TRUE(rules.blacklist().isEmpty());
    const struct {
        const char* path;
        bool allowed;
    } cases[] = {
        {"/Users/a/Library/Caches/com.crashlytics.data.MyTool", true},
        {"/Users/a/Library/Caches/com.vendor.Editor", false},
        {"/Users/a/Library/Application Support/Kingfisher", true},
        {"/Users/a/Library/Caches/Yarn", true},
        {"/Users/a/Library/Caches/yarn-offline", true},
        {"/Users/a/Library/Caches/com.vendor.yarnball", false},  // needs the separator before "yarn"
        {"/Library/Logs/DiagnosticReports", true},
        {"/Users/a/Library/Caches/NukeCache", true},
        {"/Users/a/Library/Caches/npm-cache", true},
        {"/Users/a/Library/Application Support/com.segment.io", true},
        // The whole path counts, the home folder too.
        {"/Users/adjustment/Library/Preferences/com.vendor.Editor.plist", true},
    };
    // The domain is an argument, not read from the path: "/Library/Logs/DiagnosticReports" is
    // tried as "user" too.
    for (const auto& c : cases)
        EXPECT_EQ(anyLeftoverRuleMatches(rules.whitelist(), url(c.path), "user"), c.allowed) << c.path;
    EXPECT_FALSE(anyLeftoverRuleMatches(rules.blacklist(), url("/Library/Logs/x"), "system"));
}

TEST(LeftoverAllowList, DomainsAndExpressionsMatchAsDeclared) {
    // Prefix and domain are both compared without case, so "COM.vendor.tool" in "User" matches,
    // while the same name in "system" fails on the domain alone.
    const LeftoverRule userOnly{LeftoverRuleMatch::namePrefix("com.Vendor"), LeftoverDomainConstraint::user};
    EXPECT_TRUE(userOnly.matches(url("/x/COM.vendor.tool"), "User"));
    EXPECT_FALSE(userOnly.matches(url("/x/com.vendor.tool"), "system"));
    const LeftoverRule systemOnly{LeftoverRuleMatch::nameEquals("Tool"), LeftoverDomainConstraint::system};
    EXPECT_TRUE(systemOnly.matches(url("/x/tool"), "SYSTEM"));
    // An empty domain does not satisfy a rule bound to one; only the unbound rule below accepts
    // it.
    EXPECT_FALSE(systemOnly.matches(url("/x/tool"), ""));
    const LeftoverRule anywhere{LeftoverRuleMatch::pathPrefix("/LIBRARY/"), LeftoverDomainConstraint::any};
    EXPECT_TRUE(anywhere.matches(url("/Library/Logs"), ""));
    // An expression sees the path as it is: case counts.
    const LeftoverRule regex{LeftoverRuleMatch::pathRegex(QRegularExpression("/library/")), LeftoverDomainConstraint::any};
    EXPECT_FALSE(regex.matches(url("/Library/Logs"), "system"));
    // The expression may match anywhere in the path, here after "/x".
    EXPECT_TRUE(regex.matches(url("/x/library/y"), "system"));
}

TEST(LeftoverCandidate, DerivesTokensAndNamesFromEntryNames) {
    const struct {
        const char* entry;
        // With a token, the name is its last part: "com.vendor.Editor.agent" is cut to three parts
        // and gives "Editor". Without one, the name comes from the entry itself.
        std::optional<QString> token;
        const char* name;
    } cases[] = {
        {"com.vendor.Editor.plist", "com.vendor.Editor", "Editor"},
        {"com.vendor.Editor.savedState", "com.vendor.Editor", "Editor"},
        {"group.com.vendor.shared", "com.vendor.shared", "shared"},
        {"A1B2C3D4E5.com.vendor.Editor", "com.vendor.Editor", "Editor"},
        {"com.vendor.Editor.agent", "com.vendor.Editor", "Editor"},
        {"com.vendor.Editor.PLIST", "com.vendor.Editor", "Editor"},
        {"com.vendor", "com.vendor", "vendor"},
        {"company.vendor.tool", "com.vendor.tool", "tool"},
        {"com.my_editor.app", std::nullopt, "com.my_editor.app"},
        {"Vendor Editor", std::nullopt, "Vendor Editor"},
        {"Com.vendor.Editor", std::nullopt, "Com.vendor.Editor"},
        {"com.vendör.Editor", std::nullopt, "com.vendör.Editor"},
        {"a.b.plist.plist", std::nullopt, "a.b.plist"},  // only the final extension goes
        {"com.vendor.Editor.SavedState", "com.vendor.Editor", "Editor"},  // not the exact suffix: a part
        {"com", std::nullopt, "com"},
    };
    for (const auto& c : cases) {
        const LeftoverCandidate got = leftoverCandidate(QString::fromUtf8(c.entry));
        EXPECT_EQ(got.token, c.token) << c.entry;
        EXPECT_EQ(got.name, QString::fromUtf8(c.name)) << c.entry;
    }
    // The trailing slash must not leave an empty last component.
    EXPECT_EQ(leftoverCandidateForPath("/x/Caches/com.vendor.Editor/").token, QStringLiteral("com.vendor.Editor"));
}
