#pragma once

#include "platform/Process.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QThread>

#include <cstring>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tw::test {

// A D-Bus daemon of its own for one test, listening on a socket in `dir`;
// anyone may own any name on it. It ends with the object.
class PrivateBus final {
public:
    explicit PrivateBus(const QString& dir) {
        const QByteArray socket = QFile::encodeName(dir + QStringLiteral("/bus"));
        // Bytes outside the plain set are written %XX in a bus address.
        address_ = "unix:path=" + socket.toPercentEncoding("/.*", "~");
        const QString config = dir + QStringLiteral("/bus.conf");
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly)) {
            problem_ = QStringLiteral("the bus configuration could not be written");
            return;
        }
        f.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>" + address_ + "</listen>"
                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        f.close();
        const QByteArray daemon = findProgram("dbus-daemon");
        if (daemon.isEmpty()) {
            problem_ = QStringLiteral("dbus-daemon is not installed");
            return;
        }
        platform::ProcessRequest bus(daemon);
        bus.arguments = {"--config-file=" + QFile::encodeName(config), "--nofork"};
        bus.output = platform::ProcessOutput::None;
        bus.cancel = stop_;
        threads_.emplace_back([bus] { platform::ProcessRunner::run(bus); });
        // The socket's file appears when the daemon binds it, a moment before
        // it listens: a client that came in between would be refused, so the
        // bus counts as started once it takes a connection.
        if (!waitFor([&] { return accepts(socket); }))
            problem_ = QStringLiteral("the private bus did not start");
    }
    ~PrivateBus() {
        stop_.cancel();
        for (std::thread& t : threads_)
            t.join();
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the bus runs.
    const QString& problem() const { return problem_; }
    QString address() const { return QString::fromUtf8(address_); }

    static QByteArray findProgram(const char* name) {
        for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin"}) {
            const QByteArray p = QByteArray(dir) + '/' + name;
            if (::access(p.constData(), X_OK) == 0)
                return p;
        }
        return {};
    }
    static bool accepts(const QByteArray& socketPath) {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (socketPath.size() >= qsizetype(sizeof address.sun_path))
            return false;
        std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    }
    // Checks `ready` until it holds, up to 20 s on a loaded machine.
    template <typename F>
    static bool waitFor(F ready) {
        for (int i = 0; i < 1000; ++i) {
            if (ready())
                return true;
            QThread::msleep(20);
        }
        return false;
    }

private:
    QByteArray address_;
    QString problem_;
    platform::CancelToken stop_;
    std::vector<std::thread> threads_;
};

}  // namespace tw::test
