#pragma once

#include "features/updater/UpdateCenter.h"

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
