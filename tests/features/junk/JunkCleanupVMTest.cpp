#include "features/junk/JunkCleanupVM.h"
#include "platform/Process.h"
#include "platform/Roots.h"
#include "ui/Helpers.h"

#include <QDir>

#include <sys/stat.h>
#include "tests/common/HeldOpen.h"
#include "tests/features/junk/JunkFixture.h"

#include <condition_variable>
#include <mutex>

using namespace junk;

using namespace junktest;
using Stage = JunkCleanupVM::Stage;

namespace {

// A disk-usage stand-in that answers a fixed size per folder and can hold
// every caller until released, counting how many run at once.
struct GatedSizer {
    std::mutex m;
    std::condition_variable cv;
    bool open = true;
    int active = 0;
    int maxActive = 0;
    int calls = 0;
    QList<QByteArray> order;
    qint64 size = 1 << 20;

    FolderSizer sizer() {
        return [this](const QByteArray& folder, const platform::CancelToken& cancel) -> std::optional<qint64> {
            std::unique_lock lock(m);
            const qint64 answer = size;
            ++calls;
            order << folder;
            maxActive = std::max(maxActive, ++active);
            // The cancel token has no wake-up of its own here: look again often.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!open && !cancel.isCancelled() && std::chrono::steady_clock::now() < until)
                cv.wait_for(lock, std::chrono::milliseconds(5));
            --active;
            return answer;
        };
    }
    void hold() {
        std::lock_guard lock(m);
        open = false;
    }
    void release() {
        {
            std::lock_guard lock(m);
            open = true;
        }
        cv.notify_all();
    }
    int activeNow() {
        std::lock_guard lock(m);
        return active;
    }
};

JunkItem group(const QString& name, int children, const QByteArray& root = "/j/root") {
    JunkItem i;
    i.id = QUuid::createUuid();
    i.category = JunkCategory::xcodeJunk;
    i.kind = JunkItemKind::virtualGroup;
    i.url = root;
    i.displayName = name;
    i.payload = JunkPayload::oneLevel(root);
    Q_UNUSED(children);
    return i;
}

JunkItem fileItem(JunkCategory c, const QByteArray& path, const QString& detailPath = QStringLiteral("/j")) {
    JunkItem i;
    i.id = QUuid::createUuid();
    i.category = c;
    i.kind = JunkItemKind::file;
    i.url = path;
    i.targets = {path};
    i.displayName = displayText(lastPathComponent(path));
    i.detailPath = detailPath;
    i.defaultChecked = true;
    return i;
}

// A result built by hand: groups with rows under /j/root, plus plain items.
JunkScanResult resultOf(std::vector<JunkItem> items, QHash<QUuid, QList<QByteArray>> targets = {},
                        QHash<QUuid, qint64> sizes = {}) {
    JunkScanResult r;
    r.items = std::move(items);
    r.targets = std::move(targets);
    r.sizes = std::move(sizes);
    return r;
}

QList<QByteArray> paths(const QList<JunkDeletionTarget>& targets) {
    QList<QByteArray> out;
    for (const JunkDeletionTarget& t : targets)
        out << t.path;
    return out;
}

QStringList names(const std::vector<JunkItem>& items) {
    QStringList out;
    for (const JunkItem& i : items)
        out << i.displayName;
    return out;
}

}  // namespace

TEST(JunkCleanupVM, StartsEmptyInTheLandingStage) {
    JunkCleanupVM vm;
    EXPECT_EQ(vm.stage(), Stage::landing);
    EXPECT_EQ(vm.sortKey(), SortKey::size);
    EXPECT_FALSE(vm.isAscending());
    EXPECT_TRUE(vm.leftSelection().isAll());
    EXPECT_EQ(vm.selectedCount(), 0);
    EXPECT_EQ(vm.selectedBytes(), 0);
    EXPECT_FALSE(vm.cancelFlag()->value());
    EXPECT_EQ(vm.parentSizeMemo()->count(), 0);
    EXPECT_EQ(vm.sizingProgress(), 1.0);
    // The home is the foundation's home root.
    EXPECT_EQ(vm.realHomeDirectory(), bytes(platform::Roots::home()));
}

TEST(JunkCleanupVM, ScanOfTheFixtureHomeSelectsTheDefaultsAndSizesEverything) {
    JunkHome fx;
    fx.fillEveryCategory();
    GatedSizer du;
    du.size = 1 << 20;
    JunkCleanupVM vm;
    fx.setUp(vm, du.sizer());
    ASSERT_TRUE(scanAndSettle(vm, bytes(fx.home)));
    ASSERT_EQ(vm.stage(), Stage::results);
    EXPECT_EQ(vm.progress(), 100);

    QStringList selected;
    for (const JunkItem& i : vm.items())
        if (vm.selectedIDs().contains(i.id))
            selected << i.displayName;
    selected.sort();
    EXPECT_EQ(selected, (QStringList{"Café Files", "Derived Data", "DiagnosticReports", "Docs", "Google", "Thing.bundle",
                                     "Xcode", "Xcode Cache", "Xcode Logs", "app.log", "com.example.Editor",
                                     "com.example.Other", "note.cache"}));
    // The focus is the first visible item when the results arrive: the
    // largest of the files sized by the scan.
    ASSERT_TRUE(vm.focusedID());
    EXPECT_EQ(vm.item(*vm.focusedID())->displayName, QStringLiteral("note.cache"));
    EXPECT_EQ(vm.sizingProgress(), 1.0);
    EXPECT_LE(du.maxActive, 3);
    // Folders and groups were measured; files keep their allocated size.
    EXPECT_EQ(vm.sizeCache().value(findItem(vm, JunkCategory::userCache, QStringLiteral("Google"))->id), 1 << 20);
    EXPECT_EQ(vm.sizeCache().value(findItem(vm, JunkCategory::userCache, QStringLiteral("note.cache"))->id), 12288);
    EXPECT_EQ(vm.sizeCacheByPath().value(bytes(fx.h("Library/Caches/Google"))), 1 << 20);
    // The link to the documents is sized as a link, never as what it points at.
    EXPECT_LT(vm.sizeCache().value(findItem(vm, JunkCategory::userCache, QStringLiteral("Docs"))->id), 4096);
    EXPECT_FALSE(du.order.contains(bytes(fx.h("Library/Caches/Docs"))));
    EXPECT_FALSE(du.order.contains(bytes(fx.h("Documents"))));
}

// A log another process still writes is marked with why, is not ticked by
// the scan's defaults, by a click or by Select All, counts in no total and
// is never handed to the review.
TEST(JunkCleanupVM, ALogStillBeingWrittenIsMarkedAndNeverSelected) {
    JunkHome fx;
    fx.fillEveryCategory();
    const QByteArray log = bytes(fx.h("Library/Logs/app.log"));
    const tw::test::HeldOpen writer(log);
    ASSERT_TRUE(writer.holding());
    JunkCleanupVM vm;
    fx.setUp(vm, [](const QByteArray&, const platform::CancelToken&) { return std::optional<qint64>(1000); });
    ASSERT_TRUE(scanAndSettle(vm, bytes(fx.home)));
    const JunkItem* item = findItem(vm, JunkCategory::userLogs, QStringLiteral("app.log"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->inUse, platform::FilesInUse::Use::writing);
    EXPECT_FALSE(vm.selectedIDs().contains(item->id));
    vm.setItemSelected(*item, true);
    vm.selectItemFully(*item);
    vm.setTargetSelected(*item, log, true);
    vm.selectAllVisible();
    EXPECT_EQ(vm.selectionState(*item), JunkCleanupVM::SelectionState::off);
    EXPECT_FALSE(paths(vm.deletionItems()).contains(log));
    EXPECT_FALSE(vm.isTargetSelected(item->id, log));
    // Every other file item the scan ticks stays ticked.
    const JunkItem* cache = findItem(vm, JunkCategory::userCache, QStringLiteral("note.cache"));
    ASSERT_TRUE(cache);
    EXPECT_TRUE(vm.selectedIDs().contains(cache->id));
}

// openbox writes its log inside its cache folder: that folder item starts
// unticked, marked with why and what cleaning it leaves, and may still be
// chosen by the person; the folder beside it is ticked as before.
TEST(JunkCleanupVM, AFolderHoldingAFileBeingWrittenStartsUnticked) {
    JunkHome fx;
    const QByteArray log = bytes(fx.tree.file(QStringLiteral("home/.cache/openbox/openbox.log"), "started"));
    fx.hf(QStringLiteral(".cache/fontconfig/cache-1"));
    const tw::test::HeldOpen openbox(log);
    ASSERT_TRUE(openbox.holding());
    JunkCleanupVM vm;
    fx.setUp(vm, [](const QByteArray&, const platform::CancelToken&) { return std::optional<qint64>(1000); });
    vm.setEnvironmentProvider([&fx](const QByteArray&) {
        JunkScanEnvironment env = fx.environment();
        env.cacheHome = bytes(fx.h(QStringLiteral(".cache")));
        return env;
    });
    ASSERT_TRUE(scanAndSettle(vm, bytes(fx.home)));
    const JunkItem* box = findItem(vm, JunkCategory::userCache, QStringLiteral("openbox"));
    const JunkItem* fonts = findItem(vm, JunkCategory::userCache, QStringLiteral("fontconfig"));
    ASSERT_TRUE(box && fonts);
    EXPECT_EQ(box->inUse, platform::FilesInUse::Use::writingInside);
    EXPECT_EQ(fonts->inUse, platform::FilesInUse::Use::none);
    EXPECT_FALSE(vm.selectedIDs().contains(box->id));
    EXPECT_TRUE(vm.selectedIDs().contains(fonts->id));
    vm.setItemSelected(*box, true);
    EXPECT_TRUE(paths(vm.deletionItems()).contains(bytes(fx.h(QStringLiteral(".cache/openbox")))));
}

TEST(JunkCleanupVM, TargetsHandedOverNeverNest) {
    JunkHome fx;
    fx.fillEveryCategory();
    JunkCleanupVM vm;
    fx.setUp(vm, [](const QByteArray&, const platform::CancelToken&) { return std::optional<qint64>(1000); });
    ASSERT_TRUE(scanAndSettle(vm, bytes(fx.home)));
    const JunkItem* chrome = findItem(vm, JunkCategory::browserCache, QStringLiteral("Chrome"));
    const JunkItem* logs = findItem(vm, JunkCategory::xcodeJunk, QStringLiteral("Xcode Logs"));
    vm.selectItemFully(*chrome);

    const QList<QByteArray> handed = paths(vm.deletionItems());
    // "Xcode Logs" rows lie in the user-logs item "Xcode", the Chrome rows in
    // the user-cache item "Google": both go with the outer folder only.
    EXPECT_TRUE(handed.contains(bytes(fx.h("Library/Logs/Xcode"))));
    EXPECT_TRUE(handed.contains(bytes(fx.h("Library/Caches/Google"))));
    for (const QByteArray& p : handed) {
        EXPECT_FALSE(p.startsWith(bytes(fx.h("Library/Logs/Xcode/")))) << p.constData();
        EXPECT_FALSE(p.startsWith(bytes(fx.h("Library/Caches/Google/")))) << p.constData();
        EXPECT_EQ(handed.count(p), 1) << p.constData();
    }
    // The link is handed over as the link; what it points at never is.
    EXPECT_TRUE(handed.contains(bytes(fx.h("Library/Caches/Docs"))));
    for (const QByteArray& p : handed)
        EXPECT_FALSE(p.startsWith(bytes(fx.h("Documents")))) << p.constData();
    // The count follows what is handed over; a row never measured goes
    // without a size, for the review sheet to measure.
    EXPECT_EQ(vm.selectedCount(), handed.size());
    for (const JunkDeletionTarget& t : vm.deletionItems())
        if (t.path.startsWith(bytes(fx.h("Library/Developer/Xcode/DerivedData/"))))
            EXPECT_FALSE(t.size.has_value()) << t.path.constData();

    // Without the outer folders the rows are handed over themselves.
    vm.deselectItem(*findItem(vm, JunkCategory::userLogs, QStringLiteral("Xcode")));
    vm.deselectItem(*findItem(vm, JunkCategory::userCache, QStringLiteral("Google")));
    const QList<QByteArray> rows = paths(vm.deletionItems());
    EXPECT_TRUE(rows.contains(bytes(fx.h("Library/Logs/Xcode/build.log"))));
    EXPECT_TRUE(rows.contains(bytes(fx.h("Library/Caches/Google/Chrome/Default/Cache/f_000001"))));
    EXPECT_FALSE(rows.contains(*logs->url));  // a group's own folder is never handed over
}

TEST(JunkCleanupVM, SelectionTotalsAndTargetsMadeOnAWorkerMatchTheOnesMadeHere) {
    JunkHome fx;
    fx.fillEveryCategory();
    JunkCleanupVM vm;
    fx.setUp(vm, [](const QByteArray&, const platform::CancelToken&) { return std::optional<qint64>(1000); });
    ASSERT_TRUE(scanAndSettle(vm, bytes(fx.home)));
    // Nested targets (Chrome's rows inside "Google"), a link, and a partial
    // group: every rule of the hand-over is in play.
    const JunkItem* chrome = findItem(vm, JunkCategory::browserCache, QStringLiteral("Chrome"));
    vm.selectItemFully(*chrome);
    const JunkItem* logs = findItem(vm, JunkCategory::xcodeJunk, QStringLiteral("Xcode Logs"));
    const QList<QByteArray> logRows = vm.effectiveTargets(*logs);
    ASSERT_GE(logRows.size(), 2);
    vm.deselectItem(*logs);
    vm.setTargetSelected(*logs, logRows.last(), true);
    const JunkCleanupVM::SelectionTotals here = vm.selectionTotals();
    const QList<JunkDeletionTarget> handed = vm.deletionItems();
    ASSERT_GT(here.count, 1);

    vm.setTotalsOnWorkerItemsForTesting(0);
    vm.deselectItem(*chrome);  // the same selection again, nothing kept from before
    vm.selectItemFully(*chrome);
    std::optional<JunkCleanupVM::SelectionTotals> there;
    vm.requestSelectionTotals([&](JunkCleanupVM::SelectionTotals t) { there = t; });
    EXPECT_FALSE(there);  // not made on this thread
    ASSERT_TRUE(waitUntil([&] { return there.has_value(); }));
    EXPECT_EQ(there->count, here.count);
    EXPECT_EQ(there->bytes, here.bytes);
    EXPECT_EQ(vm.deletionItems(), handed);  // the worker's hand-overs, kept
    vm.deselectItem(*chrome);
    vm.selectItemFully(*chrome);
    std::optional<QList<JunkDeletionTarget>> review;
    vm.requestDeletionItems([&](QList<JunkDeletionTarget> t) { review = t; });
    ASSERT_TRUE(waitUntil([&] { return review.has_value(); }));
    EXPECT_EQ(*review, handed);

    // An answer overtaken by a change of the selection never arrives.
    vm.deselectItem(*logs);  // the kept hand-overs go
    bool stale = false;
    vm.requestSelectionTotals([&](JunkCleanupVM::SelectionTotals) { stale = true; });
    vm.deselectItem(*findItem(vm, JunkCategory::userCache, QStringLiteral("Google")));
    std::optional<JunkCleanupVM::SelectionTotals> after;
    vm.requestSelectionTotals([&](JunkCleanupVM::SelectionTotals t) { after = t; });
    ASSERT_TRUE(waitUntil([&] { return after.has_value(); }));
    EXPECT_FALSE(stale);
    // The same selection made here once more.
    vm.setTotalsOnWorkerItemsForTesting(JunkCleanupVM::kTotalsOnWorkerItems);
    vm.selectItemFully(*logs);
    vm.deselectItem(*logs);
    const JunkCleanupVM::SelectionTotals fresh = vm.selectionTotals();
    EXPECT_EQ(after->count, fresh.count);
    EXPECT_EQ(after->bytes, fresh.bytes);
    EXPECT_NE(after->count, here.count);
}

// Many sizes the review sheet measured are added to the page's sizes on a
// worker: those stored on this thread while the worker ran stay.
TEST(JunkCleanupVM, ReviewedSizesAddedOnAWorkerKeepTheSizesStoredMeanwhile) {
    JunkCleanupVM vm;
    const QByteArray odd = QByteArray("/j/Caches/Gr\xc3\xbc\xc3\x9f" "e \xff.cache");  // not UTF-8
    vm.setListOnWorkerItemsForTesting(0);
    vm.storeReviewedSizes({{"/j/a", 10}, {odd, 20}});
    EXPECT_TRUE(vm.sizeCacheByPath().isEmpty());  // not here
    // Stored here before the worker's answer can land.
    vm.setListOnWorkerItemsForTesting(JunkCleanupVM::kListOnWorkerItems);
    vm.storeReviewedSizes({{"/j/c", 30}});
    ASSERT_TRUE(waitUntil([&] { return vm.sizeCacheByPath().size() == 3; }));
    EXPECT_EQ(vm.sizeCacheByPath(), (QHash<QByteArray, qint64>{{"/j/a", 10}, {odd, 20}, {"/j/c", 30}}));
    EXPECT_EQ(vm.detailURLSizeCache()->get(odd), 20);

    // With nothing stored meanwhile the worker's merge is taken as it is.
    vm.setListOnWorkerItemsForTesting(0);
    const int revision = vm.detailSizeRevision();
    vm.storeReviewedSizes({{"/j/a", 11}, {"/j/d", 40}});
    ASSERT_TRUE(waitUntil([&] { return vm.detailSizeRevision() > revision; }));
    EXPECT_EQ(vm.sizeCacheByPath(), (QHash<QByteArray, qint64>{{"/j/a", 11}, {odd, 20}, {"/j/c", 30}, {"/j/d", 40}}));
    EXPECT_EQ(vm.detailURLSizeCache()->get("/j/d"), 40);
}

TEST(JunkCleanupVM, SearchFiltersByNamePathOrCategory) {
    JunkCleanupVM vm;
    JunkItem derived = group(QStringLiteral("Derived Data"), 0);
    JunkItem cafe = fileItem(JunkCategory::userCache, "/j/Café Files");
    JunkItem other = fileItem(JunkCategory::userCache, "/j/zzz");
    JunkItem log = fileItem(JunkCategory::userLogs, "/j/l.log", QStringLiteral("/somewhere/special"));
    vm.deliverScanResults(resultOf({derived, cafe, other, log}));
    struct Case {
        QString query;
        QStringList expected;
    };
    const Case cases[] = {
        {QStringLiteral("  derived "), {"Derived Data"}},
        {QStringLiteral("cafe"), {"Café Files"}},
        {QStringLiteral("user cache"), {"Café Files", "zzz"}},
        {QStringLiteral("SPECIAL"), {"l.log"}},
        {QStringLiteral("   "), {"Café Files", "Derived Data", "l.log", "zzz"}},
    };
    vm.setSortKey(SortKey::name);
    vm.setAscending(true);
    for (const Case& c : cases) {
        vm.setQuery(c.query);
        EXPECT_EQ(names(vm.visibleItems()), c.expected) << qPrintable(c.query);
    }
    vm.setQuery(QString());
    vm.setLeftSelection(JunkLeftNode::cat(JunkCategory::userLogs));
    EXPECT_EQ(names(vm.visibleItems()), QStringList{"l.log"});
    // Totals ignore the search; unknown sizes add nothing.
    vm.setQuery(QStringLiteral("nothing matches"));
    EXPECT_EQ(vm.nodeTotalBytes(JunkLeftNode::cat(JunkCategory::userCache)), 0);
    EXPECT_TRUE(vm.nodeHasItems(JunkLeftNode::cat(JunkCategory::userCache)));
    EXPECT_FALSE(vm.nodeHasItems(JunkLeftNode::cat(JunkCategory::iosBackups)));
    vm.refreshFocusAndStage();
    EXPECT_EQ(vm.stage(), Stage::results);
    EXPECT_FALSE(vm.focusedID());
}

// A long list is filtered, sorted and pruned on a worker: the same rows and
// the same state as made here, on names that sort awkwardly (composed and
// decomposed accents, case, a character outside the basic plane, sizes
// all equal and missing dates).
TEST(JunkCleanupVM, ListsAndPrunesMadeOnAWorkerMatchTheOnesMadeHere) {
    const QStringList names{QStringLiteral("Cafe\u0301 b"), QStringLiteral("Caf\u00e9 a"), QStringLiteral("\U0001F600 log"),
                            QStringLiteral("zeta"),          QStringLiteral("Zeta"),        QStringLiteral("\u00c5ngstr\u00f6m"),
                            QStringLiteral("a.log"),         QStringLiteral("B.log")};
    std::vector<JunkItem> items;
    for (int i = 0; i < names.size(); ++i) {
        const QByteArray path = "/j/" + names[i].toUtf8();
        JunkItem item = fileItem(i % 2 ? JunkCategory::userLogs : JunkCategory::userCache, path);
        item.displayName = names[i];
        if (i % 3)
            item.modified = QDateTime::fromSecsSinceEpoch(1700000000 + (i % 4) * 3600);
        items.push_back(item);
    }
    JunkItem g = group(QStringLiteral("Group"), 3);
    const QList<QByteArray> rows{"/j/root/a", "/j/root/b", "/j/root/c"};
    items.push_back(g);
    JunkCleanupVM here;
    JunkCleanupVM there;
    there.setListOnWorkerItemsForTesting(0);
    for (JunkCleanupVM* vm : {&here, &there}) {
        vm->deliverScanResults(resultOf(items, {{g.id, rows}}));
        vm->selectItemFully(g);
        vm->setTargetSelected(g, rows[0], false);  // b and c stay checked
    }
    // Both measure their items (none exists: equal sizes everywhere).
    ASSERT_TRUE(waitUntil([&] { return here.isIdle() && there.isIdle(); }));
    auto ids = [](const std::vector<const JunkItem*>& list) {
        QList<QUuid> out;
        for (const JunkItem* i : list)
            out << i->id;
        return out;
    };
    struct Case {
        SortKey key;
        bool ascending;
        QString query;
        JunkLeftNode node;
    };
    const Case cases[] = {
        {SortKey::size, false, QString(), JunkLeftNode::all()},
        {SortKey::size, true, QString(), JunkLeftNode::all()},
        {SortKey::name, true, QString(), JunkLeftNode::all()},
        {SortKey::name, false, QStringLiteral("cafe"), JunkLeftNode::all()},
        {SortKey::date, true, QString(), JunkLeftNode::all()},
        {SortKey::date, false, QStringLiteral("log"), JunkLeftNode::cat(JunkCategory::userLogs)},
    };
    for (const Case& c : cases) {
        for (JunkCleanupVM* vm : {&here, &there}) {
            vm->setSortKey(c.key);
            vm->setAscending(c.ascending);
            vm->setQuery(c.query);
            vm->setLeftSelection(c.node);
        }
        std::optional<JunkCleanupVM::VisibleRows> made;
        there.requestVisibleRows([&](JunkCleanupVM::VisibleRows v) { made = std::move(v); });
        EXPECT_FALSE(made);  // not made on this thread
        ASSERT_TRUE(waitUntil([&] { return made.has_value(); }));
        EXPECT_EQ(ids(made->rows), ids(here.visibleRows().rows)) << int(c.key) << c.ascending << qPrintable(c.query);
        // The focus stays on a listed row, else goes to the first row.
        const std::optional<QUuid> focus = there.focusedID();
        const QList<QUuid> listed = ids(made->rows);
        there.settleFocus(made->rows);
        if (focus && listed.contains(*focus))
            EXPECT_EQ(there.focusedID(), focus);
        else
            EXPECT_EQ(there.focusedID(), listed.isEmpty() ? std::nullopt : std::optional<QUuid>(listed.front()));
    }

    // An answer overtaken by a newer request never arrives.
    bool stale = false;
    there.requestVisibleRows([&](JunkCleanupVM::VisibleRows) { stale = true; });
    std::optional<JunkCleanupVM::VisibleRows> newest;
    there.requestVisibleRows([&](JunkCleanupVM::VisibleRows v) { newest = std::move(v); });
    ASSERT_TRUE(waitUntil([&] { return newest.has_value(); }));
    EXPECT_FALSE(stale);

    // Pruned here at once, there when the worker is done; anything below a
    // removed folder goes too, and a removed row of the group with it.
    const QList<QByteArray> done{"/j/Caf\u00e9 a", "/j/zeta", "/j/root/b"};
    const size_t before = there.items().size();
    for (JunkCleanupVM* vm : {&here, &there})
        vm->pruneDeletedURLs(done);
    EXPECT_EQ(there.items().size(), before);  // the rows stay until the worker is done
    ASSERT_TRUE(waitUntil([&] { return there.items().size() < before; }));
    EXPECT_EQ(there.items(), here.items());
    EXPECT_EQ(there.selectedIDs(), here.selectedIDs());
    EXPECT_EQ(there.partialSelections(), here.partialSelections());
    EXPECT_EQ(there.popoverTargets(), here.popoverTargets());
    EXPECT_EQ(there.sizeCache(), here.sizeCache());
    for (const JunkItem& i : here.items())
        EXPECT_EQ(there.item(i.id), &there.items()[static_cast<size_t>(&i - &here.items()[0])]);
    EXPECT_EQ(there.popoverTargets().value(g.id), (QList<QByteArray>{"/j/root/a", "/j/root/c"}));
    EXPECT_EQ(there.partialSelections().value(g.id), QSet<QByteArray>{"/j/root/c"});

    // A prune that finds the selection changed meanwhile starts again from it.
    const JunkItem* survivor = nullptr;
    for (const JunkItem& i : there.items())
        if (i.kind == JunkItemKind::file) {
            survivor = &i;
            break;
        }
    ASSERT_TRUE(survivor);
    const QUuid survivorID = survivor->id;
    there.pruneDeletedURLs({"/j/root/c"});
    there.deselectItem(*survivor);
    ASSERT_TRUE(waitUntil([&] { return !there.partialSelections().contains(g.id); }));
    EXPECT_FALSE(there.selectedIDs().contains(g.id));
    EXPECT_FALSE(there.selectedIDs().contains(survivorID));  // the change made meanwhile stays
    EXPECT_TRUE(there.item(survivorID));
}

TEST(JunkCleanupVM, PartialSelectionOfAGroup) {
    JunkCleanupVM vm;
    JunkItem g = group(QStringLiteral("Group"), 10);
    QList<QByteArray> rows;
    for (int i = 0; i < 10; ++i)
        rows << "/j/root/" + QByteArray::number(9 - i);
    vm.deliverScanResults(resultOf({g}, {{g.id, rows}}, {{g.id, 1001}}));
    vm.deselectItem(g);
    // One row of an unselected group: a partial selection of that row.
    vm.setTargetSelected(g, rows[0], true);
    EXPECT_EQ(vm.selectionState(g), JunkCleanupVM::SelectionState::mixed);
    EXPECT_EQ(vm.partialSelections().value(g.id).size(), 1);
    for (int i = 1; i < 4; ++i)
        vm.setTargetSelected(g, rows[i], true);
    EXPECT_EQ(vm.selectedCount(), 4);
    EXPECT_EQ(vm.selectedBytes(), 400);  // 1001 × 0.4, truncated
    EXPECT_EQ(paths(vm.deletionItems()), (QList<QByteArray>{"/j/root/6", "/j/root/7", "/j/root/8", "/j/root/9"}));
    // Select all, then take the rows away one by one.
    vm.selectItemFully(g);
    EXPECT_EQ(vm.selectionState(g), JunkCleanupVM::SelectionState::on);
    vm.setTargetSelected(g, rows[0], false);
    EXPECT_EQ(vm.selectionState(g), JunkCleanupVM::SelectionState::mixed);
    vm.setTargetSelected(g, rows[0], true);
    EXPECT_FALSE(vm.partialSelections().contains(g.id));
    EXPECT_TRUE(vm.selectedIDs().contains(g.id));
    vm.deselectItem(g);
    vm.setTargetSelected(g, rows[3], true);
    vm.setTargetSelected(g, rows[3], false);
    EXPECT_FALSE(vm.selectedIDs().contains(g.id));
    // An item without targets counts one and hands over nothing.
    JunkItem empty = group(QStringLiteral("Empty"), 0, "/j/empty");
    JunkCleanupVM vm2;
    vm2.deliverScanResults(resultOf({empty}));
    vm2.selectItemFully(empty);
    vm2.setTargetSelected(empty, "/j/empty/x", true);
    EXPECT_FALSE(vm2.partialSelections().contains(empty.id));
    EXPECT_EQ(vm2.selectedCount(), 1);
    EXPECT_TRUE(vm2.deletionItems().isEmpty());
}

TEST(JunkCleanupVM, SelectAllVisibleTouchesOnlyTheVisibleItems) {
    JunkCleanupVM vm;
    JunkItem a = fileItem(JunkCategory::userCache, "/j/a");
    JunkItem b = fileItem(JunkCategory::userLogs, "/j/b");
    vm.deliverScanResults(resultOf({a, b}));
    vm.setLeftSelection(JunkLeftNode::cat(JunkCategory::userLogs));
    vm.deselectAllVisible();
    EXPECT_EQ(vm.selectedIDs(), QSet<QUuid>{a.id});
    EXPECT_EQ(paths(vm.deletionItems()), QList<QByteArray>{"/j/a"});  // hidden items still go to the sheet
    vm.selectAllVisible();
    EXPECT_EQ(vm.selectedCount(), 2);
}

TEST(JunkCleanupVM, PruningDropsWhatWasRemovedWithoutAScan) {
    JunkCleanupVM vm;
    JunkItem cache = fileItem(JunkCategory::userCache, "/j/cache.db");
    JunkItem folder = fileItem(JunkCategory::userCache, "/j/folder");
    folder.kind = JunkItemKind::folder;
    JunkItem g = group(QStringLiteral("Group"), 3);
    JunkItem lang;
    lang.id = QUuid::createUuid();
    lang.category = JunkCategory::languages;
    lang.kind = JunkItemKind::virtualGroup;
    lang.displayName = QStringLiteral("German (de)");
    lang.targets = {"/Apps/A.app/Contents/Resources/de.lproj"};
    lang.payload = JunkPayload::languages(QStringLiteral("de"));
    const QList<QByteArray> rows{"/j/root/a", "/j/root/b", "/j/root/c"};
    vm.deliverScanResults(resultOf({cache, folder, g, lang}, {{g.id, rows}}, {{cache.id, 10}, {g.id, 30}}));
    vm.setFocusedID(cache.id);
    vm.selectItemFully(g);
    vm.setTargetSelected(g, rows[0], false);  // b and c stay checked

    const QList<QByteArray> done{"/j/cache.db", "/j/root/b", "/Apps/A.app/Contents/Resources/de.lproj"};
    for (int round = 0; round < 2; ++round) {  // the sheet may report its end twice
        vm.pruneDeletedURLs(done);
        EXPECT_FALSE(vm.item(cache.id));
        EXPECT_FALSE(vm.sizeCache().contains(cache.id));
        EXPECT_FALSE(vm.item(lang.id));
        ASSERT_TRUE(vm.item(g.id));
        EXPECT_EQ(vm.popoverTargets().value(g.id), (QList<QByteArray>{"/j/root/a", "/j/root/c"}));
        EXPECT_EQ(vm.partialSelections().value(g.id), QSet<QByteArray>{"/j/root/c"});
        ASSERT_TRUE(vm.focusedID());
        EXPECT_TRUE(vm.item(*vm.focusedID()));
    }
    // Unchecking the last checked row deselects the group when it is pruned.
    vm.pruneDeletedURLs({"/j/root/c"});
    EXPECT_FALSE(vm.selectedIDs().contains(g.id));
    EXPECT_FALSE(vm.partialSelections().contains(g.id));
    // Anything below a removed folder counts as removed.
    vm.pruneDeletedURLs({"/j"});
    EXPECT_FALSE(vm.item(folder.id));
    EXPECT_TRUE(vm.popoverTargets().value(g.id).isEmpty());
    EXPECT_EQ(vm.stage(), Stage::results);  // until the page refreshes the stage
    vm.pruneDeletedURLs({});
}

TEST(JunkCleanupVM, RemovingTheFocusedItemAndRefreshingTheStage) {
    JunkCleanupVM vm;
    JunkItem a = fileItem(JunkCategory::userCache, "/j/a");
    JunkItem b = fileItem(JunkCategory::userCache, "/j/b");
    vm.deliverScanResults(resultOf({a, b}));
    vm.setFocusedID(a.id);
    vm.removeItem(a);
    EXPECT_FALSE(vm.focusedID());
    EXPECT_FALSE(vm.selectedIDs().contains(a.id));
    vm.refreshFocusAndStage();
    EXPECT_EQ(vm.focusedID(), b.id);
    vm.removeItem(b);
    vm.refreshFocusAndStage();
    EXPECT_EQ(vm.stage(), Stage::empty);
}

TEST(JunkCleanupVM, ProgressMovesEvery55Paths) {
    JunkCleanupVM vm;
    JunkHome fx;
    fx.setUp(vm);
    vm.startScan(bytes(fx.home));  // an empty home: the reports below are ours
    vm.cancelScan();
    for (int i = 0; i < 54; ++i)
        vm.reportScanProgress("/p");
    EXPECT_EQ(vm.progress(), 1);
    vm.reportScanProgress("/p");
    EXPECT_EQ(vm.progress(), 2);
    for (int i = 0; i < 55 * 200; ++i)
        vm.reportScanProgress("/p");
    EXPECT_EQ(vm.progress(), 99);
    ASSERT_TRUE(waitUntil([&] { return vm.stage() != Stage::scanning; }));
}

TEST(JunkCleanupVM, CancelledScanReturnsToLanding) {
    JunkHome fx;
    fx.fillEveryCategory();
    JunkCleanupVM vm;
    fx.setUp(vm);
    vm.startScan(bytes(fx.home));
    // A second start while scanning changes nothing.
    const quint64 generation = vm.generation();
    vm.startScan(bytes(fx.home));
    EXPECT_EQ(vm.generation(), generation);
    vm.cancelScan();
    ASSERT_TRUE(waitUntil([&] { return vm.stage() != Stage::scanning && vm.isIdle(); }));
    EXPECT_EQ(vm.stage(), Stage::landing);
    EXPECT_EQ(vm.progress(), 0);
    EXPECT_TRUE(vm.currentPath().isEmpty());
    EXPECT_TRUE(vm.items().empty());
    // Cancel outside a scan does nothing; a new scan works again.
    vm.cancelScan();
    ASSERT_TRUE(scanAndSettle(vm, bytes(fx.home)));
    EXPECT_EQ(vm.stage(), Stage::results);
    EXPECT_GT(vm.scannedCount(), 20);
}

TEST(JunkCleanupVM, AHomeWithoutJunkEndsEmpty) {
    JunkHome fx;
    JunkCleanupVM vm;
    fx.setUp(vm);
    ASSERT_TRUE(scanAndSettle(vm, bytes(fx.home)));
    EXPECT_EQ(vm.stage(), Stage::empty);
    EXPECT_EQ(vm.progress(), 100);
    EXPECT_FALSE(vm.focusedID());
}

TEST(JunkCleanupVM, LazySizingRunsThreeAtATimeInCategoryOrder) {
    JunkHome fx;
    JunkCleanupVM vm;
    GatedSizer du;
    du.hold();
    fx.setUp(vm, du.sizer());
    std::vector<JunkItem> items;
    // A system log listed first, then ten groups, then a user log: the
    // groups are measured first, then the user log, the system log last.
    JunkItem sysLog = fileItem(JunkCategory::systemLogs, bytes(fx.sd(QStringLiteral("syslog"))));
    sysLog.kind = JunkItemKind::folder;
    items.push_back(sysLog);
    for (int i = 0; i < 10; ++i)
        items.push_back(group(QStringLiteral("G%1").arg(i), 0, bytes(fx.hd(QStringLiteral("g%1").arg(i)))));
    JunkItem userLog = fileItem(JunkCategory::userLogs, bytes(fx.hd(QStringLiteral("userlog"))));
    userLog.kind = JunkItemKind::folder;
    items.push_back(userLog);
    vm.deliverScanResults(resultOf(items));
    ASSERT_TRUE(waitUntil([&] { return du.activeNow() == 3; }));
    EXPECT_EQ(vm.lazySizingQueue().running(), 3);
    EXPECT_EQ(vm.lazySizingQueue().pending(), 9);  // waiting jobs hold no worker
    EXPECT_DOUBLE_EQ(vm.sizingProgress(), 0.0);
    du.release();
    ASSERT_TRUE(waitUntil([&] { return vm.isIdle(); }));
    EXPECT_LE(du.maxActive, 3);
    EXPECT_EQ(du.calls, 12);
    EXPECT_EQ(vm.sizingProgress(), 1.0);
    const std::vector<JunkItem> order = vm.lazySizingOrder();
    EXPECT_EQ(order[10].id, userLog.id);
    EXPECT_EQ(order[11].id, sysLog.id);
    // A second start after one delivery queues nothing.
    vm.startLazySizing();
    EXPECT_TRUE(vm.isIdle());
}

TEST(JunkCleanupVM, SizingProgressFollowsTargetsGivenWhileItRuns) {
    JunkHome fx;
    JunkCleanupVM vm;
    GatedSizer du;
    du.hold();
    fx.setUp(vm, du.sizer());
    JunkItem big = fileItem(JunkCategory::userLogs, bytes(fx.hd(QStringLiteral("Library/Logs/\u00e9t\u00e9"))));
    big.kind = JunkItemKind::folder;
    // Nothing to measure until its rows are listed: its pass ends at once.
    JunkItem bare = fileItem(JunkCategory::userCache, QByteArray());
    bare.url.reset();
    bare.targets.clear();
    vm.deliverScanResults(resultOf({big, bare}));
    // The sizing starts on a later turn; the page is busy until it has.
    EXPECT_FALSE(vm.isIdle());
    ASSERT_TRUE(waitUntil([&] { return du.activeNow() == 1 && vm.parentSizedSet().contains(bare.id); }));
    EXPECT_DOUBLE_EQ(vm.sizingProgress(), 0.0);
    vm.setPopoverTargets(bare.id, {bytes(fx.hd(QStringLiteral("Library/Caches/x")))});
    EXPECT_DOUBLE_EQ(vm.sizingProgress(), 0.5);
    du.release();
    ASSERT_TRUE(waitUntil([&] { return vm.isIdle(); }));
    EXPECT_EQ(vm.sizingProgress(), 1.0);
}

TEST(JunkCleanupVM, ANewScanDropsTheOldScansSizes) {
    JunkHome fx;
    fx.hd(QStringLiteral("Library/Logs/Big"));
    JunkCleanupVM vm;
    GatedSizer du;
    fx.setUp(vm, du.sizer());
    du.hold();
    vm.startScan(bytes(fx.home));
    ASSERT_TRUE(waitUntil([&] { return du.activeNow() == 1; }));
    const std::shared_ptr<AtomicBool> oldFlag = vm.cancelFlag();
    const QUuid oldID = vm.items().front().id;
    // Cancel while a measurement runs: the size it brings back is dropped
    // and the pass's progress stays where it was.
    oldFlag->set(true);
    ASSERT_TRUE(waitUntil([&] { return vm.isIdle(); }));
    EXPECT_FALSE(vm.parentSizedSet().contains(oldID));
    EXPECT_EQ(vm.sizeCache().value(oldID), 0);
    EXPECT_DOUBLE_EQ(vm.sizingProgress(), 0.0);

    du.size = 777;
    du.release();
    const std::shared_ptr<SizeMemo> oldMemo = vm.parentSizeMemo();
    const std::shared_ptr<URLSizeCache> oldCache = vm.detailURLSizeCache();
    ASSERT_TRUE(scanAndSettle(vm, bytes(fx.home)));
    // A new scan has a flag, memo and row-size cache of its own.
    EXPECT_NE(vm.cancelFlag(), oldFlag);
    EXPECT_NE(vm.parentSizeMemo(), oldMemo);
    EXPECT_NE(vm.detailURLSizeCache(), oldCache);
    EXPECT_TRUE(oldFlag->value());
    EXPECT_EQ(vm.sizeCache().value(vm.items().front().id), 777);
}

TEST(JunkCleanupVM, StaleSizesOfAnEarlierScanAreNeverStored) {
    JunkHome fx;
    fx.hd(QStringLiteral("Library/Logs/Big"));
    JunkCleanupVM vm;
    GatedSizer du;
    fx.setUp(vm, [&du](const QByteArray& f, const platform::CancelToken&) {
        // Ignores cancellation, as a slow tool would, to bring back a late result.
        return du.sizer()(f, platform::CancelToken());
    });
    du.hold();
    du.size = 999;
    vm.startScan(bytes(fx.home));
    ASSERT_TRUE(waitUntil([&] { return du.activeNow() == 1; }));
    // The second scan starts while the first scan's measurement still runs.
    du.size = 5;
    vm.startScan(bytes(fx.home));
    ASSERT_TRUE(waitUntil([&] { return vm.stage() == Stage::results && du.activeNow() == 2; }));
    du.release();
    ASSERT_TRUE(waitUntil([&] { return vm.isIdle(); }));
    EXPECT_EQ(vm.sizeCache().value(vm.items().front().id), 5);
}

TEST(JunkCleanupVM, PopoverTargetsAndDetailSizes) {
    JunkHome fx;
    fx.hf(QStringLiteral("Library/Caches/com.apple.Safari/b.db"), 8192);
    fx.hf(QStringLiteral("Library/Caches/com.apple.Safari/A.db"), 4096);
    JunkCleanupVM vm;
    std::atomic<int> duCalls{0};
    fx.setUp(vm, [&](const QByteArray&, const platform::CancelToken&) {
        ++duCalls;
        return std::optional<qint64>(50000);
    });
    ASSERT_TRUE(scanAndSettle(vm, bytes(fx.home)));
    const JunkItem safari = *findItem(vm, JunkCategory::browserCache, QStringLiteral("Safari"));
    const QList<QByteArray> stored = vm.popoverTargets().value(safari.id);
    ASSERT_EQ(stored.size(), 2);

    // The same URLs in another order or twice change nothing and measure nothing.
    const int before = duCalls;
    vm.setPopoverTargets(safari.id, {stored[1], stored[0], stored[1]});
    ASSERT_TRUE(waitUntil([&] { return vm.isIdle(); }));
    EXPECT_EQ(duCalls, before);

    // Loading the rows again lists them and marks them ready; once ready, nothing.
    vm.loadDetails(safari.id, *safari.url);
    ASSERT_TRUE(waitUntil([&] { return vm.isIdle() && vm.detailReady().contains(safari.id); }));
    vm.loadDetails(safari.id, *safari.url);
    EXPECT_TRUE(vm.isIdle());

    // A row measures once, however often it shows.
    const QByteArray row = stored[0];
    EXPECT_EQ(vm.detailSizeText(row), QStringLiteral("\u2026"));
    const int revision = vm.detailSizeRevision();
    vm.ensureDetailSize(row, JunkItemKind::file);
    vm.ensureDetailSize(row, JunkItemKind::file);
    ASSERT_TRUE(waitUntil([&] { return vm.isIdle(); }));
    EXPECT_EQ(vm.detailSizeRevision(), revision + 1);
    EXPECT_EQ(vm.detailSizeText(row), QStringLiteral("4.0 KB"));
    EXPECT_EQ(vm.sizeCacheByPath().value(row), 4096);

    // A group ignored before its listing ends gets no rows.
    vm.removeItem(safari);
    vm.loadDetails(safari.id, *safari.url);
    ASSERT_TRUE(waitUntil([&] { return vm.isIdle(); }));
    EXPECT_FALSE(vm.detailCache().contains(safari.id));
}

TEST(JunkCleanupVM, RowMeasurementsAreBoundedToo) {
    JunkHome fx;
    for (int i = 0; i < 10; ++i)
        fx.hd(QStringLiteral("Library/Caches/com.apple.Safari/f%1").arg(i));
    JunkCleanupVM vm;
    GatedSizer du;
    fx.setUp(vm, du.sizer());
    ASSERT_TRUE(scanAndSettle(vm, bytes(fx.home)));
    du.hold();
    const JunkItem safari = *findItem(vm, JunkCategory::browserCache, QStringLiteral("Safari"));
    for (const QByteArray& row : vm.popoverTargets().value(safari.id))
        vm.ensureDetailSize(row, JunkItemKind::folder);
    ASSERT_TRUE(waitUntil([&] { return du.activeNow() == 3; }));
    EXPECT_EQ(vm.detailSizingQueue().running(), 3);
    EXPECT_EQ(vm.detailSizingQueue().pending(), 7);
    du.release();
    ASSERT_TRUE(waitUntil([&] { return vm.isIdle(); }));
    EXPECT_LE(du.maxActive, 3);
}

TEST(JunkCleanupVM, OneBoundForEveryDiskUsageRunOfTheThreeKindsOfSizingJob) {
    // The real disk-usage sizer over a stand-in tool that notes each run in
    // a folder and holds until released: the lazy pass, re-measuring and row
    // measurements ask for nine runs at once.
    JunkHome fx;
    const QString tool = fx.tree.file(QStringLiteral("tools/du"),
                                      "#!/bin/sh\n"
                                      "d=\"$(dirname \"$0\")\"\n"
                                      "touch \"$d/runs/$$\"\n"
                                      "while [ ! -e \"$d/release\" ]; do sleep 0.01; done\n"
                                      "echo 8 x\n");
    ASSERT_EQ(::chmod(QFile::encodeName(tool).constData(), 0755), 0);
    const QDir runs(fx.tree.folder(QStringLiteral("tools/runs")));
    platform::ScopedToolOverride du("/usr/bin/du", bytes(tool));
    auto started = [&] { return int(runs.entryList(QDir::Files).size()); };

    JunkCleanupVM vm;
    fx.setUp(vm);
    std::vector<JunkItem> items;
    for (int i = 0; i < 3; ++i) {
        items.push_back(group(QStringLiteral("G%1").arg(i), 0, bytes(fx.hd(QStringLiteral("Grüße%1").arg(i)))));
        items.back().targets = {bytes(fx.hd(QStringLiteral("Grüße%1/Kind").arg(i)))};
    }
    vm.deliverScanResults(resultOf(items));
    for (const JunkItem& i : items)
        vm.refreshItemSize(*vm.item(i.id));
    for (int i = 0; i < 3; ++i)
        vm.ensureDetailSize(bytes(fx.hd(QStringLiteral("rows/Ordner%1").arg(i))), JunkItemKind::folder);
    const int limit = folderSizingLimit();
    ASSERT_LE(limit, 4);
    ASSERT_TRUE(waitUntil([&] { return started() > limit || (started() == limit && folderSizingLoad().waiting == 9 - limit); }));
    EXPECT_EQ(started(), limit);
    EXPECT_EQ(folderSizingLoad().running, limit);

    fx.tree.file(QStringLiteral("tools/release"));
    ASSERT_TRUE(waitUntil([&] { return vm.isIdle(); }));
    EXPECT_EQ(started(), 9);
    EXPECT_EQ(folderSizingLoad().running, 0);
    EXPECT_EQ(folderSizingLoad().waiting, 0);
    for (const JunkItem& i : items)
        EXPECT_EQ(vm.sizeCache().value(i.id), 8192);
}

TEST(JunkCleanupVM, ReMeasuringFollowsTheKindOfItem) {
    JunkHome fx;
    fx.hf(QStringLiteral("Library/Developer/Xcode/DerivedData/P/x"));
    fx.hd(QStringLiteral("Library/Developer/Xcode/DocumentationCache"));
    JunkCleanupVM vm;
    GatedSizer du;
    du.size = 3000;
    fx.setUp(vm, du.sizer());
    ASSERT_TRUE(scanAndSettle(vm, bytes(fx.home)));
    const JunkItem derived = *findItem(vm, JunkCategory::xcodeJunk, QStringLiteral("Derived Data"));
    du.order.clear();
    vm.refreshItemSize(derived);
    ASSERT_TRUE(waitUntil([&] { return vm.isIdle(); }));
    EXPECT_EQ(du.order, QList<QByteArray>{*derived.url});  // the root, not the sum of its rows

    // Empty effective targets: 0 at once and nothing measured, also for a group.
    const JunkItem docs = *findItem(vm, JunkCategory::xcodeJunk, QStringLiteral("Documentation Cache"));
    ASSERT_EQ(vm.sizeCache().value(docs.id), 3000);
    du.order.clear();
    vm.refreshItemSize(docs);
    EXPECT_EQ(vm.sizeCache().value(docs.id), 0);
    EXPECT_EQ(vm.sizeCacheByPath().value(*docs.url), 0);
    EXPECT_TRUE(vm.isIdle());
    EXPECT_TRUE(du.order.isEmpty());
}
