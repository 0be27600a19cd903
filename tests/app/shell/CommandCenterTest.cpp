/*
 * Checks that a CommandCenter starts with no request and signals only when a stored value changes,
 * counted by spies attached before the setters run.
 */
#include "app/shell/CommandCenter.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

TEST(CommandCenter, StartsEmptyAndSignalsOnlyRealChanges) {
    CommandCenter c;
    EXPECT_FALSE(c.pendingOpenModule().has_value());
    EXPECT_FALSE(c.openSettings());
    EXPECT_FALSE(c.openAbout());
    EXPECT_FALSE(c.requestScanLeftovers());

    QSignalSpy module(&c, &CommandCenter::pendingOpenModuleChanged);
    QSignalSpy settings(&c, &CommandCenter::openSettingsChanged);
    c.setPendingOpenModule(BarModule::duplicateFinder);
    c.setPendingOpenModule(BarModule::duplicateFinder);  // the same request again
    EXPECT_EQ(module.count(), 1);
    c.setPendingOpenModule(BarModule::browser);
    c.setPendingOpenModule(std::nullopt);
    // Set, replaced and cleared make three changes; the repeated duplicateFinder adds none.
    EXPECT_EQ(module.count(), 3);
    c.setOpenSettings(true);
    c.setOpenSettings(true);
    c.setOpenSettings(false);
    // One for true and one for false.
    EXPECT_EQ(settings.count(), 2);
    EXPECT_EQ(&CommandCenter::shared(), &CommandCenter::shared());
}
