// The privileged helper: a root service that archives and restores
// system-wide launch agents and daemons for the main application. Its job
// starts it with the configuration fixed at installation; it reads no
// environment and writes no log.
#include "helper/HelperConfig.h"
#include "helper/HelperImpl.h"
#include "helper/HelperJob.h"
#include "helper/HelperListener.h"

#include <csignal>
#include <cstdlib>

#include <sys/stat.h>

int main(int argc, char** argv) {
    // Keeps the embedded property lists in the program.
    [[maybe_unused]] volatile const void* embedded = HelperJob::embeddedSections();

    ::clearenv();
    ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    ::umask(022);
    std::signal(SIGPIPE, SIG_IGN);

    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    const auto config = HelperConfig::fromArguments(arguments, nullptr);
    if (!config)
        return 64;

    const HelperImpl service(*config);
    HelperListener listener(service, *config);
    if (!listener.listen(nullptr))
        return 1;
    listener.run();
}
