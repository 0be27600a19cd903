#include "platform/HttpClient.h"

#include "tests/common/LoopbackHttps.h"
#include "tests/common/TestSupport.h"

#include <future>

using platform::HttpClient;
using platform::HttpHosts;
using platform::HttpRequest;
using platform::HttpResponse;
using tw::test::CannedReply;
using tw::test::LoopbackHttps;

namespace {

HttpResponse getOffMain(const HttpRequest& request) {
    auto f = std::async(std::launch::async, [request] { return HttpClient::shared().get(request); });
    return f.get();
}

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok()) << "the loopback server did not start (openssl missing?)";
        server.setHandler([](const QByteArray& target) {
            CannedReply r;
            if (target == "/ok") {
                r.body = "héllo";
            } else if (target == "/missing") {
                r.status = 404;
                r.body = "<html>not here</html>";
            } else if (target == "/trickle") {
                r.body = QByteArray(60, 'x');
                r.trickle = true;
            } else if (target == "/hang") {
                r.hang = true;
            } else if (target == "/big") {
                r.body = QByteArray(64 * 1024, 'b');
            } else {
                r.status = 500;
            }
            return r;
        });
    }
    void TearDown() override { HttpHosts::setBaseOverride(QUrl()); }
    LoopbackHttps server;
};

TEST_F(HttpClientTest, AnswersCarryStatusAndBody) {
    HttpRequest ok;
    ok.url = server.url("/ok");
    const HttpResponse a = getOffMain(ok);
    EXPECT_TRUE(a.is2xx());
    EXPECT_EQ(a.body, QByteArray("héllo"));

    HttpRequest missing;
    missing.url = server.url("/missing");
    const HttpResponse b = getOffMain(missing);
    EXPECT_TRUE(b.isFinished());
    EXPECT_EQ(b.status, 404);
    EXPECT_FALSE(b.is2xx());
}

// The deadline covers the whole exchange: a server that keeps sending a
// byte now and then is still cut off, as is one that never answers.
TEST_F(HttpClientTest, DeadlineAbortsSlowAndSilentServers) {
    for (const char* path : {"/trickle", "/hang"}) {
        HttpRequest r;
        r.url = server.url(QString::fromLatin1(path));
        r.deadlineSeconds = 0.6;
        const HttpResponse resp = getOffMain(r);
        EXPECT_EQ(resp.outcome, HttpResponse::Outcome::timedOut) << path;
    }
}

TEST_F(HttpClientTest, BodyOverTheCapIsRefused) {
    HttpRequest r;
    r.url = server.url("/big");
    r.bodyCap = 1000;
    EXPECT_EQ(getOffMain(r).outcome, HttpResponse::Outcome::tooLarge);
}

TEST_F(HttpClientTest, CancelEndsAWaitingRequest) {
    HttpRequest r;
    r.url = server.url("/hang");
    r.deadlineSeconds = 60;
    auto f = std::async(std::launch::async, [r] { return HttpClient::shared().get(r); });
    ASSERT_TRUE(tw::test::pumpUntil([&] { return server.hitCount("/hang") > 0; }));
    r.cancel.cancel();
    EXPECT_EQ(f.get().outcome, HttpResponse::Outcome::cancelled);
}

TEST_F(HttpClientTest, RefusesBlockingOnTheGuiThreadAndOtherSchemes) {
    HttpRequest r;
    r.url = server.url("/ok");
    EXPECT_EQ(HttpClient::shared().get(r).outcome, HttpResponse::Outcome::refused);
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "macappstore://apps.apple.com/app/id1"}) {
        HttpRequest other;
        other.url = QUrl(QString::fromLatin1(url));
        EXPECT_EQ(getOffMain(other).outcome, HttpResponse::Outcome::refused) << url;
    }
    EXPECT_EQ(server.hitCount("/"), 0);
}

TEST_F(HttpClientTest, UnknownCertificateIsRejectedOnOtherHosts) {
    // The test authority is trusted for loopback only; "localhost" is loopback
    // too, so a mismatch of name is what fails here.
    HttpRequest r;
    r.url = QUrl(QStringLiteral("https://localhost:%1/ok").arg(server.port()));
    const HttpResponse resp = getOffMain(r);
    EXPECT_FALSE(resp.is2xx());
}

TEST(HttpHosts, OverrideMovesRoleHostsToLoopbackOnly) {
    EXPECT_FALSE(HttpHosts::setBaseOverride(QUrl("https://example.org:8443")));
    EXPECT_FALSE(HttpHosts::setBaseOverride(QUrl("https://10.0.0.1")));
    ASSERT_TRUE(HttpHosts::setBaseOverride(QUrl("https://127.0.0.1:4443/ignored")));
    EXPECT_EQ(HttpHosts::base(platform::HostRole::storeLookup), QUrl("https://127.0.0.1:4443"));
    EXPECT_EQ(HttpHosts::resolve(QUrl("https://ITUNES.apple.com/lookup?bundleId=a")),
              QUrl("https://127.0.0.1:4443/lookup?bundleId=a"));
    EXPECT_EQ(HttpHosts::resolve(QUrl("https://quelvo.com/updates/tarnwick/appcast.xml")),
              QUrl("https://127.0.0.1:4443/updates/tarnwick/appcast.xml"));
    EXPECT_EQ(HttpHosts::resolve(QUrl("https://vendor.example/feed.xml")), QUrl("https://vendor.example/feed.xml"));
    ASSERT_TRUE(HttpHosts::setBaseOverride(QUrl()));
    EXPECT_EQ(HttpHosts::base(platform::HostRole::storeLookup), QUrl("https://itunes.apple.com"));
}

}  // namespace
