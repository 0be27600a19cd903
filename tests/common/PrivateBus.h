#pragma once

#include "platform/Process.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QThread>

#include <thread>
#include <vector>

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
        if (!waitFor([&] { return QFile::exists(QFile::decodeName(socket)); }))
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
