/*
 * Checks how the sections window groups the modules and how it answers requests from a
 * CommandCenter. The window shows a request as status text, selects the section of the module
 * concerned and resets the request, so the same one can be made again.
 */
#include "app/shell/CommandCenter.h"
#include "app/window/SectionsWindow.h"

#include <gtest/gtest.h>

TEST(SectionsWindow, ListsTheSixSectionsAndPlacesEveryModule) {
    QStringList titles;
    int modules = 0;
    for (const auto& s : SectionsWindow::sections()) {
        titles << s.title;
        modules += s.modules.size();
    }
    EXPECT_EQ(titles, QStringList({"Overview", "Cleanup", "Optimize", "Privacy", "Applications", "Files"}));
    // A module that is counted in caseCount but placed in no section leaves this sum short.
    EXPECT_EQ(modules, BarModule::caseCount);
    // Sections count from zero, so 5 is Files and 4 is Applications.
    EXPECT_EQ(SectionsWindow::sectionOf(BarModule::duplicateFinder), 5);
    EXPECT_EQ(SectionsWindow::sectionOf(BarModule::leftovers), 4);
}

TEST(SectionsWindow, ShowsEachRequestOnceAndResetsIt) {
    CommandCenter commands;
    // A request that came before the window existed waits for it.
    commands.setPendingOpenModule(BarModule::duplicateFinder);
    SectionsWindow window(commands);
    EXPECT_EQ(window.statusText(), "Requested: Duplicate Files Finder");
    EXPECT_EQ(window.currentSection(), 5);
    EXPECT_FALSE(commands.pendingOpenModule().has_value());

    // No event loop runs between the setter and the checks, so the window must show and reset the
    // request before the setter returns.
    commands.setOpenSettings(true);
    EXPECT_EQ(window.statusText(), "Requested: Settings");
    EXPECT_FALSE(commands.openSettings());
    commands.setOpenAbout(true);
    EXPECT_EQ(window.statusText(), "Requested: About Tarnwick");
    EXPECT_FALSE(commands.openAbout());
    commands.setRequestScanLeftovers(true);
    EXPECT_EQ(window.statusText(), "Requested: Scan Leftovers");
    EXPECT_EQ(window.currentSection(), 4);
    EXPECT_FALSE(commands.requestScanLeftovers());
    // The same module asked again after the reset is shown again.
    commands.setPendingOpenModule(BarModule::startupItems);
    EXPECT_EQ(window.statusText(), "Requested: Startup Management");
    EXPECT_EQ(window.currentSection(), 2);
}
