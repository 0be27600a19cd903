/*
 * Drives the recent-items view model without any widgets, against a temporary home holding real
 * list files and application records. A test first writes its files and, where needed, replaces
 * the rules, then builds the view model, scans, and selects and clears. Results are checked twice:
 * in what the view model still lists and in what is left on disk. Scans finish asynchronously, so
 * the tests pump events until a final stage shows, while the outcome of clearing is read right
 * after the call.
 */
#include "features/recent/RecentItemsCleanupVM.h"
#include "platform/MainThread.h"
#include "platform/SharedFileList.h"
#include "tests/features/recent/RecentFixtures.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <sys/stat.h>

using namespace tw::test;
using namespace tw::test::recent;

namespace {

using Stage = RecentItemsCleanupVM::Stage;

class RecentVMTest : public ::testing::Test {
protected:
    // The order of these three matters: members are initialised as declared, so the tree must
    // exist before the home is made in it, and the home before the roots point at it. Destruction
    // runs the other way round, so the roots go before the tree does.
    FixtureTree tree;
    QString home = tree.folder(QStringLiteral("Heim \u00e9"));
    ScopedRoots roots{home};
    // No applications by default, so only the system lists yield items. A test that wants
    // applications must set this before makeVM().
    QByteArray rules = R"({"version":1,"apps":[]})";
    bool granted = true;
    int accessCalls = 0;

    QString at(const QString& rel) { return home + QLatin1Char('/') + rel; }
    // Paths here are relative to the home, but the tree counts from its own root, so the home's
    // folder name is put in front. It must stay the same as in the member above.
    QString file(const QString& rel, const QByteArray& data = "x") { return tree.file(QStringLiteral("Heim \u00e9/") + rel, data); }

    std::unique_ptr<RecentItemsCleanupVM> makeVM() {
        RecentItemsServices s;
        // Captures the fixture, so the value of granted at the time of the call decides, not the
        // one at construction. The view model must therefore not outlive the fixture.
        s.ensureAccess = [this](const QString& folder) -> std::pair<std::optional<QString>, bool> {
            ++accessCalls;
            return {granted ? std::optional<QString>(folder) : std::nullopt, granted};
        };
        // The rules are copied here, so changing the member later has no effect on a view model
        // that is already built.
        const QByteArray r = rules;
        s.makeEngine = [r]() -> std::shared_ptr<const AppRecentRulesEngine> {
            auto made = makeRecentRulesEngineFromData(r);
            return std::get<std::shared_ptr<const AppRecentRulesEngine>>(made);
        };
        return std::make_unique<RecentItemsCleanupVM>(s);
    }

    // Waits for either final stage, because an empty home never reaches results. A failed ASSERT
    // returns from this helper only, and the calling test goes on.
    void scanned(RecentItemsCleanupVM& vm) {
        vm.refreshAccessAndScan();
        ASSERT_TRUE(pumpUntil([&] { return vm.stage() == Stage::results || vm.stage() == Stage::empty; }));
    }

    // Writes the same file that documentsList(home) names, replacing a test's need to spell out
    // the path.
    void writeDocuments(const QList<Mark>& marks) { file(QStringLiteral(".local/share/recently-used.xbel"), xbel(marks)); }
};

// Keeps the order of the items, so a comparison checks the sorting as well as the content.
QStringList pathsOf(const QList<RecentItem>& items) {
    QStringList out;
    for (const RecentItem& i : items)
        out.append(i.path);
    return out;
}

}  // namespace

TEST_F(RecentVMTest, RefusedAccessStaysOnTheLandingPage) {
    granted = false;
    auto vm = makeVM();
    vm->refreshAccessAndScan();
    EXPECT_FALSE(vm->rootAuthorized());
    // Runs work queued for the main thread, so a scan started in spite of the refusal would have a
    // chance to show before the stage is checked.
    platform::MainThread::drain();
    EXPECT_EQ(vm->stage(), Stage::landing);
    // Asking for a scan directly must not get round the refusal either.
    vm->scan();
    EXPECT_EQ(vm->stage(), Stage::landing);
}

TEST_F(RecentVMTest, EmptyListsGiveTheEmptyStage) {
    auto vm = makeVM();
    scanned(*vm);
    EXPECT_EQ(vm->stage(), Stage::empty);
    // Nothing was found, yet the count is 3: it counts places looked at, here the three system
    // lists, and not entries. The servers come last, so their name is the one left standing as the
    // current path.
    EXPECT_EQ(vm->scannedCount(), 3);
    EXPECT_EQ(vm->currentPath(), QStringLiteral("System Recent Servers"));
    // With no filled node to pick, the selection rests on the documents.
    EXPECT_TRUE(vm->leftSelection() == RecentLeftNode::system(SystemRecentKind::documents));
}

TEST_F(RecentVMTest, OrdersRowsByKindThenNameThenPathAndPicksTheFirstFilledNode) {
    const QString b = file(QStringLiteral("b.txt"));
    const QString upper = file(QStringLiteral("Z.txt"));
    const QString a = file(QStringLiteral("a.txt"));
    // Only the servers list is filled at first, so the selection has to skip the empty documents
    // node.
    file(QStringLiteral(".config/gtk-3.0/servers"), xbel({{QStringLiteral("smb://nas/share"), QStringLiteral("nas")}}));
    {
        auto vm = makeVM();
        scanned(*vm);
        EXPECT_TRUE(vm->leftSelection() == RecentLeftNode::system(SystemRecentKind::servers));
    }
    // Written in the order b, gone, Z, a, so a result in file order would fail. The expected order
    // is that of the paths by code unit: "Z" (U+005A) comes before "a" (U+0061). The title "Gone"
    // plays no part in it, or that row would stand ahead of "Z".
    writeDocuments({{fileUrl(b), QString()}, {fileUrl(at("gone")), QStringLiteral("Gone")}, {fileUrl(upper), QString()},
                    {fileUrl(a), QString()}});
    auto vm = makeVM();
    scanned(*vm);
    EXPECT_EQ(vm->stage(), Stage::results);
    // A document that is gone still shows where it was, never "/".
    EXPECT_EQ(pathsOf(vm->systemItems(SystemRecentKind::documents)), (QStringList{upper, a, b, at("gone")}));
    EXPECT_EQ(vm->systemItems(SystemRecentKind::documents).last().ruleLabel, QStringLiteral("Gone"));
    EXPECT_TRUE(vm->leftSelection() == RecentLeftNode::system(SystemRecentKind::documents));
    // The whole list ends with the server, behind all the documents.
    EXPECT_EQ(vm->items().last().kind.kase(), RecentItemKind::Case::systemServers);
}

TEST_F(RecentVMTest, SelectionTogglesNodesAndARescanResetsEverything) {
    writeDocuments({{fileUrl(file("1")), QString()}, {fileUrl(file("2")), QString()}});
    auto vm = makeVM();
    scanned(*vm);
    const auto docs = vm->systemItems(SystemRecentKind::documents);
    // One of two rows is ticked, so the node is not fully checked but mixed: {false, true}.
    vm->toggleItem(docs[0].id);
    EXPECT_EQ(vm->systemNodeCheckState(SystemRecentKind::documents), (NodeCheckState{false, true}));
    // A mixed node fills up on a toggle, and only a full one is emptied by the next.
    vm->toggleSystemNode(SystemRecentKind::documents);
    EXPECT_EQ(vm->systemNodeCheckState(SystemRecentKind::documents), (NodeCheckState{true, false}));
    vm->toggleSystemNode(SystemRecentKind::documents);
    EXPECT_TRUE(vm->selectedIDs().isEmpty());
    // A node without rows is neither checked nor mixed, although "all of none" could be taken for
    // checked.
    EXPECT_EQ(vm->systemNodeCheckState(SystemRecentKind::servers), NodeCheckState{});

    // Selection, query, sort key and direction are all moved off their defaults, so each reset can
    // be seen after the scan.
    vm->toggleItem(docs[1].id);
    vm->setQuery(QStringLiteral("x"));
    vm->setSortKey(SortKey::size);
    vm->setAscending(false);
    vm->scan();
    ASSERT_TRUE(pumpUntil([&] { return vm->stage() == Stage::results; }));
    EXPECT_TRUE(vm->selectedIDs().isEmpty());
    EXPECT_TRUE(vm->query().isEmpty());
    EXPECT_EQ(vm->sortKey(), SortKey::name);
    EXPECT_TRUE(vm->isAscending());
    // The same file gets a new id in each scan, so ids kept from before must not be used
    // afterwards.
    EXPECT_NE(vm->systemItems(SystemRecentKind::documents).first().id, docs[0].id);
}

TEST_F(RecentVMTest, ClearingDropsOnlyWhatLeftTheListAndReportsTheRest) {
    const QString a = file(QStringLiteral("a \u00fc.txt"));
    const QString b = file(QStringLiteral("b.txt"));
    const QString c = file(QStringLiteral("c.txt"));
    // The first file is listed twice, which gives four rows for three files. Sorting by path puts
    // the twins at positions 0 and 1.
    writeDocuments({{fileUrl(a), QString()}, {fileUrl(b), QString()}, {fileUrl(a), QStringLiteral("twin")},
                    {fileUrl(c), QString()}});
    auto vm = makeVM();
    scanned(*vm);
    auto docs = vm->systemItems(SystemRecentKind::documents);
    ASSERT_EQ(docs.size(), 4);
    vm->toggleItem(docs[0].id);  // "a": its unselected twin goes with it
    vm->clearSelected();
    EXPECT_EQ(pathsOf(vm->systemItems(SystemRecentKind::documents)), (QStringList{b, c}));
    EXPECT_TRUE(vm->clearMessage().isEmpty());
    EXPECT_EQ(vm->stage(), Stage::results);

    // A list that cannot be rewritten: the entry stays listed and selected,
    // and the failure is reported.
    docs = vm->systemItems(SystemRecentKind::documents);
    // The real list moves out of the home and a link takes its place. Reading through the link
    // would still work, but the rewrite is refused because the target lies outside the home.
    const QString list = documentsList(home);
    const QString outside = tree.path(QStringLiteral("au\u00dferhalb.xbel"));
    ASSERT_TRUE(QFile::rename(list, outside));
    ASSERT_TRUE(QFile::link(outside, list));
    // After the first clearing the rows are b and c, so this ticks b.
    vm->toggleItem(docs[0].id);
    vm->clearSelected();
    EXPECT_EQ(pathsOf(vm->systemItems(SystemRecentKind::documents)), (QStringList{b, c}));
    EXPECT_EQ(vm->clearMessage(), QStringLiteral("1 item could not be cleared."));
    EXPECT_TRUE(vm->selectedIDs().contains(docs[0].id));
    // Clearing concerns the entry in the list, not the document it points to.
    EXPECT_TRUE(QFile::exists(b));
}

TEST_F(RecentVMTest, ApplicationsAreListedSearchedSortedAndClearedByRule) {
    file(QStringLiteral("Library/Application Support/Alpha/recent.json"), R"({"recent":["a","b","c"],"keep":1})");
    file(QStringLiteral("Library/Application Support/beta/history/x"));
    file(QStringLiteral("Library/Application Support/Zed/hidden.txt"));
    rules = R"({"version":1,"apps":[
      {"id":"alpha","name":"Alpha \u00c9dition","rules":[{"label":"Recent Files","kind":"json",
        "paths":[{"path":"${APP_SUPPORT}/Alpha/recent.json"}],"preview":{"json":{"pointer":"doc/recent"}},
        "delete":{"strategy":"json-clear-keys","keys":["recent"]}}]},
      {"id":"beta","name":"beta","rules":[{"label":"History","kind":"folder",
        "paths":[{"path":"${APP_SUPPORT}/beta/*","glob":true}],"delete":{"strategy":"remove"}}]},
      {"id":"zed","name":"Zed","rules":[{"label":"Hidden","kind":"x","show_in_ui":false,
        "paths":[{"path":"~/Library/Application Support/Zed/hidden.txt"}],"delete":{"strategy":"remove"}}]}]})";
    auto vm = makeVM();
    scanned(*vm);
    // Zed's file exists, but its rule has show_in_ui set to false, so two items remain of three
    // applications.
    ASSERT_EQ(vm->appSpecificItems().size(), 2);
    auto nodes = vm->visibleAppNodes();
    ASSERT_EQ(nodes.size(), 2);
    EXPECT_EQ(nodes[0].appName, QStringLiteral("Alpha \u00c9dition"));
    EXPECT_TRUE(vm->leftSelection() == RecentLeftNode::app(vm->visibleAppNodes().first().id));
    // Alpha counts the three values of the array its preview points to. For beta the pattern
    // matches one folder, which counts as one.
    EXPECT_EQ(vm->entryCount(nodes[0]), 3);
    EXPECT_EQ(vm->entryCount(nodes[1]), 1);

    // Ascending by size puts beta with its one entry before Alpha with three, and descending turns
    // them round.
    vm->setSortKey(SortKey::size);
    EXPECT_EQ(vm->visibleAppNodes().first().appName, QStringLiteral("beta"));
    vm->setAscending(false);
    EXPECT_EQ(vm->visibleAppNodes().first().appName, QStringLiteral("Alpha \u00c9dition"));
    // The queries show in turn that case, accents and surrounding white space are ignored, and
    // that the label of a rule is searched as well as the application's name.
    for (const QString& q : {QStringLiteral("ALPHA"), QStringLiteral("edition"), QStringLiteral(" alpha \n"), QStringLiteral("recent fi")}) {
        vm->setQuery(q);
        ASSERT_EQ(vm->visibleAppNodes().size(), 1) << q.toStdString();
        EXPECT_EQ(vm->visibleAppNodes().first().kind.appId(), QStringLiteral("alpha"));
    }
    // White space alone counts as no query, so both applications are back.
    vm->setQuery(QStringLiteral(" \n"));
    EXPECT_EQ(vm->visibleAppNodes().size(), 2);

    const auto rows = vm->entries(nodes[0].id);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].title, QStringLiteral("Recent Files"));
    // The nodes were fetched before sorting and searching. Their ids still hold because no scan
    // has run since.
    vm->toggleAppNode(nodes[0]);
    vm->toggleAppNode(nodes[1]);
    vm->clearSelected();
    EXPECT_TRUE(vm->appSpecificItems().isEmpty());
    EXPECT_TRUE(vm->leftSelection() == RecentLeftNode::app(nodes[0].id));  // no documents, no apps left: unchanged
    // Only the key named by the rule is gone, and the record itself with its other key stays.
    EXPECT_EQ(QJsonDocument::fromJson(readAll(at("Library/Application Support/Alpha/recent.json"))).object(),
              (QJsonObject{{"keep", 1}}));
    // The pattern matched the folder, so it was removed together with the file in it.
    EXPECT_FALSE(QFileInfo::exists(at("Library/Application Support/beta/history")));
    EXPECT_TRUE(QFileInfo::exists(at("Library/Application Support/Zed/hidden.txt")));
}

TEST_F(RecentVMTest, ClearingAnApplicationMovesTheLeftSelectionToWhatRemains) {
    file(QStringLiteral("one.txt"));
    file(QStringLiteral("two.txt"));
    rules = R"({"version":1,"apps":[
      {"id":"one","name":"One","rules":[{"label":"L","kind":"x","paths":[{"path":"~/one.txt"}],"delete":{"strategy":"remove"}}]},
      {"id":"two","name":"Two","rules":[{"label":"L","kind":"x","paths":[{"path":"~/two.txt"}],"delete":{"strategy":"remove"}}]}]})";
    auto vm = makeVM();
    scanned(*vm);
    const auto nodes = vm->visibleAppNodes();
    ASSERT_EQ(nodes.size(), 2);
    // The first node is selected by hand so that clearing takes away the very node the left side
    // shows.
    vm->setLeftSelection(RecentLeftNode::app(nodes[0].id));
    vm->toggleAppNode(nodes[0]);
    vm->clearSelected();
    EXPECT_TRUE(vm->leftSelection() == RecentLeftNode::app(nodes[1].id));
    EXPECT_FALSE(QFileInfo::exists(at("one.txt")));
    EXPECT_TRUE(QFileInfo::exists(at("two.txt")));
}

TEST_F(RecentVMTest, TheSampleHomeClearsEndToEnd) {
    const QString system = tree.folder(QStringLiteral("system"));
    // A script fills the home with sample data. The counts below are those of its sample, so a
    // change to the script has to be followed here.
    ASSERT_EQ(QProcess::execute(QStringLiteral("bash"),
                                {QStringLiteral(TW_SOURCE_DIR "/scripts/demo.d/recent.sh"), home, system}),
              0);
    // The rules come from the application's own rules file instead of a short text written for the
    // test.
    rules = readAll(RecentItemsServices::rulesFilePath());
    auto vm = makeVM();
    scanned(*vm);
    EXPECT_EQ(vm->systemItems(SystemRecentKind::documents).size(), 5);
    EXPECT_EQ(vm->systemItems(SystemRecentKind::applications).size(), 3);
    EXPECT_EQ(vm->systemItems(SystemRecentKind::servers).size(), 3);
    ASSERT_EQ(vm->visibleAppNodes().size(), 3);
    for (SystemRecentKind kind : allSystemRecentKinds)
        vm->toggleSystemNode(kind);
    for (const RecentItem& app : vm->visibleAppNodes())
        vm->toggleAppNode(app);
    // Everything listed is ticked by now, so an item that could not be cleared would show up in
    // the message or in the remaining items.
    vm->clearSelected();
    EXPECT_TRUE(vm->clearMessage().isEmpty()) << vm->clearMessage().toStdString();
    EXPECT_TRUE(vm->items().isEmpty());

    // The lists are empty now and the records hold no recents (the records
    // themselves are still found); what the entries pointed to is untouched.
    vm->scan();
    // Waits for results and not for empty, because application records are still listed after
    // clearing.
    ASSERT_TRUE(pumpUntil([&] { return vm->stage() == Stage::results; }));
    for (SystemRecentKind kind : allSystemRecentKinds)
        EXPECT_TRUE(vm->systemItems(kind).isEmpty());
    // Two of the three applications still have a record to find; the third no longer yields an
    // item.
    ASSERT_EQ(vm->visibleAppNodes().size(), 2);
    // A record without recents still counts as one entry, not zero.
    for (const RecentItem& app : vm->visibleAppNodes())
        EXPECT_EQ(vm->entryCount(app), 1) << app.appName->toStdString();
    for (const QString& kept : {QStringLiteral("Documents/Quartalsbericht Q4.txt"), QStringLiteral("Applications/Preview.app"),
                                QStringLiteral("Library/Application Support/Terminal Plus/cache/thumbs.db")})
        EXPECT_TRUE(QFileInfo::exists(at(kept))) << kept.toStdString();
    // The recents were taken out of the record, while its unrelated "window" key had to survive.
    EXPECT_EQ(QJsonDocument::fromJson(readAll(at("Library/Application Support/Skizzenbuch/recent.json"))).object().keys(),
              QStringList{"window"});
}
