#include "platform/HttpClient.h"

#include "platform/Defaults.h"
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <mutex>
#include <set>

#include <zlib.h>

namespace platform {

// ---- hosts -------------------------------------------------------------------

namespace {

struct HostState {
    std::mutex mutex;
    std::optional<QUrl> override;
    bool loaded = false;
};
HostState& hostState() {
    static HostState* s = new HostState;
    return *s;
}

QString roleHost(HostRole role) {
    switch (role) {
    case HostRole::storeLookup: return QStringLiteral("itunes.apple.com");
    case HostRole::storeWeb: return QStringLiteral("apps.apple.com");
    case HostRole::maker: return QStringLiteral("quelvo.com");
    }
    return {};
}

constexpr HostRole kRoles[] = {HostRole::storeLookup, HostRole::storeWeb, HostRole::maker};

std::optional<QUrl> loopbackBase(const QUrl& base) {
    if (!base.isValid() || base.host().isEmpty())
        return std::nullopt;
    const QString scheme = base.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return std::nullopt;
    if (!HttpHosts::isLoopbackHost(base.host()))
        return std::nullopt;
    QUrl clean;
    clean.setScheme(scheme);
    clean.setHost(base.host());
    clean.setPort(base.port());
    return clean;
}

}  // namespace

bool HttpHosts::isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString HttpHosts::host(HostRole role) { return roleHost(role); }

QUrl HttpHosts::base(HostRole role) {
    if (auto o = baseOverride())
        return *o;
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(roleHost(role));
    return url;
}

QUrl HttpHosts::resolve(const QUrl& url) {
    const auto o = baseOverride();
    if (!o)
        return url;
    for (HostRole role : kRoles) {
        if (url.host().compare(roleHost(role), Qt::CaseInsensitive) == 0) {
            QUrl moved = url;
            moved.setScheme(o->scheme());
            moved.setHost(o->host());
            moved.setPort(o->port());
            return moved;
        }
    }
    return url;
}

bool HttpHosts::setBaseOverride(const QUrl& base) {
    HostState& s = hostState();
    std::lock_guard lock(s.mutex);
    s.loaded = true;
    if (base.isEmpty()) {
        s.override.reset();
        return true;
    }
    const auto clean = loopbackBase(base);
    if (!clean)
        return false;
    s.override = clean;
    return true;
}

std::optional<QUrl> HttpHosts::baseOverride() {
    loadRunTimeSettings();
    HostState& s = hostState();
    std::lock_guard lock(s.mutex);
    return s.override;
}

void HttpHosts::loadRunTimeSettings() {
    HostState& s = hostState();
    {
        std::lock_guard lock(s.mutex);
        if (s.loaded)
            return;
        s.loaded = true;
    }
    QString base = qEnvironmentVariable("TW_HTTP_BASE");
    QString caFile = qEnvironmentVariable("TW_HTTP_CA_FILE");
    if (Defaults* suite = Defaults::suite(QStringLiteral("com.quelvo.Tarnwick.services"))) {
        if (base.isEmpty())
            base = suite->stringValue(QStringLiteral("ServiceBaseURL")).value_or(QString());
        if (caFile.isEmpty())
            caFile = suite->stringValue(QStringLiteral("ServiceCertificateFile")).value_or(QString());
    }
    if (!base.isEmpty()) {
        const auto clean = loopbackBase(QUrl(base));
        if (clean) {
            std::lock_guard lock(s.mutex);
            s.override = clean;
        } else {
            qWarning("[http] ignoring a service base that is not on this machine");
        }
    }
    if (!caFile.isEmpty()) {
        const auto certificates = QSslCertificate::fromPath(caFile, QSsl::Pem);
        if (!certificates.isEmpty())
            HttpClient::shared().addLoopbackAuthorities(certificates);
    }
}

bool isWebURL(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// ---- client --------------------------------------------------------------------

namespace {

// Neither sends nor keeps cookies.
class NoCookies final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// What Qt's network thread may hold of a reply before this side reads it.
constexpr qint64 kReadBufferBytes = 256 * 1024;

HttpResponse failure(HttpResponse::Outcome outcome, const QString& error) {
    HttpResponse r;
    r.outcome = outcome;
    r.error = error;
    return r;
}

// A compressed body decoded as it arrives. Only the stream's own end marks
// it whole: the server's length counts compressed bytes, and a body cut
// short has no end. A gzip stream ends once its checksum and length match.
class Inflater final {
public:
    enum class Format { gzip, deflate };
    enum class State { more, ended, undecodable };

    explicit Inflater(Format format) : format_(format) {}
    ~Inflater() {
        if (started_)
            inflateEnd(&z_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Decodes `input` onto `out`, stopping once `out` passes `cap` bytes.
    State add(const QByteArray& input, QByteArray& out, qint64 cap) {
        if (state_ == State::undecodable)
            return state_;
        head_ += input;
        if (!started_) {
            // "deflate" is meant as a zlib stream, yet some servers send the
            // bare one; a zlib stream's first two bytes say which it is.
            if (format_ == Format::deflate && head_.size() < 2)
                return State::more;
            int bits = 15 + 16;
            if (format_ == Format::deflate) {
                const auto b0 = quint8(head_[0]), b1 = quint8(head_[1]);
                bits = (b0 & 0x0f) == 8 && (b0 >> 4) <= 7 && ((b0 << 8) | b1) % 31 == 0 ? 15 : -15;
            }
            if (inflateInit2(&z_, bits) != Z_OK)
                return state_ = State::undecodable;
            started_ = true;
        }
        QByteArray in;
        in.swap(head_);
        qsizetype used = 0;
        while (out.size() <= cap) {
            if (state_ == State::ended) {
                if (used == in.size())
                    break;
                // Another gzip member may follow; nothing may follow a
                // deflate stream.
                if (format_ != Format::gzip || inflateReset(&z_) != Z_OK)
                    return state_ = State::undecodable;
                state_ = State::more;
            }
            const qsizetype had = out.size();
            const qsizetype room = std::min<qsizetype>(64 * 1024, cap + 1 - had);
            out.resize(had + room);
            z_.next_in = reinterpret_cast<Bytef*>(in.data() + used);
            z_.avail_in = uInt(in.size() - used);
            z_.next_out = reinterpret_cast<Bytef*>(out.data() + had);
            z_.avail_out = uInt(room);
            const int result = inflate(&z_, Z_NO_FLUSH);
            out.resize(had + room - qsizetype(z_.avail_out));
            used = in.size() - qsizetype(z_.avail_in);
            if (result == Z_STREAM_END)
                state_ = State::ended;
            else if (result != Z_OK && result != Z_BUF_ERROR)
                return state_ = State::undecodable;
            else if (z_.avail_out != 0)
                break;  // all input taken, and no output waiting
        }
        return state_;
    }
    bool ended() const { return state_ == State::ended; }

private:
    Format format_;
    z_stream z_{};
    bool started_ = false;
    State state_ = State::more;
    QByteArray head_;  // what came before the stream could start, then input not yet used
};

// The addresses of this machine and of private networks (RFC 1918, shared
// address space, link-local, unique local), an IPv4 one also written as
// IPv6, and the unspecified address, which reaches this machine.
bool isPrivateAddress(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return (v4 >> 24) == 0 || (v4 >> 24) == 10 || (v4 >> 24) == 127 || (v4 >> 22) == ((100u << 2) | 1) ||
               (v4 >> 16) == 0xa9fe || (v4 >> 20) == 0xac1 || (v4 >> 16) == 0xc0a8;
    return address.isLoopback() || address.isLinkLocal() || address.isSiteLocal() || address.isUniqueLocalUnicast() ||
           address == QHostAddress(QHostAddress::AnyIPv6);
}

bool isRoleHost(const QString& host) {
    for (HostRole role : kRoles)
        if (host.compare(roleHost(role), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Calls `done` with whether the host is this machine or on a private
// network: by its address, or by every address its name resolves to (any
// private one counts); none when the name resolves to nothing. The role
// hosts stand for the public services even where a test moves them here.
void judgeHost(QString host, QObject* context, std::function<void(std::optional<bool>)> done) {
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    const QHostAddress address(host);
    if (!address.isNull())
        return done(isPrivateAddress(address));
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        host.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive))
        return done(true);
    if (isRoleHost(host))
        return done(false);
    QHostInfo::lookupHost(host, context, [done = std::move(done)](const QHostInfo& info) {
        const QList<QHostAddress> addresses = info.addresses();
        if (info.error() != QHostInfo::NoError || addresses.isEmpty())
            return done(std::nullopt);
        done(std::any_of(addresses.begin(), addresses.end(), isPrivateAddress));
    });
}

bool sameServer(const QUrl& a, const QUrl& b) {
    const auto port = [](const QUrl& u) { return u.port(u.scheme().toLower() == QLatin1String("http") ? 80 : 443); };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && port(a) == port(b);
}

// Calls `done` with why a redirect from `from` to `to` is not followed, or an
// empty text when it may be. A request the caller made to a public host is
// never led to this machine or a private network (where services trust
// whoever reaches them); one it made to such an address may be.
void judgeRedirect(const QUrl& asked, const QUrl& from, const QUrl& to, QObject* context,
                   std::function<void(QString)> done) {
    if (!isWebURL(to))
        return done(QStringLiteral("redirect to an address that is not a web page refused"));
    if (from.scheme().toLower() == QLatin1String("https") && to.scheme().toLower() == QLatin1String("http"))
        return done(QStringLiteral("redirect from https to http refused"));
    if (sameServer(from, to))
        return done({});
    judgeHost(to.host(), context, [asked, context, done](std::optional<bool> toPrivate) {
        if (!toPrivate)
            return done(QStringLiteral("redirect to a host that could not be found refused"));
        if (!*toPrivate)
            return done({});
        judgeHost(asked.host(), context, [done](std::optional<bool> askedPrivate) {
            done(askedPrivate.value_or(false)
                     ? QString()
                     : QStringLiteral("redirect from a public address to a private or local one refused"));
        });
    });
}

}  // namespace

struct HttpClient::Impl {
    QThread thread;
    QObject* context = nullptr;              // lives on `thread`
    QNetworkAccessManager* manager = nullptr;  // made and used on `thread`

    std::mutex mutex;
    bool shutDown = false;
    QList<QSslCertificate> loopbackAuthorities;
    // Ends of the requests in flight (touched on `thread` only).
    std::set<std::shared_ptr<std::function<void(HttpResponse)>>> inFlight;

    void start(HttpRequest request, std::function<void(HttpResponse)> done);
};

HttpClient& HttpClient::shared() {
    // Never destroyed: replies may still end while the process exits.
    static HttpClient* client = new HttpClient;
    return *client;
}

HttpClient::HttpClient() : d(new Impl) {
    d->thread.setObjectName(QStringLiteral("tw-http"));
    d->context = new QObject;
    d->context->moveToThread(&d->thread);
    d->thread.start();
}

HttpClient::~HttpClient() = default;  // never runs (see shared())

void HttpClient::addLoopbackAuthorities(const QList<QSslCertificate>& certificates) {
    std::lock_guard lock(d->mutex);
    d->loopbackAuthorities += certificates;
}

void HttpClient::shutDown() {
    {
        std::lock_guard lock(d->mutex);
        d->shutDown = true;
    }
    QMetaObject::invokeMethod(d->context, [impl = d] {
        const auto ends = impl->inFlight;
        for (const auto& end : ends)
            (*end)(failure(HttpResponse::Outcome::cancelled, QStringLiteral("shut down")));
    }, Qt::QueuedConnection);
}

void HttpClient::restart() {
    std::lock_guard lock(d->mutex);
    d->shutDown = false;
}

void HttpClient::getAsync(const HttpRequest& request, std::function<void(HttpResponse)> done) {
    QMetaObject::invokeMethod(d->context, [impl = d, request, done = std::move(done)]() mutable {
        impl->start(std::move(request), std::move(done));
    }, Qt::QueuedConnection);
}

HttpResponse HttpClient::get(const HttpRequest& request) {
    if (MainThread::isCurrent()) {
        qWarning("[http] a blocking request on the GUI thread is refused");
        return failure(HttpResponse::Outcome::refused, QStringLiteral("blocking request on the GUI thread"));
    }
    struct Box {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<HttpResponse> response;
    };
    auto box = std::make_shared<Box>();
    getAsync(request, [box](HttpResponse response) {
        std::lock_guard lock(box->mutex);
        box->response = std::move(response);
        box->cv.notify_all();
    });
    std::unique_lock lock(box->mutex);
    // The client's own deadline ends every request; the margin only guards
    // against a client thread that no longer runs.
    const auto limit = std::chrono::milliseconds(qint64(request.deadlineSeconds * 1000) + 10000);
    if (!box->cv.wait_for(lock, limit, [&] { return box->response.has_value(); }))
        return failure(HttpResponse::Outcome::timedOut, QStringLiteral("no answer from the network thread"));
    return std::move(*box->response);
}

void HttpClient::Impl::start(HttpRequest request, std::function<void(HttpResponse)> done) {
    bool refused = false;
    QList<QSslCertificate> authorities;
    {
        std::lock_guard lock(mutex);
        refused = shutDown;
        authorities = loopbackAuthorities;
    }
    const QUrl url = HttpHosts::resolve(request.url);
    if (refused || !isWebURL(url) || request.cancel.isCancelled()) {
        done(failure(refused ? HttpResponse::Outcome::cancelled : HttpResponse::Outcome::refused,
                     QStringLiteral("request not sent")));
        return;
    }
    if (!manager) {
        manager = new QNetworkAccessManager(context);
        manager->setCookieJar(new NoCookies(manager));
        manager->setCache(nullptr);
        // Each redirect is judged before it is followed (judgeRedirect).
        manager->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    }

    QNetworkRequest r(url);
    r.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    r.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    r.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    r.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    r.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    // Asked for by name, a compressed body comes as it was sent, with its
    // length, and is decoded here, where its end can be checked and the cap
    // holds for what it decodes to; Qt's own decoding does neither.
    r.setRawHeader("Accept-Encoding", "gzip, deflate");
    if (!authorities.isEmpty() && HttpHosts::isLoopbackHost(url.host())) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(authorities);
        r.setSslConfiguration(ssl);
    }
    QNetworkReply* reply = manager->get(r);
    // Without a read buffer bound, Qt's network thread reads the socket as
    // fast as it fills and queues every chunk for this thread, so a body far
    // over the cap sits in memory before readyRead can refuse it. Bounded, it
    // stops reading until this side takes the bytes, and the cap holds as
    // they arrive.
    reply->setReadBufferSize(kReadBufferBytes);

    struct Progress {
        QByteArray body;
        bool ended = false;
        bool encodingKnown = false;
        std::unique_ptr<Inflater> inflater;
        QString foreignEncoding;    // one not asked for, which nothing here decodes
        qint64 received = 0;        // bytes as they came, before decoding
        bool bodyDropped = false;   // an error page's body that does not decode
        QUrl hop;                   // where the request is now
    };
    auto progress = std::make_shared<Progress>();
    progress->hop = url;
    auto end = std::make_shared<std::function<void(HttpResponse)>>();
    auto* deadline = new QTimer(reply);
    auto* cancelPoll = new QTimer(reply);
    *end = [this, reply, progress, deadline, cancelPoll, done = std::move(done), self = std::weak_ptr(end)](
               HttpResponse response) {
        if (progress->ended)
            return;
        progress->ended = true;
        deadline->stop();
        cancelPoll->stop();
        QObject::disconnect(reply, nullptr, context, nullptr);
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
        if (auto me = self.lock())
            inFlight.erase(me);
        done(std::move(response));
    };
    inFlight.insert(end);

    const qint64 cap = request.bodyCap;
    const auto status = [reply]() -> std::optional<int> {
        const QVariant value = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        return value.isValid() ? std::optional<int>(value.toInt()) : std::nullopt;
    };
    // Takes what arrived, decoded; false when that ended the request.
    const auto take = [reply, cap, progress, end, status] {
        const QByteArray bytes = reply->readAll();
        progress->received += bytes.size();
        QString unusable;
        if (!progress->encodingKnown) {
            progress->encodingKnown = true;
            const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
            if (encoding == "gzip" || encoding == "x-gzip")
                progress->inflater = std::make_unique<Inflater>(Inflater::Format::gzip);
            else if (encoding == "deflate")
                progress->inflater = std::make_unique<Inflater>(Inflater::Format::deflate);
            else if (!encoding.isEmpty() && encoding != "identity")
                progress->foreignEncoding = QString::fromLatin1(encoding);
        }
        if (progress->bodyDropped)
            return true;
        if (!progress->foreignEncoding.isEmpty() && !bytes.isEmpty())
            unusable = QStringLiteral("the reply came in an encoding that was not asked for (%1)")
                           .arg(progress->foreignEncoding);
        else if (!progress->inflater)
            progress->body += bytes;
        else if (progress->inflater->add(bytes, progress->body, cap) == Inflater::State::undecodable)
            unusable = QStringLiteral("the reply's body could not be decoded");
        if (!unusable.isEmpty()) {
            // An error page is still its status; any other body is the answer.
            if (status().value_or(0) >= 400) {
                progress->bodyDropped = true;
                progress->body.clear();
                return true;
            }
            (*end)(failure(HttpResponse::Outcome::transportError, unusable));
            return false;
        }
        if (progress->body.size() > cap) {
            (*end)(failure(HttpResponse::Outcome::tooLarge, QStringLiteral("body over the cap")));
            return false;
        }
        return true;
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, context, [reply, cap, end] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > cap)
            (*end)(failure(HttpResponse::Outcome::tooLarge, QStringLiteral("body over the cap")));
    });
    QObject::connect(reply, &QIODevice::readyRead, context, [progress, take] {
        if (!progress->ended)
            take();
    });
    QObject::connect(reply, &QNetworkReply::redirected, context,
                     [this, reply, progress, end, asked = request.url](const QUrl& target) {
        judgeRedirect(asked, progress->hop, target, context, [reply, progress, end, target](const QString& refusal) {
            if (progress->ended)
                return;
            if (!refusal.isEmpty()) {
                (*end)(failure(HttpResponse::Outcome::refused, refusal));
                return;
            }
            progress->hop = target;
            emit reply->redirectAllowed();
        });
    });
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, progress, end, take, status] {
        if (progress->ended || !take())
            return;
        HttpResponse response;
        response.status = status();
        if (reply->error() != QNetworkReply::NoError)
            response.error = reply->errorString();
        // Qt reports an error status (4xx, 5xx) as an error of its own; any
        // other error after a status line means the body was cut short (the
        // connection dropped), and such a body is never handed on as the
        // whole answer. Nor is a compressed one whose stream did not end,
        // whether or not the server gave a length.
        const bool errorStatus = response.status && *response.status >= 400;
        bool whole = reply->error() == QNetworkReply::NoError || errorStatus;
        if (whole && progress->inflater && !progress->inflater->ended() && progress->received > 0 && !errorStatus) {
            whole = false;
            response.error = QStringLiteral("the compressed reply ended early");
        }
        if (response.status && whole) {
            response.outcome = HttpResponse::Outcome::finished;
            if (!progress->bodyDropped && !(progress->inflater && !progress->inflater->ended()))
                response.body = std::move(progress->body);
        } else {
            response.outcome = HttpResponse::Outcome::transportError;
            if (response.error.isEmpty())
                response.error = QStringLiteral("the reply ended early");
        }
        (*end)(std::move(response));
    });

    // Qt's transfer time-out only fires on inactivity; a server that trickles
    // bytes would hold the request for ever. This is the whole exchange.
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, context,
                     [end] { (*end)(failure(HttpResponse::Outcome::timedOut, QStringLiteral("deadline passed"))); });
    deadline->start(std::max(1, int(request.deadlineSeconds * 1000)));

    cancelPoll->setInterval(50);
    QObject::connect(cancelPoll, &QTimer::timeout, context, [end, cancel = request.cancel] {
        if (cancel.isCancelled())
            (*end)(failure(HttpResponse::Outcome::cancelled, QStringLiteral("cancelled")));
    });
    cancelPoll->start();
}

}  // namespace platform
