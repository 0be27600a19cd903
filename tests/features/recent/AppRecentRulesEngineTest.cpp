/*
 * Checks the engine that turns a JSON rule document into a list of recent-use traces on disk and
 * clears them. The document is decoded as a whole, its paths have variables and globs expanded,
 * and each existing entry becomes an item with size and preview; deletion later finds the rule
 * again from the item. Size, preview, key clearing and removal are also tested directly through
 * static functions. The fixture's tests work in a temporary tree whose home folder is set as the
 * root before the test body runs, so "~" and the default variables lead there.
 */
#include "features/recent/AppRecentRulesEngine.h"
#include "platform/FileFacts.h"
#include "platform/Process.h"
#include "platform/PropertyList.h"
#include "platform/Trash.h"
#include "tests/features/recent/RecentFixtures.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>
#include <unistd.h>

using namespace tw::test;
using namespace tw::test::recent;
using platform::PlistValue;
using platform::PropertyList;

namespace {

// The factory returns either an engine or a decode error. ADD_FAILURE is used because the ASSERT
// macros cannot be used in a function that returns a value; the decoder's message then shows in
// the test output.
std::shared_ptr<const AppRecentRulesEngine> engineFrom(const QByteArray& json) {
    auto made = makeRecentRulesEngineFromData(json);
    if (auto* e = std::get_if<RulesDecodeError>(&made)) {
        ADD_FAILURE() << e->message.toStdString();
        return nullptr;
    }
    return std::get<std::shared_ptr<const AppRecentRulesEngine>>(made);
}

// The order of the members matters: the tree must exist before home is created in it, and home
// before the roots are pointed at it. They are destroyed in reverse, so the roots go before the
// folders do.
class RulesEngineTest : public ::testing::Test {
protected:
    FixtureTree tree;
    // The umlaut makes every path in these tests non-ASCII, so a wrong file name encoding shows up
    // everywhere.
    QString home = tree.folder(QStringLiteral("H\u00f6me"));
    ScopedRoots roots{home};
    // Joins without tidying the result, so a ".." in rel reaches the engine as written.
    QString at(const QString& rel) { return home + QLatin1Char('/') + rel; }
};

}  // namespace

TEST(RecentRulesTest, DecodingFailsAsAWholeOnAMissingOrMistypedKey) {
    // The smallest rule that decodes. The case with a null optional key adds to it; the failing
    // cases each leave out or mistype one thing.
    const char* rule = R"({"label":"L","kind":"json","paths":[{"path":"~/x"}],"delete":{"strategy":"trash"}})";
    // doc wraps a list of apps and app wraps a single rule, so doc(app(rule)) is a complete
    // document with one app.
    auto doc = [&](const QString& apps) { return QStringLiteral(R"({"version":1,"apps":%1})").arg(apps).toUtf8(); };
    auto app = [&](const QString& r) { return QStringLiteral(R"([{"id":"a","name":"A","rules":[%1]}])").arg(r); };
    // Unknown keys are ignored and a null optional key counts as absent, but one bad required key,
    // however deep, rejects the whole document. The version has to be a whole number that fits 64
    // bits: 1.5 and 1e300 fail, while -9000000000000000000 just fits.
    const struct {
        const char* name;
        QByteArray json;
        bool ok;
    } cases[] = {
        {"minimal", R"({"version":1,"variables":{},"apps":[]})", true},
        {"carried keys and unknown keys", QStringLiteral(R"({"version":1,"x":1,"apps":[{"id":"a","name":"A","categories":["c"],"notes":"n","rules":[{"label":"L","kind":"sqlite","macos":"14","paths":[{"path":"~/x","glob":false}],"preview":{"sqlite":{"sql":"select"}},"delete":{"strategy":"remove","sql":["x"]},"zz":true}]}]})").toUtf8(), true},
        {"no apps", R"({"version":1})", false},
        {"no version", R"({"apps":[]})", false},
        {"fractional version", R"({"version":1.5,"apps":[]})", false},
        {"version beyond a count", R"({"version":1e300,"apps":[]})", false},
        {"largest whole version", R"({"version":-9000000000000000000,"apps":[]})", true},
        {"rule without delete", doc(app(R"({"label":"L","kind":"json","paths":[]})")), false},
        {"path without path", doc(app(R"({"label":"L","kind":"json","paths":[{}],"delete":{"strategy":"trash"}})")), false},
        {"glob as number", doc(app(R"({"label":"L","kind":"json","paths":[{"path":"x","glob":1}],"delete":{"strategy":"trash"}})")), false},
        {"null optional", doc(app(QString::fromUtf8(rule).replace("\"kind\"", "\"show_in_ui\":null,\"kind\""))), true},
        {"array root", "[]", false},
        {"not json", "{", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::holds_alternative<RulesRoot>(decodeRules(c.json)), c.ok) << c.name;
    // A document without apps is valid and simply resolves to nothing.
    EXPECT_TRUE(engineFrom(R"({"version":1,"variables":{},"apps":[]})")->resolveItems().isEmpty());
}

TEST_F(RulesEngineTest, ExpandsVariablesInAtMostFivePasses) {
    // The chain from A to F needs one pass for each link. "${A}" becomes B, C, D, E and F in five
    // passes and then stops, so "${F}" is left as text. "${X}" reaches "end" in two.
    QMap<QString, QString> vars = defaultRecentVariables();
    vars.insert(QStringLiteral("A"), QStringLiteral("${B}"));
    vars.insert(QStringLiteral("B"), QStringLiteral("${C}"));
    vars.insert(QStringLiteral("C"), QStringLiteral("${D}"));
    vars.insert(QStringLiteral("D"), QStringLiteral("${E}"));
    vars.insert(QStringLiteral("E"), QStringLiteral("${F}"));
    vars.insert(QStringLiteral("F"), QStringLiteral("end"));
    vars.insert(QStringLiteral("X"), QStringLiteral("${F}"));
    const AppRecentRulesEngine engine(RulesRoot::defaults(), vars);
    // An unknown name in capitals expands to nothing, while a name with small letters or a digit
    // is not taken for a variable and stays. A tilde counts only at the start, and there it is
    // replaced by the home as it is: "~other/x" gets no separator and does not mean another user's
    // home.
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("${LIB}/Preferences/a.plist"), home + QStringLiteral("/Library/Preferences/a.plist")},
        {QStringLiteral("${APP_SUPPORT}"), engine.expandVariables(QStringLiteral("~/Library/Application Support"))},
        {QStringLiteral("${NOPE}/x"), QStringLiteral("/x")},
        {QStringLiteral("${home}/${APP2}"), QStringLiteral("${home}/${APP2}")},
        {QStringLiteral("${X}/y"), QStringLiteral("end/y")},
        {QStringLiteral("${A}"), QStringLiteral("${F}")},
        {QStringLiteral("~"), home},
        {QStringLiteral("~other/x"), home + QStringLiteral("other/x")},
        {QStringLiteral("/a/~/b"), QStringLiteral("/a/~/b")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine.expandVariables(c.in), c.out) << c.in.toStdString();
    // The document's own variables never take part.
    auto e = engineFrom(R"({"version":1,"variables":{"HOME":"/elsewhere"},"apps":[]})");
    EXPECT_EQ(e->expandVariables(QStringLiteral("${HOME}")), home);
}

TEST_F(RulesEngineTest, GlobsMatchWholeNamesAndSkipHiddenEntries) {
    tree.file(QStringLiteral("H\u00f6me/Library/Containers/com.\u00e4.one/Data/x"), "1");
    tree.file(QStringLiteral("H\u00f6me/Library/Containers/com.b.two/Data/x"), "2");
    tree.file(QStringLiteral("H\u00f6me/Library/Containers/.hidden/Data/x"), "3");
    tree.file(QStringLiteral("H\u00f6me/Library/Containers/plain-file"), "4");
    tree.file(QStringLiteral("H\u00f6me/Library/Containers/com.c.three/Other/x"), "5");
    const AppRecentRulesEngine engine(RulesRoot::defaults(), defaultRecentVariables());
    // Sorting keeps the test independent of the order in which the directory is listed. "com.b"
    // comes before "com.ä" because QString compares code units.
    auto sorted = [](QList<QString> l) {
        std::sort(l.begin(), l.end());
        return l;
    };
    EXPECT_EQ(sorted(engine.expandGlob(engine.expandVariables(QStringLiteral("${CONTAINERS}/*/Data/x")))),
              (QList<QString>{at(QStringLiteral("Library/Containers/com.b.two/Data/x")),
                              at(QStringLiteral("Library/Containers/com.\u00e4.one/Data/x"))}));
    // Hidden entries stay out even when the pattern spells out the leading dot.
    EXPECT_TRUE(engine.expandGlob(at(QStringLiteral("Library/Containers/.*"))).isEmpty());
    // Two stars inside a name act like one and match "com.b.two".
    EXPECT_EQ(engine.expandGlob(at(QStringLiteral("Library/Containers/com.**.two"))).size(), 1);
    // A question mark is an ordinary character here; as a wildcard it would have matched
    // "com.b.two".
    EXPECT_TRUE(engine.expandGlob(at(QStringLiteral("Library/Containers/com.?.two"))).isEmpty());
    // Without a star the call amounts to an existence check, giving the path itself or nothing.
    EXPECT_EQ(engine.expandGlob(at(QStringLiteral("Library/Containers/plain-file"))).size(), 1);
    EXPECT_TRUE(engine.expandGlob(at(QStringLiteral("Library/Containers/missing"))).isEmpty());
    // A missing folder in front of the star gives an empty list, not an error.
    EXPECT_TRUE(engine.expandGlob(at(QStringLiteral("nowhere/*/x"))).isEmpty());
}

TEST_F(RulesEngineTest, ResolvesExistingEntriesSortedWithSizesAndPreviews) {
    tree.file(QStringLiteral("H\u00f6me/b/recent.json"), R"({"recent":{"files":["/x/eins","/x/zwei"]}})");
    tree.sizedFile(QStringLiteral("H\u00f6me/a/history.txt"), 10);
    tree.sizedFile(QStringLiteral("H\u00f6me/folder/one"), 5000);
    // Four paths, of which "~/missing" does not exist, so three items are expected. Folder asks
    // for a plist preview of a directory, which has to end in no preview lines without losing the
    // item.
    const QByteArray rules = R"({"version":1,"apps":[
      {"id":"alpha","name":"alpha","rules":[
        {"label":"Z","kind":"text","paths":[{"path":"~/a/history.txt"},{"path":"~/missing"}],"delete":{"strategy":"trash"}}]},
      {"id":"beta","name":"Beta","bundle_ids":["com.beta"],"rules":[
        {"label":"Recent","kind":"json","paths":[{"path":"~/b/recent.json"}],"preview":{"json":{"pointer":"doc/recent/files"}},"delete":{"strategy":"json-clear-keys","keys":["recent"]},"show_in_ui":false},
        {"label":"Folder","kind":"json","paths":[{"path":"${HOME}/folder"}],"preview":{"plist":{"keys":["a"]}},"requires_quit":true,"delete":{"strategy":"remove"}}]}]})";
    const auto items = engineFrom(rules)->resolveItems();
    ASSERT_EQ(items.size(), 3);
    // Case-sensitive order: "Beta" before "alpha"; labels within an app.
    EXPECT_EQ(items[0].ruleLabel, QStringLiteral("Folder"));
    EXPECT_EQ(items[1].ruleLabel, QStringLiteral("Recent"));
    EXPECT_EQ(items[2].appName, QStringLiteral("alpha"));
    EXPECT_TRUE(items[0].requiresQuit);
    EXPECT_TRUE(items[0].previewLines.isEmpty());
    // Only a lower bound, because the space a folder takes depends on the filesystem; its one file
    // has 5000 bytes.
    EXPECT_GE(items[0].size, 4096);
    // The leading "doc" in the pointer stands for the root of the file, so "doc/recent/files"
    // reads the array under recent.
    EXPECT_EQ(items[1].previewLines, (QStringList{"/x/eins", "/x/zwei"}));
    // A rule that is not to be shown is still resolved; the engine only passes the flag on, and
    // the caller has to honour it.
    EXPECT_FALSE(items[1].showInUI);
    EXPECT_EQ(items[1].bundleIDs, QStringList{"com.beta"});
    EXPECT_FALSE(items[2].requiresQuit);
    // A file's size is what it occupies on disk, not its length.
    struct stat st {};
    ::stat(QFile::encodeName(at("a/history.txt")).constData(), &st);
    // st_blocks counts units of 512 bytes, whatever block size the filesystem uses.
    EXPECT_EQ(items[2].size, qint64(st.st_blocks) * 512);
}

TEST_F(RulesEngineTest, ASlowDiskUsageToolIsCutOffAndTheFolderIsCounted) {
    tree.sizedFile(QStringLiteral("H\u00f6me/big/f"), 10000);
    // Much larger than the visible file, so the last check can tell whether the engine's own count
    // leaves hidden files out.
    tree.sizedFile(QStringLiteral("H\u00f6me/big/.hidden"), 900000);
    // With exec the sleep replaces the shell, so stopping the one process ends it. Otherwise the
    // sleep could live on as an orphan for ten minutes.
    const QString slow = tree.file(QStringLiteral("tools/slow-du"), "#!/bin/sh\nexec sleep 600\n");
    // Prints a well-formed size but complains on the error stream as well, and still exits with
    // success.
    const QString noisy = tree.file(QStringLiteral("tools/noisy-du"), "#!/bin/sh\necho \"du: cannot read 'x'\" >&2\necho \"12\t$3\"\n");
    // Answers only when called as "-sk -- path", so the test also pins the arguments. The "--"
    // keeps a folder name starting with a dash from being read as an option.
    const QString good = tree.file(QStringLiteral("tools/good-du"), "#!/bin/sh\n[ \"$1\" = -sk ] && [ \"$2\" = -- ] && echo \"12\t$3\"\n");
    for (const QString& t : {slow, noisy, good})
        ::chmod(QFile::encodeName(t).constData(), 0755);
    const QString folder = at(QStringLiteral("big"));
    {
        platform::ScopedToolOverride du("/usr/bin/du", QFile::encodeName(good));
        // With -k the tool reports units of 1024 bytes, so its 12 becomes 12288.
        EXPECT_EQ(AppRecentRulesEngine::folderSizeWithTimeout(folder, 30), 12 * 1024);
    }
    {
        platform::ScopedToolOverride du("/usr/bin/du", QFile::encodeName(noisy));
        // A complaint may mean that part of the folder went unread, so the figure is dropped
        // although it could be parsed.
        EXPECT_EQ(AppRecentRulesEngine::folderSizeWithTimeout(folder, 30), std::nullopt);
    }
    // Not in a block of its own: the override has to last until resolveItems at the end, which
    // must meet the slow tool too.
    platform::ScopedToolOverride du("/usr/bin/du", QFile::encodeName(slow));
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(AppRecentRulesEngine::folderSizeWithTimeout(folder, 0.2), std::nullopt);
    // The limit is generous for a slow machine yet far below the 600 seconds of the sleep, so it
    // fails only if the tool was waited for.
    EXPECT_LT(timer.elapsed(), 60000);
    const auto items = engineFrom(R"({"version":1,"apps":[{"id":"a","name":"A","rules":[
        {"label":"L","kind":"x","paths":[{"path":"~/big"}],"delete":{"strategy":"remove"}}]}]})")->resolveItems();
    ASSERT_EQ(items.size(), 1);
    // Once the tool is cut off, the engine adds up the files itself. The result is the space taken
    // by "f" alone, without the hidden file.
    EXPECT_EQ(items[0].size, platform::allocatedFileSize(QFile::encodeName(at("big/f"))));
}

TEST_F(RulesEngineTest, PreviewsReadJsonPointersAndTopLevelPlistKeys) {
    QJsonArray eighty;
    for (int i = 0; i < 80; ++i)
        eighty.append(QStringLiteral("f%1").arg(i));
    QJsonObject doc{{"list", eighty}, {"obj", QJsonObject{{"b", 1}, {"a", 2}, {"C", 3}}}, {"n", 42}, {"arr", QJsonArray{"x"}}};
    const QString json = tree.file(QStringLiteral("H\u00f6me/p.json"), QJsonDocument(doc).toJson());
    const QString bare = tree.file(QStringLiteral("H\u00f6me/bare.json"), "\"text\"");
    // An empty list means that the file was read but the pointer leads nowhere. No value at all is
    // kept for a file that cannot be used, as the checks further down show. An object gives its
    // keys in code order, capitals first, and a single value gives one line.
    const struct {
        QString pointer;
        std::optional<QStringList> lines;
    } cases[] = {
        {QStringLiteral("doc/obj"), QStringList{"C", "a", "b"}},
        {QStringLiteral("doc/n"), QStringList{"42"}},
        {QStringLiteral("/doc/arr/0"), QStringList{"x"}},
        {QStringLiteral("doc/arr/1"), QStringList()},
        {QStringLiteral("doc/arr/one"), QStringList()},
        {QStringLiteral("doc/missing"), QStringList()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppRecentRulesEngine::jsonPreview(json, c.pointer), c.lines) << c.pointer.toStdString();
    const auto list = AppRecentRulesEngine::jsonPreview(json, QStringLiteral("doc/list"));
    ASSERT_TRUE(list.has_value());
    // Only the first 50 of the 80 entries are shown, in their original order.
    ASSERT_EQ(list->size(), 50);
    EXPECT_EQ(list->first(), QStringLiteral("f0"));
    EXPECT_EQ(list->last(), QStringLiteral("f49"));
    // A bare string as the root has nothing to step into, and home is a directory that cannot be
    // read as a file. Both give no value.
    EXPECT_FALSE(AppRecentRulesEngine::jsonPreview(bare, QStringLiteral("doc")).has_value());
    EXPECT_FALSE(AppRecentRulesEngine::jsonPreview(home, QStringLiteral("doc")).has_value());

    PlistValue root = PlistValue::dictionary();
    root.insert(QStringLiteral("z"), PlistValue::string(QStringLiteral("last")));
    PlistValue nested = PlistValue::dictionary();
    for (const char* k : {"a", "b", "c"})
        nested.insert(QString::fromLatin1(k), PlistValue::integer(1));
    root.insert(QStringLiteral("dict"), nested);
    root.insert(QStringLiteral("empty"), PlistValue::array());
    root.insert(QStringLiteral("n"), PlistValue::integer(-7));
    const QString plist = at(QStringLiteral("p.plist"));
    ASSERT_TRUE(PropertyList::writeFile(plist, root, PropertyList::Format::Binary));
    // The lines follow the order of the requested keys, not that of the file, and a missing key is
    // skipped. Containers show only their kind and count, so dict with its three entries reads
    // "Dict(3)".
    EXPECT_EQ(AppRecentRulesEngine::plistPreview(plist, {"n", "missing", "empty", "dict", "z"}),
              (QStringList{"n: -7", "empty: Array(0)", "dict: Dict(3)", "z: last"}));
    const QString arrayRoot = at(QStringLiteral("a.plist"));
    ASSERT_TRUE(PropertyList::writeFile(arrayRoot, PlistValue::array(), PropertyList::Format::Xml));
    // Keys need a dictionary at the root, so an array there counts as an unusable file and not as
    // an empty preview.
    EXPECT_FALSE(AppRecentRulesEngine::plistPreview(arrayRoot, {"n"}).has_value());
}

TEST_F(RulesEngineTest, ClearsJsonKeysByNameOrDottedPath) {
    // A key is first tried as a literal name and only then as a dotted path: where both "a.b" and
    // a nested b exist, only the literal one goes. Paths step through objects but not into arrays,
    // so "a.0.b" finds nothing.
    const struct {
        QByteArray before;
        QStringList keys;
        std::optional<QJsonObject> after;  // nothing: the file is not rewritten
    } cases[] = {
        {R"({"a":{"b":1,"c":2},"d":3})", {"a.b"}, QJsonObject{{"a", QJsonObject{{"c", 2}}}, {"d", 3}}},
        {R"({"a.b":1,"a":{"b":1}})", {"a.b"}, QJsonObject{{"a", QJsonObject{{"b", 1}}}}},
        {R"({"a":[{"b":1}],"d":1})", {"a.0.b"}, std::nullopt},
        {R"({"a":5})", {"a.b"}, std::nullopt},
        {R"({"x":1})", {"y"}, std::nullopt},
        {R"([{"x":1}])", {"x"}, std::nullopt},
    };
    for (const auto& c : cases) {
        const QString file = tree.file(QStringLiteral("H\u00f6me/r\u00e9cent.json"), c.before);
        ::chmod(QFile::encodeName(file).constData(), 0604);
        AppRecentRulesEngine::clearJSONKeys(file, c.keys);
        if (!c.after) {
            // Compares the raw bytes, since even a rewrite with equal content would alter the
            // layout.
            EXPECT_EQ(readAll(file), c.before) << c.before.constData();
            continue;
        }
        // Compares parsed objects, because a rewritten file may differ in spacing and key order.
        EXPECT_EQ(QJsonDocument::fromJson(readAll(file)).object(), *c.after) << c.before.constData();
        struct stat st {};
        ::stat(QFile::encodeName(file).constData(), &st);
        // 0604 is an unusual mode that a newly created file would hardly get by default, so it
        // must have been carried over from the old file.
        EXPECT_EQ(st.st_mode & 07777, 0604u);
    }
}

TEST_F(RulesEngineTest, PlistKeysAreClearedInTheFileOwnFormat) {
    for (const auto format : {PropertyList::Format::Binary, PropertyList::Format::Xml}) {
        PlistValue root = PlistValue::dictionary();
        root.insert(QStringLiteral("a.b"), PlistValue::string(QStringLiteral("x")));
        PlistValue a = PlistValue::dictionary();
        a.insert(QStringLiteral("b"), PlistValue::integer(1));
        root.insert(QStringLiteral("a"), a);
        root.insert(QStringLiteral("keep"), PlistValue::boolean(true));
        const QString file = at(QStringLiteral("prefs \u00fc.plist"));
        ASSERT_TRUE(PropertyList::writeFile(file, root, format));
        // One key that exists is enough for success; the missing one beside it does no harm.
        EXPECT_TRUE(AppRecentRulesEngine::clearPlistKeys(file, {"a.b", "missing"}).cleared);
        // Starts as Xml, so in the binary round the value is right only if readFile really
        // reported the format.
        PropertyList::Format read = PropertyList::Format::Xml;
        const auto after = PropertyList::readFile(file, &read);
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(read, format);
        // As with JSON, the literal "a.b" is removed and the dictionary a, which could also be
        // reached by that path, stays.
        EXPECT_EQ(after->keys(), (std::vector<QString>{"a", "keep"}));
    }
}

TEST_F(RulesEngineTest, DeleteStrategiesReportWhatWasReallyCleared) {
    // The rules list no paths because the items are built by hand below. deleteItems finds the
    // rule by app id and label and takes the path from the item.
    const QByteArray rules = R"({"version":1,"apps":[{"id":"a","name":"A","rules":[
        {"label":"trash","kind":"x","paths":[],"delete":{"strategy":"trash"}},
        {"label":"remove","kind":"x","paths":[],"delete":{"strategy":"remove"}},
        {"label":"odd","kind":"x","paths":[],"delete":{"strategy":"shred"}},
        {"label":"nokeys","kind":"x","paths":[],"delete":{"strategy":"json-clear-keys","keys":[]}}]}]})";
    const auto engine = engineFrom(rules);
    const QString folder = tree.folder(QStringLiteral("H\u00f6me/Caches/hist\u00f6ry"));
    tree.file(QStringLiteral("H\u00f6me/Caches/hist\u00f6ry/inner.txt"), "x");
    const QString kept = tree.file(QStringLiteral("H\u00f6me/Caches/kept.txt"), "x");
    const QString trashed = tree.file(QStringLiteral("H\u00f6me/Caches/old.txt"), "x");
    auto item = [](const QString& label, const QString& path, const QString& app = QStringLiteral("a")) {
        AppRecentResolvedItem i;
        i.appId = app;
        i.ruleLabel = label;
        i.path = path;
        return i;
    };
    // The outcomes come back in the order of the items. An unknown strategy, an empty key list and
    // an app that is not in the rules must each report failure and leave the file alone.
    const auto outcomes = engine->deleteItems({item("remove", folder), item("trash", trashed), item("odd", kept),
                                               item("nokeys", kept), item("remove", kept, "gone-app"),
                                               item("remove", at("never-there"))});
    ASSERT_EQ(outcomes.size(), 6);
    EXPECT_TRUE(outcomes[0].cleared);
    // The folder held a file, so remove has to work on whole trees.
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(outcomes[1].cleared);
    EXPECT_FALSE(QFileInfo::exists(trashed));
    EXPECT_FALSE(outcomes[2].cleared);
    EXPECT_FALSE(outcomes[3].cleared);
    EXPECT_FALSE(outcomes[4].cleared);
    EXPECT_TRUE(outcomes[5].cleared);  // already gone
    // Three of the items named this file, each with a reason not to touch it.
    EXPECT_TRUE(QFileInfo::exists(kept));
}

TEST_F(RulesEngineTest, RemovalStaysStrictlyInsideTheHomeAndNeverFollowsLinks) {
    const QString outside = tree.file(QStringLiteral("drau\u00dfen/keep.txt"), "x");
    const QString outsideFolder = tree.folder(QStringLiteral("drau\u00dfen/dir"));
    tree.file(QStringLiteral("drau\u00dfen/dir/inner"), "x");
    // Two links lead out of the home: one is itself the entry to remove, the other is only a
    // folder on the way to a file.
    const QString link = tree.symlink(QStringLiteral("H\u00f6me/link-to-dir"), outsideFolder);
    tree.symlink(QStringLiteral("H\u00f6me/way"), tree.path(QStringLiteral("drau\u00dfen")));
    // The location is judged after links and ".." are resolved for the folders on the way, while
    // the last part is not followed. The home itself is refused, because an entry has to lie
    // strictly below it.
    const struct {
        QString path;
        bool cleared;
    } cases[] = {
        {outside, false},
        {at(QStringLiteral("way/keep.txt")), false},      // reached through a link out of the home
        {at(QStringLiteral("../drau\u00dfen/keep.txt")), false},
        {home, false},
        {at(QStringLiteral("link-to-dir")), true},        // the link goes, not what it points to
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppRecentRulesEngine::removeEntry(c.path, true).cleared, c.cleared) << c.path.toStdString();
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo::exists(outsideFolder + QStringLiteral("/inner")));
    // Asks about the link itself. exists() would follow it and could not tell a removed link from
    // one whose target is gone.
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    {
        // No home: nothing is removed, not even inside the old one.
        const QString inside = tree.file(QStringLiteral("H\u00f6me/x.txt"), "x");
        // This folder is never created. The override ends with the block, and until then the file
        // made above no longer lies in any valid home.
        ScopedRoots none(tree.path(QStringLiteral("no such home")));
        EXPECT_FALSE(AppRecentRulesEngine::removeEntry(inside, true).cleared);
        EXPECT_TRUE(QFileInfo::exists(inside));
    }
}
