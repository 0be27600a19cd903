/*
 * Covers the program's check for its own updates, from reading an appcast to reporting the result.
 * The feed functions are called directly on documents built by appcast(). UpdateCenter is tested
 * with a fake driver and a fake hint checker, which it owns while the tests watch them through raw
 * pointers. The real driver and checker talk to a loopback server, and those tests pump until a
 * callback has delivered its result.
 */
#include "features/updater/UpdateCenter.h"

#include "platform/Defaults.h"
#include "UpdaterFixtures.h"

using tw::test::CannedReply;
using tw::test::LoopbackHttps;
using tw::test::pumpUntil;

namespace {

// channelExtra lands directly in the channel, ahead of the items, so a test can put item-like
// elements where they must not count.
QByteArray appcast(const QByteArray& items, const QByteArray& channelExtra = {}) {
    return "<?xml version=\"1.0\"?><rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel>" +
           channelExtra + items + "</channel></rss>";
}

TEST(OwnFeedHint, FirstItemShortVersion) {
    const struct {
        const char* name;
        QByteArray doc;
        const char* current;
        // Empty both when the version is not newer and when none could be read; evaluateOwnFeed is
        // what tells these apart.
        std::optional<QString> hint;
    } cases[] = {
        {"attribute on the enclosure", appcast(R"(<item><enclosure url="https://q.example/t.zip" sparkle:shortVersionString="2.0"/></item>)"), "1.0", "2.0"},
        {"first of attribute and element", appcast(R"(<item><sparkle:shortVersionString>3.0</sparkle:shortVersionString><enclosure sparkle:shortVersionString="2.0"/></item>)"), "1.0", "3.0"},
        {"trimmed element", appcast("<item><sparkle:shortVersionString>\n  2.5 \n</sparkle:shortVersionString></item>"), "1.0", "2.5"},
        {"blank element", appcast("<item><sparkle:shortVersionString>  </sparkle:shortVersionString></item>"), "1.0", std::nullopt},
        {"only the second item", appcast("<item><title>x</title></item><item><sparkle:shortVersionString>9</sparkle:shortVersionString></item>"), "1.0", std::nullopt},
        {"1.10 over 1.9", appcast("<item><sparkle:shortVersionString>1.10</sparkle:shortVersionString></item>"), "1.9", "1.10"},
        {"1 is not over 1.0", appcast("<item><sparkle:shortVersionString>1</sparkle:shortVersionString></item>"), "1.0", std::nullopt},
        {"1.2.3a is not over 1.2.3", appcast("<item><sparkle:shortVersionString>1.2.3a</sparkle:shortVersionString></item>"), "1.2.3", std::nullopt},
        {"2.0.1 over 2.0", appcast("<item><sparkle:shortVersionString>2.0.1</sparkle:shortVersionString></item>"), "2.0", "2.0.1"},
        {"no short version at all: 0", appcast("<item><sparkle:shortVersionString>0.1</sparkle:shortVersionString></item>"), "0", "0.1"},
        {"error page", "<html><body>Not found</body>", "1.0", std::nullopt},
    };
    // Versions compare by numeric parts, so 1.10 beats 1.9 because 10 is more than 9. When one
    // item states two versions the earlier one wins here, whereas UpdateFeedParser lets the later
    // one win.
    for (const auto& c : cases)
        EXPECT_EQ(ownFeedHint(c.doc, QString::fromLatin1(c.current)), c.hint) << c.name;
}

// Every check parses with fresh state: a check that stopped inside an item
// leaves nothing that makes the channel's own elements count next time.
TEST(OwnFeedHint, EachParseStartsFresh) {
    // The text "9." has already been read when the document breaks off, but an unfinished item
    // yields no hint.
    EXPECT_EQ(ownFeedHint("<rss><channel><item><sparkle:shortVersionString>9.", "1.0"), std::nullopt);
    // The 5.0 sits in the channel, outside the item. It would count only if the "inside an item"
    // state of the call above had survived.
    EXPECT_EQ(ownFeedHint(appcast("<item></item>", R"(<enclosure sparkle:shortVersionString="5.0"/>)"), "1.0"),
              std::nullopt);
}

TEST(OwnFeedCheck, ReportsNewerUpToDateAndFailure) {
    const QByteArray newer = appcast(R"(<item><sparkle:releaseNotesLink>javascript:alert(1)</sparkle:releaseNotesLink>
        <enclosure url="https://quelvo.com/dl/Tarnwick-2.0.zip" sparkle:shortVersionString="2.0"/></item>)");
    const OwnUpdateCheck a = evaluateOwnFeed(newer, "1.0");
    EXPECT_EQ(a.outcome, OwnUpdateCheck::Outcome::newer);
    EXPECT_EQ(a.version, "2.0");
    // With the release notes link refused, the page falls back to the enclosure's address.
    EXPECT_EQ(a.page, QUrl("https://quelvo.com/dl/Tarnwick-2.0.zip"));  // the script link is never opened
    EXPECT_EQ(evaluateOwnFeed(newer, "2.0").outcome, OwnUpdateCheck::Outcome::upToDate);
    EXPECT_EQ(evaluateOwnFeed("<html>oops", "1.0").outcome, OwnUpdateCheck::Outcome::failed);
    // A well-formed feed whose item states no version is a failure, not "up to date", because
    // there was nothing to compare.
    EXPECT_EQ(evaluateOwnFeed(appcast("<item/>"), "1.0").outcome, OwnUpdateCheck::Outcome::failed);
}

// A feed cut short after its first item (a reply whose end nothing marks) is
// not the feed: its version is not offered.
TEST(OwnFeedCheck, AFeedThatIsNotWholeIsNotRead) {
    const QByteArray whole =
        appcast(R"(<item><enclosure url="https://quelvo.com/dl/T-2.0.zip" sparkle:shortVersionString="2.0"/></item>
        <item><title>Tarnwick 1.9</title></item>)");
    // The uncut feed must offer 2.0 first, so that the failures below can be put down to the cut
    // alone.
    ASSERT_EQ(evaluateOwnFeed(whole, "1.0").outcome, OwnUpdateCheck::Outcome::newer);
    // The cuts fall between the two items, inside the second title, and inside the closing rss
    // tag. The first item is complete in all three, so its version could be read; UpdateFeedParser
    // by itself does keep such an item.
    for (const qsizetype cut : {whole.indexOf("<item><title>"), whole.indexOf("1.9"), whole.size() - 3}) {
        const QByteArray part = whole.left(cut);
        const OwnUpdateCheck check = evaluateOwnFeed(part, "1.0");
        EXPECT_EQ(check.outcome, OwnUpdateCheck::Outcome::failed) << part.constData();
        EXPECT_EQ(check.error, QStringLiteral("The update feed could not be read."));
        EXPECT_EQ(ownFeedHint(part, "1.0"), std::nullopt);
    }
}

// Logs checks and automatic-check changes by name, in order. Automatic install only sets its flag
// and leaves no entry, so the expected lists leave it out.
struct FakeDriver final : UpdateDriver {
    QStringList calls;
    bool autoCheck = false;
    bool autoInstall = false;
    void checkNow(bool) override { calls << "checkNow"; }
    void showUpdater() override { calls << "showUpdater"; }
    bool supportsAutoCheck() const override { return true; }
    void setAutoCheck(bool on) override {
        autoCheck = on;
        calls << "setAutoCheck";
        // Switching on logs a background check of its own, like a driver that starts checking as
        // soon as it is enabled.
        if (on)
            calls << "background";
    }
    bool isAutoCheckOn() const override { return autoCheck; }
    bool supportsAutoInstall() const override { return true; }
    void setAutoInstall(bool on) override { autoInstall = on; }
    bool isAutoInstallOn() const override { return autoInstall; }
    void checkInBackground() override { calls << "background"; }
};

// Holds the completion instead of running it, so a test decides when the answer arrives and can
// look at the state before that.
struct FakeHint final : UpdateHintChecker {
    std::function<void(std::optional<QString>)> pending;
    void checkForNewerVersion(std::function<void(std::optional<QString>)> done) override { pending = std::move(done); }
};

TEST(UpdateCenter, ChecksStampTheTimeAsTheyAreAsked) {
    auto driver = std::make_unique<FakeDriver>();
    auto hint = std::make_unique<FakeHint>();
    // Taken before the move, because the unique_ptrs are empty afterwards. Both pointers stay
    // valid for as long as center lives.
    FakeDriver* d = driver.get();
    FakeHint* h = hint.get();
    UpdateCenter center({QUrl("https://quelvo.com/updates/tarnwick/appcast.xml"), {}, "1.0"}, std::move(driver),
                        std::move(hint));
    EXPECT_FALSE(center.autoCheckEnabled());

    center.backgroundCheckIfEnabled();  // off: nothing
    EXPECT_FALSE(center.lastCheckedAt());
    EXPECT_TRUE(d->calls.isEmpty());

    center.setAutoInstallEnabled(true);
    EXPECT_TRUE(center.autoInstallEnabled());
    // Changing the install setting is not a check, so it leaves no time.
    EXPECT_FALSE(center.lastCheckedAt());

    center.refreshRemoteHint();
    // The completion has not run yet, so the time comes from asking and not from an answer.
    EXPECT_TRUE(center.lastCheckedAt());
    h->pending(QStringLiteral("2.0"));
    EXPECT_EQ(center.remoteNewerVersion(), "2.0");
    center.refreshRemoteHint();
    h->pending(std::nullopt);  // a failed check clears the hint
    EXPECT_EQ(center.remoteNewerVersion(), std::nullopt);

    center.setAutoCheckEnabled(true);
    EXPECT_TRUE(center.autoCheckEnabled());
    // The first "background" is the fake's own, logged inside setAutoCheck; the second shows that
    // the center also asks for a check after switching on. The two hint refreshes above left no
    // entry, as they go to the hint checker and not to the driver.
    EXPECT_EQ(d->calls, QStringList({"setAutoCheck", "background", "background"}));
    center.checkNow(true);
    EXPECT_EQ(d->calls.last(), "checkNow");
}

TEST(UpdateCenter, WithoutFeedThereIsNoHint) {
    // With neither a feed nor a checker, a refresh must do nothing at all, and so must not record
    // a time either.
    UpdateCenter center({std::nullopt, {}, "1.0"}, std::make_unique<FakeDriver>(), nullptr);
    center.refreshRemoteHint();
    EXPECT_FALSE(center.lastCheckedAt());
}

// The automatic check is a flag of the standard defaults. Nothing here
// installs an update by itself, so that flag is neither offered nor stored.
TEST(FeedUpdateDriver, FlagsLiveInTheStandardDefaults) {
    platform::MemoryDefaults defaults;
    // This replaces the defaults for the whole process with a local object, so it must be undone
    // before that object goes out of scope.
    platform::Defaults::setStandardForTesting(&defaults);
    {
        FeedUpdateDriver driver(QUrl("https://127.0.0.1:1/none.xml"), "1.0");
        // Nothing is stored yet, so this is the default: automatic checks are on until they are
        // switched off.
        EXPECT_TRUE(driver.isAutoCheckOn());
        EXPECT_FALSE(driver.supportsAutoInstall());
        EXPECT_FALSE(driver.isAutoInstallOn());
        driver.setAutoInstall(true);
        driver.setAutoCheck(false);
        // Absent, not false: the request to install automatically wrote nothing. The check flag
        // below is stored as an explicit false.
        EXPECT_FALSE(defaults.boolValue("SUAutomaticallyUpdate").has_value());
        EXPECT_FALSE(driver.isAutoInstallOn());
        EXPECT_EQ(defaults.boolValue("SUEnableAutomaticChecks"), false);
        EXPECT_FALSE(driver.isAutoCheckOn());
    }
    // The inner block has already destroyed the driver, so it is gone before the defaults it used
    // are swapped back.
    platform::Defaults::resetForTesting();
}

// A new hint check supersedes the running one: the first's late answer is
// dropped and its completion never runs; the current one's runs once.
TEST(AppcastHintChecker, NewCheckSupersedesTheRunningOne) {
    LoopbackHttps server;
    ASSERT_TRUE(server.ok());
    std::atomic<int> served{0};
    server.setHandler([&](const QByteArray&) {
        const int n = served++;
        CannedReply r;
        // The slow first request answers 9.0 and the quick second one 2.0, so the version that
        // arrives tells which answer was used.
        r.body = appcast(QByteArray("<item><sparkle:shortVersionString>") + (n == 0 ? "9.0" : "2.0") +
                         "</sparkle:shortVersionString></item>");
        r.delayMs = n == 0 ? 800 : 0;
        return r;
    });
    AppcastHintChecker checker(server.url("/appcast.xml"), "1.0");
    int firstCalls = 0;
    QStringList secondResults;
    checker.checkForNewerVersion([&](std::optional<QString>) { ++firstCalls; });
    // The first request must have reached the server before the second check starts. Otherwise the
    // second could be the one counted as n == 0 and get the slow 9.0.
    ASSERT_TRUE(pumpUntil([&] { return served.load() == 1; }));
    checker.checkForNewerVersion([&](std::optional<QString> v) { secondResults << v.value_or("none"); });
    ASSERT_TRUE(pumpUntil([&] { return !secondResults.isEmpty(); }));
    // Let the first answer come in too.
    ASSERT_TRUE(pumpUntil([&] { return server.hits().size() == 2; }));
    // Pumping for over 1500 ms outlasts the 800 ms delay, so a completion wrongly left in place
    // would have had time to run.
    QElapsedTimer settle;
    settle.start();
    pumpUntil([&] { return settle.elapsed() > 1500; }, 5000);
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(secondResults, QStringList({"2.0"}));
}

TEST(FeedUpdateDriver, InteractiveCheckThatFailsSaysSo) {
    LoopbackHttps server;
    ASSERT_TRUE(server.ok());
    server.setHandler([](const QByteArray&) { return CannedReply{503, "busy"}; });
    FeedUpdateDriver driver(server.url("/appcast.xml"), "1.0");
    std::optional<OwnUpdateCheck> seen;
    // Set before the check starts, so that the outcome is caught here.
    driver.presenter = [&](const OwnUpdateCheck& c) { seen = c; };
    driver.checkNow(true);
    ASSERT_TRUE(pumpUntil([&] { return seen.has_value(); }));
    EXPECT_EQ(seen->outcome, OwnUpdateCheck::Outcome::failed);
}

}  // namespace
