#include "platform/DesktopApplications.h"

#include <gtest/gtest.h>

using platform::DesktopApplicationIndex;

// An entry answers to its file name and to the programs its Exec and TryExec
// lines run; other groups' lines and the first claimant's names stay put.
TEST(DesktopApplicationIndex, FindsAnEntryByItsNameAndTheProgramsItRuns) {
    DesktopApplicationIndex index;
    index.addEntry("/u/firefox-esr.desktop",
                   "[Desktop Entry]\nName=Firefox\nExec=/usr/lib/firefox-esr/firefox-esr %u\nTryExec=firefox\n"
                   "[Desktop Action new]\nExec=other-program\n");
    index.addEntry("/u/tool.desktop", "[Desktop Entry]\nExec=env LANG=C GDK_BACKEND=x11 \"/opt/My Tool/tool\" --x\n");
    index.addEntry("/u/maps.desktop", "[Desktop Entry]\nExec=/usr/bin/flatpak run --branch=stable org.gnome.Maps\n");
    index.addEntry("/u/second.desktop", "[Desktop Entry]\nExec=firefox\n");
    index.addEntry("/u/notes.txt", "[Desktop Entry]\nExec=notes\n");

    const struct {
        const char* name;
        const char* entry;  // nullptr: none
    } cases[] = {
        {"firefox-esr", "/u/firefox-esr.desktop"}, {"FIREFOX", "/u/firefox-esr.desktop"},
        {"tool", "/u/tool.desktop"},               {"org.gnome.maps", "/u/maps.desktop"},
        {"other-program", nullptr},                {"env", nullptr},
        {"notes", nullptr},                        {"", nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<QByteArray> found = index.find(QString::fromUtf8(c.name));
        if (c.entry)
            EXPECT_EQ(found, QByteArray(c.entry)) << c.name;
        else
            EXPECT_FALSE(found) << c.name;
    }
}
