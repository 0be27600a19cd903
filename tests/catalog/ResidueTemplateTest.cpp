/*
 * Checks how a template and the values of one app become a pattern that stays within its intended
 * folder. expand refuses unusable values, fills in the placeholders and yields an object that
 * tells where to look (folder, walkRoot, fixedPrefix) and which names fit (lastComponentPattern,
 * wholePattern). isBelowFixedPrefix can then test a path that was found. expandTerm prepares text
 * to search for, under stricter rules because a short term turns up almost anywhere, and
 * containsToken does a search that respects word boundaries.
 */
#include "catalog/ResidueTemplate.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>

using platform::containsToken;
using platform::WildcardPattern;

namespace {

// The roots are made up and differ from each other, so an expected path shows which one was used:
// /home/u/Library comes from $LIBRARY, /sys from an absolute template. Each test overrides just
// the app values it is about.
ResidueValues values(const QString& id = QStringLiteral("com.example.App"), const QString& name = QStringLiteral("Example"),
                     const QByteArray& appPath = "/Applications/Example.app") {
    ResidueValues v;
    v.home = QStringLiteral("/home/u");
    v.library = QStringLiteral("/home/u/Library");
    v.sysLibrary = QStringLiteral("/sys/Library");
    v.systemRoot = QStringLiteral("/sys");
    v.bundleID = id;
    v.appName = name;
    v.appPath = appPath;
    return v;
}

}  // namespace

TEST(WildcardPattern, MatchesLikeAGlobInLinearTime) {
    // The pieces between stars must occur in order and may not overlap. "*a*a" needs two letters,
    // so it matches "aa" but not "a". "a*b*c" fails on "acb" because nothing is left for the c
    // once b is taken. A star may stand for no text, and letter case counts.
    struct Case {
        const char* glob;
        const char* text;
        bool match;
    } cases[] = {
        {"abc", "abc", true},   {"abc", "abd", false},      {"*", "", true},
        {"a*", "abc", true},    {"*c", "abc", true},        {"a*c", "ac", true},
        {"a*c", "a", false},    {"*b*", "abc", true},       {"*x*", "abc", false},
        {"a*b*c", "acbc", true}, {"a*b*c", "acb", false},   {"*.plist", "x.plist", true},
        {"*.plist", "x.PLIST", false}, {"*a*a", "aa", true}, {"*a*a", "a", false},
        {"/x/*/y", "/x/1/2/y", true},  // "*" crosses "/"
    };
    for (const Case& c : cases)
        EXPECT_EQ(WildcardPattern::fromGlob(c.glob).matches(c.text), c.match) << c.glob << " ~ " << c.text;

    // The input that makes a backtracking matcher take quadratic (or worse) time.
    const QByteArray text(400000, 'a');
    // The text has no b, so the match must fail, but only at the last piece. A matcher that goes
    // back to retry earlier stars would try a huge number of splits first.
    const WildcardPattern hostile = WildcardPattern::fromGlob("*a*a*a*a*a*a*a*a*a*a*b");
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(hostile.matches(text));
    // The limit covers all twenty runs, 250 ms each on average, which leaves room for a busy
    // machine. Quadratic work on 400000 bytes would be 160 billion steps a run and far exceed it.
    EXPECT_LT(timer.elapsed(), 5000);  // linear: well under a millisecond each on an idle machine
}

TEST(ResidueTemplate, RefusesOutsideValuesThatWouldLeaveTheirFolder) {
    const QString byId = QStringLiteral("$LIBRARY/Containers/{BUNDLE_ID}");
    const QString byName = QStringLiteral("$LIBRARY/Application Support/{APP_NAME}");
    const QString byPath = QStringLiteral("{APP_PATH}/Contents/Info.plist");
    // An id or name must be one path component. "com.evil/../../x" below Containers would resolve
    // to /home/u/Library/x, outside the folder. A NUL would cut the path short in C calls, and
    // U+FFFD stands for text that could not be decoded, so the real name is unknown. An app path
    // must be absolute, without "..", doubled or trailing slashes, and end in .app in any letter
    // case.
    struct Case {
        QString templ;
        ResidueValues v;
        bool usable;
    } cases[] = {
        {byId, values(), true},
        {byId, values(""), false},
        {byId, values("."), false},
        {byId, values(".."), false},
        {byId, values("com.evil/../../x"), false},
        {byId, values(QStringLiteral("a") + QChar(u'\0') + "b"), false},
        {byId, values(QStringLiteral("bad") + QChar(0xFFFD)), false},
        {byName, values("com.example.App", ".."), false},
        {byName, values("com.example.App", "R"), true},  // usable in a path; short names matter beside "*"
        {byId, values("com.example.App", ".."), true},   // only the values a template uses are checked
        {byPath, values(), true},
        {byPath, values("x", "y", "/"), false},
        {byPath, values("x", "y", "Example.app"), false},
        {byPath, values("x", "y", "/Applications/../Example.app"), false},
        {byPath, values("x", "y", "/Applications//Example.app"), false},
        {byPath, values("x", "y", "/Applications/Example.app/"), false},
        {byPath, values("x", "y", "/Applications/Example"), false},
        {byPath, values("x", "y", "/Applications/Example.APP"), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResidueTemplate::expand(c.templ, c.v).has_value(), c.usable)
            << c.templ.toStdString() << " with " << c.v.bundleID.toStdString() << " / " << c.v.appName.toStdString()
            << " / " << c.v.appPath.toStdString();
}

TEST(ResidueTemplate, WildcardsComeFromTheTemplateOnly) {
    const auto t = ResidueTemplate::expand(QStringLiteral("$LIBRARY/Application Support/CrashReporter/{APP_NAME}*"),
                                           values("com.x", "Star*Name"));
    ASSERT_TRUE(t);
    // Stars are told apart by origin: the one after {APP_NAME} is a wildcard, while the one inside
    // the app's name has to appear literally.
    const WildcardPattern p = t->lastComponentPattern();
    EXPECT_TRUE(p.matches("Star*Name_2024.crash"));
    EXPECT_FALSE(p.matches("StarXName_2024.crash"));  // the value's "*" is a plain character
    EXPECT_FALSE(t->folderHasWildcard());
    EXPECT_EQ(t->folder(), "/home/u/Library/Application Support/CrashReporter");

    // Absolute templates live under the system root.
    const auto sys = ResidueTemplate::expand(QStringLiteral("/var/db/receipts/*{BUNDLE_ID}*.bom"), values());
    ASSERT_TRUE(sys);
    EXPECT_EQ(sys->folder(), "/sys/var/db/receipts");
    // With a placeholder or wildcard in the last component, the prefix ends at the folder before
    // it, so here it equals folder().
    EXPECT_EQ(sys->fixedPrefix, "/sys/var/db/receipts");

    const auto deep = ResidueTemplate::expand(QStringLiteral("$HOME/Stuff/*/x/{BUNDLE_ID}.cfg"), values());
    EXPECT_TRUE(deep->folderHasWildcard());
    // A walk has to start at the last folder before the first wildcard. Everything after "Stuff"
    // depends on what is on disk.
    EXPECT_EQ(deep->walkRoot(), "/home/u/Stuff");
    // The star takes in "a/b", since it crosses "/", so the walk cannot stop one level down.
    EXPECT_TRUE(deep->wholePattern().matches("/home/u/Stuff/a/b/x/com.example.App.cfg"));
    // With a wildcard in the very first component, no fixed folder is left but the system root
    // itself.
    EXPECT_EQ(ResidueTemplate::expand(QStringLiteral("/*/x"), values())->walkRoot(), "/sys");

    // A short name beside a wildcard would match nearly everything.
    EXPECT_TRUE(ResidueTemplate::expand(QStringLiteral("$LIBRARY/Services/{APP_NAME}*.workflow"), values("x", "R"))
                    ->shortNameBesideWildcard);
    EXPECT_FALSE(ResidueTemplate::expand(QStringLiteral("$LIBRARY/Services/{APP_NAME}*.workflow"), values("x", "Rex"))
                     ->shortNameBesideWildcard);
    // So would a vague identifier; in a fixed name it is harmless.
    const QString website = QStringLiteral("$LIBRARY/WebKit/WebsiteData/*{BUNDLE_ID}*");
    // The flag marks a result that is valid but too broad; expand still succeeds, so a caller has
    // to look at it. "com" beside a star is flagged, "com.acme" is not.
    EXPECT_TRUE(ResidueTemplate::expand(website, values("com"))->shortNameBesideWildcard);
    EXPECT_FALSE(ResidueTemplate::expand(website, values("com.acme"))->shortNameBesideWildcard);
    EXPECT_FALSE(ResidueTemplate::expand(QStringLiteral("$LIBRARY/Caches/{BUNDLE_ID}"), values("com"))
                     ->shortNameBesideWildcard);
}

TEST(ResidueTemplate, FixedPrefixKeepsResultsBelowIt) {
    const auto t = ResidueTemplate::expand(QStringLiteral("$LIBRARY/Caches/{BUNDLE_ID}"), values());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->fixedPrefix, "/home/u/Library/Caches");
    // Below means strictly below, at a component boundary. The folder itself fails with or without
    // a trailing slash, and CachesX fails although its text starts the same. The last path starts
    // correctly but resolves to /home/u/Library/Preferences, so comparing leading text is not
    // enough.
    EXPECT_TRUE(t->isBelowFixedPrefix("/home/u/Library/Caches/com.example.App"));
    EXPECT_FALSE(t->isBelowFixedPrefix("/home/u/Library/Caches"));
    EXPECT_FALSE(t->isBelowFixedPrefix("/home/u/Library/Caches/"));
    EXPECT_FALSE(t->isBelowFixedPrefix("/home/u/Library/CachesX/a"));
    EXPECT_FALSE(t->isBelowFixedPrefix("/home/u/Library/Caches/a/../../Preferences"));
    // Without a placeholder or wildcard: the folder part.
    EXPECT_EQ(ResidueTemplate::expand(QStringLiteral("$LIBRARY/Logs/Tencent Lemon"), values())->fixedPrefix,
              "/home/u/Library/Logs");
    // Led by {APP_PATH}: anything absolute below "/".
    const auto byPath = ResidueTemplate::expand(QStringLiteral("{APP_PATH}/Contents"), values());
    EXPECT_TRUE(byPath->isBelowFixedPrefix("/Applications/Example.app/Contents"));
    EXPECT_FALSE(byPath->isBelowFixedPrefix("/"));
}

TEST(ResidueTemplate, ExpandsMatchTerms) {
    // Terms come out in lower case, whatever the case of the values they are made from.
    EXPECT_EQ(ResidueTemplate::expandTerm("{BUNDLE_ID}", values()), QStringLiteral("com.example.app"));
    EXPECT_EQ(ResidueTemplate::expandTerm("{APP_PATH}", values()), QStringLiteral("/applications/example.app"));
    // Three characters is the least for a name: "R" and "Ab" give no term, "Abc" does. expand
    // accepts the same "R" in a fixed path, where it can name just one entry.
    EXPECT_FALSE(ResidueTemplate::expandTerm("{APP_NAME}", values("x", "R")));
    EXPECT_FALSE(ResidueTemplate::expandTerm("{APP_NAME}", values("x", "Ab")));
    EXPECT_TRUE(ResidueTemplate::expandTerm("{APP_NAME}", values("x", "Abc")));
    // The value checks of expand hold for terms too: "/" is no app path and an id may not contain
    // a slash. An empty term is refused because every text contains it.
    EXPECT_FALSE(ResidueTemplate::expandTerm("{APP_PATH}", values("x", "y", "/")));
    EXPECT_FALSE(ResidueTemplate::expandTerm("{BUNDLE_ID}", values("a/b")));
    EXPECT_FALSE(ResidueTemplate::expandTerm("", values()));
    // A value that spells a placeholder stays text.
    EXPECT_EQ(ResidueTemplate::expandTerm("{BUNDLE_ID}", values("x.{APP_PATH}")), QStringLiteral("x.{app_path}"));
    // An identifier of one word, or barely longer, would be found in every launchd job.
    for (const char* vague : {"com", "app", "com.a", "com.", ".acme.", "x..y"})
        EXPECT_FALSE(ResidueTemplate::expandTerm("{BUNDLE_ID}", values(vague))) << vague;
    // Two nonempty parts and enough length are both needed. "io.mpv" has six characters and two
    // parts; "com.a" has two parts but five characters, and ".acme." has six characters but one
    // part.
    EXPECT_TRUE(ResidueTemplate::expandTerm("{BUNDLE_ID}", values("io.mpv")));
}

TEST(ResidueTemplate, ValuesBesideAWildcardMatchOnlyAsWholeTokens) {
    // On a side where a wildcard touches the value, the next character must not be a letter or
    // digit. "App_2024.crash" passes because "_" ends the word; "AppHelper" and "App9" go on with
    // it. For an id between two stars both sides count, so "acom.x.App" fails at its front. The
    // search must go on after a rejected hit: in "com.x.AppHelper+com.x.App.pkg" the first is
    // followed by "H", the second by ".".
    struct Case {
        const char* templ;
        const char* name;  // last component tried
        bool match;
    } cases[] = {
        {"$LIBRARY/x/{APP_NAME}*", "App_2024.crash", true},
        {"$LIBRARY/x/{APP_NAME}*", "App", true},
        {"$LIBRARY/x/{APP_NAME}*", "AppHelper_2024.crash", false},
        {"$LIBRARY/x/{APP_NAME}*", "App9", false},
        {"$LIBRARY/x/{APP_NAME}*", "Appé", false},  // a letter of another script continues the word
        {"$LIBRARY/x/{APP_NAME}*.plugin", "App.plugin", true},
        {"$LIBRARY/x/{APP_NAME}*.plugin", "App 2.plugin", true},
        {"$LIBRARY/x/{APP_NAME}*.plugin", "AppHelper.plugin", false},
        {"$LIBRARY/x/*{BUNDLE_ID}*", "https_com.x.App_0.localstorage", true},
        {"$LIBRARY/x/*{BUNDLE_ID}*", "com.x.App", true},
        {"$LIBRARY/x/*{BUNDLE_ID}*", "com.x.AppHelper", false},
        {"$LIBRARY/x/*{BUNDLE_ID}*", "acom.x.App", false},
        // A later occurrence that stands alone still matches.
        {"$LIBRARY/x/*{BUNDLE_ID}*", "com.x.AppHelper+com.x.App.pkg", true},
        {"$LIBRARY/x/*{BUNDLE_ID}*.bom", "com.x.AppHelper.pkg.bom", false},
        {"$LIBRARY/x/*{BUNDLE_ID}*.bom", "com.x.App.pkg.bom", true},
        // Literal text beside the value leaves it unbounded there.
        {"$LIBRARY/x/*-{APP_NAME}.log", "Old-App.log", true},
        {"$LIBRARY/x/{APP_NAME}.log", "App.log", true},
    };
    for (const Case& c : cases) {
        const auto t = ResidueTemplate::expand(QString::fromUtf8(c.templ), values("com.x.App", "App"));
        ASSERT_TRUE(t) << c.templ;
        // Both patterns are tried on every row, since the boundary rule must give the same answer
        // for a bare name and for the full path.
        EXPECT_EQ(t->lastComponentPattern().matches(QByteArray(c.name)), c.match) << c.templ << " " << c.name;
        EXPECT_EQ(t->wholePattern().matches("/home/u/Library/x/" + QByteArray(c.name)), c.match)
            << c.templ << " " << c.name;
    }
    // The same boundary rule applies in free text: "." or a space ends a token, while the "h" of
    // "apphelper" or an "x" in front continues it. In the last case the path stands at the start
    // of the text and is followed by "/", so both ends are free.
    EXPECT_TRUE(containsToken(QByteArrayView("label com.x.app.agent"), QByteArrayView("com.x.app")));
    EXPECT_FALSE(containsToken(QByteArrayView("com.x.apphelper"), QByteArrayView("com.x.app")));
    EXPECT_FALSE(containsToken(QByteArrayView("xcom.x.app"), QByteArrayView("com.x.app")));
    EXPECT_TRUE(containsToken(QByteArrayView("/apps/x.app/run"), QByteArrayView("/apps/x.app")));
}
