#include "platform/Wildcard.h"

#include <QString>

#include <gtest/gtest.h>

using platform::wildcardMatch;

TEST(Wildcard, StarsMatchAnyRunAndEverythingElseItself) {
    const struct {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"*", "gnome-shell", true},
        {"gnome-shell-*", "gnome-shell-calendar-server", true},
        {"gnome-shell-*", "gnome-shell", false},
        {"kwin*", "kwin_wayland", true},
        {"*-keyring-*", "gnome-keyring-daemon", true},
        {"xdg-*portal*", "xdg-desktop-portal-gtk", true},
        {"a*b*c", "aXbYbZc", true},   // the second star backs up past a false "b"
        {"*ab", "aab", true},
        {"*ab", "aba", false},
        {"**a**", "bab", true},
        {"?", "x", false},            // "?" is itself
        {"Cache?", "Cache?", true},
        {"Xorg", "xorg", false},      // case counts
        {"(sd-pam)", "(sd-pam)", true},
        {"Ünïcode*", "Ünïcode 文件", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wildcardMatch(QString::fromUtf8(c.pattern), QString::fromUtf8(c.text)), c.match)
            << c.pattern << " / " << c.text;
}

TEST(Wildcard, ManyStarsAgainstALongTextStayCheap) {
    // Exponential back-tracking would not finish here.
    const QString pattern = QString(200, QLatin1Char('*')).replace(100, 1, QLatin1Char('b')) + QLatin1Char('c');
    EXPECT_FALSE(wildcardMatch(pattern, QString(20000, QLatin1Char('b'))));
}
