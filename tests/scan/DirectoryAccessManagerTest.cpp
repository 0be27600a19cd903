#include "scan/DirectoryAccessManager.h"

#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "platform/Roots.h"
#include "tests/common/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QSet>

#include <thread>

using tw::test::FixtureTree;
using tw::test::ScopedRoots;

namespace {

// Answers at once with whatever the test has set and keeps each prompt, so a test can check both
// the wording and how often the user was asked.
class FakePrompter final : public FolderPrompter {
public:
    // Empty stands for a refused prompt, which is also the state a test starts with.
    std::optional<QString> answer;
    QList<FolderPrompt> asked;
    std::optional<QString> chooseFolder(const FolderPrompt& prompt) override {
        asked.append(prompt);
        return answer;
    }
};

class DirectoryAccess : public ::testing::Test {
protected:
    FixtureTree tree;
    // Declared after the tree because its initialiser creates a folder there; it is also destroyed
    // before the tree.
    ScopedRoots roots{tree.folder(QStringLiteral("home"))};
    platform::MemoryDefaults defaults;
    std::shared_ptr<FakePrompter> prompter = std::make_shared<FakePrompter>();
    // Matched as exact strings, whatever the disk says: a path with a trailing slash needs an
    // entry of its own.
    QSet<QString> unreadable;
    DirectoryAccessManager& manager = DirectoryAccessManager::shared();

    void SetUp() override {
        platform::Defaults::setStandardForTesting(&defaults);
        manager.setPrompter(prompter);
        // Tests run as root, who can read everything: unreadable is told.
        manager.setReadableCheckForTesting([this](const QString& p) { return !unreadable.contains(p); });
    }
    // The manager outlives the fixture, while the check captures this and the defaults are a
    // member. Left installed, they would dangle once the test object is gone.
    void TearDown() override {
        manager.setPrompter(nullptr);
        manager.setReadableCheckForTesting({});
        platform::Defaults::setStandardForTesting(nullptr);
    }
    // An absent value reads as an empty map here, so tests that must show nothing was written ask
    // hasStoredValue instead.
    QVariantMap stored() const { return defaults.dictionaryValue(QStringLiteral("AuthorizedDirectories")).value_or(QVariantMap()); }
};

TEST_F(DirectoryAccess, BookmarkResolvesUntilTheFolderIsReplacedOrGone) {
    const QString folder = tree.folder(QStringLiteral("Fotos ü"));
    const std::optional<QByteArray> data = FolderBookmark::make(folder);
    ASSERT_TRUE(data);
    auto resolved = FolderBookmark::resolve(*data);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->path, folder);
    EXPECT_FALSE(resolved->stale);

    // Replaced by another folder of the same name: a new inode.
    tree.folder(QStringLiteral("replacement"));
    // The replacement was created while the original still existed, so it cannot have been given
    // the inode number that this removal frees.
    ASSERT_TRUE(QDir().rmdir(folder));
    ASSERT_TRUE(QDir().rename(tree.path(QStringLiteral("replacement")), folder));
    resolved = FolderBookmark::resolve(*data);
    ASSERT_TRUE(resolved);
    EXPECT_TRUE(resolved->stale);

    // A folder that is gone still resolves, marked stale; an empty result is kept for data that is
    // no bookmark at all.
    ASSERT_TRUE(QDir().rmdir(folder));
    resolved = FolderBookmark::resolve(*data);
    ASSERT_TRUE(resolved);
    EXPECT_TRUE(resolved->stale);

    QString error;
    EXPECT_FALSE(FolderBookmark::make(folder, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(FolderBookmark::resolve("not a bookmark", &error));
    EXPECT_FALSE(FolderBookmark::resolve(QByteArray(), &error));
}

TEST_F(DirectoryAccess, ReadableOrMissingFoldersAreGrantedWithoutAskingOrStoring) {
    const QString readable = tree.folder(QStringLiteral("Projects"));
    const QString missing = tree.path(QStringLiteral("not-there"));
    // Marked unreadable so that the grant can only come from the folder not existing, not from the
    // readable check.
    unreadable.insert(missing);

    const auto a = manager.ensureAccess(readable);
    EXPECT_TRUE(a.granted);
    EXPECT_EQ(a.url, readable);
    const auto b = manager.ensureAccess(missing);
    EXPECT_TRUE(b.granted);
    EXPECT_EQ(b.url, missing);
    EXPECT_TRUE(prompter->asked.isEmpty());
    EXPECT_FALSE(defaults.hasStoredValue(QStringLiteral("AuthorizedDirectories")));
}

TEST_F(DirectoryAccess, AnsweredPromptIsStoredUnderTheRequestedPathAndReused) {
    const QString locked = tree.folder(QStringLiteral("locked"));
    const QString other = tree.folder(QStringLiteral("other"));
    unreadable.insert(locked);
    // The pick differs from the requested folder, so the checks below can tell the returned path
    // from the key it is stored under.
    prompter->answer = other;

    const auto first = manager.ensureAccess(locked);
    EXPECT_TRUE(first.granted);
    EXPECT_EQ(first.url, other);
    ASSERT_EQ(prompter->asked.size(), 1);
    EXPECT_EQ(prompter->asked[0].startIn, locked);
    EXPECT_EQ(prompter->asked[0].title, QStringLiteral("Select Folder"));
    EXPECT_EQ(prompter->asked[0].message, QStringLiteral("Please authorize access to this folder"));
    EXPECT_EQ(prompter->asked[0].acceptLabel, QStringLiteral("Grant Access"));
    EXPECT_EQ(stored().keys(), QStringList{locked});
    EXPECT_EQ(stored().value(locked).typeId(), QMetaType::QByteArray);

    // From here a prompt would be refused, so a grant can only come from the stored bookmark.
    prompter->answer.reset();
    const auto again = manager.ensureAccess(locked);
    EXPECT_TRUE(again.granted);
    EXPECT_EQ(again.url, other);
    EXPECT_EQ(prompter->asked.size(), 1);
    // The bookmark wins even once the folder itself is readable.
    unreadable.remove(locked);
    EXPECT_EQ(manager.ensureAccess(locked).url, other);

    // Paths match exactly: another spelling of the folder is another entry.
    unreadable.insert(locked + QLatin1Char('/'));
    EXPECT_FALSE(manager.resolveBookmark(locked + QLatin1Char('/')));
    EXPECT_FALSE(manager.ensureAccess(locked + QLatin1Char('/')).granted);
}

TEST_F(DirectoryAccess, RefusedPromptOrUnreadablePickGrantsAndStoresNothing) {
    const QString locked = tree.folder(QStringLiteral("locked"));
    const QString alsoLocked = tree.folder(QStringLiteral("also-locked"));
    unreadable = {locked, alsoLocked};

    prompter->answer.reset();
    auto result = manager.ensureAccess(locked);
    EXPECT_FALSE(result.granted);
    EXPECT_FALSE(result.url);

    // The picked folder goes through the readable check too. The two prompts counted below are the
    // refusal and this pick: a bad pick is not asked again.
    prompter->answer = alsoLocked;
    result = manager.ensureAccess(locked);
    EXPECT_FALSE(result.granted);
    EXPECT_FALSE(result.url);
    EXPECT_EQ(prompter->asked.size(), 2);
    EXPECT_FALSE(defaults.hasStoredValue(QStringLiteral("AuthorizedDirectories")));
}

TEST_F(DirectoryAccess, OffTheGuiThreadNothingIsAskedNorAwaited) {
    const QString locked = tree.folder(QStringLiteral("locked"));
    const QString picked = tree.folder(QStringLiteral("picked"));
    unreadable.insert(locked);
    // With a usable answer waiting, a prompt would have led to a grant; the refusals below
    // therefore show that none was made.
    prompter->answer = picked;

    DirectoryAccessManager::AccessResult ensured, requested;
    // The GUI thread joins the worker: a worker that waited on it would hang.
    std::thread worker([&] {
        ensured = manager.ensureAccess(locked);
        requested = manager.requestAccess(locked);
    });
    worker.join();
    EXPECT_FALSE(ensured.granted);
    EXPECT_FALSE(requested.granted);
    EXPECT_TRUE(prompter->asked.isEmpty());

    // A stored grant still answers there.
    manager.saveBookmark(picked, locked);
    std::thread again([&] { ensured = manager.ensureAccess(locked); });
    again.join();
    EXPECT_TRUE(ensured.granted);
    EXPECT_EQ(ensured.url, picked);
}

TEST_F(DirectoryAccess, SaveKeepsOtherEntriesAndDropsOnlyBadValues) {
    const QString a = tree.folder(QStringLiteral("a"));
    const QString c = tree.folder(QStringLiteral("c"));
    const QString corrupt = tree.folder(QStringLiteral("corrupt"));
    QVariantMap map;
    map.insert(a, *FolderBookmark::make(a));
    map.insert(QStringLiteral("/b"), QStringLiteral("not data"));
    defaults.set(QStringLiteral("AuthorizedDirectories"), map);

    // A map holding a value that is not data counts as absent...
    EXPECT_FALSE(manager.resolveBookmark(a));
    // ...until a save drops that value alone.
    manager.saveBookmark(c, c);
    EXPECT_EQ(QSet<QString>(stored().keyBegin(), stored().keyEnd()), (QSet<QString>{a, c}));
    EXPECT_EQ(manager.resolveBookmark(a), a);
    EXPECT_EQ(manager.resolveBookmark(c), c);

    // Data that is no bookmark: not bookmarked, the rest goes on.
    map = stored();
    // This value has the right type, so the map as a whole stays valid and just this entry fails
    // to resolve.
    map.insert(corrupt, QByteArray("garbage"));
    defaults.set(QStringLiteral("AuthorizedDirectories"), map);
    EXPECT_FALSE(manager.resolveBookmark(corrupt));
    // The folder is not in the unreadable set, so it is granted as itself without a prompt.
    const auto result = manager.ensureAccess(corrupt);
    EXPECT_TRUE(result.granted);
    EXPECT_EQ(result.url, corrupt);

    // A bookmark that cannot be made stores nothing.
    manager.saveBookmark(tree.path(QStringLiteral("gone")), QStringLiteral("/x"));
    EXPECT_FALSE(stored().contains(QStringLiteral("/x")));
}

TEST_F(DirectoryAccess, StaleBookmarkFallsBackAndAPromptReplacesIt) {
    const QString locked = tree.folder(QStringLiteral("locked"));
    const QString picked = tree.folder(QStringLiteral("picked"));
    unreadable.insert(locked);
    manager.saveBookmark(picked, locked);
    ASSERT_TRUE(QDir().rmdir(picked));
    // The bookmark data still decodes, but the manager treats a stale result as no bookmark.
    EXPECT_FALSE(manager.resolveBookmark(locked));

    const QString second = tree.folder(QStringLiteral("second"));
    prompter->answer = second;
    const auto result = manager.ensureAccess(locked);
    EXPECT_EQ(result.url, second);
    EXPECT_EQ(manager.resolveBookmark(locked), second);
}

TEST_F(DirectoryAccess, HomeIsTheRootsHomeAndNeverPrompts) {
    // Even a home that cannot be read is returned as it is.
    unreadable.insert(platform::Roots::home());
    EXPECT_EQ(manager.realHomeURL(), platform::Roots::home());
    EXPECT_TRUE(prompter->asked.isEmpty());
}

TEST_F(DirectoryAccess, AsyncAnswerArrivesOnTheGuiThreadForALiveContext) {
    const QString folder = tree.folder(QStringLiteral("Projects"));
    std::optional<DirectoryAccessManager::AccessResult> answer;
    auto context = std::make_unique<QObject>();
    manager.ensureAccessAsync(folder, context.get(), [&](auto r) {
        EXPECT_TRUE(platform::MainThread::isCurrent());
        answer = r;
    });
    EXPECT_FALSE(answer);  // never on the calling turn
    platform::MainThread::drain();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->url, folder);

    answer.reset();
    manager.ensureHomeAccessAsync(context.get(), [&](auto r) { answer = r; });
    // The context dies between the request and its delivery, so the drain below must drop the
    // callback instead of running it.
    context.reset();
    platform::MainThread::drain();
    EXPECT_FALSE(answer);
}

}  // namespace

// The folder dialog belongs to the active window; that window can be
// destroyed while the dialog runs its own event loop.
TEST(FolderDialog, AWindowDestroyedWhileTheDialogRunsEndsItAsCancelled) {
    FixtureTree tree;
    auto* window = new QWidget;
    window->show();
    window->activateWindow();
    // The dialog takes the active window as its owner, so the window has to be active before the
    // prompt starts.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_EQ(QApplication::activeWindow(), window);
    // A zero timer waits for an event loop, and the next one to run is the dialog's own, so the
    // window is deleted while chooseFolder is still on the stack.
    QTimer::singleShot(0, [&window] {
        delete window;
        window = nullptr;
    });
    FolderPrompt prompt;
    prompt.startIn = tree.root();
    EXPECT_FALSE(DirectoryAccessManager::dialogPrompter()->chooseFolder(prompt));
    // Null shows that the timer fired before chooseFolder returned.
    EXPECT_EQ(window, nullptr);
}
