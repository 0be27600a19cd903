// Installs the helper beside this program as the system's root service.
// The main application runs it through pkexec with the one argument
// "--client <path of the main application>". Failures end with a line on
// standard error and a non-zero status.
#include "helper/contract/PrivilegedHelperXPC.h"
#include "helper/installer/HelperInstaller.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace {

int fail(int status, const QString& message) {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0)
        return fail(HelperInstaller::kBadArguments, QStringLiteral("The helper installer must run as root"));
    ::clearenv();
    ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    ::umask(022);
    if (argc != 3 || QByteArray(argv[1]) != "--client")
        return fail(HelperInstaller::kBadArguments, QStringLiteral("Usage: com.quelvo.Tarnwick.helper-installer --client <path>"));

    char self[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", self, PATH_MAX);
    if (n <= 0)
        return fail(HelperInstaller::kBadArguments, QStringLiteral("Cannot find the helper installer's folder"));
    const QByteArray selfPath(self, n);

    HelperInstaller::Plan plan;
    const QByteArray folder = selfPath.left(selfPath.lastIndexOf('/') + 1);
    plan.helperSource = folder + "com.quelvo.Tarnwick.helper";
    plan.mainApp = folder + "Tarnwick";
    plan.clientPath = QByteArray(argv[2]);
    plan.adminGid = HelperInstaller::administratorsGroup();
    plan.socketPath = PrivilegedHelperXPC::defaultSocketPath();
    if (const auto failure = HelperInstaller::install(plan))
        return fail(failure->status, failure->message);
    return 0;
}
