#pragma once

#include "platform/Process.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace platform {

// The outside services the application talks to, by role. Every request goes
// through HttpHosts::resolve, so pointing the roles at another base address
// (a loopback server in tests and in the sample home) moves all of them at
// once.
enum class HostRole {
    storeLookup,  // the store's public lookup service ("/lookup", "/search")
    storeWeb,     // the store's product pages ("/app/id<n>")
    maker,        // the maker's web site (the application's own update feed)
};

class HttpHosts final {
public:
    HttpHosts() = delete;

    // "https://<host>" of the role, or the override's scheme, host and port.
    static QUrl base(HostRole role);
    // The host name of the role as it is on the internet.
    static QString host(HostRole role);

    // A URL on one of the role hosts is rewritten onto the override (scheme,
    // host and port; path and query kept); any other URL is returned as it
    // is.
    static QUrl resolve(const QUrl& url);

    // Points every role at `base`. Only a loopback base (127.0.0.0/8, ::1,
    // "localhost") is accepted, so no setting can send the service traffic
    // to another machine; an empty URL removes the override. False when
    // refused.
    static bool setBaseOverride(const QUrl& base);
    static std::optional<QUrl> baseOverride();

    // At first use the override comes from $TW_HTTP_BASE, else from the key
    // "ServiceBaseURL" of the defaults suite "com.quelvo.Tarnwick.services"
    // (written by the sample home); the extra certificate authority from
    // $TW_HTTP_CA_FILE, else the key "ServiceCertificateFile" there. Users
    // of the client call it on the GUI thread before their first request
    // (the defaults domains belong to that thread).
    static void loadRunTimeSettings();

    static bool isLoopbackHost(const QString& host);
};

struct HttpRequest {
    QUrl url;
    // The whole exchange, connection to last byte, must end within this;
    // the reply is aborted when it does not.
    double deadlineSeconds = 15;
    // A body larger than this is refused (the reply aborted) as it arrives.
    qint64 bodyCap = 8 * 1024 * 1024;
    // Cancelling aborts the request; a blocking get returns at once.
    CancelToken cancel;
};

// `finished` means a status line came and, for a status below 400, the whole
// body with it; a reply cut short after its status is a transport error.
struct HttpResponse {
    enum class Outcome { finished, transportError, timedOut, tooLarge, cancelled, refused };
    Outcome outcome = Outcome::refused;
    std::optional<int> status;  // the HTTP status when a response came
    QByteArray body;
    QString error;

    bool isFinished() const { return outcome == Outcome::finished; }
    bool is2xx() const { return isFinished() && status && *status >= 200 && *status < 300; }
};

// The application's one HTTP client: a network access manager living on a
// thread of its own, without cookies, disk cache or stored credentials.
// Requests are GETs with no added headers. Only http and https URLs are
// fetched.
class HttpClient final {
public:
    static HttpClient& shared();

    // Blocks the calling thread until the response, the deadline or the
    // cancel token. Never call it on the GUI thread (refused there).
    HttpResponse get(const HttpRequest& request);

    // Starts the request and calls `done` once, on the client's thread.
    void getAsync(const HttpRequest& request, std::function<void(HttpResponse)> done);

    // Certificate authorities trusted in addition to the system's, for
    // loopback hosts only (the test server, the sample home's server).
    void addLoopbackAuthorities(const QList<QSslCertificate>& certificates);

    // Aborts every request in flight and refuses new ones (quitting).
    void shutDown();
    // Accepts requests again (tests).
    void restart();

    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

private:
    HttpClient();
    ~HttpClient();
    struct Impl;
    Impl* d;
};

// Whether a URL from a reply or a feed may be fetched or opened: its
// scheme, compared case-insensitively, is http or https.
bool isWebURL(const QUrl& url);

}  // namespace platform
