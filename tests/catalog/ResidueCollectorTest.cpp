/*
 * Runs ResidueCollector::collect over small home and system trees and checks which paths it
 * reports as an application's leftovers, and for what reason. A test plants files through
 * UninstallerFixture, makes a bundle, calls the collect helper with the fallback rules or a few
 * from rulesOf, and compares the result of found() with a complete map, so that one path too many
 * fails just like one too few. Much of the weight lies on what has to stay out: files of sibling
 * products, shared folders, link targets and this program's own data. Planted files must exist
 * before the scan that is meant to meet them.
 */
#include "catalog/ResidueCollector.h"
#include "tests/catalog/CatalogFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QMap>

using tw::test::UninstallerFixture;

namespace {

// Found files as "path relative to the fixture root" -> reason.
QMap<QString, QString> found(const UninstallerFixture& fx, const std::vector<UninstallRelatedFile>& files) {
    // The map has one reason for each path, which makes a comparison independent of the order in
    // which the collector lists its finds.
    QMap<QString, QString> out;
    const QString root = fx.tree.root() + QLatin1Char('/');
    for (const auto& f : files) {
        QString p = f.path();
        // The root ends in a slash here, so what remains has no leading one. A path outside the
        // fixture stays absolute and cannot equal an expected key.
        if (p.startsWith(root))
            p = p.mid(root.size());
        // A second insert would silently replace the first reason, so a location listed twice has
        // to be caught before it.
        EXPECT_FALSE(out.contains(p)) << "listed twice: " << p.toStdString();
        out.insert(p, f.reason);
    }
    return out;
}

// With the last argument left out, no other application is known to be installed, and the
// collector must tell siblings apart by the names alone. Other options keep their defaults.
std::vector<UninstallRelatedFile> collect(const QString& id, const QString& name, const QByteArray& bundle,
                                          ResidueScanMode mode, const ResidueRules& rules = ResidueRules::fallback(),
                                          const std::vector<ResidueSibling>& installed = {}) {
    ResidueCollectOptions options;
    options.installed = installed;
    return ResidueCollector::collect(id, name, bundle, rules, mode, options);
}

// Joins the rule objects with commas and wraps them as a version 1 document. The decoded result is
// dereferenced at once, so each text passed in has to be a valid rule.
ResidueRules rulesOf(std::initializer_list<const char*> json) {
    QByteArray list;
    for (const char* r : json)
        list += (list.isEmpty() ? "" : ",") + QByteArray(r);
    return *ResidueRules::decode("{\"version\":1,\"rules\":[" + list + "]}");
}

// The default Label belongs to none of the applications under test. A job made with the program
// alone can therefore be tied to one only through its file name or that program.
QByteArray launchAgent(const QString& program, const QString& label = QStringLiteral("com.other.helper")) {
    return platform::PropertyList::toXml(QVariantMap{
        {"Label", label}, {"ProgramArguments", QVariantList{program, "--background"}}});
}

}  // namespace

TEST(ResidueCollector, QuickAndDeepFindTheApplicationsFiles) {
    UninstallerFixture fx;
    const QByteArray app = fx.app("sys/Applications/Example.app", "com.example.App", "Example");
    fx.tree.file("home/Library/Containers/com.example.App/Data/state", "x");
    fx.tree.file("home/Library/Preferences/com.example.App.plist", "<plist/>");
    // The size is checked at the end of the test: the folder Caches/Example must report at least
    // these 100000 bytes, although the rule names only the folder.
    fx.tree.sizedFile("home/Library/Caches/Example/blob", 100000);
    fx.tree.file("home/Library/Application Support/CrashReporter/Example_2024.crash", "x");
    fx.tree.file("sys/Library/Application Support/Example/data", "x");
    // File name and program are foreign here, and only the Label holds com.example.App. The next
    // job has no such tie at all and must be absent from both scans.
    fx.tree.file("home/Library/LaunchAgents/com.other.helper.plist", launchAgent("/usr/bin/true", "com.example.App.helper"));
    fx.tree.file("home/Library/LaunchAgents/unrelated.plist", launchAgent("/usr/bin/true"));
    fx.tree.file("sys/var/db/receipts/com.example.App.pkg.bom", "x");
    fx.tree.file("sys/var/db/receipts/com.example.App.pkg.plist", "x");
    // Other products' folders that the extra rules name.
    fx.tree.file("home/Library/Logs/Tencent Lemon/log", "x");
    // The name Example only begins this folder's name. The rule for caches by name wants the whole
    // name, so ExampleApp is not taken for it.
    fx.tree.file("home/Library/Caches/ExampleApp/c", "x");
    fx.tree.file("home/Library/Application Support/Tencent/Lemon/d", "x");

    const QMap<QString, QString> quick{
        {"home/Library/Containers/com.example.App", "Container"},
        {"home/Library/Preferences/com.example.App.plist", "Preferences plist (bundleID)"},
        {"home/Library/Caches/Example", "Caches (app name)"},
        {"home/Library/Application Support/CrashReporter/Example_2024.crash", "Crash Reports"},
        {"sys/Library/Application Support/Example", "System App Support (app name)"},
    };
    // The matching launch agent and the receipts are already on disk, so their absence here shows
    // that the quick scan passes them over.
    EXPECT_EQ(found(fx, collect("com.example.App", "Example", app, ResidueScanMode::quick)), quick);

    // The deep scan has to return each quick find again with the same reason, which is why its map
    // starts as a copy.
    QMap<QString, QString> deep = quick;
    deep.insert("home/Library/LaunchAgents/com.other.helper.plist", "LaunchAgent (user)");  // by its Label
    deep.insert("sys/var/db/receipts/com.example.App.pkg.bom", "Installer receipt (bom)");
    deep.insert("sys/var/db/receipts/com.example.App.pkg.plist", "Installer receipt (plist)");
    const auto files = collect("com.example.App", "Example", app, ResidueScanMode::deep);
    EXPECT_EQ(found(fx, files), deep);

    for (const auto& f : files) {
        if (f.path().endsWith("Caches/Example"))
            EXPECT_GE(f.size, 100000);  // a folder is measured whole
        // Each find carries its resolved path, which must be filled even where no link is
        // involved.
        EXPECT_FALSE(f.resolvedPath.isEmpty());
    }
}

TEST(ResidueCollector, RulesWithoutApplicationValuesApplyOnlyToTheProductTheyName) {
    UninstallerFixture fx;
    fx.tree.file("home/Library/Logs/Tencent Lemon/log", "x");
    fx.tree.file("home/Library/Application Support/Tencent/Lemon/d", "x");
    fx.tree.file("home/Library/Caches/ExampleApp/c", "x");
    const QByteArray lemon = fx.app("sys/Applications/Lemon.app", "com.tencent.Lemon", "Lemon");
    const QByteArray other = fx.app("sys/Applications/Other.app", "com.other.App", "Other");

    // The product's extra folder is there, yet the quick scan does not report it; only the deep
    // scan below does.
    EXPECT_TRUE(collect("com.tencent.Lemon", "Lemon", lemon, ResidueScanMode::quick).empty());
    EXPECT_EQ(found(fx, collect("com.tencent.Lemon", "Lemon", lemon, ResidueScanMode::deep)),
              (QMap<QString, QString>{{"home/Library/Application Support/Tencent/Lemon", "Tencent Lemon extra data"}}));
    // The folders planted above exist for this scan too. A rule with fixed paths and no
    // application value must not fire for a product it does not name.
    EXPECT_TRUE(collect("com.other.App", "Other", other, ResidueScanMode::deep).empty());
    // "{APP_NAME}" is no placeholder-free term: an app named ExampleApp finds the
    // folder through its own name rule, not through the example rule.
    EXPECT_EQ(found(fx, collect("org.x.ExampleApp", "ExampleApp", other, ResidueScanMode::deep)),
              (QMap<QString, QString>{{"home/Library/Caches/ExampleApp", "Caches (app name)"}}));
    // The name Tool leads to no folder here, so the reason shows that the identifier brought in
    // the example rule. The bundle is still that of Other: the identifier and name passed to
    // collect are what count.
    EXPECT_EQ(found(fx, collect("com.yourcompany.example.tool", "Tool", other, ResidueScanMode::deep)),
              (QMap<QString, QString>{{"home/Library/Caches/ExampleApp", "ExampleApp extra cache"}}));
}

TEST(ResidueCollector, HostileBundlesFindNothingThatIsNotTheirs) {
    UninstallerFixture fx;
    // What a careless expansion would reach.
    fx.tree.file("home/Library/Containers/a/b/x", "x");
    // These entries hold "R", "r" or "com" somewhere in their names or programs, so a plain
    // substring test with the short names below would hit them.
    fx.tree.file("home/Library/LaunchAgents/com.rogue.agent.plist", launchAgent("/opt/Reader/run"));
    fx.tree.file("home/Library/LaunchAgents/Reader.plist", launchAgent("/"));
    fx.tree.file("home/Library/Application Support/CrashReporter/Reader_1.crash", "x");
    fx.tree.file("home/Library/Services/Reader.workflow/x", "x");
    fx.tree.file("sys/Library/LaunchDaemons/com.root.plist", launchAgent("/usr/sbin/r"));
    // Opening a FIFO without a writer for reading would block, so a scan that tried to read this
    // agent's contents in the ordinary way would never end.
    fx.tree.fifo("home/Library/LaunchAgents/agent-pipe.plist");
    fx.tree.folder("home/Library/Application Support/Real");

    // Name "..": "$LIBRARY/Application Support/{APP_NAME}" would be the Library itself.
    const QByteArray dots = fx.app("sys/Applications/Dots.app", "com.hostile.dots", "..", true);
    EXPECT_TRUE(collect("com.hostile.dots", "..", dots, ResidueScanMode::deep).empty());
    // A one-letter name: no launch agent, crash report or workflow merely containing "R".
    const QByteArray r = fx.app("sys/Applications/R.app", "org.project.r", "R");
    EXPECT_TRUE(collect("org.project.r", "R", r, ResidueScanMode::deep).empty());
    // An identifier of one word: no launch agent, receipt or website data merely containing "com".
    fx.tree.file("home/Library/WebKit/WebsiteData/https_www.example.com_0.localstorage", "x");
    fx.tree.file("sys/var/db/receipts/com.vendor.tool.pkg.bom", "x");
    const QByteArray word = fx.app("sys/Applications/Word.app", "com", "Wordsmith");
    EXPECT_TRUE(collect("com", "Wordsmith", word, ResidueScanMode::deep).empty());
    // An identifier with "/": never a path into someone else's container.
    const QByteArray slash = fx.app("sys/Applications/Slash.app", "a/b", "Slash");
    EXPECT_TRUE(collect("a/b", "Slash", slash, ResidueScanMode::deep).empty());
    // {APP_PATH} of "/": the term that would match every launchd job is dropped,
    // and a rule led by it finds nothing.
    const ResidueRules byPath = rulesOf({
        R"({"id":"p","domain":"user","path":"{APP_PATH}/Library","reason":"p"})",
        R"({"id":"g","domain":"user","glob":"$LIBRARY/LaunchAgents/*.plist","reason":"g","match":["{APP_PATH}"]})",
    });
    // The first rule would become "//Library", the system's own folder. The second loses its only
    // match term, and a rule left without terms must match nothing rather than everything.
    EXPECT_TRUE(collect("com.x.root", "Rooted", "/", ResidueScanMode::deep, byPath).empty());
    // A FIFO named Info.plist: the bundle is read without blocking, the FIFO agent is never opened.
    fx.tree.folder("sys/Applications/Fifo.app/Contents");
    fx.tree.fifo("sys/Applications/Fifo.app/Contents/Info.plist");
    fx.tree.folder("home/Library/Application Support/com.fifo.app");
    // With no Info.plist to read, the identifier passed in is still enough for the rules that need
    // no bundle contents.
    EXPECT_EQ(found(fx, collect("com.fifo.app", "Fifo", fx.bytes(fx.tree.path("sys/Applications/Fifo.app")),
                                ResidueScanMode::deep)),
              (QMap<QString, QString>{{"home/Library/Application Support/com.fifo.app", "App Support (bundleID)"}}));
    // Nothing was touched on the way.
    EXPECT_TRUE(fx.tree.exists("home/Library/Containers/a/b/x"));
}

TEST(ResidueCollector, NeverListsTheHomeTheLibrariesOrTheirDirectChildren) {
    UninstallerFixture fx;
    // This is the counterexample: an ordinary folder in Caches that the last check must find, so
    // that the empty results before it cannot come from rules that never work.
    fx.tree.folder("home/Library/Caches/Fine");
    fx.tree.folder("home/Library/LaunchAgents");
    fx.tree.folder("sys/Library/LaunchAgents");
    fx.tree.folder("sys/var/db/receipts");
    // Both links have harmless names in places where finds are allowed. Their targets, the home
    // folder and Library/Preferences, are what rules them out.
    fx.tree.symlink("home/Library/Application Support/Linky", fx.home());
    fx.tree.symlink("home/Library/Caches/Sneaky", fx.home("Library/Preferences"));
    fx.tree.folder("home/Library/Preferences");
    // Each rule puts the bare name right under a shared parent. With the name Caches, "lib" gives
    // $LIBRARY/Caches; with Library, "home" gives $HOME/Library; with receipts, "db" gives
    // /var/db/receipts. Linky and Sneaky are reached through "support" and "cache".
    const ResidueRules rules = rulesOf({
        R"({"id":"lib","domain":"user","path":"$LIBRARY/{APP_NAME}","reason":"r"})",
        R"({"id":"home","domain":"user","path":"$HOME/{APP_NAME}","reason":"r"})",
        R"({"id":"sys","domain":"system","path":"/Library/{APP_NAME}","reason":"r"})",
        R"({"id":"db","domain":"system","path":"/var/db/{APP_NAME}","reason":"r"})",
        R"({"id":"support","domain":"user","path":"$LIBRARY/Application Support/{APP_NAME}","reason":"r"})",
        R"({"id":"cache","domain":"user","path":"$LIBRARY/Caches/{APP_NAME}","reason":"cache"})",
    });
    const QByteArray app = fx.app("sys/Applications/A.app", "com.a.a", "A");
    for (const char* name : {"Caches", "Library", "LaunchAgents", "receipts", "Linky", "Sneaky"})
        EXPECT_TRUE(collect("com.a.a", name, app, ResidueScanMode::deep, rules).empty()) << name;
    // Nor a folder that a wildcard rule searches for every application's files.
    fx.tree.file("home/Library/Application Support/CrashReporter/Other_1.crash", "x");
    fx.tree.file("home/Library/WebKit/WebsiteData/https_other.example_0.localstorage", "x");
    // Rules "s" and "w" point straight at the folders that "c" and "x" search. Each holds a file
    // of another application, which would go along if the folder itself were listed.
    for (const char* name : {"CrashReporter", "WebsiteData"})
        EXPECT_TRUE(collect("com.a.a", name, app, ResidueScanMode::deep,
                            rulesOf({R"({"id":"s","domain":"user","path":"$LIBRARY/Application Support/{APP_NAME}","reason":"r"})",
                                     R"({"id":"w","domain":"user","path":"$LIBRARY/WebKit/{APP_NAME}","reason":"r"})",
                                     R"({"id":"c","domain":"user","glob":"$LIBRARY/Application Support/CrashReporter/{APP_NAME}*","reason":"c"})",
                                     R"({"id":"x","domain":"user","glob":"$LIBRARY/WebKit/WebsiteData/*{BUNDLE_ID}*","reason":"x"})"}))
                        .empty())
            << name;
    EXPECT_EQ(found(fx, collect("com.a.a", "Fine", app, ResidueScanMode::deep, rules)),
              (QMap<QString, QString>{{"home/Library/Caches/Fine", "cache"}}));
}

TEST(ResidueCollector, ASiblingProductKeepsWhatItsLongerNameMatches) {
    UninstallerFixture fx;
    // The files come in pairs that differ only in what follows our name. "Acme Widget*" as a plain
    // wildcard takes both crash reports; the underscore ends our name as a word, while "Pro"
    // continues it.
    fx.tree.file("home/Library/Application Support/CrashReporter/Acme Widget_1.crash", "x");
    fx.tree.file("home/Library/Application Support/CrashReporter/Acme WidgetPro_1.crash", "x");
    fx.tree.file("home/Library/WebKit/WebsiteData/https_com.acme.widget_0.localstorage", "x");
    fx.tree.file("home/Library/WebKit/WebsiteData/https_com.acme.widgetpro_0.localstorage", "x");
    const QByteArray widget = fx.app("sys/Applications/Acme Widget.app", "com.acme.widget", "Acme Widget");
    // The list includes the application being collected. Its own entry must not count as a
    // sibling, or it would claim the very files that are expected below.
    const std::vector<ResidueSibling> installed{{"com.acme.widget", "Acme Widget"}, {"com.acme.widgetpro", "Acme WidgetPro"}};

    const QMap<QString, QString> own{
        {"home/Library/Application Support/CrashReporter/Acme Widget_1.crash", "Crash Reports"},
        {"home/Library/WebKit/WebsiteData/https_com.acme.widget_0.localstorage", "WebKit WebsiteData"},
    };
    EXPECT_EQ(found(fx, collect("com.acme.widget", "Acme Widget", widget, ResidueScanMode::quick,
                                ResidueRules::fallback(), installed)),
              own);
    // The sibling's names continue ours as a word: they are never ours, installed or not.
    EXPECT_EQ(found(fx, collect("com.acme.widget", "Acme Widget", widget, ResidueScanMode::quick)), own);
}

TEST(ResidueCollector, ASiblingProductKeepsTheLaunchdJobsThatMentionOnlyItsLongerName) {
    UninstallerFixture fx;
    const QByteArray widget = fx.app("sys/Applications/Acme Widget.app", "com.acme.widget", "Acme Widget");
    // The path contains "Acme Widget" twice, each time only as the start of "Acme WidgetPro", so a
    // search for our name as plain text would claim this job.
    const QString pro = fx.sys("Applications/Acme WidgetPro.app/Contents/MacOS/Acme WidgetPro");
    // The sibling's jobs: by name, by program, by Label.
    fx.tree.file("home/Library/LaunchAgents/com.acme.widgetpro.agent.plist", launchAgent(pro));
    fx.tree.file("sys/Library/LaunchDaemons/helper.plist", launchAgent("com.acme.widgetpro.daemon"));
    // Launchd jobs may be XML or binary property lists, and the spared and the expected jobs here
    // use both forms between them.
    fx.tree.file("home/Library/LaunchAgents/binary.plist",
                 platform::PropertyList::toBinary(QVariantMap{{"Label", "com.acme.widgetpro.bin"}}));
    // Ours by name; a job that only mentions us in its arguments is not.
    fx.tree.file("home/Library/LaunchAgents/com.acme.widget.agent.plist", launchAgent("/usr/bin/true"));
    // The program is the bare word com.acme.widget.sync, not a path inside our bundle, and the
    // Label is the sibling's. Holding our identifier as a word is therefore not enough.
    fx.tree.file("sys/Library/LaunchAgents/both.plist",
                 platform::PropertyList::toBinary(QVariantMap{
                     {"Label", "com.acme.widgetpro.x"}, {"Program", "com.acme.widget.sync"}}));
    // The sibling has no bundle path here, so only its identifier and name are there to recognize
    // its jobs by.
    const std::vector<ResidueSibling> installed{{"com.acme.widgetpro", "Acme WidgetPro", {}}};

    const QMap<QString, QString> own{
        {"home/Library/LaunchAgents/com.acme.widget.agent.plist", "LaunchAgent (user)"},
    };
    // The same map is expected with and without the sibling in the list, so the result does not
    // hang on the sibling being installed.
    EXPECT_EQ(found(fx, collect("com.acme.widget", "Acme Widget", widget, ResidueScanMode::deep,
                                ResidueRules::fallback(), installed)),
              own);
    EXPECT_EQ(found(fx, collect("com.acme.widget", "Acme Widget", widget, ResidueScanMode::deep)), own);
    // The second argument holds our terms, the third the longer ones to spare. Both hits on
    // com.acme.widget lie inside com.acme.widgetpro, so none is left for us.
    EXPECT_FALSE(ResidueCollector::mentions("com.acme.widgetpro.a com.acme.widgetpro.b", {"com.acme.widget"},
                                            {"com.acme.widgetpro"}));
    // One occurrence outside the longer name is enough, whatever stands before it.
    EXPECT_TRUE(ResidueCollector::mentions("com.acme.widgetpro com.acme.widget", {"com.acme.widget"},
                                           {"com.acme.widgetpro"}));
    // Even with no longer names given, the "p" right after the term continues the word and voids
    // the hit. In the next line a full stop follows, which ends the word.
    EXPECT_FALSE(ResidueCollector::mentions("uses com.acme.widgetpro", {"com.acme.widget"}));
    EXPECT_TRUE(ResidueCollector::mentions("uses com.acme.widget.", {"com.acme.widget"}));
}

TEST(ResidueCollector, LaunchdJobsAreOursOnlyByLabelFileNameOrProgramInTheBundle) {
    UninstallerFixture fx;
    // The program lies below folders called Applications and Contents, so the path itself supplies
    // one of the names tried in the loop below.
    const QString other = fx.sys("Applications/Ötherware.app/Contents/MacOS/Ötherware");
    // Other vendors' jobs whose text holds the names below as words.
    fx.tree.file("home/Library/LaunchAgents/com.vendor.one.plist", launchAgent(other, "com.vendor.one"));
    // The program's last part is exactly Sync, but it stands in /usr/local/bin and not in the
    // bundle Sync.app.
    fx.tree.file("home/Library/LaunchAgents/com.vendor.two.plist", launchAgent("/usr/local/bin/Sync", "com.vendor.two"));
    fx.tree.file("sys/Library/LaunchDaemons/com.vendor.three.plist",
                 launchAgent("/opt/Vendor/Contents/App/Local/run", "com.vendor.three"));
    // App.app appears in the program, but in a folder named Sync, so it is not the bundle at
    // Applications/App.app. The Comment value holds all four names as whole words and must not
    // count either.
    fx.tree.file("sys/Library/LaunchAgents/com.vendor.four.plist",
                 platform::PropertyList::toXml(QVariantMap{{"Label", "com.vendor.four"},
                                                           {"Program", "/Applications/Sync/App.app/run"},
                                                           {"Comment", "starts App, Sync, Contents and Local"}}));
    // Each name gets a bundle and a matching identifier of its own, com.x.App for App, so that
    // only the shared words could link it to the jobs above.
    for (const char* name : {"App", "Sync", "Contents", "Local"}) {
        const QString id = QStringLiteral("com.x.") + QString::fromLatin1(name);
        const QByteArray app = fx.app(QStringLiteral("sys/Applications/%1.app").arg(name), id, name);
        EXPECT_TRUE(collect(id, name, app, ResidueScanMode::deep).empty()) << name;
    }

    // Sync's own jobs: by Label, by file name, by program in its bundle.
    const QByteArray sync = fx.bytes(fx.sys("Applications/Sync.app"));
    // Each of these three jobs has a single tie to Sync. The first has it in the Label, the second
    // in the file name and the third in a program inside Sync.app; the rest of each job is
    // foreign.
    fx.tree.file("home/Library/LaunchAgents/labelled.plist", launchAgent("/usr/bin/true", "com.x.Sync.agent"));
    fx.tree.file("home/Library/LaunchAgents/com.x.Sync.plist", launchAgent("/usr/bin/true"));
    fx.tree.file("sys/Library/LaunchDaemons/com.vendor.updater.plist",
                 launchAgent(fx.sys("Applications/Sync.app/Contents/MacOS/syncd"), "com.vendor.updater"));
    // A job that names Sync's identifier but runs from the installed Sync
    // Helper, and one of a prefix sibling.
    fx.tree.file("home/Library/LaunchAgents/com.x.Sync.helper.plist",
                 launchAgent(fx.sys("Applications/Sync Helper.app/Contents/MacOS/h"), "com.x.Sync.helper"));
    // "com.x.Sync" runs on into "Helper" without a break, so this job stays out of every result
    // below. In com.x.Sync.helper a dot follows, which makes Sync's identifier a whole token.
    fx.tree.file("home/Library/LaunchAgents/com.x.SyncHelper.plist", launchAgent("/usr/bin/true", "com.x.SyncHelper"));
    const QMap<QString, QString> own{
        {"home/Library/LaunchAgents/labelled.plist", "LaunchAgent (user)"},
        {"home/Library/LaunchAgents/com.x.Sync.plist", "LaunchAgent (user)"},
        {"sys/Library/LaunchDaemons/com.vendor.updater.plist", "LaunchDaemon (system)"},
    };
    // The helper's identifier, com.vendor.helper, appears nowhere in the job. What gives the job
    // to it is the program, which lies in the bundle path passed as the third member.
    const std::vector<ResidueSibling> helper{
        {"com.vendor.helper", "Sync Helper", fx.bytes(fx.sys("Applications/Sync Helper.app"))}};
    EXPECT_EQ(found(fx, collect("com.x.Sync", "Sync", sync, ResidueScanMode::deep, ResidueRules::fallback(), helper)),
              own);
    // Not installed, the helper's job names Sync as a whole token: it comes along.
    QMap<QString, QString> withHelper = own;
    withHelper.insert("home/Library/LaunchAgents/com.x.Sync.helper.plist", "LaunchAgent (user)");
    // Only the list of installed applications differs from the call above; the files on disk are
    // the same.
    EXPECT_EQ(found(fx, collect("com.x.Sync", "Sync", sync, ResidueScanMode::deep)), withHelper);
    // Installed under the longer identifier it names, it is the helper's.
    EXPECT_EQ(found(fx, collect("com.x.Sync", "Sync", sync, ResidueScanMode::deep, ResidueRules::fallback(),
                                {{"com.x.Sync.helper", "Helper", {}}})),
              own);
    // Nothing was touched on the way.
    EXPECT_TRUE(fx.tree.exists("home/Library/LaunchAgents/com.x.SyncHelper.plist"));
}

TEST(ResidueCollector, PrefixSiblingsAreNeverTakenInstalledOrNot) {
    UninstallerFixture fx;
    const QByteArray app = fx.app("sys/Applications/App.app", "com.x.App", "App");
    // Each pass plants the same seven entries, first under our name and then under AppHelper, so
    // that wildcard rules for reports, workflows, plug-ins, receipts and jobs all meet both
    // products.
    for (const char* prefix : {"App", "AppHelper"}) {
        const QString n = QString::fromLatin1(prefix);
        fx.tree.file("home/Library/WebKit/WebsiteData/https_com.x." + n + "_0.localstorage", "x");
        fx.tree.file("home/Library/Application Support/CrashReporter/" + n + "_2024.crash", "x");
        fx.tree.folder("home/Library/Services/" + n + " Tools.workflow");
        fx.tree.folder("home/Library/Internet Plug-Ins/" + n + ".plugin");
        fx.tree.file("sys/var/db/receipts/com.x." + n + ".pkg.plist", "x");
        fx.tree.file("sys/var/db/receipts/com.x." + n + ".pkg.bom", "x");
        fx.tree.file("home/Library/LaunchAgents/com.x." + n + ".plist",
                     launchAgent(fx.sys("Applications/" + n + ".app/Contents/MacOS/run"), "com.x." + n));
    }
    // All seven entries of the first pass and none of the second. An underscore, a space or a dot
    // after "App" ends the name, while the "H" of AppHelper continues it.
    const QMap<QString, QString> own{
        {"home/Library/WebKit/WebsiteData/https_com.x.App_0.localstorage", "WebKit WebsiteData"},
        {"home/Library/Application Support/CrashReporter/App_2024.crash", "Crash Reports"},
        {"home/Library/Services/App Tools.workflow", "Services workflow (user)"},
        {"home/Library/Internet Plug-Ins/App.plugin", "Internet Plug-in (user)"},
        {"sys/var/db/receipts/com.x.App.pkg.plist", "Installer receipt (plist)"},
        {"sys/var/db/receipts/com.x.App.pkg.bom", "Installer receipt (bom)"},
        {"home/Library/LaunchAgents/com.x.App.plist", "LaunchAgent (user)"},
    };
    // No AppHelper bundle is made on disk; the sibling is known only by what this entry says.
    const std::vector<ResidueSibling> installed{
        {"com.x.AppHelper", "AppHelper", fx.bytes(fx.sys("Applications/AppHelper.app"))}};
    EXPECT_EQ(found(fx, collect("com.x.App", "App", app, ResidueScanMode::deep)), own);
    EXPECT_EQ(found(fx, collect("com.x.App", "App", app, ResidueScanMode::deep, ResidueRules::fallback(), installed)),
              own);
}

TEST(ResidueCollector, OurOwnFilesAreNeverListed) {
    UninstallerFixture fx;
    // The entries lie where the ordinary rules look for an application's data, so nothing but the
    // special treatment of this program's own files keeps them out.
    fx.tree.folder("home/Library/Caches/com.quelvo.Tarnwick/History Copies");
    fx.tree.file("home/Library/Application Support/Quelvo/ResidueRules.json", "{}");
    fx.tree.file("home/Library/Preferences/com.quelvo.Tarnwick.plist", platform::PropertyList::toXml(QVariantMap{}));
    fx.tree.folder("home/Library/Group Containers/group.com.quelvo.Tarnwick");
    fx.tree.folder("sys/Library/Application Support/Tarnwick");
    fx.tree.file("sys/Library/LaunchDaemons/com.quelvo.Tarnwick.helper.plist",
                 launchAgent("/usr/bin/true", "com.quelvo.Tarnwick.helper"));
    // Reached through a link of another name.
    fx.tree.symlink("home/Library/Caches/Lookalike", fx.home("Library/Caches/com.quelvo.Tarnwick"));
    const QByteArray ours = fx.app("sys/Applications/Tarnwick.app", "com.quelvo.Tarnwick", "Quelvo");
    // The three calls aim at different entries: the main identifier with the folder of the rules
    // file, the helper's identifier with the system folder, and the group identifier with the
    // link. Guarding a single identifier or name would leave the others open to listing.
    EXPECT_TRUE(collect("com.quelvo.Tarnwick", "Quelvo", ours, ResidueScanMode::deep).empty());
    EXPECT_TRUE(collect("com.quelvo.Tarnwick.helper", "Tarnwick", ours, ResidueScanMode::deep).empty());
    // Lookalike says nothing about whose data it is. The link has to be judged by its target,
    // which is this program's cache folder.
    EXPECT_TRUE(collect("group.com.quelvo.Tarnwick", "Lookalike", ours, ResidueScanMode::deep).empty());
    EXPECT_TRUE(fx.tree.exists("home/Library/Application Support/Quelvo/ResidueRules.json"));
}

TEST(ResidueCollector, AnIdentifierOrNameThatAnotherInstalledApplicationHoldsFindsNothingOfIt) {
    UninstallerFixture fx;
    // The live data of Writer, an installed application.
    fx.tree.folder("home/Library/Containers/com.other.writer");
    fx.tree.file("home/Library/Preferences/com.other.writer.plist", "x");
    fx.tree.folder("home/Library/Application Support/Writer");
    fx.tree.file("home/Library/LaunchAgents/com.other.writer.sync.plist", launchAgent("/usr/bin/true"));
    // Evil's own.
    fx.tree.folder("home/Library/Caches/Evil");
    // Both applications are listed, Evil included, although Evil is the one being collected. Its
    // own entry must not cost it Caches/Evil.
    const std::vector<ResidueSibling> installed{{"com.other.writer", "Writer"}, {"com.evil.app", "Evil"}};
    const QMap<QString, QString> own{{"home/Library/Caches/Evil", "Caches (app name)"}};

    // A login item inside Evil that calls itself Writer, by identifier, by
    // name, or both.
    const QByteArray evil = fx.app("sys/Applications/Evil.app", "com.evil.app", "Evil");
    const QString helper = "sys/Applications/Evil.app/Contents/Library/LoginItems/Helper.app";
    for (const auto& [id, name] : {std::pair{"com.other.writer", "Writer Helper"}, std::pair{"com.evil.helper", "Writer"},
                                   std::pair{"com.other.writer", "Writer"}}) {
        // Every pass describes the same helper bundle anew, so the scan sees one login item with
        // the current pair of identifier and name.
        fx.bundle(helper, {{"CFBundleIdentifier", id}, {"CFBundleName", name}});
        // Only Evil is passed to collect; the login item is picked up from inside its bundle.
        // Whatever it calls itself, the result stays at Evil's own cache folder.
        EXPECT_EQ(found(fx, collect("com.evil.app", "Evil", evil, ResidueScanMode::deep, ResidueRules::fallback(),
                                    installed)),
                  own)
            << id << " " << name;
    }
    QDir(fx.tree.path(helper)).removeRecursively();

    // An application that carries another installed application's identifier
    // under a name of its own, or its name under an identifier of its own.
    const QByteArray twin = fx.app("sys/Applications/Twin.app", "com.other.writer", "Twin");
    // Sharing only the identifier with a listed application marks that identifier as the other's,
    // so Writer's container and preferences stay out. In the next case only the name is shared,
    // which protects the folder Application Support/Writer.
    EXPECT_TRUE(collect("com.other.writer", "Twin", twin, ResidueScanMode::deep, ResidueRules::fallback(), installed)
                    .empty());
    const QByteArray namesake = fx.app("sys/Applications/Writer 2.app", "com.namesake.app", "Writer");
    EXPECT_TRUE(
        collect("com.namesake.app", "Writer", namesake, ResidueScanMode::deep, ResidueRules::fallback(), installed)
            .empty());
    // Writer itself still finds its own.
    const QByteArray writer = fx.app("sys/Applications/Writer.app", "com.other.writer", "Writer");
    const QMap<QString, QString> writers{
        {"home/Library/Containers/com.other.writer", "Container"},
        {"home/Library/Preferences/com.other.writer.plist", "Preferences plist (bundleID)"},
        {"home/Library/Application Support/Writer", "App Support (app name)"},
        {"home/Library/LaunchAgents/com.other.writer.sync.plist", "LaunchAgent (user)"},
    };
    // Writer is not in the list now, so nobody else holds its identifier or name and all four
    // planted entries come back. The launch agent belongs to it by its file name.
    EXPECT_EQ(found(fx, collect("com.other.writer", "Writer", writer, ResidueScanMode::deep, ResidueRules::fallback(),
                                {{"com.evil.app", "Evil"}})),
              writers);
}

TEST(ResidueCollector, OneLocationIsListedOnceWithTheLargestOrFirstFind) {
    UninstallerFixture fx;
    // The 50000 bytes make the folder larger than the link to it, whose own size is just the
    // length of a path.
    fx.tree.sizedFile("home/Library/Caches/com.dup.App/blob", 50000);
    fx.tree.symlink("home/Library/Logs/com.dup.App", fx.home("Library/Caches/com.dup.App"));
    fx.tree.folder("home/Library/Application Support/com.dup.App");
    // With name and identifier equal, the rules for either lead to the same folders, so each
    // location is found more than once and has to be merged into one entry.
    const QByteArray app = fx.app("sys/Applications/Dup.app", "com.dup.App", "com.dup.App");
    const auto files = collect("com.dup.App", "com.dup.App", app, ResidueScanMode::quick);
    // Name equals identifier: support-bid comes first in the table and keeps its reason.
    // The link (found first, sized as a link) gives way to its larger target.
    EXPECT_EQ(found(fx, files), (QMap<QString, QString>{
                                    {"home/Library/Application Support/com.dup.App", "App Support (bundleID)"},
                                    {"home/Library/Caches/com.dup.App", "Caches (bundleID)"},
                                }));
}

TEST(ResidueCollector, MobileAppsSkipSystemRulesAndMatchByNameOnly) {
    UninstallerFixture fx;
    // The platform entry "iphoneos" is what marks this bundle as a mobile application; apart from
    // it, the bundle has an identifier and a name like the others.
    const QByteArray app = fx.bundle("sys/Applications/Phone.app",
                                     {{"CFBundleIdentifier", "com.mobile.App"},
                                      {"CFBundleName", "Phone"},
                                      {"CFBundleSupportedPlatforms", QVariantList{"iphoneos"}}});
    // A folder of exactly this name would be listed for a desktop application, as "System App
    // Support (app name)". Here it must be missing from the result.
    fx.tree.folder("sys/Library/Application Support/Phone");
    // The identifier stands only in the program argument of this job. In the next one it is part
    // of the file name, which is the one tie that counts.
    fx.tree.file("home/Library/LaunchAgents/mentions.plist", launchAgent("com.mobile.App"));
    fx.tree.file("home/Library/LaunchAgents/com.mobile.App.agent.plist", launchAgent("/x"));
    fx.tree.folder("home/Library/Caches/com.mobile.App");
    EXPECT_EQ(found(fx, collect("com.mobile.App", "Phone", app, ResidueScanMode::deep)),
              (QMap<QString, QString>{{"home/Library/Caches/com.mobile.App", "Caches (bundleID)"},
                                      {"home/Library/LaunchAgents/com.mobile.App.agent.plist", "LaunchAgent (user)"}}));
}

TEST(ResidueCollector, ContentTestReadsAtMostAMillionBytesOfText) {
    UninstallerFixture fx;
    const QByteArray app = fx.app("sys/Applications/Example.app", "com.example.App", "Example");
    // One byte over the limit. The 15 characters of the identifier replace 15 spaces at offset 10,
    // so the size stays the same. Since it stands so near the start, reading only the first
    // million bytes would still find it: a file that is too large is skipped whole.
    QByteArray big(1000001, ' ');
    big.replace(10, 15, "com.example.App");
    fx.tree.file("home/Library/Stuff/big.log", big);
    fx.tree.file("home/Library/Stuff/small.log", "uses com.example.App");
    // A property list larger than that still has its strings searched.
    QVariantMap bigPlist{{"Program", "com.example.App"}, {"Padding", QString(1100000, QLatin1Char('p'))}};
    fx.tree.file("home/Library/Stuff/big.plist", platform::PropertyList::toXml(bigPlist));
    const ResidueRules rules = rulesOf({
        R"({"id":"logs","domain":"user","glob":"$LIBRARY/Stuff/*.log","reason":"log","match":["{BUNDLE_ID}"]})",
        R"({"id":"lists","domain":"user","glob":"$LIBRARY/Stuff/*.plist","reason":"list","match":["{BUNDLE_ID}"]})",
    });
    // Small text and large property list are both found, and only the large text file is missing.
    EXPECT_EQ(found(fx, collect("com.example.App", "Example", app, ResidueScanMode::deep, rules)),
              (QMap<QString, QString>{{"home/Library/Stuff/small.log", "log"},
                                      {"home/Library/Stuff/big.plist", "list"}}));
}

TEST(ResidueCollector, LoginItemApplicationsAreEvaluatedUnderTheirOwnNames) {
    UninstallerFixture fx;
    const QByteArray app = fx.app("sys/Applications/Example.app", "com.example.App", "Example");
    // The helper has folders under its display name, Example Helper, which neither the name nor
    // the identifier of the enclosing application would lead to.
    fx.bundle("sys/Applications/Example.app/Contents/Library/LoginItems/Helper.app",
              {{"CFBundleIdentifier", "com.example.helper"}, {"CFBundleDisplayName", "Example Helper"}});
    // This login item has a name but no identifier. It is not evaluated, so the existing folder
    // Caches/NoIdName is absent from the result.
    fx.bundle("sys/Applications/Example.app/Contents/Library/LoginItems/NoId.app", {{"CFBundleName", "NoIdName"}});
    fx.tree.folder("home/Library/Caches/Example Helper");
    fx.tree.folder("home/Library/Caches/NoIdName");
    fx.tree.folder("home/Library/Application Support/LoginItems");
    EXPECT_EQ(found(fx, collect("com.example.App", "Example", app, ResidueScanMode::quick)),
              (QMap<QString, QString>{{"home/Library/Caches/Example Helper", "Caches (app name)"}}));
    // A candidate named LoginItems is never listed, whatever finds it.
    const QByteArray named = fx.app("sys/Applications/LoginItems.app", "com.x.y", "LoginItems");
    // Application Support/LoginItems exists and the rule for support folders by name would lead to
    // it, so the empty result comes from the name being barred.
    EXPECT_TRUE(collect("com.x.y", "LoginItems", named, ResidueScanMode::quick).empty());
}

TEST(ResidueCollector, ARelativeBundlePathNamesNoBundle) {
    // Read as given, "Example.app" would be whatever the working folder holds.
    UninstallerFixture fx;
    fx.app("sys/Applications/Example.app", "com.example.App", "Example");
    fx.bundle("sys/Applications/Example.app/Contents/Library/LoginItems/Helper.app",
              {{"CFBundleIdentifier", "com.example.helper"}, {"CFBundleDisplayName", "Example Helper"}});
    fx.tree.folder("home/Library/Caches/Example Helper");
    fx.tree.folder("home/Library/Caches/Example");
    const QString before = QDir::currentPath();
    // From this folder both relative spellings below do reach the real bundle. If either were
    // resolved against it, the login item would be read and Caches/Example Helper would turn up.
    ASSERT_TRUE(QDir::setCurrent(fx.sys("Applications")));
    const auto found1 = collect("com.example.App", "Example", "Example.app", ResidueScanMode::quick);
    const auto found2 = collect("com.example.App", "Example", "./Example.app/", ResidueScanMode::quick);
    // The working folder belongs to the whole process, so it is put back as soon as both scans are
    // done, before their results are looked at.
    QDir::setCurrent(before);
    // Rules that need only the identifier or name still work; just what would be read from the
    // bundle is gone.
    const QMap<QString, QString> own{{"home/Library/Caches/Example", "Caches (app name)"}};
    EXPECT_EQ(found(fx, found1), own);
    EXPECT_EQ(found(fx, found2), own);
}

TEST(ResidueCollector, FolderWildcardsWalkWithoutFollowingLinksAndNeverInQuickLibraries) {
    UninstallerFixture fx;
    const QByteArray app = fx.app("sys/Applications/Example.app", "com.example.App", "Example");
    // The file lies two folders deep, while the pattern has a single "*" between Stuff and the
    // file name. It is expected all the same, so the wildcard covers "a/b" as a whole.
    fx.tree.file("home/Stuff/a/b/com.example.App.cfg", "x");
    fx.tree.file("outside/deeper/com.example.App.cfg", "x");
    // Following this link would add Stuff/link/deeper/com.example.App.cfg to the finds of the
    // "walk" rule.
    fx.tree.symlink("home/Stuff/link", fx.tree.path("outside"));
    fx.tree.file("home/Library/Stuff/a/com.example.App.cfg", "x");
    const ResidueRules rules = rulesOf({
        R"({"id":"walk","domain":"user","glob":"$HOME/Stuff/*/{BUNDLE_ID}.cfg","reason":"walk","sensitive":false})",
        R"({"id":"lib","domain":"user","glob":"$LIBRARY/Stuff/*/{BUNDLE_ID}.cfg","reason":"lib","sensitive":false})",
    });
    // The "lib" rule has the same form and a matching file, but its walk would start inside the
    // Library, which the quick scan leaves out.
    EXPECT_EQ(found(fx, collect("com.example.App", "Example", app, ResidueScanMode::quick, rules)),
              (QMap<QString, QString>{{"home/Stuff/a/b/com.example.App.cfg", "walk"}}));
    // The deep scan adds the walk through the Library, and the link is still not followed.
    EXPECT_EQ(found(fx, collect("com.example.App", "Example", app, ResidueScanMode::deep, rules)),
              (QMap<QString, QString>{{"home/Stuff/a/b/com.example.App.cfg", "walk"},
                                      {"home/Library/Stuff/a/com.example.App.cfg", "lib"}}));
}

TEST(ResidueCollector, PropertyListSearchLooksAtStringValuesOnly) {
    const QStringList terms{QStringLiteral("acme")};
    // The term is in small letters and the text in capitals, so the match at the bottom of the
    // nesting also shows that letter case is ignored.
    QVariant deep = QStringLiteral("ACME tool");
    for (int i = 0; i < 10000; ++i)  // nesting costs no stack
        deep = QVariantList{deep};
    EXPECT_TRUE(ResidueCollector::plistContainsTerm(deep, terms));
    // The term is here only as a key, and keys are not searched. The next line has its letters in
    // a byte array, which is not a string value either.
    EXPECT_FALSE(ResidueCollector::plistContainsTerm(QVariantMap{{"acme", 1}}, terms));
    EXPECT_FALSE(ResidueCollector::plistContainsTerm(QVariantList{QByteArray("acme"), true, 3.5}, terms));
    // Values in nested maps are searched too, and the term may stand between dots inside a longer
    // string.
    EXPECT_TRUE(ResidueCollector::plistContainsTerm(QVariantMap{{"k", QVariantMap{{"j", "x.acme.y"}}}}, terms));
}
