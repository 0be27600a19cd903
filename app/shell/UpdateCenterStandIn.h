#pragma once

#include "features/updater/UpdateCenter.h"

class QMessageBox;

// What an interactive check found, in a small window of its own that
// replaces one shown before; a failed check says so and never claims the
// application is up to date.
QMessageBox* presentOwnUpdateCheck(const OwnUpdateCheck& check, const QString& currentVersion);

// The process's one update center, made on first use and kept until the
// process ends; every user (the scene, the main window, the settings window)
// takes this one. It checks the application's own update feed and shows what
// an interactive check found, with the page to get a newer version.
class UpdateCenterStandIn final : public UpdateCenter {
    Q_OBJECT
public:
    static UpdateCenterStandIn& shared();

private:
    UpdateCenterStandIn();
};
