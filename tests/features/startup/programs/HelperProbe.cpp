// Talks to a helper through the main application's client:
//   tw_helper_probe <socket> ping                 prints true or false
//   tw_helper_probe <socket> archive <plist path>  prints the reply's JSON
//   tw_helper_probe <socket> hold                  asks nothing; ends when its
//                                                  input ends
#include "features/startup/PrivilegedHelperClient.h"

#include <cerrno>
#include <cstdio>

#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    if (QByteArray(argv[2]) == "hold") {
        char buffer[64];
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EINTR))
                return 0;
        }
    }
    auto& client = PrivilegedHelperClient::shared();
    client.setEndpoint({QByteArray(argv[1]), 0});
    const QByteArray command(argv[2]);
    QByteArray out = "no connection";
    if (command == "ping") {
        client.withConnection([&](PrivilegedHelperClient::Connection& c) {
            client.ping(c, [&](bool ok) { out = ok ? "true" : "false"; });
        },
                              {});
    } else if (command == "archive" && argc == 4) {
        client.withConnection([&](PrivilegedHelperClient::Connection& c) {
            client.moveToArchive(c, QString::fromUtf8(argv[3]), [&](const StartupToggleResult& r) { out = r.toJson(); });
        },
                              {});
    } else {
        return 2;
    }
    std::printf("%s\n", out.constData());
    return 0;
}
