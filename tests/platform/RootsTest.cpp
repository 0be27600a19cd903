#include "platform/Roots.h"

#include <gtest/gtest.h>

namespace {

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
        qputenv("TW_SYSTEM_ROOT", c.value);
        EXPECT_EQ(platform::Roots::systemRoot(), QString::fromLatin1(c.expected)) << c.value;
    }
    qputenv("TW_SYSTEM_ROOT", "/tmp/demo-system");
    EXPECT_EQ(platform::Roots::system(QStringLiteral("/Library/LaunchAgents")),
              QStringLiteral("/tmp/demo-system/Library/LaunchAgents"));
    platform::Roots::setSystemRoot(QStringLiteral("/fixture"));  // a test's own root wins
    EXPECT_EQ(platform::Roots::systemRoot(), QStringLiteral("/fixture"));
    platform::Roots::setSystemRoot(QString());
    qunsetenv("TW_SYSTEM_ROOT");
    EXPECT_EQ(platform::Roots::systemRoot(), QStringLiteral("/"));
}

}  // namespace
