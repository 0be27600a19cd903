// Entry point of every test executable: an offscreen QApplication, and a
// throw-away home folder so that nothing a test forgets to redirect can touch
// the real one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include "platform/DetachedJobs.h"
#include "platform/Roots.h"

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
    const int result = RUN_ALL_TESTS();
    // As the apps do at quit: jobs a worker left running on a detached
    // thread (a cancelled sheet's last read) end before the statics they use.
    platform::waitForDetachedJobs(10);
    return result;
}
