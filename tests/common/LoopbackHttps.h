#pragma once

// A TLS server on 127.0.0.1 for tests of the HTTP client and its users: a
// certificate made at test time with the openssl tool, canned replies chosen
// by a handler, delays, trickled bodies and garbage. It runs on a thread of
// its own, so tests may block on requests from worker threads while the GUI
// thread pumps events.

#include "platform/HttpClient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tw::test {

struct CannedReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/octet-stream";
    int delayMs = 0;       // before the status line
    bool trickle = false;  // sends the body one byte every 100 ms
    bool hang = false;     // never answers
    QByteArray extraHeaders;  // header lines, each ending in "\r\n"
    qint64 cutAfter = -1;     // sends only this much of the body, then hangs up
    bool noLength = false;    // no Content-Length: the end of the connection ends the body
    // When set, the body is this many bytes made as the connection drains,
    // with no length given (the end of the connection ends it); `body` is
    // not sent.
    qint64 streamBytes = 0;
};

class LoopbackHttps final {
public:
    using Handler = std::function<CannedReply(const QByteArray& pathAndQuery)>;

    struct Hit {
        QByteArray pathAndQuery;
        qint64 msSinceStart = 0;
    };

    LoopbackHttps() {
        ok_ = makeCertificate();
        if (!ok_)
            return;
        anchor_.moveToThread(&thread_);
        thread_.start();
        std::mutex m;
        std::condition_variable cv;
        bool ready = false;
        QMetaObject::invokeMethod(&anchor_, [&] { listen(); std::lock_guard l(m); ready = true; cv.notify_all(); },
                                  Qt::QueuedConnection);
        std::unique_lock l(m);
        cv.wait(l, [&] { return ready; });
        platform::HttpClient::shared().addLoopbackAuthorities({certificate_});
    }

    ~LoopbackHttps() {
        QMetaObject::invokeMethod(&anchor_, [this] {
            delete server_;
            server_ = nullptr;
        }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    bool ok() const { return ok_ && port_ != 0; }
    quint16 port() const { return port_; }
    QString base() const { return QStringLiteral("https://127.0.0.1:%1").arg(port_); }
    QUrl url(const QString& pathAndQuery) const { return QUrl(base() + pathAndQuery); }
    QSslCertificate certificate() const { return certificate_; }

    void setHandler(Handler handler) {
        std::lock_guard l(mutex_);
        handler_ = std::move(handler);
    }
    std::vector<Hit> hits() const {
        std::lock_guard l(mutex_);
        return hits_;
    }
    int hitCount(const QByteArray& prefix) const {
        std::lock_guard l(mutex_);
        int n = 0;
        for (const Hit& h : hits_)
            n += h.pathAndQuery.startsWith(prefix);
        return n;
    }
    // Bytes of streamed bodies handed to connections so far.
    qint64 streamedBytes() const { return streamed_; }

    void clearHits() {
        std::lock_guard l(mutex_);
        hits_.clear();
    }

private:
    bool makeCertificate() {
        if (!dir_.isValid())
            return false;
        const QString key = dir_.filePath(QStringLiteral("key.pem"));
        const QString cert = dir_.filePath(QStringLiteral("cert.pem"));
        QProcess p;
        p.start(QStringLiteral("openssl"),
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                 QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert,
                 QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                 QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                 QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE")});
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            return false;
        QFile k(key), c(cert);
        if (!k.open(QIODevice::ReadOnly) || !c.open(QIODevice::ReadOnly))
            return false;
        key_ = QSslKey(k.readAll(), QSsl::Rsa);
        certificate_ = QSslCertificate(c.readAll());
        return !key_.isNull() && !certificate_.isNull();
    }

    // On the server thread.
    void listen() {
        clock_.start();
        server_ = new QSslServer;
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificate(certificate_);
        conf.setPrivateKey(key_);
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        server_->setSslConfiguration(conf);
        QObject::connect(server_, &QTcpServer::pendingConnectionAvailable, server_, [this] {
            while (QTcpSocket* s = server_->nextPendingConnection())
                serve(s);
        });
        if (server_->listen(QHostAddress::LocalHost, 0))
            port_ = server_->serverPort();
    }

    void serve(QTcpSocket* socket) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const int end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> first = buffer->left(buffer->indexOf("\r\n")).split(' ');
            const QByteArray target = first.size() > 1 ? first[1] : QByteArray();
            buffer->clear();
            CannedReply reply;
            {
                std::lock_guard l(mutex_);
                hits_.push_back({target, clock_.elapsed()});
                if (handler_)
                    reply = handler_(target);
                else
                    reply.status = 404;
            }
            if (reply.hang)
                return;
            QPointer<QTcpSocket> alive(socket);
            QTimer::singleShot(reply.delayMs, socket, [this, alive, reply] { respond(alive, reply); });
        });
    }

    void respond(QPointer<QTcpSocket> socket, const CannedReply& reply) {
        if (!socket)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Canned\r\n";
        head += "Content-Type: " + reply.contentType + "\r\n";
        if (reply.streamBytes == 0 && !reply.noLength)
            head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        head += reply.extraHeaders;
        head += "Connection: close\r\n\r\n";
        socket->write(head);
        if (reply.streamBytes > 0) {
            stream(socket, reply.streamBytes);
            return;
        }
        if (reply.cutAfter >= 0) {
            socket->write(reply.body.left(reply.cutAfter));
            socket->disconnectFromHost();
            return;
        }
        if (!reply.trickle) {
            socket->write(reply.body);
            socket->disconnectFromHost();
            return;
        }
        auto* timer = new QTimer(socket);
        auto sent = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body = reply.body] {
            if (!socket)
                return;
            if (*sent >= body.size()) {
                timer->stop();
                socket->disconnectFromHost();
                return;
            }
            socket->write(body.mid((*sent)++, 1));
        });
        timer->start(100);
    }

    // Writes `total` bytes, keeping at most a megabyte queued in the socket,
    // so what is sent is what the peer took.
    void stream(QPointer<QTcpSocket> socket, qint64 total) {
        auto left = std::make_shared<qint64>(total);
        auto refill = [this, socket, left] {
            if (!socket)
                return;
            static const QByteArray chunk(64 * 1024, 'z');
            // A TLS socket moves plain bytes on to its buffer of encrypted
            // ones at once; both count as queued.
            const auto queued = [&] {
                const auto* tls = qobject_cast<QSslSocket*>(socket.data());
                return socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
            };
            while (*left > 0 && queued() < 1024 * 1024) {
                const qint64 n = std::min<qint64>(*left, chunk.size());
                socket->write(chunk.constData(), n);
                *left -= n;
                streamed_ += n;
            }
            if (*left == 0)
                socket->disconnectFromHost();
        };
        QObject::connect(socket, &QIODevice::bytesWritten, socket, refill);
        if (auto* tls = qobject_cast<QSslSocket*>(socket.data()))
            QObject::connect(tls, &QSslSocket::encryptedBytesWritten, tls, refill);
        refill();
    }

    QTemporaryDir dir_;
    QSslKey key_;
    QSslCertificate certificate_;
    bool ok_ = false;
    QThread thread_;
    QObject anchor_;
    QSslServer* server_ = nullptr;
    std::atomic<quint16> port_{0};
    std::atomic<qint64> streamed_{0};
    QElapsedTimer clock_;
    mutable std::mutex mutex_;
    Handler handler_;
    std::vector<Hit> hits_;
};

}  // namespace tw::test
