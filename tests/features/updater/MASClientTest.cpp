/*
 * Runs MASClient against a loopback HTTPS server, then feeds the reply decoder directly. The
 * fixture puts the server's address in place of the store host before each test and removes it
 * afterwards, so lookups send real requests. Handlers choose a canned reply by request target, and
 * the recorded hits show which requests went out and in what order. A lookup asks by bundle
 * identifier first and turns to the name search when that gives no record.
 */
#include "features/updater/MASClient.h"

#include "UpdaterFixtures.h"

#include <future>

using tw::test::CannedReply;
using tw::test::LoopbackHttps;

namespace {

class MASClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok());
        ASSERT_TRUE(platform::HttpHosts::setBaseOverride(QUrl(server.base())));
    }
    void TearDown() override { platform::HttpHosts::setBaseOverride(QUrl()); }

    std::optional<MASApp> lookup(const QString& id, const QString& name) {
        // The call runs on a thread of its own, and get() waits for it, so the captured arguments
        // outlive the work.
        return std::async(std::launch::async, [&] { return client.lookup(id, name); }).get();
    }

    LoopbackHttps server;
    MASClient client;
};

TEST_F(MASClientTest, LooksUpByBundleThenByNameAndCachesFoundRecords) {
    server.setHandler([](const QByteArray& target) {
        CannedReply r;
        if (target.startsWith("/lookup?bundleId=com.x.found&"))
            r.body = updater_test::storeReply(1, "2.0");
        else if (target.startsWith("/search?term="))
            r.body = updater_test::storeReply(2, "3.0");
        else
            r.body = "{\"resultCount\":0,\"results\":[]}";
        return r;
    });
    // The padded identifier and the plain one below share a cache entry: two lookups, but one
    // /lookup hit.
    EXPECT_EQ(lookup(" com.x.found  ", "Found")->trackId, 1);
    EXPECT_EQ(lookup("com.x.found", "Found")->trackId, 1);
    EXPECT_EQ(server.hitCount("/lookup"), 1);
    // Identifiers differing in case are separate entries.
    EXPECT_EQ(lookup("com.x.FOUND", "Other")->trackId, 2);

    // Names that differ in case and spaces share the name cache, but the
    // bundle lookup is asked again first; the term is sent as passed.
    server.clearHits();
    EXPECT_EQ(lookup("com.x.none", "  Other ")->trackId, 2);
    // The bundle lookup finds nothing, and the name is answered from the record stored for
    // "Other", so no /search request follows.
    const auto hits = server.hits();
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_TRUE(hits[0].pathAndQuery.startsWith("/lookup?bundleId=com.x.none&entity=macSoftware"));
}

TEST_F(MASClientTest, QueryValuesAreEncoded) {
    // Failing both requests makes one lookup reveal both addresses.
    server.setHandler([](const QByteArray&) { return CannedReply{404}; });
    lookup("com.tom&jerry", "Tom & Jerry C++");
    const auto hits = server.hits();
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].pathAndQuery, "/lookup?bundleId=com.tom%26jerry&entity=macSoftware");
    // A plus is escaped as well, since many servers read a bare plus in a query as a space.
    EXPECT_EQ(hits[1].pathAndQuery, "/search?term=Tom%20%26%20Jerry%20C%2B%2B&entity=macSoftware");
}

TEST_F(MASClientTest, RequestsStartAtLeastTheSpacingApart) {
    server.setHandler([](const QByteArray&) { return CannedReply{200, "{\"results\":[]}"}; });
    std::vector<std::chrono::steady_clock::time_point> starts;
    client.requestObserver = [&](const QString&) { starts.push_back(std::chrono::steady_clock::now()); };
    lookup("a", "A");  // two requests
    lookup("b", "B");  // two more
    ASSERT_EQ(starts.size(), 4u);
    EXPECT_EQ(server.hits().size(), 4u);
    // Step 2 compares the last request of the first lookup with the first of the second, so the
    // spacing must hold across calls, not just within one.
    for (size_t i = 1; i < starts.size(); ++i)
        EXPECT_GE(starts[i] - starts[i - 1], std::chrono::milliseconds(300)) << i;
}

TEST_F(MASClientTest, FailuresGiveNothingAndCacheNothing) {
    struct Case {
        const char* name;
        CannedReply reply;
    };
    // The 404 row carries a valid body, so the status alone must reject it. In "one bad element"
    // the second result has no trackId, and that discards the good first one too.
    const Case cases[] = {
        {"404", {404, updater_test::storeReply(1, "2.0")}},
        {"garbage", {200, "\xff\xfe not json"}},
        {"top level list", {200, "[1,2]"}},
        {"empty results", {200, "{\"resultCount\":1,\"results\":[]}"}},
        {"one bad element", {200, "{\"results\":[{\"trackId\":1,\"version\":\"2\"},{\"version\":\"3\"}]}"}},
        {"no body", {200, ""}},
    };
    for (const Case& c : cases) {
        // A new client for each row keeps one row's cache from answering another.
        MASClient fresh;
        server.setHandler([&](const QByteArray&) { return c.reply; });
        server.clearHits();
        EXPECT_FALSE(std::async(std::launch::async, [&] { return fresh.lookup("com.x", "X"); }).get()) << c.name;
        EXPECT_FALSE(std::async(std::launch::async, [&] { return fresh.lookup("com.x", "X"); }).get()) << c.name;
        // Two lookups of two requests each make 4; a cached failure would leave fewer.
        EXPECT_EQ(server.hits().size(), 4u) << c.name;  // asked again each time
    }
}

TEST_F(MASClientTest, SilentServiceTimesOutAndItsLateAnswerChangesNothing) {
    client.setRequestDeadline(0.5);
    server.setHandler([](const QByteArray&) {
        CannedReply r{200, updater_test::storeReply(1, "2.0")};
        r.hang = true;
        return r;
    });
    EXPECT_FALSE(lookup("com.x", "X"));
    // From here the service answers 404, so a record from the second lookup could only be
    // something the first left behind.
    server.setHandler([](const QByteArray&) { return CannedReply{404}; });
    EXPECT_FALSE(lookup("com.x", "X"));
}

TEST(MASLookupEnvelope, LenientFields) {
    // The quoted "+7" is read as 7, a number for the name becomes empty text, null counts as
    // absent, and a lone screenshot string becomes a list of one.
    const auto e = MASLookupEnvelope::decode(R"({"results":[{"trackId":"+7","trackName":3,"version":"1.2",
        "screenshotUrls":"https://s.example/1.png","fileSizeBytes":"1024","bundleId":null}]})");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->resultCount, 1);  // missing: the number of results
    ASSERT_EQ(e->results.size(), 1);
    const MASApp& app = e->results[0];
    EXPECT_EQ(app.trackId, 7);
    EXPECT_EQ(app.trackName, QString());
    EXPECT_FALSE(app.bundleId);
    EXPECT_EQ(app.screenshotUrls, QStringList{"https://s.example/1.png"});
    EXPECT_EQ(app.fileSizeBytes, "1024");

    // A screenshot value of the wrong type costs only that field; the record stays.
    const auto numberShots = MASLookupEnvelope::decode(R"({"results":[{"trackId":123,"screenshotUrls":5}]})");
    EXPECT_EQ(numberShots->results[0].trackId, 123);
    EXPECT_FALSE(numberShots->results[0].screenshotUrls);

    // Each text is pasted in as raw JSON, so the first three arrive as strings and the last two as
    // a number and null. A bad identifier empties the results, yet the envelope still decodes and
    // keeps its stated count of 1.
    for (const char* bad : {R"("12a")", R"("-")", R"("")", "1.5", "null"}) {
        const auto r = MASLookupEnvelope::decode(QByteArray(R"({"resultCount":1,"results":[{"trackId":)") + bad + "}]}");
        ASSERT_TRUE(r) << bad;
        EXPECT_TRUE(r->results.isEmpty()) << bad;
        EXPECT_EQ(r->resultCount, 1) << bad;
    }
    EXPECT_FALSE(MASLookupEnvelope::decode("not json"));
    EXPECT_FALSE(MASLookupEnvelope::decode("[]"));
}

}  // namespace
