/*
 * Parses short user-dirs texts and compares the folder found for one key, with a fixed home
 * standing in for $HOME.
 */
#include "platform/UserFolders.h"

#include <gtest/gtest.h>

using platform::UserFolders;

TEST(UserFolders, TheFolderALineNamesOrNothing) {
    const QString home = QStringLiteral("/home/jürgen");
    // The last assignment wins and a commented one does not count, so the third row gives Neu, not
    // Filme.
    const struct {
        const char* text;
        const char* folder;  // null: none
    } cases[] = {
        {"XDG_VIDEOS_DIR=\"$HOME/Videos\"\n", "/home/jürgen/Videos"},
        {"XDG_VIDEOS_DIR=\"/srv/Filme/\"\n", "/srv/Filme"},
        {"# XDG_VIDEOS_DIR=\"$HOME/alt\"\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\nXDG_VIDEOS_DIR=\"$HOME/Neu\"\n",
         "/home/jürgen/Neu"},
        {"XDG_VIDEOS_DIR=\"$HOME\"\n", nullptr},      // switched off
        {"XDG_VIDEOS_DIR=\"Videos\"\n", nullptr},     // relative
        {"XDG_VIDEOS_DIRX=\"$HOME/Falsch\"\n", nullptr},
        {"XDG_MUSIC_DIR=\"$HOME/Musik\"\n", nullptr},
        {"XDG_VIDEOS_DIR=\"$HOME/../jürgen/./Filme\"\n", "/home/jürgen/Filme"},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto folder = UserFolders::fromText(QByteArray(c.text), "XDG_VIDEOS_DIR", home);
        // A null folder becomes nullopt, so an empty string returned in its place would fail the
        // row.
        EXPECT_EQ(folder, c.folder ? std::optional<QString>(QString::fromUtf8(c.folder)) : std::nullopt) << c.text;
    }
}
