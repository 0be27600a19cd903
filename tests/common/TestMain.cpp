// Entry point of every test executable: an offscreen QApplication, and a
// throw-away home folder so that nothing a test forgets to redirect can touch
// the real one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include "tests/common/OwnChannel.h"
#include "platform/DetachedJobs.h"
#include "platform/Roots.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

extern char** environ;

namespace {

// A process still running this long after its last test is hung in its
// teardown. Its threads' stacks (by gdb, where installed) say where, and it
// fails then, rather than at the runner's timeout with nothing to show.
constexpr unsigned kExitWatchSeconds = 180;

void watchTheExit() {
    std::thread([] {
        // Only system calls from here: the process's objects may be half
        // taken down by now.
        unsigned left = kExitWatchSeconds;
        while (left > 0)
            left = ::sleep(left);
        static const char said[] = "\n[exit watch] still ending three minutes after the last test; its threads:\n";
        (void)!::write(2, said, sizeof said - 1);
        char pid[16];
        std::snprintf(pid, sizeof pid, "%d", static_cast<int>(::getpid()));
        char* const argv[] = {const_cast<char*>("gdb"), const_cast<char*>("-batch"), const_cast<char*>("-nx"),
                              const_cast<char*>("-p"), pid, const_cast<char*>("-ex"),
                              const_cast<char*>("thread apply all bt 30"), nullptr};
        pid_t gdb = 0;
        if (::posix_spawnp(&gdb, "gdb", nullptr, nullptr, argv, environ) == 0)
            ::waitpid(gdb, nullptr, 0);
        ::_exit(1);
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tw-test-home-XXXXXX"));
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/.local/share")));
    qunsetenv("TW_SYSTEM_ROOT");  // a sample system root must never leak into tests
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path() + QStringLiteral("/.cache")));
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    platform::Roots::setHome(home.path());
    tw::test::useOwnNotificationChannel();
    const int result = RUN_ALL_TESTS();
    watchTheExit();
    // As the apps do at quit: jobs a worker left running on a detached
    // thread (a cancelled sheet's last read) end before the statics they use.
    platform::waitForDetachedJobs(10);
    return result;
}
