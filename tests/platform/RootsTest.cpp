/*
 * Checks how platform::Roots chooses the system root and the program's own folders. A value set
 * through Roots wins over the environment, and a relative path in the environment counts as no
 * value. Both tests change state shared by the whole process, the variables and the replacements
 * held by Roots, so each ends by undoing its replacements.
 */
#include "platform/Roots.h"

#include <gtest/gtest.h>

namespace {

// The cases cover a trailing slash, which is dropped, and three values that all give "/": a
// relative path, "/" itself and an empty one.
TEST(Roots, SystemRootComesFromTheEnvironmentWhenAbsolute) {
    struct Case {
        const char* value;
        const char* expected;
    } cases[] = {
        {"/tmp/demo-system/", "/tmp/demo-system"},
        {"relative/system", "/"},
        {"/", "/"},
        {"", "/"},
    };
    for (const Case& c : cases) {
        // The variable changes between calls in one process, so the cases pass only if
        // systemRoot() follows its present value.
        qputenv("TW_SYSTEM_ROOT", c.value);
        EXPECT_EQ(platform::Roots::systemRoot(), QString::fromLatin1(c.expected)) << c.value;
    }
    qputenv("TW_SYSTEM_ROOT", "/tmp/demo-system");
    EXPECT_EQ(platform::Roots::system(QStringLiteral("/Library/LaunchAgents")),
              QStringLiteral("/tmp/demo-system/Library/LaunchAgents"));
    platform::Roots::setSystemRoot(QStringLiteral("/fixture"));  // a test's own root wins
    EXPECT_EQ(platform::Roots::systemRoot(), QStringLiteral("/fixture"));
    // A null string withdraws the replacement. The variable is still set at this point, so it has
    // to go too before "/" can be expected.
    platform::Roots::setSystemRoot(QString());
    qunsetenv("TW_SYSTEM_ROOT");
    EXPECT_EQ(platform::Roots::systemRoot(), QStringLiteral("/"));
}

}  // namespace

namespace {

// Our own folders sit in the home's base folders: those of an injected home
// (a fixture, the sample) whatever the environment says, folders given to
// the roots when given, else the XDG variables when absolute.
TEST(Roots, OwnFoldersFollowTheBaseFoldersOfTheHome) {
    using platform::Roots;
    const char* names[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"};
    const QString oldHome = Roots::home();
    // A null QByteArray marks a variable that was not set, which the restore at the end relies on.
    QByteArray saved[4];
    for (int i = 0; i < 4; ++i)
        saved[i] = qgetenv(names[i]);
    qputenv("HOME", "/home/ann");
    qputenv("XDG_CONFIG_HOME", "/elsewhere/config");
    // A relative value is passed over, so the data folder falls back to .local/share under HOME,
    // as the cache does with its variable unset.
    qputenv("XDG_DATA_HOME", "relative/data");
    qunsetenv("XDG_CACHE_HOME");
    Roots::reset();

    struct Case {
        const char* what;
        QString (*folder)();
        const char* real;      // no replacement: the environment's rule
        const char* injected;  // an injected home "/fixture/ü"
    } cases[] = {
        {"config", Roots::ownConfigFolder, "/elsewhere/config/com.quelvo.Tarnwick", "/fixture/ü/.config/com.quelvo.Tarnwick"},
        {"data", Roots::ownDataFolder, "/home/ann/.local/share/com.quelvo.Tarnwick",
         "/fixture/ü/.local/share/com.quelvo.Tarnwick"},
        {"cache", Roots::ownCacheFolder, "/home/ann/.cache/com.quelvo.Tarnwick", "/fixture/ü/.cache/com.quelvo.Tarnwick"},
        {"preferences", Roots::preferencesFolder, "/elsewhere/config/com.quelvo.Tarnwick",
         "/fixture/ü/.config/com.quelvo.Tarnwick"},
        {"group", Roots::groupContainer, "/home/ann/.local/share/com.quelvo.Tarnwick",
         "/fixture/ü/.local/share/com.quelvo.Tarnwick"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.folder(), QString::fromUtf8(c.real)) << c.what;
    // XDG_CONFIG_HOME still names /elsewhere/config here, which shows that the injected home beats
    // it.
    Roots::setHome(QStringLiteral("/fixture/ü"));
    for (const Case& c : cases)
        EXPECT_EQ(c.folder(), QString::fromUtf8(c.injected)) << c.what;
    // Folders given to the roots win over the home's.
    Roots::setConfigHome(QStringLiteral("/given/config"));
    Roots::setDataHome(QStringLiteral("/given/data"));
    Roots::setCacheHome(QStringLiteral("/given/cache"));
    EXPECT_EQ(Roots::preferencesFolder(), QStringLiteral("/given/config/com.quelvo.Tarnwick"));
    EXPECT_EQ(Roots::groupContainer(), QStringLiteral("/given/data/com.quelvo.Tarnwick"));
    EXPECT_EQ(Roots::ownCacheFolder(), QStringLiteral("/given/cache/com.quelvo.Tarnwick"));

    // Replacements are dropped first, since the given base folders would otherwise still win over
    // the restored home.
    Roots::reset();
    Roots::setHome(oldHome);
    for (int i = 0; i < 4; ++i) {
        // A variable that was set but empty is not null, so it comes back as empty, not unset.
        if (saved[i].isNull())
            qunsetenv(names[i]);
        else
            qputenv(names[i], saved[i]);
    }
}

}  // namespace
