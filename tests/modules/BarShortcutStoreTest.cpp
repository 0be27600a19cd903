/*
 * Checks how the list of pinned modules is loaded, changed, saved and announced, with defaults
 * held in memory and a notification centre that only records. A test puts a value under the
 * store's key, builds a BarShortcutStore, which reads it on construction, then calls toggle or
 * move and looks at the list in the object, the array saved in the group suite and the names
 * posted. The fixture must install both objects before a store is built. A separate test at the
 * end covers decoding and encoding of PendingUninstallPayload.
 */
#include "modules/BarShortcutStore.h"

#include "platform/Defaults.h"
#include "platform/Notifications.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace {

using M = BarModule;

// Keeps the posted names in order and passes nothing on, so one store does not learn of another's
// change through it.
class RecordingCenter final : public platform::DistributedNotificationCenter {
public:
    QStringList posted;
    void post(const QString& name, const QVariantMap&) override { posted << name; }
};

// A fresh group suite and a recording notification centre per test.
class ShortcutStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Defaults::setGroupSuiteForTesting(&group);
        platform::DistributedNotificationCenter::setDefaultForTesting(&center);
    }
    // Runs before group and center are destroyed, so the shared pointers set in SetUp are dropped
    // while their targets still exist.
    void TearDown() override {
        platform::DistributedNotificationCenter::setDefaultForTesting(nullptr);
        platform::Defaults::resetForTesting();
    }
    void store(const QVariant& value) { group.set(QLatin1String(BarShortcutStore::defaultsKey), value); }
    // An empty optional means nothing is saved under the key; an empty list means an emptied list
    // was saved. The tests rely on the difference.
    std::optional<QStringList> stored() const {
        return group.stringArray(QLatin1String(BarShortcutStore::defaultsKey));
    }

    platform::MemoryDefaults group{QStringLiteral("group.com.quelvo.Tarnwick")};
    RecordingCenter center;
};

TEST_F(ShortcutStoreTest, FirstStartShowsTheNineDefaults) {
    BarShortcutStore s;
    EXPECT_EQ(s.modules(), (QList<BarModule>{M::spaceAnalyzer, M::largeOldFiles, M::duplicateFinder, M::similarPhotos,
                                             M::downloads, M::uninstallApps, M::updater, M::trash, M::junkFiles}));
    EXPECT_TRUE(center.posted.isEmpty());
    EXPECT_FALSE(stored().has_value());  // nothing is written until the person changes the list
}

TEST_F(ShortcutStoreTest, StoredListsAtLaunch) {
    const QString a = QStringLiteral("trash"), b = QStringLiteral("photoMetadata");
    struct Case {
        const char* what;
        QVariant value;
        QList<BarModule> expected;  // empty: the defaults
    } cases[] = {
        {"two modules in order", QVariantList{a, b}, {M::trash, M::photoMetadata}},
        {"unknown name between two", QVariantList{a, QStringLiteral("Vaults"), b}, {M::trash, M::photoMetadata}},
        {"duplicates stay", QVariantList{a, QStringLiteral("downloads"), a}, {M::trash, M::downloads, M::trash}},
        {"empty array", QVariantList{}, {}},
        {"names no module", QVariantList{QStringLiteral("nonsense")}, {}},
        // A stray member is dropped; the modules around it stay.
        {"non-string element", QVariantList{a, qint64(3), b}, {M::trash, M::photoMetadata}},
        {"only non-strings", QVariantList{qint64(3), true}, {}},
        {"not an array", QVariant(QStringLiteral("trash")), {}},
    };
    // The value is read on construction, so each case saves first and then builds a new store. A
    // value that yields no module at all gives the defaults, the same as an empty array.
    for (const Case& c : cases) {
        store(c.value);
        BarShortcutStore s;
        EXPECT_EQ(s.modules(), c.expected.isEmpty() ? BarShortcutStore::defaultModules() : c.expected) << c.what;
    }
}

TEST_F(ShortcutStoreTest, ReadsWhatTheInterimStoreSaved) {
    // The earlier store wrote the same key as a plain string array.
    store(QVariantList{QStringLiteral("vaults"), QStringLiteral("junkFiles")});
    BarShortcutStore s;
    EXPECT_EQ(s.modules(), (QList<BarModule>{M::vaults, M::junkFiles}));
}

TEST_F(ShortcutStoreTest, ToggleAppendsOrRemovesTheFirstOccurrenceAndAnnouncesEachChange) {
    store(QVariantList{QStringLiteral("trash"), QStringLiteral("downloads"), QStringLiteral("trash")});
    BarShortcutStore s;
    QSignalSpy changed(&s, &BarShortcutStore::modulesChanged);
    // trash is pinned at 0 and 2. One toggle takes out the entry at 0 and leaves the other, so a
    // module can still be pinned after it was toggled off. vaults is absent, so its toggle appends
    // it.
    s.toggle(M::trash);
    EXPECT_EQ(s.modules(), (QList<BarModule>{M::downloads, M::trash}));
    s.toggle(M::vaults);
    EXPECT_EQ(s.modules(), (QList<BarModule>{M::downloads, M::trash, M::vaults}));
    EXPECT_EQ(stored(), (QStringList{"downloads", "trash", "vaults"}));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(center.posted, (QStringList(2, QString::fromLatin1(BarShortcutStore::changedNotification))));
}

TEST_F(ShortcutStoreTest, MoveNamesTheFinalIndex) {
    const QList<BarModule> abcd{M::trash, M::vaults, M::downloads, M::leftovers};  // A B C D
    struct Case {
        BarModule module;
        int target;
        QList<BarModule> expected;  // empty: unchanged, nothing saved or posted
    } cases[] = {
        {M::trash, 2, {M::vaults, M::downloads, M::trash, M::leftovers}},
        {M::leftovers, 0, {M::leftovers, M::trash, M::vaults, M::downloads}},
        {M::trash, 3, {M::vaults, M::downloads, M::leftovers, M::trash}},
        {M::trash, 4, {}},
        {M::trash, -1, {}},
        {M::trash, 0, {}},
        {M::junkFiles, 1, {}},  // absent
    };
    // The target is the index the module has once the move is done. For trash to 2, A leaves A B C
    // D, giving B C D, and goes in at 2: B C A D. Valid targets are 0 to 3 here; 4 and -1 are
    // refused, not clamped, and a move to the module's own index counts as no change.
    for (const Case& c : cases) {
        store(QVariantList{"trash", "vaults", "downloads", "leftovers"});
        BarShortcutStore s;
        // The centre lives through the whole loop, so without this the posts of earlier cases
        // would be counted again.
        center.posted.clear();
        s.move(c.module, c.target);
        const bool moves = !c.expected.isEmpty();
        EXPECT_EQ(s.modules(), moves ? c.expected : abcd) << c.module.rawValue().toStdString() << " to " << c.target;
        EXPECT_EQ(center.posted.size(), moves ? 1 : 0);
    }
}

TEST_F(ShortcutStoreTest, EmptiedListComesBackAsDefaultsButALaterLoadKeepsTheCurrentList) {
    store(QVariantList{QStringLiteral("trash")});
    BarShortcutStore s;
    s.toggle(M::trash);  // unpins the last module: an empty array is saved
    // The key stays and holds an empty array; were it removed, stored() would have no value and
    // this would fail.
    EXPECT_EQ(stored(), QStringList());
    EXPECT_TRUE(s.modules().isEmpty());
    BarShortcutStore next;  // the next launch
    EXPECT_EQ(next.modules(), BarShortcutStore::defaultModules());

    // The menu-bar panel reloads on the notification and keeps its list.
    next.load();
    EXPECT_EQ(next.modules(), BarShortcutStore::defaultModules());
}

TEST_F(ShortcutStoreTest, LastWriteWins) {
    // Both stores load the nine defaults before either changes anything, and no post reaches the
    // other. A save writes the whole list, so mainApp's toggle puts junkFiles back at index 8,
    // although menubar had just saved it at 0.
    BarShortcutStore mainApp;
    BarShortcutStore menubar;
    menubar.move(M::junkFiles, 0);  // the other application reorders
    mainApp.toggle(M::vaults);      // a later change here saves this store's own list over it
    BarShortcutStore relaunched;
    QList<BarModule> expected = BarShortcutStore::defaultModules();
    expected.append(M::vaults);
    EXPECT_EQ(relaunched.modules(), expected);
}

TEST_F(ShortcutStoreTest, FallsBackToTheStandardDefaultsWithoutTheSuite) {
    platform::MemoryDefaults standard(QStringLiteral("com.quelvo.Tarnwick"));
    platform::Defaults::setStandardForTesting(&standard);
    // With the group suite unavailable, the store reads and saves through the standard defaults.
    // Nothing is saved there yet, so the toggle starts from the nine defaults and vaults ends up
    // last.
    platform::Defaults::setGroupSuiteForTesting(nullptr, false);
    BarShortcutStore s;
    s.toggle(M::vaults);
    EXPECT_EQ(standard.stringArray(QLatin1String(BarShortcutStore::defaultsKey))->last(), QStringLiteral("vaults"));
}

}  // namespace

#include "modules/PendingUninstallPayload.h"

namespace {

// bundleID and trashPath are optional, and a missing key and a JSON null both decode to no value.
// The other fields are required with the right type, and one bad item rejects the whole payload,
// unlike the pinned list, where a stray member is merely dropped.
TEST(PendingUninstallPayload, DecodesStrictlyAndRoundTrips) {
    const auto p = PendingUninstallPayload::decode(
        R"({"ts": 1700000000.5, "items": [{"name": "Acme", "referencePath": "/Applications/Acme.app",
            "bundleID": "com.acme.app"}, {"name": "Zoë", "referencePath": "/Applications/Zoë.app", "trashPath": null}]})");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->ts, 1700000000.5);
    ASSERT_EQ(p->items.size(), 2);
    EXPECT_EQ(p->items[0].bundleID, QStringLiteral("com.acme.app"));
    EXPECT_FALSE(p->items[1].bundleID);
    EXPECT_FALSE(p->items[1].trashPath);
    EXPECT_EQ(PendingUninstallPayload::decode(p->encode()), p);
    // In turn: no ts, ts as a string, an item that is no object, an item without referencePath, an
    // array at the top, and empty input.
    for (const char* bad : {R"({"items": []})", R"({"ts": "1", "items": []})", R"({"ts": 1, "items": [3]})",
                            R"({"ts": 1, "items": [{"name": "A"}]})", R"([1])", ""})
        EXPECT_FALSE(PendingUninstallPayload::decode(bad)) << bad;
}

}  // namespace
