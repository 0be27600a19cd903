#include "platform/HttpClient.h"
#include "platform/ProcessMemory.h"

#include "tests/common/LoopbackHttps.h"
#include "tests/common/TestSupport.h"

#include <future>

#include <zlib.h>

using platform::HttpClient;
using platform::HttpHosts;
using platform::HttpRequest;
using platform::HttpResponse;
using tw::test::CannedReply;
using tw::test::LoopbackHttps;

namespace {

// `size` zero bytes as a gzip stream: a few hundred kilobytes that inflate
// to the whole.
QByteArray gzippedZeros(qint64 size) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    const QByteArray zeros(1024 * 1024, '\0');
    QByteArray out;
    char buffer[64 * 1024];
    for (qint64 left = size; left > 0;) {
        const qint64 n = std::min<qint64>(left, zeros.size());
        left -= n;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        z.avail_in = uInt(n);
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, left > 0 ? Z_NO_FLUSH : Z_FINISH);
            out.append(buffer, int(sizeof buffer - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

// `data` compressed whole: a gzip stream (15 + 16), a zlib one (15).
QByteArray compressed(const QByteArray& data, int windowBits) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.truncate(int(z.total_out));
    deflateEnd(&z);
    return out;
}

// A feed of 10,801 bytes that compresses to a few thousand.
const QByteArray& feedText() {
    static const QByteArray text = [] {
        QByteArray t = "<?xml version=\"1.0\"?><rss><channel>";
        for (int i = 0; t.size() < 10801 - 30; ++i)
            t += "<item><title>Ausgabe " + QByteArray::number(i * 7919 % 10007) + " \xc3\xa4</title></item>";
        t += "</channel></rss>";
        t += QByteArray(10801 - t.size(), ' ');
        return t;
    }();
    return text;
}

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
            } else if (target == "/cut") {
                r.body = QByteArray(4000, 'c');
                r.cutAfter = 1500;
            } else if (target == "/bad-gzip") {
                r.body = QByteArray(4000, 'g');
                r.extraHeaders = "Content-Encoding: gzip\r\n";
            } else if (target == "/inflates") {
                static const QByteArray bomb = gzippedZeros(qint64(100) * 1024 * 1024);
                r.body = bomb;
                r.extraHeaders = "Content-Encoding: gzip\r\n";
            } else if (target.startsWith("/gzip") || target.startsWith("/deflate")) {
                // Whole or cut halfway (or just before the gzip trailer), with
                // and without a length.
                r.body = compressed(feedText(), target.startsWith("/gzip") ? 15 + 16 : 15);
                r.extraHeaders = "Content-Encoding: " + target.mid(1, target.startsWith("/gzip") ? 4 : 7) + "\r\n";
                r.noLength = target.endsWith("-no-length");
                if (target.contains("-cut"))
                    r.cutAfter = r.body.size() / 2;
                else if (target.contains("-trailer"))
                    r.cutAfter = r.body.size() - 4;
            } else if (target == "/brotli") {
                r.body = "\x1b\x03\x00\xf8\xa5\x40\x02";
                r.extraHeaders = "Content-Encoding: br\r\n";
            } else if (target == "/endless") {
                r.streamBytes = qint64(100) * 1024 * 1024;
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

// A 200 whose body then breaks off (the connection drops, the compressed
// body does not inflate) is no answer: its callers would take the part for
// the whole.
TEST_F(HttpClientTest, AReplyCutShortAfterItsStatusIsAFailureWithItsReason) {
    for (const char* path : {"/cut", "/bad-gzip"}) {
        HttpRequest r;
        r.url = server.url(QString::fromLatin1(path));
        const HttpResponse resp = getOffMain(r);
        EXPECT_EQ(resp.outcome, HttpResponse::Outcome::transportError) << path;
        EXPECT_FALSE(resp.is2xx()) << path;
        EXPECT_TRUE(resp.body.isEmpty()) << path;
        EXPECT_FALSE(resp.error.isEmpty()) << path;
    }
}

// A compressed body is whole only when its stream ends: Qt's own decoding
// drops the length, so a gzip reply cut short used to pass for the whole.
TEST_F(HttpClientTest, ACompressedReplyIsWholeOnlyWhenItsStreamEnds) {
    for (const char* path : {"/gzip", "/gzip-no-length", "/deflate", "/deflate-no-length"}) {
        HttpRequest r;
        r.url = server.url(QString::fromLatin1(path));
        const HttpResponse resp = getOffMain(r);
        EXPECT_TRUE(resp.is2xx()) << path << ": " << resp.error.toStdString();
        EXPECT_EQ(resp.body, feedText()) << path;
    }
    for (const char* path : {"/gzip-cut", "/gzip-cut-no-length", "/gzip-trailer-no-length", "/deflate-cut-no-length",
                             "/brotli"}) {
        HttpRequest r;
        r.url = server.url(QString::fromLatin1(path));
        const HttpResponse resp = getOffMain(r);
        EXPECT_EQ(resp.outcome, HttpResponse::Outcome::transportError) << path;
        EXPECT_TRUE(resp.body.isEmpty()) << path;
        EXPECT_FALSE(resp.error.isEmpty()) << path;
    }
}

// A body with no length that goes on for 100 MB is refused at the cap as it
// arrives: the server gets to send little more than the cap and what the
// connection's buffers hold, not the whole body into the client's memory.
TEST_F(HttpClientTest, ABodyOverTheCapIsRefusedAsItArrives) {
    HttpRequest r;
    r.url = server.url("/endless");
    r.bodyCap = 8 * 1024 * 1024;
    r.deadlineSeconds = 120;
    EXPECT_EQ(getOffMain(r).outcome, HttpResponse::Outcome::tooLarge);
    EXPECT_LT(server.streamedBytes(), qint64(40) * 1024 * 1024);
}

// The same for a small compressed body that inflates to 100 MB: what the
// process holds stays near the cap.
TEST_F(HttpClientTest, ACompressedBodyOverTheCapIsRefusedAsItInflates) {
    HttpRequest r;
    r.url = server.url("/inflates");
    r.bodyCap = 8 * 1024 * 1024;
    r.deadlineSeconds = 120;
    (void)getOffMain(r);  // the server makes its body on the first request
    const bool peaks = platform::ProcessMemory::resetPeak();
    const qint64 before = platform::ProcessMemory::statusBytes("VmRSS:");
    const HttpResponse resp = getOffMain(r);
    EXPECT_EQ(resp.outcome, HttpResponse::Outcome::tooLarge) << resp.error.toStdString();
    EXPECT_TRUE(resp.body.isEmpty());
    if (peaks)
        EXPECT_LT(platform::ProcessMemory::statusBytes("VmHWM:") - before, qint64(48) * 1024 * 1024);
}

// A request to a public host is not led on to this machine or its network;
// one that went to such an address itself may be.
TEST_F(HttpClientTest, ARedirectFromAPublicAddressToAPrivateOneIsNotFollowed) {
    LoopbackHttps other;
    ASSERT_TRUE(other.ok());
    other.setHandler([](const QByteArray&) { return CannedReply{200, "anderswo"}; });
    const QByteArray port = QByteArray::number(server.port());
    const QList<QByteArray> privateTargets{
        other.base().toUtf8() + "/ok",  // loopback, another server
        "https://localhost:" + port + "/ok",
        "https://[::1]:" + port + "/ok",
        "https://[::ffff:127.0.0.1]:" + port + "/ok",
        "https://0.0.0.0:" + port + "/ok",
        "https://169.254.169.254/latest/meta-data/",
        "https://[fe80::1]/x",
        "https://10.1.2.3/x",
        "https://172.20.0.1/x",
        "https://192.168.178.1/x",
        "https://[fd00::1]/x",
    };
    server.setHandler([&](const QByteArray& target) {
        CannedReply r;
        if (target.startsWith("/hop/")) {
            r.status = 302;
            r.extraHeaders = "Location: " + privateTargets.value(target.mid(5).toInt()) + "\r\n";
        } else if (target == "/hop-here") {
            r.status = 302;
            r.extraHeaders = "Location: /ok\r\n";
        } else {
            r.body = "hier";
        }
        return r;
    });

    // Asked of this machine, it may lead anywhere on it.
    HttpRequest local;
    local.url = server.url("/hop/0");
    const HttpResponse followed = getOffMain(local);
    EXPECT_TRUE(followed.is2xx()) << followed.error.toStdString();
    EXPECT_EQ(followed.body, QByteArray("anderswo"));
    other.clearHits();

    // The maker's public host (served here by the test server).
    ASSERT_TRUE(HttpHosts::setBaseOverride(server.url("/")));
    for (qsizetype i = 0; i < privateTargets.size(); ++i) {
        HttpRequest r;
        r.url = QUrl(QStringLiteral("https://quelvo.com/hop/%1").arg(i));
        r.deadlineSeconds = 60;
        const HttpResponse resp = getOffMain(r);
        EXPECT_EQ(resp.outcome, HttpResponse::Outcome::refused) << privateTargets[i].constData();
        EXPECT_TRUE(resp.body.isEmpty()) << privateTargets[i].constData();
        EXPECT_TRUE(resp.error.contains(QStringLiteral("redirect"))) << resp.error.toStdString();
    }
    EXPECT_EQ(other.hitCount("/"), 0);
    EXPECT_EQ(server.hitCount("/ok"), 0);
    // Within the server it asked, the request goes on.
    HttpRequest here;
    here.url = QUrl(QStringLiteral("https://quelvo.com/hop-here"));
    const HttpResponse stayed = getOffMain(here);
    EXPECT_TRUE(stayed.is2xx()) << stayed.error.toStdString();
    EXPECT_EQ(stayed.body, QByteArray("hier"));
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
